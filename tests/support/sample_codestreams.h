// Sample codestreams for the benchmark and the examples: natural-looking
// pictures (support/test_pictures.h) encoded by the test-side encoder at a
// target number of bits per pixel, found by a search over the fixed
// quantisation (Q with the refinement R).
#pragma once
#include <string>
#include <vector>

#include "base/base.h"
#include "support/test_encoder.h"

namespace zorvik::test {

struct sample_spec {
  u32 width = 0;
  u32 height = 0;
  u32 bit_depth = 10;
  u32 components = 3;
  bool chroma_422 = true;
  double target_bpp = 3;      // codestream bits per picture pixel
  encoder_settings settings;  // Q and R are chosen by the search
  u32 seed = 1;
};

struct sample_codestream {
  std::vector<u8> bytes;
  u8 Q = 0;
  u8 R = 0;
  double bpp = 0;
};

// Descriptive file name, e.g. 3840x2160_422_10b_3bpp_nly2.jxs.
std::string sample_file_name(const sample_spec& spec);

// The benchmark's set: 1920x1080 and 3840x2160 4:2:2 10-bit at about 3 and
// 6 bits per pixel with 2-line and 4-line precincts, one 4:4:4 RGB 8-bit
// picture and one monochrome 16-bit picture.
std::vector<sample_spec> standard_samples();

// Encodes the sample's picture at the quantisation whose size comes closest to
// the target; false with the reason in error when the encoder refuses the
// settings.
bool make_sample(const sample_spec& spec, sample_codestream* out, std::string* error);

// Probes the codestream with a fresh decoder; the probe's return code (0
// when accepted).
i32 probe_sample(const std::vector<u8>& bytes);

}  // namespace zorvik::test
