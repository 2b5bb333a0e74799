// The encoder side's quantiser, bit writer and packers on every build this
// CPU can run: worked examples, streams read back by a bit-string reader
// written here from the code definitions (not from the packers), the flush
// at the end of a buffer, and packers given too little room in front of a
// guard page.
#include <gtest/gtest.h>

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

template <class Fn>
struct build_of {
  const char* name;
  isa needs;
  Fn* fn;
};

template <class Fn, class Body>
void for_each_build(const std::vector<build_of<Fn>>& builds, Body body) {
  for (const build_of<Fn>& build : builds) {
    if (!cpu_has(build.needs)) {
      std::printf("[ SKIPPED  ] %s build: this CPU lacks %s\n", build.name, isa_name(build.needs));
      continue;
    }
    SCOPED_TRACE(build.name);
    body(build);
  }
}

#define TWO_BUILDS(k)                                           \
  std::vector<build_of<decltype(k)>> {                          \
    {"baseline", isa::base, k}, { "avx2", isa::avx2, k##_avx2 } \
  }
#define THREE_BUILDS(k)                                                                              \
  std::vector<build_of<decltype(k)>> {                                                               \
    {"baseline", isa::base, k}, {"avx2", isa::avx2, k##_avx2}, { "avx512", isa::avx512, k##_avx512 } \
  }

// Reads bits most significant first from bytes.
class bit_string_reader {
 public:
  explicit bit_string_reader(const u8* bytes) : bytes_(bytes) {}
  u32 bit() {
    const u32 b = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return b;
  }
  u32 bits(u32 n) {
    u32 v = 0;
    for (u32 i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  // n ones then a zero.
  u32 unary() {
    u32 n = 0;
    while (bit() == 1) ++n;
    return n;
  }
  // Magnitude in ones, a zero, then the sign; fifteen ones then 0 or 1 for
  // +15 and -15.
  i32 signed_unary() {
    i32 n = 0;
    while (n < 15 && bit() == 1) ++n;
    if (n == 15) return bit() ? -15 : 15;
    if (n == 0) return 0;
    return bit() ? -n : n;
  }
  void align(u32 unit) { position_ = (position_ + unit - 1) / unit * unit; }
  std::size_t position() const { return position_; }

 private:
  const u8* bytes_;
  std::size_t position_ = 0;
};

bit_writer writer_on(std::vector<u8>& memory) {
  return bit_writer{reinterpret_cast<u32*>(memory.data()), reinterpret_cast<u32*>(memory.data() + memory.size()), 0, 0,
                    0};
}

u64 bits_written(const bit_writer& w, const std::vector<u8>& memory) {
  return 32 * static_cast<u64>(w.next - reinterpret_cast<const u32*>(memory.data())) + static_cast<u64>(w.count);
}

void finish(bit_writer* w) {
  if (w->count > 0) bit_writer_put<build_base>(w, 0, 32 - w->count);
}

// ------------------------------------------------------------ bit writer

TEST(EncoderPackingBitWriter, FlushAtOrPastEndDropsTheWordAndKeepsNext) {
  std::vector<u8> memory(8, 0x11);
  for (u32 past : {0u, 1u}) {
    bit_writer w{reinterpret_cast<u32*>(memory.data()) + 1 + past, reinterpret_cast<u32*>(memory.data()) + 1,
                 0xFFFFFFFFFull, 36, 0};
    u32* const before = w.next;
    bit_writer_flush32<build_base>(&w);
    EXPECT_EQ(w.next, before);
    EXPECT_EQ(w.count, 4);
  }
  EXPECT_EQ(memory, std::vector<u8>(8, 0x11));
}

TEST(EncoderPackingBitWriter, SharedWordKeepsTheOtherWritersBits) {
  std::vector<u8> memory = {0xAB, 0xC0, 0x00, 0x00, 0, 0, 0, 0};
  memory[2] = 0x5A;  // bits the flush must replace
  bit_writer w = writer_on(memory);
  w.shared = 12;
  w.count = 40;
  w.acc = 0xFFFFFFFFFFull;  // 40 ones; the first 12 belong to the other writer
  bit_writer_flush32<build_base>(&w);
  EXPECT_EQ(memory[0], 0xAB);
  EXPECT_EQ(memory[1], 0xCF);
  EXPECT_EQ(memory[2], 0xFF);
  EXPECT_EQ(memory[3], 0xFF);
  EXPECT_EQ(w.shared, 0);
  EXPECT_EQ(w.count, 8);
  EXPECT_EQ(w.next, reinterpret_cast<u32*>(memory.data()) + 1);
}

TEST(EncoderPackingBitWriter, AlignmentDependsOnTheProfile) {
  for (u32 profile : {0u, 1u, 2u, 3u}) {
    std::vector<u8> memory(8, 0);
    bit_writer w = writer_on(memory);
    bit_writer_put<build_base>(&w, 0x3FF, 10);
    bit_writer_align<build_base>(&w, profile_aligns_to_nibble(profile));
    EXPECT_EQ(w.count, profile == 1 || profile == 2 ? 12 : 16) << "profile " << profile;
  }
}

TEST(EncoderPackingBitWriter, PartialMergeWritesPendingBitsAndKeepsThemPending) {
  std::vector<u8> memory = {0xF0, 0x00, 0x0F, 0xFF};
  bit_writer w = writer_on(memory);
  w.shared = 4;
  w.acc = 0xFA5;  // 12 bits: the first 4 already in memory
  w.count = 12;
  bit_writer_merge_partial<build_base>(&w);
  EXPECT_EQ(memory[0], 0xFA);
  EXPECT_EQ(memory[1], 0x50);
  EXPECT_EQ(memory[2], 0x0F);
  EXPECT_EQ(w.count, 12);
  EXPECT_EQ(w.shared, 4);
}

// ------------------------------------------------------------ quantiser

TEST(EncoderPackingQuantise, WorkedValuesAndGclis) {
  for_each_build(TWO_BUILDS(gcli_sm_extract), [](const auto& build) {
    std::vector<i32> x(32, 0);
    x[0] = 5, x[1] = -6, x[2] = 0, x[3] = 1;
    std::vector<u16> values(32, 0x7777);
    std::vector<u8> gclis(8, 0x77);
    build.fn(x.data(), values.data(), gclis.data(), 32, 2, 0, 0);
    EXPECT_EQ(values[0], 0x0001);
    EXPECT_EQ(values[1], 0x8001);
    EXPECT_EQ(values[2], 0x0000);
    EXPECT_EQ(values[3], 0x0000);
    EXPECT_EQ(gclis[0], 1);
    EXPECT_EQ(gclis[1], 0);
    build.fn(x.data(), values.data(), gclis.data(), 32, 2, 1, 0);
    EXPECT_EQ(values[0], 0x4000);
    EXPECT_EQ(values[1], 0xC000);
    // Large magnitudes without alignment: bit 15 from the magnitude, then the clamp.
    x[4] = 40000, x[5] = -40000, x[6] = 70000, x[7] = -70000;
    build.fn(x.data(), values.data(), gclis.data(), 32, 0, 0, 0);
    EXPECT_EQ(values[4], 0x9C40);
    EXPECT_EQ(values[5], 0x9C40);
    EXPECT_EQ(values[6], 0xFFFF);
    EXPECT_EQ(values[7], 0xFFFF);
    // Shift below 1 is shift 0; rounding is half-way upwards.
    x[0] = 3, x[1] = -3, x[2] = -1, x[3] = -2;
    build.fn(x.data(), values.data(), gclis.data(), 32, 1, 0, 0);
    EXPECT_EQ(values[0], 0x0002);
    EXPECT_EQ(values[1], 0x8001);
    EXPECT_EQ(values[2], 0x0000);
    EXPECT_EQ(values[3], 0x8001);
    build.fn(x.data(), values.data(), gclis.data(), 32, -3, 0, 1);
    EXPECT_EQ(values[0], 0x0003 | 2);
    EXPECT_EQ(values[1], 0x8003 | 2);
  });
}

TEST(EncoderPackingQuantise, OnlyWholeBlocksAreWritten) {
  struct build_case {
    const char* name;
    isa needs;
    decltype(gcli_sm_extract)* fn;
    i32 block;
  };
  for (const build_case& b : {build_case{"baseline", isa::base, gcli_sm_extract, 16},
                              build_case{"avx2", isa::avx2, gcli_sm_extract_avx2, 32}}) {
    if (!cpu_has(b.needs)) continue;
    SCOPED_TRACE(b.name);
    for (i32 count : {0, 17, 48, -5}) {
      std::vector<i32> x(64, 9);
      std::vector<u16> values(64, 0x7777);
      std::vector<u8> gclis(16, 0x77);
      EXPECT_EQ(b.fn(x.data(), values.data(), gclis.data(), count, 0, 0, 0), 0);
      const i32 written = count > 0 ? count / b.block * b.block : 0;
      for (i32 i = 0; i < 64; ++i) EXPECT_EQ(values[i], i < written ? 9 : 0x7777) << "count " << count << " i " << i;
      for (i32 g = 0; g < 16; ++g) EXPECT_EQ(gclis[g], g < written / 4 ? 4 : 0x77);
    }
  }
}

TEST(EncoderPackingQuantise, Residuals) {
  for_each_build(TWO_BUILDS(gcli_residuals), [](const auto& build) {
    std::vector<u8> above(32, 0), line(32, 0), vertical(32, 0x77), horizontal(32, 0x77);
    const u8 g[] = {3, 5, 5, 2}, a[] = {4, 4, 6, 2};
    std::memcpy(line.data(), g, 4);
    std::memcpy(above.data(), a, 4);
    build.fn(1, above.data(), line.data(), vertical.data(), horizontal.data());
    EXPECT_EQ(vertical[0], 0xFF);
    EXPECT_EQ(horizontal[0], 3);
    EXPECT_EQ(vertical[1], 1);  // a whole block is processed even for count 1
    EXPECT_EQ(horizontal[3], 0xFD);
    EXPECT_EQ(vertical[2], 0xFF);
    EXPECT_EQ(vertical[3], 0);
    EXPECT_EQ(horizontal[2], 0);
  });
}

// ------------------------------------------------------------ GCLI packing

struct layout_fixture {
  pic_header* h;
  explicit layout_fixture(const std::vector<u32>& widths, const std::vector<u8>& partners) {
    u32 total = 0;
    for (u32 w : widths) total += w;
    h = pic_header_alloc(0, total + 64);
    h->packet_count = 1;
    h->entry_count = static_cast<u32>(widths.size());
    h->packet_entry_count[0] = h->entry_count;
    u32 o = 0;
    for (u32 e = 0; e < widths.size(); ++e) {
      h->packet_entries[0][e] = e;
      h->entry_band[e] = static_cast<u8>(e);
      h->entry_partner[e] = partners[e];
      h->entry_pos[e] = {o, 4 * o, widths[e]};
      for (u32 i = 0; i < widths[e]; ++i) {
        u8 s = i % 8 == 7 ? 8 : 0;
        if (i + 1 == widths[e]) s = static_cast<u8>(widths[e] % 8 ? widths[e] % 8 : 8);
        h->sig_group_size[o + i] = s;
      }
      o += widths[e];
    }
  }
  ~layout_fixture() { pic_header_free(h); }
  u32 offset(u32 e) const { return h->entry_pos[e].group_offset; }
  u32 width(u32 e) const { return h->entry_pos[e].groups; }
};

// Five band lines: horizontal prediction, significance without prediction,
// vertical prediction from the previous precinct, significance with
// prediction from the line above, raw.
TEST(EncoderPackingGcli, StreamReadsBackToTheGclis) {
  for_each_build(TWO_BUILDS(pack_gcli), [](const auto& build) {
    std::mt19937 r(7);
    layout_fixture f({13, 21, 10, 37, 5}, {0, 0, 1, 2, 3});
    f.h->flags = PIC_FLAG_VERTICAL_PREDICTION;
    std::vector<u8> gclis(200, 0), previous(200, 0), none(200, 0), scratch(256, 0);
    for (u32 i = 0; i < 86; ++i) {
      gclis[i] = static_cast<u8>(r() % 3 == 0 ? 0 : r() % 16);
      previous[i] = static_cast<u8>(r() % 16);
    }
    for (u32 i = 21; i < 29; ++i) gclis[13 + i - 21] = 0;  // an insignificant group in line 1
    band_truncations t{};
    t.second[1] = 3;
    t.second[3] = 2;
    u8 prev_t[kMaxBands] = {};
    u8 modes[kMaxBands] = {2, 0x71, 3, 0x73, 0};
    packet_record packet{};
    std::vector<u8> memory(512, 0);
    bit_writer w = writer_on(memory);
    EXPECT_EQ(build.fn(f.h, &w, scratch.data(), previous.data(), gclis.data(), none.data(), none.data(), prev_t, t,
                       modes, &packet, 0),
              0);
    const u64 written = bits_written(w, memory);
    finish(&w);

    bit_string_reader in(memory.data());
    std::vector<u32> lead(5);
    for (u32& v : lead) v = in.bits(4);
    std::vector<i32> got(200, -1);
    auto sig_flags = [&](u32 e) {
      std::vector<u32> flags;
      for (u32 s = 0; s < f.width(e); s += 8) flags.push_back(in.bit());
      return flags;
    };
    got[0] = static_cast<i32>(lead[0]);
    for (u32 i = 1; i < f.width(0); ++i) got[i] = got[i - 1] + in.signed_unary();
    const std::vector<u32> flags1 = sig_flags(1);
    for (u32 i = 0; i < f.width(2); ++i) got[f.offset(2) + i] = previous[f.offset(2) + i] + in.signed_unary();
    const std::vector<u32> flags3 = sig_flags(3);
    for (u32 i = 0; i < f.width(4); ++i) got[f.offset(4) + i] = static_cast<i32>(in.bits(4));
    in.align(8);
    auto sig_codes = [&](u32 e, const std::vector<u32>& flags, const u8* above, i32 T) {
      for (u32 s = 0, group = 0; s < f.width(e); s += 8, ++group) {
        for (u32 i = s; i < std::min(f.width(e), s + 8); ++i) {
          const i32 n = flags[group] ? 0 : static_cast<i32>(in.unary());
          if (above == nullptr) {
            got[f.offset(e) + i] = n + T;
            continue;
          }
          const i32 pred = std::max<i32>(std::max<i32>(T, above[i]), T);
          const i32 theta = pred - T;
          const i32 d = n > 2 * theta ? n - theta : n % 2 == 0 ? n / 2 : -(n + 1) / 2;
          got[f.offset(e) + i] = pred + d;
        }
      }
    };
    sig_codes(1, flags1, nullptr, 3);
    sig_codes(3, flags3, gclis.data() + f.offset(2), 2);
    in.align(8);
    EXPECT_EQ(in.position(), written);
    EXPECT_EQ(flags1[0], 1u);
    for (u32 e = 0; e < 5; ++e) {
      const i32 floor = e == 1 ? 3 : e == 3 ? 2 : 0;
      for (u32 i = 0; i < f.width(e); ++i) {
        const u32 p = f.offset(e) + i;
        EXPECT_EQ(got[p], std::max<i32>(gclis[p], floor)) << "entry " << e << " group " << i;
      }
    }
  });
}

TEST(EncoderPackingGcli, SignedUnaryCodesFromResidualLines) {
  for_each_build(TWO_BUILDS(pack_gcli), [](const auto& build) {
    const std::vector<i32> residuals = {0, 1, -1, 3, -14, 15, -15};
    layout_fixture f({static_cast<u32>(residuals.size()) + 1}, {0});
    std::vector<u8> gclis(64, 0), hres(64, 0), scratch(64, 0);
    for (u32 i = 0; i < residuals.size(); ++i) hres[i + 1] = static_cast<u8>(residuals[i]);
    hres[0] = 9;
    band_truncations t{};
    u8 prev_t[kMaxBands] = {};
    u8 modes[kMaxBands] = {18};
    packet_record packet{};
    std::vector<u8> memory(64, 0);
    bit_writer w = writer_on(memory);
    build.fn(f.h, &w, scratch.data(), nullptr, gclis.data(), hres.data(), hres.data(), prev_t, t, modes, &packet, 0);
    const u64 written = bits_written(w, memory);
    finish(&w);
    // 4 + 1 + 3 + 3 + 5 + 16 + 16 + 16 = 64 bits.
    EXPECT_EQ(written, 64u);
    bit_string_reader in(memory.data());
    EXPECT_EQ(in.bits(4), 9u);
    EXPECT_EQ(in.bits(1), 0u);
    EXPECT_EQ(in.bits(3), 0b100u);
    EXPECT_EQ(in.bits(3), 0b101u);
    EXPECT_EQ(in.bits(5), 0b11100u);
    EXPECT_EQ(in.bits(16), 0xFFFDu);  // fourteen ones, 0, 1
    EXPECT_EQ(in.bits(16), 0xFFFEu);
    EXPECT_EQ(in.bits(16), 0xFFFFu);
  });
}

struct mode_case {
  u8 mode;
  bool raw;
  u64 bits;  // for 12 GCLIs of 5, one band line whose line above is in the previous precinct
};

TEST(EncoderPackingGcli, ModesThatWriteNothingRawPacketsAndSwitchedOffPrediction) {
  const mode_case cases[] = {
      {0x51, false, 0}, {0x53, false, 0}, {1, false, 0}, {3, false, 0},
      {19, false, 0},   {0x51, true, 48}, {3, true, 48}, {0x73, false, 80},
  };
  for_each_build(TWO_BUILDS(pack_gcli), [&](const auto& build) {
    for (const mode_case& c : cases) {
      layout_fixture f({12}, {0});
      std::vector<u8> gclis(64, 5), scratch(64, 0);
      band_truncations t{};
      u8 prev_t[kMaxBands] = {};
      u8 modes[kMaxBands] = {c.mode};
      packet_record packet{};
      packet.raw = c.raw;
      std::vector<u8> memory(64, 0);
      bit_writer w = writer_on(memory);
      build.fn(f.h, &w, scratch.data(), nullptr, gclis.data(), gclis.data(), gclis.data(), prev_t, t, modes, &packet,
               0);
      // 0x73 becomes 0x71: two flags aligned to 8, then twelve codes of 6 bits.
      EXPECT_EQ(bits_written(w, memory), c.bits) << "mode " << int(c.mode) << " raw " << c.raw;
    }
  });
}

// ------------------------------------------------------------ data and signs

TEST(EncoderPackingData, WorkedGroups) {
  struct data_case {
    u32 flags;
    u8 G, T;
    u16 v[4];
    u32 data_bits;
    u32 data;
    u32 sign_bits;
    u32 signs;
  };
  const data_case cases[] = {
      {0, 3, 1, {0x5000, 0xA000, 0x0000, 0xF000}, 12, 0b010110010101, 0, 0},
      {PIC_FLAG_FS, 3, 1, {0x0005, 0x8002, 0x0000, 0x8007}, 8, 0b10010101, 3, 0b011},
      // Uniform, G 4, T 2: 7 -> 2, 3 -> 1, 2 -> 0 (no sign), 15 -> 3.
      {PIC_FLAG_FS | PIC_FLAG_QPIH, 4, 2, {0x8007, 0x0003, 0x8002, 0x800F}, 8, 0b10010101, 3, 0b101},
      {PIC_FLAG_FS, 2, 2, {0x0003, 0x8002, 0, 0}, 0, 0, 0, 0},
      {0, 2, 2, {0xC000, 0x8000, 0, 0}, 0, 0, 0, 0},
  };
  for_each_build(THREE_BUILDS(pack_data), [&](const auto& build) {
    for (const data_case& c : cases) {
      layout_fixture f({1}, {0});
      f.h->flags = c.flags;
      band_truncations t{};
      t.second[0] = c.T;
      std::vector<u8> memory(16, 0), sign_memory(16, 0);
      bit_writer w = writer_on(memory), sw = writer_on(sign_memory);
      const u8 gclis[1] = {c.G};
      build.fn(f.h, &w, gclis, c.v, t, 0, &sw);
      const u64 data_bits = bits_written(w, memory);
      EXPECT_EQ(data_bits, (c.data_bits + 7) / 8 * 8) << "case G " << int(c.G) << " flags " << c.flags;
      EXPECT_EQ(w.shared, w.count);
      EXPECT_EQ(bits_written(sw, sign_memory), c.sign_bits);
      finish(&w);
      finish(&sw);
      bit_string_reader in(memory.data()), signs(sign_memory.data());
      EXPECT_EQ(in.bits(c.data_bits), c.data);
      EXPECT_EQ(signs.bits(c.sign_bits), c.signs);
    }
  });
}

TEST(EncoderPackingData, RandomGroupsReadBackToTheirPlanes) {
  for_each_build(THREE_BUILDS(pack_data), [](const auto& build) {
    std::mt19937 r(11);
    for (u32 flags : {0u, u32{PIC_FLAG_FS}}) {
      layout_fixture f({7, 0, 19}, {0, 0, 1});
      f.h->flags = flags;
      f.h->profile = 1;
      band_truncations t{};
      t.second[0] = 2;
      t.second[2] = 5;
      std::vector<u8> gclis(26);
      std::vector<u16> values(4 * 26);
      std::vector<u32> m(4 * 26), s(4 * 26);
      for (u32 g = 0; g < 26; ++g) {
        gclis[g] = static_cast<u8>(r() % 16);
        const u32 G = gclis[g];
        for (u32 k = 0; k < 4; ++k) {
          m[4 * g + k] = G ? r() & ((1u << G) - 1) : 0;
          s[4 * g + k] = r() & 1;
        }
        if (G) m[4 * g] |= 1u << (G - 1);
        for (u32 k = 0; k < 4; ++k)
          values[4 * g + k] =
              static_cast<u16>((flags ? m[4 * g + k] : m[4 * g + k] << (15 - G)) | (s[4 * g + k] << 15));
      }
      std::vector<u8> memory(256, 0), sign_memory(64, 0);
      bit_writer w = writer_on(memory), sw = writer_on(sign_memory);
      build.fn(f.h, &w, gclis.data(), values.data(), t, 0, &sw);
      const u64 written = bits_written(w, memory);
      EXPECT_EQ(written % 4, 0u);  // profile 1 aligns to 4 bits
      finish(&w);
      finish(&sw);
      bit_string_reader in(memory.data()), signs(sign_memory.data());
      for (u32 g = 0; g < 26; ++g) {
        const u32 T = g < 7 ? 2 : 5;
        const u32 G = gclis[g];
        if (G <= T) continue;
        u32 sign[4] = {}, q[4] = {};
        if (!flags)
          for (u32& b : sign) b = in.bit();
        for (u32 plane = G; plane-- > T;)
          for (u32& v : q) v = (v << 1) | in.bit();
        for (u32 k = 0; k < 4; ++k) {
          EXPECT_EQ(q[k], m[4 * g + k] >> T) << "group " << g;
          if (flags && q[k] != 0) sign[k] = signs.bit();
          if (!flags || q[k] != 0) {
            EXPECT_EQ(sign[k], s[4 * g + k]) << "group " << g;
          }
        }
      }
      in.align(4);
      EXPECT_EQ(in.position(), written);
    }
  });
}

TEST(EncoderPackingData, SignsCountAndAlign) {
  for_each_build(THREE_BUILDS(pack_signs), [](const auto& build) {
    layout_fixture f({3, 2}, {0, 0});
    std::vector<i32> signs(20, -1);
    const i32 present[13] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1};
    const u32 at[13] = {0, 2, 3, 5, 6, 7, 9, 11, 12, 13, 16, 18, 19};
    for (u32 i = 0; i < 13; ++i) signs[at[i]] = present[i];
    std::vector<u8> memory(16, 0);
    bit_writer w = writer_on(memory);
    EXPECT_EQ(build.fn(f.h, &w, signs.data(), 0), 16u);
    EXPECT_EQ(bits_written(w, memory), 16u);
    finish(&w);
    bit_string_reader in(memory.data());
    for (i32 b : present) EXPECT_EQ(in.bit(), static_cast<u32>(b));
    EXPECT_EQ(in.bits(3), 0u);

    layout_fixture empty({}, {});
    std::vector<u8> m2(8, 0);
    bit_writer w2 = writer_on(m2);
    bit_writer_put<build_base>(&w2, 1, 3);
    EXPECT_EQ(build.fn(empty.h, &w2, signs.data(), 0), 0u);
    EXPECT_EQ(w2.count, 8);
  });
}

// ------------------------------------------------------------ buffer ends

// Every packer, on every build, with room for 0 to 2 words before a guard
// page while its stream needs many more: nothing is written past the end
// (the guard page would fault) and the writer never moves past it.
TEST(EncoderPackingBufferEnd, PackersStopAtTheEndOfTheirBuffer) {
  layout_fixture f({40, 33}, {0, 0});
  f.h->flags = PIC_FLAG_FS;
  std::vector<u8> gclis(80, 15), scratch(128, 0);
  std::vector<u16> values(4 * 80, 0xFFFF);
  std::vector<i32> signs(4 * 80, 1);
  band_truncations t{};
  u8 prev_t[kMaxBands] = {};
  u8 modes[kMaxBands] = {0x71, 0x71};
  packet_record packet{};
  for (u32 words : {0u, 1u, 2u}) {
    SCOPED_TRACE(words);
    auto fresh = [&](guard_buffer& b) {
      bit_writer w{reinterpret_cast<u32*>(b.data()), reinterpret_cast<u32*>(b.end()), 0x5, 4, 4};
      if (words > 0) b.data()[0] = 0x50;
      return w;
    };
    for_each_build(TWO_BUILDS(pack_gcli), [&](const auto& build) {
      guard_buffer b = guard_buffer::ending_at_guard(4 * words);
      bit_writer w = fresh(b);
      build.fn(f.h, &w, scratch.data(), nullptr, gclis.data(), gclis.data(), gclis.data(), prev_t, t, modes, &packet,
               0);
      EXPECT_LE(w.next, w.end);
    });
    for_each_build(THREE_BUILDS(pack_data), [&](const auto& build) {
      guard_buffer b = guard_buffer::ending_at_guard(4 * words);
      guard_buffer sb = guard_buffer::ending_at_guard(4 * words);
      bit_writer w = fresh(b), sw = fresh(sb);
      build.fn(f.h, &w, gclis.data(), values.data(), t, 0, &sw);
      EXPECT_LE(w.next, w.end);
      EXPECT_LE(sw.next, sw.end);
      if (words > 0) {
        EXPECT_EQ(b.data()[0] >> 4, 0x5);  // the bits that were there stay
      }
      // A further flush of the continued writer stays inside too.
      finish(&w);
      EXPECT_LE(w.next, w.end);
    });
    for_each_build(THREE_BUILDS(pack_signs), [&](const auto& build) {
      guard_buffer b = guard_buffer::ending_at_guard(4 * words);
      bit_writer w = fresh(b);
      EXPECT_EQ(build.fn(f.h, &w, signs.data(), 0), 296u);  // 292 signs
      EXPECT_LE(w.next, w.end);
    });
  }
}

// ------------------------------------------------------------ dispatch

TEST(EncoderPackingDispatch, EntriesReachABuild) {
  layout_fixture f({4}, {0});
  std::vector<u8> gclis(64, 2), scratch(64, 0);
  std::vector<u16> values(64, 0x0003);
  band_truncations t{};
  u8 prev_t[kMaxBands] = {};
  u8 modes[kMaxBands] = {0};
  packet_record packet{};
  std::vector<u8> memory(64, 0), sign_memory(64, 0);
  bit_writer w = writer_on(memory), sw = writer_on(sign_memory);
  EXPECT_EQ(dispatch_call(kernel_dispatch_table::pack_gcli, f.h, &w, scratch.data(), nullptr, gclis.data(),
                          gclis.data(), gclis.data(), prev_t, t, modes, &packet, 0u),
            0);
  EXPECT_EQ(bits_written(w, memory), 16u);
  f.h->flags = PIC_FLAG_FS;
  dispatch_call(kernel_dispatch_table::pack_data, f.h, &w, gclis.data(), values.data(), t, 0u, &sw);
  EXPECT_EQ(bits_written(w, memory), 16u + 4 * 2 * 4);
  EXPECT_EQ(bits_written(sw, sign_memory), 16u);
  std::vector<i32> signs(16, 0);
  EXPECT_EQ(dispatch_call(kernel_dispatch_table::pack_signs, f.h, &sw, signs.data(), 0u), 16u);
  std::vector<i32> x(32, 1);
  std::vector<u8> g(32, 0), v(32), h(32);
  EXPECT_EQ(dispatch_call(kernel_dispatch_table::gcli_sm_extract, x.data(), values.data(), g.data(), 32, 0, 0, 0), 0);
  EXPECT_EQ(g[0], 1);
  EXPECT_EQ(dispatch_call(kernel_dispatch_table::gcli_residuals, 32, g.data(), g.data(), v.data(), h.data()), 0);
  EXPECT_EQ(h[0], 1);
}

}  // namespace
}  // namespace zorvik::test
