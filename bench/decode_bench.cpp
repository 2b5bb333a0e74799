// zorvik_decode_bench [options] [FILE.jxs ...]: decoding speed of the library
// on sample codestreams (by default every .jxs file in bench/data/).
//
// Each row decodes one codestream repeatedly with one decoder of a given
// thread count into one output format, for a fixed wall time after a warm-up
// frame, through one of two ways of calling the library:
//   push  the push/pull interface: the next frame is pushed before the
//         previous one is pulled, so the pool always has the next frame's
//         jobs at hand;
//   sync  the synchronous call, one frame at a time, as a caller that waits
//         for each picture does;
//   apart as many decoders of one thread as the row has threads, each called
//         synchronously from a thread of its own, the rate their sum: what
//         that many threads reach on this machine when they share nothing
//         but the machine (its memory, caches and clock), the ceiling the
//         other rows' multiples of one thread are measured against. Not run
//         unless asked for.
// It prints frames per second, output megapixels per second, the rate as a
// multiple of the same row's one-thread rate, the processor cycles and the
// processor time in nanoseconds spent per decoded sample (all threads, all
// components; "-" where the system does not count them for this process:
// virtual machines often have no cycle counter) and the peak of the bytes that the decoder
// itself held (its own allocations, from the library's allocation statistic;
// the caller's output buffers are not counted).
//
// Options:
//   --seconds=S        wall time of each row (default 1)
//   --threads=1,2,4,8  worker thread counts
//   --formats=v210,yuv16  output formats by name (see kFormats) or number;
//                      a format the picture cannot take (V210 for 4:4:4 or
//                      monochrome pictures) is skipped with its reason; on
//                      a monochrome picture yuv16 and yuv8 stand for mono16
//                      and mono8
//   --slots=2          slots of each decoder's ring
//   --calls=push,sync  ways of calling the library, each in its own rows
//                      (push, sync, apart)
//   --vector=2         vector builds allowed: 0 baseline, 1 up to AVX2, 2 up
//                      to AVX-512 (one value: the first decoder fixes the
//                      builds for the whole process); a list (--vector=1,2)
//                      runs every row under
//                      each in turn, the dispatch table put back to its
//                      resolvers before each, and gives each row's rate as a
//                      multiple of the first one's (column xb)
//
// The column "build" names the build that served the slice decoders.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include "base/aligned_alloc.h"
#include "dispatch/dispatch_table.h"
#include "zorvik.h"

#ifndef ZORVIK_BENCH_DATA_DIR
#  define ZORVIK_BENCH_DATA_DIR "bench/data"
#endif

namespace {

using clock_type = std::chrono::steady_clock;

struct format_name {
  const char* name;
  uint32_t format;
};

constexpr format_name kFormats[] = {
    {"argb", ZORVIK_FORMAT_ARGB},           {"uyvy8", ZORVIK_FORMAT_UYVY8},
    {"mono8", ZORVIK_FORMAT_MONO8},         {"v210", ZORVIK_FORMAT_V210_FULL_SCALE},
    {"bgra", ZORVIK_FORMAT_BGRA},           {"mono16", ZORVIK_FORMAT_MONO16},
    {"yuv16", ZORVIK_FORMAT_YUV16_PLANAR},  {"v210clipped", ZORVIK_FORMAT_V210_CLIPPED},
    {"yuv8", ZORVIK_FORMAT_YUV8_PLANAR},    {"uyvy10", ZORVIK_FORMAT_UYVY10},
    {"uyv10_444", ZORVIK_FORMAT_UYV10_444}, {"yuv10_444", ZORVIK_FORMAT_YUV10_444},
    {"rgb8", ZORVIK_FORMAT_RGB8},           {"s210", ZORVIK_FORMAT_S210},
    {"s410", ZORVIK_FORMAT_S410},           {"yuva16", ZORVIK_FORMAT_YUVA16_PLANAR},
};

struct bench_options {
  double seconds = 1.0;
  std::vector<uint32_t> threads = {1, 2, 4, 8};
  std::vector<uint32_t> formats = {ZORVIK_FORMAT_V210_FULL_SCALE, ZORVIK_FORMAT_YUV16_PLANAR};
  uint32_t slots = 2;
  std::vector<uint32_t> calls = {0, 1};  // indexes of kCalls
  std::vector<uint32_t> vectors = {ZORVIK_VECTOR_UP_TO_AVX512};
  uint32_t vector = ZORVIK_VECTOR_UP_TO_AVX512;  // the row's, one of vectors
  std::vector<std::filesystem::path> files;
};

// Ways of calling the library (--calls).
constexpr const char* kCalls[] = {"push", "sync", "apart"};
constexpr uint32_t kCallPush = 0, kCallApart = 2;

std::optional<uint32_t> parse_call(std::string_view text) {
  for (uint32_t i = 0; i < std::size(kCalls); ++i) {
    if (text == kCalls[i]) return i;
  }
  return std::nullopt;
}

const char* format_short_name(uint32_t format) {
  for (const format_name& f : kFormats) {
    if (f.format == format) return f.name;
  }
  return "?";
}

std::optional<unsigned long> parse_number(std::string_view text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::strtoul(std::string(text).c_str(), nullptr, 10);
}

std::optional<uint32_t> parse_format(std::string_view text) {
  for (const format_name& f : kFormats) {
    if (text == f.name) return f.format;
  }
  const std::optional<unsigned long> number = parse_number(text);
  if (number && *number <= 15) return static_cast<uint32_t>(*number);
  return std::nullopt;
}

std::optional<uint32_t> parse_vector(std::string_view text) {
  const std::optional<unsigned long> number = parse_number(text);
  if (number && *number <= 2) return static_cast<uint32_t>(*number);
  return std::nullopt;
}

// A comma-separated list, each item through `parse`; nullopt when any fails.
template <typename Parse>
std::optional<std::vector<uint32_t>> parse_list(std::string_view text, Parse parse) {
  std::vector<uint32_t> values;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::optional<uint32_t> value = parse(text.substr(0, comma));
    if (!value) return std::nullopt;
    values.push_back(*value);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  if (values.empty()) return std::nullopt;
  return values;
}

std::optional<uint32_t> parse_thread_count(std::string_view text) {
  const std::optional<unsigned long> n = parse_number(text);
  if (!n || *n == 0 || *n > 1024) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// The value of `--name=value` in `arg`, or nullopt when arg is another option.
std::optional<std::string_view> option_value(std::string_view arg, std::string_view name) {
  if (arg.size() < name.size() + 3 || arg.substr(0, 2) != "--" || arg.substr(2, name.size()) != name ||
      arg[name.size() + 2] != '=') {
    return std::nullopt;
  }
  return arg.substr(name.size() + 3);
}

bool parse_arguments(int argc, char** argv, bench_options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (auto v = option_value(arg, "seconds")) {
      char* end = nullptr;
      const std::string text(*v);
      options->seconds = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !(options->seconds > 0) || options->seconds > 3600) return false;
    } else if (auto v = option_value(arg, "threads")) {
      auto list = parse_list(*v, parse_thread_count);
      if (!list) return false;
      options->threads = *list;
    } else if (auto v = option_value(arg, "formats")) {
      auto list = parse_list(*v, parse_format);
      if (!list) return false;
      options->formats = *list;
    } else if (auto v = option_value(arg, "slots")) {
      const std::optional<unsigned long> n = parse_number(*v);
      if (!n || *n < 2 || *n > 64) return false;
      options->slots = static_cast<uint32_t>(*n);
    } else if (auto v = option_value(arg, "calls")) {
      auto list = parse_list(*v, parse_call);
      if (!list) return false;
      options->calls = *list;
    } else if (auto v = option_value(arg, "vector")) {
      auto list = parse_list(*v, parse_vector);
      if (!list) return false;
      options->vectors = *list;
    } else if (arg.starts_with("--")) {
      return false;
    } else {
      options->files.emplace_back(arg);
    }
  }
  return true;
}

std::vector<std::filesystem::path> default_samples() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ZORVIK_BENCH_DATA_DIR, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".jxs") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::string code_text(int32_t code) {
  char text[ZORVIK_RET_CODE_STR_MAX];
  if (zorvik_ret_code_to_str(code, text) < 0) return "code " + std::to_string(code);
  return text;
}

// The library objects of one row, released together.
struct decoder_session {
  zorvik_ctx_options* ctx = zorvik_init_ctx_options();
  zorvik_image_geometry* geometry = zorvik_init_image_geometry();
  zorvik_image_geometry* output_geometry = zorvik_init_image_geometry();
  zorvik_image_format_cfg* cfg = zorvik_init_image_format_cfg();
  zorvik_decode_options* options = zorvik_init_decode_options();
  zorvik_decoder* decoder = nullptr;

  decoder_session() = default;
  decoder_session(const decoder_session&) = delete;
  decoder_session& operator=(const decoder_session&) = delete;
  ~decoder_session() {
    zorvik_release_decoder(decoder);
    zorvik_release_ctx_options(ctx);
    zorvik_release_image_geometry(geometry);
    zorvik_release_image_geometry(output_geometry);
    zorvik_release_image_format_cfg(cfg);
    zorvik_release_decode_options(options);
  }
  bool objects_made() const { return ctx && geometry && output_geometry && cfg && options; }
};

// Output buffers, one set of planes per slot, handed out line by line by the
// begin-stripe callback. Every slot has its own, so that frames decoding at
// the same time never write into the same memory.
struct output_planes {
  struct plane {
    uint64_t stride_bytes = 0;
    uint32_t lines = 0;
  };
  std::vector<plane> planes;                              // layout, the same for every slot
  std::vector<std::vector<std::vector<uint8_t>>> memory;  // [slot][plane]

  // Planes of the output format: Y, Cb, Cr (and A) for the planar formats,
  // with half-width chroma for 4:2:2 pictures; one plane otherwise.
  void lay_out(uint32_t format, uint32_t luma_stride_words, uint32_t lines, uint32_t chroma_subsampling,
               uint32_t slots) {
    const uint64_t luma = uint64_t{luma_stride_words} * 4;
    const uint64_t chroma = chroma_subsampling == ZORVIK_CHROMA_422 ? luma / 2 : luma;
    planes = {{luma, lines}};
    if (format == ZORVIK_FORMAT_YUV16_PLANAR || format == ZORVIK_FORMAT_YUV8_PLANAR ||
        format == ZORVIK_FORMAT_YUVA16_PLANAR) {
      planes.push_back({chroma, lines});
      planes.push_back({chroma, lines});
      if (format == ZORVIK_FORMAT_YUVA16_PLANAR) planes.push_back({luma, lines});
    }
    memory.assign(slots, {});
    for (auto& slot : memory) {
      for (const plane& p : planes) slot.emplace_back(p.stride_bytes * p.lines);
    }
  }

  static uint8_t* begin_line(uint32_t slot, uint32_t plane_index, int32_t line, uint64_t line_size, void* user) {
    auto* self = static_cast<output_planes*>(user);
    if (slot >= self->memory.size() || plane_index >= self->planes.size()) return nullptr;
    const plane& p = self->planes[plane_index];
    if (line < 0 || uint32_t(line) >= p.lines || line_size > p.stride_bytes) return nullptr;
    return self->memory[slot][plane_index].data() + uint64_t(line) * p.stride_bytes;
  }
};

struct row_result {
  uint32_t format = 0;   // the format decoded (see effective_format)
  bool skipped = false;  // the format does not suit the picture
  int32_t failure = 0;   // the library's code when a step failed
  std::string failed_step;
  uint32_t width = 0, height = 0;
  uint64_t frames = 0;
  double seconds = 0;
  uint64_t samples_per_frame = 0;    // decoded samples of all components
  std::optional<uint64_t> cycles;    // of every thread of the process while the row ran
  std::optional<uint64_t> cpu_time;  // nanoseconds, the same way
  uint64_t peak_bytes = 0;
  int64_t bytes_left = 0;   // held after the decoder was released: should be 0
  const char* build = "-";  // the build that served the slice decoders
};

// Every dispatch entry back at its resolver, so that the next decoder's
// vector-builds option decides the builds again.
void reset_dispatch_table() {
#define ZORVIK_DISPATCH_ENTRY(name, ...) \
  zorvik::kernel_dispatch_table::name.store(zorvik::name##_resolve, std::memory_order_relaxed);
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY
}

// The build of the first slice-decoder entry that has resolved.
const char* slice_decoder_build() {
  using zorvik::dispatch_build;
  using zorvik::dispatch_entry_id;
  for (const dispatch_entry_id id :
       {dispatch_entry_id::slice_decoder_nly2_full, dispatch_entry_id::slice_decoder_nly1_full,
        dispatch_entry_id::slice_decoder_nly2_proxy, dispatch_entry_id::slice_decoder_nly1_proxy}) {
    switch (zorvik::dispatch_chosen_build(id)) {
      case dispatch_build::base: return "base";
      case dispatch_build::avx2: return "avx2";
      case dispatch_build::avx512: return "avx512";
      case dispatch_build::unresolved: break;
    }
  }
  return "-";
}

// A count of this thread and of the threads it creates after the counter is
// opened (the decoder's workers): processor cycles in user space, or the
// processor time in nanoseconds. Opened before the decoder is created;
// counts only between start() and stop(). Where the system does not count
// the event for this process (no permission, or a virtual machine without
// hardware counters) it gives no value.
class thread_counter {
 public:
  thread_counter(uint32_t type, uint64_t config) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = type;
    attr.config = config;
    attr.disabled = 1;
    attr.inherit = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  thread_counter(const thread_counter&) = delete;
  thread_counter& operator=(const thread_counter&) = delete;
  ~thread_counter() {
    if (fd_ >= 0) close(fd_);
  }
  void start() {
    if (fd_ < 0) return;
    ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  std::optional<uint64_t> stop() {
    if (fd_ < 0) return std::nullopt;
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    uint64_t count = 0;
    if (read(fd_, &count, sizeof count) != sizeof count || count == 0) return std::nullopt;
    return count;
  }

 private:
  int fd_ = -1;
};

// Samples of one decoded picture: the luma plane and the chroma planes at
// their subsampled size, and any further component at full size.
uint64_t samples_of_picture(const zorvik_image_geometry* geometry) {
  const uint64_t plane = uint64_t{zorvik_get_image_width(geometry)} * zorvik_get_image_height(geometry);
  const int32_t components = zorvik_get_image_num_components(geometry);
  if (components < 3 || zorvik_get_image_chroma_subsampling(geometry) != ZORVIK_CHROMA_422) {
    return plane * uint64_t(std::max(components, 1));
  }
  return plane * 2 + plane * uint64_t(components - 3);
}

// The format a row decodes into: the planar formats stand for their
// one-plane counterpart on a monochrome picture, which they refuse.
uint32_t effective_format(uint32_t format, int32_t components) {
  if (components != 1) return format;
  if (format == ZORVIK_FORMAT_YUV16_PLANAR) return ZORVIK_FORMAT_MONO16;
  if (format == ZORVIK_FORMAT_YUV8_PLANAR) return ZORVIK_FORMAT_MONO8;
  return format;
}

// Keeps the first failure of a row: a pull after a failed push reports the
// consequence, not the cause.
void record_failure(row_result* result, const char* step, int32_t rc) {
  if (result->failure != 0) return;
  result->failure = rc;
  result->failed_step = step;
}

// Pushes one frame; the ticket, or the failure recorded in `result`.
std::optional<uint32_t> push_frame(decoder_session& s, const std::vector<uint8_t>& codestream, output_planes& output,
                                   row_result* result) {
  uint32_t ticket = 0;
  const int32_t rc =
      zorvik_decode_push_with_callback(s.decoder, s.options, s.cfg, codestream.size(), codestream.data(),
                                       &output_planes::begin_line, nullptr, &output, nullptr, nullptr, &ticket);
  if (rc != 0) {
    record_failure(result, "push", rc);
    return std::nullopt;
  }
  return ticket;
}

bool pull_frame(decoder_session& s, uint32_t ticket, row_result* result) {
  const int32_t rc = zorvik_decode_pull(s.decoder, ticket);
  if (rc != 0) {
    record_failure(result, "frame", rc);
    return false;
  }
  return true;
}

// The counters of one row.
struct row_counters {
  thread_counter cycles{PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES};
  thread_counter cpu_time{PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK};

  void start() {
    cycles.start();
    cpu_time.start();
  }
  void stop(row_result* result) {
    result->cycles = cycles.stop();
    result->cpu_time = cpu_time.stop();
  }
};

// Decodes one frame with the synchronous call.
bool decode_frame_sync(decoder_session& s, const std::vector<uint8_t>& codestream, output_planes& output,
                       row_result* result) {
  const int32_t rc = zorvik_decode_with_callback(s.decoder, s.options, s.cfg, codestream.size(), codestream.data(),
                                                 &output_planes::begin_line, nullptr, &output, nullptr, nullptr);
  if (rc != 0) {
    record_failure(result, "decode", rc);
    return false;
  }
  return true;
}

// Decodes for `seconds` of wall time after one warm-up frame, keeping one
// frame pushed ahead of the one being pulled.
void decode_for_push(decoder_session& s, const std::vector<uint8_t>& codestream, output_planes& output, double seconds,
                     row_counters& counters, row_result* result) {
  std::optional<uint32_t> ticket = push_frame(s, codestream, output, result);
  if (!ticket || !pull_frame(s, *ticket, result)) return;

  counters.start();
  const clock_type::time_point start = clock_type::now();
  const auto budget = std::chrono::duration<double>(seconds);
  std::optional<uint32_t> previous;
  uint64_t frames = 0;
  while (clock_type::now() - start < budget) {
    ticket = push_frame(s, codestream, output, result);
    if (!ticket) break;
    const std::optional<uint32_t> done = previous;
    previous = ticket;
    if (done) {
      if (!pull_frame(s, *done, result)) break;
      ++frames;
    }
  }
  // Every pushed frame is pulled, also after a failure, so that the
  // decoder is idle when it is released.
  if (previous && pull_frame(s, *previous, result)) ++frames;
  result->frames = frames;
  result->seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  counters.stop(result);
}

// Decodes for `seconds` of wall time after one warm-up frame, one frame at a
// time with the synchronous call.
void decode_for_sync(decoder_session& s, const std::vector<uint8_t>& codestream, output_planes& output, double seconds,
                     row_counters& counters, row_result* result) {
  if (!decode_frame_sync(s, codestream, output, result)) return;
  counters.start();
  const clock_type::time_point start = clock_type::now();
  const auto budget = std::chrono::duration<double>(seconds);
  uint64_t frames = 0;
  while (clock_type::now() - start < budget && decode_frame_sync(s, codestream, output, result)) ++frames;
  result->frames = frames;
  result->seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  counters.stop(result);
}

// A decoder of `threads` threads for `codestream` in `format`, with output
// buffers for it; false with the failure (or the skip) in `result`.
bool open_session(decoder_session& s, output_planes& output, const std::vector<uint8_t>& codestream, uint32_t format,
                  uint32_t threads, const bench_options& options, row_result* result) {
  if (!s.objects_made()) {
    result->failure = -1;
    result->failed_step = "out of memory";
    return false;
  }
  auto step = [&](const char* name, int32_t rc) {
    if (rc != 0) record_failure(result, name, rc);
    return rc == 0;
  };
  if (!step("thread count", zorvik_set_thread_count(s.ctx, threads)) ||
      !step("slot count", zorvik_set_slot_count(s.ctx, options.slots)) ||
      !step("vector builds", zorvik_set_supported_vector_extensions(s.ctx, options.vector))) {
    return false;
  }
  s.decoder = zorvik_init_decoder(s.ctx);
  if (s.decoder == nullptr) {
    result->failure = -1;
    result->failed_step = "decoder creation";
    return false;
  }
  if (!step("probe", zorvik_dec_probe2(s.decoder, codestream.size(), codestream.data(), s.geometry))) return false;
  result->format = effective_format(format, zorvik_get_image_num_components(s.geometry));
  if (!step("format", zorvik_set_format(s.cfg, result->format))) return false;
  const int32_t valid = zorvik_dec_validate_output_config(s.decoder, s.cfg, s.options, s.geometry, s.output_geometry);
  if (valid != 0) {
    result->skipped = true;
    result->failure = valid;
    return false;
  }
  result->width = zorvik_get_image_width(s.output_geometry);
  result->height = zorvik_get_image_height(s.output_geometry);
  output.lay_out(result->format, zorvik_get_default_line_stride(s.cfg, result->width), result->height,
                 zorvik_get_image_chroma_subsampling(s.output_geometry), options.slots);
  result->samples_per_frame = samples_of_picture(s.output_geometry);
  return true;
}

// One decoder of the apart rows: its own objects, buffers and count.
struct apart_decoder {
  decoder_session session;
  output_planes output;
  row_result result;
  uint64_t frames = 0;
};

// `count` decoders of one thread each, called synchronously from threads of
// their own for the same wall time after each has decoded a warm-up frame.
// The frames are summed; the row fails with the first decoder that fails.
void decode_apart(const std::vector<uint8_t>& codestream, uint32_t format, uint32_t count, const bench_options& options,
                  row_counters& counters, row_result* result) {
  std::vector<std::unique_ptr<apart_decoder>> decoders;
  for (uint32_t i = 0; i < count; ++i) {
    decoders.push_back(std::make_unique<apart_decoder>());
    apart_decoder& d = *decoders.back();
    if (!open_session(d.session, d.output, codestream, format, 1, options, &d.result)) {
      *result = d.result;
      return;
    }
  }
  *result = decoders.front()->result;
  std::atomic<uint32_t> warm{0};
  std::atomic<bool> go{false};
  clock_type::time_point start;
  const auto budget = std::chrono::duration<double>(options.seconds);
  std::vector<std::thread> callers;
  for (auto& entry : decoders) {
    callers.emplace_back([&, d = entry.get()] {
      const bool ok = decode_frame_sync(d->session, codestream, d->output, &d->result);
      warm.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      while (ok && clock_type::now() - start < budget &&
             decode_frame_sync(d->session, codestream, d->output, &d->result)) {
        ++d->frames;
      }
    });
  }
  while (warm.load() < count) std::this_thread::yield();
  counters.start();
  start = clock_type::now();
  go.store(true, std::memory_order_release);
  for (std::thread& t : callers) t.join();
  result->seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  counters.stop(result);
  for (const auto& d : decoders) {
    result->frames += d->frames;
    if (d->result.failure != 0) record_failure(result, d->result.failed_step.c_str(), d->result.failure);
  }
}

row_result run_row(const std::vector<uint8_t>& codestream, uint32_t format, uint32_t threads, uint32_t call,
                   const bench_options& options) {
  row_result result;
  zorvik::mem_stats_reset_peak();
  const uint64_t held_before = zorvik::mem_stats_current();
  {
    row_counters counters;  // before the decoder's threads exist, so that they count them
    if (call == kCallApart) {
      decode_apart(codestream, format, threads, options, counters, &result);
    } else {
      decoder_session s;
      output_planes output;
      if (open_session(s, output, codestream, format, threads, options, &result)) {
        if (call == kCallPush) {
          decode_for_push(s, codestream, output, options.seconds, counters, &result);
        } else {
          decode_for_sync(s, codestream, output, options.seconds, counters, &result);
        }
      }
    }
  }
  result.build = slice_decoder_build();
  result.peak_bytes = zorvik::mem_stats_peak() - held_before;
  result.bytes_left = int64_t(zorvik::mem_stats_current() - held_before);
  return result;
}

void print_header() {
  std::printf("%-40s %-7s %-5s %7s %-6s %9s %9s %7s %8s %7s %9s %6s\n", "sample", "format", "calls", "threads", "build",
              "fps", "MP/s", "x1", "cyc/smp", "ns/smp", "peak MiB", "xb");
}

double fps_of(const row_result& r) { return r.seconds > 0 ? double(r.frames) / r.seconds : 0; }

// `one_thread_fps` is the same sample's, format's and calls' one-thread rate
// in this run under the same vector builds, or 0 when there is none (yet);
// `first_build_fps` the same row's rate under the first of several vector
// builds options, or 0.
void print_row(const std::string& sample, uint32_t threads, const char* call, const row_result& r,
               double one_thread_fps, double first_build_fps) {
  std::printf("%-40s %-7s %-5s %7u %-6s ", sample.c_str(), format_short_name(r.format), call, threads, r.build);
  if (r.failure != 0) {
    std::printf("%s failed: %s\n", r.failed_step.c_str(), code_text(r.failure).c_str());
  } else {
    const double fps = fps_of(r);
    const double mpixels = fps * double(r.width) * double(r.height) / 1e6;
    std::printf("%9.1f %9.1f ", fps, mpixels);
    if (one_thread_fps > 0) {
      std::printf("%7.2f ", fps / one_thread_fps);
    } else {
      std::printf("%7s ", "-");
    }
    const uint64_t samples = r.frames * r.samples_per_frame;
    if (r.cycles && samples > 0) {
      std::printf("%8.2f ", double(*r.cycles) / double(samples));
    } else {
      std::printf("%8s ", "-");
    }
    if (r.cpu_time && samples > 0) {
      std::printf("%7.2f ", double(*r.cpu_time) / double(samples));
    } else {
      std::printf("%7s ", "-");
    }
    std::printf("%9.1f ", double(r.peak_bytes) / (1024.0 * 1024.0));
    if (first_build_fps > 0) {
      std::printf("%6.3f\n", fps / first_build_fps);
    } else {
      std::printf("%6s\n", "-");
    }
  }
  if (r.bytes_left != 0) {
    std::printf("  warning: %lld bytes of the decoder's memory were not freed\n", static_cast<long long>(r.bytes_left));
  }
  std::fflush(stdout);
}

void usage(const char* program, FILE* to) {
  std::fprintf(to,
               "usage: %s [options] [FILE.jxs ...]   (default: every .jxs file in %s)\n"
               "  --seconds=S           wall time of each row after a warm-up frame (default 1)\n"
               "  --threads=1,2,4,8     worker thread counts\n"
               "  --formats=v210,yuv16  output formats by name or number (0 to 15):\n"
               "                       ",
               program, ZORVIK_BENCH_DATA_DIR);
  for (const format_name& f : kFormats) std::fprintf(to, " %s", f.name);
  std::fprintf(to,
               "\n"
               "  --slots=2             slots of each decoder's ring (2 to 64)\n"
               "  --calls=push,sync     push/pull with a frame pushed ahead, the synchronous call, or\n"
               "                        apart: as many one-thread decoders as threads, side by side\n"
               "  --vector=2            vector builds: 0 baseline, 1 up to AVX2, 2 up to AVX-512; a list\n"
               "                        (1,2) runs each row under each, with the rate against the first\n");
}

}  // namespace

int main(int argc, char** argv) {
  bench_options options;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(argv[0], stdout);
    return 0;
  }
  if (!parse_arguments(argc, argv, &options)) {
    usage(argv[0], stderr);
    return 2;
  }
  if (options.files.empty()) options.files = default_samples();
  if (options.files.empty()) {
    std::fprintf(stderr, "no sample codestreams in %s (scripts/bench makes them)\n", ZORVIK_BENCH_DATA_DIR);
    return 1;
  }
  std::printf("%.2g s per row after a warm-up frame, %u slots, vector builds up to", options.seconds, options.slots);
  for (size_t i = 0; i < options.vectors.size(); ++i) {
    const uint32_t v = options.vectors[i];
    std::printf("%s %s", i == 0 ? "" : ",", v == 0 ? "baseline" : v == 1 ? "AVX2" : "AVX-512");
  }
  std::printf("\n");
  print_header();
  bool all_ok = true;
  for (const std::filesystem::path& path : options.files) {
    const std::string sample = path.stem().string();
    const std::optional<std::vector<uint8_t>> codestream = read_file(path);
    if (!codestream) {
      std::printf("%-40s cannot read %s\n", sample.c_str(), path.c_str());
      all_ok = false;
      continue;
    }
    for (const uint32_t format : options.formats) {
      bool skipped = false;
      for (const uint32_t call : options.calls) {
        std::vector<double> one_thread_fps(options.vectors.size(), 0.0);
        for (const uint32_t threads : options.threads) {
          double first_build_fps = 0;
          for (size_t v = 0; v < options.vectors.size() && !skipped; ++v) {
            bench_options row_options = options;
            row_options.vector = options.vectors[v];
            if (options.vectors.size() > 1) reset_dispatch_table();
            const row_result r = run_row(*codestream, format, threads, call, row_options);
            if (r.skipped) {
              std::printf("%-40s %-7s %-5s %7s skipped: %s\n", sample.c_str(), format_short_name(r.format), "-", "-",
                          code_text(r.failure).c_str());
              skipped = true;
              break;  // the same answer for every thread count, call and build
            }
            if (threads == 1 && r.failure == 0) one_thread_fps[v] = fps_of(r);
            print_row(sample, threads, kCalls[call], r, one_thread_fps[v], v == 0 ? 0.0 : first_build_fps);
            if (v == 0 && r.failure == 0 && options.vectors.size() > 1) first_build_fps = fps_of(r);
            if (r.failure != 0 || r.bytes_left != 0) all_ok = false;
          }
          if (skipped) break;
        }
        if (skipped) break;
      }
    }
  }
  return all_ok ? 0 : 1;
}
