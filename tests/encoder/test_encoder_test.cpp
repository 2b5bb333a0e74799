// The test-side encoder and the whole-frame reference model: codestreams the
// encoder writes are accepted by the probe with the right geometry, agree
// with the library's own layout, are walked by the locate job to the slice
// decoders, and lossless settings give the exact image back through the
// reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "decoder/header_parser.h"
#include "decoder/job_args.h"
#include "support/dispatch_testing.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

struct encoder_case {
  const char* name;
  u32 width, height, depth, components;
  bool chroma_422;
  encoder_settings settings;
  bool cfa = false;  // four component planes of width x height, one mosaic
  u32 cfa_pad_lines = 0;
};

encoder_image image_of(const encoder_case& c, u32 seed, bool smooth = true) {
  encoder_image image = make_test_image(c.width, c.height, c.depth, c.components, c.chroma_422, seed, smooth);
  image.cfa = c.cfa;
  image.cfa_pad_lines = c.cfa_pad_lines;
  return image;
}

// Width and height of the picture the interface reports: the mosaic of a
// colour-filter-array picture.
u32 reported_width(const encoder_case& c) { return c.cfa ? 2 * c.width : c.width; }
u32 reported_height(const encoder_case& c) { return c.cfa ? 2 * c.height - c.cfa_pad_lines : c.height; }

std::ostream& operator<<(std::ostream& os, const encoder_case& c) { return os << c.name; }

encoder_settings settings_of(u32 NLx, u32 NLy, u32 Ppoc, u32 slice_height, gcli_coding coding,
                             bool separate_signs = false, bool long_headers = false) {
  encoder_settings s;
  s.NLx = NLx;
  s.NLy = NLy;
  s.Ppoc = Ppoc;
  s.slice_height = slice_height;
  s.coding = coding;
  s.separate_signs = separate_signs;
  s.long_headers = long_headers;
  return s;
}

encoder_settings with_run_mode(encoder_settings s) {
  s.run_mode = 1;
  return s;
}

encoder_settings with_precision(encoder_settings s, u32 Bw, u32 Fq) {
  s.Bw = Bw;
  s.Fq = Fq;
  return s;
}

// Lossless settings: Q = 0 and Fq = 0, so every truncation is 0 and every
// coefficient is coded exactly.
const encoder_case kLosslessCases[] = {
    {"raw_nly1_ppoc0", 64, 20, 8, 3, false, settings_of(3, 1, 0, 8, gcli_coding::raw)},
    {"raw_nly2_ppoc0", 64, 20, 8, 3, false, settings_of(3, 2, 0, 8, gcli_coding::raw)},
    {"raw_nly1_ppoc1", 64, 20, 8, 3, false, settings_of(3, 1, 1, 8, gcli_coding::raw)},
    {"raw_nly1_ppoc3", 64, 20, 8, 3, false, settings_of(3, 1, 3, 8, gcli_coding::raw)},
    {"mixed_ppoc3_422_signs", 70, 22, 10, 3, true, settings_of(4, 1, 3, 4, gcli_coding::mixed, true)},
    {"unary_odd_sizes", 77, 23, 10, 3, false, settings_of(4, 1, 0, 4, gcli_coding::unary)},
    {"vertical_nly2", 70, 28, 10, 3, false, settings_of(4, 2, 0, 8, gcli_coding::vertical)},
    {"significance_nly1", 96, 18, 8, 1, false, settings_of(5, 1, 0, 6, gcli_coding::significance)},
    {"sig_vertical_rm0", 90, 32, 12, 3, false, settings_of(3, 2, 0, 16, gcli_coding::significance_vertical)},
    {"sig_vertical_rm1", 90, 32, 12, 3, false,
     with_run_mode(settings_of(3, 2, 0, 16, gcli_coding::significance_vertical))},
    {"mixed_separate_signs", 100, 26, 10, 3, false, settings_of(4, 1, 0, 4, gcli_coding::mixed, true)},
    {"mixed_nly2_long", 100, 28, 10, 3, false, settings_of(4, 2, 0, 8, gcli_coding::mixed, false, true)},
    {"chroma_422_ppoc0", 61, 19, 10, 3, true, settings_of(5, 1, 0, 8, gcli_coding::unary)},
    {"chroma_422_ppoc1_signs", 64, 20, 10, 3, true, settings_of(5, 1, 1, 8, gcli_coding::vertical, true)},
    {"chroma_422_nly2", 128, 24, 10, 3, true, settings_of(5, 2, 0, 12, gcli_coding::mixed)},
    {"two_components", 40, 12, 8, 2, false, settings_of(2, 1, 0, 2, gcli_coding::raw)},
    {"four_components_422", 48, 14, 8, 4, true, settings_of(3, 1, 1, 4, gcli_coding::significance)},
    {"four_components_nly2", 50, 16, 12, 4, false, settings_of(2, 2, 0, 4, gcli_coding::unary)},
    {"wide_precision", 64, 16, 8, 3, false, with_precision(settings_of(3, 1, 0, 8, gcli_coding::unary), 14, 0)},
    {"one_bit", 32, 10, 1, 1, false, settings_of(5, 1, 0, 2, gcli_coding::raw)},
    {"odd_nly2", 45, 17, 8, 3, false, settings_of(3, 2, 0, 4, gcli_coding::significance_vertical)},
    {"narrow_422_chroma", 33, 8, 8, 3, true, settings_of(5, 1, 0, 4, gcli_coding::unary)},
    {"cfa_raw", 64, 12, 12, 4, false, settings_of(5, 1, 1, 4, gcli_coding::raw), true},
    {"cfa_sig_vertical_pad", 40, 10, 10, 4, false, settings_of(3, 1, 1, 2, gcli_coding::significance_vertical, true),
     true, 3},
    {"cfa_mixed_long", 48, 16, 8, 4, false, settings_of(4, 1, 1, 8, gcli_coding::mixed, false, true), true, 1},
    {"cfa_ppoc3_sig_vertical", 40, 12, 10, 4, false, settings_of(3, 1, 3, 4, gcli_coding::significance_vertical), true,
     2},
};

encoded_frame encode_or_fail(const encoder_image& image, const encoder_settings& settings) {
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, settings, &frame, &error)) << error;
  return frame;
}

// ---------------------------------------------------------------------------
// The library's view of the main header.

class TestEncoderHeader : public ::testing::TestWithParam<encoder_case> {};

TEST_P(TestEncoderHeader, ParsesWithTheEncodersLayout) {
  const encoder_case& c = GetParam();
  const encoder_image image = image_of(c, 3);
  const encoded_frame frame = encode_or_fail(image, c.settings);
  ASSERT_FALSE(frame.bytes.empty());

  pic_header* record = pic_header_alloc(1, 64);
  ASSERT_NE(record, nullptr);
  pic_header_clear_extension_fields(record);
  const i32 length = jxs_parse_main_header(&record, frame.bytes.data(), frame.bytes.size());
  ASSERT_EQ(length, i32(frame.header_length));
  EXPECT_EQ(record->Wf, c.width);
  EXPECT_EQ(record->Hf, c.height);
  EXPECT_EQ(record->cfa != 0, c.cfa);
  EXPECT_EQ(record->cfa_pad_lines, c.cfa_pad_lines);
  EXPECT_EQ(record->Nc, c.components);
  EXPECT_EQ(record->Bc, c.depth);
  EXPECT_EQ(record->slice_height, c.settings.slice_height);
  EXPECT_EQ(record->chroma_422(), c.chroma_422);

  // The two layouts, written independently, must agree.
  ASSERT_EQ(record->Nb, frame.band_count);
  for (u32 i = 0; i < frame.band_count; ++i) EXPECT_EQ(record->wgt_band[i], frame.wgt_bands[i]) << "WGT " << i;
  ASSERT_EQ(record->packet_count, frame.packet_entries.size());
  for (u32 p = 0; p < record->packet_count; ++p) EXPECT_EQ(record->packet_entry_count[p], frame.packet_entries[p]);
  ASSERT_EQ(record->entry_count, frame.entry_groups.size());
  for (u32 e = 0; e < record->entry_count; ++e) EXPECT_EQ(record->entry_pos[e].groups, frame.entry_groups[e]);
  const u32 packet_header_bits = frame.short_headers ? 40 : 56;
  EXPECT_EQ(record->precinct_header_bits,
            (2 * frame.band_count + 47) / 8 * 8 + packet_header_bits * frame.packets_per_precinct);
  pic_header_free(record);
}

INSTANTIATE_TEST_SUITE_P(Cases, TestEncoderHeader, ::testing::ValuesIn(kLosslessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Probe and push through the interface.

struct captured_output {
  u32 stride_bytes = 0;
  u32 height = 0;
  std::vector<std::vector<u8>> planes;
  std::mutex mutex;
  bool overflow = false;
};

u8* capture_begin(u32, u32 plane, i32 line, u64 line_size, void* user) {
  auto* out = static_cast<captured_output*>(user);
  if (plane >= out->planes.size() || line < 0 || u32(line) >= out->height || line_size > out->stride_bytes) {
    std::lock_guard<std::mutex> lock(out->mutex);
    out->overflow = true;
    return nullptr;
  }
  return out->planes[plane].data() + size_t(line) * out->stride_bytes;
}

// Room for every plane line of the reported picture at any 16-bit format.
void size_capture(captured_output& out, const encoder_case& c) {
  out.height = reported_height(c) + 8;
  out.stride_bytes = 8 * (reported_width(c) + 64);
  out.planes.assign(4, std::vector<u8>(size_t(out.stride_bytes) * out.height, 0));
}

class TestEncoderDecode : public ::testing::TestWithParam<encoder_case> {
 protected:
  void SetUp() override {
    zorvik_ctx_options* options = zorvik_init_ctx_options();
    ASSERT_NE(options, nullptr);
    zorvik_set_thread_count(options, 2);
    decoder_ = zorvik_init_decoder(options);
    zorvik_release_ctx_options(options);
    ASSERT_NE(decoder_, nullptr);
    geometry_ = zorvik_init_image_geometry();
    output_geometry_ = zorvik_init_image_geometry();
    cfg_ = zorvik_init_image_format_cfg();
    options_ = zorvik_init_decode_options();
  }
  void TearDown() override {
    zorvik_release_decode_options(options_);
    zorvik_release_image_geometry(output_geometry_);
    zorvik_release_image_format_cfg(cfg_);
    zorvik_release_image_geometry(geometry_);
    zorvik_release_decoder(decoder_);
  }
  zorvik_decoder* decoder_ = nullptr;
  zorvik_image_geometry* geometry_ = nullptr;
  zorvik_image_geometry* output_geometry_ = nullptr;
  zorvik_image_format_cfg* cfg_ = nullptr;
  zorvik_decode_options* options_ = nullptr;
};

TEST_P(TestEncoderDecode, ProbeReportsTheGeometry) {
  const encoder_case& c = GetParam();
  const encoder_image image = image_of(c, 5);
  const encoded_frame frame = encode_or_fail(image, c.settings);
  ASSERT_EQ(zorvik_dec_probe2(decoder_, frame.bytes.size(), frame.bytes.data(), geometry_), 0);
  EXPECT_EQ(zorvik_get_image_width(geometry_), reported_width(c));
  EXPECT_EQ(zorvik_get_image_height(geometry_), reported_height(c));
  EXPECT_EQ(zorvik_get_image_depth(geometry_), c.depth);
  if (c.components != 2) {
    EXPECT_EQ(zorvik_get_image_num_components(geometry_), c.cfa ? 1 : i32(c.components));
  }
  EXPECT_EQ(zorvik_get_image_chroma_subsampling(geometry_), c.chroma_422 ? 1u : 0u);
  EXPECT_EQ(zorvik_get_is_bayer(geometry_), c.cfa ? 1 : 0);
}

// The locate job walks every slice header and precinct length the encoder
// wrote: the frame reaches the slice decoders, which decode it to the
// reference model's output (mosaics go on through the whole-frame jobs to the
// reference mosaic).
// Pictures of fewer than three components and mosaics go out as MONO16
// (component 0, or the mosaic), the others as YUV16 planar.
u32 output_format_of(const encoder_case& c) {
  return c.cfa || c.components < 3 ? ZORVIK_FORMAT_MONO16 : ZORVIK_FORMAT_YUV16_PLANAR;
}

// The push takes only pictures whose height is a multiple of the precinct
// height (-41030), whose width is even in the 16-bit planar formats (-41032),
// and whose 4:2:2 width is a multiple of 16 (-41029), checked in that order;
// 0 for the pictures it takes.
i32 push_refusal(const encoder_case& c) {
  const u32 precinct_height = 1u << c.settings.NLy;
  if (c.height % precinct_height != 0) return -41030;
  if (reported_width(c) % 2 != 0) return -41032;
  if (c.chroma_422 && c.width % 16 != 0) return -41029;
  return 0;
}

TEST_P(TestEncoderDecode, FrameReachesTheSliceDecoders) {
  const encoder_case& c = GetParam();
  const encoder_image image = image_of(c, 7);
  const encoded_frame frame = encode_or_fail(image, c.settings);
  ASSERT_EQ(zorvik_set_format(cfg_, output_format_of(c)), 0);
  captured_output out;
  size_capture(out, c);
  const i32 rc = zorvik_decode_with_callback(decoder_, options_, cfg_, frame.bytes.size(), frame.bytes.data(),
                                             capture_begin, nullptr, &out, geometry_, output_geometry_);
  ASSERT_EQ(rc, push_refusal(c));
  if (rc != 0) return;  // refused before any slice job: nothing was written
  EXPECT_FALSE(out.overflow);
  if (c.cfa) {
    // Each line of a mosaic holds its two mosaic rows, one after the other.
    const u32 mosaic_width = reported_width(c), mosaic_height = reported_height(c);
    const std::vector<u16> expected = reference_cfa_mosaic(frame);
    ASSERT_EQ(expected.size(), size_t(mosaic_width) * mosaic_height);
    for (u32 row = 0; row < mosaic_height; ++row) {
      const u8* at = out.planes[0].data() + size_t(row / 2) * out.stride_bytes + size_t(row % 2) * 2 * mosaic_width;
      std::vector<u16> got(mosaic_width);
      std::memcpy(got.data(), at, 2 * size_t(mosaic_width));
      for (u32 x = 0; x < mosaic_width; ++x)
        ASSERT_EQ(got[x], expected[size_t(row) * mosaic_width + x]) << "mosaic row " << row << " x " << x;
    }
    return;
  }
  const bool mono = c.components < 3;
  const std::vector<std::vector<u16>> expected = reference_yuv16_planar(frame);
  for (u32 p = 0; p < expected.size() && p < (mono ? 1u : 3u); ++p) {
    const u32 w = c.chroma_422 && p > 0 ? c.width / 2 : c.width;
    for (u32 y = 0; y < c.height; ++y) {
      std::vector<u16> line(w);
      std::memcpy(line.data(), out.planes[p].data() + size_t(y) * out.stride_bytes, 2 * w);
      for (u32 x = 0; x < w; ++x)
        ASSERT_EQ(line[x], expected[p][size_t(y) * w + x]) << "plane " << p << " line " << y << " x " << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TestEncoderDecode, ::testing::ValuesIn(kLosslessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What each slice job was handed by the locate job, recorded by a test slice
// decoder in place of the real ones.
struct located_job {
  u32 first_line, line_count;
  const u8* data;
  u32 size;
};

std::mutex located_mutex;
std::vector<located_job> located_jobs;

i32 record_located_job(u32, u32 slot, slice_job_args* args) {
  std::lock_guard<std::mutex> lock(located_mutex);
  located_jobs.push_back({args->first_line, args->line_count, args->row[slot].data, args->row[slot].size});
  return 0;
}

// Where the bytes of precinct row k end: at the next row's precinct header,
// less the slice header in front of it, or at the end-of-codestream marker.
size_t precinct_row_end(const encoded_frame& frame, u32 k, u32 rows_per_slice) {
  if (k + 1 >= frame.precinct_offsets.size()) return frame.bytes.size() - 2;
  const bool slice_follows = (k + 1) % rows_per_slice == 0;
  return frame.precinct_offsets[k + 1] - (slice_follows ? 6 : 0);
}

// Every slice job gets the bytes from just after its slice header to the end
// of the two precinct rows after its own lines, exactly as the encoder laid
// them out.
TEST_P(TestEncoderDecode, LocateHandsEachJobItsBytes) {
  const encoder_case& c = GetParam();
  const encoder_image image = image_of(c, 9);
  const encoded_frame frame = encode_or_fail(image, c.settings);
  ASSERT_EQ(zorvik_set_format(cfg_, output_format_of(c)), 0);
  {
    std::lock_guard<std::mutex> lock(located_mutex);
    located_jobs.clear();
  }
  captured_output out;
  size_capture(out, c);
  {
    scoped_slice_decoders recorder(&record_located_job);
    const i32 rc = zorvik_decode_with_callback(decoder_, options_, cfg_, frame.bytes.size(), frame.bytes.data(),
                                               capture_begin, nullptr, &out, geometry_, output_geometry_);
    ASSERT_EQ(rc, push_refusal(c));
  }
  std::vector<located_job> jobs;
  {
    std::lock_guard<std::mutex> lock(located_mutex);
    jobs.swap(located_jobs);
  }
  if (push_refusal(c) != 0) {
    EXPECT_TRUE(jobs.empty()) << "a refused push ran slice jobs";
    return;
  }
  std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.first_line < b.first_line; });
  const u32 ph = 1u << c.settings.NLy;
  const u32 rows_per_slice = c.settings.slice_height / ph;
  const u32 rows = u32(frame.precinct_offsets.size());
  u32 next_line = 0;
  ASSERT_FALSE(jobs.empty());
  for (const located_job& job : jobs) {
    ASSERT_EQ(job.first_line, next_line);
    ASSERT_EQ(job.first_line % c.settings.slice_height, 0u);
    next_line = job.first_line + job.line_count;
    const size_t start = frame.slice_offsets[job.first_line / c.settings.slice_height] + 6;
    const u32 last_row = std::min((job.first_line + job.line_count) / ph + 1, rows - 1);
    EXPECT_EQ(job.data, frame.bytes.data() + start) << "job at line " << job.first_line;
    EXPECT_EQ(job.size, precinct_row_end(frame, last_row, rows_per_slice) - start) << "job at line " << job.first_line;
  }
  EXPECT_EQ(next_line, c.height);
}

// A pushed frame whose slice headers are broken fails in the locate job, not
// in the slice decoders: the walk really follows the encoder's structure.
TEST_F(TestEncoderDecode, BrokenSliceIndexFailsTheWalk) {
  const encoder_image image = make_test_image(64, 20, 8, 3, false, 1);
  encoded_frame frame = encode_or_fail(image, settings_of(3, 1, 0, 4, gcli_coding::unary));
  ASSERT_GE(frame.slice_offsets.size(), 3u);
  frame.bytes[frame.slice_offsets[2] + 5] ^= 1;
  ASSERT_EQ(zorvik_set_format(cfg_, ZORVIK_FORMAT_YUV16_PLANAR), 0);
  captured_output out;
  out.height = 20;
  out.stride_bytes = 4 * 128;
  out.planes.assign(4, std::vector<u8>(size_t(out.stride_bytes) * 20, 0));
  const i32 rc = zorvik_decode_with_callback(decoder_, options_, cfg_, frame.bytes.size(), frame.bytes.data(),
                                             capture_begin, nullptr, &out, geometry_, output_geometry_);
  EXPECT_EQ(rc, RC_LOCATE_INVALID_2) << "the walk did not stop at the broken slice header";
}

// ---------------------------------------------------------------------------
// The reference model on lossless settings gives the image back.

class TestEncoderLossless : public ::testing::TestWithParam<encoder_case> {};

TEST_P(TestEncoderLossless, ReferenceModelReturnsTheImage) {
  const encoder_case& c = GetParam();
  for (bool smooth : {true, false}) {
    const encoder_image image = image_of(c, 11, smooth);
    const encoded_frame frame = encode_or_fail(image, c.settings);
    EXPECT_EQ(reference_yuv16_planar(frame), original_yuv16_planar(image)) << (smooth ? "smooth" : "noise");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TestEncoderLossless, ::testing::ValuesIn(kLosslessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Lossy settings: the reference output stays close to the image, and each
// rebuilt coefficient lies within one quantisation step of what was coded.

struct lossy_case {
  const char* name;
  bool uniform;
  bool separate_signs;
  u8 Q;
  u32 Fq;
};

std::ostream& operator<<(std::ostream& os, const lossy_case& c) { return os << c.name; }

class TestEncoderLossy : public ::testing::TestWithParam<lossy_case> {};

TEST_P(TestEncoderLossy, ReferenceOutputStaysNearTheImage) {
  const lossy_case& c = GetParam();
  encoder_settings s = settings_of(4, 2, 0, 8, gcli_coding::mixed, c.separate_signs);
  s.uniform_quantiser = c.uniform;
  s.Q = c.Q;
  s.Bw = 16;
  s.Fq = c.Fq;
  s.quantisation_of = [&](u32 row) { return precinct_quantisation{u8(c.Q + row % 2), u8(row % 3)}; };
  const encoder_image image = make_test_image(96, 40, 10, 3, false, 2);
  const encoded_frame frame = encode_or_fail(image, s);
  const auto expected = reference_yuv16_planar(frame);
  const auto original = original_yuv16_planar(image);
  double error = 0;
  size_t count = 0;
  bool any_difference = false;
  for (size_t p = 0; p < original.size(); ++p)
    for (size_t i = 0; i < original[p].size(); ++i) {
      const double d = double(expected[p][i]) - double(original[p][i]);
      error += d * d;
      any_difference |= d != 0;
      ++count;
    }
  EXPECT_TRUE(any_difference) << "quantisation lost nothing";
  // Mean squared error on 10-bit samples: the truncation reaches Q + 1 with
  // a coefficient unit of one sample step (Fq = Bw - depth), so a few steps of
  // 2^(Q + 1); a broken transform or dequantiser gives far more.
  EXPECT_LT(error / double(count), double(1u << (2 * (c.Q + 1))));
}

INSTANTIATE_TEST_SUITE_P(Cases, TestEncoderLossy,
                         ::testing::Values(lossy_case{"deadzone", false, false, 3, 6},
                                           lossy_case{"deadzone_signs", false, true, 4, 6},
                                           lossy_case{"uniform", true, false, 3, 6},
                                           lossy_case{"uniform_signs", true, true, 4, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestEncoderDequantise, FollowsTheDecodersRules) {
  EXPECT_EQ(reference_dequantise(1, 2, 1, 0, false), 6);
  EXPECT_EQ(reference_dequantise(-1, 2, 1, 0, false), -6);
  EXPECT_EQ(reference_dequantise(3, 1, 2, 0, false), 7);
  EXPECT_EQ(reference_dequantise(3, 0, 2, 4, false), 48);
  EXPECT_EQ(reference_dequantise(0, 3, 2, 4, false), 0);
  EXPECT_EQ(reference_dequantise(1, 2, 1, 0, true), 5);
  EXPECT_EQ(reference_dequantise(32767, 0, 15, 0, true), 32767);
}

// ---------------------------------------------------------------------------
// The fixed configuration and the encoder's refusals.

TEST(TestEncoderSettings, FixedConfigurationUsesItsOwnFlags) {
  encoder_settings s = settings_of(5, 1, 1, 64, gcli_coding::significance, true, true);
  s.Bw = 16;
  s.Fq = 4;
  s.uniform_quantiser = true;
  s.Q = 6;
  const encoder_image image = make_test_image(256, 70, 10, 3, true, 4);
  const encoded_frame frame = encode_or_fail(image, s);
  EXPECT_EQ(frame.spec.ext.nlt.t1, 0) << "no non-linear transform in the fixed configuration";
  pic_header* record = pic_header_alloc(1, 64);
  ASSERT_NE(record, nullptr);
  pic_header_clear_extension_fields(record);
  EXPECT_EQ(jxs_parse_main_header(&record, frame.bytes.data(), frame.bytes.size()), i32(frame.header_length));
  EXPECT_EQ(record->nlt_present, 0);
  pic_header_free(record);
}

TEST(TestEncoderSettings, RefusesWhatTheSyntaxCannotCarry) {
  const encoder_image image = make_test_image(64, 20, 8, 3, false, 1);
  encoded_frame frame;
  std::string error;
  EXPECT_FALSE(encode_image(image, settings_of(3, 2, 1, 8, gcli_coding::raw), &frame, &error));
  EXPECT_FALSE(encode_image(image, settings_of(3, 2, 3, 8, gcli_coding::raw), &frame, &error)) << "Ppoc 3, NLy 2";
  EXPECT_FALSE(encode_image(image, settings_of(3, 1, 2, 8, gcli_coding::raw), &frame, &error)) << "Ppoc 2";
  EXPECT_FALSE(encode_image(image, settings_of(3, 1, 0, 7, gcli_coding::raw), &frame, &error)) << "slice height";
  EXPECT_FALSE(encode_image(image, settings_of(6, 1, 0, 8, gcli_coding::raw), &frame, &error));
  // 16-bit noise needs more than 15 bit-planes in the high bands.
  const encoder_image deep = make_test_image(64, 20, 16, 1, false, 1, false);
  EXPECT_FALSE(encode_image(deep, settings_of(3, 1, 0, 8, gcli_coding::unary), &frame, &error));
  encoder_settings quantised = settings_of(3, 1, 0, 8, gcli_coding::unary);
  quantised.Q = 4;
  EXPECT_TRUE(encode_image(deep, quantised, &frame, &error)) << error;
}

}  // namespace
}  // namespace zorvik::test

namespace zorvik::test {
namespace {

// The library's data packer, fed from the encoder's layout tables, writes
// the same data and sign sub-packets as the encoder's own bit writer.
struct packer_case {
  const char* name;
  bool uniform, separate_signs;
  u32 NLy, Ppoc;
  u8 Q;
};

std::ostream& operator<<(std::ostream& os, const packer_case& c) { return os << c.name; }

class TestEncoderPacker : public ::testing::TestWithParam<packer_case> {};

TEST_P(TestEncoderPacker, LibraryDataPackerWritesTheSameCodestream) {
  const packer_case& c = GetParam();
  encoder_settings s = settings_of(4, c.NLy, c.Ppoc, 8, gcli_coding::mixed, c.separate_signs);
  s.uniform_quantiser = c.uniform;
  s.Q = c.Q;
  s.Bw = 14;
  s.Fq = 2;
  s.quantisation_of = [&](u32 row) { return precinct_quantisation{u8(c.Q + row % 3), u8(row % 4)}; };
  const encoder_image image = make_test_image(83, 24, 10, 3, false, 6, false);
  const encoded_frame own = encode_or_fail(image, s);
  s.library_data_packer = true;
  const encoded_frame library = encode_or_fail(image, s);
  ASSERT_EQ(own.bytes.size(), library.bytes.size());
  EXPECT_TRUE(own.bytes == library.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, TestEncoderPacker,
                         ::testing::Values(packer_case{"deadzone_inline", false, false, 1, 0, 0},
                                           packer_case{"deadzone_inline_q", false, false, 2, 0, 3},
                                           packer_case{"deadzone_separate", false, true, 1, 1, 2},
                                           packer_case{"uniform_inline", true, false, 2, 0, 3},
                                           packer_case{"uniform_separate", true, true, 1, 1, 4},
                                           packer_case{"uniform_separate_ppoc3", true, true, 1, 3, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The library's GCLI packer, fed from the encoder's layout tables, writes
// the same significance and GCLI sub-packets as the encoder's own writer in
// every coding it supports, over all three packet layouts, line widths with
// whole 16-GCLI steps and shorter tails, and precincts that predict from the
// precinct above.
struct gcli_packer_case {
  const char* name;
  gcli_coding coding;
  u32 NLy, Ppoc, run_mode;
  u32 width;
};

std::ostream& operator<<(std::ostream& os, const gcli_packer_case& c) { return os << c.name; }

class TestEncoderGcliPacker : public ::testing::TestWithParam<gcli_packer_case> {};

TEST_P(TestEncoderGcliPacker, LibraryGcliPackerWritesTheSameCodestream) {
  const gcli_packer_case& c = GetParam();
  encoder_settings s = settings_of(4, c.NLy, c.Ppoc, 8, c.coding, false);
  s.run_mode = c.run_mode;
  s.quantisation_of = [](u32 row) { return precinct_quantisation{u8(2 + row % 4), u8(row % 3)}; };
  const encoder_image image = make_test_image(c.width, 40, 10, 3, false, 9, true);
  const encoded_frame own = encode_or_fail(image, s);
  s.library_gcli_packer = true;
  const encoded_frame library = encode_or_fail(image, s);
  ASSERT_EQ(own.bytes.size(), library.bytes.size());
  EXPECT_TRUE(own.bytes == library.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestEncoderGcliPacker,
    ::testing::Values(gcli_packer_case{"raw", gcli_coding::raw, 1, 0, 0, 83},
                      gcli_packer_case{"raw_nly2", gcli_coding::raw, 2, 0, 0, 83},
                      gcli_packer_case{"significance", gcli_coding::significance, 1, 0, 0, 83},
                      gcli_packer_case{"significance_run_mode", gcli_coding::significance, 1, 0, 1, 83},
                      gcli_packer_case{"significance_nly2", gcli_coding::significance, 2, 0, 0, 211},
                      gcli_packer_case{"significance_ppoc1", gcli_coding::significance, 1, 1, 0, 150},
                      gcli_packer_case{"vertical_significance", gcli_coding::significance_vertical, 1, 0, 0, 83},
                      gcli_packer_case{"vertical_significance_nly2", gcli_coding::significance_vertical, 2, 0, 0, 211},
                      gcli_packer_case{"vertical_significance_ppoc1", gcli_coding::significance_vertical, 1, 1, 0, 150},
                      gcli_packer_case{"vertical_significance_ppoc3", gcli_coding::significance_vertical, 1, 3, 0,
                                       150}),
    [](const auto& info) { return std::string(info.param.name); });

// The codings the packer cannot write are refused rather than written wrong.
TEST(TestEncoderGcliPacker, RefusesCodingsThePackerCannotWrite) {
  const encoder_image image = make_test_image(64, 16, 8, 1, false, 3, true);
  for (gcli_coding coding : {gcli_coding::unary, gcli_coding::vertical, gcli_coding::mixed}) {
    encoder_settings s = settings_of(4, 1, 0, 8, coding, false);
    s.library_gcli_packer = true;
    encoded_frame frame;
    std::string error;
    EXPECT_FALSE(encode_image(image, s, &frame, &error));
    EXPECT_FALSE(error.empty());
  }
  encoder_settings s = settings_of(4, 1, 0, 8, gcli_coding::significance_vertical, false);
  s.library_gcli_packer = true;
  s.run_mode = 1;
  encoded_frame frame;
  std::string error;
  EXPECT_FALSE(encode_image(image, s, &frame, &error));
}

}  // namespace
}  // namespace zorvik::test

namespace zorvik::test {
namespace {

// The reversible colour transform: lossless frames give back R, G and B
// exactly through the reference model's inverse, the coded components are
// the forward transform of the image, and the header carries Cpih 1.
struct colour_case {
  const char* name;
  u32 width, height, depth, components;
  encoder_settings settings;
};

std::ostream& operator<<(std::ostream& os, const colour_case& c) { return os << c.name; }

encoder_settings with_colour_transform(encoder_settings s) {
  s.colour_transform = true;
  return s;
}

class TestEncoderColourTransform : public ::testing::TestWithParam<colour_case> {};

TEST_P(TestEncoderColourTransform, LosslessRoundTripGivesBackTheImage) {
  const colour_case& c = GetParam();
  for (bool smooth : {true, false}) {
    const encoder_image image = make_test_image(c.width, c.height, c.depth, c.components, false, 21, smooth);
    const encoded_frame frame = encode_or_fail(image, c.settings);
    ASSERT_FALSE(frame.bytes.empty());
    EXPECT_EQ(reference_rgb16_planar(frame), original_yuv16_planar(image)) << (smooth ? "smooth" : "noise");

    // Lossless, so the decoded components are the forward transform itself.
    const std::vector<std::vector<i32>> coded = reference_components(frame);
    const u32 shift = frame.Bw - c.depth;
    const i32 mid = i32(1u << (c.depth - 1));
    u32 mismatches = 0;
    for (u32 y = 0; y < c.height; ++y) {
      for (u32 x = 0; x < c.width; ++x) {
        const size_t i = size_t(y) * c.width + x;
        const i32 R = (i32(image.at(0, x, y)) - mid) * (1 << shift);
        const i32 G = (i32(image.at(1, x, y)) - mid) * (1 << shift);
        const i32 B = (i32(image.at(2, x, y)) - mid) * (1 << shift);
        mismatches += coded[0][i] != (R + 2 * G + B) >> 2;
        mismatches += coded[1][i] != B - G;
        mismatches += coded[2][i] != R - G;
      }
    }
    EXPECT_EQ(mismatches, 0u) << (smooth ? "smooth" : "noise");

    pic_header* record = pic_header_alloc(1, 64);
    ASSERT_NE(record, nullptr);
    pic_header_clear_extension_fields(record);
    ASSERT_EQ(jxs_parse_main_header(&record, frame.bytes.data(), frame.bytes.size()), i32(frame.header_length));
    EXPECT_EQ(record->Cpih, 1);
    pic_header_free(record);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestEncoderColourTransform,
    ::testing::Values(
        colour_case{"rgb8_nly1", 64, 20, 8, 3, with_colour_transform(settings_of(3, 1, 0, 8, gcli_coding::unary))},
        colour_case{"rgb10_nly2_odd", 77, 23, 10, 3,
                    with_colour_transform(settings_of(4, 2, 0, 8, gcli_coding::significance_vertical))},
        colour_case{"rgb12_ppoc1_signs", 70, 18, 12, 3,
                    with_colour_transform(settings_of(3, 1, 1, 4, gcli_coding::mixed, true))},
        colour_case{"rgba8_ppoc3", 48, 16, 8, 4, with_colour_transform(settings_of(3, 1, 3, 4, gcli_coding::raw))},
        colour_case{"rgb8_wide_precision", 40, 12, 8, 3,
                    with_colour_transform(with_precision(settings_of(2, 1, 0, 4, gcli_coding::vertical), 12, 0))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TestEncoderColourTransform, RefusesWhatItCannotCarry) {
  encoder_settings s = with_colour_transform(settings_of(3, 1, 0, 8, gcli_coding::raw));
  encoded_frame frame;
  std::string error;
  EXPECT_FALSE(encode_image(make_test_image(64, 20, 8, 2, false, 1), s, &frame, &error)) << "two components";
  EXPECT_FALSE(encode_image(make_test_image(64, 20, 8, 3, true, 1), s, &frame, &error)) << "4:2:2";
  EXPECT_FALSE(encode_image(make_test_image(64, 20, 8, 3, false, 1), with_precision(s, 31, 0), &frame, &error))
      << "Bw 31";
  EXPECT_TRUE(encode_image(make_test_image(64, 20, 8, 3, false, 1), s, &frame, &error)) << error;
}

}  // namespace
}  // namespace zorvik::test

namespace zorvik::test {
namespace {

// V210 of a lossless 12-bit 4:2:2 picture: every value is the sample
// rounded to 10 bits, in the word layout of the format, with a short last
// block (width 20: three whole blocks and two pairs, then zero words).
TEST(TestEncoderReferenceV210, PacksTheRoundedSamples) {
  const encoder_image image = make_test_image(20, 8, 12, 3, true, 8, false);
  const encoded_frame frame = encode_or_fail(image, settings_of(3, 1, 0, 4, gcli_coding::unary));
  for (bool clipped : {false, true}) {
    const std::vector<u32> words = reference_v210(frame, clipped);
    ASSERT_EQ(words.size(), 32u * 8);
    auto ten = [&](u32 c, u32 x, u32 y) {
      const i32 v = ((i32(image.at(c, x, y)) - 2048 + 2) >> 2) + 512;
      return u32(std::clamp(v, clipped ? 4 : 0, clipped ? 1019 : 1023));
    };
    for (u32 y = 0; y < 8; ++y) {
      const u32* line = &words[32 * y];
      for (u32 block = 0; block < 3; ++block) {
        const u32 p = 6 * block, k = 3 * block;
        EXPECT_EQ(line[4 * block + 0], ten(1, k, y) | ten(0, p, y) << 10 | ten(2, k, y) << 20);
        EXPECT_EQ(line[4 * block + 1], ten(0, p + 1, y) | ten(1, k + 1, y) << 10 | ten(0, p + 2, y) << 20);
        EXPECT_EQ(line[4 * block + 2], ten(2, k + 1, y) | ten(0, p + 3, y) << 10 | ten(1, k + 2, y) << 20);
        EXPECT_EQ(line[4 * block + 3], ten(0, p + 4, y) | ten(2, k + 2, y) << 10 | ten(0, p + 5, y) << 20);
      }
      EXPECT_EQ(line[12], ten(1, 9, y) | ten(0, 18, y) << 10 | ten(2, 9, y) << 20);
      EXPECT_EQ(line[13], ten(0, 19, y));
      for (u32 i = 14; i < 32; ++i) EXPECT_EQ(line[i], 0u);
    }
  }
}

}  // namespace
}  // namespace zorvik::test

namespace zorvik::test {
namespace {

TEST(TestEncoderVerticalPrediction, OrdersTheAdmissibleValues) {
  struct row {
    u32 T, top;
    std::vector<u32> first;
    u32 last_code;  // the last admissible code
  };
  const row rows[] = {
      {0, 0, {0, 1, 2, 3}, 15},
      {0, 2, {2, 1, 3, 0, 4, 5, 6}, 17},
      {3, 5, {5, 4, 6, 3, 7, 8}, 14},
      {15, 15, {15}, 0},
  };
  for (const row& r : rows) {
    for (u32 u = 0; u < r.first.size(); ++u) EXPECT_EQ(gcli_vertical_prediction(r.T, r.top, u), r.first[u]);
    EXPECT_NE(gcli_vertical_prediction(r.T, r.top, r.last_code), 255u) << r.T << " " << r.top;
    EXPECT_EQ(gcli_vertical_prediction(r.T, r.top, r.last_code + 1), 255u) << r.T << " " << r.top;
  }
  EXPECT_EQ(gcli_vertical_prediction(0, 2, 17), 17u);
  EXPECT_EQ(gcli_vertical_prediction(3, 5, 14), 17u);
}

}  // namespace
}  // namespace zorvik::test
