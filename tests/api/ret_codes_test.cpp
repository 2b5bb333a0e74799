// Return-code texts, the enumeration lookups and the version through the C
// interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <string>

#include "base/ret_codes.h"
#include "zorvik.h"

namespace {

// Formats a code into a buffer with a canary after the documented bound.
struct printed {
  // The return value of the call, kept apart from the text so that the tests can check one against
  // the other. They expect it to equal the text's length without the terminating NUL.
  int32_t length;
  // What the call wrote, up to its first NUL.
  std::string text;
};

// The buffer is 64 bytes longer than the bound and filled with '#', so a write that runs past the
// bound changes a byte the loop below inspects instead of leaving the allocation at once. The
// checks are EXPECT rather than ASSERT because a function that returns a value cannot use the
// fatal macros.
printed ret_code_text(int32_t code) {
  std::string buffer(ZORVIK_RET_CODE_STR_MAX + 64, '#');
  const int32_t length = zorvik_ret_code_to_str(code, buffer.data());
  // Starts at the bound itself: the terminating NUL must also fit below it, so index
  // ZORVIK_RET_CODE_STR_MAX is the first byte that has to keep its fill.
  for (std::size_t i = ZORVIK_RET_CODE_STR_MAX; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], '#') << "code " << code << " wrote past the bound at " << i;
  }
  // Going through c_str() cuts the string at the NUL the call wrote and drops the '#' fill. If no
  // NUL were written, the read would stop at the string's own terminator and the fill would show
  // up in the text and fail the comparison.
  return {length, std::string(buffer.c_str())};
}

// The rows as the library must hold them, in order; kept apart from the
// library's table so that an edit there shows here.
const zorvik::ret_code_row expected_rows[] = {
    {0, "Success"},
    {-10, "Invalid proxy value"},
    {-11, "Invalid codestream size"},
    {-12, "Output buffer too small"},
    {-13, "Feature not supported"},
    {-14, "Invalid window size"},
    {-15, "Invalid thread count"},
    {-16, "Invalid slot count"},
    {-17, "Invalid image width or image height"},
    {-18, "Invalid image depth"},
    {-19, "Invalid image num components"},
    {-4098,
     "A previous slot failed, causing next slots to fail. Please push again the frame associated with this slot"},
    {-4099, "Thread aborted"},
    {-4100, "Failed to re-allocate internal memory, because memory management mode doesn't allow it"},
    {-4101, "Failed to allocate internal memory"},
    {-4102, "Failed to allocate internal memory"},
    {-4103,
     "A previous slot failed, causing next slots to fail. Please reset the worker and then push again the frame "
     "associated with this slot"},
    {-4162, "Feature not implemented yet. Please report your use case on the project's issue tracker"},
    {-64, "Unsupported codestream"},
    {-66, "Unsupported codestream"},
    {-67, "Unsupported codestream"},
    {-68, "Failed to allocate internal memory"},
    {-70, "Unsupported codestream"},
    {-71, "Unsupported codestream"},
    {-72, "Failed to re-allocate internal memory, because memory management mode doesn't allow it"},
    {-73, "Failed to re-allocate internal memory"},
    {-74, "Failed to manage internal memory"},
    {-75, "Invalid NULL pointer in argument"},
    {-48879, "RDD35 profile encoder not supported"},
    {-64206, "Profile not supported"},
    {-57005, "RDD35 profile decoder not supported"},
    {-20481, "Invalid codestream for V210 on SDI"},
    {-20482, "Unable to create a SDI unmapper. Check codestream size is valid"},
    {-20484, "Specified input buffer is too small to contain the specified image geometry and format"},
    {-20485, "SDI encoding not supported"},
    {-20486, "Set Box failed"},
    {-20487, "Invalid input image"},
    {-20496, "Unsupported pixel format"},
    {-20497, "Encoding of 422 currently only supported if width is multiple of 16"},
    {-20498, "Invalid codestream"},
    {-20499, "Invalid codestream size"},
    {-20500, "Invalid encoder ID"},
    {-20502, "Unexpected number of components in encode input image"},
    {-20503,
     "Encoding of images with height not multiple of 4 (high profiles) or 2 (main profiles) currently not supported"},
    {-20504, "Encoding of mono8 or planar 8b formats currently only supported if width is multiple of 4"},
    {-20505, "Encoding of mono16 or planar 16b formats currently only supported if width is multiple of 2"},
    {-20506, "Encoding of smpte2110-20 10b 444 formats currently only supported if width is multiple of 16"},
    {-20736, "Rate allocation failed"},
    {-20738, "Codestream size is too small"},
    {-20995, "Failed to re-allocate internal encoder memory, because memory management mode doesn't allow it"},
    {-20996, "Failed to allocate internal encoder memory"},
    {-20997, "Failed to allocate internal encoder memory"},
    {-20998, "Failed to allocate internal encoder memory"},
    {-20999, "Failed to allocate internal encoder memory"},
    {-40960, "Image exceeds the maximum width or height of the decoder"},
    {-40961, "This function needs first to probe the codestream"},
    {-40962, "This function needs first to probe the codestream"},
    {-40963, "This function needs first to probe the codestream"},
    {-40964, "This function needs a valid image geometry coming from the probe of a codestream"},
    {-40965, "This function needs a valid image geometry coming from the probe of a codestream"},
    {-40966, "This function needs first to probe the codestream"},
    {-40967, "RGB output format not supported with monochrome image"},
    {-40969, "4:4:4 chroma subsampling as output not supported for this image format"},
    {-41728, "4:4:4 chroma subsampling as output not supported for this image format"},
    {-40970, "4:2:2 chroma subsampling as output not supported for this image format"},
    {-41729, "4:2:2 chroma subsampling as output not supported for this image format"},
    {-40971, "4:4:4 chroma subsampling as output not supported for this codestream"},
    {-40972, "Failed to allocate internal decoder memory"},
    {-40968,
     "Cannot probe a codestream if less than 232 readable bytes, or before its main header is readable: call again "
     "with more bytes"},
    {-40981, "Failed to re-allocate internal decoder memory, because memory management mode doesn't allow it"},
    {-40982, "Failed to allocate internal decoder memory"},
    {-40983, "Failed to allocate internal decoder memory"},
    {-40984, "Failed to allocate internal decoder memory"},
    {-40985, "Failed to allocate internal decoder memory"},
    {-40986, "Failed to allocate internal decoder memory"},
    {-40992, "Invalid codestream"},
    {-40993, "Invalid codestream"},
    {-40994, "Invalid codestream"},
    {-40995, "Invalid codestream"},
    {-40996, "Invalid codestream"},
    {-40997, "Invalid codestream"},
    {-40998, "Invalid codestream"},
    {-40999, "Invalid codestream"},
    {-41000, "SDI codestream not supported"},
    {-41001, "Invalid codestream"},
    {-41002, "Invalid codestream"},
    {-41003, "Invalid codestream"},
    {-41004, "Invalid codestream"},
    {-41008, "Invalid codestream"},
    {-41009, "Invalid codestream"},
    {-41010, "Invalid codestream"},
    {-41011, "SDI codestream not supported"},
    {-41024, "Invalid codestream"},
    {-41025, "Invalid decoding options"},
    {-41026, "Invalid decoding options"},
    {-41027, "Invalid decoding options"},
    {-41028, "Invalid decoding options"},
    {-41029, "Decoding of 422 format currently only supported if width is multiple of 16"},
    {-41033, "Decoding of UYV10_444, YUV10_444 or S410 formats currently only supported if width is multiple of 16"},
    {-41030,
     "Decoding of images with height not multiple of 4 (high profiles) or 2 (main profiles) currently not supported"},
    {-41031, "Decoding of mono8 or planar 8b formats currently only supported if width is multiple of 4"},
    {-41032, "Decoding of mono16 or planar 16b formats currently only supported if width is multiple of 2"},
    {-41034, "Invalid codestream"},
    {-41035, "Invalid codestream"},
    {-41216, "Invalid codestream"},
    {-41217, "Invalid codestream"},
    {-41218, "Invalid codestream"},
    {-41219, "Profile not supported"},
    {-41220, "Invalid codestream"},
    {-41221, "Chroma subsampling not supported"},
    {-41222, "Image exceeds limits"},
    {-41232, "Invalid codestream"},
    {-41234, "Invalid codestream"},
    {-41235, "Invalid codestream"},
    {-41236, "Invalid codestream"},
    {-41237, "Invalid codestream"},
    {-41238, "Invalid codestream"},
    {-41239, "Unsupported codestream"},
    {-41240, "Invalid codestream"},
    {-41242, "Unsupported or invalid codestream"},
    {-41243, "Unsupported or invalid codestream"},
    {-41244, "Unsupported or invalid codestream"},
    {-41245, "Invalid codestream"},
    {-41246, "Invalid codestream"},
    {-41249, "Invalid codestream"},
    {-41250, "Capability not supported"},
    {-41251, "Invalid codestream"},
    {-41252, "Capability not supported"},
    {-41253, "Invalid codestream"},
    {-41254, "Invalid codestream"},
    {-41255, "Invalid codestream"},
    {-41256, "Unsupported or invalid codestream"},
    {-41257, "Unsupported or invalid codestream"},
    {-41258, "Unsupported or invalid codestream"},
    {-41259, "Invalid codestream"},
    {-49344, "Unsupported codestream"},
    {-49345, "Unsupported codestream"},
    {-49346, "Unsupported codestream"},
    {-49347, "Invalid codestream"},
    {-49348, "Invalid codestream"},
    {-49349, "Invalid codestream"},
    {-41472, "Invalid codestream"},
    {-41473, "Invalid codestream"},
    {-41474, "Invalid codestream"},
    {-41488, "Invalid codestream"},
    {-41490, "Invalid codestream"},
    {-41491, "Invalid codestream"},
    {-41730, "Output format specified not supported"},
    {-51966, "Invalid codestream"},
    {-49354, "Invalid codestream"},
    {-48866, "Invalid codestream"},
    {-43949, "The callback_begin_write_output_stripe function returned an invalid NULL pointer"},
};

// A new, removed or moved row in the library's table has to be mirrored at the same position in
// expected_rows, because the rows are compared index by index.
TEST(RetCodeTable, HoldsEveryRowOnceStartingWithSuccess) {
  const auto table = zorvik::ret_code_table();
  // Fatal, since the loop below uses the table's index on expected_rows and would read past its
  // end if the library held more rows.
  ASSERT_EQ(table.size(), std::size(expected_rows));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].code, expected_rows[i].code) << "row " << i;
    EXPECT_STREQ(table[i].message, expected_rows[i].message) << "row " << i;
  }
  EXPECT_EQ(table[0].code, 0);
  EXPECT_STREQ(table[0].message, "Success");
  EXPECT_EQ(table.back().code, -43949);
  // The set finds codes that occur twice: insert returns false in second when the code is already
  // there. Messages may repeat, as "Invalid codestream" does, but a second row with the same code
  // would make the lookup ambiguous.
  std::set<int32_t> codes;
  for (const auto& row : table) {
    EXPECT_TRUE(codes.insert(row.code).second) << "duplicate row " << row.code;
    // Rows are zero or negative because the text prints the negated code. A positive code has no
    // row and takes the unknown line.
    EXPECT_LE(row.code, 0);
    // Fatal, because strlen in the next check would dereference a null message.
    ASSERT_NE(row.message, nullptr);
    EXPECT_GT(std::strlen(row.message), 0u);
  }
}

// Builds each line from expected_rows, not from the library's table, so both the lookup and the
// layout are checked. For -12 the sign is dropped and 12 is padded to four hex digits, which gives
// "[!] Output buffer too small (code 0x000c)".
TEST(RetCodeToStr, EveryRowPrintsItsMessageAndCode) {
  for (const auto& row : expected_rows) {
    // Ample room: the longest expected message has 131 characters and the text around it adds 18,
    // so snprintf does not truncate.
    char expected[512];
    // Only code 0 gets the '.' mark; every other row gets '!'. The cast matches the unsigned
    // argument that %x requires.
    std::snprintf(expected, sizeof expected, "[%c] %s (code 0x%04x)", row.code == 0 ? '.' : '!', row.message,
                  static_cast<unsigned>(-row.code));
    const printed out = ret_code_text(row.code);
    EXPECT_EQ(out.text, expected) << row.code;
    EXPECT_EQ(out.length, static_cast<int32_t>(out.text.size())) << row.code;
    // Strictly less, so that the terminating NUL still fits within the bound.
    EXPECT_LT(out.length, ZORVIK_RET_CODE_STR_MAX) << row.code;
  }
}

// Whole lines written out by hand. The test above composes its expectation with a format string of
// its own, so a mistake shared by that string and the library would pass there but fail here.
TEST(RetCodeToStr, KnownExamples) {
  struct {
    int32_t code;
    const char* text;
  } const cases[] = {
      {0, "[.] Success (code 0x0000)"},
      {-12, "[!] Output buffer too small (code 0x000c)"},
      {-40968,
       "[!] Cannot probe a codestream if less than 232 readable bytes, or before its main header is readable: call "
       "again with more bytes (code 0xa008)"},
      {-43949, "[!] The callback_begin_write_output_stripe function returned an invalid NULL pointer (code 0xabad)"},
      {-64206, "[!] Profile not supported (code 0xface)"},
      {-41728, "[!] 4:4:4 chroma subsampling as output not supported for this image format (code 0xa300)"},
  };
  for (const auto& c : cases) {
    const printed out = ret_code_text(c.code);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.length, static_cast<int32_t>(std::strlen(c.text)));
  }
  // Counted by hand: 4 characters for "[!] ", 23 for the message and 14 for " (code 0x000c)" make
  // 41, with the NUL left out.
  EXPECT_EQ(ret_code_text(-12).length, 41);
}

// Looks only for the fragments that carry the meaning of a message; find returns npos when a
// fragment is absent.
TEST(RetCodeToStr, MessagesLeftToTheLibrary) {
  EXPECT_NE(ret_code_text(-4162).text.find("not implemented yet"), std::string::npos);
  EXPECT_NE(ret_code_text(-4162).text.find("issue tracker"), std::string::npos);
  EXPECT_NE(ret_code_text(-40960).text.find("maximum"), std::string::npos);
  EXPECT_NE(ret_code_text(-41033).text.find("multiple of 16"), std::string::npos);
}

// A code without a row still yields a complete line with its number, so a caller can report it.
// Some of these lie right beside real rows: -65 sits between -64 and -66, and -41036 follows
// -41035, so a lookup that settled for the nearest row would fail.
TEST(RetCodeToStr, CodesWithoutARowPrintTheUnknownLine) {
  // The number is the code negated modulo 2^32. So 1 prints as 0xffffffff, and the smallest
  // int32_t, whose signed negation would overflow, prints as 0x80000000. Four digits are a minimum
  // width, not a limit: -0x10000 prints five.
  struct {
    int32_t code;
    const char* text;
  } const cases[] = {
      {-41036, "[!] Unknown error (code 0xa04c)"},
      {-1, "[!] Unknown error (code 0x0001)"},
      {-65, "[!] Unknown error (code 0x0041)"},
      {1, "[!] Unknown error (code 0xffffffff)"},
      {-0x10000, "[!] Unknown error (code 0x10000)"},
      {std::numeric_limits<int32_t>::max(), "[!] Unknown error (code 0x80000001)"},
      {std::numeric_limits<int32_t>::min(), "[!] Unknown error (code 0x80000000)"},
  };
  for (const auto& c : cases) {
    const printed out = ret_code_text(c.code);
    EXPECT_EQ(out.text, c.text) << c.code;
    EXPECT_EQ(out.length, static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_LT(out.length, ZORVIK_RET_CODE_STR_MAX);
  }
}

// Requires equality, so the public constant has to follow the table both ways: a longer message
// needs a larger bound, and shortening the longest one needs a smaller bound. By the expected rows
// the longest is -4103: 131 characters of message plus 18 around it make 149, and the NUL makes
// 150.
TEST(RetCodeToStr, BoundIsTight) {
  std::size_t longest = 0;
  for (const auto& row : zorvik::ret_code_table()) {
    longest = std::max(longest, ret_code_text(row.code).text.size());
  }
  EXPECT_EQ(longest + 1, static_cast<std::size_t>(ZORVIK_RET_CODE_STR_MAX));
}

// One loop serves all these lookups because they share a signature. Each is probed at its first
// and last entry and then on both sides of its range.
TEST(EnumLookups, TablesAtAndBeyondTheirBounds) {
  using lookup_fn = const char* (*)(int32_t);
  struct {
    const char* name;
    lookup_fn lookup;
    // The highest value inside the table, not the number of entries. It has to move when an
    // enumeration grows, since last + 1 is expected to print "N/D".
    int32_t last;
    const char* first_text;
    const char* last_text;
  } const cases[] = {
      {"boolean", boolean_to_str, 1, "no", "yes"},
      {"chroma_subsampling", chroma_subsampling_to_str, 8, "4:4:4", "default from format"},
      {"colorspace", colorspace_to_str, 8, "YCbCr", "default from format"},
      {"data_alignment", data_alignment_to_str, 1, "MSB", "LSB"},
      {"enc_mode", enc_mode_to_str, 1, "Quality", "Speed"},
      {"endianness", endianness_to_str, 2, "N/A", "Big endian"},
      {"memory_management_mode", memory_management_mode_to_str, 2, "never re-allocate internal memory",
       "always re-allocate internal memory"},
      {"profile", profile_to_str, 79, "0", "N/D"},
      {"ra_opt", ra_opt_to_str, 1, "PSNR", "Visual"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.lookup(0), c.first_text) << c.name;
    EXPECT_STREQ(c.lookup(c.last), c.last_text) << c.name;
    // The negative values matter as much as the large ones: a lookup that compared a signed value
    // with the upper bound alone would index in front of its table for -1. The two extremes catch
    // arithmetic on the value that wraps before the comparison.
    for (int32_t outside : {c.last + 1, c.last + 1000, -1, -2, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max()}) {
      EXPECT_STREQ(c.lookup(outside), "N/D") << c.name << " " << outside;
    }
  }
}

// Covers the inside of the tables. Values within the range may have no name and then print "N/D"
// just like values outside it: chroma subsampling has names at 2 and 8, but 3 and 7 between them
// have none.
TEST(EnumLookups, NamedEntries) {
  EXPECT_STREQ(chroma_subsampling_to_str(1), "4:2:2");
  EXPECT_STREQ(chroma_subsampling_to_str(2), "4:2:0");
  EXPECT_STREQ(chroma_subsampling_to_str(3), "N/D");
  EXPECT_STREQ(chroma_subsampling_to_str(7), "N/D");
  EXPECT_STREQ(colorspace_to_str(1), "RGB");
  EXPECT_STREQ(colorspace_to_str(2), "MONO");
  EXPECT_STREQ(colorspace_to_str(5), "N/D");
  EXPECT_STREQ(endianness_to_str(1), "Little endian");
  EXPECT_STREQ(memory_management_mode_to_str(1), "re-allocate internal memory only if needed");
  // Three sorts of entries are mixed here: names, values that print as their own number (0, 4 and
  // 5), and gaps that print "N/D". The gaps at 69 and 71 enclose the name at 70, so a table
  // shifted by one entry would show.
  struct {
    int32_t value;
    const char* text;
  } const profiles[] = {{0, "0"},
                        {1, "RDD35 Profile 1"},
                        {2, "RDD35 Profile 0"},
                        {3, "N/D"},
                        {4, "4"},
                        {5, "5"},
                        {6, "KavoXS Release 0"},
                        {7, "KavoXS Feature Release"},
                        {8, "N/D"},
                        {10, "JpegXS Main"},
                        {11, "JpegXS High"},
                        {20, "Plenvo"},
                        {69, "N/D"},
                        {70, "KavoXS Feature Release 2"},
                        {71, "N/D"}};
  for (const auto& p : profiles) EXPECT_STREQ(profile_to_str(p.value), p.text) << p.value;
}

// The position in the array is the format's value, so the order is part of the check. A new format
// needs its name here, a higher loop limit, and 16 taken out of the values expected to be unknown.
TEST(EnumLookups, FormatNames) {
  const char* const names[] = {"ARGB",
                               "UYVY8",
                               "MONO8",
                               "V210 (full scale)",
                               "BGRA",
                               "MONO16",
                               "YUV16 planar",
                               "V210 (clipped)",
                               "YUV8 planar",
                               "UYVY10",
                               "UYV10_444",
                               "YUV10_444",
                               "RGB8",
                               "S210 (ST2110-20 CbYCrY 422 10b)",
                               "S410 (ST2110-20 CbYCr444 10b)",
                               "YUVA16 planar (with alpha channel)"};
  for (uint32_t f = 0; f < 16; ++f) EXPECT_STREQ(format_to_str(f), names[f]) << f;
  // This lookup takes an unsigned value and has a fallback text of its own, "unknown format"
  // instead of "N/D". The last two values would turn negative if converted to int32_t, and could
  // then slip under a signed upper-bound check.
  for (uint32_t f : {16u, 17u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
    EXPECT_STREQ(format_to_str(f), "unknown format") << f;
  }
  // Ties the enumerator to the last name, so that the constant and the position in the table
  // cannot drift apart.
  EXPECT_STREQ(format_to_str(ZORVIK_FORMAT_YUVA16_PLANAR), names[15]);
}

// The version is available as fields and as one string, and both must agree. The literals pin this
// release, so they have to be changed together with the library's version.
TEST(Version, FieldsAndText) {
  zorvik_version_info info{};
  // The call returns the pointer it was given, which lets a caller use the result directly in an
  // expression.
  EXPECT_EQ(zorvik_get_version(&info), &info);
  EXPECT_EQ(info.major, 2u);
  EXPECT_EQ(info.minor, 5u);
  EXPECT_EQ(info.patch, 2u);
  EXPECT_STREQ(info.revision, "5c607fa6");
  char joined[64];
  // Joins the fields the way the library's string is expected to: three numbers and the revision,
  // separated by dots. The comparison with the joined text shows agreement between the two calls,
  // and the literal after it fixes the actual value.
  std::snprintf(joined, sizeof joined, "%u.%u.%u.%s", info.major, info.minor, info.patch, info.revision);
  EXPECT_STREQ(zorvik_get_version_str(), joined);
  EXPECT_STREQ(zorvik_get_version_str(), "2.5.2.5c607fa6");
  EXPECT_EQ(zorvik_get_build_date(), 20210222u);
}

}  // namespace

// The formatting helpers behind the texts above.
#include "base/diagnostics.h"

namespace {

TEST(Diagnostics, PrintToBufferAndLogToStream) {
  char buffer[32];
  EXPECT_EQ(zorvik::print_to_buffer(buffer, "%s=%d", "x", -7), 4);
  EXPECT_STREQ(buffer, "x=-7");

  // A temporary file lets the test read back what was logged; it is removed when it is closed. The
  // check that follows is fatal because a null stream cannot be written to.
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(zorvik::log_to_stream(stream, "[!] %s %u\n", "line", 42u), 12);
  // Needed between writing and reading: C requires a flush or a repositioning before an update
  // stream changes from output to input, and the read has to start at the first byte.
  std::rewind(stream);
  char read_back[32] = {};
  // fgets keeps the newline, so the comparison below also shows that the logger passes on the
  // caller's newline and adds nothing before it.
  ASSERT_NE(std::fgets(read_back, sizeof read_back, stream), nullptr);
  EXPECT_STREQ(read_back, "[!] line 42\n");
  std::fclose(stream);

  // No result is checked here; the call only has to compile with a format and an argument, and
  // return.
  zorvik::debug_log("discarded %d\n", 1);
}

}  // namespace
