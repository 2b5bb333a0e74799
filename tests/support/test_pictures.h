// Natural-looking test pictures: what a camera might see rather than flat
// colour or white noise, so that codestreams made from them have realistic
// sizes at a given quantisation. Deterministic from the seed.
#pragma once
#include "base/base.h"
#include "support/test_encoder.h"

namespace zorvik::test {

// A picture of the given geometry (bit_depth 1 to 16, 1 to 4 components,
// chroma_422: every component but 0 at half width) made of a smooth sky-like
// gradient, a few shapes with hard edges, a finely textured region, a
// striped region and a little sensor noise everywhere. The layout scales
// with the picture, so the same seed gives the same scene at every size.
encoder_image make_natural_picture(u32 width, u32 height, u32 bit_depth, u32 components, bool chroma_422, u32 seed);

}  // namespace zorvik::test
