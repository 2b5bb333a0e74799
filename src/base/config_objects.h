// The four configuration objects behind the opaque handles of zorvik.h. The
// decoder reads these fields directly; callers go through the setters and
// getters.
#pragma once
#include "base/base.h"
#include "zorvik.h"

struct zorvik_ctx_options {
  zorvik::u32 max_width = 0;  // 0 (or max_height 0): 16384 x 8192
  zorvik::u32 max_height = 0;
  zorvik::u32 default_line_stride = 0;     // 32-bit words pre-allocated per line
  zorvik::u32 default_height = 0;          // lines pre-allocated
  zorvik::u32 memory_management_mode = 1;  // zorvik_memory_management_mode
  zorvik::u32 thread_count = 1;            // never 0
  zorvik::u32 slot_count = 2;              // 2 to ZORVIK_MAX_SLOT_COUNT
  zorvik::u32 encoder_id = 0;              // stored and printed only
  zorvik::u32 supported_vector_extensions = 2;
  zorvik::u32 v210_sdi_mode = 0;  // zorvik_v210_sdi_mode
};

struct zorvik_image_geometry {
  zorvik::u32 width = 0;
  zorvik::u32 height = 0;
  zorvik::u32 bit_depth = 0;
  zorvik::i32 num_components = 3;                // 1, 3 or 4
  zorvik::u32 chroma_subsampling = 8;            // zorvik_chroma_subsampling
  zorvik::u8 colour_transformation_mode = 0xFF;  // Cpih; 0xFF: not set yet
  zorvik::u8 is_bayer = 0xFF;                    // 0xFF: not set yet
};

struct zorvik_image_format_cfg {
  zorvik::u32 format = 1;              // zorvik_output_format, UYVY8
  zorvik::u32 endianness = 0;          // stored and printed only
  zorvik::u32 data_alignment = 1;      // LSB; stored and printed only
  zorvik::i32 custom_line_stride = 0;  // words; 0: the format's default
  zorvik::u32 colorspace = 8;          // stored and printed only
};

struct zorvik_decode_options {
  zorvik::u32 proxy_w = 0;       // 0 to 2: width halved this often
  zorvik::u32 proxy_h = 0;       // 0 to 2: height halved this often
  zorvik::u32 decoder_mode = 0;  // resolution levels cut, both ways
  zorvik::u32 bayer_matrix_type = 0;
};

namespace zorvik {

using ctx_options = ::zorvik_ctx_options;
using image_geometry = ::zorvik_image_geometry;
using image_format_cfg = ::zorvik_image_format_cfg;
using decode_options = ::zorvik_decode_options;

// Largest proxy level a decode options object holds.
inline constexpr u32 max_proxy_level = 2;

}  // namespace zorvik
