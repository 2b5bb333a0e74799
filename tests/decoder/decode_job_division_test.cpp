// Slice jobs of several slices: a codestream wholly readable at the push is
// decoded by fewer, longer slice jobs than it has slices, a progressive one by
// one job per slice. Whatever the division, every picture line reaches the
// begin-stripe callback exactly once, and the picture equals the reference
// model and the one-job-per-slice decode of the same codestream. The cases
// cover 2- and 4-line precincts, slices of one precinct row, a last slice of
// one precinct row taken over by the last job, a picture whose height is not
// a multiple of the slice height, 4:2:2, reduced resolutions, and one thread
// to many.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/plan_key.h"
#include "support/decoder_session.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

struct division_case {
  const char* name;
  u32 width, height;
  bool chroma_422;
  u32 NLy;  // 1: 2-line precincts, 2: 4-line precincts
  u32 slice_height;
  gcli_coding coding;
  u32 threads;
  u32 proxy;  // proxy width and height level (0: full resolution)
};

void PrintTo(const division_case& c, std::ostream* os) { *os << c.name; }

using gc = gcli_coding;

const division_case kCases[] = {
    // name, width, height, 4:2:2, NLy, slice height, coding, threads, proxy
    {"one_thread_one_job", 64, 96, false, 2, 8, gc::vertical, 1, 0},
    {"two_threads_jobs_of_several_slices", 64, 160, false, 2, 8, gc::mixed, 2, 0},
    {"three_threads_two_line_precincts", 64, 200, true, 1, 4, gc::significance_vertical, 3, 0},
    {"one_row_slices_four_lines", 48, 200, false, 2, 4, gc::vertical, 2, 0},
    {"one_row_slices_two_lines", 48, 98, true, 1, 2, gc::significance, 2, 0},
    // 1076 = 67 x 16 + 4: the last slice of one precinct row is folded.
    {"folded_last_slice", 32, 1076, false, 2, 16, gc::unary, 2, 0},
    {"folded_last_slice_one_thread", 32, 1076, false, 2, 16, gc::mixed, 1, 0},
    // 1080 = 67 x 16 + 8: a last short slice of its own.
    {"short_last_slice", 32, 1080, true, 1, 16, gc::significance, 3, 0},
    {"many_threads", 32, 520, false, 1, 4, gc::mixed, 15, 0},
    {"half_resolution", 64, 160, false, 2, 8, gc::mixed, 2, 1},
    {"quarter_resolution_one_thread", 64, 96, false, 2, 8, gc::vertical, 1, 2},
    {"half_resolution_two_line_precincts", 64, 200, false, 1, 4, gc::significance_vertical, 3, 1},
};

encoded_frame encode_case(const division_case& c) {
  encoder_settings settings;
  settings.NLx = 3;
  settings.NLy = c.NLy;
  settings.slice_height = c.slice_height;
  settings.coding = c.coding;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(make_test_image(c.width, c.height, 10, 3, c.chroma_422, 11), settings, &frame, &error))
      << error;
  return frame;
}

// The least a probe reads; the main headers of the cases end before.
constexpr u64 kProbeBytes = 232;

u32 reduced(u32 size, u32 levels) { return (size + (1u << levels) - 1) >> levels; }

// Slice jobs of the plan of the last push and the slices of the picture.
struct division {
  u32 jobs;
  u32 slices;
};

division division_of(zorvik_decoder* handle) {
  const job_bands bands = slice_bands_of(to_decoder(handle)->worker->key);
  return {bands.count, bands.units};
}

class DecodeJobDivision : public ::testing::TestWithParam<division_case> {};

TEST_P(DecodeJobDivision, EveryLineOnceAndTheSamePictureAsOneJobPerSlice) {
  const division_case& c = GetParam();
  const encoded_frame frame = encode_case(c);
  ASSERT_FALSE(frame.bytes.empty());
  const u32 width = reduced(c.width, c.proxy), height = reduced(c.height, c.proxy);
  decoder_session s({.threads = c.threads, .slots = 2}, {.proxy_w = c.proxy, .proxy_h = c.proxy});
  ASSERT_TRUE(s.ready());

  // The whole codestream at once: fewer jobs than slices (one for one thread).
  line_capture whole = line_capture::yuv16_444(width, height);
  ASSERT_EQ(s.decode(frame.bytes, whole.sink()), 0);
  EXPECT_EQ(whole.coverage(), "");
  const division cut = division_of(s.decoder());
  if (c.threads == 1) {
    EXPECT_EQ(cut.jobs, 1u);
  } else {
    EXPECT_GT(cut.jobs, 1u);
  }
  EXPECT_LT(cut.jobs, cut.slices) << "the case must give jobs of several slices";
  const auto want = c.proxy == 0 ? reference_yuv16_planar(frame) : reference_yuv16_planar_reduced(frame, c.proxy);
  const std::string diff = yuv16_difference(whole, want, width, height, c.chroma_422);
  EXPECT_TRUE(diff.empty()) << diff;

  // The same codestream arriving progressively: one job per slice.
  line_capture progressive = line_capture::yuv16_444(width, height);
  u32 ticket = 0;
  ASSERT_EQ(s.push_partial(frame.bytes, kProbeBytes, progressive.sink(), &ticket), 0);
  ASSERT_EQ(zorvik_dec_set_readable_codestream_bytes(s.decoder(), ticket, frame.bytes.size()), 0);
  ASSERT_EQ(s.pull(ticket), 0);
  EXPECT_EQ(progressive.coverage(), "");
  const division per_slice = division_of(s.decoder());
  EXPECT_EQ(per_slice.jobs, per_slice.slices);
  EXPECT_EQ(progressive.bytes(), whole.bytes());
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeJobDivision, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<division_case>& info) { return info.param.name; });

// Frames pushed ahead through a ring of slots, each wholly readable, keep the
// division and come out as their own picture.
TEST(DecodeJobDivisionPipeline, PushedFramesOfSeveralSlicesPerJobEachEqualTheReference) {
  const division_case c = kCases[2];
  const encoded_frame frame = encode_case(c);
  decoder_session s({.threads = c.threads, .slots = 3});
  ASSERT_TRUE(s.ready());
  constexpr u32 kFrames = 6;
  constexpr u32 kSlots = 3;
  std::vector<std::unique_ptr<line_capture>> outs;
  for (u32 i = 0; i < kFrames; ++i) outs.push_back(std::make_unique<line_capture>(3, c.height, 2 * u64{c.width}));
  const auto want = reference_yuv16_planar(frame);
  std::vector<u32> tickets(kFrames);
  auto pull = [&](u32 i) {
    ASSERT_EQ(s.pull(tickets[i]), 0) << i;
    EXPECT_EQ(outs[i]->coverage(), "") << i;
    const std::string diff = yuv16_difference(*outs[i], want, c.width, c.height, c.chroma_422);
    EXPECT_TRUE(diff.empty()) << "frame " << i << ": " << diff;
  };
  for (u32 i = 0; i < kFrames; ++i) {
    // A slot keeps its result until a push fills it again.
    if (i >= kSlots) pull(i - kSlots);
    ASSERT_EQ(s.push(frame.bytes, outs[i]->sink(), &tickets[i]), 0) << i;
  }
  const division cut = division_of(s.decoder());
  EXPECT_LT(cut.jobs, cut.slices);
  for (u32 i = kFrames - kSlots; i < kFrames; ++i) pull(i);
}

}  // namespace
}  // namespace zorvik::test
