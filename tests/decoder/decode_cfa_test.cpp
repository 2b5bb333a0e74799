// End-to-end decoding of colour-filter-array pictures at full resolution:
// codestreams written by the test-side encoder go through the public entry
// points as MONO16 mosaics and are compared with the whole-frame reference
// model (reference_cfa_mosaic). The cases cover every remainder of the mosaic
// height modulo 4, whole-frame bands of one precinct row and bands taller
// than the picture, no non-linear transform and both kinds of transform; a
// begin-stripe callback that fails in one band fails the frame; and frames
// pipelined through a full ring of slots each come out as their own decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/aligned_alloc.h"
#include "base/base.h"
#include "base/ret_codes.h"
#include "decoder/plan_key.h"
#include "support/header_writer.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr u8 kFill = 0xA5;  // bytes no writer should touch

// ------------------------------------------------------------ frames

// The transform the header signals: none, the quadratic form (the encoder's
// own setting), or the extended form of the same parameters (the header
// rewritten with another mode field).
enum class nlt_kind { none, quadratic, extended };

struct cfa_case {
  const char* name;
  u32 width, height;  // of the component planes; the mosaic is 2 width x (2 height - pad)
  u32 depth;
  u32 pad_lines;
  u32 slice_height;  // component rows
  nlt_kind nlt = nlt_kind::none;
  u32 NLx = 3;
  u32 threads = 3;
};

std::ostream& operator<<(std::ostream& os, const cfa_case& c) { return os << c.name; }

u32 mosaic_width(const cfa_case& c) { return 2 * c.width; }
u32 mosaic_height(const cfa_case& c) { return 2 * c.height - c.pad_lines; }

// The header of `frame` rewritten with the extended transform (mode 2) in
// place of the quadratic one; the group keeps its size, so nothing moves.
void make_extended(encoded_frame& frame) {
  header_spec spec = frame.spec;
  spec.ext.nlt.m = 2;
  const written_header header = write_main_header(spec);
  ASSERT_EQ(header.header_length, frame.header_length);
  std::copy(header.bytes.begin(), header.bytes.begin() + static_cast<i64>(header.header_length), frame.bytes.begin());
  frame.spec = spec;
}

encoded_frame encode_case(const cfa_case& c, u32 seed, u8 Q = 0, void (*adjust)(encoder_image&) = nullptr) {
  encoder_image image = make_test_image(c.width, c.height, c.depth, 4, false, seed);
  image.cfa = true;
  image.cfa_pad_lines = c.pad_lines;
  if (adjust != nullptr) adjust(image);
  encoder_settings s;
  s.NLx = c.NLx;
  s.NLy = 1;
  s.Ppoc = 1;
  s.slice_height = c.slice_height;
  s.coding = gcli_coding::mixed;
  s.seed = seed;
  // Coded at 16 bits, a transformed picture needs a little quantisation to
  // keep every code group within 15 bit-planes.
  s.Q = c.nlt == nlt_kind::none ? Q : u8(Q + 2);
  s.cfa_quadratic_nlt = c.nlt != nlt_kind::none;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, s, &frame, &error)) << c.name << ": " << error;
  if (c.nlt == nlt_kind::extended) make_extended(frame);
  return frame;
}

// The bytes of a MONO16 mosaic as the reference model gives it.
std::vector<u8> mosaic_bytes(const encoded_frame& frame) {
  const std::vector<u16> mosaic = reference_cfa_mosaic(frame);
  std::vector<u8> bytes(mosaic.size() * 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), mosaic.data(), bytes.size());
  return bytes;
}

std::string first_difference(const std::vector<u8>& got, const std::vector<u8>& want, u32 mosaic_width) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
  for (size_t i = 0; i + 1 < got.size(); i += 2) {
    if (got[i] != want[i] || got[i + 1] != want[i + 1]) {
      const size_t sample = i / 2;
      return "mosaic row " + std::to_string(sample / mosaic_width) + " column " +
             std::to_string(sample % mosaic_width) + ": " + std::to_string(got[i] | got[i + 1] << 8) + ", expected " +
             std::to_string(want[i] | want[i + 1] << 8);
    }
  }
  return "";
}

// ------------------------------------------------------------ decoder

class session {
 public:
  session(u32 threads, u32 slots, u32 memory_mode = ZORVIK_MEMORY_REALLOCATE_IF_NEEDED) {
    zorvik_ctx_options* ctx = zorvik_init_ctx_options();
    zorvik_set_thread_count(ctx, threads);
    zorvik_set_slot_count(ctx, slots);
    zorvik_set_memory_management_mode(ctx, memory_mode);
    decoder_ = zorvik_init_decoder(ctx);
    zorvik_release_ctx_options(ctx);
    cfg_ = zorvik_init_image_format_cfg();
    options_ = zorvik_init_decode_options();
    geometry_ = zorvik_init_image_geometry();
    output_ = zorvik_init_image_geometry();
    if (cfg_) zorvik_set_format(cfg_, ZORVIK_FORMAT_MONO16);
  }
  ~session() {
    zorvik_release_image_geometry(output_);
    zorvik_release_image_geometry(geometry_);
    zorvik_release_decode_options(options_);
    zorvik_release_image_format_cfg(cfg_);
    zorvik_release_decoder(decoder_);
  }
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  bool ready() const { return decoder_ && cfg_ && options_ && geometry_ && output_; }

  zorvik_decoder* decoder_ = nullptr;
  zorvik_image_format_cfg* cfg_ = nullptr;
  zorvik_decode_options* options_ = nullptr;
  zorvik_image_geometry* geometry_ = nullptr;
  zorvik_image_geometry* output_ = nullptr;
};

// The mosaic of one frame through the stripe callbacks: each begin call for
// component row Y hands out mosaic rows 2Y and 2Y + 1 (4 x mosaic width
// bytes) of a copy of the whole mosaic, with room for the second row of the
// last line even when the mosaic ends after its first row. Every call is
// checked and logged in call order.
struct mosaic_capture {
  u32 width = 0, height = 0;  // mosaic
  u32 slot = 0xFFFFFFFFu;     // the slot every call must name (any while unset)
  i64 fail_line = -1;         // the begin callback returns NULL for this line
  std::vector<u8> bytes;
  std::atomic<bool> misuse{false};
  std::mutex mutex;
  std::vector<i32> begun, ended;
  std::vector<u32> begin_count;  // per line

  mosaic_capture(u32 w, u32 h) : width(w), height(h) { reset(); }
  void reset() {
    bytes.assign(size_t(4) * width * ((height + 1) / 2), kFill);
    begun.clear();
    ended.clear();
    begin_count.assign((height + 1) / 2, 0);
    misuse = false;
  }
  std::vector<u8> mosaic() const { return {bytes.begin(), bytes.begin() + 2 * i64{width} * height}; }
  bool wrong(u32 s, u32 plane, i32 line, u64 size) const {
    return (slot != 0xFFFFFFFFu && s != slot) || plane != 0 || line < 0 || 2 * i64{line} >= height ||
           size != 4 * u64{width};
  }
  static u8* begin(u32 s, u32 plane, i32 line, u64 size, void* user) {
    auto* self = static_cast<mosaic_capture*>(user);
    if (self->wrong(s, plane, line, size)) {
      self->misuse = true;
      return nullptr;
    }
    std::lock_guard lock(self->mutex);
    self->begun.push_back(line);
    ++self->begin_count[size_t(line)];
    if (line == self->fail_line) return nullptr;
    return self->bytes.data() + size_t(4) * self->width * size_t(line);
  }
  static void end(u32 s, u32 plane, i32 line, u64 size, u8* dst, void* user) {
    auto* self = static_cast<mosaic_capture*>(user);
    // Rows of component lines below the mosaic end with a null destination.
    const bool inside = 2 * i64{line} < self->height;
    if ((inside && self->wrong(s, plane, line, size)) || (inside != (dst != nullptr))) self->misuse = true;
    std::lock_guard lock(self->mutex);
    self->ended.push_back(line);
  }
  // Every line inside the mosaic begun once.
  bool each_line_once() const {
    return std::all_of(begin_count.begin(), begin_count.end(), [](u32 n) { return n == 1; });
  }
};

i32 decode_with_callback(session& s, const encoded_frame& frame, mosaic_capture& out) {
  return zorvik_decode_with_callback(s.decoder_, s.options_, s.cfg_, frame.bytes.size(), frame.bytes.data(),
                                     &mosaic_capture::begin, &mosaic_capture::end, &out, s.geometry_, s.output_);
}

// Rows per whole-frame job that the plan picks for this case, from the
// process's level-2 cache.
u32 band_rows(const cfa_case& c) {
  // The line layout of a colour-filter-array picture is at least the four
  // component widths; the exact width only matters for very large pictures.
  const i32 line_width = static_cast<i32>(4 * c.width);
  return static_cast<u32>(rows_per_job(2, static_cast<i32>(c.slice_height), line_width));
}

// ------------------------------------------------------------ the table

const cfa_case kCases[] = {
    // Every remainder of the mosaic height modulo 4.
    {"pad0", 21, 12, 10, 0, 4},
    {"pad1", 21, 12, 10, 1, 4},
    {"pad2", 21, 12, 10, 2, 4},
    {"pad3", 21, 12, 10, 3, 4},
    // Whole-frame bands of one precinct row (slices of one precinct).
    {"bands_of_one_precinct", 34, 14, 12, 1, 2},
    {"bands_of_one_precinct_pad3", 17, 10, 8, 3, 2},
    // Bands taller than the picture: one pass job and one output job.
    {"one_band_taller_than_picture", 40, 10, 12, 2, 64},
    {"one_band_pad0", 9, 6, 8, 0, 64, nlt_kind::none, 2},
    // Bands of several precinct rows that end inside a slice.
    {"wide_bands_of_8", 70, 24, 12, 0, 8, nlt_kind::none, 4, 4},
    // The non-linear transforms: coded at 16 bits, mapped by the table.
    {"quadratic_nlt", 30, 12, 12, 0, 4, nlt_kind::quadratic},
    {"quadratic_nlt_pad3_one_band", 25, 8, 12, 3, 64, nlt_kind::quadratic},
    {"extended_nlt", 30, 12, 12, 1, 4, nlt_kind::extended},
    {"extended_nlt_single_precinct_bands", 19, 10, 10, 2, 2, nlt_kind::extended},
    // Slice jobs of several slices each, whose whole-frame bands meet
    // several jobs (one job for one thread; eight jobs of 2 or 3 slices for
    // two threads; five threads: one job per slice, some of two).
    {"one_job_of_ten_slices", 24, 40, 10, 1, 4, nlt_kind::none, 3, 1},
    {"jobs_of_several_slices", 24, 80, 10, 2, 4, nlt_kind::none, 3, 2},
    {"jobs_of_several_slices_bands_of_8", 30, 96, 12, 3, 8, nlt_kind::quadratic, 3, 2},
    {"jobs_of_one_row_slices", 20, 84, 10, 0, 2, nlt_kind::none, 3, 5},
};

class DecodeCfa : public ::testing::TestWithParam<cfa_case> {};

TEST_P(DecodeCfa, CallbackDecodeEqualsTheReferenceMosaic) {
  const cfa_case& c = GetParam();
  const encoded_frame frame = encode_case(c, 3);
  ASSERT_FALSE(frame.bytes.empty());
  session s(c.threads, 2);
  ASSERT_TRUE(s.ready());
  mosaic_capture out(mosaic_width(c), mosaic_height(c));
  ASSERT_EQ(decode_with_callback(s, frame, out), 0);
  EXPECT_EQ(zorvik_get_image_width(s.geometry_), mosaic_width(c));
  EXPECT_EQ(zorvik_get_image_height(s.geometry_), mosaic_height(c));
  EXPECT_EQ(zorvik_get_is_bayer(s.geometry_), 1);
  EXPECT_FALSE(out.misuse.load()) << "a callback was called outside the mosaic or with a wrong size";
  EXPECT_TRUE(out.each_line_once());
  // Every component row ends once, also the last one when it lies wholly
  // below the mosaic.
  EXPECT_EQ(out.ended.size(), size_t(c.height - c.pad_lines / 2));
  EXPECT_EQ(first_difference(out.mosaic(), mosaic_bytes(frame), mosaic_width(c)), "");
  // The line after the mosaic's last row in the last line is never written.
  if (mosaic_height(c) % 2 == 1) {
    const size_t tail = size_t(2) * mosaic_width(c) * mosaic_height(c);
    EXPECT_TRUE(
        std::all_of(out.bytes.begin() + static_cast<i64>(tail), out.bytes.end(), [](u8 b) { return b == kFill; }));
  }
}

TEST_P(DecodeCfa, BufferDecodeEqualsTheReferenceMosaic) {
  const cfa_case& c = GetParam();
  const encoded_frame frame = encode_case(c, 4);
  session s(c.threads, 2);
  ASSERT_TRUE(s.ready());
  ASSERT_EQ(zorvik_dec_probe2(s.decoder_, frame.bytes.size(), frame.bytes.data(), s.geometry_), 0);
  ASSERT_EQ(zorvik_dec_validate_output_config(s.decoder_, s.cfg_, s.options_, s.geometry_, s.output_), 0);
  const std::vector<u8> want = mosaic_bytes(frame);
  ASSERT_EQ(zorvik_get_uncompressed_buffer_size(s.output_, s.cfg_), want.size());
  std::vector<u8> buffer(want.size(), kFill);
  ASSERT_EQ(zorvik_decode(s.decoder_, s.options_, s.cfg_, frame.bytes.size(), frame.bytes.data(), buffer.size(),
                          buffer.data(), s.geometry_, s.output_),
            0);
  EXPECT_EQ(first_difference(buffer, want, mosaic_width(c)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeCfa, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<cfa_case>& info) { return std::string(info.param.name); });

// The band heights the table means to cover really come out of the plan.
// Component 2, coded without decomposition, at mid-level in every odd row:
// the band line of each precinct's second line is all zero (and left
// unwritten by the decoder) right after the first line's coded one.
TEST(DecodeCfaZeroRows, UndecomposedRowsAtMidLevelDecodeToTheReference) {
  const cfa_case c{"mid_level_odd_rows", 40, 24, 12, 0, 8};
  const encoded_frame frame = encode_case(c, 7, 0, [](encoder_image& image) {
    for (u32 y = 1; y < image.height; y += 2) {
      for (u32 x = 0; x < image.width; ++x) image.at(2, x, y) = u16(1u << (image.bit_depth - 1));
    }
  });
  ASSERT_FALSE(frame.bytes.empty());
  session s(c.threads, 2);
  ASSERT_TRUE(s.ready());
  mosaic_capture out(mosaic_width(c), mosaic_height(c));
  ASSERT_EQ(decode_with_callback(s, frame, out), 0);
  EXPECT_EQ(first_difference(out.mosaic(), mosaic_bytes(frame), mosaic_width(c)), "");
}

TEST(DecodeCfaBands, TableCoversSinglePrecinctBandsAndBandsTallerThanThePicture) {
  const cfa_case one_precinct = kCases[4];
  const cfa_case taller = kCases[6];
  if (band_rows(taller) < taller.height) GTEST_SKIP() << "the level-2 cache holds fewer rows than the picture";
  EXPECT_EQ(band_rows(one_precinct), 2u);
  EXPECT_GE(band_rows(taller), taller.height);
}

// ------------------------------------------------------------ failing callback

// A begin-stripe callback that returns NULL for a line of band k fails the
// frame with -43949: the lines of that band before it are written, the rest
// of that band is not begun, and with one thread nothing else begins after
// the failure. The decoder then decodes the next frame.
TEST(DecodeCfaFailure, NullFromBeginStripeInBandKFailsTheFrameAndNoLaterBandStarts) {
  const cfa_case c{"failure", 24, 16, 10, 0, 4};
  const encoded_frame frame = encode_case(c, 5);
  const u32 rows = band_rows(c);
  ASSERT_EQ(rows, 4u) << "a level-2 cache below 384 bytes changes the bands";
  for (u32 threads : {1u, 4u}) {
    for (i64 fail_line : {i64{0}, i64{5}, i64{11}}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", NULL for line " + std::to_string(fail_line));
      session s(threads, 2);
      ASSERT_TRUE(s.ready());
      mosaic_capture out(mosaic_width(c), mosaic_height(c));
      out.fail_line = fail_line;
      ASSERT_EQ(decode_with_callback(s, frame, out), RC_BEGIN_STRIPE_RETURNED_NULL);
      EXPECT_FALSE(out.misuse.load());
      const std::vector<u8> want = mosaic_bytes(frame);
      const u32 band_first = static_cast<u32>(fail_line) / rows * rows;
      {
        std::lock_guard lock(out.mutex);
        // Within the failing band: the lines before the failing one are
        // written and ended, none after it is begun.
        for (u32 y = band_first; y < c.height; ++y) {
          if (y / rows != band_first / rows) break;
          if (y < fail_line) {
            EXPECT_EQ(out.begin_count[y], 1u) << "line " << y;
            const size_t at = size_t(4) * mosaic_width(c) * y;
            EXPECT_TRUE(std::equal(want.begin() + static_cast<i64>(at),
                                   want.begin() + static_cast<i64>(at + 4 * mosaic_width(c)),
                                   out.bytes.begin() + static_cast<i64>(at)))
                << "line " << y;
          } else if (y > fail_line) {
            EXPECT_EQ(out.begin_count[y], 0u) << "line " << y << " begun after the failure in its band";
          }
        }
        EXPECT_EQ(std::count(out.ended.begin(), out.ended.end(), static_cast<i32>(fail_line)), 0)
            << "the failing line was ended";
        if (threads == 1) {
          ASSERT_FALSE(out.begun.empty());
          EXPECT_EQ(out.begun.back(), static_cast<i32>(fail_line)) << "a band began after the failure";
        }
      }
      // The decoder stays usable.
      mosaic_capture next(mosaic_width(c), mosaic_height(c));
      ASSERT_EQ(decode_with_callback(s, frame, next), 0);
      EXPECT_EQ(first_difference(next.mosaic(), want, mosaic_width(c)), "");
    }
  }
}

// ------------------------------------------------------------ pipelining

// Callbacks shared by every frame of a run, so that the plan stays the same
// from push to push: each slot has its own mosaic, emptied when the slot
// is pulled.
struct slot_mosaics {
  std::vector<std::unique_ptr<mosaic_capture>> slots;
  slot_mosaics(u32 count, u32 width, u32 height) {
    for (u32 i = 0; i < count; ++i) {
      slots.push_back(std::make_unique<mosaic_capture>(width, height));
      slots.back()->slot = i;
    }
  }
  static u8* begin(u32 slot, u32 plane, i32 line, u64 size, void* user) {
    auto* self = static_cast<slot_mosaics*>(user);
    if (slot >= self->slots.size()) return nullptr;
    return mosaic_capture::begin(slot, plane, line, size, self->slots[slot].get());
  }
  static void end(u32 slot, u32 plane, i32 line, u64 size, u8* dst, void* user) {
    auto* self = static_cast<slot_mosaics*>(user);
    if (slot < self->slots.size()) mosaic_capture::end(slot, plane, line, size, dst, self->slots[slot].get());
  }
};

// Frames of different contents and quantisation (one plan key), pushed into
// a full ring of 2 to 4 slots on many threads: the slice jobs of a frame
// overlap the whole-frame jobs of the frame before it, which share the one
// pair of frame buffers. Every pull equals the single-frame decode of its
// frame and the reference.
TEST(DecodeCfaPipeline, EveryPullEqualsTheSingleFrameDecodeOfItsFrame) {
  // One job per slice (six threads, five slices); one slice job per frame
  // (one thread); jobs of several slices (two threads, twenty slices).
  const cfa_case shapes[] = {
      {"pipelined", 36, 20, 12, 1, 4, nlt_kind::none, 3, 6},
      {"pipelined_one_job", 36, 20, 12, 1, 4, nlt_kind::none, 3, 1},
      {"pipelined_long_jobs", 36, 80, 12, 1, 4, nlt_kind::none, 3, 2},
  };
  for (const auto& [shape, nlt] : {std::pair{shapes[0], nlt_kind::none}, std::pair{shapes[0], nlt_kind::quadratic},
                                   std::pair{shapes[1], nlt_kind::none}, std::pair{shapes[1], nlt_kind::quadratic},
                                   std::pair{shapes[2], nlt_kind::none}, std::pair{shapes[2], nlt_kind::quadratic}}) {
    cfa_case c = shape;
    c.nlt = nlt;
    SCOPED_TRACE(c.name);
    constexpr u32 kFrames = 9;
    std::vector<encoded_frame> frames;
    std::vector<std::vector<u8>> single;
    {
      session alone(2, 2);
      ASSERT_TRUE(alone.ready());
      for (u32 i = 0; i < kFrames; ++i) {
        frames.push_back(encode_case(c, 20 + i, u8(i % 3)));
        mosaic_capture out(mosaic_width(c), mosaic_height(c));
        ASSERT_EQ(decode_with_callback(alone, frames.back(), out), 0) << "frame " << i;
        single.push_back(out.mosaic());
        ASSERT_EQ(first_difference(single.back(), mosaic_bytes(frames.back()), mosaic_width(c)), "") << "frame " << i;
      }
      ASSERT_NE(single[0], single[1]) << "the frames must differ";
    }
    for (u32 slots = 2; slots <= 4; ++slots) {
      SCOPED_TRACE(std::to_string(slots) + " slots, " + (nlt == nlt_kind::none ? "no transform" : "quadratic"));
      session s(c.threads, slots);
      ASSERT_TRUE(s.ready());
      slot_mosaics out(slots, mosaic_width(c), mosaic_height(c));
      std::vector<u32> tickets(kFrames, 0xFFFFFFFFu);
      auto pull = [&](u32 i) {
        ASSERT_EQ(zorvik_decode_pull(s.decoder_, tickets[i]), 0) << "frame " << i;
        mosaic_capture& got = *out.slots[tickets[i]];
        EXPECT_FALSE(got.misuse.load()) << "frame " << i;
        EXPECT_TRUE(got.each_line_once()) << "frame " << i;
        EXPECT_EQ(first_difference(got.mosaic(), single[i], mosaic_width(c)), "") << "frame " << i;
        got.reset();
      };
      for (u32 i = 0; i < kFrames; ++i) {
        if (i >= slots) pull(i - slots);
        ASSERT_EQ(zorvik_decode_push_with_callback(s.decoder_, s.options_, s.cfg_, frames[i].bytes.size(),
                                                   frames[i].bytes.data(), &slot_mosaics::begin, &slot_mosaics::end,
                                                   &out, s.geometry_, s.output_, &tickets[i]),
                  0)
            << "push of frame " << i;
        ASSERT_LT(tickets[i], slots);
      }
      for (u32 i = kFrames - slots; i < kFrames; ++i) pull(i);
    }
  }
}

// ------------------------------------------------------------ claims beyond the data

// The frame with its header rewritten to claim a mosaic of `width` x `height`
// in front of the small picture's slices: a codestream of a few hundred
// bytes that cannot hold the slices of the claim. Frame buffers for a
// 16384 x 8192 mosaic would take about 1 GiB.
encoded_frame with_claimed_mosaic(const encoded_frame& small, u16 width, u16 height) {
  encoded_frame claim = small;
  claim.spec.pih.Wf = width;
  claim.spec.pih.Hf = height;
  const written_header header = write_main_header(claim.spec);
  EXPECT_EQ(header.header_length, small.header_length);
  std::copy(header.bytes.begin(), header.bytes.begin() + static_cast<i64>(header.header_length), claim.bytes.begin());
  return claim;
}

// A begin-stripe callback for frames that must fail: one scratch line of
// room for any line (one thread only, so no two calls share it at once).
struct scratch_line {
  std::vector<u8> bytes = std::vector<u8>(size_t(1) << 20);
  static u8* begin(u32, u32, i32, u64 size, void* user) {
    auto* self = static_cast<scratch_line*>(user);
    return size <= self->bytes.size() ? self->bytes.data() : nullptr;
  }
};

// Bytes the decoder may hold, above what it held before, while it decodes
// a claim that its codestream cannot back: a few work-area lines of the
// claimed width and the records of its slice jobs, far below the claim's
// frame buffers.
constexpr u64 kClaimPeakBound = u64{32} << 20;

struct claim_case {
  const char* name;
  u32 memory_mode;
  bool half_resolution;  // proxy 1 x 1: no whole-frame jobs, no frame buffers
};

const claim_case kClaimCases[] = {
    {"grow_if_needed_full_resolution", ZORVIK_MEMORY_REALLOCATE_IF_NEEDED, false},
    {"always_reallocate_full_resolution", ZORVIK_MEMORY_ALWAYS_REALLOCATE, false},
    {"grow_if_needed_half_resolution", ZORVIK_MEMORY_REALLOCATE_IF_NEEDED, true},
};

// A short codestream claiming the largest mosaic the default limits accept
// fails without the decoder taking memory in proportion to the claim, keeps
// nothing of it, and the decoder then decodes a known-good frame.
TEST(DecodeCfaClaim, ShortCodestreamClaimingAHugeMosaicFailsWithoutTakingItsMemory) {
  const cfa_case c{"small", 24, 16, 10, 0, 4};
  const encoded_frame good = encode_case(c, 6);
  const encoded_frame claim = with_claimed_mosaic(good, 16384, 8192);
  ASSERT_LT(claim.bytes.size(), 4096u);
  for (const claim_case& k : kClaimCases) {
    SCOPED_TRACE(k.name);
    session s(1, 2, k.memory_mode);
    ASSERT_TRUE(s.ready());
    if (k.half_resolution) {
      ASSERT_EQ(zorvik_dec_set_proxy(s.options_, 1, 1), 0);
    }
    scratch_line out;
    const u64 held_before = mem_stats_current();
    mem_stats_reset_peak();
    const i32 rc = zorvik_decode_with_callback(s.decoder_, s.options_, s.cfg_, claim.bytes.size(), claim.bytes.data(),
                                               &scratch_line::begin, nullptr, &out, s.geometry_, s.output_);
    const u64 peak = mem_stats_peak() - held_before;
    EXPECT_LT(rc, 0);
    EXPECT_EQ(zorvik_get_image_width(s.geometry_), 16384u) << "the probe reports the claim";
    EXPECT_LE(peak, kClaimPeakBound) << "peak " << peak << " bytes";
    if (k.half_resolution) {
      ASSERT_EQ(zorvik_dec_set_proxy(s.options_, 0, 0), 0);
    }
    mosaic_capture next(mosaic_width(c), mosaic_height(c));
    ASSERT_EQ(decode_with_callback(s, good, next), 0);
    EXPECT_EQ(first_difference(next.mosaic(), mosaic_bytes(good), mosaic_width(c)), "");
  }
}

// The same claim pushed with only its first bytes readable is refused by the
// push itself: it never waits for bytes that the total size cannot hold.
TEST(DecodeCfaClaim, PartialPushOfAClaimBeyondItsTotalSizeFailsAtOnce) {
  const cfa_case c{"small", 24, 16, 10, 0, 4};
  const encoded_frame good = encode_case(c, 7);
  const encoded_frame claim = with_claimed_mosaic(good, 16384, 8192);
  session s(1, 2);
  ASSERT_TRUE(s.ready());
  scratch_line out;
  const u64 held_before = mem_stats_current();
  mem_stats_reset_peak();
  u32 ticket = 0xFFFFFFFFu;
  const i32 rc = zorvik_decode_push_partial_with_callback(s.decoder_, s.options_, s.cfg_, claim.bytes.size(), 232,
                                                          claim.bytes.data(), &scratch_line::begin, nullptr, &out,
                                                          s.geometry_, s.output_, &ticket);
  EXPECT_LT(rc, 0);
  EXPECT_LE(mem_stats_peak() - held_before, kClaimPeakBound);
  if (rc == 0) {
    // A push that was taken waits for the rest: hand it over so that the
    // frame ends and the decoder stays usable for the check below.
    ASSERT_LT(ticket, 2u);
    zorvik_dec_set_readable_codestream_bytes(s.decoder_, ticket, static_cast<i64>(claim.bytes.size()));
    EXPECT_LT(zorvik_decode_pull(s.decoder_, ticket), 0);
  }
  mosaic_capture next(mosaic_width(c), mosaic_height(c));
  ASSERT_EQ(decode_with_callback(s, good, next), 0);
  EXPECT_EQ(first_difference(next.mosaic(), mosaic_bytes(good), mosaic_width(c)), "");
}

// Mode 0 pre-sizes at creation what the largest picture within the limits
// needs, however large the default sizes: with the largest defaults and
// limits of exactly this mosaic, the frame decodes without reallocation, and
// the decoder holds less than the defaults' raw values would take.
TEST(DecodeCfaClaim, NeverReallocatingDecoderWithLargestDefaultsDecodesAtItsLimits) {
  const cfa_case c{"at_the_limits", 24, 16, 10, 1, 4};
  const encoded_frame frame = encode_case(c, 8);
  zorvik_ctx_options* ctx = zorvik_init_ctx_options();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(zorvik_set_memory_management_mode(ctx, ZORVIK_MEMORY_NEVER_REALLOCATE), 0);
  ASSERT_EQ(zorvik_set_max_dimensions(ctx, mosaic_width(c), mosaic_height(c)), 0);
  ASSERT_EQ(zorvik_set_default_allocated_image_dimensions(ctx, 0xFFFFFFFFu, 0xFFFFFFFFu), 0);
  const u64 held_before = mem_stats_current();
  zorvik_decoder* decoder = zorvik_init_decoder(ctx);
  zorvik_release_ctx_options(ctx);
  ASSERT_NE(decoder, nullptr);
  EXPECT_LE(mem_stats_current() - held_before, u64{16} << 20);
  session s(1, 2);
  ASSERT_TRUE(s.ready());
  mosaic_capture out(mosaic_width(c), mosaic_height(c));
  EXPECT_EQ(zorvik_decode_with_callback(decoder, s.options_, s.cfg_, frame.bytes.size(), frame.bytes.data(),
                                        &mosaic_capture::begin, &mosaic_capture::end, &out, s.geometry_, s.output_),
            0);
  EXPECT_EQ(first_difference(out.mosaic(), mosaic_bytes(frame), mosaic_width(c)), "");
  zorvik_release_decoder(decoder);
}

}  // namespace
}  // namespace zorvik::test
