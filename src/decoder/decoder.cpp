// Creation and release of the decoder object: the capability flags, the
// picture-size limits, the worker and the header cache.
#include "decoder/decoder.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "api/aligned_alloc.h"
#include "api/diagnostics.h"
#include "dispatch/cpu.h"

namespace zorvik {

namespace {

// Bytes of a default-size line: the option counts 32-bit words. A stride too
// large for 32 bits saturates, so that the pre-allocation fails instead of
// silently shrinking.
u32 default_line_bytes(const ctx_options& options) {
  const u64 bytes = static_cast<u64>(options.default_line_stride) * 4;
  return static_cast<u32>(std::min<u64>(bytes, std::numeric_limits<u32>::max()));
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

decoder* decoder_create(const ctx_options* options) {
  // The flags come first: nothing allocated below depends on them, but every
  // dispatch entry that resolves from now on reads them.
  cpu_apply_vector_extensions(options->supported_vector_extensions);

  auto* d = static_cast<zorvik_decoder*>(mem_calloc(1, sizeof(zorvik_decoder)));
  if (d == nullptr) {
    log_to_stream(stderr, "[!] Initialization of the decoder structure failed\n");
    return nullptr;
  }

  // A zero in either limit selects both defaults.
  const bool limits_given = options->max_width != 0 && options->max_height != 0;
  d->max_width = limits_given ? options->max_width : kDefaultMaxWidth;
  d->max_height = limits_given ? options->max_height : kDefaultMaxHeight;
  d->sdi_mode = options->v210_sdi_mode;

  const u32 line_bytes = default_line_bytes(*options);
  d->worker = worker_create(options->thread_count, options->slot_count, options->memory_management_mode,
                            line_bytes, options->default_height);
  if (d->worker == nullptr) {
    log_to_stream(stderr, "[!] Initialization of the decoder worker failed\n");
    mem_free(d);
    return nullptr;
  }

  d->header_cache = static_cast<u8*>(mem_alloc(kHeaderCacheBytes));
  d->cached_header = pic_header_alloc(options->memory_management_mode, line_bytes);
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
  free_header_cache(d);
  // The worker stops and joins its threads before it frees what they use;
  // running jobs read the decoder object, so that goes last.
  worker_destroy(d->worker);
  d->worker = nullptr;
  mem_free(static_cast<zorvik_decoder*>(d));
}

}  // namespace zorvik
