// The RDD35 slice decoders run as job functions on slices that the test-side
// RDD35 writer produced, in every build and into every output format,
// against the reference model; the builds agree on damaged slices too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "base/ret_codes.h"
#include "support/rdd35_run.h"
#include "support/rdd35_writer.h"
#include "support/reference_rdd35.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

struct e2e_case {
  const char* name;
  u32 width, height, components;
  bool chroma_422;
  u32 NLx, Ppoc;
  bool s_transform, uniform;
  u32 slice_height;
  rdd35_reduction reduction;
  u32 Fq = 0;
  u32 filler = 0;
};

// Modes and quantisation vary by precinct row: raw, horizontal and vertical
// prediction, each under a few Q and R.
rdd35_precinct_choice varied_choice(u32 row) {
  static const u8 modes[] = {0, 2, 3, 3, 2, 0, 3};
  return {u8(row % 4), u8(row % 3 == 0 ? 40 : 0), modes[row % 7]};
}

rdd35_frame encode(const e2e_case& c, bool prediction_flag = true) {
  const encoder_image image = make_test_image(c.width, c.height, 10, c.components, c.chroma_422, 7 + c.width, false);
  rdd35_settings s;
  s.NLx = c.NLx;
  s.Ppoc = c.Ppoc;
  s.slice_height = c.slice_height;
  s.s_transform = c.s_transform;
  s.uniform_quantiser = c.uniform;
  s.prediction_flag = prediction_flag;
  s.choice_of = varied_choice;
  s.Fq = c.Fq;
  s.Bw = 10 + c.Fq;
  s.filler_units = c.filler;
  rdd35_frame f;
  std::string error;
  EXPECT_TRUE(rdd35_encode(image, s, &f, &error)) << c.name << ": " << error;
  return f;
}

const e2e_case kCases[] = {
    {"ppoc0_444", 72, 12, 3, false, 3, 0, false, false, 4, {}},
    {"ppoc0_422_s_transform", 96, 10, 3, true, 4, 0, true, false, 4, {}},
    {"ppoc1_444_uniform", 64, 8, 3, false, 3, 1, false, true, 8, {}},
    {"ppoc1_422_s_transform_odd_lines", 80, 11, 3, true, 2, 1, true, false, 4, {}},
    {"ppoc3_four_components", 48, 6, 4, false, 3, 3, false, false, 2, {}},
    {"ppoc3_422_one_precinct_slices", 100, 7, 3, true, 5, 3, true, true, 2, {}, 2},
    {"odd_width_filler", 37, 9, 3, false, 2, 0, false, false, 4, {}, 0, 3},
    {"proxy1_both", 96, 12, 3, true, 3, 0, true, false, 4, {1, 1, 0, 0}},
    {"proxy1_width_only_s_transform", 72, 10, 3, false, 3, 1, true, false, 4, {1, 0, 0, 0}},
    {"proxy1_height_only", 64, 12, 3, false, 3, 3, false, true, 4, {0, 1, 0, 0}},
    {"cut1", 72, 8, 3, false, 3, 0, true, false, 4, {0, 0, 1, 1}},
    {"proxy1_cut2_ppoc1", 80, 9, 3, true, 4, 1, false, false, 4, {1, 1, 2, 1}},
    {"proxy2", 96, 12, 3, false, 4, 0, false, false, 4, {2, 2, 0, 0}},
    // Slices of one precinct each (every precinct starts a slice) with filler
    // after the last packet, in every progression.
    {"ppoc0_one_precinct_slices_filler", 44, 5, 3, false, 2, 0, true, false, 2, {}, 0, 5},
    {"ppoc1_422_one_precinct_slices_filler", 58, 6, 3, true, 3, 1, false, true, 2, {}, 1, 1},
    {"ppoc3_one_precinct_slices_filler", 40, 5, 3, false, 3, 3, false, false, 2, {}, 0, 4},
    {"proxy1_ppoc1_one_precinct_slices_filler", 60, 6, 3, false, 3, 1, true, false, 2, {1, 0, 0, 0}, 0, 2},
    {"proxy1_ppoc3_one_precinct_slices_filler", 52, 6, 3, true, 3, 3, false, false, 2, {1, 1, 0, 0}, 0, 3},
    // Reduced widths that are not a multiple of 16 (37 and 12 samples): the
    // 4:4:4 10-bit and S410 writers' last group is partial.
    {"proxy1_odd_reduced_width_444", 74, 6, 3, false, 3, 0, false, false, 4, {1, 1, 0, 0}},
    {"proxy2_reduced_width_12_444", 45, 8, 3, false, 3, 3, false, false, 4, {2, 0, 0, 0}},
    // One component: the output stage's component lines stay inside the pair.
    {"one_component_ppoc1", 50, 7, 1, false, 3, 1, true, false, 4, {}},
    {"one_component_proxy1", 50, 6, 1, false, 3, 3, false, false, 2, {1, 1, 0, 0}},
};

const u32 kAllFormats[] = {
    ZORVIK_FORMAT_ARGB,        ZORVIK_FORMAT_UYVY8,  ZORVIK_FORMAT_MONO8,        ZORVIK_FORMAT_V210_FULL_SCALE,
    ZORVIK_FORMAT_BGRA,        ZORVIK_FORMAT_MONO16, ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_V210_CLIPPED,
    ZORVIK_FORMAT_YUV8_PLANAR, ZORVIK_FORMAT_UYVY10, ZORVIK_FORMAT_UYV10_444,    ZORVIK_FORMAT_YUV10_444,
    ZORVIK_FORMAT_RGB8,        ZORVIK_FORMAT_S210,   ZORVIK_FORMAT_S410,         ZORVIK_FORMAT_YUVA16_PLANAR,
};

// What the output stage answers for a format it cannot write, else 0.
i32 refusal_of(u32 format, bool chroma_422, u32 components) {
  switch (format) {
    case ZORVIK_FORMAT_ARGB:
    case ZORVIK_FORMAT_BGRA:
    case ZORVIK_FORMAT_MONO8:
    case ZORVIK_FORMAT_RGB8:
    case ZORVIK_FORMAT_UYV10_444:
    case ZORVIK_FORMAT_YUV10_444:
    case ZORVIK_FORMAT_S410:
      if (chroma_422) return RC_OUTPUT_422_NOT_SUPPORTED;
      break;
    case ZORVIK_FORMAT_V210_FULL_SCALE:
    case ZORVIK_FORMAT_V210_CLIPPED:
    case ZORVIK_FORMAT_UYVY10:
    case ZORVIK_FORMAT_S210:
      if (!chroma_422) return RC_OUTPUT_444_NOT_SUPPORTED;
      break;
    default: break;
  }
  const u32 needed = format == ZORVIK_FORMAT_MONO8 || format == ZORVIK_FORMAT_MONO16 ? 1
                     : format == ZORVIK_FORMAT_YUVA16_PLANAR                         ? 4
                                                                                     : 3;
  if (components < needed) return RC_RGB_OUTPUT_OF_MONOCHROME;
  return 0;
}

// Every component in 16 bits: YUV16 planar, MONO16 for one component.
u32 planar_format_of(const e2e_case& c) {
  return c.components == 1 ? ZORVIK_FORMAT_MONO16 : ZORVIK_FORMAT_YUV16_PLANAR;
}

class Rdd35Decode : public ::testing::TestWithParam<std::tuple<e2e_case, size_t>> {
 protected:
  void SetUp() override {
    const rdd35_build& b = rdd35_builds()[std::get<1>(GetParam())];
    if (!b.usable()) GTEST_SKIP() << "this processor lacks the " << b.name << " build";
  }
};

TEST_P(Rdd35Decode, EveryFormatEqualsTheReference) {
  const e2e_case& c = std::get<0>(GetParam());
  const rdd35_build& b = rdd35_builds()[std::get<1>(GetParam())];
  const rdd35_frame f = encode(c);
  ASSERT_FALSE(f.slices.empty());
  const slice_decoder_fn decoder = c.reduction.any() ? b.proxy : b.full;
  for (u32 format : kAllFormats) {
    // The floating-point UYVY8 conversion of 4:4:4 planes may round a unit
    // apart between builds; the writer tests cover it.
    if (format == ZORVIK_FORMAT_UYVY8 && !c.chroma_422) continue;
    // Output validation refuses the packed 4:4:4 formats for 4:2:2 pictures
    // before any slice job runs.
    const bool packed_444 =
        format == ZORVIK_FORMAT_UYV10_444 || format == ZORVIK_FORMAT_YUV10_444 || format == ZORVIK_FORMAT_S410;
    if (packed_444 && c.chroma_422) continue;
    SCOPED_TRACE(format);
    const rdd35_decode got = rdd35_run(f, decoder, format, c.reduction);
    const i32 refused = refusal_of(format, c.chroma_422, c.components);
    if (refused != 0) {
      for (i32 rc : got.rc) EXPECT_EQ(rc, refused);
      continue;
    }
    for (i32 rc : got.rc) ASSERT_EQ(rc, 0);
    EXPECT_EQ(got.lines->problems(), "");
    EXPECT_EQ(rdd35_difference(got, rdd35_reference_output(f, c.reduction, format)), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rdd35Decode,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  rdd35_builds()[std::get<1>(info.param)].name;
                         });

// The reduced-resolution decoder asked for no reduction decodes as the
// full-resolution one.
TEST(Rdd35DecodeProxy, WithoutReductionEqualsFull) {
  for (const e2e_case& c : kCases) {
    if (c.reduction.any()) continue;
    const rdd35_frame f = encode(c);
    const u32 format = planar_format_of(c);
    const reference_picture want = rdd35_reference_output(f, {}, format);
    for (const rdd35_build& b : rdd35_builds()) {
      if (!b.usable()) continue;
      const rdd35_decode got = rdd35_run(f, b.proxy, format, {});
      EXPECT_EQ(got.first_failure(), 0) << c.name << " " << b.name;
      EXPECT_EQ(rdd35_difference(got, want), "") << c.name << " " << b.name;
    }
  }
}

// Whatever a work area holds from earlier jobs (start values of horizontal
// prediction, GCLIs, records, coefficient and synthesis lines) does not
// reach the output: every case decodes into a littered area as into a
// fresh one.
TEST(Rdd35DecodeArea, LeftoversInTheWorkAreaChangeNothing) {
  for (const e2e_case& c : kCases) {
    const u32 format = planar_format_of(c);
    const rdd35_frame f = encode(c);
    const reference_picture want = rdd35_reference_output(f, c.reduction, format);
    for (const rdd35_build& b : rdd35_builds()) {
      if (!b.usable()) continue;
      for (u8 fill : {u8(0x07), u8(0xFF)}) {
        rdd35_header header(f, c.reduction);
        thread_work_area* area = rdd35_littered_area(header.record->line_width, fill);
        ASSERT_NE(area, nullptr);
        const rdd35_decode got = rdd35_run(f, c.reduction.any() ? b.proxy : b.full, format, c.reduction, nullptr, area);
        EXPECT_EQ(got.first_failure(), 0) << c.name << " " << b.name << " fill " << int(fill);
        EXPECT_EQ(rdd35_difference(got, want), "") << c.name << " " << b.name << " fill " << int(fill);
        thread_buffers_free(area);
      }
    }
  }
}

// A full-resolution colour-filter-array picture leaves its lines in the
// frame rows for the whole-frame jobs: each picture line reaches its own row
// (every component at its piece of the line), no stripe callback runs, and
// rows past the picture keep what they held, with slices of an odd line
// count and several jobs.
TEST(Rdd35DecodeCfa, FullResolutionLinesGoToTheirFrameRows) {
  struct cfa_case {
    const char* name;
    u32 width, height, NLx, Ppoc, slice_height;
  };
  const cfa_case cases[] = {
      {"ppoc0_three_slices", 40, 11, 3, 0, 4},
      {"ppoc1_one_precinct_slices", 34, 5, 2, 1, 2},
      {"ppoc3_one_slice", 64, 8, 4, 3, 8},
  };
  constexpr i32 kUntouched = 0x5A5A5A5A;
  for (const cfa_case& c : cases) {
    const encoder_image image = make_test_image(c.width, c.height, 10, 4, false, 5 + c.width, false);
    rdd35_settings s;
    s.NLx = c.NLx;
    s.Ppoc = c.Ppoc;
    s.slice_height = c.slice_height;
    s.choice_of = varied_choice;
    s.cfa = true;
    rdd35_frame f;
    std::string error;
    ASSERT_TRUE(rdd35_encode(image, s, &f, &error)) << c.name << ": " << error;
    const std::vector<std::vector<std::vector<i32>>> want = rdd35_reference_components(f, {});
    ASSERT_EQ(want.size(), c.height);
    rdd35_header header(f);
    ASSERT_EQ(header.rc, 0);
    const pic_header& h = *header.record;
    const u32 W = h.line_width;
    const u32 row_count = c.height + 2;  // rows past the picture as a frame buffer may have them
    for (const rdd35_build& b : rdd35_builds()) {
      if (!b.usable()) continue;
      for (slice_decoder_fn decoder : {b.full, b.proxy}) {
        std::vector<i32> rows(u64{row_count} * W, kUntouched);
        const rdd35_decode got =
            rdd35_run(f, decoder, ZORVIK_FORMAT_MONO16, {}, nullptr, nullptr, {rows.data(), row_count});
        for (i32 rc : got.rc) EXPECT_EQ(rc, 0) << c.name << " " << b.name;
        EXPECT_EQ(got.lines->calls(), 0u) << c.name << " " << b.name;
        for (u32 y = 0; y < c.height; ++y) {
          u64 piece = 0;
          for (u32 comp = 0; comp < f.components; ++comp) {
            const i32* row = rows.data() + u64{y} * W + piece;
            const std::vector<i32>& line = want[y][comp];
            for (u32 x = 0; x < line.size(); ++x) {
              ASSERT_EQ(row[x], line[x]) << c.name << " " << b.name << " line " << y << " component " << comp
                                         << " sample " << x;
            }
            piece += 2 * u64{h.half_width[comp]};
          }
        }
        for (u64 i = u64{c.height} * W; i < rows.size(); ++i) {
          ASSERT_EQ(rows[i], kUntouched) << c.name << " " << b.name << " row " << i / W;
        }
      }
    }
  }
}

// A colour-filter-array picture written at half resolution goes through the
// output stage like any picture, its components exchanged as the writers
// take them; at a reduced resolution packets 2, 6, 10, ... are not decoded
// even where their level is kept (progression 1: component 2 of line 0).
TEST(Rdd35DecodeCfa, HalfResolutionThroughTheOutputStage) {
  struct half_case {
    const char* name;
    u32 width, height, Ppoc, bayer;
    rdd35_reduction reduction;
  };
  const half_case cases[] = {
      {"ppoc1_bayer0", 40, 7, 1, 0, {}},
      {"ppoc0_bayer1", 38, 6, 0, 1, {}},
      {"ppoc1_proxy1_width", 44, 6, 1, 0, {1, 0, 0, 0}},
      {"ppoc1_proxy1_both_bayer1", 52, 9, 1, 1, {1, 1, 0, 0}},
      {"ppoc3_cut1", 36, 6, 3, 0, {0, 0, 1, 0}},
  };
  const u32 formats[] = {ZORVIK_FORMAT_MONO16, ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_RGB8,
                         ZORVIK_FORMAT_YUVA16_PLANAR, ZORVIK_FORMAT_S410};
  for (const half_case& c : cases) {
    const encoder_image image = make_test_image(c.width, c.height, 10, 4, false, 9 + c.width, false);
    rdd35_settings s;
    s.NLx = 3;
    s.Ppoc = c.Ppoc;
    s.slice_height = 4;
    s.choice_of = varied_choice;
    s.cfa = true;
    rdd35_frame f;
    std::string error;
    ASSERT_TRUE(rdd35_encode(image, s, &f, &error)) << c.name << ": " << error;
    rdd35_reduction r = c.reduction;
    r.cfa_half_res = 1;
    r.bayer = c.bayer;
    for (const rdd35_build& b : rdd35_builds()) {
      if (!b.usable()) continue;
      for (u32 format : formats) {
        const rdd35_decode got = rdd35_run(f, r.any() ? b.proxy : b.full, format, r);
        for (i32 rc : got.rc) ASSERT_EQ(rc, 0) << c.name << " " << b.name << " format " << format;
        EXPECT_EQ(got.lines->problems(), "") << c.name << " " << b.name << " format " << format;
        EXPECT_EQ(rdd35_difference(got, rdd35_reference_cfa_half(f, r, format)), "")
            << c.name << " " << b.name << " format " << format;
      }
    }
  }
}

// Without picture flag bit 2 the modes 2 and 3 are read as they stand.
TEST(Rdd35DecodeModes, PredictionWithoutFlagBitTwo) {
  const e2e_case c{"plain_modes", 64, 10, 3, false, 3, 0, false, false, 4, {}};
  const rdd35_frame f = encode(c, false);
  for (const rdd35_build& b : rdd35_builds()) {
    if (!b.usable()) continue;
    const rdd35_decode got = rdd35_run(f, b.full, ZORVIK_FORMAT_YUV16_PLANAR, {});
    for (i32 rc : got.rc) ASSERT_EQ(rc, 0) << b.name;
    EXPECT_EQ(rdd35_difference(got, rdd35_reference_output(f, {}, ZORVIK_FORMAT_YUV16_PLANAR)), "") << b.name;
  }
}

}  // namespace
}  // namespace zorvik::test
