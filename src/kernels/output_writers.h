// The plane writers and the packed 10-bit writers.
//
// Every build of the entries below is declared by the dispatch table
// (write_plane_u8, write_plane_u16_generic, write_plane_u16,
// write_plane_u16_nooffset, write_v210, write_uyvy10, write_s210,
// write_yuv10_444, write_s410, each with _avx2 and _avx512 builds). This
// header adds the plain functions that end their chains and the scalar
// pieces shared by the builds, written once as templates over the build tag.
//
// Output sizes for a width of n pixels:
// - plane writers: n bytes (8-bit) or 2n bytes (16-bit);
// - V210: P = n / 2 pairs, 4 words per three pairs, plus P mod 3 + 1 words
//   for an incomplete last block;
// - UYVY10 and S210: 5 bytes per pair, an odd last pixel is dropped;
// - UYV10_444 and YUV10_444: 15 words per 16 pixels, then ceil(30k / 32)
//   words for the last k = n mod 16 pixels;
// - S410: 60 bytes per 16 pixels, then ceil(30k / 8) bytes.
// Nothing is written beyond these bytes and no sample of a pixel at or
// beyond n (or of the chroma of a dropped odd pixel) is read.
#pragma once

#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "dispatch/dispatch_table.h"
#include "kernels/output_common.h"

namespace zorvik {

// Scalar end of every 16-bit plane writer chain: the last `count` samples.
void write_plane_u16_tail(u16* dst, const i32* src, u32 s, i32 count, u32 d, i32 offset);

// Scalar V210 loop over the pairs of n pixels; the baseline build is this,
// the AVX2 build hands it the pixels after its last 24-pixel block.
void write_v210_body(u8* dst, component_lines lines, u32 s, i32 n, i32 clipped);

// The conversion of a 16-bit plane of depth d: mid-level 2^(d-1) when the
// offset flag is set, range [0, 2^d - 1]; a depth outside 1 to 16 gives the
// range [0, 65535] without mid-level.
template <class Build>
sample_conversion<Build> plane_u16_conversion(u32 s, u32 d, i32 offset) {
  const bool depth_valid = d >= 1 && d <= 16;
  const i32 hi = depth_valid ? static_cast<i32>((u32{1} << d) - 1) : 65535;
  const i32 mid = (offset != 0 && depth_valid) ? static_cast<i32>(u32{1} << (d - 1)) : 0;
  return sample_conversion<Build>(s, mid, 0, hi);
}

// The conversion of a V210 line: the full 10-bit range, or [4, 1019] when
// `clipped` is set.
template <class Build>
sample_conversion<Build> v210_conversion(u32 s, i32 clipped) {
  return clipped != 0 ? sample_conversion<Build>(s, mid_level_10bit, v210_clipped_lo, v210_clipped_hi)
                      : conversion_10bit<Build>(s);
}

// Packing orders of write_yuv10_444.
inline constexpr i32 packing_order_yuv = 0;  // Y, Cb, Cr per pixel (YUV10_444)
inline constexpr i32 packing_order_uyv = 1;  // Cb, Y, Cr per pixel (UYV10_444)
inline constexpr const char* unimplemented_packing_order_message =
    "Unimplemented packing order - YUV used by default\n";

namespace packed10 {

template <class Build>
inline void store_le32(u8* p, u32 word) {
  const u8 bytes[4] = {static_cast<u8>(word), static_cast<u8>(word >> 8), static_cast<u8>(word >> 16),
                       static_cast<u8>(word >> 24)};
  std::memcpy(p, bytes, 4);
}

// Packs `count` 10-bit values least significant bit first into 32-bit
// little-endian words: value k takes bits 10k to 10k + 9 of the stream.
// Writes ceil(10 * count / 32) words; the bits after the last value are zero.
template <class Build>
void pack_fields_lsb_words(const u16* values, u32 count, u8* out) {
  u64 acc = 0;
  u32 bits = 0;
  for (u32 k = 0; k < count; ++k) {
    acc |= static_cast<u64>(values[k]) << bits;
    bits += 10;
    if (bits >= 32) {
      store_le32<Build>(out, static_cast<u32>(acc));
      out += 4;
      acc >>= 32;
      bits -= 32;
    }
  }
  if (bits > 0) store_le32<Build>(out, static_cast<u32>(acc));
}

// Packs `count` 10-bit values as a stream of fields most significant bit
// first into bytes. Writes ceil(10 * count / 8) bytes; the bits after the
// last value are zero.
template <class Build>
void pack_fields_msb_bytes(const u16* values, u32 count, u8* out) {
  u32 acc = 0;  // never holds more than 17 bits
  u32 bits = 0;
  for (u32 k = 0; k < count; ++k) {
    acc = (acc << 10) | values[k];
    bits += 10;
    while (bits >= 8) {
      *out++ = static_cast<u8>(acc >> (bits - 8));
      bits -= 8;
    }
    acc &= (u32{1} << bits) - 1;
  }
  if (bits > 0) *out = static_cast<u8>(acc << (8 - bits));
}

// The same stream for a whole number of 32-bit words (count a multiple of
// 16): each word stored most significant byte first.
template <class Build>
void pack_fields_msb_words(const u16* values, u32 count, u8* out) {
  u64 acc = 0;
  u32 bits = 0;
  for (u32 k = 0; k < count; ++k) {
    acc = (acc << 10) | values[k];
    bits += 10;
    if (bits >= 32) {
      const u32 word = static_cast<u32>(acc >> (bits - 32));
      const u8 bytes[4] = {static_cast<u8>(word >> 24), static_cast<u8>(word >> 16), static_cast<u8>(word >> 8),
                           static_cast<u8>(word)};
      std::memcpy(out, bytes, 4);
      out += 4;
      bits -= 32;
      acc &= (u64{1} << bits) - 1;
    }
  }
}

// UYVY10 pairs [first, end): five bytes each, Cb | Y0 << 10 | Cr << 20 |
// Y1 << 30 least significant byte first. dst points at pair 0.
template <class Build>
void write_uyvy10_pairs(u8* dst, component_lines lines, const sample_conversion<Build>& cv, u32 first, u32 end) {
  for (u32 k = first; k < end; ++k) {
    const u64 value = static_cast<u64>(cv(lines[1][k])) | static_cast<u64>(cv(lines[0][2 * k])) << 10 |
                      static_cast<u64>(cv(lines[2][k])) << 20 | static_cast<u64>(cv(lines[0][2 * k + 1])) << 30;
    u8* p = dst + 5 * static_cast<u64>(k);
    for (u32 b = 0; b < 5; ++b) p[b] = static_cast<u8>(value >> (8 * b));
  }
}

// S210 pairs [first, end): five bytes each, Cb << 30 | Y0 << 20 | Cr << 10 |
// Y1 most significant byte first.
template <class Build>
void write_s210_pairs(u8* dst, component_lines lines, const sample_conversion<Build>& cv, u32 first, u32 end) {
  for (u32 k = first; k < end; ++k) {
    const u64 value = static_cast<u64>(cv(lines[1][k])) << 30 | static_cast<u64>(cv(lines[0][2 * k])) << 20 |
                      static_cast<u64>(cv(lines[2][k])) << 10 | static_cast<u64>(cv(lines[0][2 * k + 1]));
    u8* p = dst + 5 * static_cast<u64>(k);
    for (u32 b = 0; b < 5; ++b) p[b] = static_cast<u8>(value >> (8 * (4 - b)));
  }
}

// The three values of each of `count` (at most 16) pixels from pixel `first`
// on, in packing order: (component a, b, c) per pixel, given as line indices.
template <class Build>
void gather_444_values(u16* values, component_lines lines, const sample_conversion<Build>& cv, u32 first, u32 count,
                       int a, int b, int c) {
  for (u32 i = 0; i < count; ++i) {
    values[3 * i] = static_cast<u16>(cv(lines[a][first + i]));
    values[3 * i + 1] = static_cast<u16>(cv(lines[b][first + i]));
    values[3 * i + 2] = static_cast<u16>(cv(lines[c][first + i]));
  }
}

// The last group of a UYV10_444 / YUV10_444 line: `count` pixels from
// `first` on, ceil(30 * count / 32) words at dst.
template <class Build>
void write_yuv10_444_group_scalar(u8* dst, component_lines lines, const sample_conversion<Build>& cv, u32 first,
                                  u32 count, i32 order) {
  u16 values[48];
  if (order == packing_order_uyv) {
    gather_444_values<Build>(values, lines, cv, first, count, 1, 0, 2);
  } else {
    gather_444_values<Build>(values, lines, cv, first, count, 0, 1, 2);
  }
  pack_fields_lsb_words<Build>(values, 3 * count, dst);
}

// The last group of an S410 line: `count` pixels from `first` on,
// ceil(30 * count / 8) bytes at dst.
template <class Build>
void write_s410_group_scalar(u8* dst, component_lines lines, const sample_conversion<Build>& cv, u32 first, u32 count) {
  u16 values[48];
  gather_444_values<Build>(values, lines, cv, first, count, 1, 0, 2);
  pack_fields_msb_bytes<Build>(values, 3 * count, dst);
}

// A UYVY10 or S210 line of a build: whole steps of `step` pairs through the
// build's vector `write_step(dst, y, cb, cr, vector_conversion)`, the pairs
// left through the scalar `write_pairs` (write_uyvy10_pairs or
// write_s210_pairs).
template <class Build, class VectorConversion, u32 step, auto write_step, auto write_pairs>
inline void pairs_line(u8* dst, component_lines lines, u32 s, i32 n) {
  if (n < 2) return;
  const u32 pairs = static_cast<u32>(n) / 2;
  const sample_conversion<Build> cv = conversion_10bit<Build>(s);
  const VectorConversion vcv(cv);
  u32 k = 0;
  for (; k + step <= pairs; k += step) {
    write_step(dst + 5 * k, lines[0] + 2 * k, lines[1] + k, lines[2] + k, vcv);
  }
  write_pairs(dst, lines, cv, k, pairs);
}

// The packing order write_yuv10_444 works with: an order it does not know is
// reported and replaced by YUV.
template <class Build>
i32 known_packing_order(i32 order) {
  if (order == packing_order_yuv || order == packing_order_uyv) return order;
  log_to_stream(stderr, "%s", unimplemented_packing_order_message);
  return packing_order_yuv;
}

// A UYV10_444 / YUV10_444 line of a build: whole groups of 16 pixels
// through the build's vector `write_group(dst, a, b, c, vector_conversion)`
// (the lines of a pixel's three values in stream order, 60 bytes least
// significant bit first), the last group through the scalar code.
template <class Build, class VectorConversion, auto write_group>
inline void yuv10_444_line(u8* dst, component_lines lines, u32 s, i32 n, i32 order) {
  order = known_packing_order<Build>(order);
  if (n < 1) return;
  const sample_conversion<Build> cv = conversion_10bit<Build>(s);
  const VectorConversion vcv(cv);
  const i32* const first = order == packing_order_uyv ? lines[1] : lines[0];
  const i32* const second = order == packing_order_uyv ? lines[0] : lines[1];
  const u32 count = static_cast<u32>(n);
  u32 i = 0;
  for (; i + 16 <= count; i += 16, dst += 60) write_group(dst, first + i, second + i, lines[2] + i, vcv);
  if (i < count) write_yuv10_444_group_scalar<Build>(dst, lines, cv, i, count - i, order);
}

// An S410 line of a build: whole groups of 16 pixels through the build's
// vector `write_group(dst, cb, y, cr, vector_conversion)` (60 bytes most
// significant bit first), the last group through the scalar code.
template <class Build, class VectorConversion, auto write_group>
inline void s410_line(u8* dst, component_lines lines, u32 s, i32 n) {
  if (n < 1) return;
  const sample_conversion<Build> cv = conversion_10bit<Build>(s);
  const VectorConversion vcv(cv);
  const u32 count = static_cast<u32>(n);
  u32 i = 0;
  for (; i + 16 <= count; i += 16, dst += 60) write_group(dst, lines[1] + i, lines[0] + i, lines[2] + i, vcv);
  if (i < count) write_s410_group_scalar<Build>(dst, lines, cv, i, count - i);
}

}  // namespace packed10
}  // namespace zorvik
