// Configuration objects through the C interface: defaults, printed blocks,
// refused values and the bounds of the print buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "zorvik.h"

namespace {

// Exercises the four configuration objects (context options, image geometry, image format, decode
// options) by writing fields through setters, reading them back through getters and comparing the
// printed text word for word. Each test creates its own object and hands it to a unique_ptr whose
// deleter calls the matching release function, so tests share no state and can run in any order.
// Printed text goes through one helper that also guards the end of the buffer. Refused values are
// followed by a read of the field, because a refusal must leave the earlier value in place.
struct ctx_deleter {
  void operator()(zorvik_ctx_options* p) const { zorvik_release_ctx_options(p); }
};
// Calls the geometry's own release function; the pointer would otherwise go to plain delete, which
// does not match an object handed out by the C interface.
struct geometry_deleter {
  void operator()(zorvik_image_geometry* p) const { zorvik_release_image_geometry(p); }
};
struct format_deleter {
  void operator()(zorvik_image_format_cfg* p) const { zorvik_release_image_format_cfg(p); }
};
struct decode_deleter {
  void operator()(zorvik_decode_options* p) const { zorvik_release_decode_options(p); }
};

using ctx_ptr = std::unique_ptr<zorvik_ctx_options, ctx_deleter>;
using geometry_ptr = std::unique_ptr<zorvik_image_geometry, geometry_deleter>;
using format_ptr = std::unique_ptr<zorvik_image_format_cfg, format_deleter>;
using decode_ptr = std::unique_ptr<zorvik_decode_options, decode_deleter>;

// Runs a print function into an oversized buffer with a canary after the
// documented bound, and checks the returned length against the text.
template <typename Print, typename Object>
std::string print_checked(Print print, const Object* object, std::size_t documented_max) {
  // The 64 extra bytes lie inside the string, so a printer that overruns its bound by up to that
  // much changes a '#' and is reported instead of corrupting memory.
  std::string buffer(documented_max + 64, '#');
  const int32_t written = print(buffer.data(), object);
  EXPECT_GE(written, 0);
  // The returned length leaves out the terminating zero, as strlen does.
  EXPECT_EQ(static_cast<std::size_t>(written), std::strlen(buffer.c_str()));
  // Strictly less, because the terminating zero has to fit within the bound too: a bound of 100
  // allows 99 characters.
  EXPECT_LT(static_cast<std::size_t>(written), documented_max);
  // Only bytes from the bound onwards are examined; what a printer leaves between its text and the
  // bound is its own affair.
  for (std::size_t i = documented_max; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "byte " << i;
  return std::string(buffer.c_str());
}

// Pins the values a caller gets without setting anything. The text is compared whole, so a changed
// label, order or line break fails as well as a changed default.
TEST(CtxOptions, FreshObjectPrintsDefaults) {
  ctx_ptr options(zorvik_init_ctx_options());
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(print_checked(zorvik_print_ctx_options, options.get(), ZORVIK_PRINT_CTX_OPTIONS_MAX),
            "context options :\n"
            "max image width = 0\n"
            "max image height = 0\n"
            "default allocated image line stride = 0\n"
            "default allocated image height = 0\n"
            "memory management mode = re-allocate internal memory only if needed\n"
            "number of threads = 1\n"
            "number of slots = 2\n"
            "encoder id = 0x0\n"
            "is V210 SDI = no\n");
  // The vector extension setting has no line in the printed block, so the getter is the only way
  // to see its default.
  EXPECT_EQ(zorvik_get_supported_vector_extensions(options.get()), 2u);
  EXPECT_EQ(zorvik_get_v210_sdi_mode(options.get()), 0u);
}

TEST(CtxOptions, SettersWriteTheirOwnFields) {
  ctx_ptr options(zorvik_init_ctx_options());
  ASSERT_NE(options, nullptr);
  // Distinct values per field, so that a getter reading a neighbour shows.
  EXPECT_EQ(zorvik_set_max_dimensions(options.get(), 101, 102), 0);
  EXPECT_EQ(zorvik_set_default_allocated_image_dimensions(options.get(), 103, 104), 0);
  EXPECT_EQ(zorvik_set_memory_management_mode(options.get(), 2), 0);
  EXPECT_EQ(zorvik_set_thread_count(options.get(), 105), 0);
  // Slot counts have an upper limit, unlike the neighbouring thread count, so this value must stay
  // within ZORVIK_MAX_SLOT_COUNT while still differing from the other fields.
  EXPECT_EQ(zorvik_set_slot_count(options.get(), 46), 0);
  EXPECT_EQ(zorvik_set_encoder_id(options.get(), 0xabcd), 0);
  EXPECT_EQ(zorvik_set_supported_vector_extensions(options.get(), 1), 0);
  // The printed block reduces this mode to yes or no: 2 prints as "yes", and only the getter tells
  // which mode was stored.
  EXPECT_EQ(zorvik_set_v210_sdi_mode(options.get(), 2), 0);
  EXPECT_EQ(zorvik_get_max_width(options.get()), 101u);
  EXPECT_EQ(zorvik_get_max_height(options.get()), 102u);
  EXPECT_EQ(zorvik_get_default_allocated_image_line_stride(options.get()), 103u);
  EXPECT_EQ(zorvik_get_default_allocated_image_height(options.get()), 104u);
  EXPECT_EQ(zorvik_get_memory_management_mode(options.get()), 2u);
  EXPECT_EQ(zorvik_get_thread_count(options.get()), 105u);
  EXPECT_EQ(zorvik_get_slot_count(options.get()), 46u);
  EXPECT_EQ(zorvik_get_encoder_id(options.get()), 0xabcdu);
  EXPECT_EQ(zorvik_get_supported_vector_extensions(options.get()), 1u);
  EXPECT_EQ(zorvik_get_v210_sdi_mode(options.get()), 2u);
  EXPECT_EQ(print_checked(zorvik_print_ctx_options, options.get(), ZORVIK_PRINT_CTX_OPTIONS_MAX),
            "context options :\n"
            "max image width = 101\n"
            "max image height = 102\n"
            "default allocated image line stride = 103\n"
            "default allocated image height = 104\n"
            "memory management mode = always re-allocate internal memory\n"
            "number of threads = 105\n"
            "number of slots = 46\n"
            "encoder id = 0xabcd\n"
            "is V210 SDI = yes\n");
}

// Zero threads and fewer than two slots are refused, each with its own code. The values read
// afterwards are the defaults, 1 and 2, which shows that a refused count is not stored.
TEST(CtxOptions, RefusedCountsLeaveTheObjectUnchanged) {
  ctx_ptr options(zorvik_init_ctx_options());
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(zorvik_set_thread_count(options.get(), 0), -15);
  EXPECT_EQ(zorvik_get_thread_count(options.get()), 1u);
  EXPECT_EQ(zorvik_set_slot_count(options.get(), 1), -16);
  EXPECT_EQ(zorvik_set_slot_count(options.get(), 0), -16);
  EXPECT_EQ(zorvik_get_slot_count(options.get()), 2u);
  // Moves away from the default first: setting 2 on a fresh object would read back as 2 even if
  // the setter had stored nothing.
  EXPECT_EQ(zorvik_set_slot_count(options.get(), 3), 0);
  EXPECT_EQ(zorvik_set_slot_count(options.get(), 2), 0);
  EXPECT_EQ(zorvik_get_slot_count(options.get()), 2u);
}

// Every slot costs the decoder its records and slice rows: counts beyond the
// documented maximum are refused before a decoder could try to allocate them.
TEST(CtxOptions, SlotCountHasAnUpperBound) {
  ctx_ptr options(zorvik_init_ctx_options());
  ASSERT_NE(options, nullptr);
  static_assert(ZORVIK_MAX_SLOT_COUNT >= 2, "the maximum admits the smallest ring");
  EXPECT_EQ(zorvik_set_slot_count(options.get(), ZORVIK_MAX_SLOT_COUNT), 0);
  EXPECT_EQ(zorvik_get_slot_count(options.get()), uint32_t{ZORVIK_MAX_SLOT_COUNT});
  // Starts one above the limit, then takes counts with the top bit set, which a signed comparison
  // would see as negative and let through as small.
  for (uint32_t refused : {uint32_t{ZORVIK_MAX_SLOT_COUNT} + 1, 1000000u, 0x80000000u, 0xffffffffu}) {
    EXPECT_EQ(zorvik_set_slot_count(options.get(), refused), -16) << refused;
    EXPECT_EQ(zorvik_get_slot_count(options.get()), uint32_t{ZORVIK_MAX_SLOT_COUNT}) << refused;
  }
}

// Fills the fields with their longest printed forms to show that the documented maximum is enough
// and no larger than needed. The setter results are not checked here: a refused value would
// shorten the text and break the exact length comparison below.
TEST(CtxOptions, WidestValuesFitTheDocumentedBuffer) {
  ctx_ptr options(zorvik_init_ctx_options());
  ASSERT_NE(options, nullptr);
  const uint32_t widest = 0x80000000u;  // prints as -2147483648
  zorvik_set_max_dimensions(options.get(), widest, widest);
  zorvik_set_default_allocated_image_dimensions(options.get(), widest, widest);
  zorvik_set_thread_count(options.get(), widest);
  zorvik_set_slot_count(options.get(), ZORVIK_MAX_SLOT_COUNT);
  // The id prints in hexadecimal, so its longest form is eight digits and needs the largest value,
  // not the one with a minus sign.
  zorvik_set_encoder_id(options.get(), 0xffffffffu);
  zorvik_set_memory_management_mode(options.get(), 1);  // the longest mode text
  // "yes" is one character longer than "no".
  zorvik_set_v210_sdi_mode(options.get(), 1);
  const std::string text = print_checked(zorvik_print_ctx_options, options.get(), ZORVIK_PRINT_CTX_OPTIONS_MAX);
  // The bound leaves room for eleven characters of slot count; the largest
  // count the setter takes prints in fewer.
  const std::size_t unused = 11 - std::to_string(ZORVIK_MAX_SLOT_COUNT).size();
  // The 1 is the terminating zero. Equality fails in both directions, so a longer label in the
  // printed block requires the constant to be raised with it, and a shorter one requires it to be
  // lowered.
  EXPECT_EQ(text.size() + 1 + unused, static_cast<std::size_t>(ZORVIK_PRINT_CTX_OPTIONS_MAX))
      << "the bound is not tight";
  EXPECT_NE(text.find("number of slots = " + std::to_string(ZORVIK_MAX_SLOT_COUNT) + "\n"), std::string::npos);
  EXPECT_NE(text.find("encoder id = 0xffffffff\n"), std::string::npos);
  EXPECT_NE(text.find("max image width = -2147483648\n"), std::string::npos);
}

// The setter keeps whatever mode it is given, so the range check has to be in the printer. 3 is
// the first value past the table; 0x80000000 and 0xffffffff would be negative indexes if the mode
// were taken as signed.
TEST(CtxOptions, MemoryModeOutsideTheTablePrintsPlaceholder) {
  ctx_ptr options(zorvik_init_ctx_options());
  ASSERT_NE(options, nullptr);
  for (uint32_t mode : {3u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
    zorvik_set_memory_management_mode(options.get(), mode);
    const std::string text = print_checked(zorvik_print_ctx_options, options.get(), ZORVIK_PRINT_CTX_OPTIONS_MAX);
    EXPECT_NE(text.find("memory management mode = N/D\n"), std::string::npos) << mode;
  }
}

// Before a probe the two probed fields answer with negative codes, -40964 and -40966, so a caller
// can tell "not known yet" from 0. The printed block does not make that difference: an unprobed
// geometry shows "is bayer = false".
TEST(ImageGeometry, FreshObjectIsUnprobed) {
  geometry_ptr geometry(zorvik_init_image_geometry());
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(zorvik_get_colour_transformation_mode(geometry.get()), -40964);
  EXPECT_EQ(zorvik_get_is_bayer(geometry.get()), -40966);
  EXPECT_EQ(zorvik_get_image_num_components(geometry.get()), 3);
  // 8 stands for a subsampling that has not been set and prints as "default from format".
  EXPECT_EQ(zorvik_get_image_chroma_subsampling(geometry.get()), 8u);
  EXPECT_EQ(print_checked(zorvik_print_image_geometry, geometry.get(), ZORVIK_PRINT_IMAGE_GEOMETRY_MAX),
            "image geometry :\nwidth = 0\nheight = 0\nbitdepth = 0\ncomponents = 3\n"
            "chroma subsampling = default from format\nis bayer = false\n");
}

// Uses a different value for width, height, depth and component count so that a mixed-up field
// shows in the getters or in the text.
TEST(ImageGeometry, SettersWriteTheirOwnFields) {
  geometry_ptr geometry(zorvik_init_image_geometry());
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(zorvik_set_image_dimensions(geometry.get(), 1920, 1080), 0);
  EXPECT_EQ(zorvik_set_image_depth(geometry.get(), 10), 0);
  EXPECT_EQ(zorvik_set_image_num_components(geometry.get(), 4), 0);
  EXPECT_EQ(zorvik_set_image_chroma_subsampling(geometry.get(), 1), 0);
  EXPECT_EQ(zorvik_set_colour_transformation_mode(geometry.get(), 1), 0);
  EXPECT_EQ(zorvik_set_is_bayer(geometry.get(), 0), 0);
  EXPECT_EQ(zorvik_get_image_width(geometry.get()), 1920u);
  EXPECT_EQ(zorvik_get_image_height(geometry.get()), 1080u);
  EXPECT_EQ(zorvik_get_image_depth(geometry.get()), 10u);
  EXPECT_EQ(zorvik_get_image_num_components(geometry.get()), 4);
  EXPECT_EQ(zorvik_get_image_chroma_subsampling(geometry.get()), 1u);
  EXPECT_EQ(zorvik_get_colour_transformation_mode(geometry.get()), 1);
  EXPECT_EQ(zorvik_get_is_bayer(geometry.get()), 0);
  EXPECT_EQ(print_checked(zorvik_print_image_geometry, geometry.get(), ZORVIK_PRINT_IMAGE_GEOMETRY_MAX),
            "image geometry :\nwidth = 1920\nheight = 1080\nbitdepth = 10\ncomponents = 4\n"
            "chroma subsampling = 4:2:2\nis bayer = false\n");
  // An explicit 1 changes the last line of the block; the earlier 0 printed the same "false" as an
  // unprobed object, so only this step proves that the printer reads the field.
  EXPECT_EQ(zorvik_set_is_bayer(geometry.get(), 1), 0);
  EXPECT_NE(print_checked(zorvik_print_image_geometry, geometry.get(), ZORVIK_PRINT_IMAGE_GEOMETRY_MAX)
                .find("is bayer = true\n"),
            std::string::npos);
}

// The setters take a byte and the getters read it as a signed one. 0x7f is 127 and comes back
// unchanged; 0x80 is -128 and 0xfe is -2, and negative values are answered with the field's "not
// probed" code instead of the stored number.
TEST(ImageGeometry, ProbedBytesReadAsSigned) {
  geometry_ptr geometry(zorvik_init_image_geometry());
  ASSERT_NE(geometry, nullptr);
  struct {
    uint8_t byte;
    int32_t ctm;
    int32_t bayer;
  } const cases[] = {{0, 0, 0}, {1, 1, 1}, {0x7f, 0x7f, 0x7f}, {0x80, -40964, -40966}, {0xfe, -40964, -40966}};
  // One object serves the whole table, so the cases also show that a valid value can be followed
  // by an unprobed one.
  for (const auto& c : cases) {
    zorvik_set_colour_transformation_mode(geometry.get(), c.byte);
    zorvik_set_is_bayer(geometry.get(), c.byte);
    EXPECT_EQ(zorvik_get_colour_transformation_mode(geometry.get()), c.ctm) << int(c.byte);
    EXPECT_EQ(zorvik_get_is_bayer(geometry.get()), c.bayer) << int(c.byte);
  }
}

TEST(ImageGeometry, RefusedValuesLeaveTheObjectUnchanged) {
  geometry_ptr geometry(zorvik_init_image_geometry());
  ASSERT_NE(geometry, nullptr);
  ASSERT_EQ(zorvik_set_image_dimensions(geometry.get(), 64, 32), 0);
  // One good and one zero dimension: the pair is stored together or not at all. Had the 16 been
  // kept, the size would read as 64 x 16, which was never requested.
  EXPECT_EQ(zorvik_set_image_dimensions(geometry.get(), 0, 16), -17);
  EXPECT_EQ(zorvik_set_image_dimensions(geometry.get(), 16, 0), -17);
  EXPECT_EQ(zorvik_get_image_width(geometry.get()), 64u);
  EXPECT_EQ(zorvik_get_image_height(geometry.get()), 32u);
  ASSERT_EQ(zorvik_set_image_depth(geometry.get(), 12), 0);
  EXPECT_EQ(zorvik_set_image_depth(geometry.get(), 0), -18);
  EXPECT_EQ(zorvik_get_image_depth(geometry.get()), 12u);
  // The order matters: 4 comes last and is the value that the refusal loop below expects to find
  // unchanged.
  for (int32_t accepted : {1, 3, 4}) {
    EXPECT_EQ(zorvik_set_image_num_components(geometry.get(), accepted), 0) << accepted;
    EXPECT_EQ(zorvik_get_image_num_components(geometry.get()), accepted);
  }
  // 2 lies between accepted counts, so a plain range check from 1 to 4 would not pass; the
  // negative values show that the sign is respected.
  for (int32_t refused : {0, 2, 5, -1, std::numeric_limits<int32_t>::min()}) {
    EXPECT_EQ(zorvik_set_image_num_components(geometry.get(), refused), -19) << refused;
    EXPECT_EQ(zorvik_get_image_num_components(geometry.get()), 4);
  }
}

// Subsampling and the mosaic flag are deliberately left at their defaults, since these already
// print the longest texts.
TEST(ImageGeometry, WidestValuesFitTheDocumentedBuffer) {
  geometry_ptr geometry(zorvik_init_image_geometry());
  ASSERT_NE(geometry, nullptr);
  // With the top bit set each number prints as "-2147483648", eleven characters, one more than the
  // longest positive value.
  zorvik_set_image_dimensions(geometry.get(), 0x80000000u, 0x80000000u);
  zorvik_set_image_depth(geometry.get(), 0x80000000u);
  // Components are 1, 3 or 4; the widest field texts are the chroma default
  // and "false".
  const std::string text = print_checked(zorvik_print_image_geometry, geometry.get(), ZORVIK_PRINT_IMAGE_GEOMETRY_MAX);
  EXPECT_NE(text.find("chroma subsampling = default from format\n"), std::string::npos);
  EXPECT_EQ(text.size() + 1, static_cast<std::size_t>(ZORVIK_PRINT_IMAGE_GEOMETRY_MAX)) << "the bound is not tight";
  // 3 follows the last real subsampling and 9 follows the unset marker 8, so both edges of the
  // known codes are covered. The helper checks the buffer bound again for each text.
  for (uint32_t subsampling : {3u, 9u, 0x80000000u, 0xffffffffu}) {
    zorvik_set_image_chroma_subsampling(geometry.get(), subsampling);
    const std::string other =
        print_checked(zorvik_print_image_geometry, geometry.get(), ZORVIK_PRINT_IMAGE_GEOMETRY_MAX);
    EXPECT_NE(other.find("chroma subsampling = N/D\n"), std::string::npos) << subsampling;
  }
}

// The stride and the colour space print as words rather than numbers while they are unset.
TEST(ImageFormatCfg, FreshObjectPrintsDefaults) {
  format_ptr cfg(zorvik_init_image_format_cfg());
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(print_checked(zorvik_print_image_format_cfg, cfg.get(), ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX),
            "image format configuration :\nformat = UYVY8\nendianness = N/A\ndata alignment = LSB\n"
            "line stride = default\ncolorspace = default from format\n");
}

// Chooses values whose printed texts differ from the defaults, so that each line of the block has
// to change: alignment 0, for example, turns "LSB" into "MSB".
TEST(ImageFormatCfg, SettersWriteTheirOwnFields) {
  format_ptr cfg(zorvik_init_image_format_cfg());
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(zorvik_set_format(cfg.get(), 13), 0);
  EXPECT_EQ(zorvik_set_endianness(cfg.get(), 2), 0);
  EXPECT_EQ(zorvik_set_data_alignment(cfg.get(), 0), 0);
  EXPECT_EQ(zorvik_set_custom_line_stride(cfg.get(), 480), 0);
  EXPECT_EQ(zorvik_set_colorspace(cfg.get(), 1), 0);
  EXPECT_EQ(zorvik_get_format(cfg.get()), 13u);
  EXPECT_EQ(zorvik_get_endianness(cfg.get()), 2u);
  EXPECT_EQ(zorvik_get_data_alignment(cfg.get()), 0u);
  EXPECT_EQ(zorvik_get_custom_line_stride(cfg.get()), 480);
  EXPECT_EQ(zorvik_get_colorspace(cfg.get()), 1u);
  EXPECT_EQ(print_checked(zorvik_print_image_format_cfg, cfg.get(), ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX),
            "image format configuration :\nformat = S210 (ST2110-20 CbYCrY 422 10b)\nendianness = Big endian\n"
            "data alignment = MSB\nline stride = 480\ncolorspace = RGB\n");
  // The sign belongs to the stride and must survive the setter, the getter and the printer; the
  // same magnitude as before makes a lost sign the only possible difference.
  EXPECT_EQ(zorvik_set_custom_line_stride(cfg.get(), -480), 0);
  EXPECT_EQ(zorvik_get_custom_line_stride(cfg.get()), -480);
  EXPECT_NE(print_checked(zorvik_print_image_format_cfg, cfg.get(), ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX)
                .find("line stride = -480\n"),
            std::string::npos);
}

// Gives the same unknown number to four fields at once and compares the whole block, so each
// lookup must fall back by itself. The stride is not touched and keeps printing "default".
TEST(ImageFormatCfg, ValuesOutsideTheTablesPrintPlaceholders) {
  format_ptr cfg(zorvik_init_image_format_cfg());
  ASSERT_NE(cfg, nullptr);
  for (uint32_t value : {16u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
    zorvik_set_format(cfg.get(), value);
    zorvik_set_endianness(cfg.get(), value);
    zorvik_set_data_alignment(cfg.get(), value);
    zorvik_set_colorspace(cfg.get(), value);
    EXPECT_EQ(print_checked(zorvik_print_image_format_cfg, cfg.get(), ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX),
              "image format configuration :\nformat = unknown format\nendianness = N/D\ndata alignment = N/D\n"
              "line stride = default\ncolorspace = N/D\n")
        << value;
  }
}

// The codes are picked for the length of their texts, not for a meaningful combination. A new
// format with a longer name would need both the constant and the code used here to change.
TEST(ImageFormatCfg, WidestValuesFitTheDocumentedBuffer) {
  format_ptr cfg(zorvik_init_image_format_cfg());
  ASSERT_NE(cfg, nullptr);
  zorvik_set_format(cfg.get(), 15);
  zorvik_set_endianness(cfg.get(), 1);
  zorvik_set_data_alignment(cfg.get(), 0);
  // The most negative stride takes eleven characters, against seven for the word "default".
  zorvik_set_custom_line_stride(cfg.get(), std::numeric_limits<int32_t>::min());
  zorvik_set_colorspace(cfg.get(), 8);
  const std::string text = print_checked(zorvik_print_image_format_cfg, cfg.get(), ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX);
  EXPECT_EQ(text.size() + 1, static_cast<std::size_t>(ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX)) << "the bound is not tight";
}

// Proxy levels run from 0 to 2 in each direction. The object is first set to 1 and 2, two
// different values, so that swapped getters and a partly stored refusal both show.
TEST(DecodeOptions, ProxyLevelsAndRefusal) {
  decode_ptr options(zorvik_init_decode_options());
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(print_checked(zorvik_print_decode_options, options.get(), ZORVIK_PRINT_DECODE_OPTIONS_MAX),
            "decode options :\nproxy width = 0\nproxy height = 0\n");
  EXPECT_EQ(zorvik_dec_set_proxy(options.get(), 1, 2), 0);
  EXPECT_EQ(zorvik_dec_get_proxy_w(options.get()), 1u);
  EXPECT_EQ(zorvik_dec_get_proxy_h(options.get()), 2u);
  struct {
    uint32_t w, h;
  } const refused[] = {{2, 3}, {3, 2}, {3, 3}, {0xffffffffu, 0}, {0, 0x80000000u}};
  // Most pairs hold one valid level: after {2, 3} the width must still be 1, not 2. The values
  // with the top bit set would pass an upper limit tested on signed numbers.
  for (const auto& r : refused) {
    EXPECT_EQ(zorvik_dec_set_proxy(options.get(), r.w, r.h), -10) << r.w << "," << r.h;
    EXPECT_EQ(zorvik_dec_get_proxy_w(options.get()), 1u);
    EXPECT_EQ(zorvik_dec_get_proxy_h(options.get()), 2u);
  }
  EXPECT_EQ(zorvik_dec_set_proxy(options.get(), 2, 2), 0);
  const std::string text = print_checked(zorvik_print_decode_options, options.get(), ZORVIK_PRINT_DECODE_OPTIONS_MAX);
  EXPECT_EQ(text, "decode options :\nproxy width = 2\nproxy height = 2\n");
  // Accepted levels have a single digit, so this text is as long as the block can get and the
  // bound can be checked with it.
  EXPECT_EQ(text.size() + 1, static_cast<std::size_t>(ZORVIK_PRINT_DECODE_OPTIONS_MAX)) << "the bound is not tight";
}

// The mode and the matrix type are set to different values, and the proxy levels are read
// afterwards to show that neither setter spills into them.
TEST(DecodeOptions, SettersWriteTheirOwnFields) {
  decode_ptr options(zorvik_init_decode_options());
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(zorvik_dec_get_decoder_mode(options.get()), 0u);
  EXPECT_EQ(zorvik_dec_get_bayer_matrix_type(options.get()), 0u);
  EXPECT_EQ(zorvik_dec_set_decoder_mode(options.get(), 2), 0);
  EXPECT_EQ(zorvik_dec_set_bayer_matrix_type(options.get(), 3), 0);
  EXPECT_EQ(zorvik_dec_get_decoder_mode(options.get()), 2u);
  EXPECT_EQ(zorvik_dec_get_bayer_matrix_type(options.get()), 3u);
  EXPECT_EQ(zorvik_dec_get_proxy_w(options.get()), 0u);
  EXPECT_EQ(zorvik_dec_get_proxy_h(options.get()), 0u);
  // Neither is printed.
  EXPECT_EQ(print_checked(zorvik_print_decode_options, options.get(), ZORVIK_PRINT_DECODE_OPTIONS_MAX),
            "decode options :\nproxy width = 0\nproxy height = 0\n");
}

// Passing null must simply return, so cleanup code can release an object whose creation failed.
// There is nothing to compare; the test passes by not crashing.
TEST(ConfigObjects, ReleaseAcceptsNull) {
  zorvik_release_ctx_options(nullptr);
  zorvik_release_image_geometry(nullptr);
  zorvik_release_image_format_cfg(nullptr);
  zorvik_release_decode_options(nullptr);
}

// A caller may use one buffer of ZORVIK_PRINT_BUFFER_MAX bytes for any of these texts, including
// the return code strings, so raising a single bound above it must fail here.
TEST(ConfigObjects, PrintBufferMaxCoversEveryPrint) {
  EXPECT_GE(ZORVIK_PRINT_BUFFER_MAX, ZORVIK_PRINT_CTX_OPTIONS_MAX);
  EXPECT_GE(ZORVIK_PRINT_BUFFER_MAX, ZORVIK_PRINT_IMAGE_GEOMETRY_MAX);
  EXPECT_GE(ZORVIK_PRINT_BUFFER_MAX, ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX);
  EXPECT_GE(ZORVIK_PRINT_BUFFER_MAX, ZORVIK_PRINT_DECODE_OPTIONS_MAX);
  EXPECT_GE(ZORVIK_PRINT_BUFFER_MAX, ZORVIK_RET_CODE_STR_MAX);
}

}  // namespace
