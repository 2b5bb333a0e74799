#include "support/sample_codestreams.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "support/test_pictures.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

// The fixed quantisation as one index k, finer to coarser: Q = ceil(k / Nb)
// and R = Q Nb - k, so each step truncates one more band by one bit-plane
// (the bands with priority below R are refined by one) and the codestream
// size never grows with k.
struct quantisation_index {
  u32 band_count = 1;
  u32 max() const { return 15 * band_count; }  // Q 15, R 0: every band at T 15 or less
  precinct_quantisation at(u32 k) const {
    const u32 Q = (k + band_count - 1) / band_count;
    return {u8(Q), u8(Q * band_count - k)};
  }
};

double bits_per_pixel(size_t bytes, u32 width, u32 height) {
  return double(bytes) * 8 / (double(width) * double(height));
}

// Encodes one picture at quantisation indices on demand, remembering each
// size so that the search never encodes the same index twice.
class sized_encoder {
 public:
  sized_encoder(const encoder_image& image, const encoder_settings& settings) : image_(image), settings_(settings) {}

  // The band count, from a first encode; false when the encoder refuses.
  bool start(std::string* error) {
    encoded_frame frame;
    encoder_settings s = settings_;
    s.Q = 8;
    s.R = 0;
    if (!encode_image(image_, s, &frame, error)) return false;
    index_.band_count = frame.band_count;
    bytes_[8 * frame.band_count] = std::move(frame.bytes);
    return true;
  }

  const quantisation_index& index() const { return index_; }

  bool bpp_at(u32 k, double* bpp, std::string* error) {
    auto found = bytes_.find(k);
    if (found == bytes_.end()) {
      encoded_frame frame;
      encoder_settings s = settings_;
      const precinct_quantisation q = index_.at(k);
      s.Q = q.Q;
      s.R = q.R;
      if (!encode_image(image_, s, &frame, error)) return false;
      found = bytes_.emplace(k, std::move(frame.bytes)).first;
    }
    *bpp = bits_per_pixel(found->second.size(), image_.width, image_.height);
    return true;
  }

  std::vector<u8> take(u32 k) { return std::move(bytes_[k]); }

 private:
  const encoder_image& image_;
  encoder_settings settings_;
  quantisation_index index_;
  std::map<u32, std::vector<u8>> bytes_;
};

// The index whose size comes closest to the target, searching from start:
// widen a bracket [finer, coarser] around the target, then halve it.
bool closest_index(sized_encoder& enc, double target, u32 start, u32* best, std::string* error) {
  const u32 max = enc.index().max();
  u32 finer = std::min(start, max), coarser = finer;
  double bpp = 0;
  if (!enc.bpp_at(finer, &bpp, error)) return false;
  u32 step = std::max(1u, enc.index().band_count / 4);
  if (bpp > target) {
    // Too big: coarsen until the size falls to the target.
    while (coarser < max) {
      coarser = std::min(max, coarser + step);
      if (!enc.bpp_at(coarser, &bpp, error)) return false;
      if (bpp <= target) break;
      finer = coarser;
      step *= 2;
    }
  } else {
    while (finer > 0) {
      finer = finer > step ? finer - step : 0;
      if (!enc.bpp_at(finer, &bpp, error)) return false;
      if (bpp > target) break;
      coarser = finer;
      step *= 2;
    }
  }
  while (coarser - finer > 1) {
    const u32 mid = finer + (coarser - finer) / 2;
    if (!enc.bpp_at(mid, &bpp, error)) return false;
    (bpp > target ? finer : coarser) = mid;
  }
  double finer_bpp = 0, coarser_bpp = 0;
  if (!enc.bpp_at(finer, &finer_bpp, error) || !enc.bpp_at(coarser, &coarser_bpp, error)) return false;
  *best = std::abs(finer_bpp - target) < std::abs(coarser_bpp - target) ? finer : coarser;
  return true;
}

// Pictures above this many pixels are first searched at half size (the
// same scene), and the full picture only around the index found there.
constexpr u64 kDirectSearchPixels = 2'500'000;

encoder_settings fixed_configuration_settings() {
  encoder_settings s;
  s.NLx = 5;
  s.NLy = 1;
  s.Ppoc = 1;
  s.Bw = 16;
  s.Fq = 4;
  s.uniform_quantiser = true;
  s.separate_signs = true;
  s.slice_height = 64;
  s.long_headers = true;
  return s;
}

encoder_settings four_line_precinct_settings() {
  encoder_settings s;
  s.NLx = 5;
  s.NLy = 2;
  s.slice_height = 16;
  return s;
}

}  // namespace

std::string sample_file_name(const sample_spec& spec) {
  const char* sampling = spec.components == 1   ? "mono"
                         : spec.chroma_422      ? "422"
                         : spec.components == 3 ? "444_rgb"
                                                : "444";
  char name[128];
  std::snprintf(name, sizeof name, "%ux%u_%s_%ub_%gbpp_nly%u.jxs", spec.width, spec.height, sampling, spec.bit_depth,
                spec.target_bpp, spec.settings.NLy);
  return name;
}

std::vector<sample_spec> standard_samples() {
  std::vector<sample_spec> samples;
  for (const auto& [width, height] : {std::pair{1920u, 1080u}, std::pair{3840u, 2160u}}) {
    for (const double bpp : {3.0, 6.0}) {
      for (const encoder_settings& settings : {fixed_configuration_settings(), four_line_precinct_settings()}) {
        sample_spec s;
        s.width = width;
        s.height = height;
        s.bit_depth = 10;
        s.components = 3;
        s.chroma_422 = true;
        s.target_bpp = bpp;
        s.settings = settings;
        samples.push_back(s);
      }
    }
  }
  sample_spec rgb;
  rgb.width = 1920;
  rgb.height = 1080;
  rgb.bit_depth = 8;
  rgb.components = 3;
  rgb.chroma_422 = false;
  rgb.target_bpp = 6;
  rgb.settings = four_line_precinct_settings();
  rgb.seed = 2;
  samples.push_back(rgb);
  sample_spec mono;
  mono.width = 1920;
  mono.height = 1080;
  mono.bit_depth = 16;
  mono.components = 1;
  mono.chroma_422 = false;
  mono.target_bpp = 3;
  mono.settings = fixed_configuration_settings();
  mono.settings.Ppoc = 0;
  mono.seed = 3;
  samples.push_back(mono);
  return samples;
}

bool make_sample(const sample_spec& spec, sample_codestream* out, std::string* error) {
  const encoder_image image =
      make_natural_picture(spec.width, spec.height, spec.bit_depth, spec.components, spec.chroma_422, spec.seed);
  sized_encoder enc(image, spec.settings);
  if (!enc.start(error)) return false;
  u32 start = 8 * enc.index().band_count;
  if (u64(spec.width) * spec.height > kDirectSearchPixels) {
    sample_spec half = spec;
    half.width = spec.width / 2;
    half.height = spec.height / 2;
    const encoder_image small =
        make_natural_picture(half.width, half.height, half.bit_depth, half.components, half.chroma_422, half.seed);
    sized_encoder small_enc(small, spec.settings);
    if (!small_enc.start(error) || !closest_index(small_enc, spec.target_bpp, start, &start, error)) return false;
  }
  u32 best = 0;
  if (!closest_index(enc, spec.target_bpp, start, &best, error)) return false;
  const precinct_quantisation q = enc.index().at(best);
  out->bytes = enc.take(best);
  out->Q = q.Q;
  out->R = q.R;
  out->bpp = bits_per_pixel(out->bytes.size(), spec.width, spec.height);
  return true;
}

i32 probe_sample(const std::vector<u8>& bytes) {
  zorvik_ctx_options* options = zorvik_init_ctx_options();
  if (!options) return -1;
  zorvik_set_thread_count(options, 1);
  zorvik_decoder* decoder = zorvik_init_decoder(options);
  zorvik_release_ctx_options(options);
  if (!decoder) return -1;
  zorvik_image_geometry* geometry = zorvik_init_image_geometry();
  const i32 rc = geometry ? zorvik_dec_probe2(decoder, bytes.size(), bytes.data(), geometry) : -1;
  zorvik_release_image_geometry(geometry);
  zorvik_release_decoder(decoder);
  return rc;
}

}  // namespace zorvik::test
