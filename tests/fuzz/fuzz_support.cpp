/*
 * Wraps the C interface so that a target can make decoders and configurations, decode into exactly
 * sized memory and compare results; a setup failure ends the process through fail. A known-good
 * record is made by probe, validation, sizing and one decode, and check_known_good later repeats
 * that decode with the stored configuration and size. The callback path uses line_store instead,
 * whose state is guarded by one mutex because requests may come from several threads.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zorvik::fuzz {

void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

decoder_ptr make_decoder(const decoder_config& config) {
  zorvik_ctx_options* options = zorvik_init_ctx_options();
  if (options == nullptr) fail("no context options");
  zorvik_set_thread_count(options, config.threads);
  zorvik_set_slot_count(options, config.slots);
  zorvik_set_v210_sdi_mode(options, config.sdi_mode);
  if (config.max_width != 0 && config.max_height != 0) {
    zorvik_set_max_dimensions(options, config.max_width, config.max_height);
  }
  decoder_ptr d(zorvik_init_decoder(options));
  zorvik_release_ctx_options(options);
  if (d == nullptr) fail("no decoder");
  return d;
}

geometry_ptr make_geometry() {
  geometry_ptr g(zorvik_init_image_geometry());
  if (g == nullptr) fail("no image geometry");
  return g;
}

bool make_output_config(const output_choice& choice, output_config* out) {
  out->format.reset(zorvik_init_image_format_cfg());
  out->options.reset(zorvik_init_decode_options());
  if (out->format == nullptr || out->options == nullptr) fail("no configuration objects");
  // The chain stops at the first setter that refuses, so after false the objects exist but the
  // later settings have not been applied.
  return zorvik_set_format(out->format.get(), choice.format) == 0 &&
         zorvik_dec_set_proxy(out->options.get(), choice.proxy_w, choice.proxy_h) == 0 &&
         zorvik_dec_set_decoder_mode(out->options.get(), choice.cut) == 0 &&
         zorvik_dec_set_bayer_matrix_type(out->options.get(), choice.bayer) == 0;
}

i32 decode_to_buffer(zorvik_decoder* d, const output_config& config, const std::vector<u8>& codestream, u64 size,
                     std::vector<u8>* output) {
  *output = std::vector<u8>(size);
  u8* const planes[4] = {output->data(), nullptr, nullptr, nullptr};
  const u64 sizes[4] = {size, 0, 0, 0};
  return zorvik_decode2(d, config.options.get(), config.format.get(), codestream.size(), codestream.data(), sizes,
                        planes, nullptr, nullptr);
}

line_store::line_store(u32 height, u64 max_line) : height_(height), max_line_(max_line) {}

u8* line_store::begin(u32, u32 plane, i32 line, u64 size, void* user) {
  // user must be the line_store passed along with the callback. The slot is ignored, so a store
  // serves one frame at a time.
  return static_cast<line_store*>(user)->line(plane, line, size);
}

std::string line_store::first_refusal() const {
  std::lock_guard lock(mutex_);
  return first_refusal_;
}

u32 line_store::line_count() const {
  std::lock_guard lock(mutex_);
  return line_count_;
}

u8* line_store::line(u32 plane, i32 line, u64 size) {
  std::lock_guard lock(mutex_);
  if (plane >= 4 || line < 0 || u32(line) >= height_ || size > max_line_) {
    if (first_refusal_.empty()) {
      first_refusal_ = "plane " + std::to_string(plane) + ", line " + std::to_string(line) + " of " +
                       std::to_string(height_) + ", " + std::to_string(size) + " bytes (at most " +
                       std::to_string(max_line_) + ")";
    }
    return nullptr;
  }
  stored_line& l = lines_[u64(plane) << 32 | u32(line)];
  line_count_ = std::max(line_count_, u32(line) + 1);
  if (l.bytes == nullptr) {
    l.bytes = std::make_unique<u8[]>(size);
    l.size = size;
  }
  // A repeated request gets the same block back if its size matches; the blocks do not move when
  // the map grows.
  return l.size == size ? l.bytes.get() : nullptr;
}

known_good prepare_known_good(zorvik_decoder* fresh, std::string name, std::vector<u8> codestream,
                              const output_choice& choice) {
  known_good k;
  k.name = std::move(name);
  k.codestream = std::move(codestream);
  if (!make_output_config(choice, &k.config)) fail("the options of " + k.name + " are refused");
  const geometry_ptr geometry = make_geometry();
  const geometry_ptr output = make_geometry();
  // The order matters: the validation takes the geometry that the probe filled in, and the buffer
  // size comes from the validated output geometry.
  i32 rc = zorvik_dec_probe2(fresh, k.codestream.size(), k.codestream.data(), geometry.get());
  if (rc == 0) {
    rc = zorvik_dec_validate_output_config(fresh, k.config.format.get(), k.config.options.get(), geometry.get(),
                                           output.get());
  }
  if (rc != 0) fail(k.name + " is refused by the probe or the validation: " + std::to_string(rc));
  k.buffer_size = zorvik_get_uncompressed_buffer_size(output.get(), k.config.format.get());
  k.output_height = zorvik_get_image_height(output.get());
  // For scale, a 64x32 picture in four 16-bit planes takes 64 * 32 * 4 * 2 = 16384 bytes, against
  // a limit of 16 MiB.
  if (k.buffer_size == 0 || k.buffer_size > (u64{1} << 24)) {
    fail(k.name + ": buffer size " + std::to_string(k.buffer_size));
  }
  k.expected_rc = decode_to_buffer(fresh, k.config, k.codestream, k.buffer_size, &k.expected);
  return k;
}

void check_known_good(zorvik_decoder* d, const known_good& k) {
  std::vector<u8> output;
  const i32 rc = decode_to_buffer(d, k.config, k.codestream, k.buffer_size, &output);
  if (rc != k.expected_rc) {
    fail("after a failed frame the known-good codestream of " + k.name + " gives " + std::to_string(rc) +
         " instead of " + std::to_string(k.expected_rc));
  }
  // Bytes are compared only after a successful decode; for an expected failure the matching code
  // is enough.
  if (rc == 0 && output != k.expected) {
    fail("after a failed frame the known-good codestream of " + k.name + " decodes to other bytes");
  }
}

}  // namespace zorvik::fuzz
