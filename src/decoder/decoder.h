// The decoder object behind the opaque zorvik_decoder handle.
#pragma once
#include "base/base.h"
#include "base/pic_header.h"
#include "decoder/worker.h"
#include "zorvik.h"

namespace zorvik {

constexpr u32 kHeaderCacheBytes = 232;                    // longest header the cache holds; also the probe's minimum
constexpr u32 kHeaderCacheStore = kHeaderCacheBytes + 2;  // with the two bytes that ended its parse
constexpr u32 kDefaultMaxWidth = 16384;                   // picture size limit when the options give 0
constexpr u32 kDefaultMaxHeight = 8192;

struct decoder {
  u32 sdi_mode;   // zorvik_v210_sdi_mode of the context options
  u32 max_width;  // largest picture a push accepts
  u32 max_height;
  u8* header_cache;           // kHeaderCacheStore bytes: the last cached main header and the two bytes after it
  i64 header_cache_length;    // valid bytes of header_cache; 0 while empty
  pic_header* cached_header;  // the parse of exactly those bytes
  zorvik::worker* worker;     // the decoder's worker
};

// What a decoder is created with: the context options as the decoder side
// reads them.
struct decoder_settings {
  u32 max_width = 0;  // 0 (or max_height 0): kDefaultMaxWidth x kDefaultMaxHeight
  u32 max_height = 0;
  u32 default_line_stride = 0;  // 32-bit words pre-allocated per line
  u32 default_height = 0;       // lines pre-allocated
  u32 memory_management_mode = 1;
  u32 thread_count = 1;
  u32 slot_count = 2;
  u32 supported_vector_extensions = 2;  // 0 baseline, 1 up to AVX2, else up to AVX-512
  u32 v210_sdi_mode = 0;
};

// Builds a decoder (sets the CPU capability flags first); NULL on failure,
// with one "[!] ..." line on stderr.
decoder* decoder_create(const decoder_settings& settings);

// Stops the worker's threads, then frees everything the decoder owns.
void decoder_destroy(decoder* d);

}  // namespace zorvik

// The handle the interface hands out is the decoder itself.
struct zorvik_decoder : zorvik::decoder {};

namespace zorvik {
inline decoder* to_decoder(zorvik_decoder* handle) { return handle; }
inline zorvik_decoder* to_handle(decoder* d) { return static_cast<zorvik_decoder*>(d); }
}  // namespace zorvik
