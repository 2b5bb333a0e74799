// The sample maker hits its bits-per-pixel target by choosing the
// quantisation, the library's probe accepts what it writes, and the field-like
// samples really carry the field's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tools/field_samples.h"
#include "base/pic_header.h"
#include "decoder/header_parser.h"
#include "support/sample_codestreams.h"
#include "support/test_pictures.h"

namespace zorvik::test {
namespace {

struct small_sample_case {
  const char* name;
  sample_spec spec;
};

sample_spec small_spec(u32 components, bool chroma_422, u32 depth, double bpp, u32 NLy, bool fixed) {
  sample_spec s;
  s.width = 256;
  s.height = 128;
  s.bit_depth = depth;
  s.components = components;
  s.chroma_422 = chroma_422;
  s.target_bpp = bpp;
  s.settings.NLy = NLy;
  if (fixed) {
    s.settings.Ppoc = components == 3 ? 1 : 0;
    s.settings.Bw = 16;
    s.settings.Fq = 4;
    s.settings.uniform_quantiser = true;
    s.settings.separate_signs = true;
    s.settings.slice_height = 64;
    s.settings.long_headers = true;
  }
  return s;
}

class MakeSamplesSmall : public ::testing::TestWithParam<small_sample_case> {};

TEST_P(MakeSamplesSmall, HitsTheTargetAndProbes) {
  const sample_spec& spec = GetParam().spec;
  sample_codestream sample;
  std::string error;
  ASSERT_TRUE(make_sample(spec, &sample, &error)) << error;
  EXPECT_EQ(probe_sample(sample.bytes), 0);
  EXPECT_NEAR(sample.bpp, spec.target_bpp, 0.15 * spec.target_bpp) << "Q " << int(sample.Q) << " R " << int(sample.R);
  EXPECT_DOUBLE_EQ(sample.bpp, double(sample.bytes.size()) * 8 / (double(spec.width) * spec.height));
}

INSTANTIATE_TEST_SUITE_P(
    MakeSamples, MakeSamplesSmall,
    ::testing::Values(small_sample_case{"Yuv422_10b_3bpp_nly1", small_spec(3, true, 10, 3, 1, true)},
                      small_sample_case{"Yuv422_10b_6bpp_nly2", small_spec(3, true, 10, 6, 2, false)},
                      small_sample_case{"Rgb444_8b_6bpp_nly2", small_spec(3, false, 8, 6, 2, false)},
                      small_sample_case{"Mono_16b_3bpp_nly1", small_spec(1, false, 16, 3, 1, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// A coarser target gives a smaller codestream of the same picture.
TEST(MakeSamples, LowerTargetGivesSmallerCodestream) {
  sample_spec spec = small_spec(3, true, 10, 6, 2, false);
  sample_codestream fine, coarse;
  std::string error;
  ASSERT_TRUE(make_sample(spec, &fine, &error)) << error;
  spec.target_bpp = 3;
  ASSERT_TRUE(make_sample(spec, &coarse, &error)) << error;
  EXPECT_LT(coarse.bytes.size(), fine.bytes.size());
}

// The same seed gives the same picture and so the same codestream; another
// seed gives another picture.
TEST(MakeSamples, PicturesAreDeterministic) {
  const encoder_image a = make_natural_picture(96, 64, 10, 3, true, 7);
  const encoder_image b = make_natural_picture(96, 64, 10, 3, true, 7);
  const encoder_image c = make_natural_picture(96, 64, 10, 3, true, 8);
  EXPECT_EQ(a.planes, b.planes);
  EXPECT_NE(a.planes, c.planes);
}

// The picture is not flat: it uses much of the sample range and has both
// smooth areas and sharp changes between neighbours.
TEST(MakeSamples, PictureHasGradientsAndEdges) {
  const encoder_image image = make_natural_picture(320, 180, 10, 1, false, 1);
  u32 low = 1023, high = 0, smooth_steps = 0, sharp_steps = 0;
  for (u32 y = 0; y < image.height; ++y) {
    for (u32 x = 0; x < image.width; ++x) {
      const u32 v = image.at(0, x, y);
      low = std::min(low, v);
      high = std::max(high, v);
      if (x > 0) {
        const i32 step = std::abs(i32(v) - i32(image.at(0, x - 1, y)));
        smooth_steps += step <= 8;
        sharp_steps += step >= 100;
      }
    }
  }
  EXPECT_GT(high - low, 600u);
  EXPECT_GT(smooth_steps, image.width * image.height / 4);
  EXPECT_GT(sharp_steps, image.height / 2);
}

// What a written codestream says about its coding, read back from its bytes:
// the main header through the library's parser, the slices and precinct
// headers walked by hand.
struct coding_read_back {
  i32 header_length = 0;
  bool deadzone = false;      // Qpih 0
  bool inline_signs = false;  // Fs 0
  bool run_mode = false;
  u32 slice_lines = 0;
  u32 nly = 0, Bw = 0, Fq = 0, Nb = 0;
  bool nlt = false;
  u32 slices = 0;              // slice headers met
  u32 precincts = 0;           // precinct headers met
  u32 significance_bands = 0;  // band modes with significance coding, over all precincts
  u32 vertical_bands = 0;      // ... with vertical prediction
  u32 raw_first_packets = 0;   // precincts whose first packet has raw GCLIs
  bool walk_ended_cleanly = false;
};

coding_read_back read_back(const std::vector<u8>& cs) {
  coding_read_back r;
  pic_header* h = pic_header_alloc(1, 8192);
  if (!h) return r;
  pic_header_clear_extension_fields(h);
  r.header_length = jxs_parse_main_header(&h, cs.data(), cs.size());
  if (r.header_length > 0) {
    r.deadzone = !(h->flags & PIC_FLAG_QPIH);
    r.inline_signs = !(h->flags & PIC_FLAG_FS);
    r.run_mode = (h->flags & PIC_FLAG_RM) != 0;
    r.slice_lines = h->slice_height;
    r.nly = h->nly();
    r.Bw = h->Bw;
    r.Fq = h->Fq;
    r.Nb = h->Nb;
    r.nlt = h->nlt_present == 1;
  }
  pic_header_free(h);
  if (r.header_length <= 0) return r;
  const u32 header_bytes = (40 + 2 * r.Nb + 7) / 8;
  size_t o = size_t(r.header_length);
  auto be = [&](size_t at, u32 n) {
    u32 v = 0;
    for (u32 i = 0; i < n; ++i) v = v << 8 | cs[at + i];
    return v;
  };
  while (o + 2 <= cs.size()) {
    const u32 marker = be(o, 2);
    if (marker == 0xFF11) {  // end of codestream
      r.walk_ended_cleanly = o + 2 == cs.size();
      break;
    }
    if (marker == 0xFF20) {  // slice header: marker, Lslh 4, Yslh
      ++r.slices;
      o += 6;
      continue;
    }
    if (o + header_bytes + 1 > cs.size()) break;
    ++r.precincts;
    const size_t body = be(o, 3);
    for (u32 b = 0; b < r.Nb; ++b) {
      const u32 bit = 40 + 2 * b;
      const u32 mode = (cs[o + bit / 8] >> (6 - bit % 8)) & 3;
      r.significance_bands += (mode >> 1) & 1;
      r.vertical_bands += mode & 1;
    }
    r.raw_first_packets += cs[o + header_bytes] >> 7;
    o += header_bytes + body;
  }
  return r;
}

// Every field-like sample, made at a small size with the same settings, is
// coded as the field codes: deadzone quantiser, inline signs, significance
// flags on every band of every precinct (with vertical prediction for 4-line
// precincts), coded GCLIs and 16-line slices, under the non-linear-transform
// extension that lets the library take it. A sample that fell back to the
// library's own settings (uniform quantiser, separate signs, 64-line slices,
// raw GCLIs) fails here.
TEST(MakeSamples, FieldSamplesCarryTheFieldSettings) {
  const std::vector<sample_spec> field = field_samples();
  ASSERT_EQ(field.size(), 8u);
  for (sample_spec spec : field) {
    const std::string name = field_sample_file_name(spec);
    SCOPED_TRACE(name);
    EXPECT_EQ(spec.bit_depth, 10u);
    EXPECT_TRUE(spec.chroma_422);
    EXPECT_TRUE((spec.width == 1920 && spec.height == 1080) || (spec.width == 3840 && spec.height == 2160));
    spec.width = 256;
    spec.height = 128;
    sample_codestream sample;
    std::string error;
    ASSERT_TRUE(make_sample(spec, &sample, &error)) << error;
    EXPECT_EQ(probe_sample(sample.bytes), 0);
    EXPECT_NEAR(sample.bpp, spec.target_bpp, 0.15 * spec.target_bpp);
    const coding_read_back r = read_back(sample.bytes);
    ASSERT_GT(r.header_length, 0);
    EXPECT_TRUE(r.deadzone);
    EXPECT_TRUE(r.inline_signs);
    EXPECT_FALSE(r.run_mode);
    EXPECT_EQ(r.slice_lines, 16u);
    EXPECT_EQ(r.Bw, 20u);
    EXPECT_EQ(r.Fq, 8u);
    EXPECT_TRUE(r.nlt);
    EXPECT_TRUE(r.walk_ended_cleanly);
    EXPECT_EQ(r.slices, 128u / 16);
    const u32 precinct_lines = 1u << r.nly;  // 2-line or 4-line precincts
    EXPECT_EQ(r.precincts, 128u / precinct_lines);
    EXPECT_EQ(r.significance_bands, r.precincts * r.Nb);
    const bool vertical = name.find("_field_sigvp") != std::string::npos;
    EXPECT_EQ(vertical, r.nly == 2);
    EXPECT_EQ(r.vertical_bands, vertical ? r.precincts * r.Nb : 0u);
    EXPECT_EQ(r.raw_first_packets, 0u);
  }
}

// The walk above reads a codestream of the library's own settings as such,
// so that its checks can tell the two apart.
TEST(MakeSamples, ReadBackSeesTheLibrarysOwnSettings) {
  const sample_spec spec = small_spec(3, true, 10, 3, 1, true);
  sample_codestream sample;
  std::string error;
  ASSERT_TRUE(make_sample(spec, &sample, &error)) << error;
  const coding_read_back r = read_back(sample.bytes);
  ASSERT_GT(r.header_length, 0);
  EXPECT_FALSE(r.deadzone);
  EXPECT_FALSE(r.inline_signs);
  EXPECT_EQ(r.slice_lines, 64u);
  EXPECT_TRUE(r.walk_ended_cleanly);
  EXPECT_EQ(r.slices, 2u);
  EXPECT_EQ(r.significance_bands, 0u);
  EXPECT_EQ(r.raw_first_packets, r.precincts);
}

TEST(MakeSamples, FileNamesDescribeTheSample) {
  sample_spec spec = small_spec(3, true, 10, 3, 2, false);
  spec.width = 3840;
  spec.height = 2160;
  EXPECT_EQ(sample_file_name(spec), "3840x2160_422_10b_3bpp_nly2.jxs");
  std::vector<std::string> names;
  for (const sample_spec& s : standard_samples()) names.push_back(sample_file_name(s));
  for (const sample_spec& s : field_samples()) {
    names.push_back(field_sample_file_name(s));
    EXPECT_NE(names.back().find("_field_"), std::string::npos) << names.back();
  }
  spec.settings = field_settings(2);
  EXPECT_EQ(field_sample_file_name(spec), "3840x2160_422_10b_3bpp_nly2_field_sigvp.jxs");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "two samples share a name";
}

}  // namespace
}  // namespace zorvik::test
