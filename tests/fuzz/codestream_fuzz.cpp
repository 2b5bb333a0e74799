// libFuzzer target: whole codestreams, plain or mapped onto V210 SDI words,
// through the C interface: probe, header cache, main-header parser, storage
// boxes and SDI information, output validation, the buffer-size query and
// every decode entry point together with decoding.
//
// The leading option bytes (codestream_cases.h) choose the decoder (plain or
// one of the two SDI modes), whether the target maps the data or takes it as
// a mapped buffer, the output format, the proxy and cut levels and the entry
// point; the rest is the data as it stands. The codestream sits at the end of
// a buffer whose next byte is an inaccessible page; output buffers are
// exactly as large as the buffer-size query says and end at such a page too;
// each line a stripe callback asks for is a heap block of the asked size.
// Partly readable codestreams are made readable to their end from another
// thread while the call runs, as a progressive caller would.
//
// The result code of a fuzzed frame is ignored, except that a begin-stripe
// call for a line outside the output geometry aborts; after every failed call
// the same decoder must still decode a known-good codestream to the bytes it
// gave on a fresh decoder at start-up.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz/codestream_cases.h"
#include "fuzz/fuzz_support.h"
#include "support/guard_buffer.h"
#include "support/sdi_mapper.h"
#include "zorvik.h"

namespace zorvik::fuzz {
namespace {

using test::guard_buffer;

constexpr u32 kSlots = 2;
// The largest picture a push accepts; larger ones are refused with -40960
// before anything is reserved for them, which keeps every frame small.
constexpr u32 kMaxPictureSide = 1024;
// More than any accepted picture needs in any format (1024 x 1024 x 4
// components x 2 bytes); a larger query is not allocated.
constexpr u64 kMaxBufferBytes = u64{64} << 20;
constexpr u32 kMaxLines = 1u << 16;

// Raises the readable byte count of every slot to the codestream's total,
// over and over, while a partial call runs: the call may be waiting for bytes
// in the probe, the locate job or a slice job, and a probe of a slot sets the
// count back to what the call said.
class readable_feeder {
 public:
  readable_feeder(zorvik_decoder* d, u64 total) : decoder_(d), total_(i64(total)) {
    thread_ = std::thread([this] { feed(); });
  }
  ~readable_feeder() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  readable_feeder(const readable_feeder&) = delete;
  readable_feeder& operator=(const readable_feeder&) = delete;

 private:
  void feed() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      for (u32 slot = 0; slot < kSlots; ++slot) zorvik_dec_set_readable_codestream_bytes(decoder_, slot, total_);
      stopped_.wait_for(lock, std::chrono::microseconds(200));
    }
  }

  zorvik_decoder* decoder_;
  i64 total_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

// Output planes of the buffer decodes, each ending at a guard page.
struct output_planes {
  std::vector<guard_buffer> buffers;
  u8* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  u64 sizes[4] = {0, 0, 0, 0};
};

// One buffer of the queried size in plane 0.
output_planes one_plane(u64 size) {
  output_planes out;
  out.buffers.push_back(guard_buffer::ending_at_guard(size));
  out.planes[0] = out.buffers[0].data();
  out.sizes[0] = size;
  return out;
}

// The planar formats split into one buffer per plane where the library
// would put the planes of one buffer of the queried size (plane i + 1 starts
// where plane i ends), every plane ending at its own guard page; other
// formats, or a count of one component, take one buffer.
output_planes planes_of(u32 format, const zorvik_image_geometry* output, u64 size) {
  const bool planar = format == ZORVIK_FORMAT_YUV16_PLANAR || format == ZORVIK_FORMAT_YUV8_PLANAR ||
                      format == ZORVIK_FORMAT_YUVA16_PLANAR;
  const i32 n = zorvik_get_image_num_components(output);
  if (!planar || n < 2 || n > 4) return one_plane(size);
  u64 starts[5] = {0, 0, 0, 0, 0};
  for (i32 i = 1; i < n; ++i) {
    starts[i] = zorvik_get_image_chroma_subsampling(output) == ZORVIK_CHROMA_444
                    ? starts[i - 1] + size / u64(n)
                    : (u64(i) + 1) * size / (2 * u64(n) - 2);
  }
  starts[n] = size;
  output_planes out;
  for (i32 i = 0; i < n; ++i) {
    const u64 plane_size = starts[i + 1] > starts[i] ? starts[i + 1] - starts[i] : 0;
    out.buffers.push_back(guard_buffer::ending_at_guard(plane_size));
    out.planes[i] = out.buffers.back().data();
    out.sizes[i] = plane_size;
  }
  return out;
}

// What the caller of an SDI decoder asks between the probe and the push.
void query_sdi_information(zorvik_decoder* d) {
  zorvik_dec_get_sdi_type(d);
  zorvik_srcb_info srcb{};
  zorvik_jpvi_info jpvi{};
  zorvik_jxpl_info jxpl{};
  zorvik_colr_info colr{};
  zorvik_dec_get_kavoxs_sdi_infos(d, &srcb, &jpvi, &jxpl, &colr);
  std::free(srcb.values);
}

// One fuzzed call on one decoder.
class fuzzed_call {
 public:
  fuzzed_call(zorvik_decoder* d, u32 sdi_mode, const input_options& options, const guard_buffer& codestream)
      : d_(d), sdi_mode_(sdi_mode), o_(options), cs_(codestream) {}

  i32 run() {
    if (!make_output_config(o_.output, &config_)) return -1;
    switch (o_.entry) {
      case entry_point::decode: return buffer_decode(false);
      case entry_point::decode2: return buffer_decode(true);
      case entry_point::decode_with_callback:
      case entry_point::decode_partial:
      case entry_point::push_pull:
      case entry_point::push_partial_pull: return callback_decode();
      case entry_point::probe_decode_no_probe:
      case entry_point::probe_push_no_probe: return no_probe_decode();
    }
    return -1;
  }

 private:
  u64 total() const { return cs_.size(); }
  u64 readable() const { return is_partial(o_.entry) ? readable_bytes(o_, total()) : total(); }

  // The caller's sequence: probe, SDI information, validation, buffer-size
  // query; then the decode into buffers of that size. The one-buffer decode
  // probes with zorvik_dec_probe, which also validates the decode options.
  i32 buffer_decode(bool per_plane) {
    i32 rc = per_plane
                 ? zorvik_dec_probe2(d_, total(), cs_.data(), geometry_.get())
                 : zorvik_dec_probe(d_, config_.options.get(), total(), cs_.data(), geometry_.get(), output_.get());
    if (rc != 0) return rc;
    if (sdi_mode_ != ZORVIK_SDI_NONE) query_sdi_information(d_);
    rc = zorvik_dec_validate_output_config(d_, config_.format.get(), config_.options.get(), geometry_.get(),
                                           output_.get());
    if (rc != 0) return rc;
    const u64 size = zorvik_get_uncompressed_buffer_size(output_.get(), config_.format.get());
    if (size > kMaxBufferBytes) return -1;
    if (!per_plane) {
      output_planes out = one_plane(size);
      return zorvik_decode(d_, config_.options.get(), config_.format.get(), total(), cs_.data(), size, out.planes[0],
                           geometry_.get(), output_.get());
    }
    output_planes out = planes_of(o_.output.format, output_.get(), size);
    return zorvik_decode2(d_, config_.options.get(), config_.format.get(), total(), cs_.data(), out.sizes, out.planes,
                          geometry_.get(), output_.get());
  }

  i32 callback_decode() {
    line_store lines(kMaxLines, kMaxBufferBytes);
    const i32 rc = callback_call(&lines);
    check_lines(lines);
    return rc;
  }

  i32 callback_call(line_store* lines) {
    const auto begin = &line_store::begin;
    const std::unique_ptr<readable_feeder> feeder =
        is_partial(o_.entry) ? std::make_unique<readable_feeder>(d_, total()) : nullptr;
    u32 ticket = 0;
    i32 rc = 0;
    switch (o_.entry) {
      case entry_point::decode_with_callback:
        return zorvik_decode_with_callback(d_, config_.options.get(), config_.format.get(), total(), cs_.data(), begin,
                                           nullptr, lines, geometry_.get(), output_.get());
      case entry_point::decode_partial:
        return zorvik_decode_partial_with_callback(d_, config_.options.get(), config_.format.get(), total(), readable(),
                                                   cs_.data(), begin, nullptr, lines, geometry_.get(), output_.get());
      case entry_point::push_pull:
        rc = zorvik_decode_push_with_callback(d_, config_.options.get(), config_.format.get(), total(), cs_.data(),
                                              begin, nullptr, lines, geometry_.get(), output_.get(), &ticket);
        return rc != 0 ? rc : zorvik_decode_pull(d_, ticket);
      case entry_point::push_partial_pull:
        rc = zorvik_decode_push_partial_with_callback(d_, config_.options.get(), config_.format.get(), total(),
                                                      readable(), cs_.data(), begin, nullptr, lines, geometry_.get(),
                                                      output_.get(), &ticket);
        if (rc != 0) return rc;
        zorvik_dec_set_readable_codestream_bytes(d_, ticket, i64(total()));
        return zorvik_decode_pull(d_, ticket);
      default: return -1;
    }
  }

  // zorvik_dec_probe2_partial and the validation register the frame in the
  // next push slot; the _no_probe calls decode it.
  i32 no_probe_decode() {
    const readable_feeder feeder(d_, total());
    i32 rc = zorvik_dec_probe2_partial(d_, total(), readable(), cs_.data(), geometry_.get());
    if (rc != 0) return rc;
    if (sdi_mode_ != ZORVIK_SDI_NONE) query_sdi_information(d_);
    rc = zorvik_dec_validate_output_config(d_, config_.format.get(), config_.options.get(), geometry_.get(),
                                           output_.get());
    if (rc != 0) return rc;
    line_store lines(kMaxLines, kMaxBufferBytes);
    if (o_.entry == entry_point::probe_decode_no_probe) {
      rc = zorvik_decode_partial_with_callback_no_probe(d_, config_.format.get(), &line_store::begin, nullptr, &lines);
    } else {
      u32 ticket = 0;
      rc = zorvik_decode_push_partial_with_callback_no_probe(d_, config_.format.get(), &line_store::begin, nullptr,
                                                             &lines, &ticket);
      if (rc == 0) {
        zorvik_dec_set_readable_codestream_bytes(d_, ticket, i64(total()));
        rc = zorvik_decode_pull(d_, ticket);
      }
    }
    check_lines(lines);
    return rc;
  }

  // A line asked for outside the output geometry that the validation filled
  // would land outside a buffer sized from that geometry.
  void check_lines(const line_store& lines) const {
    const std::string refusal = lines.first_refusal();
    if (!refusal.empty()) fail("a begin-stripe call outside any output: " + refusal);
    const u32 height = zorvik_get_image_height(output_.get());
    if (lines.line_count() > height) {
      fail("a begin-stripe call for line " + std::to_string(lines.line_count() - 1) + " of an output of " +
           std::to_string(height) + " lines");
    }
  }

  zorvik_decoder* d_;
  u32 sdi_mode_;
  const input_options& o_;
  const guard_buffer& cs_;
  output_config config_;
  geometry_ptr geometry_ = make_geometry();
  geometry_ptr output_ = make_geometry();
};

// One decoder of each SDI mode, with its known-good decodes.
struct decoder_slot {
  u32 sdi_mode = 0;
  decoder_ptr decoder;
  std::vector<known_good> good;
};

decoder_config config_for(u32 sdi_mode) {
  return {
      .sdi_mode = sdi_mode, .threads = 2, .slots = kSlots, .max_width = kMaxPictureSide, .max_height = kMaxPictureSide};
}

// The known-good codestream as a decoder of the mode takes it.
std::vector<u8> as_input_of(u32 sdi_mode, const std::vector<u8>& codestream) {
  if (sdi_mode == ZORVIK_SDI_NONE) return codestream;
  return test::sdi_map_buffer(test::boxed_payload(codestream), sdi_mode == ZORVIK_SDI_V210_END_MARKED);
}

class fuzz_state {
 public:
  fuzz_state() {
    for (const u32 mode : {ZORVIK_SDI_NONE, ZORVIK_SDI_V210, ZORVIK_SDI_V210_END_MARKED}) {
      decoder_slot slot;
      slot.sdi_mode = mode;
      slot.decoder = make_decoder(config_for(mode));
      const decoder_ptr fresh = make_decoder(config_for(mode));
      for (const known_good_case& k : known_good_cases()) {
        std::vector<u8> codestream;
        std::string error;
        if (!encode_stream(stream_config_named(k.config), &codestream, &error)) {
          fail(std::string("the encoder refuses ") + k.config + ": " + error);
        }
        const std::string name = std::string(k.config) + " in SDI mode " + std::to_string(mode);
        slot.good.push_back(prepare_known_good(fresh.get(), name, as_input_of(mode, codestream), k.output));
        if (slot.good.back().expected_rc != 0) {
          std::fprintf(stderr, "codestream fuzz: warning: the known-good %s fails with %d\n", name.c_str(),
                       slot.good.back().expected_rc);
        }
      }
      decoders_.push_back(std::move(slot));
    }
  }

  void run(const u8* data, size_t size) {
    if (size < kOptionBytes) return;
    const input_options options = parse_options(data);
    const std::vector<u8> input = decoder_input(options, data + kOptionBytes, size - kOptionBytes);
    const guard_buffer codestream = guard_buffer::copy_ending_at_guard(input.data(), input.size());
    decoder_slot& slot = decoder_of(sdi_mode_of(options.kind));
    fuzzed_call call(slot.decoder.get(), slot.sdi_mode, options, codestream);
    if (call.run() != 0) check_known_good(slot.decoder.get(), slot.good[data[1] % slot.good.size()]);
  }

 private:
  decoder_slot& decoder_of(u32 sdi_mode) {
    for (decoder_slot& s : decoders_) {
      if (s.sdi_mode == sdi_mode) return s;
    }
    fail("no decoder of SDI mode " + std::to_string(sdi_mode));
  }

  std::vector<decoder_slot> decoders_;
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
