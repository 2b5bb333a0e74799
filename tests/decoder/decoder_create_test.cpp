// Decoder creation with the extreme values of every context option: either
// NULL, or a decoder whose memory stays within what the largest picture the
// decoder accepts can need, whatever the option's value. Measured with the
// library's allocation statistic; release frees everything again.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <string>

#include "base/aligned_alloc.h"
#include "base/base.h"
#include "base/config_objects.h"
#include "decoder/worker.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr u32 kMax = std::numeric_limits<u32>::max();
constexpr u32 kMode0 = ZORVIK_MEMORY_NEVER_REALLOCATE;
constexpr u32 kMode1 = ZORVIK_MEMORY_REALLOCATE_IF_NEEDED;
constexpr u32 kMode2 = ZORVIK_MEMORY_ALWAYS_REALLOCATE;

struct creation_case {
  const char* name;
  u32 max_width = 0;
  u32 max_height = 0;
  u32 stride = 0;  // default allocated line stride, 32-bit words
  u32 height = 0;  // default allocated height
  u32 mode = kMode1;
  u32 threads = 1;
  u32 slots = 2;
  bool must_fail = false;  // beyond the documented thread or slot bound
};

std::ostream& operator<<(std::ostream& os, const creation_case& c) { return os << c.name; }

// The largest picture the options let a decoder accept: the given limits
// (a zero in either selects 16384 x 8192), and no codestream describes more
// than 65535 x 65535.
struct largest_picture {
  u64 width;
  u64 height;
};

largest_picture largest_of(const creation_case& c) {
  const bool given = c.max_width != 0 && c.max_height != 0;
  return {std::min<u64>(given ? c.max_width : 16384, 65535), std::min<u64>(given ? c.max_height : 8192, 65535)};
}

// What a decoder may hold at most after creation. Every term follows the
// largest picture, never an option's raw value:
// - the decoder itself with one thread and its records: 8 MiB;
// - per thread a work area: 4 MiB of precinct records and 16 lines of the
//   widest picture (four components of 32-bit samples, with layout padding);
// - per slot its records, a header table of one such line and a slice-data
//   row per picture line;
// - in mode 0 the frame buffers of the tallest picture (two of them) and a
//   job per picture line.
u64 allowance(const creation_case& c) {
  const largest_picture p = largest_of(c);
  const u64 line_bytes = 4 * 4 * (p.width + 128);
  const u64 rows = p.height + 4;
  u64 bytes = u64{8} << 20;
  bytes += u64{c.threads} * ((u64{4} << 20) + 16 * line_bytes);
  bytes += u64{c.slots} * ((u64{64} << 10) + line_bytes + 32 * rows);
  if (c.mode == kMode0) bytes += 2 * rows * line_bytes + 256 * rows;
  return bytes;
}

const creation_case kCases[] = {
    {"defaults"},
    {.name = "limits_largest", .max_width = kMax, .max_height = kMax},
    {.name = "limits_one_by_one", .max_width = 1, .max_height = 1},
    {.name = "width_limit_alone_selects_defaults", .max_width = kMax},
    {.name = "stride_largest", .stride = kMax},
    {.name = "height_largest", .height = kMax},
    {.name = "height_ten_million", .height = 10'000'000},
    {.name = "stride_and_height_largest", .stride = kMax, .height = kMax},
    {.name = "stride_and_height_largest_mode2", .stride = kMax, .height = kMax, .mode = kMode2},
    {.name = "mode0_stride_and_height_largest", .stride = kMax, .height = kMax, .mode = kMode0},
    {.name = "mode0_height_ten_million", .stride = 64, .height = 10'000'000, .mode = kMode0},
    // With raised limits mode 0 asks for the frame buffers of a 65535 x
    // 65535 picture, which only a machine of that much memory grants (the
    // sanitizer builds abort instead of returning NULL), so the largest
    // limits are tried with the other modes.
    {.name = "everything_largest",
     .max_width = kMax,
     .max_height = kMax,
     .stride = kMax,
     .height = kMax,
     .mode = kMode1},
    {.name = "mode0_raised_limits_largest_defaults",
     .max_width = 4096,
     .max_height = 4096,
     .stride = kMax,
     .height = kMax,
     .mode = kMode0},
    {.name = "mode0_small_limits_largest_defaults",
     .max_width = 64,
     .max_height = 32,
     .stride = kMax,
     .height = kMax,
     .mode = kMode0},
    {.name = "mode_largest", .stride = 1024, .height = 64, .mode = kMax},
    {.name = "threads_at_bound", .threads = kMaxThreadCount},
    {.name = "threads_above_bound", .threads = kMaxThreadCount + 1, .must_fail = true},
    {.name = "threads_largest", .threads = kMax, .must_fail = true},
    {.name = "slots_at_bound", .stride = 1024, .height = 1080, .slots = kMaxSlotCount},
    {.name = "slots_above_bound", .slots = kMaxSlotCount + 1, .must_fail = true},
    {.name = "slots_largest", .slots = kMax, .must_fail = true},
    {.name = "threads_and_slots_at_bound_with_largest_defaults",
     .stride = kMax,
     .height = kMax,
     .threads = kMaxThreadCount,
     .slots = kMaxSlotCount},
};

class DecoderCreate : public ::testing::TestWithParam<creation_case> {};

// The options are written into the object directly, so that creation sees
// every value, also those that a setter refuses.
TEST_P(DecoderCreate, ExtremeOptionGivesNullOrADecoderWithinTheLargestPicturesNeeds) {
  const creation_case& c = GetParam();
  zorvik_ctx_options* options = zorvik_init_ctx_options();
  ASSERT_NE(options, nullptr);
  options->max_width = c.max_width;
  options->max_height = c.max_height;
  options->default_line_stride = c.stride;
  options->default_height = c.height;
  options->memory_management_mode = c.mode;
  options->thread_count = c.threads;
  options->slot_count = c.slots;

  const u64 held_before = mem_stats_current();
  mem_stats_reset_peak();
  ::testing::internal::CaptureStderr();
  zorvik_decoder* decoder = zorvik_init_decoder(options);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const u64 peak = mem_stats_peak() - held_before;

  EXPECT_LE(peak, allowance(c)) << "peak " << peak << " bytes";
  if (c.must_fail) {
    EXPECT_EQ(decoder, nullptr);
  }
  if (decoder == nullptr) {
    EXPECT_EQ(err.rfind("[!] ", 0), 0u) << "a creation failure prints its line: " << err;
  } else {
    EXPECT_EQ(err, "");
  }
  zorvik_release_decoder(decoder);
  EXPECT_EQ(mem_stats_current(), held_before) << "release leaves nothing held";
  zorvik_release_ctx_options(options);
}

INSTANTIATE_TEST_SUITE_P(Options, DecoderCreate, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<creation_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zorvik::test
