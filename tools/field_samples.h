// The benchmark's field-like samples: the settings that codestreams from
// other encoders usually carry (deadzone quantiser, signs inline with the
// data, significance flags before unary or vertically predicted GCLIs,
// 16-line slices, Bw 20 with 8 fractional bits), beside the standard
// samples, which use this library's own settings. They are 1920x1080 and
// 3840x2160 4:2:2 10-bit at about 3 and 6 bits per pixel, with 2-line
// precincts (significance, unary GCLIs) and 4-line precincts (significance,
// vertical prediction), coded from the same natural picture as the standard
// samples: its sensor noise of a few code values and its textures keep the
// high bands busy, so no band can be dropped whole.
#pragma once
#include <string>
#include <vector>

#include "support/sample_codestreams.h"

namespace zorvik::test {

// The field settings for 2-line (NLy 1) or 4-line (NLy 2) precincts.
inline encoder_settings field_settings(u32 NLy) {
  encoder_settings s;
  s.NLx = 5;
  s.NLy = NLy;
  s.slice_height = 16;
  s.Ppoc = 0;
  s.Bw = 20;
  s.Fq = 8;
  s.uniform_quantiser = false;
  s.separate_signs = false;
  s.run_mode = 0;
  s.coding = NLy == 1 ? gcli_coding::significance : gcli_coding::significance_vertical;
  return s;
}

inline std::vector<sample_spec> field_samples() {
  std::vector<sample_spec> samples;
  for (const auto& [width, height] : {std::pair{1920u, 1080u}, std::pair{3840u, 2160u}}) {
    for (const double bpp : {3.0, 6.0}) {
      for (const u32 NLy : {1u, 2u}) {
        sample_spec s;
        s.width = width;
        s.height = height;
        s.bit_depth = 10;
        s.components = 3;
        s.chroma_422 = true;
        s.target_bpp = bpp;
        s.settings = field_settings(NLy);
        samples.push_back(s);
      }
    }
  }
  return samples;
}

// The standard name with the settings appended, e.g.
// 3840x2160_422_10b_3bpp_nly2_field_sigvp.jxs ("sig": significance flags
// with unary GCLIs, "sigvp": with vertical prediction).
inline std::string field_sample_file_name(const sample_spec& spec) {
  std::string name = sample_file_name(spec);
  name.resize(name.size() - 4);  // ".jxs"
  name += spec.settings.coding == gcli_coding::significance_vertical ? "_field_sigvp.jxs" : "_field_sig.jxs";
  return name;
}

}  // namespace zorvik::test
