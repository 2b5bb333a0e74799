// Creation and release of the decoder object: the capability flags, the
// picture-size limits, the worker and the header cache.
#include "decoder/decoder.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/aligned_alloc.h"
#include "base/diagnostics.h"
#include "dispatch/cpu.h"

namespace zorvik {

namespace {

// Bytes of a default-size line: the option counts 32-bit words. A stride too
// large for 32 bits saturates, so that the pre-allocation fails instead of
// silently shrinking.
u32 default_line_bytes(const decoder_settings& options) {
  const u64 bytes = static_cast<u64>(options.default_line_stride) * 4;
  return static_cast<u32>(std::min<u64>(bytes, std::numeric_limits<u32>::max()));
}

// What the worker is pre-sized for: the default line and height of the
// options, but never more than the largest picture this decoder accepts can
// need, so that no option value sizes memory by itself. Mode 0 still decodes
// every picture it accepts within the defaults without reallocating.
struct presize {
  u32 line_width;  // 32-bit samples
  u32 height;      // component-plane lines
};

presize presize_of(const decoder_settings& options, const decoder& d) {
  return {std::min(default_line_bytes(options), largest_line_width(d.max_width)),
          std::min(options.default_height, largest_picture_rows(d.max_height))};
}

// Header tables keep the default line size of the options up to the widest
// line of any picture: the probe parses pictures beyond the decoder's limits
// too, and the push refuses them afterwards.
u32 header_table_bytes(const decoder_settings& options) {
  return std::min(default_line_bytes(options), largest_line_width(std::numeric_limits<u32>::max()));
}

// Frees the header cache and its record; either may be missing.
void free_header_cache(decoder* d) {
  mem_free(d->header_cache);
  d->header_cache = nullptr;
  pic_header_free(d->cached_header);
  d->cached_header = nullptr;
  d->header_cache_length = 0;
}

}  // namespace

decoder* decoder_create(const decoder_settings& settings) {
  // The flags come first: nothing allocated below depends on them, but every
  // dispatch entry that resolves from now on reads them.
  cpu_apply_vector_extensions(settings.supported_vector_extensions);

  auto* d = static_cast<zorvik_decoder*>(mem_calloc(1, sizeof(zorvik_decoder)));
  if (d == nullptr) {
    log_to_stream(stderr, "[!] Initialization of the decoder structure failed\n");
    return nullptr;
  }

  // A zero in either limit selects both defaults.
  const bool limits_given = settings.max_width != 0 && settings.max_height != 0;
  d->max_width = limits_given ? settings.max_width : kDefaultMaxWidth;
  d->max_height = limits_given ? settings.max_height : kDefaultMaxHeight;
  d->sdi_mode = settings.v210_sdi_mode;

  const presize size = presize_of(settings, *d);
  const u32 table_bytes = header_table_bytes(settings);
  d->worker = worker_create(settings.thread_count, settings.slot_count, settings.memory_management_mode,
                            size.line_width, size.height, table_bytes);
  if (d->worker == nullptr) {
    log_to_stream(stderr, "[!] Initialization of the decoder worker failed\n");
    mem_free(d);
    return nullptr;
  }

  d->header_cache = static_cast<u8*>(mem_alloc(kHeaderCacheStore));
  d->cached_header = pic_header_alloc(settings.memory_management_mode, table_bytes);
  if (d->header_cache == nullptr || d->cached_header == nullptr) {
    log_to_stream(stderr, "[!] Initialization some decoder internal memory failed\n");
    free_header_cache(d);
    worker_destroy(d->worker);
    mem_free(d);
    return nullptr;
  }
  d->header_cache_length = 0;
  return d;
}

void decoder_destroy(decoder* d) {
  if (d == nullptr) return;
  // The worker ends every wait of its slots, stops and joins its threads and
  // lets an entry point still in progress (a probe woken from its wait)
  // finish before it frees what they use. The header cache, which probes
  // read, goes after it, and the decoder object, which running jobs read,
  // last.
  worker_destroy(d->worker);
  d->worker = nullptr;
  free_header_cache(d);
  mem_free(static_cast<zorvik_decoder*>(d));
}

}  // namespace zorvik
