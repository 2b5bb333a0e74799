// The caller buffers of the synchronous buffer decodes: their layout, the
// size checks that keep every write inside them, and the built-in begin-stripe
// callback that hands out their lines.
#pragma once
#include "base/base.h"
#include "zorvik.h"

namespace zorvik {

// Planes, strides in 32-bit words, line count and flip flag; the user record
// of default_begin_write_output_stripe. It lives on the decoding caller's
// stack for the duration of the call.
using output_buffers = ::zorvik_output_buffers;

// The built-in begin-stripe callback (user = output_buffers): the address of
// line `line` of plane `plane`, or NULL when the line is outside 0 .. height-1,
// the line size exceeds 4 x the magnitude of the plane's stride, or the plane
// is NULL. A negative stride places successive lines at descending addresses
// from the plane pointer; with `flip` set line n goes to height - 1 - n.
u8* default_begin_write_output_stripe(u32 slot, u32 plane, i32 line, u64 line_size, void* user);

// What the output layout of a synchronous buffer decode depends on: the
// format configuration, the output geometry that the validation filled, and
// the probed picture.
struct output_layout_request {
  u32 format;         // output format code of the format configuration
  i32 custom_stride;  // words; 0 for the format's default
  u32 width;          // output geometry
  u32 height;
  u32 chroma_subsampling;
  i32 components;         // output geometry's component count n
  u32 record_components;  // Nc of the picture header record: plane sizes summed
  bool mosaic_pairs;      // a colour-filter-array picture written as a mosaic:
                          // every output line carries two mosaic rows
};

// Lays the caller's planes out for the built-in callback and checks their
// sizes: -12 when the plane sizes 0 .. Nc-1 add up to less than the
// uncompressed buffer size, or when a plane that the output writes is smaller
// than the lines the callback may hand out in it. The planar formats with
// plane 1 or 2 missing take every plane from plane 0's buffer. 0 with `out`
// filled.
ret_code output_buffers_layout(const output_layout_request& request, const u64 sizes[4], u8* const planes[4],
                               output_buffers* out);

}  // namespace zorvik
