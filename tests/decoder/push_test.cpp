// The push's checks in their order on hand-filled slot records, the push of a
// parsed picture into the frame plan, and the caller buffers of the
// synchronous buffer decodes: their layout, their size checks and the
// built-in begin-stripe callback.
#include "decoder/push.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/header_parser.h"
#include "decoder/output_buffers.h"
#include "decoder/output_sizes.h"
#include "decoder/slot_wait.h"
#include "decoder/worker.h"
#include "support/guard_buffer.h"
#include "support/header_writer.h"
#include "support/reference_formats.h"
#include "support/test_encoder.h"

namespace zorvik {
namespace {

// Only its non-null address matters: the pushes given it stop at a check, so no line is requested.
// The null result would refuse a line if one were.
u8* never_called_begin(u32, u32, i32, u64, void*) { return nullptr; }

// A decoder around a worker whose slot 0 the tests fill by hand.
class PushSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests fill a slot through the worker's own array, so a null worker ends the set-up here,
    // before the decoder is pointed at it.
    w_ = worker_create(1, 2, 1, 0, 0);
    ASSERT_NE(w_, nullptr);
    d_.worker = w_;
    // The size rows are built around these two limits: 4097 wide or 2164 high is refused, while
    // 4096 x 2160 passes. 2164 is still a multiple of the 4-line precinct, so only the size check
    // can refuse it.
    d_.max_width = 4096;
    d_.max_height = 2160;
  }
  void TearDown() override { worker_destroy(w_); }

  // Gives a reference into the worker's array, so what a test writes here is what dec_push_slot
  // sees when called with slot 0.
  slot_record& slot() { return w_->slots[0]; }

  worker* w_ = nullptr;
  decoder d_{};
};

// What a row changes in a record that passes every check: 1920 x 1080, 4:2:2,
// 4-line precincts, NLy 2, no decode options.
struct record_setup {
  // False makes fill() store a null codestream and clear the registered flag, the state that the
  // push answers with RC_NOT_PROBED.
  bool probed = true;
  u32 Wf = 1920;
  u32 Hf = 1080;
  u32 cfa = 0;
  // Subtracted from the doubled plane height when the mosaic is measured: Hf 1081 with 1 padding
  // line is 2 x 1081 - 1 = 2161 rows, with 2 it is 2160.
  u32 cfa_pad_lines = 0;
  bool chroma_422 = true;
  u32 precinct_height = 4;
  u32 NLy = 2;
  // Both proxy levels must be equal and at most NLy, or at most 1 for a cfa picture. Setting just
  // one of them reaches the codes that an equal pair does not.
  u32 proxy_w = 0;
  u32 proxy_h = 0;
  // Copied to the horizontal and the vertical cut alike, so a row cannot make the two differ.
  u32 cut = 0;
  u32 format = ZORVIK_FORMAT_UYVY8;
};

struct check_row {
  const char* name;
  record_setup setup;
  ret_code expected;
};

// Writes just the header fields listed here and leaves the rest as worker_create made them. A test
// that needs a marker elsewhere in the record can therefore set it before or after this call.
void fill(slot_record& slot, const record_setup& s) {
  // Static because the slot keeps the pointer after this function returns; a local array would
  // leave it dangling.
  static const u8 some_bytes[4] = {};
  slot.codestream = s.probed ? some_bytes : nullptr;
  slot.registered = s.probed;
  pic_header& h = *slot.header;
  h.Wf = s.Wf;
  h.Hf = s.Hf;
  h.cfa = s.cfa;
  // Follows cfa, so that a row needs to set one value to describe a mosaic picture.
  h.cfa_flag3 = s.cfa != 0 ? 1 : 0;
  h.cfa_pad_lines = s.cfa_pad_lines;
  // The braces turn the flag into a u32, which gives both arms of the conditional the same type.
  h.flags = s.chroma_422 ? u32{PIC_FLAG_CHROMA_422} : 0u;
  h.precinct_height = s.precinct_height;
  // The header stores the level count plus one, so the default NLy 2 is written as 3.
  h.NLy_plus_1 = s.NLy + 1;
  h.proxy_w = s.proxy_w;
  h.proxy_h = s.proxy_h;
  h.cut_h = h.cut_v = s.cut;
}

// Takes the record by value, lets the lambda change that copy and returns it. A row can thus start
// from {} and name only what differs from a passing record, and no change leaks into the next row.
record_setup with(record_setup s, auto change) {
  change(s);
  return s;
}

// Every row fails, so nothing reaches the frame plan; a row that passes every
// check of the push is stopped by the level re-check (proxy 3 above NLy 2).
const check_row kCheckRows[] = {
    {"not_probed", with({}, [](auto& s) { s.probed = false; }), RC_NOT_PROBED},
    {"not_probed_before_size",
     with({},
          [](auto& s) {
            // Width 5000 is over the limit of 4096 as well, so the expected code shows that the
            // probe test runs before the size test.
            s.probed = false;
            s.Wf = 5000;
          }),
     RC_NOT_PROBED},
    {"too_wide", with({}, [](auto& s) { s.Wf = 4097; }), RC_IMAGE_EXCEEDS_DECODER_MAXIMUM},
    {"too_high", with({}, [](auto& s) { s.Hf = 2164; }), RC_IMAGE_EXCEEDS_DECODER_MAXIMUM},
    {"limit_itself_passes_to_level_check",
     with({},
          [](auto& s) {
            // The size limits are inclusive. 4096 is a multiple of 16 and 2160 of 4, so the width
            // and precinct checks pass too, and only proxy level 3 is left to stop the push.
            s.Wf = 4096;
            s.Hf = 2160;
            s.proxy_w = s.proxy_h = 3;
          }),
     RC_INVALID_DECODING_OPTIONS_1},
    {"size_before_format",
     with({},
          [](auto& s) {
            // Three checks would refuse this record: 4098 is above 4096, 1078 leaves 2 over a
            // 4-line precinct, and 4098 leaves 2 over the multiple of 4 that MONO8 needs. The size
            // code must win.
            s.Wf = 4098;
            s.Hf = 1078;
            s.format = ZORVIK_FORMAT_MONO8;
          }),
     RC_IMAGE_EXCEEDS_DECODER_MAXIMUM},
    {"cfa_mosaic_too_high",
     with({},
          [](auto& s) {
            // The size limit applies to the mosaic, which is twice as wide and high as the planes.
            // Hf 1081 alone is far below 2160; doubled, less one padding line, it is one row too
            // many. A precinct height of 1 divides any height, which keeps that check out of the
            // way.
            s.cfa = 2;
            s.chroma_422 = false;
            s.Wf = 960;
            s.Hf = 1081;
            s.precinct_height = 1;
            s.cfa_pad_lines = 1;  // mosaic 1920 x 2161
          }),
     RC_IMAGE_EXCEEDS_DECODER_MAXIMUM},
    {"cfa_mosaic_at_limit",
     with({},
          [](auto& s) {
            // Twice 2048 is 4096 and 2 x 1081 - 2 is 2160, both exactly at the limit. Proxy level
            // 2 is enough to stop this row later, because a cfa picture allows level 1 at most.
            s.cfa = 2;
            s.chroma_422 = false;
            s.Wf = 2048;
            s.Hf = 1081;
            s.precinct_height = 1;
            s.cfa_pad_lines = 2;  // mosaic 4096 x 2160: the padding lines do not count
            s.proxy_w = s.proxy_h = 2;
          }),
     RC_INVALID_DECODING_OPTIONS_1},
    {"height_not_precinct_multiple", with({}, [](auto& s) { s.Hf = 1078; }), RC_HEIGHT_NOT_MULTIPLE_OF_PRECINCT},
    {"zero_precinct_height", with({}, [](auto& s) { s.precinct_height = 0; }), RC_HEIGHT_NOT_MULTIPLE_OF_PRECINCT},
    {"precinct_before_format",
     with({},
          [](auto& s) {
            // 1078 leaves 2 over 4 lines, and width 1001 is no multiple of 4 for MONO8. Both
            // checks would fail, and the precinct code comes first.
            s.Hf = 1078;
            s.Wf = 1001;
            s.format = ZORVIK_FORMAT_MONO8;
          }),
     RC_HEIGHT_NOT_MULTIPLE_OF_PRECINCT},
    {"mono8_width", with({}, [](auto& s) { s.Wf = 1922, s.format = ZORVIK_FORMAT_MONO8; }),
     RC_8BIT_PLANAR_WIDTH_NOT_MULTIPLE_OF_4},
    {"yuv8_planar_width", with({}, [](auto& s) { s.Wf = 1922, s.format = ZORVIK_FORMAT_YUV8_PLANAR; }),
     RC_8BIT_PLANAR_WIDTH_NOT_MULTIPLE_OF_4},
    {"cfa_mosaic_width_for_mono8",
     with({},
          [](auto& s) {
            // The mosaic is 1922 x 1080: inside the size limit, with 540 a multiple of 4 lines, so
            // the push gets as far as the width check, where 1922 leaves 2 over 4.
            s.cfa = 2;
            s.chroma_422 = false;
            s.Wf = 961;  // mosaic 1922
            s.Hf = 540;
            s.format = ZORVIK_FORMAT_MONO8;
          }),
     RC_8BIT_PLANAR_WIDTH_NOT_MULTIPLE_OF_4},
    {"mono16_odd", with({}, [](auto& s) { s.Wf = 1921, s.format = ZORVIK_FORMAT_MONO16; }),
     RC_16BIT_PLANAR_WIDTH_NOT_MULTIPLE_OF_2},
    {"yuv16_planar_odd", with({}, [](auto& s) { s.Wf = 1921, s.format = ZORVIK_FORMAT_YUV16_PLANAR; }),
     RC_16BIT_PLANAR_WIDTH_NOT_MULTIPLE_OF_2},
    {"yuva16_planar_odd", with({}, [](auto& s) { s.Wf = 1921, s.format = ZORVIK_FORMAT_YUVA16_PLANAR; }),
     RC_16BIT_PLANAR_WIDTH_NOT_MULTIPLE_OF_2},
    {"uyv10_444_width", with({}, [](auto& s) { s.Wf = 1000, s.format = ZORVIK_FORMAT_UYV10_444; }),
     RC_444_10BIT_WIDTH_NOT_MULTIPLE_OF_16},
    {"yuv10_444_width", with({}, [](auto& s) { s.Wf = 1000, s.format = ZORVIK_FORMAT_YUV10_444; }),
     RC_444_10BIT_WIDTH_NOT_MULTIPLE_OF_16},
    {"s410_width_1000", with({}, [](auto& s) { s.Wf = 1000, s.format = ZORVIK_FORMAT_S410; }),
     RC_444_10BIT_WIDTH_NOT_MULTIPLE_OF_16},
    {"s410_width_1008_passes",
     with({},
          [](auto& s) {
            // 1008 is 63 x 16, so the 10-bit 4:4:4 width check passes. Proxy level 3 then stops
            // the push, which shows that the earlier checks let the record through.
            s.Wf = 1008;
            s.chroma_422 = false;
            s.format = ZORVIK_FORMAT_S410;
            s.proxy_w = s.proxy_h = 3;
          }),
     RC_INVALID_DECODING_OPTIONS_1},
    {"444_10bit_before_422", with({}, [](auto& s) { s.Wf = 1004, s.format = ZORVIK_FORMAT_S410; }),
     RC_444_10BIT_WIDTH_NOT_MULTIPLE_OF_16},
    {"422_width_uyvy8", with({}, [](auto& s) { s.Wf = 1000; }), RC_422_WIDTH_NOT_MULTIPLE_OF_16},
    {"422_width_v210", with({}, [](auto& s) { s.Wf = 1000, s.format = ZORVIK_FORMAT_V210_CLIPPED; }),
     RC_422_WIDTH_NOT_MULTIPLE_OF_16},
    {"422_width_yuv8_planar", with({}, [](auto& s) { s.Wf = 1000, s.format = ZORVIK_FORMAT_YUV8_PLANAR; }),
     RC_422_WIDTH_NOT_MULTIPLE_OF_16},
    {"422_width_unknown_format", with({}, [](auto& s) { s.Wf = 1000, s.format = 16; }),
     RC_422_WIDTH_NOT_MULTIPLE_OF_16},
    {"444_width_1000_passes",
     with({},
          [](auto& s) {
            // The same width of 1000 fails in the 4:2:2 rows, since it leaves 8 over 16. Without
            // the 4:2:2 flag, UYVY8 has no such limit and the push goes on to the level check.
            s.Wf = 1000;
            s.chroma_422 = false;
            s.proxy_w = s.proxy_h = 3;
          }),
     RC_INVALID_DECODING_OPTIONS_1},
    {"format_before_levels",
     with({},
          [](auto& s) {
            // The width and the proxy levels are both wrong, so the width code shows that the
            // format checks run ahead of the level re-check.
            s.Wf = 1000;
            s.proxy_w = s.proxy_h = 3;
          }),
     RC_422_WIDTH_NOT_MULTIPLE_OF_16},
    // The level re-check: levels left by a validation of another picture.
    {"proxy_w_above_nly", with({}, [](auto& s) { s.proxy_w = s.proxy_h = 3; }), RC_INVALID_DECODING_OPTIONS_1},
    {"proxy_above_nly1",
     with({},
          [](auto& s) {
            // Level 2 would be accepted with the default NLy 2. Lowering NLy to 1 shows that the
            // limit comes from this picture's header and is not a fixed number.
            s.NLy = 1;
            s.precinct_height = 2;
            s.proxy_w = s.proxy_h = 2;
          }),
     RC_INVALID_DECODING_OPTIONS_1},
    {"proxy_h_above_nly", with({}, [](auto& s) { s.proxy_h = 3; }), RC_INVALID_DECODING_OPTIONS_2},
    {"cut_above_nly", with({}, [](auto& s) { s.cut = 3; }), RC_INVALID_DECODING_OPTIONS_3},
    {"unequal_proxy_levels", with({}, [](auto& s) { s.proxy_w = 1; }), RC_VALIDATION_NO_ROW},
    {"cfa_proxy_above_one",
     with({},
          [](auto& s) {
            // Level 2 does not exceed NLy 2, yet it is refused: a cfa picture has its own limit of
            // 1. The mosaic of 1920 x 1080 passes the size check first.
            s.cfa = 2;
            s.chroma_422 = false;
            s.Wf = 960;
            s.Hf = 540;
            s.proxy_w = s.proxy_h = 2;
          }),
     RC_INVALID_DECODING_OPTIONS_1},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure, where
// it would otherwise dump the struct's bytes.
void PrintTo(const check_row& row, std::ostream* os) { *os << row.name; }

// PushSlot is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class PushChecks : public PushSlot, public ::testing::WithParamInterface<check_row> {};

TEST_P(PushChecks, FirstFailingCheckWinsAndNothingIsPushed) {
  const check_row& row = GetParam();
  fill(slot(), row.setup);
  // A marker that fill() does not touch. Still finding 77 after the call means that the push did
  // not store the requested format before it failed.
  slot().output_format = 77;
  image_format_cfg format{};
  format.format = row.setup.format;
  u32 ticket = 0xDEADu;
  EXPECT_EQ(dec_push_slot(&d_, 0, &format, never_called_begin, nullptr, nullptr, &ticket), row.expected);
  EXPECT_EQ(ticket, 0xDEADu) << "a failed push writes no ticket";
  EXPECT_EQ(slot().output_format, 77u) << "a failed push leaves the slot as it was";
  // The return code alone would not show a frame handed to the pool before the failure; an empty
  // pool does.
  EXPECT_EQ(thread_pool_in_flight(w_->pool), 0u);
}

// The row name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Push, PushChecks, ::testing::ValuesIn(kCheckRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets one argument to null at a time: decoder, format, begin callback and ticket. The two
// pointers between the callback and the ticket are null in these calls too; they are not what is
// being refused, as the rows above reach later checks with both null.
TEST_F(PushSlot, PushNullArgumentsAreArgumentErrors) {
  // The default record passes the push's checks, so the null argument is the one thing left to
  // refuse.
  fill(slot(), {});
  image_format_cfg format{};
  u32 ticket = 0;
  EXPECT_EQ(dec_push_slot(nullptr, 0, &format, never_called_begin, nullptr, nullptr, &ticket),
            RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(dec_push_slot(&d_, 0, nullptr, never_called_begin, nullptr, nullptr, &ticket), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(dec_push_slot(&d_, 0, &format, nullptr, nullptr, nullptr, &ticket), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(dec_push_slot(&d_, 0, &format, never_called_begin, nullptr, nullptr, nullptr), RC_NULL_POINTER_ARGUMENT);
  // Argument errors come before the probe test.
  slot().codestream = nullptr;
  // The slot now looks unprobed and the format is null as well; the argument code must be the one
  // returned.
  EXPECT_EQ(dec_push_slot(&d_, 0, nullptr, never_called_begin, nullptr, nullptr, &ticket), RC_NULL_POINTER_ARGUMENT);
}

// A parsed picture passes every check and reaches the frame plan: the slot is
// committed, the ticket written and the frame decodes to the reference.
struct captured_lines {
  // Says where each plane starts in bytes, how long its lines are and how many it has. Both
  // vectors are sized before the push and not resized during it, since the callback returns
  // pointers into the byte vector.
  std::vector<test::output_plane> planes;
  std::vector<u8> bytes;
};

// Turns a plane and line into offset + stride x line inside the capture buffer. A plane, line or
// size outside the layout gets null instead of an address beyond the buffer. The test for a
// negative line must come before the cast to u32, which would turn -1 into a huge number.
u8* capture_begin(u32, u32 plane, i32 line, u64 size, void* user) {
  auto* out = static_cast<captured_lines*>(user);
  if (plane >= out->planes.size() || line < 0 || static_cast<u32>(line) >= out->planes[plane].lines ||
      size > out->planes[plane].stride_bytes) {
    return nullptr;
  }
  return out->bytes.data() + out->planes[plane].offset + out->planes[plane].stride_bytes * static_cast<u32>(line);
}

TEST_F(PushSlot, PushOfParsedPictureCommitsTheSlot) {
  // 64 x 40, three components with the colour transform, slices of 8 lines,
  // 4-line precincts.
  test::encoder_settings settings;
  // NLy 2 gives the 4-line precincts, so the 40 lines are 10 precincts in 5 slices and the height
  // check of the push passes.
  settings.NLx = 3;
  settings.NLy = 2;
  settings.slice_height = 8;
  settings.colour_transform = true;
  settings.coding = test::gcli_coding::unary;
  test::encoded_frame frame;
  std::string error;
  ASSERT_TRUE(test::encode_image(test::make_test_image(64, 40, 8, 3, false, 3), settings, &frame, &error)) << error;
  const std::vector<u8>& cs = frame.bytes;

  // The header must be parsed into the slot that the pool will use next, since that index is
  // passed to the push and comes back as the ticket.
  const u32 s = thread_pool_next_slot(w_->pool);
  slot_record& record = w_->slots[s];
  pic_header_clear_extension_fields(record.header);
  // A positive result is the header's length, and it is stored in the record below. Anything else
  // means that there is no usable header, so the test stops before the push.
  const i32 length = jxs_parse_main_header(&record.header, cs.data(), cs.size());
  ASSERT_GT(length, 0);
  slot_set_codestream(&record, cs.data(), static_cast<i64>(cs.size()), static_cast<i64>(cs.size()));
  record.header_length = length;

  image_format_cfg format{};
  format.format = ZORVIK_FORMAT_BGRA;
  captured_lines out;
  out.planes = test::reference_planes(frame, ZORVIK_FORMAT_BGRA);
  // BGRA is packed, so plane 0 is the whole picture and its stride times its lines is the full
  // size. The zero fill gives lines that were never written a fixed content to compare.
  out.bytes.assign(out.planes[0].stride_bytes * out.planes[0].lines, 0);
  u32 ticket = 0xDEADu;
  ASSERT_EQ(dec_push_slot(&d_, s, &format, capture_begin, nullptr, &out, &ticket), RC_SUCCESS);
  EXPECT_EQ(ticket, s);
  EXPECT_EQ(record.output_format, u32{ZORVIK_FORMAT_BGRA});
  // The push returns before the frame is known to be done. The wait has to come before the
  // comparison, or the buffer could be read while lines are still being written.
  EXPECT_EQ(worker_wait_slot(w_, ticket), RC_SUCCESS);
  EXPECT_EQ(out.bytes, test::reference_output(frame, ZORVIK_FORMAT_BGRA));
}

// ---------------------------------------------------------------- caller buffers

struct plane_args {
  // Everything starts as zero or null, so a test sets just the planes it supplies and the rest
  // count as not given.
  u64 sizes[4] = {};
  u8* planes[4] = {};
};

// The component count n fills two fields of the request, and the last field, mosaic_pairs, is off.
// A stride of 0 asks for the default line stride of the format; other values are in 32-bit words
// and may be negative.
output_layout_request layout_of(u32 format, u32 width, u32 height, u32 cs, i32 n, i32 stride = 0) {
  return {format, stride, width, height, cs, n, static_cast<u32>(n), false};
}

// Provides a non-null plane address for tests that only compute a layout. They claim sizes far
// above these 16 bytes, so nothing may be written through it.
u8* fake_base() {
  static u8 storage[16];
  return storage;
}

// The example of a 1920 x 1080 4:2:2 picture in YUV8 planar with only plane 0:
// strides 480 and 240, planes 1 and 2 at s0 / 2 and 3 s0 / 4.
TEST(PushOutputLayout, Yuv8Planar422FromPlaneZero) {
  // A luma line of 1920 bytes is 480 words, and 480 x 4 x 1080 is 2,073,600 bytes. The two
  // half-width chroma planes add the same again, which gives the factor 2 and 4,147,200 bytes in
  // all.
  const u64 need = 480ull * 1080 * 4 * 2;
  ASSERT_EQ(uncompressed_buffer_size(OUT_YUV8_PLANAR, 0, 1920, 1080, 1, 3), need);
  std::vector<u8> buffer(need);
  plane_args a;
  a.sizes[0] = need;
  a.planes[0] = buffer.data();
  output_buffers out{};
  ASSERT_EQ(output_buffers_layout(layout_of(OUT_YUV8_PLANAR, 1920, 1080, 1, 3), a.sizes, a.planes, &out), RC_SUCCESS);
  EXPECT_EQ(out.strides[0], 480);
  EXPECT_EQ(out.strides[1], 240);
  EXPECT_EQ(out.strides[2], 240);
  // The fourth stride is set to the luma stride even though this format has no alpha plane.
  EXPECT_EQ(out.strides[3], 480);
  EXPECT_EQ(out.height, 1080);
  EXPECT_EQ(out.flip, 0);
  EXPECT_EQ(out.planes[0], buffer.data());
  EXPECT_EQ(out.planes[1], buffer.data() + need / 2);
  // Luma takes the first half and each chroma plane a quarter, so plane 2 begins at 3,110,400 of
  // 4,147,200 bytes.
  EXPECT_EQ(out.planes[2], buffer.data() + 3 * need / 4);

  // One byte less than the combined size must be refused, which pins the limit exactly.
  a.sizes[0] = need - 1;
  EXPECT_EQ(output_buffers_layout(layout_of(OUT_YUV8_PLANAR, 1920, 1080, 1, 3), a.sizes, a.planes, &out),
            RC_OUTPUT_BUFFER_TOO_SMALL);
}

// YUVA16 planar 4:2:2 from plane 0: planes at s0/3, s0/2, 2 s0/3, and the
// alpha plane with the luma stride.
TEST(PushOutputLayout, Yuva16Planar422FromPlaneZero) {
  // A line of 64 samples of 16 bits is 128 bytes, or 32 words, so a full plane is 1024 bytes.
  // Luma, two half chroma planes and alpha make three full planes, 3072 bytes, with planes 1 to 3
  // at 1024, 1536 and 2048.
  const u64 need = uncompressed_buffer_size(OUT_YUVA16_PLANAR, 0, 64, 8, 1, 4);
  ASSERT_EQ(need, 32ull * 8 * 4 * 3);
  std::vector<u8> buffer(need);
  plane_args a;
  a.sizes[0] = need;
  a.planes[0] = buffer.data();
  output_buffers out{};
  ASSERT_EQ(output_buffers_layout(layout_of(OUT_YUVA16_PLANAR, 64, 8, 1, 4), a.sizes, a.planes, &out), RC_SUCCESS);
  EXPECT_EQ(out.planes[1], buffer.data() + need / 3);
  EXPECT_EQ(out.planes[2], buffer.data() + need / 2);
  EXPECT_EQ(out.planes[3], buffer.data() + 2 * need / 3);
  EXPECT_EQ(out.strides[3], out.strides[0]);
  EXPECT_EQ(out.strides[1], 16);
}

// 4:4:4 planar from plane 0: equal thirds.
TEST(PushOutputLayout, Yuv16Planar444FromPlaneZero) {
  const u64 need = uncompressed_buffer_size(OUT_YUV16_PLANAR, 0, 64, 8, 0, 3);
  std::vector<u8> buffer(need + 5);  // the remainder goes to the last plane
  plane_args a;
  a.sizes[0] = need + 5;
  a.planes[0] = buffer.data();
  output_buffers out{};
  ASSERT_EQ(output_buffers_layout(layout_of(OUT_YUV16_PLANAR, 64, 8, 0, 3), a.sizes, a.planes, &out), RC_SUCCESS);
  // The size given is 3072 + 5 = 3077, so q is 1025 and the planes start at 1025 and 2050. The
  // last plane has 1027 bytes left, and each still holds the 1024 it needs.
  const u64 q = (need + 5) / 3;
  EXPECT_EQ(out.planes[1], buffer.data() + q);
  EXPECT_EQ(out.planes[2], buffer.data() + 2 * q);
  EXPECT_EQ(out.strides[1], out.strides[0]);
}

// Each plane the caller supplies is checked against its own size; the sum of
// the sizes alone would let a short plane through.
struct plane_size_row {
  const char* name;
  output_layout_request request;
  u64 sizes[4];
  int planes_given;  // planes 0 .. planes_given-1 are non-null
  ret_code expected;
};

// That is 1024 bytes. Rows with 4:2:2 chroma use half of it for planes 1 and 2.
constexpr u64 kL = 32ull * 8 * 4;  // one full-size plane of 64 x 8 at 32 words a line

// Several rows have a sum that looks sufficient while one plane is short: 1023 + 1 reaches 1024,
// and 1034 + 512 + 511 is above the 2048 needed. In the overflow row the sum wraps round to 1021.
// The last two rows leave the number ranges: 0x80000000 lines do not fit an i32, and the ARGB size
// is close to 2^65 bytes.
const plane_size_row kPlaneSizeRows[] = {
    {"packed_exact", layout_of(OUT_UYVY8, 64, 8, 0, 3), {kL, 0, 0, 0}, 1, RC_SUCCESS},
    {"packed_short_plane_made_up_by_others",
     layout_of(OUT_UYVY8, 64, 8, 0, 3),
     {kL - 1, 1, 0, 0},
     1,
     RC_OUTPUT_BUFFER_TOO_SMALL},
    {"packed_sum_overflows",
     layout_of(OUT_UYVY8, 64, 8, 0, 3),
     {kL - 1, ~0ull, ~0ull, 0},
     3,
     RC_OUTPUT_BUFFER_TOO_SMALL},
    {"planar_each_exact", layout_of(OUT_YUV16_PLANAR, 64, 8, 1, 3), {kL, kL / 2, kL / 2, 0}, 3, RC_SUCCESS},
    {"planar_chroma_short",
     layout_of(OUT_YUV16_PLANAR, 64, 8, 1, 3),
     {kL + 10, kL / 2, kL / 2 - 1, 0},
     3,
     RC_OUTPUT_BUFFER_TOO_SMALL},
    {"planar_luma_short",
     layout_of(OUT_YUV16_PLANAR, 64, 8, 0, 3),
     {kL - 4, kL * 2, kL, 0},
     3,
     RC_OUTPUT_BUFFER_TOO_SMALL},
    {"yuva_alpha_short",
     layout_of(OUT_YUVA16_PLANAR, 64, 8, 1, 4),
     {kL + 8, kL / 2, kL / 2, kL - 8},
     4,
     RC_OUTPUT_BUFFER_TOO_SMALL},
    {"yuva_each_exact", layout_of(OUT_YUVA16_PLANAR, 64, 8, 1, 4), {kL, kL / 2, kL / 2, kL}, 4, RC_SUCCESS},
    {"sum_short", layout_of(OUT_YUV16_PLANAR, 64, 8, 1, 3), {kL, kL / 2, kL / 2 - 1, 0}, 3, RC_OUTPUT_BUFFER_TOO_SMALL},
    // A plane the output does not write needs no room.
    {"fourth_plane_unused_by_yuv", layout_of(OUT_YUV16_PLANAR, 64, 8, 0, 3), {kL, kL, kL, 0}, 4, RC_SUCCESS},
    {"unknown_format", layout_of(16, 64, 8, 0, 3), {~0ull, 0, 0, 0}, 1, RC_OUTPUT_BUFFER_TOO_SMALL},
    {"unknown_format_with_custom_stride", layout_of(16, 64, 8, 0, 3, 32), {kL, 0, 0, 0}, 1, RC_SUCCESS},
    {"height_beyond_lines",
     layout_of(OUT_UYVY8, 2, 0x80000000u, 0, 1),
     {~0ull, 0, 0, 0},
     1,
     RC_OUTPUT_BUFFER_TOO_SMALL},
    {"size_beyond_64_bits",
     layout_of(OUT_ARGB, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 1),
     {~0ull, 0, 0, 0},
     1,
     RC_OUTPUT_BUFFER_TOO_SMALL},
};

void PrintTo(const plane_size_row& row, std::ostream* os) { *os << row.name; }

class PushPlaneSizes : public ::testing::TestWithParam<plane_size_row> {};

TEST_P(PushPlaneSizes, EveryWrittenPlaneIsCheckedAgainstItsOwnSize) {
  const plane_size_row& row = GetParam();
  plane_args a;
  for (int i = 0; i < 4; ++i) {
    a.sizes[i] = row.sizes[i];
    // All given planes share one address. That is enough here, because the layout call looks at
    // which planes are null and at their sizes, and nothing is written.
    a.planes[i] = i < row.planes_given ? fake_base() : nullptr;
  }
  output_buffers out{};
  EXPECT_EQ(output_buffers_layout(row.request, a.sizes, a.planes, &out), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Push, PushPlaneSizes, ::testing::ValuesIn(kPlaneSizeRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes every line that the built-in callback hands out, each with the
// largest line size it accepts, into guard buffers of exactly the accepted
// size: a layout that lets a line leave its buffer or overlap another plane
// faults or fails here.
struct footprint_row {
  const char* name;
  output_layout_request request;
  bool single_buffer;  // only plane 0 given (planes derived), else one buffer per plane
  // Needed by the odd mosaic with a negative stride: the uncompressed size covers 11 rows, but its
  // 6 pairs take 12, so one more row of 32 x 4 bytes is added.
  u64 extra = 0;       // bytes beyond the uncompressed size that plane 0 needs
};

// Width and height are those of the full mosaic. The layout pairs its rows: the stride it returns
// is twice the one row's stride, and the height is half, rounded up.
output_layout_request mosaic(u32 format, u32 width, u32 height, i32 stride) {
  return {format, stride, width, height, 0, 1, 4, true};
}

// Odd heights and odd strides are there for the halving. With stride -35 and 9 lines, a full plane
// is 1260 bytes and a chroma plane gets 630: lines of 17 words take 612 bytes and fit, lines of 18
// words would take 648 and not.
const footprint_row kFootprintRows[] = {
    {"yuv8_422_derived", layout_of(OUT_YUV8_PLANAR, 64, 9, 1, 3), true},
    {"yuv8_422_derived_negative", layout_of(OUT_YUV8_PLANAR, 64, 9, 1, 3, -16), true},
    {"yuv16_422_derived_negative_odd", layout_of(OUT_YUV16_PLANAR, 64, 9, 1, 3, -35), true},
    {"yuv16_444_derived_negative", layout_of(OUT_YUV16_PLANAR, 64, 7, 0, 3, -32), true},
    {"yuva16_422_derived_negative", layout_of(OUT_YUVA16_PLANAR, 64, 5, 1, 4, -40), true},
    {"yuva16_444_derived", layout_of(OUT_YUVA16_PLANAR, 64, 5, 0, 4), true},
    {"yuva16_422_separate_negative", layout_of(OUT_YUVA16_PLANAR, 64, 5, 1, 4, -33), false},
    {"uyvy8_negative", layout_of(OUT_UYVY8, 64, 6, 1, 3, -32), false},
    {"mosaic_even", mosaic(OUT_MONO16, 64, 10, 0), false},
    {"mosaic_odd", mosaic(OUT_MONO16, 64, 11, 0), false},
    {"mosaic_odd_wide_stride", mosaic(OUT_MONO16, 64, 11, 40), false},
    {"mosaic_odd_negative", mosaic(OUT_MONO16, 64, 11, -32), false, 32 * 4},
    {"mosaic_even_negative", mosaic(OUT_UYVY8, 64, 10, -32), false},
};

void PrintTo(const footprint_row& row, std::ostream* os) { *os << row.name; }

class PushFootprint : public ::testing::TestWithParam<footprint_row> {};

TEST_P(PushFootprint, EveryHandedOutLineStaysInsideItsPlane) {
  const footprint_row& row = GetParam();
  const output_layout_request& r = row.request;
  const u64 need =
      uncompressed_buffer_size(r.format, r.custom_stride, r.width, r.height, r.chroma_subsampling, r.components);
  // An unknown size would be used as a buffer size below, so the test stops here.
  ASSERT_NE(need, kSizeUnknown);

  // Exactly sized buffers: the combined size, or each plane's lines.
  const i64 luma = r.custom_stride != 0 ? i64{r.custom_stride} : i64{default_line_stride_words(r.format, r.width)};
  const u32 planes = r.format == OUT_YUVA16_PLANAR                                   ? 4
                     : (r.format == OUT_YUV8_PLANAR || r.format == OUT_YUV16_PLANAR) ? 3
                                                                                     : 1;
  std::vector<test::guard_buffer> buffers;
  plane_args a;
  if (row.single_buffer) {
    buffers.push_back(test::guard_buffer::ending_at_guard(need + row.extra));
    a.sizes[0] = need + row.extra;
  } else {
    for (u32 k = 0; k < planes; ++k) {
      // Chroma planes of 4:2:2 get half a full plane, as the sum check counts them.
      const u64 full = stride_magnitude(luma) * 4 * r.height;
      // A format with one plane takes the exact combined size, which for an odd mosaic is not the
      // same as stride times whole pairs. Planar formats are sized plane by plane.
      a.sizes[k] = k == 0 && planes == 1                             ? need + row.extra
                   : (k == 1 || k == 2) && r.chroma_subsampling == 1 ? full / 2
                                                                     : full;
      buffers.push_back(test::guard_buffer::ending_at_guard(a.sizes[k]));
    }
  }
  // Line 0 of a plane with a negative stride is its highest line.
  auto line0 = [&](u32 k, i64 stride, u64 lines) {
    u8* start = buffers[k].data();
    return stride < 0 ? start + stride_magnitude(stride) * 4 * (lines - 1) : start;
  };
  output_buffers probe{};
  ASSERT_EQ(output_buffers_layout(r, a.sizes, a.planes, &probe), RC_SUCCESS) << "with null planes";
  // With a single buffer only plane 0 is set. The others stay null, which is what makes the second
  // call derive them.
  for (u32 k = 0; k < (row.single_buffer ? 1u : planes); ++k) {
    a.planes[k] = line0(k, probe.strides[k], static_cast<u64>(probe.height));
  }
  output_buffers out{};
  ASSERT_EQ(output_buffers_layout(r, a.sizes, a.planes, &out), RC_SUCCESS);

  u8* lowest = buffers[0].data();
  u8* highest = buffers[0].end();
  std::vector<std::pair<u8*, u8*>> written;
  // A mosaic has a single plane to write, whatever its component fields say.
  for (u32 k = 0; k < planes && (k == 0 || !r.mosaic_pairs); ++k) {
    // Separate planes are each held to their own buffer. Derived planes share one buffer, so there
    // the bounds stay those of the whole buffer and the overlap check at the end tells planes
    // apart.
    if (!row.single_buffer) {
      lowest = buffers[k].data();
      highest = buffers[k].end();
    }
    const u64 line_size = stride_magnitude(out.strides[k]) * 4;
    for (i32 line = 0; line < out.height; ++line) {
      u8* p = default_begin_write_output_stripe(0, k, line, line_size, &out);
      ASSERT_NE(p, nullptr) << "plane " << k << " line " << line;
      // The last pair of an odd mosaic holds only its first row.
      const bool half = r.mosaic_pairs && r.height % 2 != 0 && line == out.height - 1;
      // For 11 mosaic rows there are 6 lines of 256 bytes, and the last one writes 128. Writing it
      // in full would run past a buffer sized for 11 rows.
      const u64 bytes = half ? line_size / 2 : line_size;
      // The bounds are asserted before the memset, so a wrong address is reported with its plane
      // and line before any byte is written there.
      ASSERT_GE(p, lowest) << "plane " << k << " line " << line;
      ASSERT_LE(p + bytes, highest) << "plane " << k << " line " << line;
      std::memset(p, 0xA5, bytes);
      written.emplace_back(p, p + bytes);
    }
  }
  // Once sorted by start address, comparing each range with its neighbour is enough to find an
  // overlap. Ranges that merely touch are allowed.
  std::sort(written.begin(), written.end());
  for (size_t i = 1; i < written.size(); ++i) {
    EXPECT_LE(written[i - 1].second, written[i].first) << "two lines overlap";
  }
}

INSTANTIATE_TEST_SUITE_P(Push, PushFootprint, ::testing::ValuesIn(kFootprintRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A mosaic of an odd number of rows needs one row less than whole pairs when
// the stride is positive (the last pair holds one row), and whole pairs when
// it is negative (that pair is the lowest line).
TEST(PushOutputLayout, OddMosaicNeedsWholePairsOnlyWithNegativeStride) {
  const u64 row = 32 * 4;  // MONO16 of 64 pixels
  plane_args a;
  a.planes[0] = fake_base();
  output_buffers out{};
  // 11 rows of 128 bytes are 1408 bytes, enough with a positive stride because the sixth pair is
  // at the end and holds one row.
  a.sizes[0] = row * 11;
  EXPECT_EQ(output_buffers_layout(mosaic(OUT_MONO16, 64, 11, 0), a.sizes, a.planes, &out), RC_SUCCESS);
  EXPECT_EQ(out.strides[0], 64);
  EXPECT_EQ(out.height, 6);
  // With a negative stride the sixth pair is the lowest line and its unused second row lies inside
  // the buffer, so 6 x 256 = 1536 bytes are needed and 1408 are refused.
  EXPECT_EQ(output_buffers_layout(mosaic(OUT_MONO16, 64, 11, -32), a.sizes, a.planes, &out),
            RC_OUTPUT_BUFFER_TOO_SMALL);
  a.sizes[0] = row * 12;
  EXPECT_EQ(output_buffers_layout(mosaic(OUT_MONO16, 64, 11, -32), a.sizes, a.planes, &out), RC_SUCCESS);
  EXPECT_EQ(out.strides[0], -64);
}

// The half-resolution mosaic writer puts a pair's second row right behind the
// first, so a custom stride shorter than one row would let it write beyond
// the lines it was handed.
TEST(PushOutputLayout, MosaicStrideMustHoldARow) {
  plane_args a;
  a.planes[0] = fake_base();
  // The largest possible size rules out a shortage of room, so the stride alone decides the
  // result.
  a.sizes[0] = ~0ull;
  output_buffers out{};
  EXPECT_EQ(output_buffers_layout(mosaic(OUT_MONO16, 64, 10, 31), a.sizes, a.planes, &out), RC_OUTPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(output_buffers_layout(mosaic(OUT_MONO16, 64, 10, -31), a.sizes, a.planes, &out),
            RC_OUTPUT_BUFFER_TOO_SMALL);
  // A row of 64 MONO16 pixels is 32 words, so 32 is the smallest stride accepted; 31 is refused
  // with either sign.
  EXPECT_EQ(output_buffers_layout(mosaic(OUT_MONO16, 64, 10, 32), a.sizes, a.planes, &out), RC_SUCCESS);
}

// Planes are derived only from a plane 0 that exists, and only for planar
// formats with plane 1 or 2 missing.
TEST(PushOutputLayout, DerivationNeedsPlaneZeroAndAMissingPlane) {
  plane_args a;
  // A 64 x 16 YUV8 luma plane is 16 words x 4 x 16 lines, again 1024 bytes, so 2 x kL is the
  // combined 4:2:2 size. With plane 0 null the call succeeds and leaves planes 1 and 2 null.
  a.sizes[0] = 2 * kL;
  output_buffers out{};
  ASSERT_EQ(output_buffers_layout(layout_of(OUT_YUV8_PLANAR, 64, 16, 1, 3), a.sizes, a.planes, &out), RC_SUCCESS);
  EXPECT_EQ(out.planes[1], nullptr);
  EXPECT_EQ(out.planes[2], nullptr);

  // Only the addresses are compared, so one byte each is enough to tell the planes apart.
  u8 p0[1], p1[1], p2[1];
  a.planes[0] = p0;
  a.planes[1] = p1;
  a.planes[2] = p2;
  a.sizes[0] = kL;
  a.sizes[1] = a.sizes[2] = kL / 2;
  ASSERT_EQ(output_buffers_layout(layout_of(OUT_YUV8_PLANAR, 64, 16, 1, 3), a.sizes, a.planes, &out), RC_SUCCESS);
  EXPECT_EQ(out.planes[1], p1);
  EXPECT_EQ(out.planes[2], p2);

  a.planes[1] = nullptr;
  // A packed UYVY8 line of 64 pixels is 128 bytes, so 16 lines need the full 2 x kL in plane 0.
  a.sizes[0] = 2 * kL;
  ASSERT_EQ(output_buffers_layout(layout_of(OUT_UYVY8, 64, 16, 1, 3), a.sizes, a.planes, &out), RC_SUCCESS);
  EXPECT_EQ(out.planes[1], nullptr) << "packed formats take no planes from plane 0";
}

// ---------------------------------------------------------------- built-in callback

TEST(PushBeginStripe, RefusesLinesOutsideThePlanes) {
  u8 plane0[64];
  output_buffers b{};
  b.planes[0] = plane0;
  b.strides[0] = 4;
  // Plane 1 gets a valid stride but no address, so its refusal below can only come from the null
  // pointer.
  b.strides[1] = 4;
  b.height = 4;
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, 0, 16, &b), plane0);
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, 3, 16, &b), plane0 + 48);
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, 4, 16, &b), nullptr) << "line at the height";
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, -1, 16, &b), nullptr) << "negative line";
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, 0, 17, &b), nullptr) << "line larger than the stride";
  EXPECT_EQ(default_begin_write_output_stripe(0, 1, 0, 16, &b), nullptr) << "null plane";
  EXPECT_EQ(default_begin_write_output_stripe(0, 4, 0, 16, &b), nullptr) << "no fifth plane";
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, 0, 0, nullptr), nullptr);
}

TEST(PushBeginStripe, NegativeStrideDescendsAndFlipMirrors) {
  u8 buffer[256];
  output_buffers b{};
  b.planes[0] = buffer + 192;
  b.strides[0] = -16;  // a custom line stride of -n words: line 1 lies 4n bytes below line 0
  b.height = 4;
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, 1, 64, &b), buffer + 128);
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, 3, 64, &b), buffer);
  // The line size is held against the stride's magnitude, 64 bytes, so a negative stride does not
  // change the limit.
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, 0, 65, &b), nullptr);

  b.planes[0] = buffer;
  b.strides[0] = 16;
  b.flip = 1;
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, 0, 64, &b), buffer + 192);
  EXPECT_EQ(default_begin_write_output_stripe(0, 0, 3, 64, &b), buffer);
}

}  // namespace
}  // namespace zorvik
