// The slice decoders of every build against the baseline build: each
// codestream, valid or damaged, decodes to the same bytes and the same return
// code with the baseline, the AVX2 and the AVX-512 builds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/ret_codes.h"
#include "dispatch/cpu.h"
#include "dispatch/dispatch_table.h"
#include "support/decoder_session.h"
#include "support/dispatch_testing.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik {
namespace {

using test::dispatch_override_slice_decoder;
using test::encoded_frame;
using test::encoder_settings;
using test::gcli_coding;
using test::slice_decoder_entry;

// The four decoders of one build.
struct decoder_build {
  const char* name;
  bool (*usable)();
  i32 (*nly2_proxy)(u32, u32, slice_job_args*);
  i32 (*nly2_full)(u32, u32, slice_job_args*);
  i32 (*nly1_proxy)(u32, u32, slice_job_args*);
  i32 (*nly1_full)(u32, u32, slice_job_args*);
};

bool always() { return true; }
bool has_avx2() { return cpu_detect_avx2(); }
bool has_avx512() { return cpu_supports_avx512_build(cpu_read_registers()); }

const decoder_build kBaseline{"baseline",
                              always,
                              slice_decoder_nly2_proxy,
                              slice_decoder_nly2_full,
                              slice_decoder_nly1_proxy,
                              slice_decoder_nly1_full};
const decoder_build kVectorBuilds[] = {
    {"avx2", has_avx2, slice_decoder_nly2_proxy_avx2, slice_decoder_nly2_full_avx2, slice_decoder_nly1_proxy_avx2,
     slice_decoder_nly1_full_avx2},
    {"avx512", has_avx512, slice_decoder_nly2_proxy_avx512, slice_decoder_nly2_full_avx512,
     slice_decoder_nly1_proxy_avx512, slice_decoder_nly1_full_avx512},
};

// Puts one build's decoders into the slice-decoder entries for the life of
// the object.
class using_build {
 public:
  explicit using_build(const decoder_build& b) {
    dispatch_override_slice_decoder(slice_decoder_entry::nly2_proxy, b.nly2_proxy);
    dispatch_override_slice_decoder(slice_decoder_entry::nly2_full, b.nly2_full);
    dispatch_override_slice_decoder(slice_decoder_entry::nly1_proxy, b.nly1_proxy);
    dispatch_override_slice_decoder(slice_decoder_entry::nly1_full, b.nly1_full);
  }
  ~using_build() { test::dispatch_reset_table(); }
  using_build(const using_build&) = delete;
  using_build& operator=(const using_build&) = delete;
};

struct decode_result {
  i32 rc = 0;
  std::vector<u8> bytes;
};

// Decodes into a buffer filled with a pattern, so that lines a build leaves
// unwritten show up as differences too.
decode_result decode(const std::vector<u8>& codestream, u32 format, u32 proxy, u32 mode, u32 threads) {
  decode_result out;
  test::decoder_session s({.threads = threads}, {.format = format, .proxy_w = proxy, .proxy_h = proxy, .cut = mode});
  EXPECT_TRUE(s.ready());
  out.bytes.assign(1 << 20, 0xA5);
  out.rc = s.decode_into(codestream, out.bytes.size(), out.bytes.data());
  return out;
}

struct build_case {
  const char* name;
  u32 width, height, depth, components;
  bool chroma_422;
  u32 NLy, Ppoc;
  gcli_coding coding;
  bool separate_signs, uniform;
  u8 Q, R;
  u32 proxy, mode;  // proxy levels (width = height) and decoder mode (cut levels)
  u32 format;
  bool cfa = false;  // colour-filter-array picture (four components, 2-line precincts)
};

constexpr u32 kYuv16 = ZORVIK_FORMAT_YUV16_PLANAR;
constexpr u32 kV210 = ZORVIK_FORMAT_V210_FULL_SCALE;

const build_case kCases[] = {
    {"nly2_raw_444", 72, 40, 10, 3, false, 2, 0, gcli_coding::raw, false, false, 0, 0, 0, 0, kYuv16},
    {"nly2_sig_vertical_422", 96, 48, 10, 3, true, 2, 0, gcli_coding::significance_vertical, false, false, 4, 1, 0, 0,
     kV210},
    {"nly2_uniform_signs", 80, 36, 12, 3, false, 2, 0, gcli_coding::mixed, true, true, 6, 2, 0, 0, kYuv16},
    {"nly2_proxy1", 96, 48, 10, 3, true, 2, 0, gcli_coding::vertical, false, false, 3, 0, 1, 0, kYuv16},
    {"nly2_proxy2_signs", 96, 64, 8, 3, false, 2, 0, gcli_coding::significance, true, false, 2, 0, 2, 0, kYuv16},
    {"nly2_cut2", 80, 40, 10, 3, false, 2, 0, gcli_coding::unary, false, false, 2, 0, 0, 2, kYuv16},
    {"nly1_ppoc0", 70, 30, 10, 3, false, 1, 0, gcli_coding::mixed, false, true, 5, 1, 0, 0, kYuv16},
    {"nly1_ppoc1_422", 96, 26, 10, 3, true, 1, 1, gcli_coding::significance_vertical, true, false, 3, 0, 0, 0, kV210},
    {"nly1_ppoc3_proxy1", 64, 34, 10, 4, false, 1, 3, gcli_coding::raw, false, false, 0, 0, 1, 0,
     ZORVIK_FORMAT_YUVA16_PLANAR},
    // Wide band lines: runs of sixteen code groups and more in every band.
    {"wide_nly2_uniform_signs", 1104, 24, 10, 3, true, 2, 0, gcli_coding::mixed, true, true, 3, 1, 0, 0, kYuv16},
    {"wide_nly1_uniform_signs_ppoc1", 1040, 22, 10, 3, false, 1, 1, gcli_coding::mixed, true, true, 4, 1, 0, 0, kYuv16},
    {"wide_nly2_uniform_signs_proxy1", 1104, 32, 10, 3, false, 2, 0, gcli_coding::significance, true, true, 2, 0, 1, 0,
     kYuv16},
    {"wide_nly1_deadzone", 1030, 20, 12, 3, false, 1, 0, gcli_coding::significance_vertical, false, false, 2, 0, 0, 0,
     kYuv16},
    // Dropped band lines with inline signs, skipped by their bit counts
    // (Ppoc 3 puts lines of dropped levels before kept ones in a packet).
    {"wide_nly1_inline_signs_ppoc3_proxy1", 1040, 22, 10, 4, false, 1, 3, gcli_coding::mixed, false, false, 2, 0, 1, 0,
     ZORVIK_FORMAT_YUVA16_PLANAR},
    // Colour-filter-array pictures, whole and halved (every fourth packet
    // left out).
    {"cfa_ppoc1", 34, 14, 10, 4, false, 1, 1, gcli_coding::mixed, false, false, 2, 0, 0, 0, ZORVIK_FORMAT_MONO16, true},
    {"cfa_ppoc1_proxy1", 40, 16, 12, 4, false, 1, 1, gcli_coding::significance, true, true, 2, 0, 1, 0, kYuv16, true},
    {"wide_nly2_inline_signs_proxy2", 1104, 48, 10, 3, true, 2, 0, gcli_coding::significance_vertical, false, true, 2,
     1, 2, 0, kYuv16},
};

void PrintTo(const build_case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const decoder_build& b, std::ostream* os) { *os << b.name; }

encoded_frame encode_case(const build_case& c, u32 seed) {
  test::encoder_image image = test::make_test_image(c.width, c.height, c.depth, c.components, c.chroma_422, seed, true);
  image.cfa = c.cfa;
  encoder_settings s;
  s.NLx = 3;
  s.NLy = c.NLy;
  s.slice_height = 8;
  s.Ppoc = c.Ppoc;
  s.coding = c.coding;
  s.separate_signs = c.separate_signs;
  s.uniform_quantiser = c.uniform;
  s.Q = c.Q;
  s.R = c.R;
  s.seed = seed;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(test::encode_image(image, s, &frame, &error)) << c.name << ": " << error;
  return frame;
}

decode_result decode_with(const decoder_build& b, const build_case& c, const std::vector<u8>& bytes, u32 threads) {
  using_build scope(b);
  return decode(bytes, c.format, c.proxy, c.mode, threads);
}

// Each case under each vector build; a build this processor lacks shows as
// skipped for that build alone.
class SliceDecoderBuilds : public ::testing::TestWithParam<std::tuple<build_case, decoder_build>> {
 protected:
  void SetUp() override {
    const decoder_build& b = std::get<1>(GetParam());
    if (!b.usable()) GTEST_SKIP() << "this processor lacks the " << b.name << " build";
  }
};

TEST_P(SliceDecoderBuilds, ValidCodestreamsDecodeAlikeInEveryBuild) {
  const auto& [c, b] = GetParam();
  const encoded_frame frame = encode_case(c, 3);
  ASSERT_FALSE(frame.bytes.empty());
  const decode_result base = decode_with(kBaseline, c, frame.bytes, 3);
  ASSERT_EQ(base.rc, 0) << c.name;
  const decode_result got = decode_with(b, c, frame.bytes, 3);
  EXPECT_EQ(got.rc, base.rc) << c.name << " " << b.name;
  EXPECT_TRUE(got.bytes == base.bytes) << c.name << ": the " << b.name << " build wrote other bytes";
}

// Damaged slices: bytes of the slice data overwritten at random. Every build
// returns the same code and writes the same bytes.
TEST_P(SliceDecoderBuilds, DamagedCodestreamsGiveTheSameCodesAndBytes) {
  const auto& [c, b] = GetParam();
  const encoded_frame frame = encode_case(c, 5);
  ASSERT_FALSE(frame.bytes.empty());
  std::mt19937 rng(77);
  for (int round = 0; round < 12; ++round) {
    std::vector<u8> damaged = frame.bytes;
    const size_t first = frame.header_length + 6;
    std::uniform_int_distribution<size_t> where(first, damaged.size() - 1);
    const int changes = 1 + round % 4;
    for (int i = 0; i < changes; ++i) damaged[where(rng)] = static_cast<u8>(round % 3 == 0 ? 0xFF : rng());
    // One thread: with several, how far a failing frame gets depends on timing.
    const decode_result base = decode_with(kBaseline, c, damaged, 1);
    const decode_result got = decode_with(b, c, damaged, 1);
    EXPECT_EQ(got.rc, base.rc) << c.name << " round " << round << " " << b.name;
    EXPECT_TRUE(got.bytes == base.bytes) << c.name << " round " << round << ": the " << b.name
                                         << " build wrote other bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SliceDecoderBuilds,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kVectorBuilds)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace zorvik
