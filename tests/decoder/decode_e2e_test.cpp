// End-to-end decoding: codestreams written by the test-side encoder are
// decoded through the public entry points and compared byte for byte with the
// whole-frame reference model in the chosen output format. One table covers
// the picture geometry, the slice height, the coding tools, the colour
// transform, the thread and slot counts and all sixteen output formats; the
// same rows go through the buffer decode and the callback decode, a push/pull
// run keeps several frames of different pictures in flight, and a callback
// test checks that every output line is written once and in order within its
// slice job.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/base.h"
#include "dispatch/dispatch_table.h"
#include "support/build_params.h"
#include "support/decoder_session.h"
#include "support/dispatch_testing.h"
#include "support/reference_formats.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr i32 kHeightNotMultipleOfPrecinct = -41030;
constexpr u8 kFill = 0xA5;  // bytes no writer should touch

// ------------------------------------------------------------ settings

// 4-line precincts (NLy = 2) with NLx horizontal levels.
encoder_settings nly2(u32 NLx, u32 slice_height, gcli_coding coding) {
  encoder_settings s;
  s.NLx = NLx;
  s.NLy = 2;
  s.slice_height = slice_height;
  s.coding = coding;
  return s;
}
// 2-line precincts (NLy = 1) with packet order Ppoc.
encoder_settings nly1(u32 NLx, u32 slice_height, gcli_coding coding, u32 Ppoc = 0) {
  encoder_settings s = nly2(NLx, slice_height, coding);
  s.NLy = 1;
  s.Ppoc = Ppoc;
  return s;
}
encoder_settings quantised(encoder_settings s, u8 Q, u8 R) {
  s.Q = Q;
  s.R = R;
  return s;
}
// Quantisation that changes from precinct row to precinct row.
encoder_settings varying_quantisation(encoder_settings s) {
  s.quantisation_of = [](u32 row) { return precinct_quantisation{u8(row % 4), u8((row / 2) % 3)}; };
  return s;
}
encoder_settings uniform(encoder_settings s) {
  s.uniform_quantiser = true;
  return s;
}
encoder_settings separate_signs(encoder_settings s) {
  s.separate_signs = true;
  return s;
}
encoder_settings long_headers(encoder_settings s) {
  s.long_headers = true;
  return s;
}
encoder_settings run_mode(encoder_settings s) {
  s.run_mode = 1;
  return s;
}
encoder_settings colour_transform(encoder_settings s) {
  s.colour_transform = true;
  return s;
}
encoder_settings precision(encoder_settings s, u32 Bw, u32 Fq) {
  s.Bw = Bw;
  s.Fq = Fq;
  return s;
}
encoder_settings seeded(encoder_settings s, u32 seed) {
  s.seed = seed;
  return s;
}

// ------------------------------------------------------------ the table

struct e2e_case {
  const char* name;
  u32 width, height, depth, components;
  bool chroma_422;
  u32 format;
  encoder_settings settings;
  u32 threads = 2;
  u32 slots = 2;
  u32 stride_words = 0;  // custom line stride of the buffer decode (0: default)
  i32 expected = 0;      // the decode's result
};

std::ostream& operator<<(std::ostream& os, const e2e_case& c) { return os << c.name; }

using gc = gcli_coding;

const e2e_case kCases[] = {
    // Geometry and slicing.
    {"yuv16_single_slice", 64, 16, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(3, 16, gc::unary)},
    // The test-side encoder takes no picture of a single precinct row: two
    // rows are the least.
    {"yuv16_eight_lines", 48, 8, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(3, 8, gc::raw)},
    {"yuv16_eight_lines_slice4", 32, 8, 8, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(2, 4, gc::raw)},
    {"yuv16_slice4_folded", 40, 20, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(3, 4, gc::vertical), 3},
    {"yuv16_short_last_slice", 64, 44, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(4, 8, gc::significance), 3},
    {"yuv16_last_slice_two_rows", 72, 40, 12, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(3, 16, gc::mixed), 4},
    {"yuv16_odd_rows_in_bands", 50, 52, 8, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(2, 16, gc::significance_vertical),
     2},
    {"yuv16_many_slices", 96, 96, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(5, 8, gc::mixed), 8, 3},
    {"yuv16_one_thread", 96, 60, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(4, 8, gc::unary), 1, 1},
    {"yuv16_large", 200, 100, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(5, 32, gc::mixed), 4, 2},
    {"yuv16_narrow", 8, 24, 8, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(2, 8, gc::raw)},
    {"height_not_multiple_of_4", 64, 30, 8, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(3, 8, gc::raw), 2, 2, 0,
     kHeightNotMultipleOfPrecinct},
    // Coding tools.
    {"raw_deadzone", 64, 32, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, quantised(nly2(3, 8, gc::raw), 3, 1)},
    {"unary_uniform", 64, 32, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR,
     uniform(quantised(nly2(4, 16, gc::unary), 4, 2))},
    {"vertical_varying_q", 80, 48, 12, 3, false, ZORVIK_FORMAT_YUV16_PLANAR,
     varying_quantisation(nly2(4, 8, gc::vertical)), 3},
    {"significance_signs", 64, 32, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR,
     separate_signs(quantised(nly2(3, 8, gc::significance), 2, 0))},
    {"sig_vertical_run_mode", 64, 32, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR,
     run_mode(quantised(nly2(3, 8, gc::significance_vertical), 2, 1))},
    {"mixed_long_headers", 64, 40, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR,
     long_headers(seeded(nly2(4, 8, gc::mixed), 7)), 3},
    {"mixed_everything", 112, 56, 12, 3, false, ZORVIK_FORMAT_YUV16_PLANAR,
     run_mode(separate_signs(uniform(long_headers(varying_quantisation(seeded(nly2(5, 16, gc::mixed), 3)))))), 4, 3},
    {"wide_precision", 64, 24, 8, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, precision(nly2(3, 8, gc::unary), 14, 2)},
    {"depth_16", 48, 24, 16, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, quantised(nly2(3, 8, gc::significance), 3, 0)},
    // One component.
    {"mono8", 64, 24, 8, 1, false, ZORVIK_FORMAT_MONO8, nly2(3, 8, gc::unary)},
    {"mono16_one_component", 40, 20, 12, 1, false, ZORVIK_FORMAT_MONO16, quantised(nly2(3, 8, gc::vertical), 2, 0)},
    // 4:4:4, three components, every format that takes them.
    {"uyvy8_converted", 64, 24, 10, 3, false, ZORVIK_FORMAT_UYVY8, nly2(3, 8, gc::unary)},
    {"uyvy8_converted_odd_width", 37, 16, 8, 3, false, ZORVIK_FORMAT_UYVY8, nly2(3, 8, gc::raw)},
    {"mono8_of_three", 64, 16, 8, 3, false, ZORVIK_FORMAT_MONO8, nly2(3, 8, gc::significance)},
    {"mono16_of_three", 64, 16, 10, 3, false, ZORVIK_FORMAT_MONO16, nly2(3, 8, gc::raw)},
    {"yuv8_planar", 64, 24, 8, 3, false, ZORVIK_FORMAT_YUV8_PLANAR, quantised(nly2(3, 8, gc::mixed), 1, 1)},
    {"uyv10_444", 48, 24, 10, 3, false, ZORVIK_FORMAT_UYV10_444, nly2(3, 8, gc::vertical)},
    {"yuv10_444", 48, 24, 12, 3, false, ZORVIK_FORMAT_YUV10_444, quantised(nly2(3, 8, gc::unary), 2, 0)},
    {"s410", 64, 20, 10, 3, false, ZORVIK_FORMAT_S410, nly2(3, 8, gc::significance_vertical)},
    // The colour transform and the RGB formats.
    {"argb_rct", 64, 24, 8, 3, false, ZORVIK_FORMAT_ARGB, colour_transform(nly2(3, 8, gc::unary))},
    {"bgra_rct_odd_width", 45, 20, 10, 3, false, ZORVIK_FORMAT_BGRA, colour_transform(nly2(3, 8, gc::raw))},
    {"rgb8_rct", 64, 24, 12, 3, false, ZORVIK_FORMAT_RGB8, colour_transform(quantised(nly2(4, 8, gc::mixed), 2, 1))},
    {"rgb8_rct_odd_width", 33, 16, 8, 3, false, ZORVIK_FORMAT_RGB8, colour_transform(nly2(3, 8, gc::vertical))},
    {"yuv16_of_rct", 48, 16, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, colour_transform(nly2(3, 8, gc::raw))},
    {"uyvy8_of_rct", 48, 16, 8, 3, false, ZORVIK_FORMAT_UYVY8, colour_transform(nly2(3, 8, gc::unary))},
    // 4:2:2.
    {"v210_full_422", 64, 24, 10, 3, true, ZORVIK_FORMAT_V210_FULL_SCALE, nly2(4, 8, gc::unary)},
    {"v210_clipped_422", 96, 16, 10, 3, true, ZORVIK_FORMAT_V210_CLIPPED, quantised(nly2(4, 8, gc::raw), 3, 0)},
    {"uyvy10_422", 48, 20, 10, 3, true, ZORVIK_FORMAT_UYVY10, nly2(3, 8, gc::significance)},
    {"s210_422", 48, 20, 12, 3, true, ZORVIK_FORMAT_S210, nly2(3, 8, gc::vertical)},
    {"uyvy8_422", 64, 24, 8, 3, true, ZORVIK_FORMAT_UYVY8, nly2(3, 8, gc::mixed)},
    {"yuv16_422", 80, 28, 10, 3, true, ZORVIK_FORMAT_YUV16_PLANAR, nly2(4, 8, gc::significance_vertical), 3},
    {"yuv8_422", 64, 24, 8, 3, true, ZORVIK_FORMAT_YUV8_PLANAR, separate_signs(nly2(3, 8, gc::unary))},
    {"mono16_422", 32, 16, 10, 3, true, ZORVIK_FORMAT_MONO16, nly2(3, 8, gc::raw)},
    // Four components.
    {"yuva16_444", 48, 20, 10, 4, false, ZORVIK_FORMAT_YUVA16_PLANAR, nly2(3, 8, gc::unary)},
    {"yuva16_422", 64, 20, 10, 4, true, ZORVIK_FORMAT_YUVA16_PLANAR, nly2(3, 8, gc::mixed)},
    {"yuv16_of_four", 32, 16, 8, 4, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(3, 8, gc::raw)},
    {"bgra_rct_four", 32, 16, 8, 4, false, ZORVIK_FORMAT_BGRA, colour_transform(nly2(3, 8, gc::significance))},
    {"v210_four_422", 48, 12, 10, 4, true, ZORVIK_FORMAT_V210_FULL_SCALE, nly2(3, 4, gc::vertical)},
    // Custom line strides of the buffer decode.
    {"uyvy8_custom_stride", 40, 16, 8, 3, false, ZORVIK_FORMAT_UYVY8, nly2(3, 8, gc::unary), 2, 2, 27},
    {"yuv8_422_custom_stride", 32, 12, 8, 3, true, ZORVIK_FORMAT_YUV8_PLANAR, nly2(3, 4, gc::raw), 2, 2, 14},
    {"v210_custom_stride", 48, 12, 10, 3, true, ZORVIK_FORMAT_V210_CLIPPED, nly2(3, 4, gc::unary), 2, 2, 40},
};

// ------------------------------------------------------------ helpers

encoded_frame encode_case(const e2e_case& c, u32 seed) {
  const encoder_image image = make_test_image(c.width, c.height, c.depth, c.components, c.chroma_422, seed);
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, c.settings, &frame, &error)) << c.name << ": " << error;
  return frame;
}

// The first differing byte, as plane, line and byte within the line.
std::string first_difference(const std::vector<u8>& got, const std::vector<u8>& want,
                             const std::vector<output_plane>& planes) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] == want[i]) continue;
    u32 p = 0;
    while (p + 1 < planes.size() && i >= planes[p + 1].offset) ++p;
    const size_t within = i - planes[p].offset;
    return "plane " + std::to_string(p) + " line " + std::to_string(within / planes[p].stride_bytes) + " byte " +
           std::to_string(within % planes[p].stride_bytes) + ": got " + std::to_string(got[i]) + ", expected " +
           std::to_string(want[i]);
  }
  return "";
}

// The decoder of a case, with its thread and slot counts.
decoder_settings decoder_of(const e2e_case& c) { return {.threads = c.threads, .slots = c.slots}; }

// One frame's output through the stripe callbacks: the lines go into a copy
// of the reference layout; every call is checked and logged.
struct capture {
  struct visit {
    u32 plane;
    i32 line;
  };

  capture(const encoded_frame& frame, u32 format)
      : planes(reference_planes(frame, format)),
        bytes(planes.back().offset + planes.back().stride_bytes * planes.back().lines, kFill),
        begun(planes.size() * planes[0].lines),
        ended(planes.size() * planes[0].lines) {}

  std::vector<output_plane> planes;
  std::vector<u8> bytes;
  std::vector<std::atomic<u32>> begun, ended;
  std::atomic<bool> misuse{false};
  std::mutex mutex;
  std::map<std::thread::id, std::vector<visit>> by_thread;

  size_t index(u32 plane, i32 line) const { return size_t(plane) * planes[0].lines + size_t(line); }

  static u8* begin(u32, u32 plane, i32 line, u64 size, void* user) {
    auto* self = static_cast<capture*>(user);
    // The stage announces the default line size of the plane, which is the
    // reference layout's stride.
    if (plane >= self->planes.size() || line < 0 || u32(line) >= self->planes[plane].lines ||
        size != self->planes[plane].stride_bytes) {
      self->misuse = true;
      return nullptr;
    }
    self->begun[self->index(plane, line)]++;
    {
      std::lock_guard lock(self->mutex);
      self->by_thread[std::this_thread::get_id()].push_back({plane, line});
    }
    return self->line_start(plane, line);
  }

  stripe_sink sink() { return {begin, end, this}; }

  u8* line_start(u32 plane, i32 line) {
    return bytes.data() + planes[plane].offset + planes[plane].stride_bytes * size_t(line);
  }

  static void end(u32, u32 plane, i32 line, u64 size, u8* destination, void* user) {
    auto* self = static_cast<capture*>(user);
    if (plane >= self->planes.size() || line < 0 || u32(line) >= self->planes[plane].lines ||
        size != self->planes[plane].stride_bytes || destination != self->line_start(plane, line)) {
      self->misuse = true;
      return;
    }
    self->ended[self->index(plane, line)]++;
  }

  // "" when every line of every plane was begun and ended exactly once.
  std::string once_each() const {
    for (u32 p = 0; p < planes.size(); ++p) {
      for (u32 y = 0; y < planes[p].lines; ++y) {
        const u32 b = begun[index(p, i32(y))].load(), e = ended[index(p, i32(y))].load();
        if (b != 1 || e != 1) {
          return "plane " + std::to_string(p) + " line " + std::to_string(y) + " begun " + std::to_string(b) +
                 " times, ended " + std::to_string(e) + " times";
        }
      }
    }
    return "";
  }
};

// The buffer decode of one case: one buffer holding the planes of the
// reference layout, handed to zorvik_decode2 plane by plane, then compared
// whole (bytes behind the reference layout must stay untouched).
void check_buffer_decode(const e2e_case& c, const encoded_frame& frame) {
  decoder_session s(decoder_of(c), {.format = c.format, .line_stride = i32(c.stride_words)});
  ASSERT_TRUE(s.ready());
  dispatch_reset_table();  // the writers resolve under this decoder's option
  const std::vector<output_plane> planes = reference_planes(frame, c.format, c.stride_words);
  const size_t layout_size = planes.back().offset + planes.back().stride_bytes * planes.back().lines;
  // The size query of the probed picture may ask for more (a fourth plane of
  // a four-component picture in YUV16 planar).
  ASSERT_EQ(s.probe(frame.bytes), 0) << c.name;
  ASSERT_EQ(s.validate(), 0) << c.name;
  const u64 need = s.output_size();
  std::vector<u8> buffer(std::max<size_t>(layout_size, need), kFill);
  u64 sizes[4] = {};
  u8* pointers[4] = {};
  for (u32 p = 0; p < planes.size(); ++p) {
    pointers[p] = buffer.data() + planes[p].offset;
    sizes[p] = (p + 1 < planes.size() ? planes[p + 1].offset : buffer.size()) - planes[p].offset;
  }
  const i32 rc = zorvik_decode2(s.decoder(), s.options(), s.cfg(), frame.bytes.size(), frame.bytes.data(), sizes,
                                pointers, s.geometry(), s.output_geometry());
  ASSERT_EQ(rc, c.expected) << c.name;
  if (rc != 0) return;
  const std::vector<u8> want = reference_output(frame, c.format, uyvy8_chain_for(), c.stride_words, kFill);
  const std::vector<u8> got(buffer.begin(), buffer.begin() + std::ptrdiff_t(want.size()));
  EXPECT_EQ(first_difference(got, want, planes), "") << c.name << " (buffer decode)";
  for (size_t i = want.size(); i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], kFill) << c.name << ": byte " << i << " behind the planes was written";
  }
}

void check_callback_decode(const e2e_case& c, const encoded_frame& frame) {
  decoder_session s(decoder_of(c), {.format = c.format});
  ASSERT_TRUE(s.ready());
  dispatch_reset_table();  // the writers resolve under this decoder's option
  capture out(frame, c.format);
  const i32 rc = s.decode(frame.bytes, out.sink());
  ASSERT_EQ(rc, c.expected) << c.name;
  if (rc != 0) return;
  EXPECT_FALSE(out.misuse.load()) << c.name << ": a callback was called outside the picture or with a wrong size";
  EXPECT_EQ(out.once_each(), "") << c.name;
  const std::vector<u8> want = reference_output(frame, c.format, uyvy8_chain_for(), 0, kFill);
  EXPECT_EQ(first_difference(out.bytes, want, out.planes), "") << c.name << " (callback decode)";
}

class DecodeEndToEnd : public ::testing::TestWithParam<e2e_case> {};

TEST_P(DecodeEndToEnd, BufferDecodeEqualsTheReference) {
  const e2e_case& c = GetParam();
  const encoded_frame frame = encode_case(c, 17);
  ASSERT_FALSE(frame.bytes.empty());
  check_buffer_decode(c, frame);
}

TEST_P(DecodeEndToEnd, CallbackDecodeEqualsTheReference) {
  const e2e_case& c = GetParam();
  if (c.stride_words != 0) GTEST_SKIP() << "custom strides are a buffer-decode setting";
  const encoded_frame frame = encode_case(c, 23);
  ASSERT_FALSE(frame.bytes.empty());
  check_callback_decode(c, frame);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeEndToEnd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 2-line precincts (NLy = 1), with the packet orders they allow.
const e2e_case kTwoLinePrecinctCases[] = {
    {"yuv16_nly1", 64, 22, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly1(3, 8, gc::unary)},
    {"v210_nly1_ppoc1", 64, 20, 10, 3, true, ZORVIK_FORMAT_V210_FULL_SCALE, nly1(4, 4, gc::mixed, 1)},
    {"uyvy8_nly1_ppoc3", 48, 18, 8, 3, false, ZORVIK_FORMAT_UYVY8,
     separate_signs(nly1(3, 6, gc::significance_vertical, 3))},
};
INSTANTIATE_TEST_SUITE_P(TwoLinePrecincts, DecodeEndToEnd, ::testing::ValuesIn(kTwoLinePrecinctCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ builds

// The table's decodable rows once more under each build: the dispatch table
// is reset after the decoder set the capability flags, so that the slice
// decoders and writers resolve to the builds those allow.
class DecodeEndToEndBuilds : public ::testing::TestWithParam<build_param> {
 protected:
  void SetUp() override { ZORVIK_SKIP_UNLESS_CPU_HAS(GetParam()); }
  void TearDown() override { dispatch_reset_table(); }  // later tests resolve afresh
};

TEST_P(DecodeEndToEndBuilds, EveryRowEqualsTheReference) {
  const build_param& b = GetParam();
  std::vector<e2e_case> rows(std::begin(kCases), std::end(kCases));
  rows.insert(rows.end(), std::begin(kTwoLinePrecinctCases), std::end(kTwoLinePrecinctCases));
  for (const e2e_case& c : rows) {
    if (c.expected != 0 || c.stride_words != 0) continue;
    const encoded_frame frame = encode_case(c, 53);
    decoder_settings settings = decoder_of(c);
    settings.vector_extensions = b.vector_extensions;
    decoder_session s(settings, {.format = c.format});
    ASSERT_TRUE(s.ready());
    dispatch_reset_table();
    capture out(frame, c.format);
    ASSERT_EQ(s.decode(frame.bytes, out.sink()), 0) << c.name << " on the " << b.name << " build";
    const std::vector<u8> want = reference_output(frame, c.format, uyvy8_chain_for(b.vector_extensions), 0, kFill);
    EXPECT_EQ(first_difference(out.bytes, want, out.planes), "") << c.name << " on the " << b.name << " build";
    if (c.format == ZORVIK_FORMAT_UYVY8) {
      // The chains differ only near ties, so the choice itself is checked too.
      const dispatch_build chosen = dispatch_chosen_build(dispatch_entry_id::write_uyvy8);
      const writer_model::chain used = chosen == dispatch_build::avx512 ? writer_model::chain::avx512
                                       : chosen == dispatch_build::avx2 ? writer_model::chain::avx2
                                                                        : writer_model::chain::base;
      EXPECT_EQ(used, uyvy8_chain_for(b.vector_extensions)) << c.name << ": the UYVY8 writer took another build";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DecodeEndToEndBuilds, ::testing::ValuesIn(kBuildParams), build_param_name);

// ------------------------------------------------------------ single buffer

// zorvik_decode with one buffer of exactly the uncompressed size: the planar
// formats take their planes from it one behind the other.
TEST(DecodeEndToEndSingleBuffer, PlanesAreCutFromOneBuffer) {
  const e2e_case cases[] = {
      {"yuv8_444", 32, 16, 8, 3, false, ZORVIK_FORMAT_YUV8_PLANAR, nly2(3, 8, gc::unary)},
      {"yuv8_422", 32, 16, 8, 3, true, ZORVIK_FORMAT_YUV8_PLANAR, nly2(3, 8, gc::raw)},
      {"yuv16_422", 48, 12, 10, 3, true, ZORVIK_FORMAT_YUV16_PLANAR, nly2(3, 4, gc::vertical)},
      {"yuva16_422", 32, 12, 10, 4, true, ZORVIK_FORMAT_YUVA16_PLANAR, nly2(3, 4, gc::mixed)},
      {"yuva16_444", 32, 12, 12, 4, false, ZORVIK_FORMAT_YUVA16_PLANAR, nly2(3, 4, gc::significance)},
      {"v210", 48, 8, 10, 3, true, ZORVIK_FORMAT_V210_FULL_SCALE, nly2(3, 4, gc::unary)},
  };
  for (const e2e_case& c : cases) {
    const encoded_frame frame = encode_case(c, 31);
    decoder_session s(decoder_of(c), {.format = c.format});
    ASSERT_TRUE(s.ready());
    dispatch_reset_table();  // the writers resolve under this decoder's option
    const std::vector<u8> layout = reference_output(frame, c.format, writer_model::chain::base, 0, kFill);
    std::vector<u8> buffer(layout.size(), kFill);
    ASSERT_EQ(s.decode_into(frame.bytes, buffer.size(), buffer.data()), 0) << c.name;
    ASSERT_EQ(s.output_size(), buffer.size()) << c.name;
    const std::vector<u8> want = reference_output(frame, c.format, uyvy8_chain_for(), 0, kFill);
    EXPECT_EQ(first_difference(buffer, want, reference_planes(frame, c.format)), "") << c.name;
  }
}

// ------------------------------------------------------------ push and pull

// Frames of different pictures (contents, quantisation, coding, output
// format; one of another size, which makes the push rebuild the plan) pushed
// with several in flight; every pull equals its own picture's reference.
TEST(DecodeEndToEndPushPull, EveryPullEqualsItsOwnReference) {
  constexpr u32 kSlots = 3;
  const e2e_case frames[] = {
      {"a", 64, 32, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(3, 8, gc::unary)},
      {"b", 64, 32, 10, 3, false, ZORVIK_FORMAT_UYVY8, quantised(nly2(3, 8, gc::unary), 3, 1)},
      {"c", 64, 32, 10, 3, false, ZORVIK_FORMAT_YUV10_444, nly2(3, 8, gc::unary)},
      {"d", 64, 32, 10, 3, false, ZORVIK_FORMAT_MONO8, quantised(nly2(3, 8, gc::unary), 5, 0)},
      {"e_other_size", 48, 20, 10, 3, false, ZORVIK_FORMAT_YUV8_PLANAR, nly2(3, 8, gc::raw)},
      {"f", 48, 20, 10, 3, false, ZORVIK_FORMAT_S410, uniform(quantised(nly2(3, 8, gc::raw), 2, 0))},
      {"g", 48, 20, 10, 3, false, ZORVIK_FORMAT_YUV16_PLANAR, nly2(3, 8, gc::raw)},
      {"h", 48, 20, 10, 3, false, ZORVIK_FORMAT_UYVY8, nly2(3, 8, gc::raw)},
  };
  constexpr u32 kFrames = std::size(frames);
  std::vector<encoded_frame> encoded;
  for (u32 i = 0; i < kFrames; ++i) encoded.push_back(encode_case(frames[i], 100 + i));
  std::vector<std::unique_ptr<capture>> outputs;
  for (u32 i = 0; i < kFrames; ++i) outputs.push_back(std::make_unique<capture>(encoded[i], frames[i].format));

  decoder_session s({.threads = 3, .slots = kSlots}, {.format = frames[0].format});
  ASSERT_TRUE(s.ready());
  dispatch_reset_table();  // the writers resolve under this decoder's option
  std::vector<u32> tickets(kFrames);
  auto pull = [&](u32 i) {
    EXPECT_EQ(s.pull(tickets[i]), 0) << "frame " << frames[i].name;
    const std::vector<u8> want = reference_output(encoded[i], frames[i].format, uyvy8_chain_for(), 0, kFill);
    EXPECT_EQ(first_difference(outputs[i]->bytes, want, outputs[i]->planes), "") << "frame " << frames[i].name;
    EXPECT_EQ(outputs[i]->once_each(), "") << "frame " << frames[i].name;
  };
  // A slot is pushed again only after its result was pulled.
  for (u32 i = 0; i < kFrames; ++i) {
    if (i >= kSlots) pull(i - kSlots);
    zorvik_set_format(s.cfg(), frames[i].format);
    ASSERT_EQ(s.push(encoded[i].bytes, outputs[i]->sink(), &tickets[i]), 0) << "push of frame " << frames[i].name;
  }
  for (u32 i = kFrames > kSlots ? kFrames - kSlots : 0; i < kFrames; ++i) pull(i);
}

// ------------------------------------------------------------ callbacks

// The output lines of each slice job, from the job layout: slices of
// `slice_height` lines, a last slice of one precinct row taken over by the
// job before it, and each job writing from 4 lines below its first line
// (from line 0 for the first job) to 4 lines below its last one (to the
// picture's end for the last job).
std::vector<u32> job_first_output_lines(u32 height, u32 slice_height) {
  u32 slices = (height + slice_height - 1) / slice_height;
  const u32 remainder = height % slice_height;
  if (slices >= 2 && ((remainder >= 1 && remainder <= 4) || (remainder == 0 && slice_height == 4))) --slices;
  std::vector<u32> first(slices);
  for (u32 j = 0; j < slices; ++j) first[j] = j == 0 ? 0 : j * slice_height + 4;
  return first;
}

// Every output line of every plane is written exactly once, and the lines of
// one slice job reach the callbacks in increasing order on its thread.
TEST(DecodeEndToEndCallbacks, EveryLineOnceAndInOrderWithinEachJob) {
  struct callback_case {
    u32 slice_height;
    u32 threads;
    u32 format;
    bool chroma_422;
  };
  const callback_case cases[] = {
      {4, 1, ZORVIK_FORMAT_YUV8_PLANAR, true},   {4, 4, ZORVIK_FORMAT_YUV16_PLANAR, false},
      {8, 3, ZORVIK_FORMAT_YUV8_PLANAR, true},   {8, 8, ZORVIK_FORMAT_V210_FULL_SCALE, true},
      {16, 2, ZORVIK_FORMAT_UYVY8, false},       {16, 6, ZORVIK_FORMAT_YUVA16_PLANAR, true},
      {32, 4, ZORVIK_FORMAT_YUV16_PLANAR, true},
  };
  for (const callback_case& k : cases) {
    const u32 components = k.format == ZORVIK_FORMAT_YUVA16_PLANAR ? 4 : 3;
    const e2e_case c{"callbacks", 64, 76, 10, components, k.chroma_422, k.format, nly2(3, k.slice_height, gc::mixed),
                     k.threads,   2};
    const std::string name = "slice height " + std::to_string(k.slice_height) + ", " + std::to_string(k.threads) +
                             " threads, format " + std::to_string(k.format);
    const encoded_frame frame = encode_case(c, 41);
    decoder_session s(decoder_of(c), {.format = c.format});
    ASSERT_TRUE(s.ready());
    dispatch_reset_table();  // the writers resolve under this decoder's option
    capture out(frame, c.format);
    ASSERT_EQ(s.decode(frame.bytes, out.sink()), 0) << name;
    EXPECT_FALSE(out.misuse.load()) << name;
    EXPECT_EQ(out.once_each(), "") << name;
    const std::vector<u32> first = job_first_output_lines(c.height, k.slice_height);
    auto job_of = [&](i32 line) {
      return u32(std::upper_bound(first.begin(), first.end(), u32(line)) - first.begin()) - 1;
    };
    for (const auto& [thread, visits] : out.by_thread) {
      // The last line seen per (job, plane) on this thread.
      std::map<std::pair<u32, u32>, i32> last;
      for (const capture::visit& v : visits) {
        const auto key = std::make_pair(job_of(v.line), v.plane);
        const auto it = last.find(key);
        if (it != last.end()) {
          EXPECT_GT(v.line, it->second) << name << ": plane " << v.plane << " line " << v.line << " came after line "
                                        << it->second << " of the same job";
        }
        last[key] = v.line;
      }
    }
    const std::vector<u8> want = reference_output(frame, c.format, uyvy8_chain_for(), 0, kFill);
    EXPECT_EQ(first_difference(out.bytes, want, out.planes), "") << name;
  }
}

}  // namespace
}  // namespace zorvik::test
