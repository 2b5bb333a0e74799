// Return codes of the library and the table of their messages.
#pragma once
#include <span>

#include "base/base.h"

namespace zorvik {

struct ret_code_row {
  i32 code;
  const char* message;
};

// Every code with a message, searched from the first row.
std::span<const ret_code_row> ret_code_table();

// The message of the first row holding `code`, or nullptr when no row does.
const char* ret_code_message(ret_code code);

// One line for `code` into `buffer` (at least ZORVIK_RET_CODE_STR_MAX bytes):
// "[%c] message (code 0x%04x)", '.' for success, the negated code in hex; an
// unlisted code as "[!] Unknown error (code 0x%04x)". The characters written.
i32 format_ret_code(ret_code code, char* buffer);

// Named codes. The printed form of a code is its negation in hex, so the
// groups below follow the hex ranges.

inline constexpr ret_code RC_SUCCESS = 0;

// 0x000a-0x0013: argument errors; the setters of the configuration objects,
// the decode calls and the push.
inline constexpr ret_code RC_INVALID_PROXY = -10;
inline constexpr ret_code RC_INVALID_CODESTREAM_SIZE = -11;
inline constexpr ret_code RC_OUTPUT_BUFFER_TOO_SMALL = -12;
inline constexpr ret_code RC_FEATURE_NOT_SUPPORTED = -13;
inline constexpr ret_code RC_INVALID_WINDOW_SIZE = -14;
inline constexpr ret_code RC_INVALID_THREAD_COUNT = -15;
inline constexpr ret_code RC_INVALID_SLOT_COUNT = -16;
inline constexpr ret_code RC_INVALID_IMAGE_DIMENSIONS = -17;
inline constexpr ret_code RC_INVALID_IMAGE_DEPTH = -18;
inline constexpr ret_code RC_INVALID_IMAGE_NUM_COMPONENTS = -19;

// 0x0040-0x004b: internal memory and table errors; the layout derivation, the
// non-linear-transform table and the picture header records.
inline constexpr ret_code RC_LAYOUT_UNSUPPORTED = -64;
inline constexpr ret_code RC_LAYOUT_BAD_PROGRESSION = -66;
inline constexpr ret_code RC_LAYOUT_PROGRESSION_NEEDS_NLY1 = -67;
inline constexpr ret_code RC_LAYOUT_ALLOCATION_FAILED = -68;
inline constexpr ret_code RC_NLT_UNSUPPORTED_70 = -70;
inline constexpr ret_code RC_NLT_UNSUPPORTED_71 = -71;
inline constexpr ret_code RC_HEADER_REALLOC_NOT_ALLOWED = -72;
inline constexpr ret_code RC_HEADER_REALLOC_FAILED = -73;
inline constexpr ret_code RC_HEADER_MEMORY_MANAGEMENT_FAILED = -74;
inline constexpr ret_code RC_NULL_POINTER_ARGUMENT = -75;

// 0x1001-0x1007: the job pool; 0x1042: a feature not implemented.
inline constexpr ret_code RC_PREVIOUS_SLOT_FAILED = -4098;
inline constexpr ret_code RC_THREAD_ABORTED = -4099;
inline constexpr ret_code RC_POOL_REALLOC_NOT_ALLOWED = -4100;
inline constexpr ret_code RC_POOL_ALLOCATION_FAILED = -4101;
inline constexpr ret_code RC_POOL_ALLOCATION_FAILED_2 = -4102;
inline constexpr ret_code RC_WORKER_STICKY_ERROR = -4103;
inline constexpr ret_code RC_NOT_IMPLEMENTED = -4162;

// 0xa0xx: decoder front end (decode calls, push, probe, output validation,
// worker memory, locate job, SDI information queries).
inline constexpr ret_code RC_IMAGE_EXCEEDS_DECODER_MAXIMUM = -40960;
inline constexpr ret_code RC_NOT_PROBED = -40961;
inline constexpr ret_code RC_SDI_NOT_PROBED = -40962;
inline constexpr ret_code RC_NOT_PROBED_3 = -40963;
inline constexpr ret_code RC_GEOMETRY_NOT_PROBED = -40964;
inline constexpr ret_code RC_GEOMETRY_NOT_PROBED_2 = -40965;
inline constexpr ret_code RC_IS_BAYER_NOT_PROBED = -40966;
inline constexpr ret_code RC_RGB_OUTPUT_OF_MONOCHROME = -40967;
inline constexpr ret_code RC_TOO_FEW_READABLE_BYTES = -40968;
inline constexpr ret_code RC_OUTPUT_444_NOT_SUPPORTED_FOR_FORMAT = -40969;
inline constexpr ret_code RC_OUTPUT_422_NOT_SUPPORTED_FOR_FORMAT = -40970;
inline constexpr ret_code RC_OUTPUT_444_NOT_SUPPORTED_FOR_CODESTREAM = -40971;
inline constexpr ret_code RC_DECODER_ALLOCATION_FAILED = -40972;
inline constexpr ret_code RC_WORKER_REALLOC_NOT_ALLOWED = -40981;
inline constexpr ret_code RC_WORKER_ALLOCATION_FAILED_1 = -40982;
inline constexpr ret_code RC_WORKER_ALLOCATION_FAILED_2 = -40983;
inline constexpr ret_code RC_WORKER_ALLOCATION_FAILED_3 = -40984;
inline constexpr ret_code RC_WORKER_ALLOCATION_FAILED_4 = -40985;
inline constexpr ret_code RC_WORKER_ALLOCATION_FAILED_5 = -40986;
inline constexpr ret_code RC_LOCATE_INVALID_1 = -40992;
inline constexpr ret_code RC_LOCATE_INVALID_2 = -40993;
inline constexpr ret_code RC_LOCATE_INVALID_3 = -40994;
inline constexpr ret_code RC_LOCATE_INVALID_4 = -40995;
inline constexpr ret_code RC_LOCATE_UNSUPPORTED_PROFILE = -41000;
inline constexpr ret_code RC_LOCATE_INVALID_5 = -41001;
inline constexpr ret_code RC_SDI_INVALID_PREAMBLE = -41008;
inline constexpr ret_code RC_SDI_INVALID_PAYLOAD = -41009;
inline constexpr ret_code RC_SDI_INVALID_CODESTREAM = -41010;
inline constexpr ret_code RC_PROBE_INVALID_CODESTREAM = -41024;
inline constexpr ret_code RC_INVALID_DECODING_OPTIONS_1 = -41025;
inline constexpr ret_code RC_INVALID_DECODING_OPTIONS_2 = -41026;
inline constexpr ret_code RC_INVALID_DECODING_OPTIONS_3 = -41027;
inline constexpr ret_code RC_INVALID_DECODING_OPTIONS_4 = -41028;
inline constexpr ret_code RC_422_WIDTH_NOT_MULTIPLE_OF_16 = -41029;
inline constexpr ret_code RC_HEIGHT_NOT_MULTIPLE_OF_PRECINCT = -41030;
inline constexpr ret_code RC_8BIT_PLANAR_WIDTH_NOT_MULTIPLE_OF_4 = -41031;
inline constexpr ret_code RC_16BIT_PLANAR_WIDTH_NOT_MULTIPLE_OF_2 = -41032;
inline constexpr ret_code RC_444_10BIT_WIDTH_NOT_MULTIPLE_OF_16 = -41033;
inline constexpr ret_code RC_PROBE_INVALID_CODESTREAM_2 = -41034;
inline constexpr ret_code RC_PROBE_INVALID_CODESTREAM_3 = -41035;
// Raised by the output validation; deliberately without a row.
inline constexpr ret_code RC_VALIDATION_NO_ROW = -41036;

// 0xa1xx and 0xc0c0-0xc0c5: main-header parsing.
inline constexpr ret_code RC_HEADER_TRUNCATED = -41232;  // a marker, length or field beyond the bytes given
inline constexpr ret_code RC_NO_SOC = -41234;
inline constexpr ret_code RC_BAD_LCAP = -41235;
inline constexpr ret_code RC_BAD_LCDT = -41236;
inline constexpr ret_code RC_BAD_LWGT = -41237;
inline constexpr ret_code RC_BIT_DEPTHS_DIFFER = -41238;
inline constexpr ret_code RC_LIMIT_UNSUPPORTED = -41239;
inline constexpr ret_code RC_BAD_LPIH = -41240;
inline constexpr ret_code RC_CDT_LEVELS_DIFFER = -41242;
inline constexpr ret_code RC_CDT_COMPONENT2_DECOMPOSED = -41243;
inline constexpr ret_code RC_CHROMA_422_MISMATCH = -41244;
inline constexpr ret_code RC_CFA_FLAGS_MIXED = -41246;
inline constexpr ret_code RC_NO_CAP = -41249;
inline constexpr ret_code RC_CAPABILITY_TOO_SHORT = -41250;
inline constexpr ret_code RC_BAD_EXT_SIGNATURE = -41251;
inline constexpr ret_code RC_CAPABILITY_UNSUPPORTED = -41252;
inline constexpr ret_code RC_NO_PIH = -41253;
inline constexpr ret_code RC_NO_CDT = -41254;
inline constexpr ret_code RC_NO_WGT = -41255;
inline constexpr ret_code RC_SAMPLING_UNSUPPORTED = -41256;
inline constexpr ret_code RC_PIH_UNSUPPORTED = -41257;
inline constexpr ret_code RC_PRIORITY_OUT_OF_RANGE = -41258;
inline constexpr ret_code RC_PRIORITY_SHARED = -41259;
inline constexpr ret_code RC_CODESTREAM_UNSUPPORTED = -49344;
inline constexpr ret_code RC_EXT_PRECINCT_FIELD = -49345;
inline constexpr ret_code RC_NLT_TYPE_INVALID = -49348;
inline constexpr ret_code RC_NLT_BW_MISMATCH = -49349;
inline constexpr ret_code RC_HEADER_INVALID_41245 = -41245;  // has a row, raised by nothing

// 0xa2xx, 0xc0ca, 0xcafe, 0xbee2: slice decoding.
inline constexpr ret_code RC_PRECINCT_OVERRUN = -41472;
inline constexpr ret_code RC_UNKNOWN_BAND_CODING_MODE = -41488;
inline constexpr ret_code RC_SIGNIFICANCE_LENGTH_MISMATCH = -41490;
inline constexpr ret_code RC_DATA_LENGTH_MISMATCH = -49354;
inline constexpr ret_code RC_GCLI_LENGTH_MISMATCH = -51966;
inline constexpr ret_code RC_SIGN_LENGTH_MISMATCH = -48866;

// 0xa3xx and 0xabad: output stages and the whole-frame output.
inline constexpr ret_code RC_OUTPUT_444_NOT_SUPPORTED = -41728;
inline constexpr ret_code RC_OUTPUT_422_NOT_SUPPORTED = -41729;
inline constexpr ret_code RC_OUTPUT_FORMAT_NOT_SUPPORTED = -41730;
inline constexpr ret_code RC_BEGIN_STRIPE_RETURNED_NULL = -43949;

}  // namespace zorvik
