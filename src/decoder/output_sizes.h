// Line strides and buffer sizes of the output formats. The buffer-size queries
// and the synchronous buffer decodes share these, so that a buffer sized with
// the query is exactly what the decode accepts.
//
// Every size is computed in 64 bits with overflow checks: a size that does
// not fit is reported as kSizeUnknown, which no buffer satisfies, and is never
// wrapped into a small number.
#pragma once
#include "base/base.h"
#include "base/output_formats.h"

namespace zorvik {

// "No buffer is large enough": an unrecognised format, a zero height, or a
// size beyond 64 bits.
inline constexpr u64 kSizeUnknown = ~u64{0};

inline bool checked_mul(u64 a, u64 b, u64* out) { return !__builtin_mul_overflow(a, b, out); }
inline bool checked_add(u64 a, u64 b, u64* out) { return !__builtin_add_overflow(a, b, out); }

// Default stride in words of one row of a colour-filter-array mosaic in
// `format`: the mosaic is written in 16-bit samples whatever the format, so a
// row takes at least a MONO16 line; formats with longer lines keep their own.
// 0 for an unrecognised format.
constexpr u32 mosaic_row_stride_words(u32 format, u32 width) {
  const u32 own = default_line_stride_words(format, width);
  const u32 mono16 = default_line_stride_words(OUT_MONO16, width);
  return own == 0 ? 0 : (own > mono16 ? own : mono16);
}

// Magnitude of a signed stride, exact also for the most negative value.
constexpr u64 stride_magnitude(i64 stride) {
  return stride < 0 ? u64{0} - static_cast<u64>(stride) : static_cast<u64>(stride);
}

// What the size of an output picture depends on: the format configuration
// and the output geometry.
struct output_picture {
  u32 format = 0;
  i32 custom_stride = 0;  // words; 0 for the format's default
  u32 width = 0;
  u32 height = 0;
  u32 chroma_subsampling = 0;
  i32 components = 0;
  // A colour-filter-array mosaic (the output geometry's is_bayer): each line
  // the decode hands out carries two mosaic rows.
  bool mosaic = false;
};

// Bytes of one buffer that holds the whole output picture as the
// synchronous buffer decodes lay it out: `height` lines of the custom
// stride's magnitude (or the format's default stride at `width`) per plane.
// The buffer-size query reports it and the decode checks the caller's planes
// against it, so the two cannot disagree.
//
// The planar formats place every plane in plane 0's buffer by the component
// count n: for 4:4:4 n equal shares, so n planes; otherwise plane i at
// (i + 1) / (2n - 2) of the buffer, so plane 0 gets 1 / (n - 1) of it and the
// buffer needs n - 1 full planes: two for three components, three for four
// (also when the format writes only three of them). 4:2:0 sizes half-height
// chroma planes (3/2 or, with the alpha plane, 5/2 full planes); any other
// subsampling, the unset default 8 included, counts as 4:2:2.
//
// A mosaic with a negative stride and an odd number of rows needs whole pairs
// of rows: its lowest line is the half-filled last pair. A mosaic row is
// 16-bit samples in every format (mosaic_row_stride_words); a mosaic's custom
// stride shorter than that default cannot hold a row.
//
// kSizeUnknown when the stride is 0 (an unrecognised format), the height is
// 0, the component count is not positive, a mosaic's stride is too short, or
// the size exceeds 64 bits.
constexpr u64 output_buffer_size(const output_picture& p) {
  const u64 default_stride =
      p.mosaic ? mosaic_row_stride_words(p.format, p.width) : default_line_stride_words(p.format, p.width);
  u64 stride = stride_magnitude(p.custom_stride);
  if (p.mosaic && stride != 0 && stride < default_stride) return kSizeUnknown;
  if (stride == 0) stride = default_stride;
  if (stride == 0 || p.height == 0) return kSizeUnknown;
  const bool whole_pairs = p.mosaic && p.custom_stride < 0 && p.height % 2 != 0;
  const u64 rows = u64{p.height} + (whole_pairs ? 1 : 0);
  u64 plane = 0;  // L: one full-size plane
  if (!checked_mul(stride, rows, &plane) || !checked_mul(plane, 4, &plane)) return kSizeUnknown;

  const bool yuv_planar = p.format == OUT_YUV16_PLANAR || p.format == OUT_YUV8_PLANAR;
  const bool yuva_planar = p.format == OUT_YUVA16_PLANAR;
  if (!yuv_planar && !yuva_planar) return plane;

  u64 size = 0;
  if (p.chroma_subsampling == 0) {
    if (p.components <= 0 || !checked_mul(plane, static_cast<u64>(p.components), &size)) return kSizeUnknown;
    return size;
  }
  // L is a multiple of 4, so the halves below are exact.
  u64 whole_planes = 0;
  u64 half_planes = 0;
  if (p.chroma_subsampling == 2) {  // 3/2 L, or 5/2 L with the alpha plane
    whole_planes = yuva_planar ? 2 : 1;
    half_planes = 1;
  } else {  // n - 1 planes: 2 L for three components, 3 L for four
    const u64 at_least = yuva_planar ? 3 : 2;
    const u64 by_components = p.components > 1 ? static_cast<u64>(p.components) - 1 : 0;
    whole_planes = by_components > at_least ? by_components : at_least;
  }
  if (!checked_mul(plane, whole_planes, &size)) return kSizeUnknown;
  if (half_planes != 0 && !checked_add(size, plane / 2, &size)) return kSizeUnknown;
  return size;
}

// output_buffer_size of a picture that is not a mosaic.
constexpr u64 uncompressed_buffer_size(u32 format, i32 custom_stride, u32 width, u32 height, u32 chroma_subsampling,
                                       i32 components) {
  return output_buffer_size({format, custom_stride, width, height, chroma_subsampling, components, false});
}

}  // namespace zorvik
