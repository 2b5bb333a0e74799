// Line strides and buffer sizes of the output formats. The buffer-size queries
// and the synchronous buffer decodes share these, so that a buffer sized with
// the query is exactly what the decode accepts.
//
// Every size is computed in 64 bits with overflow checks: a size that does
// not fit is reported as kSizeUnknown, which no buffer satisfies, and is never
// wrapped into a small number.
#pragma once
#include "api/base.h"

namespace zorvik {

// "No buffer is large enough": an unrecognised format, a zero height, or a
// size beyond 64 bits.
inline constexpr u64 kSizeUnknown = ~u64{0};

// Output format codes that the arithmetic below distinguishes.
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

inline bool checked_mul(u64 a, u64 b, u64* out) { return !__builtin_mul_overflow(a, b, out); }
inline bool checked_add(u64 a, u64 b, u64* out) { return !__builtin_add_overflow(a, b, out); }

// Default line stride in 32-bit words of `format` at `width` pixels; 0 for an
// unrecognised format. Worked in 64 bits: every result is at most about the
// width, so it always fits the 32-bit result, also for widths near 2^32 where
// 32-bit intermediates would wrap.
constexpr u32 default_line_stride_words(u32 format, u32 width) {
  const u64 w = width;
  u64 words = 0;
  switch (format) {
    case OUT_ARGB:
    case OUT_BGRA:
      words = w;
      break;
    case OUT_UYVY8:
    case OUT_MONO16:
    case OUT_YUV16_PLANAR:
    case OUT_YUVA16_PLANAR:
      words = (w + 1) / 2;
      break;
    case OUT_MONO8:
    case OUT_YUV8_PLANAR:
      words = (w + 3) / 4;
      break;
    case OUT_V210_FULL_SCALE:
    case OUT_V210_CLIPPED:
      words = (w + 47) / 48 * 32;  // 48 pixels in 32 words
      break;
    case OUT_UYVY10:
    case OUT_S210:
      words = (5 * w + 7) / 8;
      break;
    case OUT_UYV10_444:
    case OUT_YUV10_444:
    case OUT_S410:
      words = 15 * (w + 1) / 16;  // 16 pixels in 15 words
      break;
    case OUT_RGB8:
      words = 3 * (w + 1) / 4;
      break;
    default:
      words = 0;
  }
  return static_cast<u32>(words);
}

// Magnitude of a signed stride, exact also for the most negative value.
constexpr u64 stride_magnitude(i64 stride) {
  return stride < 0 ? u64{0} - static_cast<u64>(stride) : static_cast<u64>(stride);
}

// Bytes an output picture needs: `height` lines of the custom stride's
// magnitude (or the format's default stride at `width`) per plane, the planes
// of the planar formats added by chroma subsampling (a subsampling other than
// 0 and 2, the unset default 8 included, counts as 4:2:2). kSizeUnknown when
// the stride is 0 (an unrecognised format), the height is 0, the component
// count is not positive, or the size exceeds 64 bits.
constexpr u64 uncompressed_buffer_size(u32 format, i32 custom_stride, u32 width, u32 height,
                                       u32 chroma_subsampling, i32 components) {
  u64 stride = stride_magnitude(custom_stride);
  if (stride == 0) stride = default_line_stride_words(format, width);
  if (stride == 0 || height == 0) return kSizeUnknown;
  u64 plane = 0;  // L: one full-size plane
  if (!checked_mul(stride, height, &plane) || !checked_mul(plane, 4, &plane)) return kSizeUnknown;

  const bool yuv_planar = format == OUT_YUV16_PLANAR || format == OUT_YUV8_PLANAR;
  const bool yuva_planar = format == OUT_YUVA16_PLANAR;
  if (!yuv_planar && !yuva_planar) return plane;

  u64 size = 0;
  if (chroma_subsampling == 0) {
    if (components <= 0 || !checked_mul(plane, static_cast<u64>(components), &size)) return kSizeUnknown;
    return size;
  }
  // L is a multiple of 4, so the halves below are exact.
  u64 whole_planes = 0;
  u64 half_planes = 0;
  if (chroma_subsampling == 2) {  // 3/2 L, or 5/2 L with the alpha plane
    whole_planes = yuva_planar ? 2 : 1;
    half_planes = 1;
  } else {  // 2 L, or 3 L with the alpha plane
    whole_planes = yuva_planar ? 3 : 2;
  }
  if (!checked_mul(plane, whole_planes, &size)) return kSizeUnknown;
  if (half_planes != 0 && !checked_add(size, plane / 2, &size)) return kSizeUnknown;
  return size;
}

}  // namespace zorvik
