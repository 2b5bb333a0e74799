// Test-side decoder session: a decoder and the four configuration objects of
// its decodes (format configuration, decode options, probed and output
// geometry), created from a few plain settings and released together, with
// the decode calls the end-to-end tests make through the C interface. Also
// the pieces those tests share around it: a watchdog against decode calls
// that never return, and a capture of output lines through the stripe
// callbacks.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/base.h"
#include "zorvik.h"

namespace zorvik::test {

// The context options the decoder is created from. A count of 0 leaves the
// library's default (0 is never a valid count); the other two defaults are
// the library's own.
struct decoder_settings {
  u32 threads = 0;
  u32 slots = 0;
  u32 sdi_mode = ZORVIK_SDI_NONE;
  u32 vector_extensions = ZORVIK_VECTOR_UP_TO_AVX512;
};

// The format configuration and decode options of the decodes.
struct output_settings {
  u32 format = ZORVIK_FORMAT_YUV16_PLANAR;
  i32 line_stride = 0;  // 32-bit words; 0: the format's default
  u32 proxy_w = 0;      // proxy levels, 0 to 2
  u32 proxy_h = 0;
  u32 cut = 0;  // decoder mode: resolution levels cut
};

// The stripe callbacks of a callback decode and the pointer they get.
struct stripe_sink {
  zorvik_callback_begin_write_output_stripe begin = nullptr;
  zorvik_callback_end_write_output_stripe end = nullptr;
  void* user = nullptr;
};

class decoder_session {
 public:
  explicit decoder_session(const decoder_settings& decoder = {}, const output_settings& output = {});
  ~decoder_session();
  decoder_session(const decoder_session&) = delete;
  decoder_session& operator=(const decoder_session&) = delete;

  // Whether the decoder and every configuration object were created.
  bool ready() const;
  // 0 when every setting was taken, else the first setter's refusal.
  i32 settings_code() const { return settings_code_; }

  // Sets every field of the format configuration and decode options that
  // `output` names, so nothing of an earlier configuration stays; the first
  // refusal, or 0.
  i32 configure(const output_settings& output);

  zorvik_decoder* decoder() const { return decoder_; }
  zorvik_image_format_cfg* cfg() const { return cfg_; }
  zorvik_decode_options* options() const { return options_; }
  zorvik_image_geometry* geometry() const { return geometry_; }
  zorvik_image_geometry* output_geometry() const { return output_; }

  // The calls below use the session's objects; the geometries receive the
  // probed picture and the output picture.
  i32 probe(std::span<const u8> codestream);
  i32 validate();
  // Bytes the validated output needs in the configured format.
  u64 output_size() const;
  i32 decode_into(std::span<const u8> codestream, u64 size, u8* buffer);
  i32 decode(std::span<const u8> codestream, const stripe_sink& sink);
  i32 push(std::span<const u8> codestream, const stripe_sink& sink, u32* ticket);
  // `codestream` is the whole codestream; `readable` bytes of it are there.
  i32 push_partial(std::span<const u8> codestream, u64 readable, const stripe_sink& sink, u32* ticket);
  i32 pull(u32 ticket);

 private:
  void note(i32 rc);

  zorvik_decoder* decoder_ = nullptr;
  zorvik_image_format_cfg* cfg_ = nullptr;
  zorvik_decode_options* options_ = nullptr;
  zorvik_image_geometry* geometry_ = nullptr;
  zorvik_image_geometry* output_ = nullptr;
  i32 settings_code_ = 0;
};

// Aborts the test binary when it is not destroyed within `limit`: a decode
// call that never returns (a hang, or an interface mutex kept) would
// otherwise stall the whole run.
class watchdog {
 public:
  explicit watchdog(std::chrono::seconds limit);
  ~watchdog();
  watchdog(const watchdog&) = delete;
  watchdog& operator=(const watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Output lines handed out by the begin-stripe callback: `planes` zeroed
// buffers of `lines` lines of `room` bytes. A call outside the picture or
// larger than a line's room is refused and counted; every line handed out is
// counted too.
class line_capture {
 public:
  line_capture(u32 planes, u32 lines, u64 room);
  // The three planes of a 4:4:4 picture in YUV16 planar, lines packed tight.
  static line_capture yuv16_444(u32 width, u32 height) { return line_capture(3, height, 2 * u64(width)); }
  line_capture(const line_capture&) = delete;
  line_capture& operator=(const line_capture&) = delete;

  static u8* begin(u32 slot, u32 plane, i32 line, u64 size, void* user);
  stripe_sink sink() { return {begin, nullptr, this}; }

  u8* line(u32 plane, u32 y) { return bytes_.data() + (size_t(plane) * lines_ + y) * room_; }
  const u8* line(u32 plane, u32 y) const { return bytes_.data() + (size_t(plane) * lines_ + y) * room_; }
  const std::vector<u8>& bytes() const { return bytes_; }

  u32 bad_calls() const { return bad_calls_; }
  // Every call, refused ones included.
  u32 total_calls() const;
  // Empty when every line of every plane was handed out exactly once.
  std::string coverage() const;

 private:
  u32 planes_, lines_;
  u64 room_;
  std::vector<u8> bytes_;
  std::unique_ptr<std::atomic<u32>[]> writes_;
  std::atomic<u32> bad_calls_{0};
};

// The first difference between captured YUV16 planes and the expected ones
// (plane c holding `width` samples a line, half of them in the chroma planes
// of a 4:2:2 picture), or empty.
std::string yuv16_difference(const line_capture& got, const std::vector<std::vector<u16>>& want, u32 width, u32 lines,
                             bool chroma_422);

// The index of the first byte where the two differ, or the shorter size.
size_t first_differing_byte(const std::vector<u8>& got, const std::vector<u8>& want);

// Whether the code is a failure whose text names an invalid codestream.
bool is_invalid_codestream(i32 code);

}  // namespace zorvik::test
