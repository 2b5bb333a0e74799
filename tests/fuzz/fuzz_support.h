// What both fuzz targets share: owning handles of the interface's objects,
// decoders and output configurations made from plain settings, decodes into
// buffers of exactly the size the library asks for, the stripe-callback line
// store, and the known-good check that every failed frame is followed by.
//
// Everything goes through the C interface only.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/base.h"
#include "zorvik.h"

namespace zorvik::fuzz {

// Prints "fuzz: <what>" to the standard error stream and aborts, which
// libFuzzer reports as a crash with the input that caused it.
[[noreturn]] void fail(const std::string& what);

struct decoder_deleter {
  void operator()(zorvik_decoder* d) const { zorvik_release_decoder(d); }
};
struct geometry_deleter {
  void operator()(zorvik_image_geometry* g) const { zorvik_release_image_geometry(g); }
};
struct format_deleter {
  void operator()(zorvik_image_format_cfg* c) const { zorvik_release_image_format_cfg(c); }
};
struct options_deleter {
  void operator()(zorvik_decode_options* o) const { zorvik_release_decode_options(o); }
};
using decoder_ptr = std::unique_ptr<zorvik_decoder, decoder_deleter>;
using geometry_ptr = std::unique_ptr<zorvik_image_geometry, geometry_deleter>;
using format_ptr = std::unique_ptr<zorvik_image_format_cfg, format_deleter>;
using options_ptr = std::unique_ptr<zorvik_decode_options, options_deleter>;

// The context options of a fuzzed decoder. Zero picture limits keep the
// library's defaults.
struct decoder_config {
  u32 sdi_mode = ZORVIK_SDI_NONE;
  u32 threads = 2;
  u32 slots = 2;
  u32 max_width = 0;
  u32 max_height = 0;
};

// A decoder of those options; aborts when the library gives none.
decoder_ptr make_decoder(const decoder_config& config);

// A new geometry object; aborts when the library gives none.
geometry_ptr make_geometry();

// The output a frame is decoded to.
struct output_choice {
  u32 format = ZORVIK_FORMAT_YUV16_PLANAR;
  u32 proxy_w = 0;  // 0 to 2
  u32 proxy_h = 0;  // 0 to 2
  u32 cut = 0;      // decoder mode, 0 to 2
  u32 bayer = 0;    // bayer matrix type
};

// The format configuration and decode options of one output choice.
struct output_config {
  format_ptr format;
  options_ptr options;
};

// The configuration objects of the choice; false when a setter refuses it.
// Aborts when the library gives no objects.
bool make_output_config(const output_choice& choice, output_config* out);

// zorvik_decode2 into one buffer of exactly `size` bytes (a new allocation of
// that size, so that a write past it lands in the allocator's red zone).
i32 decode_to_buffer(zorvik_decoder* d, const output_config& config, const std::vector<u8>& codestream, u64 size,
                     std::vector<u8>* output);

// The lines of one frame handed out through the begin-stripe callback, each
// its own heap block of the size the library asked for (a later request for
// the same line must ask for the same size). Requests outside `height` lines
// of four planes, or larger than `max_line` bytes, are refused (the frame then
// fails with -43949) and the first of them is kept. Worker threads call in
// concurrently.
class line_store {
 public:
  line_store(u32 height, u64 max_line);

  static u8* begin(u32 slot, u32 plane, i32 line, u64 size, void* user);

  // The first refused request, described, or empty.
  std::string first_refusal() const;
  // One more than the highest line handed out (0 when none was).
  u32 line_count() const;

 private:
  struct stored_line {
    std::unique_ptr<u8[]> bytes;
    u64 size = 0;
  };

  u8* line(u32 plane, i32 line, u64 size);

  u32 height_;
  u64 max_line_;
  mutable std::mutex mutex_;
  std::map<u64, stored_line> lines_;  // by plane << 32 | line
  u32 line_count_ = 0;
  std::string first_refusal_;
};

// A codestream that decodes, with the output it gave on a fresh decoder: what
// a decoder that has seen failed frames must still give.
struct known_good {
  std::string name;
  std::vector<u8> codestream;
  output_config config;
  u64 buffer_size = 0;  // zorvik_get_uncompressed_buffer_size of the output geometry
  u32 output_height = 0;
  i32 expected_rc = 0;
  std::vector<u8> expected;
};

// Probes and validates the codestream on `fresh`, sizes the output buffer
// from the output geometry and decodes it there with zorvik_decode2. Aborts
// when the probe, the validation or the configuration refuses it, or when the
// buffer size is implausible; a failing decode is kept as the expected code.
known_good prepare_known_good(zorvik_decoder* fresh, std::string name, std::vector<u8> codestream,
                              const output_choice& choice);

// Decodes the known-good codestream on `d` and aborts unless the result code
// and the bytes are those of the start-up decode.
void check_known_good(zorvik_decoder* d, const known_good& k);

}  // namespace zorvik::fuzz
