// Query, allocate, decode: for every output format and every kind of picture
// that output validation admits (component counts 1, 3 and 4, 4:4:4 and 4:2:2,
// the colour transform, an odd width, colour-filter-array pictures at full and
// half resolution, an odd mosaic height), at every proxy level the picture
// has, with the default, a wider and a negative custom line stride, the
// buffer-size query sizes one buffer, and zorvik_decode must decode into a
// buffer of exactly that size placed against a guard page (its end for
// positive strides, its start for negative ones, where the lines run
// downwards). Where the stride is the default and the picture is decoded at
// full size, the bytes are compared with the whole-frame reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/decoder_session.h"
#include "support/guard_buffer.h"
#include "support/reference_formats.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

// Refusals of the push for a width that a format's packing cannot hold; the
// picture is then not decodable in that format, whatever the buffer.
bool is_width_refusal(int32_t rc) { return rc == -41029 || rc == -41031 || rc == -41032 || rc == -41033; }

struct picture_kind {
  const char* name;
  u32 width, height;  // of the component planes
  u32 components;
  bool chroma_422 = false;
  bool colour_transform = false;
  bool cfa = false;
  u32 cfa_pad_lines = 0;
  u32 max_proxy = 2;
};

std::ostream& operator<<(std::ostream& os, const picture_kind& k) { return os << k.name; }

const picture_kind kKinds[] = {
    {.name = "mono", .width = 64, .height = 16, .components = 1},
    {.name = "three_444", .width = 64, .height = 16, .components = 3},
    {.name = "rgb_odd_width", .width = 37, .height = 16, .components = 3, .colour_transform = true},
    {.name = "rgb_colour_transform", .width = 48, .height = 16, .components = 3, .colour_transform = true},
    {.name = "three_422", .width = 64, .height = 16, .components = 3, .chroma_422 = true},
    {.name = "four_444", .width = 64, .height = 16, .components = 4},
    {.name = "four_422", .width = 64, .height = 16, .components = 4, .chroma_422 = true},
    {.name = "cfa", .width = 32, .height = 8, .components = 4, .cfa = true, .max_proxy = 1},
    {.name = "cfa_odd_mosaic",
     .width = 32,
     .height = 8,
     .components = 4,
     .cfa = true,
     .cfa_pad_lines = 1,
     .max_proxy = 1},
};

encoded_frame encode_kind(const picture_kind& k) {
  encoder_image image = make_test_image(k.width, k.height, 10, k.components, k.chroma_422, 3);
  encoder_settings s;
  s.NLx = 3;
  s.NLy = k.cfa ? 1 : 2;
  s.slice_height = 8;
  s.Q = 1;
  s.colour_transform = k.colour_transform;
  if (k.cfa) {
    image.cfa = true;
    image.cfa_pad_lines = k.cfa_pad_lines;
    s.Ppoc = 1;
  }
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, s, &frame, &error)) << k.name << ": " << error;
  return frame;
}

enum class stride_kind { default_stride, wider, negative };

const char* stride_name(stride_kind s) {
  switch (s) {
    case stride_kind::default_stride: return "default";
    case stride_kind::wider: return "wider";
    default: return "negative";
  }
}

// The custom stride of a variant at the output width: 0, or the default
// stride with three words more, or its negation. A mosaic row holds 16-bit
// samples in every format, so its stride is at least that of a MONO16 line.
i32 custom_stride(stride_kind s, u32 format, u32 width, bool mosaic) {
  i32 words = static_cast<i32>(zorvik_get_default_line_stride_private(format, width));
  if (mosaic) words = std::max(words, static_cast<i32>((u64{width} * 2 + 3) / 4));
  if (s == stride_kind::wider) return words + 3;
  if (s == stride_kind::negative) return -words;
  return 0;
}

struct outcome {
  int32_t rc = 0;
  std::string failure;  // empty when the decode went as it must
};

// Decodes the frame in the session's configuration into a buffer of the
// query's size: the validation's or the decode's code, and what went wrong.
outcome query_allocate_decode(decoder_session& s, const encoded_frame& frame, const picture_kind& kind, u32 format,
                              stride_kind stride, u32 level) {
  outcome result;
  const std::span<const u8> cs(frame.bytes);
  // The output geometry at the requested stride: the validation gives the
  // output width, from which the stride follows.
  if (s.probe(cs) != 0) return {-1, "probe refused"};
  result.rc = s.validate();
  if (result.rc != 0) return result;  // not admitted
  const u32 out_width = zorvik_get_image_width(s.output_geometry());
  const bool mosaic = zorvik_get_is_bayer(s.output_geometry()) == 1;
  const i32 custom = custom_stride(stride, format, out_width, mosaic);
  EXPECT_EQ(zorvik_set_custom_line_stride(s.cfg(), custom), 0);

  const u64 size = zorvik_get_uncompressed_buffer_size(s.output_geometry(), s.cfg());
  if (size == ~u64{0}) return {-1, "the query sizes no buffer"};
  if (size > (u64{1} << 30)) return {-1, "the query gives " + std::to_string(size) + " bytes"};

  const bool negative = custom < 0;
  guard_buffer buffer = negative ? guard_buffer::starting_after_guard(size) : guard_buffer::ending_at_guard(size);
  u8* line0 = buffer.data();
  if (negative) {
    // Line 0 is the highest line; a mosaic line carries two rows.
    const u64 h = zorvik_get_image_height(s.output_geometry());
    const u64 lines = mosaic ? (h + 1) / 2 : h;
    const u64 line_bytes = u64(-custom) * 4 * (mosaic ? 2 : 1);
    line0 += line_bytes * (lines - 1);
  }
  result.rc = s.decode_into(cs, size, line0);
  if (result.rc != 0) {
    if (!is_width_refusal(result.rc)) result.failure = "decode gave " + std::to_string(result.rc);
    return result;
  }
  const bool comparable =
      stride == stride_kind::default_stride && level == 0 && !kind.cfa && format != ZORVIK_FORMAT_UYVY8;
  if (comparable) {
    const std::vector<u8> want = reference_output(frame, format);
    const std::vector<u8> got(buffer.data(), buffer.data() + std::min<u64>(size, want.size()));
    if (want.size() > size) {
      result.failure =
          "the reference needs " + std::to_string(want.size()) + " bytes, the query gave " + std::to_string(size);
    } else if (got != want) {
      result.failure = "differs from the reference at byte " + std::to_string(first_differing_byte(got, want));
    }
  }
  return result;
}

class QueryAllocateDecode : public ::testing::TestWithParam<picture_kind> {};

TEST_P(QueryAllocateDecode, ExactBufferOfTheQueryDecodes) {
  const picture_kind& kind = GetParam();
  watchdog guard(std::chrono::seconds(120));
  const encoded_frame frame = encode_kind(kind);
  ASSERT_FALSE(frame.bytes.empty());
  decoder_session s({.threads = 2, .slots = 2});
  ASSERT_TRUE(s.ready());

  std::set<u32> decoded_formats;
  for (u32 format = 0; format <= ZORVIK_FORMAT_YUVA16_PLANAR; ++format) {
    for (u32 level = 0; level <= kind.max_proxy; ++level) {
      for (stride_kind stride : {stride_kind::default_stride, stride_kind::wider, stride_kind::negative}) {
        SCOPED_TRACE(std::string(format_to_str(format)) + ", proxy " + std::to_string(level) + ", stride " +
                     stride_name(stride));
        ASSERT_EQ(s.configure({.format = format, .proxy_w = level, .proxy_h = level}), 0);
        // MSB alignment is stored and printed only: it must change nothing.
        ASSERT_EQ(zorvik_set_data_alignment(s.cfg(), (format + level) % 2), 0);
        const outcome o = query_allocate_decode(s, frame, kind, format, stride, level);
        EXPECT_EQ(o.failure, "");
        if (o.rc == 0 && o.failure.empty()) decoded_formats.insert(format);
      }
    }
  }
  // Every kind decodes in some formats; a walk that decoded nothing would
  // prove nothing.
  EXPECT_GE(decoded_formats.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(BufferSize, QueryAllocateDecode, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The planar formats of four-component 4:2:2 pictures, which the query once
// sized for three planes while the decode lays out four: each decodes into
// the query's buffer, the planes where the reference puts them.
TEST(QueryAllocateDecodeFourComponents, PlanarFormatsOf422Decode) {
  watchdog guard(std::chrono::seconds(60));
  const picture_kind kind = kKinds[6];
  ASSERT_STREQ(kind.name, "four_422");
  const encoded_frame frame = encode_kind(kind);
  decoder_session s({.threads = 2, .slots = 2});
  ASSERT_TRUE(s.ready());
  for (u32 format : {ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_YUV8_PLANAR, ZORVIK_FORMAT_YUVA16_PLANAR}) {
    SCOPED_TRACE(format_to_str(format));
    ASSERT_EQ(s.configure({.format = format}), 0);
    const outcome o = query_allocate_decode(s, frame, kind, format, stride_kind::default_stride, 0);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.failure, "");
  }
}

}  // namespace
}  // namespace zorvik::test
