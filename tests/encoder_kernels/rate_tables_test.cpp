// The rate estimation tables on every build this CPU can run, against what
// the packers write: the GCLI bits that the GCLI packer writes for a band
// line in its significance modes (read back from its stream, flags and
// alignment left out) and the sign bits that the data packer writes with
// separate signs, at every truncation level; worked examples; lines long
// enough to wrap 16-bit counts; GCLI bytes beyond 15; and counts of zero or
// less, which read nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/pic_header.h"
#include "dispatch/dispatch_table.h"
#include "encoder_kernels/bit_writer.h"
#include "slice/slice_records.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

using budget_fn = i32(u32*, u32*, const void*, const u8*, i32, const u8*, i32, i32, i32, const u32*);
using sign_fn = i32(u32*, const u8*, const u16*, i32, i32, i32);

struct table_build {
  const char* name;
  isa needs;
  budget_fn* budget;
  sign_fn* signs;
};

const std::vector<table_build> kBuilds = {
    {"baseline", isa::base, gcli_budget_tables, sign_budget_tables},
    {"avx2", isa::avx2, gcli_budget_tables_avx2, sign_budget_tables_avx2},
};

template <class Body>
void for_each_build(Body body) {
  for (const table_build& build : kBuilds) {
    if (!cpu_has(build.needs)) {
      std::printf("[ SKIPPED  ] %s build: this CPU lacks %s\n", build.name, isa_name(build.needs));
      continue;
    }
    SCOPED_TRACE(build.name);
    body(build);
  }
}

using tables = std::vector<u32>;

struct budget {
  tables vpred = tables(16, 0);
  tables unary = tables(16, 0);
};

budget budget_of(const table_build& build, const u8* gclis, i32 count, const u8* above, i32 floor,
                 const u32* value_counts) {
  budget b;
  EXPECT_EQ(build.budget(b.vpred.data(), b.unary.data(), nullptr, gclis, count, above, floor, 1, 1, value_counts), 0);
  return b;
}

tables signs_of(const table_build& build, const u8* gclis, const u16* values, i32 groups, bool uniform) {
  tables t(16, 0);
  EXPECT_EQ(build.signs(t.data(), gclis, values, groups, 1, uniform ? 1 : 0), 0);
  return t;
}

// ------------------------------------------------------------ worked examples

TEST(RateTables, UnaryBitsOfAWorkedLine) {
  const u8 gclis[16] = {3, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  const u32 counts[16] = {7, 8, 0, 1};
  tables expect(16, 0);
  expect[0] = 27;
  expect[1] = 10;
  expect[2] = 9;
  for_each_build(
      [&](const table_build& build) { EXPECT_EQ(budget_of(build, gclis, 16, nullptr, 0, counts).unary, expect); });
}

TEST(RateTables, VerticalPredictionBitsOfAWorkedGroup) {
  const u8 above[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  const u8 costly[8] = {3, 2, 2, 2, 2, 2, 2, 1};
  const u32 counts[16] = {};
  for_each_build([&](const table_build& build) {
    // theta 2, d = (1, 0, 0, 0, 0, 0, 0, -1): 3 + 6 x 1 + 2 bits at level 0.
    EXPECT_EQ(budget_of(build, costly, 8, above, 0, counts).vpred[0], 11u);
    // Equal to the line above: an insignificant group at every level.
    EXPECT_EQ(budget_of(build, above, 8, above, 0, counts).vpred, tables(16, 0));
  });
}

// The uniform quantiser keeps 3 and 4 of (3, 1, 0, 4) at level 1 (1 becomes
// 0), so two signs; the deadzone quantiser keeps 3, 2 and 1 values at levels
// 0 to 2. The sign bit of 0x8003 is no part of its magnitude.
TEST(RateTables, SignCountsOfAWorkedGroup) {
  const u8 gcli = 3;
  const u16 values[4] = {0x8003, 0x0001, 0x0000, 0x0004};
  tables deadzone(16, 0), uniform(16, 0);
  deadzone[0] = 3, deadzone[1] = 2, deadzone[2] = 1;
  uniform[0] = 3, uniform[1] = 2, uniform[2] = 2;
  for_each_build([&](const table_build& build) {
    EXPECT_EQ(signs_of(build, &gcli, values, 1, false), deadzone);
    EXPECT_EQ(signs_of(build, &gcli, values, 1, true), uniform);
    tables off(16, 7);
    build.signs(off.data(), &gcli, values, 1, 0, 1);
    EXPECT_EQ(off, tables(16, 0));
  });
}

// ------------------------------------------------------------ against the packers

// Band lines of one packet laid side by side, each of its own band; entry
// k's line above is entry k - 1, entry 0's lies in the previous precinct.
class band_lines {
 public:
  explicit band_lines(const std::vector<u32>& widths) {
    u32 total = 0;
    for (u32 w : widths) total += w;
    header_ = pic_header_alloc(0, total + 1);
    header_->entry_count = static_cast<u32>(widths.size());
    header_->packet_count = 1;
    u32 offset = 0;
    for (u32 e = 0; e < widths.size(); ++e) {
      header_->entry_band[e] = static_cast<u8>(e);
      header_->entry_partner[e] = static_cast<u8>(e == 0 ? 0 : e - 1);
      header_->entry_pos[e] = {offset, 4 * offset, widths[e]};
      for (u32 i = 0; i < widths[e]; ++i) {
        u8 size = i % 8 == 7 ? 8 : 0;
        if (i == widths[e] - 1) size = static_cast<u8>(widths[e] % 8 == 0 ? 8 : widths[e] % 8);
        header_->sig_group_size[offset + i] = size;
      }
      offset += widths[e];
    }
  }
  band_lines(const band_lines&) = delete;
  band_lines& operator=(const band_lines&) = delete;
  ~band_lines() { pic_header_free(header_); }

  // Packet 0 holds only this entry.
  const pic_header* packet_of(u32 entry) {
    header_->packet_entry_count[0] = 1;
    header_->packet_entries[0][0] = entry;
    return header_;
  }
  u32 offset(u32 entry) const { return header_->entry_pos[entry].group_offset; }
  void set_flags(u32 flags) { header_->flags = flags; }

 private:
  pic_header* header_;
};

class bit_reader_of {
 public:
  explicit bit_reader_of(const std::vector<u8>& bytes) : bytes_(bytes) {}
  u32 bit() {
    const u32 b = (bytes_.at(position_ / 8) >> (7 - position_ % 8)) & 1;
    ++position_;
    return b;
  }
  void align() { position_ = (position_ + 7) / 8 * 8; }
  std::size_t position() const { return position_; }

 private:
  const std::vector<u8>& bytes_;
  std::size_t position_ = 0;
};

// Bits of the unary codes in the stream of one band line of `width` GCLIs
// in a significance mode: the flags of its groups of eight, the alignment,
// then n ones and a zero for every GCLI of each group whose flag is 0.
u64 code_bits_in(const std::vector<u8>& stream, u32 width) {
  bit_reader_of reader(stream);
  std::vector<u32> significant_sizes;
  for (u32 start = 0; start < width; start += 8)
    if (reader.bit() == 0) significant_sizes.push_back(std::min(8u, width - start));
  if (significant_sizes.empty()) return 0;
  reader.align();
  const std::size_t codes_start = reader.position();
  for (u32 size : significant_sizes)
    for (u32 i = 0; i < size; ++i)
      while (reader.bit() == 1) {
      }
  return reader.position() - codes_start;
}

// What the GCLI packer writes for packet 0 in `mode` at level T.
std::vector<u8> pack_gcli_stream(const pic_header* h, u32 mode, u32 T, const u8* gclis, const u8* previous,
                                 u8 previous_level, u32 width) {
  std::vector<u8> out(8 * width + 64, 0);
  std::vector<u8> scratch(width + 64);
  bit_writer w{reinterpret_cast<u32*>(out.data()), reinterpret_cast<u32*>(out.data() + out.size()), 0, 0, 0};
  band_truncations t{};
  u8 modes[kMaxBands] = {};
  u8 previous_levels[kMaxBands] = {};
  for (u32 b = 0; b < kMaxBands; ++b) {
    t.second[b] = static_cast<u8>(T);
    modes[b] = static_cast<u8>(mode);
    previous_levels[b] = previous_level;
  }
  packet_record packet{};
  pack_gcli(h, &w, scratch.data(), previous, gclis, nullptr, nullptr, previous_levels, t, modes, &packet, 0);
  if (w.count > 0) bit_writer_put<build_base>(&w, 0, 32 - w.count);
  return out;
}

u32 band_width(std::mt19937_64& r) {
  const u32 choices[] = {1, 2, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 63, 100, 480, 961};
  return choices[r() % std::size(choices)];
}

TEST(RateTables, GcliBitsAreWhatTheGcliPackerWrites) {
  std::mt19937_64 r(20240611);
  for_each_build([&](const table_build& build) {
    for (u32 round = 0; round < 40; ++round) {
      const u32 w = band_width(r);
      band_lines lines({w, w});
      std::vector<u8> gclis(2 * w), previous(2 * w);
      for (u32 i = 0; i < 2 * w; ++i) {
        // Long stretches of zeros and of equal neighbours, as real bands have.
        gclis[i] = static_cast<u8>(r() % 3 == 0 ? 0 : r() % 16);
        previous[i] = static_cast<u8>(r() % 2 == 0 ? gclis[i] : r() % 16);
      }
      const u8 previous_level = static_cast<u8>(r() % 16);
      const u8* line = gclis.data() + lines.offset(1);
      u32 counts[16] = {};
      for (u32 i = 0; i < w; ++i) ++counts[line[i]];
      // Entry 1 predicted from entry 0 of the same precinct (floor T, which
      // is no floor); entry 0 from the previous precinct, floored there.
      const budget same = budget_of(build, line, static_cast<i32>(w), gclis.data(), 0, counts);
      const budget across =
          budget_of(build, gclis.data(), static_cast<i32>(w), previous.data(), previous_level, counts);
      u32 entry0_counts[16] = {};
      for (u32 i = 0; i < w; ++i) ++entry0_counts[gclis[i]];
      const budget entry0_unary = budget_of(build, gclis.data(), static_cast<i32>(w), nullptr, 0, entry0_counts);
      for (u32 T = 0; T < 16; ++T) {
        SCOPED_TRACE("round " + std::to_string(round) + " width " + std::to_string(w) + " level " + std::to_string(T));
        const pic_header* h1 = lines.packet_of(1);
        EXPECT_EQ(code_bits_in(pack_gcli_stream(h1, 0x71, T, gclis.data(), nullptr, 0, w), w), same.unary[T]);
        EXPECT_EQ(code_bits_in(pack_gcli_stream(h1, 0x73, T, gclis.data(), nullptr, 0, w), w), same.vpred[T]);
        const pic_header* h0 = lines.packet_of(0);
        EXPECT_EQ(code_bits_in(pack_gcli_stream(h0, 0x73, T, gclis.data(), previous.data(), previous_level, w), w),
                  across.vpred[T]);
        EXPECT_EQ(code_bits_in(pack_gcli_stream(h0, 0x71, T, gclis.data(), nullptr, 0, w), w), entry0_unary.unary[T]);
      }
    }
  });
}

// Sign-magnitude values in the plain form, and their GCLIs, as the
// quantiser makes them from coefficients of every bit length below 2^15.
void quantised_line(std::mt19937_64& r, u32 groups, std::vector<u8>* gclis, std::vector<u16>* values) {
  const u32 padded = (groups + 3) / 4 * 16;
  std::vector<i32> coefficients(padded, 0);
  for (u32 i = 0; i < 4 * groups; ++i) {
    const i32 m = static_cast<i32>((r() & 0x7FFF) >> (r() % 16));
    coefficients[i] = (r() % 2 ? -m : m) * 2;
  }
  std::vector<u16> all(padded + 16);
  std::vector<u8> all_gclis(padded / 4 + 4);
  gcli_sm_extract(coefficients.data(), all.data(), all_gclis.data(), static_cast<i32>(padded), 1, 0, 0);
  gclis->assign(all_gclis.begin(), all_gclis.begin() + groups);
  values->assign(all.begin(), all.begin() + 4 * groups);
}

// Sign bits that the data packer writes with separate signs for packet 0
// at level T.
u64 packed_sign_bits(const pic_header* h, u32 T, const u8* gclis, const u16* values, u32 groups) {
  std::vector<u32> data(2 * groups + 4), signs(groups / 8 + 4);
  bit_writer dw{data.data(), data.data() + data.size(), 0, 0, 0};
  bit_writer sw{signs.data(), signs.data() + signs.size(), 0, 0, 0};
  band_truncations t{};
  for (u8& level : t.second) level = static_cast<u8>(T);
  pack_data(h, &dw, gclis, values, t, 0, &sw);
  return 32 * static_cast<u64>(sw.next - signs.data()) + static_cast<u64>(sw.count);
}

TEST(RateTables, SignCountsAreWhatTheDataPackerWrites) {
  std::mt19937_64 r(77);
  for_each_build([&](const table_build& build) {
    for (u32 round = 0; round < 30; ++round) {
      const u32 groups = band_width(r);
      band_lines lines({groups});
      std::vector<u8> gclis;
      std::vector<u16> values;
      quantised_line(r, groups, &gclis, &values);
      for (bool uniform : {false, true}) {
        lines.set_flags(PIC_FLAG_FS | (uniform ? u32{PIC_FLAG_QPIH} : 0u));
        const pic_header* h = lines.packet_of(0);
        const tables counted = signs_of(build, gclis.data(), values.data(), static_cast<i32>(groups), uniform);
        for (u32 T = 0; T < 16; ++T)
          EXPECT_EQ(packed_sign_bits(h, T, gclis.data(), values.data(), groups), counted[T])
              << "round " << round << " groups " << groups << (uniform ? " uniform" : " deadzone") << " level " << T;
      }
    }
  });
}

// ------------------------------------------------------------ limits

// Lines in vectors of their exact size, so that a sanitizer build catches a
// read past them; the builds must give the same tables.
TEST(RateTables, BuildsAgreeOnCostlyLinesAndAnyGcliByte) {
  if (!cpu_has(isa::avx2)) GTEST_SKIP() << "this CPU lacks avx2";
  std::mt19937_64 r(5);
  const table_build& base = kBuilds[0];
  const table_build& avx2 = kBuilds[1];
  for (u32 count : {8192u, 8191u, 8200u, 33u, 31u, 7u}) {
    for (bool any_byte : {false, true}) {
      std::vector<u8> gclis(count), above(count);
      for (u32 i = 0; i < count; ++i) {
        gclis[i] = any_byte ? static_cast<u8>(16 + r() % 240) : 0;
        above[i] = any_byte ? static_cast<u8>(16 + r() % 240) : 15;
      }
      u32 counts[16] = {};
      counts[15] = count;
      for (i32 floor : {0, 15, 127, -128, 0x1FF}) {
        SCOPED_TRACE("count " + std::to_string(count) + " floor " + std::to_string(floor));
        const budget a = budget_of(base, gclis.data(), static_cast<i32>(count), above.data(), floor, counts);
        const budget b = budget_of(avx2, gclis.data(), static_cast<i32>(count), above.data(), floor, counts);
        EXPECT_EQ(a.vpred, b.vpred);
        EXPECT_EQ(a.unary, b.unary);
        // 0 under 15 at level 0: d = -15, 30 bits per GCLI.
        if (!any_byte && floor == 0) {
          EXPECT_EQ(a.vpred[0], 30 * count);
        }
      }
      std::vector<u16> values(4 * count);
      for (u16& v : values) v = static_cast<u16>(r());
      for (bool uniform : {false, true})
        EXPECT_EQ(signs_of(base, gclis.data(), values.data(), static_cast<i32>(count), uniform),
                  signs_of(avx2, gclis.data(), values.data(), static_cast<i32>(count), uniform));
    }
  }
}

// 16-bit lane totals would give 32,768 as 0xFFFF8000 and 65,536 as 0.
TEST(RateTables, LongLinesCountWithoutWrapping) {
  for (u32 groups : {8192u, 16384u, 20000u}) {
    std::vector<u8> gclis(groups, 15);
    std::vector<u16> values(4 * groups, 0x7FFF);
    for_each_build([&](const table_build& build) {
      for (bool uniform : {false, true}) {
        const tables t = signs_of(build, gclis.data(), values.data(), static_cast<i32>(groups), uniform);
        for (u32 T = 0; T < 15; ++T) EXPECT_EQ(t[T], 4 * groups) << "groups " << groups << " level " << T;
        EXPECT_EQ(t[15], 0u);
      }
    });
  }
}

// A run whose largest GCLI is above 15 costs its terminating bits at every
// level below 15, like one of 15.
TEST(RateTables, GclisAboveFifteenCountAsFifteenInTheRuns) {
  for (u8 big : {u8{16}, u8{200}, u8{255}}) {
    std::vector<u8> gclis(37, 0);
    gclis[3] = big;
    gclis[36] = big;
    const u32 counts[16] = {};
    tables expect(16, 13);  // the first run of eight and the last of five
    expect[15] = 0;
    for_each_build([&](const table_build& build) {
      EXPECT_EQ(budget_of(build, gclis.data(), 37, nullptr, 0, counts).unary, expect) << "GCLI " << int{big};
    });
  }
}

// A count of 0 or less gives zero tables and reads nothing: every input
// pointer here is the first byte of an inaccessible page. A table the call
// does not write keeps its contents.
TEST(RateTables, EmptyLinesGiveZeroTablesAndReadNothing) {
  guard_buffer nothing = guard_buffer::ending_at_guard(0);
  const u8* gclis = nothing.data();
  const u32* counts = reinterpret_cast<const u32*>(nothing.data());
  for_each_build([&](const table_build& build) {
    for (i32 count : {0, -1, -8, INT32_MIN}) {
      for (i32 setting = 0; setting < 8; ++setting) {
        const bool vpred_enabled = setting & 1, need_unary = setting & 2, with_above = setting & 4;
        tables vpred(16, 9), unary(16, 9);
        build.budget(vpred.data(), unary.data(), nullptr, gclis, count, with_above ? gclis : nullptr, 0, vpred_enabled,
                     need_unary, counts);
        const bool unary_written = need_unary || !(vpred_enabled && with_above);
        EXPECT_EQ(unary, tables(16, unary_written ? 0 : 9)) << "count " << count << " setting " << setting;
        EXPECT_EQ(vpred, tables(16, vpred_enabled ? 0 : 9)) << "count " << count << " setting " << setting;
      }
      tables signs(16, 9);
      build.signs(signs.data(), gclis, reinterpret_cast<const u16*>(gclis), count, 1, 1);
      EXPECT_EQ(signs, tables(16, 0));
    }
  });
}

// Without a line above, an enabled vertical-prediction table is the unary
// table; a disabled one is left as it was.
TEST(RateTables, VerticalPredictionTableWithoutALineAbove) {
  const u8 gclis[12] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0};
  const u32 counts[16] = {9, 1, 1, 0, 0, 1};
  for_each_build([&](const table_build& build) {
    tables vpred(16, 9), unary(16, 9);
    build.budget(vpred.data(), unary.data(), nullptr, gclis, 12, nullptr, 0, 1, 0, counts);
    EXPECT_EQ(vpred, unary);
    EXPECT_NE(unary, tables(16, 9));
    tables kept(16, 9);
    build.budget(kept.data(), unary.data(), nullptr, gclis, 12, gclis, 0, 0, 1, counts);
    EXPECT_EQ(kept, tables(16, 9));
  });
}

TEST(RateTables, DispatchEntriesGiveTheSameTables) {
  const u8 gclis[20] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
  const u8 above[20] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2, 3, 5, 3};
  u32 counts[16] = {};
  for (u8 g : gclis) ++counts[g];
  const budget direct = budget_of(kBuilds[0], gclis, 20, above, 1, counts);
  budget through;
  dispatch_call(kernel_dispatch_table::gcli_budget_tables, through.vpred.data(), through.unary.data(), nullptr, gclis,
                20, above, 1, 1, 1, counts);
  EXPECT_EQ(through.vpred, direct.vpred);
  EXPECT_EQ(through.unary, direct.unary);
  const u16 values[8] = {0x8003, 1, 0, 4, 7, 0x8007, 2, 3};
  const u8 groups[2] = {3, 3};
  tables signs(16, 0);
  dispatch_call(kernel_dispatch_table::sign_budget_tables, signs.data(), groups, values, 2, 1, 1);
  EXPECT_EQ(signs, signs_of(kBuilds[0], groups, values, 2, true));
}

}  // namespace
}  // namespace zorvik::test
