// The push of a probed and validated slot, and the caller buffers of the
// synchronous buffer decodes with their built-in begin-stripe callback.
#include "decoder/push.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/ret_codes.h"
#include "decoder/frame_plan.h"
#include "decoder/output_buffers.h"
#include "decoder/output_sizes.h"
#include "decoder/validation.h"

namespace zorvik {
namespace {

// The picture's size as the push checks it: the mosaic of a colour-filter-
// array picture, else the component planes.
struct picture_size {
  u64 width;
  u64 height;
};

picture_size picture_size_of(const pic_header& h) {
  if (h.cfa == 0) return {h.Wf, h.Hf};
  const u64 rows = 2 * u64{h.Hf};
  return {2 * u64{h.Wf}, rows > h.cfa_pad_lines ? rows - h.cfa_pad_lines : 0};
}

// The push's checks of the picture against the decoder's limits and the
// output format, in their order; the first failure wins.
ret_code check_picture_for_output(const pic_header& h, const decoder& d, u32 format) {
  const picture_size size = picture_size_of(h);
  if (size.width > d.max_width || size.height > d.max_height) return RC_IMAGE_EXCEEDS_DECODER_MAXIMUM;
  if (h.precinct_height == 0 || h.Hf % h.precinct_height != 0) return RC_HEIGHT_NOT_MULTIPLE_OF_PRECINCT;
  if ((format == OUT_MONO8 || format == OUT_YUV8_PLANAR) && size.width % 4 != 0) {
    return RC_8BIT_PLANAR_WIDTH_NOT_MULTIPLE_OF_4;
  }
  if ((format == OUT_MONO16 || format == OUT_YUV16_PLANAR || format == OUT_YUVA16_PLANAR) && size.width % 2 != 0) {
    return RC_16BIT_PLANAR_WIDTH_NOT_MULTIPLE_OF_2;
  }
  // These writers pack groups of 16 pixels into 15 words.
  if ((format == OUT_UYV10_444 || format == OUT_YUV10_444 || format == OUT_S410) && size.width % 16 != 0) {
    return RC_444_10BIT_WIDTH_NOT_MULTIPLE_OF_16;
  }
  if (h.chroma_422() && size.width % 16 != 0) return RC_422_WIDTH_NOT_MULTIPLE_OF_16;
  // The levels the record holds may come from a validation of another
  // picture (a push without probe, or a header-cache copy): never hand a
  // slice decoder a level the picture does not have.
  return check_decode_levels(h);
}

bool is_planar(u32 format) {
  return format == OUT_YUV16_PLANAR || format == OUT_YUV8_PLANAR || format == OUT_YUVA16_PLANAR;
}

// Planes the output writes: the mosaic of a colour-filter-array picture and
// the packed formats one, the planar formats three, YUVA16 planar four.
u32 planes_written(u32 format, bool mosaic_pairs) {
  if (mosaic_pairs) return 1;
  if (format == OUT_YUV16_PLANAR || format == OUT_YUV8_PLANAR) return 3;
  if (format == OUT_YUVA16_PLANAR) return 4;
  return 1;
}

// Bytes from the lowest to the highest byte that the built-in callback can
// hand out in a plane of `lines` lines `stride` words apart, each line at
// most 4 x |stride| bytes. With `half_last_line` the last line (the highest
// one when the stride is positive) holds only its first mosaic row.
u64 plane_footprint(i64 stride, u64 lines, bool half_last_line) {
  if (lines == 0) return 0;
  u64 line_bytes = 0;
  if (!checked_mul(stride_magnitude(stride), 4, &line_bytes)) return kSizeUnknown;
  const u64 last = half_last_line && stride > 0 ? line_bytes / 2 : line_bytes;
  u64 bytes = 0;
  if (!checked_mul(line_bytes, lines - 1, &bytes) || !checked_add(bytes, last, &bytes)) return kSizeUnknown;
  return bytes;
}

// Whether `size` bytes of a plane whose line 0 is at `line0` lie inside the
// address space. With a negative stride line 0 is the highest line and the
// plane starts lines - 1 lines below it. A size that runs past either end
// belongs to no buffer: neither the lines handed out nor planes derived from
// it may be placed there.
bool plane_in_address_space(const u8* line0, i64 stride, u64 lines, u64 size) {
  u64 below = 0;
  if (stride < 0 && lines > 1) {
    if (!checked_mul(stride_magnitude(stride), 4, &below) || !checked_mul(below, lines - 1, &below)) return false;
  }
  const u64 at = reinterpret_cast<std::uintptr_t>(line0);
  u64 end = 0;
  return at >= below && checked_add(at - below, size, &end);
}

// Offsets of planes 0 .. n-1 in plane 0's buffer of s0 bytes, and offset[n] =
// s0: equal thirds or quarters for 4:4:4 output, else plane i at
// (i + 1) x s0 / (2n - 2), which gives the chroma planes of 4:2:2 half the
// room of the full-size planes.
void derived_plane_offsets(u64 s0, u32 n, u32 chroma_subsampling, u64 offset[5]) {
  offset[0] = 0;
  if (chroma_subsampling == 0) {
    const u64 q = s0 / n;
    for (u32 i = 1; i < n; ++i) offset[i] = offset[i - 1] + q;
  } else {
    const u64 d = 2 * u64{n} - 2;
    // (i + 1) x s0 / d without forming (i + 1) x s0.
    for (u32 i = 1; i < n; ++i) offset[i] = (i + 1) * (s0 / d) + ((i + 1) * (s0 % d)) / d;
  }
  offset[n] = s0;
}

}  // namespace

ret_code dec_push_slot(decoder* d, u32 slot, const image_format_cfg* format, begin_stripe_fn begin_cb,
                       end_stripe_fn end_cb, void* user, u32* ticket) {
  if (d == nullptr || d->worker == nullptr || format == nullptr || begin_cb == nullptr || ticket == nullptr) {
    return RC_NULL_POINTER_ARGUMENT;
  }
  worker* w = d->worker;
  if (slot >= w->slot_count) return RC_INVALID_SLOT_COUNT;
  slot_record& record = w->slots[slot];
  if (!record.registered || record.header == nullptr) return RC_NOT_PROBED;
  const ret_code rc = check_picture_for_output(*record.header, *d, format->format);
  if (rc != RC_SUCCESS) return rc;
  record.output_format = format->format;
  const ret_code submitted = worker_submit_frame(w, frame_request{d, begin_cb, end_cb, user}, ticket);
  // The probe's registration is used up: another push needs another probe.
  if (submitted == RC_SUCCESS) record.registered = false;
  return submitted;
}

u8* default_begin_write_output_stripe(u32 /*slot*/, u32 plane, i32 line, u64 line_size, void* user) {
  const auto* buffers = static_cast<const output_buffers*>(user);
  if (buffers == nullptr || plane >= 4) return nullptr;
  if (line >= buffers->height || line < 0) return nullptr;
  const i64 stride = buffers->strides[plane];
  u64 line_capacity = 0;
  // A capacity beyond 64 bits holds any line size.
  if (checked_mul(stride_magnitude(stride), 4, &line_capacity) && line_size > line_capacity) return nullptr;
  u8* base = buffers->planes[plane];
  if (base == nullptr) return nullptr;
  const i64 row = buffers->flip != 0 ? i64{buffers->height} - 1 - line : line;
  i64 offset = 0;
  if (__builtin_mul_overflow(stride, row, &offset) || __builtin_mul_overflow(offset, i64{4}, &offset)) {
    return nullptr;
  }
  return base + offset;
}

ret_code output_buffers_layout(const output_layout_request& request, const u64 sizes[4], u8* const planes[4],
                               output_buffers* out) {
  const u32 format = request.format;
  const u32 default_stride = request.mosaic_pairs ? mosaic_row_stride_words(format, request.width)
                                                  : default_line_stride_words(format, request.width);
  i64 stride = request.custom_stride != 0 ? i64{request.custom_stride} : i64{default_stride};
  u64 lines = request.height;
  if (request.mosaic_pairs) {
    // A mosaic line carries two rows of 16-bit samples, the second right
    // behind the first: the stride must hold a whole row.
    if (stride_magnitude(stride) < default_stride) return RC_OUTPUT_BUFFER_TOO_SMALL;
    stride *= 2;
    lines = (lines + 1) / 2;
  }
  if (lines > static_cast<u64>(std::numeric_limits<i32>::max())) return RC_OUTPUT_BUFFER_TOO_SMALL;
  // Halving keeps the sign, so a negative stride halves its magnitude.
  const i64 chroma = request.chroma_subsampling == 1 ? stride / 2 : stride;

  *out = output_buffers{};
  out->strides[0] = stride;
  out->strides[1] = chroma;
  out->strides[2] = chroma;
  out->strides[3] = stride;
  out->height = static_cast<i32>(lines);
  out->flip = 0;

  // The sizes of the planes the picture has, added up, against the size the
  // buffer-size query reports (which never fits for an unrecognised format).
  const u64 need = output_buffer_size({
      .format = format,
      .custom_stride = request.custom_stride,
      .width = request.width,
      .height = request.height,
      .chroma_subsampling = request.chroma_subsampling,
      .components = request.components,
      .mosaic = request.mosaic_pairs,
  });
  u64 sum = 0;
  const u32 summed = std::min(request.record_components, 4u);
  for (u32 i = 0; i < summed; ++i) {
    if (!checked_add(sum, sizes[i], &sum)) return RC_OUTPUT_BUFFER_TOO_SMALL;  // no buffers are that large
  }
  if (need == kSizeUnknown || sum < need) return RC_OUTPUT_BUFFER_TOO_SMALL;

  // The room of each plane: its own size, or its share of plane 0's buffer
  // when a planar output takes every plane from there.
  u64 room[4] = {sizes[0], sizes[1], sizes[2], sizes[3]};
  const u32 n = request.components > 0 ? std::min(static_cast<u32>(request.components), 4u) : 0;
  const bool derive =
      is_planar(format) && (planes[1] == nullptr || planes[2] == nullptr) && planes[0] != nullptr && n >= 2;
  u64 offset[5] = {};
  if (derive) {
    derived_plane_offsets(sizes[0], n, request.chroma_subsampling, offset);
    for (u32 i = 0; i < n; ++i) room[i] = offset[i + 1] - offset[i];
  }

  // Every plane the output writes must hold every line the callback can hand
  // out in it.
  const bool odd_mosaic = request.mosaic_pairs && request.height % 2 != 0;
  const u32 written = planes_written(format, request.mosaic_pairs);
  for (u32 k = 0; k < written; ++k) {
    const bool present = planes[k] != nullptr || (derive && k < n);
    if (!present) continue;  // the callback refuses its lines: the frame fails with -43949
    const u64 footprint = plane_footprint(out->strides[k], lines, odd_mosaic && k == 0);
    if (footprint > room[k]) return RC_OUTPUT_BUFFER_TOO_SMALL;
    const bool own_buffer = !(derive && k < n);
    if (own_buffer && !plane_in_address_space(planes[k], out->strides[k], lines, footprint)) {
      return RC_OUTPUT_BUFFER_TOO_SMALL;
    }
  }
  // The derived planes are placed by plane 0's size.
  if (derive && !plane_in_address_space(planes[0], stride, lines, sizes[0])) return RC_OUTPUT_BUFFER_TOO_SMALL;

  for (u32 k = 0; k < 4; ++k) out->planes[k] = planes[k];
  if (derive) {
    // With a negative stride the caller's pointer is line 0 of plane 0, the
    // highest of its lines, so the buffer starts height - 1 lines below it;
    // each derived plane's line 0 is likewise the highest line of its share.
    // The footprint checks above keep these products in range and plane 0's
    // share at least as large as the lines below its pointer.
    const u64 lines_below = lines == 0 ? 0 : lines - 1;
    const u64 plane0_below = stride < 0 ? stride_magnitude(stride) * 4 * lines_below : 0;
    for (u32 i = 1; i < n; ++i) {
      u64 at = offset[i];
      if (stride < 0) at = at - plane0_below + stride_magnitude(out->strides[i]) * 4 * lines_below;
      out->planes[i] = planes[0] + at;
    }
  }
  return RC_SUCCESS;
}

}  // namespace zorvik
