// Enumeration-to-string lookups, the version queries and the text of a
// return code.
#include <array>
#include <cstddef>

#include "base/base.h"
#include "base/ret_codes.h"
#include "zorvik.h"

namespace zorvik {
namespace {

// Text for values outside a lookup's table.
constexpr const char* not_defined = "N/D";

// The text at `value`, or `fallback` when the value lies outside the table;
// negative values never index the table.
template <std::size_t N>
const char* lookup(const std::array<const char*, N>& table, i64 value, const char* fallback) {
  // Both sides are compared as i64, which holds every int32_t and uint32_t value unchanged: -1
  // stays negative and 4294967295 stays large, so both get the fallback.
  if (value < 0 || value >= static_cast<i64>(N)) return fallback;
  return table[static_cast<std::size_t>(value)];
}

// Only 0 and 1 have a text; another non-zero value such as 2 gives "N/D", not "yes".
constexpr std::array<const char*, 2> boolean_texts = {"no", "yes"};
// The value is the index, so the five "N/D" entries at 3 to 7 hold the places that put the default
// at 8. The colorspace table below is laid out the same way.
constexpr std::array<const char*, 9> chroma_subsampling_texts = {
    "4:4:4", "4:2:2", "4:2:0", "N/D", "N/D", "N/D", "N/D", "N/D", "default from format"};
constexpr std::array<const char*, 9> colorspace_texts = {
    "YCbCr", "RGB", "MONO", "N/D", "N/D", "N/D", "N/D", "N/D", "default from format"};
constexpr std::array<const char*, 2> data_alignment_texts = {"MSB", "LSB"};
constexpr std::array<const char*, 2> enc_mode_texts = {"Quality", "Speed"};
constexpr std::array<const char*, 3> endianness_texts = {"N/A", "Little endian", "Big endian"};
// The position is the format number: 0 gives "ARGB" and 15 the last text. Inserting a text in the
// middle would rename the formats after it, and fewer than 16 texts would leave null pointers at
// the end, which lookup returns as they stand.
constexpr std::array<const char*, 16> format_texts = {
    "ARGB",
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
    "YUVA16 planar (with alpha channel)",
};
constexpr std::array<const char*, 3> memory_management_mode_texts = {"never re-allocate internal memory",
                                                                     "re-allocate internal memory only if needed",
                                                                     "always re-allocate internal memory"};
constexpr std::array<const char*, 2> ra_opt_texts = {"PSNR", "Visual"};

// 80 profile entries; the named ones are set over a table of "N/D".
constexpr std::array<const char*, 80> make_profile_texts() {
  std::array<const char*, 80> texts{};
  // The array starts out as null pointers, so this fill has to come before the named entries; gaps
  // such as 3, 8 and 12 to 19 then read "N/D".
  for (const char*& text : texts) text = not_defined;
  texts[0] = "0";
  texts[1] = "RDD35 Profile 1";
  texts[2] = "RDD35 Profile 0";
  texts[4] = "4";
  texts[5] = "5";
  texts[6] = "KavoXS Release 0";
  texts[7] = "KavoXS Feature Release";
  texts[10] = "JpegXS Main";
  texts[11] = "JpegXS High";
  texts[20] = "Plenvo";
  // The last named entry; 71 to 79 keep the fill, and 80 lies outside the table but gets the same
  // "N/D" from lookup.
  texts[70] = "KavoXS Feature Release 2";
  return texts;
}
constexpr std::array<const char*, 80> profile_texts = make_profile_texts();

constexpr u32 version_major = 2;
constexpr u32 version_minor = 5;
constexpr u32 version_patch = 2;
constexpr const char* version_revision = "5c607fa6";
// Written out by hand from the three numbers and the revision above, so a change to one of them
// has to be repeated here.
constexpr const char* version_text = "2.5.2.5c607fa6";
// A fixed number that does not follow the real time of compilation; building again leaves it as it
// is.
constexpr u32 build_date = 20210222;

}  // namespace
}  // namespace zorvik

using zorvik::lookup;
using zorvik::not_defined;

extern "C" {

ZORVIK_API const char* boolean_to_str(int32_t value) { return lookup(zorvik::boolean_texts, value, not_defined); }
ZORVIK_API const char* chroma_subsampling_to_str(int32_t value) {
  return lookup(zorvik::chroma_subsampling_texts, value, not_defined);
}
ZORVIK_API const char* colorspace_to_str(int32_t value) { return lookup(zorvik::colorspace_texts, value, not_defined); }
ZORVIK_API const char* data_alignment_to_str(int32_t value) {
  return lookup(zorvik::data_alignment_texts, value, not_defined);
}
ZORVIK_API const char* enc_mode_to_str(int32_t value) { return lookup(zorvik::enc_mode_texts, value, not_defined); }
ZORVIK_API const char* endianness_to_str(int32_t value) { return lookup(zorvik::endianness_texts, value, not_defined); }
// The parameter is unsigned, so only the upper bound matters here, and unlike the other lookups
// this one has its own fallback: 16 gives "unknown format".
ZORVIK_API const char* format_to_str(uint32_t format) { return lookup(zorvik::format_texts, format, "unknown format"); }
ZORVIK_API const char* memory_management_mode_to_str(int32_t value) {
  return lookup(zorvik::memory_management_mode_texts, value, not_defined);
}
ZORVIK_API const char* profile_to_str(int32_t value) { return lookup(zorvik::profile_texts, value, not_defined); }
ZORVIK_API const char* ra_opt_to_str(int32_t value) { return lookup(zorvik::ra_opt_texts, value, not_defined); }

ZORVIK_API const char* zorvik_get_version_str(void) { return zorvik::version_text; }

ZORVIK_API zorvik_version_info* zorvik_get_version(zorvik_version_info* info) {
  // Null in gives null out; otherwise the caller's own record is filled and returned, and nothing
  // is allocated.
  if (info == nullptr) return nullptr;
  info->major = zorvik::version_major;
  info->minor = zorvik::version_minor;
  info->patch = zorvik::version_patch;
  // Points at a string literal inside the library, so the caller must not free it.
  info->revision = zorvik::version_revision;
  return info;
}

ZORVIK_API uint32_t zorvik_get_build_date(void) { return zorvik::build_date; }

ZORVIK_API int32_t zorvik_ret_code_to_str(int32_t code, char* buffer) {
  // The buffer comes without a length, so the caller has to provide room for the text that
  // format_ret_code writes.
  if (buffer == nullptr) return zorvik::RC_NULL_POINTER_ARGUMENT;
  return zorvik::format_ret_code(code, buffer);
}

}  // extern "C"
