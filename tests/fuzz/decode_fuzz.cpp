// libFuzzer target: decodes mutated codestream bodies behind fixed, valid main
// headers through the C interface.
//
// The first input byte chooses the picture (main header), the output format,
// the proxy or cut level and the decode path (fuzz_cases.h); the rest of the
// input is appended to that picture's main header as the codestream body.
// Every buffer the library touches is a heap block of exactly the size it
// may use (the codestream, the output buffer of the queried size, each line
// handed out by the stripe callback), so that AddressSanitizer reports any
// access beyond it. The result code of a fuzzed frame is ignored; after every
// failed frame the same decoder must still decode a known-good codestream of
// that picture to the bytes it gave on a fresh decoder at start-up.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/fuzz_cases.h"
#include "support/reference_model.h"
#include "zorvik.h"

namespace zorvik::fuzz {
namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "decode fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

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

decoder_ptr make_decoder() {
  zorvik_ctx_options* options = zorvik_init_ctx_options();
  if (options == nullptr) fail("no context options");
  zorvik_set_thread_count(options, 2);
  zorvik_set_slot_count(options, 2);
  decoder_ptr d(zorvik_init_decoder(options));
  zorvik_release_ctx_options(options);
  if (d == nullptr) fail("no decoder");
  return d;
}

// One output case with its configuration objects and what the known-good
// codestream decodes to on a fresh decoder.
struct prepared_case {
  output_case c;
  format_ptr format;
  options_ptr options;
  u64 buffer_size = 0;  // zorvik_get_uncompressed_buffer_size of the output geometry
  u32 output_height = 0;
  i32 expected_rc = 0;
  std::vector<u8> expected;
};

struct prepared_picture {
  std::vector<u8> header;      // main header, Lcod zeroed
  std::vector<u8> known_good;  // a whole valid codestream behind that header
  test::encoded_frame frame;   // what the reference model needs
};

// zorvik_decode2 into one buffer of exactly the queried size (a new
// allocation of that size, so that a write past it lands in the red zone).
i32 decode_to_buffer(zorvik_decoder* d, const prepared_case& p, const std::vector<u8>& codestream,
                     std::vector<u8>* output) {
  *output = std::vector<u8>(p.buffer_size);
  u8* const planes[4] = {output->data(), nullptr, nullptr, nullptr};
  const u64 sizes[4] = {p.buffer_size, 0, 0, 0};
  return zorvik_decode2(d, p.options.get(), p.format.get(), codestream.size(), codestream.data(), sizes, planes,
                        nullptr, nullptr);
}

// The lines of one pushed frame, each its own heap block of the size the
// library asked for. Worker threads call in concurrently.
class line_store {
 public:
  explicit line_store(u32 height) : height_(height) {
    for (auto& plane : lines_) plane.resize(height);
  }

  static u8* begin(u32, u32 plane, i32 line, u64 size, void* user) {
    return static_cast<line_store*>(user)->line(plane, line, size);
  }

 private:
  // Far beyond any line of the test pictures; a larger request fails the
  // frame rather than the allocation.
  static constexpr u64 kMaxLineBytes = u64{1} << 20;

  struct stored_line {
    std::unique_ptr<u8[]> bytes;
    u64 size = 0;
  };

  u8* line(u32 plane, i32 line, u64 size) {
    if (plane >= 4 || line < 0 || u32(line) >= height_ || size > kMaxLineBytes) return nullptr;
    std::lock_guard lock(mutex_);
    stored_line& l = lines_[plane][u32(line)];
    if (l.bytes == nullptr) {
      l.bytes = std::make_unique<u8[]>(size);
      l.size = size;
    }
    return l.size == size ? l.bytes.get() : nullptr;
  }

  u32 height_;
  std::mutex mutex_;
  std::vector<stored_line> lines_[4];
};

i32 decode_by_push_and_pull(zorvik_decoder* d, const prepared_case& p, const std::vector<u8>& codestream) {
  line_store lines(p.output_height);
  u32 ticket = 0;
  const i32 rc = zorvik_decode_push_with_callback(d, p.options.get(), p.format.get(), codestream.size(),
                                                  codestream.data(), &line_store::begin, nullptr, &lines, nullptr,
                                                  nullptr, &ticket);
  if (rc != 0) return rc;
  return zorvik_decode_pull(d, ticket);
}

// The three YUV16 planar planes of a full-resolution decode as the reference
// model computes them, laid out as zorvik_decode2 puts them into one buffer:
// plane after plane, lines of the component's width (even widths only).
std::vector<u8> reference_yuv16_planes(const test::encoded_frame& frame) {
  std::vector<u8> bytes;
  const std::vector<std::vector<u16>> planes = test::reference_yuv16_planar(frame);
  for (size_t c = 0; c < planes.size() && c < 3; ++c) {
    const size_t at = bytes.size();
    bytes.resize(at + 2 * planes[c].size());
    std::memcpy(bytes.data() + at, planes[c].data(), 2 * planes[c].size());
  }
  return bytes;
}

class fuzz_state {
 public:
  fuzz_state() {
    prepare_pictures();
    prepare_cases();
    decoder_ = make_decoder();
  }

  void run(const u8* data, size_t size) {
    if (size == 0) return;
    const prepared_case& p = cases_[data[0] % cases_.size()];
    const prepared_picture& picture = pictures_[p.c.picture];
    // Allocated at exactly the codestream's size: a read past its end lands
    // in the allocator's red zone.
    std::vector<u8> codestream(picture.header.size() + size - 1);
    std::memcpy(codestream.data(), picture.header.data(), picture.header.size());
    if (size > 1) std::memcpy(codestream.data() + picture.header.size(), data + 1, size - 1);
    set_codestream_length(&codestream);

    i32 rc = 0;
    if (p.c.path == decode_path::buffer) {
      std::vector<u8> output;
      rc = decode_to_buffer(decoder_.get(), p, codestream, &output);
    } else {
      rc = decode_by_push_and_pull(decoder_.get(), p, codestream);
    }
    if (rc != 0) check_known_good(p);
  }

 private:
  void prepare_pictures() {
    const std::vector<picture_case>& all = pictures();
    for (u32 i = 0; i < all.size(); ++i) {
      prepared_picture p;
      std::string error;
      if (!encode_picture(i, body_variants().front(), &p.frame, &error)) {
        fail(std::string("the encoder refuses picture ") + all[i].name + ": " + error);
      }
      p.header = main_header_of(p.frame);
      p.known_good = p.frame.bytes;
      pictures_.push_back(std::move(p));
    }
  }

  // Sizes every case's buffer from the validation's output geometry and
  // decodes the known-good codestream on a decoder of its own.
  void prepare_cases() {
    const decoder_ptr fresh = make_decoder();
    for (const output_case& c : output_cases()) {
      prepared_case p;
      p.c = c;
      p.format.reset(zorvik_init_image_format_cfg());
      p.options.reset(zorvik_init_decode_options());
      if (p.format == nullptr || p.options == nullptr) fail("no configuration objects");
      if (zorvik_set_format(p.format.get(), c.format) != 0 ||
          zorvik_dec_set_proxy(p.options.get(), c.proxy_level, c.proxy_level) != 0 ||
          zorvik_dec_set_decoder_mode(p.options.get(), c.cut_level) != 0) {
        fail("the options of " + describe(c) + " are refused");
      }
      const std::vector<u8>& known_good = pictures_[c.picture].known_good;
      const geometry_ptr geometry(zorvik_init_image_geometry());
      const geometry_ptr output(zorvik_init_image_geometry());
      i32 rc = zorvik_dec_probe2(fresh.get(), known_good.size(), known_good.data(), geometry.get());
      if (rc == 0) {
        rc = zorvik_dec_validate_output_config(fresh.get(), p.format.get(), p.options.get(), geometry.get(),
                                               output.get());
      }
      if (rc != 0) fail(describe(c) + " is refused by the probe or the validation: " + std::to_string(rc));
      p.buffer_size = zorvik_get_uncompressed_buffer_size(output.get(), p.format.get());
      p.output_height = zorvik_get_image_height(output.get());
      if (p.buffer_size == 0 || p.buffer_size > (u64{1} << 24)) {
        fail(describe(c) + ": buffer size " + std::to_string(p.buffer_size));
      }
      p.expected_rc = decode_to_buffer(fresh.get(), p, known_good, &p.expected);
      check_against_reference(p);
      cases_.push_back(std::move(p));
    }
    report_known_good();
  }

  // One line on what the known-good decodes gave: while slices cannot be
  // decoded every frame fails alike, and the fuzzer reaches little.
  void report_known_good() const {
    size_t decoded = 0;
    i32 other = 0;
    for (const prepared_case& p : cases_) {
      if (p.expected_rc == 0) {
        ++decoded;
      } else {
        other = p.expected_rc;
      }
    }
    std::fprintf(stderr, "decode fuzz: %zu output cases, the known-good codestreams decode in %zu", cases_.size(),
                 decoded);
    if (decoded < cases_.size()) std::fprintf(stderr, " (others fail, e.g. with %d)", other);
    std::fprintf(stderr, "\n");
  }

  // The start-up decode is what every later decode of the known-good
  // codestream is compared with; where the reference model can say what it
  // should be, a disagreement is reported (it is not the fuzzer's finding).
  void check_against_reference(const prepared_case& p) const {
    if (p.expected_rc != 0 || p.c.format != ZORVIK_FORMAT_YUV16_PLANAR || p.c.proxy_level != 0 ||
        p.c.cut_level != 0) {
      return;
    }
    const std::vector<u8> reference = reference_yuv16_planes(pictures_[p.c.picture].frame);
    if (p.expected.size() < reference.size() ||
        !std::equal(reference.begin(), reference.end(), p.expected.begin())) {
      std::fprintf(stderr, "decode fuzz: warning: %s decodes differently from the reference model\n",
                   describe(p.c).c_str());
    }
  }

  void check_known_good(const prepared_case& p) {
    std::vector<u8> output;
    const i32 rc = decode_to_buffer(decoder_.get(), p, pictures_[p.c.picture].known_good, &output);
    if (rc != p.expected_rc) {
      fail("after a failed frame the known-good codestream of " + describe(p.c) + " gives " +
           std::to_string(rc) + " instead of " + std::to_string(p.expected_rc));
    }
    if (rc == 0 && output != p.expected) {
      fail("after a failed frame the known-good codestream of " + describe(p.c) + " decodes to other bytes");
    }
  }

  std::vector<prepared_picture> pictures_;
  std::vector<prepared_case> cases_;
  decoder_ptr decoder_;
};

fuzz_state& state() {
  static fuzz_state instance;
  return instance;
}

}  // namespace
}  // namespace zorvik::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zorvik::fuzz::state();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvik::fuzz::state().run(data, size);
  return 0;
}
