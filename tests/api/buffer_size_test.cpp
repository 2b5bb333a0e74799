// The buffer-size queries through the C interface: default line strides of
// every format, and uncompressed buffer sizes for every format, chroma
// subsampling and stride, including negative strides and sizes that do not
// fit 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "zorvik.h"

namespace {

// Checks how many 32-bit words one line takes by default and how many bytes an uncompressed
// picture takes, by comparing the library's answers with hand-computed tables. A size row travels
// through the setters of a geometry and a format configuration, and the query then reads both
// objects together. Lines are counted in words and buffers in bytes, which is why the expected
// sizes end in a factor of 4. A picture that cannot be sized gives the all-ones value instead of
// an error code, so tests for refused input and for overflow compare against the same constant.
constexpr uint64_t kAllOnes = ~uint64_t{0};

// One expected default stride, in 32-bit words rounded up to the format's packing group. UYVY8
// puts two pixels in a word, so 1921 pixels need 961 words; V210 puts 48 pixels in 32 words, so 49
// pixels already need 64. A format code without a known layout is expected to give 0.
struct stride_row {
  uint32_t format;
  uint32_t width;
  uint32_t words;
};

// Every format at widths around its packing group, and widths near 2^32
// whose strides still fit 32 bits but whose 32-bit intermediates would wrap.
const stride_row kStrideRows[] = {
    {ZORVIK_FORMAT_ARGB, 1920, 1920},
    {ZORVIK_FORMAT_BGRA, 7, 7},
    {ZORVIK_FORMAT_UYVY8, 1920, 960},
    {ZORVIK_FORMAT_UYVY8, 1921, 961},
    {ZORVIK_FORMAT_MONO16, 1, 1},
    {ZORVIK_FORMAT_YUV16_PLANAR, 1919, 960},
    {ZORVIK_FORMAT_YUVA16_PLANAR, 64, 32},
    {ZORVIK_FORMAT_MONO8, 1920, 480},
    {ZORVIK_FORMAT_MONO8, 1921, 481},
    {ZORVIK_FORMAT_YUV8_PLANAR, 5, 2},
    {ZORVIK_FORMAT_V210_FULL_SCALE, 1920, 1280},
    {ZORVIK_FORMAT_V210_CLIPPED, 1, 32},
    {ZORVIK_FORMAT_V210_CLIPPED, 49, 64},
    {ZORVIK_FORMAT_UYVY10, 1920, 1200},
    {ZORVIK_FORMAT_S210, 3, 2},
    {ZORVIK_FORMAT_UYV10_444, 1920, 1800},
    {ZORVIK_FORMAT_YUV10_444, 16, 15},
    {ZORVIK_FORMAT_S410, 17, 16},
    {ZORVIK_FORMAT_RGB8, 1920, 1440},
    {ZORVIK_FORMAT_RGB8, 1, 1},
    {0, 0, 0},
    {16, 1920, 0},
    {0xFFFFFFFFu, 1920, 0},
    {ZORVIK_FORMAT_ARGB, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {ZORVIK_FORMAT_UYVY8, 0xFFFFFFFFu, 0x80000000u},
    {ZORVIK_FORMAT_MONO8, 0xFFFFFFFFu, 0x40000000u},
    {ZORVIK_FORMAT_V210_FULL_SCALE, 0xFFFFFFFFu, 2863311552u},
    {ZORVIK_FORMAT_UYVY10, 0xFFFFFFFFu, 2684354560u},
    {ZORVIK_FORMAT_S410, 0xFFFFFFFFu, 4026531840u},
    {ZORVIK_FORMAT_RGB8, 0xFFFFFFFFu, 3221225472u},
};

// Asks for the stride in two ways, by format code and through a configuration object, and expects
// the same words from both.
TEST(BufferSizeStride, DefaultStrideOfEveryFormat) {
  zorvik_image_format_cfg* cfg = zorvik_init_image_format_cfg();
  ASSERT_NE(cfg, nullptr);
  for (const stride_row& row : kStrideRows) {
    SCOPED_TRACE("format " + std::to_string(row.format) + " width " + std::to_string(row.width));
    EXPECT_EQ(zorvik_get_default_line_stride_private(row.format, row.width), row.words);
    // The second way needs the code to be held by the configuration; if the setter does not take
    // it, only the direct query is checked for that row.
    if (zorvik_set_format(cfg, row.format) == 0 && zorvik_get_format(cfg) == row.format) {
      EXPECT_EQ(zorvik_get_default_line_stride(cfg, row.width), row.words);
    }
  }
  zorvik_release_image_format_cfg(cfg);
  // Without a configuration the answer is 0, the same as for an unknown format.
  EXPECT_EQ(zorvik_get_default_line_stride(nullptr, 1920), 0u);
}

// One picture and its expected size. The fields are applied through the setters, so a row may hold
// values that a setter refuses, such as a zero height.
struct size_row {
  const char* name;
  uint32_t format;
  int32_t stride;  // custom line stride, 0 for the default
  uint32_t width;
  uint32_t height;
  uint32_t chroma;  // 0 4:4:4, 1 4:2:2, 2 4:2:0, 8 unset
  int32_t components;
  uint64_t bytes;
};

// 1920 one-byte samples fill 480 words, so a plane is 480 * 1080 * 4 = 2073600 bytes. The planar
// rows are multiples of it: 3 for 4:4:4, 2 for 4:2:2 and 3/2 for 4:2:0 with three components.
constexpr uint64_t kL = 480ull * 1080 * 4;  // YUV8 planar, 1920 x 1080, one full plane

// Packed formats take stride * height * 4 whatever the subsampling says. With four components the
// fourth plane is full size: YUVA16 at 64 x 8 has 1024-byte planes, so 4:2:0 gives 1024 + 256 +
// 256 + 1024 = 2560. The overflow rows start from 2^31 words * (2^31 - 1) rows * 4 = 2^64 - 2^33,
// which just fits; the same plane times 4, 3 or 3/2 does not, and must give all ones rather than a
// wrapped size.
const size_row kSizeRows[] = {
    {"uyvy8_hd", ZORVIK_FORMAT_UYVY8, 0, 1920, 1080, 1, 3, 960ull * 1080 * 4},
    {"packed_ignores_subsampling", ZORVIK_FORMAT_V210_CLIPPED, 0, 1920, 1080, 0, 3, 1280ull * 1080 * 4},
    {"argb_four_components", ZORVIK_FORMAT_ARGB, 0, 64, 2, 0, 4, 64ull * 2 * 4},
    {"yuv8_planar_444", ZORVIK_FORMAT_YUV8_PLANAR, 0, 1920, 1080, 0, 3, 3 * kL},
    {"yuv8_planar_444_four", ZORVIK_FORMAT_YUV8_PLANAR, 0, 1920, 1080, 0, 4, 4 * kL},
    {"yuv8_planar_444_one", ZORVIK_FORMAT_YUV8_PLANAR, 0, 1920, 1080, 0, 1, kL},
    {"yuv8_planar_422", ZORVIK_FORMAT_YUV8_PLANAR, 0, 1920, 1080, 1, 3, 2 * kL},
    {"yuv8_planar_420", ZORVIK_FORMAT_YUV8_PLANAR, 0, 1920, 1080, 2, 3, 3 * kL / 2},
    {"yuv8_planar_unset_as_422", ZORVIK_FORMAT_YUV8_PLANAR, 0, 1920, 1080, 8, 3, 2 * kL},
    {"yuv16_planar_422", ZORVIK_FORMAT_YUV16_PLANAR, 0, 1920, 1080, 1, 3, 2 * 960ull * 1080 * 4},
    // Four components: the decode places plane 1 at a third of the buffer.
    {"yuv8_planar_422_four", ZORVIK_FORMAT_YUV8_PLANAR, 0, 64, 8, 1, 4, 3 * 16ull * 8 * 4},
    {"yuv16_planar_422_four", ZORVIK_FORMAT_YUV16_PLANAR, 0, 64, 8, 1, 4, 3 * 32ull * 8 * 4},
    {"yuv16_planar_unset_four", ZORVIK_FORMAT_YUV16_PLANAR, 0, 64, 8, 8, 4, 3 * 32ull * 8 * 4},
    {"yuva16_planar_444", ZORVIK_FORMAT_YUVA16_PLANAR, 0, 64, 8, 0, 4, 4 * 32ull * 8 * 4},
    {"yuva16_planar_422", ZORVIK_FORMAT_YUVA16_PLANAR, 0, 64, 8, 1, 4, 3 * 32ull * 8 * 4},
    {"yuva16_planar_420", ZORVIK_FORMAT_YUVA16_PLANAR, 0, 64, 8, 2, 4, 5 * 32ull * 8 * 4 / 2},
    {"yuva16_planar_unset", ZORVIK_FORMAT_YUVA16_PLANAR, 0, 64, 8, 8, 4, 3 * 32ull * 8 * 4},
    {"custom_stride", ZORVIK_FORMAT_UYVY8, 1000, 1920, 1080, 1, 3, 1000ull * 1080 * 4},
    {"negative_stride_uses_magnitude", ZORVIK_FORMAT_UYVY8, -1000, 1920, 1080, 1, 3, 1000ull * 1080 * 4},
    {"negative_stride_planar", ZORVIK_FORMAT_YUV8_PLANAR, -500, 1920, 1080, 1, 3, 2 * 500ull * 1080 * 4},
    {"most_negative_stride", ZORVIK_FORMAT_ARGB, INT32_MIN, 1, 3, 0, 3, 0x80000000ull * 3 * 4},
    {"custom_stride_sizes_unknown_format", 200, 10, 1920, 2, 0, 3, 10ull * 2 * 4},
    {"unknown_format", 16, 0, 1920, 1080, 0, 3, kAllOnes},
    {"zero_height", ZORVIK_FORMAT_UYVY8, 0, 1920, 0, 1, 3, kAllOnes},
    {"zero_width_zero_stride", ZORVIK_FORMAT_ARGB, 0, 0, 1080, 0, 3, kAllOnes},
    {"largest_that_fits", ZORVIK_FORMAT_ARGB, INT32_MIN, 1, 0x7FFFFFFFu, 0, 3, 0x80000000ull * 0x7FFFFFFFull * 4},
    {"packed_beyond_64_bits", ZORVIK_FORMAT_ARGB, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 3, kAllOnes},
    {"planar_beyond_64_bits", ZORVIK_FORMAT_YUVA16_PLANAR, INT32_MIN, 1, 0x7FFFFFFFu, 0, 4, kAllOnes},
    {"planar_422_beyond_64_bits", ZORVIK_FORMAT_YUVA16_PLANAR, INT32_MIN, 1, 0x7FFFFFFFu, 1, 4, kAllOnes},
    {"planar_420_beyond_64_bits", ZORVIK_FORMAT_YUV16_PLANAR, INT32_MIN, 1, 0x7FFFFFFFu, 2, 3, kAllOnes},
};

// Ties the release call to a unique_ptr, so that a failing ASSERT, which returns from the test
// early, still frees the object.
struct geometry_deleter {
  void operator()(zorvik_image_geometry* g) const { zorvik_release_image_geometry(g); }
};
struct format_deleter {
  void operator()(zorvik_image_format_cfg* f) const { zorvik_release_image_format_cfg(f); }
};

// GoogleTest finds this by argument lookup and prints the row's name in failure messages instead
// of dumping the bytes of the struct.
void PrintTo(const size_row& row, std::ostream* os) { *os << row.name; }

class BufferSizeQuery : public ::testing::TestWithParam<size_row> {};

// Builds both objects from one row and reads the settings back before the size is asked for, so
// that a failure in a setter is not mistaken for a wrong size.
TEST_P(BufferSizeQuery, SizeOfGeometryInFormat) {
  const size_row& row = GetParam();
  std::unique_ptr<zorvik_image_geometry, geometry_deleter> g(zorvik_init_image_geometry());
  std::unique_ptr<zorvik_image_format_cfg, format_deleter> f(zorvik_init_image_format_cfg());
  ASSERT_TRUE(g && f);
  // The setters refuse zero sizes; a refused size keeps the default 0.
  zorvik_set_image_dimensions(g.get(), row.width, row.height);
  // A zero in either dimension refuses the pair, so the width stays 0 even in the zero-height row,
  // where 1920 was passed.
  ASSERT_EQ(zorvik_get_image_width(g.get()), row.width == 0 || row.height == 0 ? 0 : row.width);
  ASSERT_EQ(zorvik_set_image_chroma_subsampling(g.get(), row.chroma), 0);
  ASSERT_EQ(zorvik_set_image_num_components(g.get(), row.components), 0);
  // The result is left unchecked because the table holds unknown codes; the getter on the next
  // line shows what was stored.
  zorvik_set_format(f.get(), row.format);
  ASSERT_EQ(zorvik_get_format(f.get()), row.format) << "the format setter stores any code";
  ASSERT_EQ(zorvik_set_custom_line_stride(f.get(), row.stride), 0);
  EXPECT_EQ(zorvik_get_uncompressed_buffer_size(g.get(), f.get()), row.bytes);
}

// The name field becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(BufferSize, BufferSizeQuery, ::testing::ValuesIn(kSizeRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A mosaic geometry (is_bayer 1, as the validation reports a colour-filter-
// array picture written as a mosaic): each line of the decode carries two
// rows, so a negative stride with an odd row count needs the whole last pair,
// and a custom stride shorter than a row sizes no buffer.
TEST(BufferSizeQuery, MosaicGeometry) {
  std::unique_ptr<zorvik_image_geometry, geometry_deleter> g(zorvik_init_image_geometry());
  std::unique_ptr<zorvik_image_format_cfg, format_deleter> f(zorvik_init_image_format_cfg());
  ASSERT_TRUE(g && f);
  ASSERT_EQ(zorvik_set_format(f.get(), ZORVIK_FORMAT_MONO16), 0);
  ASSERT_EQ(zorvik_set_image_num_components(g.get(), 1), 0);
  ASSERT_EQ(zorvik_set_image_chroma_subsampling(g.get(), 0), 0);
  ASSERT_EQ(zorvik_set_is_bayer(g.get(), 1), 0);
  const uint64_t row = 32 * 4;  // 64 samples of 16 bits
  // A row is 128 bytes. At 15 rows a stride of 32 gives 15 * 128 = 1920, while -32 gives 16 * 128
  // = 2048 for the completed pair; 16 rows are already whole pairs. A stride of 31 is one word
  // short of a row in either direction.
  struct {
    uint32_t height;
    int32_t stride;
    uint64_t bytes;
  } const cases[] = {
      {15, 0, 15 * row},     {15, 32, 15 * row},     {15, -32, 16 * row}, {16, -32, 16 * row},
      {15, 40, 15 * 40 * 4}, {15, -40, 16 * 40 * 4}, {15, 31, kAllOnes},  {15, -31, kAllOnes},
  };
  // Both objects are reused between cases, so each case sets the height and the stride anew.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " rows, stride " + std::to_string(c.stride));
    ASSERT_EQ(zorvik_set_image_dimensions(g.get(), 64, c.height), 0);
    ASSERT_EQ(zorvik_set_custom_line_stride(f.get(), c.stride), 0);
    EXPECT_EQ(zorvik_get_uncompressed_buffer_size(g.get(), f.get()), c.bytes);
  }
  // Not a mosaic: the rows as they are.
  ASSERT_EQ(zorvik_set_is_bayer(g.get(), 0), 0);
  // The loop ends with a stride of -31, so the size and stride are set again; 15 rows at -32 now
  // give 1920 bytes, without the added row.
  ASSERT_EQ(zorvik_set_image_dimensions(g.get(), 64, 15), 0);
  ASSERT_EQ(zorvik_set_custom_line_stride(f.get(), -32), 0);
  EXPECT_EQ(zorvik_get_uncompressed_buffer_size(g.get(), f.get()), 15 * row);
}

// Each argument is left out in turn while the other is a real object, so that both null checks are
// exercised.
TEST(BufferSizeQueryArguments, NullObjectsCannotBeSized) {
  std::unique_ptr<zorvik_image_geometry, geometry_deleter> g(zorvik_init_image_geometry());
  std::unique_ptr<zorvik_image_format_cfg, format_deleter> f(zorvik_init_image_format_cfg());
  EXPECT_EQ(zorvik_get_uncompressed_buffer_size(nullptr, f.get()), kAllOnes);
  EXPECT_EQ(zorvik_get_uncompressed_buffer_size(g.get(), nullptr), kAllOnes);
}

}  // namespace
