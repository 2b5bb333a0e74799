// The decoder object behind the opaque zorvik_decoder handle.
#pragma once
#include "api/base.h"
#include "api/config_objects.h"
#include "decoder/pic_header.h"
#include "decoder/worker.h"
#include "zorvik.h"

namespace zorvik {

constexpr u32 kHeaderCacheBytes = 232;    // bytes of the header cache; also the probe's minimum
constexpr u32 kDefaultMaxWidth = 16384;   // picture size limit when the options give 0
constexpr u32 kDefaultMaxHeight = 8192;

struct decoder {
  u32 sdi_mode;               // zorvik_v210_sdi_mode of the context options
  u32 max_width;              // largest picture a push accepts
  u32 max_height;
  u8* header_cache;           // kHeaderCacheBytes bytes: the last cached main header
  i64 header_cache_length;    // valid bytes of header_cache; 0 while empty
  pic_header* cached_header;  // the parse of exactly those bytes
  zorvik::worker* worker;     // the decoder's worker
};

// Builds a decoder from the context options (sets the CPU capability flags
// first); NULL on failure, with one "[!] ..." line on stderr.
decoder* decoder_create(const ctx_options* options);

// Stops the worker's threads, then frees everything the decoder owns.
void decoder_destroy(decoder* d);

}  // namespace zorvik

// The handle the interface hands out is the decoder itself.
struct zorvik_decoder : zorvik::decoder {};

namespace zorvik {
inline decoder* to_decoder(zorvik_decoder* handle) { return handle; }
inline zorvik_decoder* to_handle(decoder* d) { return static_cast<zorvik_decoder*>(d); }
}  // namespace zorvik
