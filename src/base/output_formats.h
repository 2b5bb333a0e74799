// The output format codes of the interface and the default line stride of
// each format: what the output stage, the buffer-size queries and the push
// all need to agree on.
#pragma once
#include "base/base.h"

namespace zorvik {

// The output format codes of the interface (the image format configuration).
enum output_format_code : u32 {
  OUT_ARGB = 0,
  OUT_UYVY8 = 1,
  OUT_MONO8 = 2,
  OUT_V210_FULL_SCALE = 3,
  OUT_BGRA = 4,
  OUT_MONO16 = 5,
  OUT_YUV16_PLANAR = 6,
  OUT_V210_CLIPPED = 7,
  OUT_YUV8_PLANAR = 8,
  OUT_UYVY10 = 9,
  OUT_UYV10_444 = 10,
  OUT_YUV10_444 = 11,
  OUT_RGB8 = 12,
  OUT_S210 = 13,
  OUT_S410 = 14,
  OUT_YUVA16_PLANAR = 15,
};

// Default line stride in 32-bit words of `format` at `width` pixels; 0 for an
// unrecognised format. Worked in 64 bits: every result is at most about the
// width, so it always fits the 32-bit result, also for widths near 2^32 where
// 32-bit intermediates would wrap.
constexpr u32 default_line_stride_words(u32 format, u32 width) {
  const u64 w = width;
  u64 words = 0;
  switch (format) {
    case OUT_ARGB:
    case OUT_BGRA: words = w; break;
    case OUT_UYVY8:
    case OUT_MONO16:
    case OUT_YUV16_PLANAR:
    case OUT_YUVA16_PLANAR: words = (w + 1) / 2; break;
    case OUT_MONO8:
    case OUT_YUV8_PLANAR: words = (w + 3) / 4; break;
    case OUT_V210_FULL_SCALE:
    case OUT_V210_CLIPPED:
      words = (w + 47) / 48 * 32;  // 48 pixels in 32 words
      break;
    case OUT_UYVY10:
    case OUT_S210: words = (5 * w + 7) / 8; break;
    case OUT_UYV10_444:
    case OUT_YUV10_444:
    case OUT_S410:
      words = 15 * (w + 1) / 16;  // 16 pixels in 15 words
      break;
    case OUT_RGB8: words = 3 * (w + 1) / 4; break;
    default: words = 0;
  }
  return static_cast<u32>(words);
}

}  // namespace zorvik
