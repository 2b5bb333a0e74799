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
#include "decoder/worker.h"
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

// Pushes the frame with only its main header readable, then makes the rest
// readable at once: the push's code, else the pull's.
i32 decode_progressively(decoder_session& s, const encoded_frame& frame, line_capture& capture,
                         u32* ticket_out = nullptr) {
  u32 ticket = 0;
  if (const i32 rc = s.push_partial(frame.bytes, kProbeBytes, capture.sink(), &ticket); rc != 0) return rc;
  if (ticket_out != nullptr) *ticket_out = ticket;
  if (const i32 rc = zorvik_dec_set_readable_codestream_bytes(s.decoder(), ticket, frame.bytes.size()); rc != 0) {
    return rc;
  }
  return s.pull(ticket);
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
  ASSERT_EQ(decode_progressively(s, frame, progressive), 0);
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

// A picture flat in its upper half and noise in its lower half: the slices
// of the lower half take many times the bytes of the upper ones.
encoded_frame encode_flat_over_noise(u32 width, u32 height, u32 slice_height) {
  encoder_image image = make_test_image(width, height, 10, 3, false, 21, false);
  for (auto& plane : image.planes) std::fill(plane.begin(), plane.begin() + plane.size() / 2, u16{512});
  encoder_settings settings;
  settings.NLx = 3;
  settings.NLy = 2;
  settings.slice_height = slice_height;
  settings.coding = gcli_coding::significance;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, settings, &frame, &error)) << error;
  return frame;
}

// The lines each slice job took in slot `slot`'s last frame, and the lines
// the plan gave it.
struct job_lines_seen {
  std::vector<std::pair<u32, u32>> taken, planned;
};

job_lines_seen job_lines_of(zorvik_decoder* handle, u32 slot) {
  const worker& w = *to_decoder(handle)->worker;
  job_lines_seen seen;
  for (u32 j = 0; j < slice_bands_of(w.key).count; ++j) {
    const slice_job_record& record = w.job_args[j].slice;
    seen.taken.emplace_back(record.row[slot].first_line, record.row[slot].line_count);
    seen.planned.emplace_back(record.first_line, record.line_count);
  }
  return seen;
}

// A wholly readable frame's later jobs are divided by the bytes of their
// slices: on this picture their lines differ from the plan's, the first job
// of each thread keeps the plan's, and the picture is still every line once
// and equal to the reference. The same codestream arriving progressively
// keeps the plan's lines in every job.
TEST(DecodeJobDivisionByBytes, LaterJobsFollowTheBytesAndEveryLineIsWrittenOnce) {
  constexpr u32 kWidth = 64, kHeight = 256, kThreads = 3;
  const encoded_frame frame = encode_flat_over_noise(kWidth, kHeight, 8);
  ASSERT_FALSE(frame.bytes.empty());
  ASSERT_GT(frame.slice_offsets.size(), 4u * kThreads * 2) << "the case must give tapered jobs";
  const auto want = reference_yuv16_planar(frame);

  decoder_session s({.threads = kThreads, .slots = 2});
  ASSERT_TRUE(s.ready());
  line_capture whole = line_capture::yuv16_444(kWidth, kHeight);
  ASSERT_EQ(s.decode(frame.bytes, whole.sink()), 0);
  EXPECT_EQ(whole.coverage(), "");
  EXPECT_EQ(yuv16_difference(whole, want, kWidth, kHeight, false), "");
  const job_lines_seen divided = job_lines_of(s.decoder(), 0);
  ASSERT_GT(divided.taken.size(), kThreads);
  for (u32 j = 0; j < kThreads; ++j) EXPECT_EQ(divided.taken[j], divided.planned[j]) << "job " << j;
  EXPECT_NE(divided.taken, divided.planned);
  u32 next = 0;
  for (const auto& [first, count] : divided.taken) {
    EXPECT_EQ(first, next);
    EXPECT_GT(count, 0u);
    next = first + count;
  }
  EXPECT_EQ(next, kHeight);

  line_capture progressive = line_capture::yuv16_444(kWidth, kHeight);
  u32 ticket = 0;
  ASSERT_EQ(decode_progressively(s, frame, progressive, &ticket), 0);
  EXPECT_EQ(progressive.coverage(), "");
  EXPECT_EQ(progressive.bytes(), whole.bytes());
  const job_lines_seen planned = job_lines_of(s.decoder(), ticket % 2);
  EXPECT_EQ(planned.taken, planned.planned);
}

// Damage in the divided part of a frame: the frame gives the code that the
// plan's division gives it, and the next frame decodes. A broken slice
// header is found while the bytes are measured; a last precinct reaching
// past the codestream when the last job's bytes are taken; a precinct that
// ends one of the plan's jobs (its last row of look-ahead) and claims bytes
// past the codestream fails that job's bytes, although the measuring walk
// alone would first miss the slice header after it.
TEST(DecodeJobDivisionByBytes, DamageInTheDividedPartGivesItsCode) {
  constexpr u32 kWidth = 64, kHeight = 256, kThreads = 3, kSliceHeight = 8;
  constexpr i32 kWrongSliceHeader = -40993;
  constexpr i32 kJobBytesBeyondEnd = -41001;
  const encoded_frame frame = encode_flat_over_noise(kWidth, kHeight, kSliceHeight);
  decoder_session s({.threads = kThreads, .slots = 2});
  ASSERT_TRUE(s.ready());
  line_capture good = line_capture::yuv16_444(kWidth, kHeight);
  ASSERT_EQ(s.decode(frame.bytes, good.sink()), 0);
  const job_bands bands = slice_bands_of(to_decoder(s.decoder())->worker->key);
  ASSERT_EQ(bands.taper, 1u);
  const u32 broken_slice = bands.units - 3;
  const u32 broken_job = bands.band_of_row(u64{broken_slice} * kSliceHeight);
  ASSERT_GE(broken_job, kThreads) << "the damage must lie after the fixed jobs";
  // The last precinct row the plan's job walks: two rows of 4 lines past its
  // own lines.
  const u32 look_ahead_end_row = (bands.first(broken_job) + bands.rows(broken_job)) / 4 + 1;
  ASSERT_LT(look_ahead_end_row + 1, frame.precinct_offsets.size());

  struct damage {
    const char* name;
    size_t at;
    u8 value;
    i32 code;
  };
  const damage damages[] = {
      {"slice_index", frame.slice_offsets[broken_slice] + 5, u8(frame.bytes[frame.slice_offsets[broken_slice] + 5] ^ 1),
       kWrongSliceHeader},
      {"last_precinct_length", frame.precinct_offsets.back(), 0xFF, kJobBytesBeyondEnd},
      {"length_ending_a_planned_job", frame.precinct_offsets[look_ahead_end_row], 0xFF, kJobBytesBeyondEnd},
  };
  for (const damage& d : damages) {
    std::vector<u8> bytes = frame.bytes;
    bytes[d.at] = d.value;
    line_capture broken = line_capture::yuv16_444(kWidth, kHeight);
    EXPECT_EQ(s.decode(bytes, broken.sink()), d.code) << d.name;
    line_capture next = line_capture::yuv16_444(kWidth, kHeight);
    ASSERT_EQ(s.decode(frame.bytes, next.sink()), 0) << d.name;
    EXPECT_EQ(next.bytes(), good.bytes()) << d.name;
  }
}

}  // namespace
}  // namespace zorvik::test
