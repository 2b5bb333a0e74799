// GCLI decoding of one band line in every coding mode and every build,
// against a reference written from the code definitions that reads one bit at
// a time: unary codes (a run of 1 bits ended by a 0, a run of 32 ones taken
// whole), the vertical-prediction order, the significance flags (one per
// group of 8 code groups, a set flag meaning "not coded"), raw 4-bit codes and
// the signed unary residuals of the legacy modes.
//
// The bit strings are random and adversarial: codes of every length up to
// runs of 31, 32, 33 and more ones, runs placed at every bit offset from the
// reader's start, ranges cut short inside a code and empty ranges, readers
// started at every address alignment and bit offset. Each call compares the
// GCLIs (and the byte after the band line), the all-zero flag, the return
// code and both readers afterwards: position, state, and the bits they
// deliver next. Ranges end at an inaccessible page, and the bytes ahead of a
// range hold ones, so that a read outside the range crashes or shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/ret_codes.h"
#include "gcli_decoder_runner.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

using bits = std::vector<u8>;  // one bit per element, in stream order

// ---------------------------------------------------------------------------
// Reference.

// The bits of a range from a given bit on, zero past its end.
class bit_source {
 public:
  bit_source(const bits& stream, u64 first) : stream_(stream), position_(first) {}
  u32 bit() {
    const u32 b = position_ < stream_.size() ? stream_[position_] : 0;
    ++position_;
    return b;
  }
  u32 read(u32 n) {
    u32 value = 0;
    for (u32 k = 0; k < n; ++k) value = (value << 1) | bit();
    return value;
  }
  u64 position() const { return position_; }

 private:
  const bits& stream_;
  u64 position_;
};

// Ones up to the next 0 bit, which ends the code; a run of 32 ones is the
// code 32 and takes no 0.
u32 reference_unary(bit_source& s) {
  u32 ones = 0;
  while (ones < 32) {
    if (s.bit() == 0) return ones;
    ++ones;
  }
  return 32;
}

// 0 is "0"; k = 1..14 is k ones, a 0 and the sign (1 negative); 15 is fifteen
// ones and the sign.
i32 reference_signed_unary(bit_source& s) {
  i32 k = 0;
  while (k < 15 && s.bit() == 1) ++k;
  if (k == 0) return 0;
  return s.bit() == 1 ? -k : k;
}

// The u-th value of the order p, p - 1, p + 1, p - 2, p + 2, ... (p = max(top,
// T)) within [T, p + 15 - T], 255 past the last; values above 255 read 255.
u32 reference_vertical(u32 T, u32 top, u32 u) {
  const u32 p = std::max(top, T);
  const u32 hi = p + 15 - T;
  std::vector<u32> order{p};
  for (u32 d = 1; d <= 15 + p; ++d) {
    if (p >= T + d) order.push_back(p - d);
    if (p + d <= hi) order.push_back(p + d);
  }
  if (u >= order.size()) return 255;
  return std::min<u32>(order[u], 255);
}

struct entry_case {
  u8 mode;  // band coding-mode byte
  bool raw;
  bool slice_start;
  bool run_mode;
  u32 T;
  u32 Tb;
  u8 hpred;
  std::vector<u8> top;  // the GCLIs already in the band line's place
  bits sig;             // significance range, one bit per element (whole bytes)
  u32 sig_skip;
  bits gcli;  // GCLI range (whole bytes)
  u32 gcli_skip;
  u32 sig_lead;  // bytes of ones ahead of each range, outside it
  u32 gcli_lead;
  std::string name;
};

struct entry_result {
  std::vector<u8> g;
  u8 all_zero;
  i32 rc;
  u64 sig_bits;
  u64 gcli_bits;
};

entry_result reference_entry(const entry_case& c) {
  const u32 width = static_cast<u32>(c.top.size());
  bit_source sig(c.sig, c.sig_skip);
  bit_source gcli(c.gcli, c.gcli_skip);
  entry_result out{c.top, 0, 0, 0, 0};
  u32 mode = c.raw ? 0 : c.mode;
  // The band line predicts from its own place, which at a slice's start
  // holds the slice above: decoded without vertical prediction.
  if (c.slice_start && (mode & 3) == 3) mode = (mode & ~2u) | 1u;
  std::vector<u8>& g = out.g;
  const std::vector<u8>& top = c.top;
  const u32 T = c.T;
  switch (mode) {
    case 0:
      for (u32 i = 0; i < width; ++i) g[i] = static_cast<u8>(std::max(gcli.read(4), T));
      break;
    case 0x51: {
      u32 any = 0;
      for (u32 i = 0; i < width; ++i) {
        g[i] = static_cast<u8>(T + reference_unary(gcli));
        any |= g[i];
      }
      out.all_zero = any == 0;
      break;
    }
    case 0x53:
      for (u32 i = 0; i < width; ++i) g[i] = static_cast<u8>(reference_vertical(T, top[i], reference_unary(gcli)));
      break;
    case 0x71:
    case 0x73: {
      const u32 groups = (width + 7) / 8;
      std::vector<u32> flags(groups);
      bool all_set = true;
      for (u32 k = 0; k < groups; ++k) {
        flags[k] = sig.bit();
        all_set = all_set && flags[k] == 1;
      }
      for (u32 i = 0; i < width; ++i) {
        if (flags[i / 8] == 1) {
          g[i] = static_cast<u8>(mode == 0x71 || c.run_mode ? T : reference_vertical(T, top[i], 0));
        } else if (mode == 0x71) {
          g[i] = static_cast<u8>(T + reference_unary(gcli));
        } else {
          g[i] = static_cast<u8>(reference_vertical(T, top[i], reference_unary(gcli)));
        }
      }
      out.all_zero = all_set && (mode == 0x71 || c.run_mode);
      break;
    }
    case 2:
    case 18: {
      const u32 base = mode == 18 ? c.Tb : 0;
      u32 a = c.hpred;
      for (u32 i = 0; i < width; ++i) {
        if (i > 0) a = (a + static_cast<u32>(reference_signed_unary(gcli))) & 0xFF;
        g[i] = static_cast<u8>(a + base);
      }
      break;
    }
    case 3:
    case 19:
      for (u32 i = 0; i < width; ++i) {
        const u32 reference = mode == 19 ? std::max<u32>(top[i], c.Tb) : top[i];
        g[i] = static_cast<u8>(reference + static_cast<u32>(reference_signed_unary(gcli)));
      }
      break;
    default: out.rc = RC_UNKNOWN_BAND_CODING_MODE;
  }
  out.sig_bits = sig.position();
  out.gcli_bits = gcli.position();
  return out;
}

// The 64 bits from `position` on, as two 32-bit words.
void following_bits(const bits& stream, u64 position, u32 words[2]) {
  bit_source s(stream, position);
  words[0] = s.read(32);
  words[1] = s.read(32);
}

// ---------------------------------------------------------------------------
// Running a build.

std::vector<u8> pack(const bits& stream) {
  std::vector<u8> bytes(stream.size() / 8, 0);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    for (u32 b = 0; b < 8; ++b) bytes[k] = static_cast<u8>(bytes[k] << 1 | stream[8 * k + b]);
  }
  return bytes;
}

// The range's bytes after `lead` bytes of ones outside it, ending at an
// inaccessible page.
guard_buffer place_range(const bits& stream, u32 lead) {
  std::vector<u8> bytes(lead, 0xFF);
  const std::vector<u8> body = pack(stream);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return guard_buffer::copy_ending_at_guard(bytes.data(), bytes.size());
}

struct build_entry {
  const char* name;
  isa needs;
  gcli_entry_fn run;
};

const build_entry kBuilds[] = {
    {"baseline", isa::base, run_gcli_entry<build_base>},
    {"avx2", isa::avx2, gcli_entry_avx2},
    {"avx512", isa::avx512, gcli_entry_avx512},
};

void PrintTo(const build_entry& b, std::ostream* os) { *os << b.name; }

// Checks one case on a build; returns false (after reporting) when it differs
// from the reference.
bool check_case(const build_entry& build, const entry_case& c) {
  SCOPED_TRACE(c.name);
  const u32 width = static_cast<u32>(c.top.size());
  pic_header h{};
  h.entry_count = 1;
  h.entry_band[0] = 0;
  h.entry_packet[0] = 0;
  h.entry_partner[0] = 0;
  h.entry_pos[0] = entry_position{0, 0, width};
  h.entry_sig_groups[0] = (width + 7) / 8;
  h.packet_entries[0][0] = 0;
  h.packet_entry_count[0] = 1;
  h.packet_count = 1;
  auto record = std::make_unique<precinct_record>();
  record->band_mode[0] = c.mode;
  record->truncation[0] = static_cast<u8>(c.T);
  record->truncation_base[0] = static_cast<u8>(c.Tb);

  std::vector<u8> gclis(c.top);
  gclis.push_back(0xA5);  // guard byte after the band line
  u8 all_zero[kMaxEntries];
  std::fill(std::begin(all_zero), std::end(all_zero), u8{0xEE});
  u8 hpred[kMaxEntries] = {};
  hpred[0] = c.hpred;

  packet_job job{};
  job.h = &h;
  job.precinct = record.get();
  job.gcli_buffer = gclis.data();
  job.hpred_start = hpred;
  job.all_zero = all_zero;
  job.slice_start = c.slice_start;
  job.run_mode = c.run_mode;

  guard_buffer sig_bytes = place_range(c.sig, c.sig_lead);
  guard_buffer gcli_bytes = place_range(c.gcli, c.gcli_lead);
  const gcli_test_range sig{sig_bytes.data() + c.sig_lead, c.sig.size() / 8, c.sig_skip};
  const gcli_test_range gcli{gcli_bytes.data() + c.gcli_lead, c.gcli.size() / 8, c.gcli_skip};
  const gcli_entry_run run = build.run(job, sig, gcli, 0, c.raw);
  const entry_result want = reference_entry(c);

  u32 sig_next[2];
  u32 gcli_next[2];
  following_bits(c.sig, want.sig_bits, sig_next);
  following_bits(c.gcli, want.gcli_bits, gcli_next);
  const std::vector<u8> got(gclis.begin(), gclis.begin() + width);
  const bool same = run.rc == want.rc && got == want.g && gclis[width] == 0xA5 && all_zero[0] == want.all_zero &&
                    all_zero[1] == 0xEE && run.sig.position == i64(want.sig_bits) &&
                    run.gcli.position == i64(want.gcli_bits) && run.sig.same_as_skipped && run.gcli.same_as_skipped &&
                    run.sig.following[0] == sig_next[0] && run.sig.following[1] == sig_next[1] &&
                    run.gcli.following[0] == gcli_next[0] && run.gcli.following[1] == gcli_next[1];
  if (same) return true;
  EXPECT_EQ(run.rc, want.rc);
  EXPECT_EQ(got, want.g);
  EXPECT_EQ(gclis[width], 0xA5) << "wrote past the band line";
  EXPECT_EQ(all_zero[0], want.all_zero);
  EXPECT_EQ(all_zero[1], 0xEE) << "wrote another entry's flag";
  EXPECT_EQ(run.sig.position, i64(want.sig_bits));
  EXPECT_EQ(run.gcli.position, i64(want.gcli_bits));
  EXPECT_TRUE(run.sig.same_as_skipped) << "significance reader state";
  EXPECT_TRUE(run.gcli.same_as_skipped) << "GCLI reader state";
  EXPECT_EQ(run.sig.following[0], sig_next[0]);
  EXPECT_EQ(run.sig.following[1], sig_next[1]);
  EXPECT_EQ(run.gcli.following[0], gcli_next[0]);
  EXPECT_EQ(run.gcli.following[1], gcli_next[1]);
  return false;
}

// Runs cases until the first few differences.
void check_cases(const build_entry& build, const std::vector<entry_case>& cases) {
  u32 failures = 0;
  for (const entry_case& c : cases) {
    if (!check_case(build, c) && ++failures == 5) {
      ADD_FAILURE() << "stopped after 5 differing cases of " << cases.size();
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Cases.

constexpr u8 kModes[] = {0x51, 0x53, 0x71, 0x73, 0x00, 0x02, 0x03, 0x12, 0x13, 0x40};

// Widths 1 to 70, around 8, 16, 32 and 64 groups of significance flags, and
// the widest significance band line.
std::vector<u32> widths() {
  std::vector<u32> w;
  for (u32 i = 1; i <= 70; ++i) w.push_back(i);
  for (u32 i : {127u, 128u, 129u, 255u, 256u, 257u, 511u, 512u, 513u, 1536u}) w.push_back(i);
  return w;
}

void append_code(bits* b, u32 ones, bool ended) {
  b->insert(b->end(), ones, 1);
  if (ended) b->push_back(0);
}

void append_random(bits* b, std::mt19937& rng, u32 n) {
  for (u32 k = 0; k < n; ++k) b->push_back(static_cast<u8>(rng() & 1));
}

void pad_to_bytes(bits* b) {
  while (b->size() % 8 != 0) b->push_back(0);
}

// Unary code lengths of one stream style.
enum class style { natural, long_runs, uniform, all_ones, all_zeros };
constexpr style kStyles[] = {style::natural, style::long_runs, style::uniform, style::all_ones, style::all_zeros};
const char* style_name(style s) {
  switch (s) {
    case style::natural: return "natural";
    case style::long_runs: return "long runs";
    case style::uniform: return "uniform";
    case style::all_ones: return "all ones";
    case style::all_zeros: return "all zeros";
  }
  return "?";
}

// A GCLI stream of `codes` codes of the style (enough bits for a band line
// in any mode), behind `skip` random bits.
bits gcli_stream(style s, std::mt19937& rng, u32 codes, u32 skip) {
  bits b;
  append_random(&b, rng, skip);
  const u32 long_lengths[] = {0, 1, 15, 30, 31, 32, 33, 34, 47, 63, 64, 65, 96};
  for (u32 k = 0; k < codes; ++k) {
    switch (s) {
      case style::natural: {
        // Mostly short codes, now and then a long one.
        const u32 r = rng() % 64;
        const u32 length =
            r < 56 ? std::min<u32>(12, static_cast<u32>(std::geometric_distribution<>(0.55)(rng))) : r - 30;
        append_code(&b, length, true);
        break;
      }
      case style::long_runs: append_code(&b, long_lengths[rng() % std::size(long_lengths)], true); break;
      case style::uniform: append_random(&b, rng, 4); break;
      case style::all_ones: append_code(&b, 32, false); break;
      case style::all_zeros: b.push_back(0); break;
    }
  }
  pad_to_bytes(&b);
  return b;
}

bits flag_stream(std::mt19937& rng, u32 groups, u32 skip, u32 kind) {
  bits b;
  append_random(&b, rng, skip);
  for (u32 k = 0; k < groups; ++k) {
    switch (kind) {
      case 0: b.push_back(static_cast<u8>(rng() & 1)); break;              // random
      case 1: b.push_back(1); break;                                       // all set
      case 2: b.push_back(0); break;                                       // all clear
      default: b.push_back(static_cast<u8>((k / (1 + kind)) & 1)); break;  // runs
    }
  }
  pad_to_bytes(&b);
  return b;
}

entry_case random_case(std::mt19937& rng, u8 mode, u32 width, style s) {
  entry_case c{};
  c.mode = mode;
  c.raw = mode == 0;
  if (c.raw) c.mode = static_cast<u8>(0x51 + 0x20 * (rng() & 1));  // the band's own mode is ignored
  c.slice_start = rng() % 8 == 0;
  c.run_mode = (rng() & 1) != 0;
  c.T = rng() % 16;
  c.Tb = rng() % 16;
  c.hpred = static_cast<u8>(rng());
  c.top.resize(width);
  // GCLIs above: mostly in 0..15, sometimes anything (damaged data above).
  const bool any_top = rng() % 8 == 0;
  for (u8& t : c.top) t = static_cast<u8>(any_top ? rng() : rng() % 16);
  c.sig_skip = rng() % 72;
  c.gcli_skip = rng() % 72;
  c.sig_lead = rng() % 8;
  c.gcli_lead = rng() % 8;
  const u32 flag_kind = rng() % 6;
  c.sig = flag_stream(rng, (width + 7) / 8 + 16, c.sig_skip, flag_kind);
  c.gcli = gcli_stream(s, rng, width + 8, c.gcli_skip);
  // Now and then the range ends inside the band line (zeros past its end),
  // down to an empty range.
  const u32 cut = rng() % 6;
  if (cut == 0) c.gcli.resize(8 * (rng() % (c.gcli.size() / 8 + 1)));
  if (cut == 1) c.sig.resize(8 * (rng() % (c.sig.size() / 8 + 1)));
  if (c.gcli.size() < c.gcli_skip) c.gcli_skip = rng() % (c.gcli.size() + 1);
  if (c.sig.size() < c.sig_skip) c.sig_skip = rng() % (c.sig.size() + 1);
  char name[160];
  std::snprintf(name, sizeof name,
                "mode 0x%02X%s width %u %s T %u Rm %d slice start %d skips %u/%u leads %u/%u bytes %zu/%zu", mode,
                c.raw ? " (raw)" : "", width, style_name(s), c.T, c.run_mode, c.slice_start, c.sig_skip, c.gcli_skip,
                c.sig_lead, c.gcli_lead, c.sig.size() / 8, c.gcli.size() / 8);
  c.name = name;
  return c;
}

class GcliDecoderBuilds : public ::testing::TestWithParam<build_entry> {
 public:
  void SetUp() override {
    if (!cpu_has(GetParam().needs)) {
      GTEST_SKIP() << "this CPU lacks the " << isa_name(GetParam().needs) << " instruction set; " << GetParam().name
                   << " build not tested";
    }
  }
};

// Every mode, width and stream style, on random readers and ranges.
TEST_P(GcliDecoderBuilds, EveryModeEqualsTheReference) {
  std::mt19937 rng(20240611);
  std::vector<entry_case> cases;
  for (u8 mode : kModes) {
    for (u32 width : widths()) {
      for (style s : kStyles) cases.push_back(random_case(rng, mode, width, s));
    }
  }
  check_cases(GetParam(), cases);
}

// A run of ones of length 30 to 96 starting at every bit offset 0 to 100
// from the reader's start (so at every place in the reader's windows), at
// every address alignment, in the unary modes; once ended by a 0 and codes
// after it, once running into the end of the range.
TEST_P(GcliDecoderBuilds, LongRunsAtEveryOffset) {
  std::vector<entry_case> cases;
  for (u32 run : {30u, 31u, 32u, 33u, 34u, 63u, 64u, 65u, 96u}) {
    for (u32 offset = 0; offset <= 100; ++offset) {
      for (bool to_end : {false, true}) {
        entry_case c{};
        c.mode = (offset % 2 == 0) ? 0x51 : 0x53;
        c.T = offset % 3;
        c.top.assign(offset + 12, static_cast<u8>(offset % 16));
        // offset codes "0", then the run, then codes 1, 0, 2, 0, ...
        c.gcli.assign(offset, 0);
        append_code(&c.gcli, run, !to_end);
        if (!to_end) {
          for (u32 k = 0; k < 16; ++k) append_code(&c.gcli, k % 2 == 0 ? k / 2 % 3 + 1 : 0, true);
        }
        pad_to_bytes(&c.gcli);
        c.gcli_lead = offset % 8;
        char name[96];
        std::snprintf(name, sizeof name, "run %u at bit %u%s, mode 0x%02X", run, offset,
                      to_end ? " to the range's end" : "", c.mode);
        c.name = name;
        cases.push_back(c);
        // The same behind the significance flags: every group coded.
        c.mode = static_cast<u8>(c.mode + 0x20);
        c.sig.assign(8 * ((c.top.size() + 7) / 8 / 8 + 1), 0);
        c.name += " behind clear flags";
        cases.push_back(c);
      }
    }
  }
  check_cases(GetParam(), cases);
}

// Band lines read in chunks of 256 codes: a run of 31 to 65 ones (or a
// stretch of 64 or more ones with no 0 at all) as the code right before, at
// and after a chunk's end and as the line's last code, among short codes, in
// every unary mode (behind clear flags, so every code group is coded).
TEST_P(GcliDecoderBuilds, LongRunsAtChunkEdges) {
  std::mt19937 rng(77);
  std::vector<entry_case> cases;
  const u32 width = 600;
  for (u32 run : {31u, 32u, 33u, 64u, 65u, 100u}) {
    for (u32 at : {0u, 254u, 255u, 256u, 257u, 511u, 512u, 513u, width - 2, width - 1}) {
      for (u8 mode : {u8{0x51}, u8{0x53}, u8{0x71}, u8{0x73}}) {
        entry_case c{};
        c.mode = mode;
        c.T = at % 4;
        c.run_mode = (at & 1) != 0;
        c.top.resize(width);
        for (u8& t : c.top) t = static_cast<u8>(rng() % 16);
        c.gcli_skip = at % 13;
        append_random(&c.gcli, rng, c.gcli_skip);
        for (u32 k = 0; k < width + 4; ++k) append_code(&c.gcli, k == at ? run : rng() % 4, true);
        pad_to_bytes(&c.gcli);
        c.sig.assign(8 * ((width + 7) / 8 / 8 + 1), 0);
        c.gcli_lead = at % 8;
        c.name = "run " + std::to_string(run) + " as code " + std::to_string(at) + ", mode " + std::to_string(mode);
        cases.push_back(c);
      }
    }
  }
  check_cases(GetParam(), cases);
}

// Behind significance flags the coded groups' codes follow each other in the
// stream: lines whose coded codes number 255 to 257 or 511 to 513 (whole
// groups clear, the last group short), so that the chunks end inside, at and
// right after a run of clear flags.
TEST_P(GcliDecoderBuilds, CodedCountsAroundChunkSizes) {
  std::mt19937 rng(91);
  std::vector<entry_case> cases;
  for (u32 width : {255u, 256u, 257u, 263u, 511u, 513u, 777u}) {
    for (u32 pattern = 0; pattern < 6; ++pattern) {
      for (u8 mode : {u8{0x71}, u8{0x73}}) {
        entry_case c{};
        c.mode = mode;
        c.T = pattern % 3;
        c.run_mode = pattern % 2 == 0;
        c.top.resize(width);
        for (u8& t : c.top) t = static_cast<u8>(rng() % 16);
        const u32 groups = (width + 7) / 8;
        // Clear flags for groups [0, clear) and every third group after it.
        const u32 clear = pattern < 3 ? 32 * (1 + pattern % 2) - pattern : groups;
        for (u32 k = 0; k < groups; ++k) c.sig.push_back(k < clear || k % 3 == pattern % 3 ? 0 : 1);
        pad_to_bytes(&c.sig);
        c.gcli = gcli_stream(style::natural, rng, width + 8, 0);
        c.name = "coded counts, width " + std::to_string(width) + " pattern " + std::to_string(pattern) + " mode " +
                 std::to_string(mode);
        cases.push_back(c);
      }
    }
  }
  check_cases(GetParam(), cases);
}

// Empty ranges: every code reads as zeros, the readers move on past the end.
TEST_P(GcliDecoderBuilds, EmptyRanges) {
  std::vector<entry_case> cases;
  for (u8 mode : kModes) {
    for (u32 width : {1u, 7u, 8u, 9u, 33u, 64u, 65u, 300u}) {
      for (u32 lead = 0; lead < 8; ++lead) {
        entry_case c{};
        c.mode = mode == 0 ? 0x51 : mode;
        c.raw = mode == 0;
        c.T = 1;
        c.top.assign(width, 3);
        c.sig_lead = lead;
        c.gcli_lead = 7 - lead;
        c.name = "empty ranges, mode " + std::to_string(mode) + " width " + std::to_string(width) + " lead " +
                 std::to_string(lead);
        cases.push_back(c);
      }
    }
  }
  check_cases(GetParam(), cases);
}

INSTANTIATE_TEST_SUITE_P(Builds, GcliDecoderBuilds, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<build_entry>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zorvik::test
