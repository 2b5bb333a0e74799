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
//
// Every input is also decoded, on a decoder of one thread (so that a failing
// frame stops at the same place every time), under each instruction-set
// build the processor runs: every build must give the baseline build's
// result code and output bytes. The builds are switched as a decoder created
// with the vector-extensions option switches them, with the dispatch table
// put back to its resolvers (a test hook) so that every entry resolves again.
// A buffer decode that succeeds on the decoder of several threads must write
// the bytes the one-thread decoder wrote under the same build, whatever jobs
// its slices were divided into and whatever look-ahead lines the jobs handed
// each other.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/cpu.h"
#include "fuzz/fuzz_cases.h"
#include "fuzz/fuzz_support.h"
#include "support/build_params.h"
#include "support/dispatch_testing.h"
#include "support/reference_model.h"
#include "zorvik.h"

namespace zorvik::fuzz {
namespace {

// Far beyond any line of the test pictures; a larger request fails the frame
// rather than the allocation.
constexpr u64 kMaxLineBytes = u64{1} << 20;

// One output case with what its picture's known-good codestream decodes to on
// a fresh decoder.
struct prepared_case {
  output_case c;
  known_good good;
};

struct prepared_picture {
  std::vector<u8> header;     // main header, Lcod zeroed
  test::encoded_frame frame;  // the known-good codestream and what the reference model needs
};

i32 decode_by_push_and_pull(zorvik_decoder* d, const prepared_case& p, const std::vector<u8>& codestream) {
  line_store lines(p.good.output_height, kMaxLineBytes);
  u32 ticket = 0;
  const i32 rc = zorvik_decode_push_with_callback(d, p.good.config.options.get(), p.good.config.format.get(),
                                                  codestream.size(), codestream.data(), &line_store::begin, nullptr,
                                                  &lines, nullptr, nullptr, &ticket);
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

// The builds this processor runs (support/build_params.h), baseline first.
std::vector<test::build_param> builds_of_this_processor() {
  std::vector<test::build_param> builds;
  for (const test::build_param& b : test::kBuildParams) {
    if (test::cpu_has(b.needs)) builds.push_back(b);
  }
  return builds;
}

// Every dispatch entry resolves again, under the capability flags that the
// build's vector-extensions option gives.
void use_build(const test::build_param& b) {
  cpu_apply_vector_extensions(b.vector_extensions);
  test::dispatch_reset_table();
}

class fuzz_state {
 public:
  fuzz_state() {
    prepare_pictures();
    prepare_cases();
    decoder_ = make_decoder(decoder_config{});
    one_thread_ = make_decoder(decoder_config{.threads = 1});
    std::fprintf(stderr, "decode fuzz: comparing %zu builds\n", builds_.size());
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
    const one_thread_result one_thread = compare_builds(p, codestream);

    i32 rc = 0;
    if (p.c.path == decode_path::buffer) {
      std::vector<u8> output;
      rc = decode_to_buffer(decoder_.get(), p.good.config, codestream, p.good.buffer_size, &output);
      // Which failure a frame of several jobs reports depends on which job
      // fails first, but a frame that decodes writes the same bytes however
      // its slices were divided among jobs and threads.
      if (rc == 0 && one_thread.rc == 0 && output != one_thread.output) {
        fail(describe(p.c) + ": the decoder of several threads writes other bytes than the one-thread decoder");
      }
    } else {
      rc = decode_by_push_and_pull(decoder_.get(), p, codestream);
    }
    if (rc != 0) check_known_good(decoder_.get(), p.good);
  }

 private:
  struct one_thread_result {
    i32 rc = 0;
    std::vector<u8> output;
  };

  // The codestream on the one-thread decoder under every build, against the
  // first (baseline) build. The widest build is left in place for the
  // decodes that follow; its result is returned.
  one_thread_result compare_builds(const prepared_case& p, const std::vector<u8>& codestream) {
    std::vector<u8> first;
    i32 first_rc = 0;
    one_thread_result last;
    for (size_t i = 0; i < builds_.size(); ++i) {
      if (builds_.size() > 1) use_build(builds_[i]);
      std::vector<u8> output;
      const i32 rc = decode_to_buffer(one_thread_.get(), p.good.config, codestream, p.good.buffer_size, &output);
      if (i == 0) {
        first_rc = rc;
        first = output;
        last = {rc, std::move(output)};
        continue;
      }
      const std::string what = describe(p.c) + ": the " + builds_[i].name + " build ";
      if (rc != first_rc) {
        fail(what + "returns " + std::to_string(rc) + ", the baseline build " + std::to_string(first_rc));
      }
      if (output != first) fail(what + "writes other bytes than the baseline build");
      last = {rc, std::move(output)};
    }
    return last;
  }

  void prepare_pictures() {
    const std::vector<picture_case>& all = pictures();
    for (u32 i = 0; i < all.size(); ++i) {
      prepared_picture p;
      std::string error;
      if (!encode_picture(i, body_variants().front(), &p.frame, &error)) {
        fail(std::string("the encoder refuses picture ") + all[i].name + ": " + error);
      }
      p.header = main_header_of(p.frame);
      pictures_.push_back(std::move(p));
    }
  }

  // Sizes every case's buffer from the validation's output geometry and
  // decodes the known-good codestream on a decoder of its own.
  void prepare_cases() {
    const decoder_ptr fresh = make_decoder(decoder_config{});
    for (const output_case& c : output_cases()) {
      const output_choice choice{
          .format = c.format, .proxy_w = c.proxy_level, .proxy_h = c.proxy_level, .cut = c.cut_level};
      prepared_case p{c, prepare_known_good(fresh.get(), describe(c), pictures_[c.picture].frame.bytes, choice)};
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
      if (p.good.expected_rc == 0) {
        ++decoded;
      } else {
        other = p.good.expected_rc;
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
    if (p.good.expected_rc != 0 || p.c.format != ZORVIK_FORMAT_YUV16_PLANAR || p.c.proxy_level != 0 ||
        p.c.cut_level != 0) {
      return;
    }
    const std::vector<u8> reference = reference_yuv16_planes(pictures_[p.c.picture].frame);
    if (p.good.expected.size() < reference.size() ||
        !std::equal(reference.begin(), reference.end(), p.good.expected.begin())) {
      std::fprintf(stderr, "decode fuzz: warning: %s decodes differently from the reference model\n",
                   describe(p.c).c_str());
    }
  }

  std::vector<prepared_picture> pictures_;
  std::vector<prepared_case> cases_;
  decoder_ptr decoder_;
  decoder_ptr one_thread_;
  const std::vector<test::build_param> builds_ = builds_of_this_processor();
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
