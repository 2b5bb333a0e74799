/*
 * Drives the decoder's C interface for tests and checks what comes out. A session owns the
 * decoder, its format and decode options and two geometry objects, and passes these same objects
 * to its calls, so what one call leaves in a geometry is there for the next. Settings are applied
 * once, in the constructor, and the first code that refuses one is kept instead of thrown. Around
 * the session stand a timer that ends the process when a call hangs, a buffer that counts how
 * often each line is asked for, and comparisons that describe the first mismatch.
 */
#include "support/decoder_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zorvik::test {

// ------------------------------------------------------------ session

decoder_session::decoder_session(const decoder_settings& decoder, const output_settings& output)
    : cfg_(zorvik_init_image_format_cfg()),
      options_(zorvik_init_decode_options()),
      geometry_(zorvik_init_image_geometry()),
      output_(zorvik_init_image_geometry()) {
  // The context options are needed only until the decoder exists and are released straight after.
  // A thread or slot count of 0 skips its setter, so the options keep the count they were created
  // with.
  if (zorvik_ctx_options* ctx = zorvik_init_ctx_options()) {
    if (decoder.threads != 0) note(zorvik_set_thread_count(ctx, decoder.threads));
    if (decoder.slots != 0) note(zorvik_set_slot_count(ctx, decoder.slots));
    note(zorvik_set_v210_sdi_mode(ctx, decoder.sdi_mode));
    note(zorvik_set_supported_vector_extensions(ctx, decoder.vector_extensions));
    decoder_ = zorvik_init_decoder(ctx);
    zorvik_release_ctx_options(ctx);
  }
  if (cfg_ != nullptr && options_ != nullptr) note(configure(output));
}

decoder_session::~decoder_session() {
  zorvik_release_image_geometry(output_);
  zorvik_release_image_geometry(geometry_);
  zorvik_release_decode_options(options_);
  zorvik_release_image_format_cfg(cfg_);
  zorvik_release_decoder(decoder_);
}

// Tells only whether all five objects exist. A refused setting does not show here; its code stays
// in settings_code_.
bool decoder_session::ready() const {
  return decoder_ != nullptr && cfg_ != nullptr && options_ != nullptr && geometry_ != nullptr && output_ != nullptr;
}

// Later codes never replace the first failure: 0, -3, 0, -5 leaves -3.
void decoder_session::note(i32 rc) {
  if (settings_code_ == 0) settings_code_ = rc;
}

i32 decoder_session::configure(const output_settings& output) {
  // All four setters run, in this order, before any code is looked at, so a refused format does
  // not keep the proxy or the cut from being set.
  const i32 codes[] = {
      zorvik_set_format(cfg_, output.format),
      zorvik_set_custom_line_stride(cfg_, output.line_stride),
      zorvik_dec_set_proxy(options_, output.proxy_w, output.proxy_h),
      zorvik_dec_set_decoder_mode(options_, output.cut),
  };
  for (const i32 rc : codes) {
    if (rc != 0) return rc;
  }
  return 0;
}

i32 decoder_session::probe(std::span<const u8> codestream) {
  return zorvik_dec_probe2(decoder_, codestream.size(), codestream.data(), geometry_);
}

i32 decoder_session::validate() {
  return zorvik_dec_validate_output_config(decoder_, cfg_, options_, geometry_, output_);
}

// The result depends on what output_ holds at the time, so call this after a call that was given
// output_, such as validate().
u64 decoder_session::output_size() const { return zorvik_get_uncompressed_buffer_size(output_, cfg_); }

i32 decoder_session::decode_into(std::span<const u8> codestream, u64 size, u8* buffer) {
  return zorvik_decode(decoder_, options_, cfg_, codestream.size(), codestream.data(), size, buffer, geometry_,
                       output_);
}

i32 decoder_session::decode(std::span<const u8> codestream, const stripe_sink& sink) {
  return zorvik_decode_with_callback(decoder_, options_, cfg_, codestream.size(), codestream.data(), sink.begin,
                                     sink.end, sink.user, geometry_, output_);
}

// Successive pushes hand over the same geometry_ and output_, so frames in flight together share
// them. The ticket is what pull() takes to name the frame.
i32 decoder_session::push(std::span<const u8> codestream, const stripe_sink& sink, u32* ticket) {
  return zorvik_decode_push_with_callback(decoder_, options_, cfg_, codestream.size(), codestream.data(), sink.begin,
                                          sink.end, sink.user, geometry_, output_, ticket);
}

i32 decoder_session::push_partial(std::span<const u8> codestream, u64 readable, const stripe_sink& sink, u32* ticket) {
  return zorvik_decode_push_partial_with_callback(decoder_, options_, cfg_, codestream.size(), readable,
                                                  codestream.data(), sink.begin, sink.end, sink.user, geometry_,
                                                  output_, ticket);
}

i32 decoder_session::pull(u32 ticket) { return zorvik_decode_pull(decoder_, ticket); }

// ------------------------------------------------------------ watchdog

watchdog::watchdog(std::chrono::seconds limit)
    : thread_([this, limit] {
        // The thread starts inside the initialiser list, so the mutex, condition and flag it uses
        // must be declared ahead of thread_ in the class. The predicate ignores spurious wake-ups,
        // and a false result means the limit passed with done_ still unset.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
          std::fprintf(stderr, "watchdog: a decode call did not return within %lld s\n",
                       static_cast<long long>(limit.count()));
          std::abort();
        }
      }) {}

watchdog::~watchdog() {
  {
    // Setting the flag under the lock keeps the wake-up from slipping between the thread's check
    // and its wait. The lock must be gone before join(), because the thread has to take the mutex
    // again to leave its wait.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// ------------------------------------------------------------ line capture

line_capture::line_capture(u32 planes, u32 lines, u64 room)
    : planes_(planes),
      lines_(lines),
      room_(room),
      bytes_(size_t(planes) * lines * room, 0),
      writes_(new std::atomic<u32>[size_t(planes) * lines]) {
  for (size_t i = 0; i < size_t(planes) * lines; ++i) writes_[i] = 0;
}

u8* line_capture::begin(u32, u32 plane, i32 line, u64 size, void* user) {
  auto* self = static_cast<line_capture*>(user);
  // A call outside the picture, or for a line larger than its room, is counted apart and gets
  // null, so it can neither index past the counters nor receive memory that is too small.
  if (plane >= self->planes_ || line < 0 || u32(line) >= self->lines_ || size > self->room_) {
    self->bad_calls_++;
    return nullptr;
  }
  self->writes_[size_t(plane) * self->lines_ + u32(line)]++;
  return self->line(plane, u32(line));
}

u32 line_capture::total_calls() const {
  u32 n = bad_calls_;
  for (size_t i = 0; i < size_t(planes_) * lines_; ++i) n += writes_[i];
  return n;
}

// An empty string means every line was asked for exactly once and no call was refused. Both 0 and
// 2 requests are reported, but the bytes themselves are not looked at.
std::string line_capture::coverage() const {
  std::ostringstream why;
  if (bad_calls_) why << bad_calls_ << " calls outside the picture; ";
  for (u32 p = 0; p < planes_; ++p) {
    for (u32 y = 0; y < lines_; ++y) {
      if (const u32 n = writes_[size_t(p) * lines_ + y]; n != 1) {
        why << "plane " << p << " line " << y << ": " << n << " writes; ";
      }
    }
  }
  return why.str();
}

// ------------------------------------------------------------ comparisons

std::string yuv16_difference(const line_capture& got, const std::vector<std::vector<u16>>& want, u32 width, u32 lines,
                             bool chroma_422) {
  for (u32 c = 0; c < want.size(); ++c) {
    // The wanted samples are packed without padding at each plane's own width: for 4:2:2 at width
    // 96, plane 1 has 48 a line, so (2, 3) is sample 3 * 48 + 2 = 146.
    const u32 w = chroma_422 && c > 0 ? width / 2 : width;
    for (u32 y = 0; y < lines; ++y) {
      for (u32 x = 0; x < w; ++x) {
        u16 v;
        // Copying the two bytes avoids reading a u16 through a byte pointer that may be unaligned.
        std::memcpy(&v, got.line(c, y) + 2 * size_t(x), 2);
        if (v != want[c][size_t(y) * w + x]) {
          std::ostringstream why;
          why << "plane " << c << " (" << x << ", " << y << "): got " << v << ", want " << want[c][size_t(y) * w + x];
          return why.str();
        }
      }
    }
  }
  return {};
}

// When one vector is a prefix of the other the result is the shorter length, so equal vectors give
// their full size rather than a special value.
size_t first_differing_byte(const std::vector<u8>& got, const std::vector<u8>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return i;
}

bool is_invalid_codestream(i32 code) {
  char text[ZORVIK_RET_CODE_STR_MAX];
  // The text is searched only after the conversion reports a positive result, since the array
  // starts uninitialised.
  return code < 0 && zorvik_ret_code_to_str(code, text) > 0 && std::strstr(text, "Invalid codestream") != nullptr;
}

}  // namespace zorvik::test
