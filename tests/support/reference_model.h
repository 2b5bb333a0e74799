// Whole-frame reference model of a decode: dequantises the coefficients that
// the test-side encoder wrote, runs the inverse 5/3 over whole components and
// applies the output conversion of the pixel formats. Plain scalar code,
// written for clarity; it is the expected output of the end-to-end tests.
#pragma once
#include <vector>

#include "api/base.h"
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

}  // namespace zorvik::test
