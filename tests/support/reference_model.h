// Whole-frame reference model of a decode: dequantises the coefficients that
// the test-side encoder wrote, runs the inverse 5/3 over whole components and
// applies the output conversion of the pixel formats. Plain scalar code,
// written for clarity; it is the expected output of the end-to-end tests.
#pragma once
#include <vector>

#include "base/base.h"
#include "support/test_encoder.h"

namespace zorvik::test {

// The decoded component planes at the internal precision Bw, centred on
// zero; plane c holds component_width(c) samples per line.
std::vector<std::vector<i32>> reference_components(const encoded_frame& frame);

// One coefficient rebuilt from its quantised value v (signed), truncation T,
// coded bit-planes m and the fractional bits Fq.
i32 reference_dequantise(i32 v, u32 T, u32 m, u32 Fq, bool uniform);

// YUV16 planar: one plane per component (three, or four with alpha), 16-bit
// samples of the image's bit depth around its mid-level; chroma planes of a
// 4:2:2 picture hold width / 2 samples per line.
std::vector<std::vector<u16>> reference_yuv16_planar(const encoded_frame& frame);

// V210 (full scale, or clipped to [4, 1019]) of a 4:2:2 picture: per line
// ((width + 47) / 48) * 32 little-endian words, unused words zero.
std::vector<u32> reference_v210(const encoded_frame& frame, bool clipped);

// The decoded components with the inverse reversible colour transform
// applied to components 0 to 2 when the frame was coded with it (R, G, B in
// their place, at the internal precision); the components as they are
// otherwise.
std::vector<std::vector<i32>> reference_colour_components(const encoded_frame& frame);

// 16-bit planes of the image's bit depth around its mid-level from
// reference_colour_components: R, G, B (and further components) of a frame
// coded with the colour transform, each plane at its component's width.
std::vector<std::vector<u16>> reference_rgb16_planar(const encoded_frame& frame);

// The image samples as the decoder should return them when nothing was lost:
// plane c of the original picture, 4:2:2 chroma cut to width / 2.
std::vector<std::vector<u16>> original_yuv16_planar(const encoder_image& image);

// Reduced resolution of a picture without colour-filter array: the inverse
// transform stops `levels` 2-D levels above the finest (at most NLy), and the
// low band of that level is the picture. Each component keeps
// ceil(component width / 2^levels) samples per line and the picture
// ceil(height / 2^levels) lines.
struct reduced_components {
  u32 width = 0;   // picture width, ceil(width / 2^levels)
  u32 height = 0;  // picture lines, ceil(height / 2^levels)
  std::vector<u32> component_widths;
  std::vector<std::vector<i32>> planes;  // at the internal precision, centred on zero
};
reduced_components reference_components_reduced(const encoded_frame& frame, u32 levels);

// YUV16 planar of the reduced picture: planes of width (chroma planes of a
// 4:2:2 picture width / 2) x height samples of the image's bit depth.
std::vector<std::vector<u16>> reference_yuv16_planar_reduced(const encoded_frame& frame, u32 levels);

// V210 (full scale, or clipped) of the reduced 4:2:2 picture: per line
// ((width + 47) / 48) * 32 little-endian words, unused words zero.
std::vector<u32> reference_v210_reduced(const encoded_frame& frame, u32 levels, bool clipped);

// The frame as a decode that cuts its `levels` finest 2-D levels (in both
// directions) sees it: a copy whose bands of those levels hold zeros. Its
// reference_components are that decode's expected full-size output.
encoded_frame reference_cut_levels(const encoded_frame& frame, u32 levels);

}  // namespace zorvik::test

namespace zorvik::test {

// ---------------------------------------------------------------------------
// Colour-filter-array pictures at full resolution: the two passes that undo
// the lifting transform between the four component planes, and the output
// conversion of the 16-bit mosaic, written from their formulas. Planes are
// width x height samples, row-major without padding; P, Q, R, S are
// components 1, 0, 3, 2.

// The two green planes of the first pass.
struct cfa_green_planes {
  std::vector<i32> g0;  // row 2Y, column 2x + 1 of the mosaic
  std::vector<i32> g1;  // row 2Y + 1, column 2x
};
cfa_green_planes reference_cfa_greens(const std::vector<i32>& p, const std::vector<i32>& q, const std::vector<i32>& r,
                                      const std::vector<i32>& s, u32 width, u32 height);

// How a site value becomes an output sample: add 2^(shift + depth - 1),
// look it up in `table` (when not empty) at the index clamped to the table,
// round, shift right by `shift` and clamp to [0, 2^depth - 1].
struct cfa_conversion {
  u32 shift = 0;
  u32 depth = 16;
  std::vector<u32> table;
};

// The mosaic rows 0 .. mosaic_height - 1 (at most 2 height) of 2 width
// samples each, from P, S and the green planes.
std::vector<u16> reference_cfa_sites(const std::vector<i32>& p, const cfa_green_planes& greens,
                                     const std::vector<i32>& s, u32 width, u32 height, u32 mosaic_height,
                                     const cfa_conversion& conversion);

// The inverse non-linear-transform table the frame's header asks for (the
// parameter forms: quadratic or extended), from the transforms' formulas;
// empty when the frame signals no such transform.
std::vector<u32> reference_nlt_inverse_table(const encoded_frame& frame);

// The decoded mosaic of a colour-filter-array frame at full resolution, as
// MONO16 writes it: 2 width x (2 height - cfa_pad_lines) samples of the
// image's bit depth (width and height of the component planes).
std::vector<u16> reference_cfa_mosaic(const encoded_frame& frame);

}  // namespace zorvik::test
