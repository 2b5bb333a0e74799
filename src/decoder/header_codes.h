// Return codes of the main-header parser.
#pragma once
#include "api/base.h"

namespace zorvik {

constexpr ret_code RC_HEADER_TRUNCATED = -41232;       // a marker, length or field beyond the bytes given
constexpr ret_code RC_NO_SOC = -41234;
constexpr ret_code RC_BAD_LCAP = -41235;
// Also given for an Lcdt that does not fit Nc at 2 bytes per component, or 3 with cfa_flag3.
constexpr ret_code RC_BAD_LCDT = -41236;
constexpr ret_code RC_BAD_LWGT = -41237;
constexpr ret_code RC_BIT_DEPTHS_DIFFER = -41238;
constexpr ret_code RC_LIMIT_UNSUPPORTED = -41239;
// Lpih must be 26 plus the extension block in whole bytes.
constexpr ret_code RC_BAD_LPIH = -41240;
constexpr ret_code RC_CDT_LEVELS_DIFFER = -41242;
constexpr ret_code RC_CDT_COMPONENT2_DECOMPOSED = -41243;
// Component 1 has half width and component 2 does not; the reverse case gives
// RC_SAMPLING_UNSUPPORTED.
constexpr ret_code RC_CHROMA_422_MISMATCH = -41244;
constexpr ret_code RC_CFA_FLAGS_MIXED = -41246;
constexpr ret_code RC_NO_CAP = -41249;
// A CAP payload with a nonzero byte but too short for the signature.
constexpr ret_code RC_CAPABILITY_TOO_SHORT = -41250;
constexpr ret_code RC_BAD_EXT_SIGNATURE = -41251;
constexpr ret_code RC_CAPABILITY_UNSUPPORTED = -41252;
constexpr ret_code RC_NO_PIH = -41253;
constexpr ret_code RC_NO_CDT = -41254;
constexpr ret_code RC_NO_WGT = -41255;
constexpr ret_code RC_SAMPLING_UNSUPPORTED = -41256;
constexpr ret_code RC_PIH_UNSUPPORTED = -41257;
constexpr ret_code RC_PRIORITY_OUT_OF_RANGE = -41258;
constexpr ret_code RC_PRIORITY_SHARED = -41259;
// Neither a transform nor a colour-filter-array picture, nor the one fixed configuration.
constexpr ret_code RC_CODESTREAM_UNSUPPORTED = -49344;
constexpr ret_code RC_EXT_PRECINCT_FIELD = -49345;
constexpr ret_code RC_NLT_TYPE_INVALID = -49348;
constexpr ret_code RC_NLT_BW_MISMATCH = -49349;

}  // namespace zorvik
