// The fixed signature that opens the capability extension of the codestreams
// this library decodes; the test-side writer uses the same constant.
#pragma once

namespace zorvik {

inline constexpr char kExtSignature[17] = "ZORVIK JXS EXT 1";
inline constexpr unsigned kExtSignatureLength = 16;

}  // namespace zorvik
