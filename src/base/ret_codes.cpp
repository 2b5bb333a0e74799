// The table of return codes and its text form.
#include "base/ret_codes.h"

#include "base/diagnostics.h"
#include "zorvik.h"

namespace zorvik {
namespace {

// The messages of every code, searched from the first row. Rows of codes that
// nothing in the decoder raises (the encoder side among them) stay, so that
// every code a peer may hand over still prints.
constexpr ret_code_row ret_code_rows[] = {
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

// Counts up to the NUL in a loop because std::strlen cannot be relied on in a constant expression,
// and longest_ret_code_line has to run at compile time for the static_assert below. The text must
// end in a NUL, as string literals do; an empty text gives 0.
constexpr std::size_t text_length(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// Longest line zorvik_ret_code_to_str can write, NUL not counted: a row is
// "[%c] " + message + " (code 0x" + at least four hex digits + ")"; an unknown
// code has the fixed message and up to eight hex digits.
constexpr std::size_t longest_ret_code_line() {
  // The prefix has 26 characters, so with eight digits and the closing bracket an unknown code
  // needs 35. Starting from this value covers the line format_ret_code prints when no row matches,
  // whatever the table holds.
  std::size_t longest = text_length("[!] Unknown error (code 0x") + 8 + 1;
  for (const ret_code_row& row : ret_code_rows) {
    // The %04x in format_ret_code pads to four digits and grows only beyond that, so four is the
    // minimum for every row.
    std::size_t digits = 4;
    // The shift drops the low 16 bits, which the first four digits already cover, and each pass
    // adds one digit for four more bits. A code of -64206 is 0xface and leaves rest at 0, so it
    // stays at four digits, while -65536 would be 0x10000 and count five. The negation is written
    // out here because printed_code is not constexpr and cannot be called in a constant
    // expression.
    for (u32 rest = (0u - static_cast<u32>(row.code)) >> 16; rest != 0; rest >>= 4) ++digits;
    // 4 is the bracketed tag with its space, 9 the text from the next space through 0x, and 1 the
    // closing bracket. The Success row gives 4 + 7 + 9 + 4 + 1 = 25, the length of "[.] Success
    // (code 0x0000)". These numbers mirror the format string in format_ret_code, so both have to
    // change together.
    std::size_t line = 4 + text_length(row.message) + 9 + digits + 1;
    if (line > longest) longest = line;
  }
  return longest;
}

// One is added for the NUL after the text. print_to_buffer is not told the size of its buffer, so
// this check ties the published size to the longest row: a new message that does not fit stops the
// build here instead of running past a caller's buffer.
static_assert(longest_ret_code_line() + 1 <= ZORVIK_RET_CODE_STR_MAX,
              "ZORVIK_RET_CODE_STR_MAX is too small for the longest message");
// A buffer of the general print size therefore also holds any line made from a return code.
static_assert(ZORVIK_RET_CODE_STR_MAX <= ZORVIK_PRINT_BUFFER_MAX);

// The printed number: the negated code as an unsigned 32-bit value, which is
// well defined for every input including the most negative one.
u32 printed_code(i32 code) { return 0u - static_cast<u32>(code); }

}  // namespace

// The view points straight at the constant table, which exists for the whole run of the program,
// so no row is copied and the caller has nothing to free. Rows come in table order, which is not
// sorted by code: -4098 stands before -64.
std::span<const ret_code_row> ret_code_table() { return ret_code_rows; }

// Searches the rows from the top and returns the message of the first match, or nullptr for a code
// with no row, which format_ret_code relies on to choose its fallback text. If a code were entered
// twice, the later row would never be reached. Many codes share a message, so the text alone does
// not tell which one was raised. The pointer leads to a constant string that must not be changed
// or freed.
const char* ret_code_message(ret_code code) {
  for (const ret_code_row& row : ret_code_rows) {
    if (row.code == code) return row.message;
  }
  return nullptr;
}

// Returns the length of the line without its NUL, or -1 when formatting fails, as passed on from
// print_to_buffer. The buffer needs room for ZORVIK_RET_CODE_STR_MAX characters, the size checked
// against the table above.
i32 format_ret_code(ret_code code, char* buffer) {
  const char* message = ret_code_message(code);
  // This test has to come before the second call, since a null pointer must not reach %s. A code
  // of 5 has no row and negates to 0xfffffffb, so all eight digits appear and the line reaches the
  // 35 characters counted in longest_ret_code_line.
  if (message == nullptr) return print_to_buffer(buffer, "[!] Unknown error (code 0x%04x)", printed_code(code));
  // Only 0 gets the dot, and every other known code the exclamation mark: -12 prints as "[!]
  // Output buffer too small (code 0x000c)".
  return print_to_buffer(buffer, "[%c] %s (code 0x%04x)", code == 0 ? '.' : '!', message, printed_code(code));
}

}  // namespace zorvik
