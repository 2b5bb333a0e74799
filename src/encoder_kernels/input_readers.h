// The input readers: one line of a packed or planar pixel format back into
// component lines (Y, Cb, Cr; the chroma lines of 4:2:2 packings hold one
// sample per pixel pair), each sample with its format's mid-level removed and
// shifted left to the internal precision. The RGB packings also apply the
// forward reversible colour transform. They undo the output writers'
// packings (kernels/output_writers.h, kernels/colour_writers_impl.h).
//
// Every build of the dispatch entries (read_plane_u8, read_plane_u16_generic,
// read_plane_u16, read_plane_u16_nooffset, read_uyvy8, read_v210,
// read_uyvy10, read_s210, read_yuv10_444, read_s410, read_argb, read_rgb8,
// read_rgb8_scalar) is declared by the dispatch table. This header adds the
// plain functions that end their chains, the scalar arithmetic every build
// shares and the vector bodies written once over a build's register
// operations (input_readers_ops*.h).
//
// Rules that hold in every build, so that all builds give the same samples:
// - a sample is (raw - mid) << shift in 32-bit unsigned arithmetic; a shift
//   of 32 or more gives 0 (what the vector shifts give);
// - a 16-bit plane of depth d removes 2^(d-1) only for d in 1 to 16;
// - the colour transform's sums wrap as unsigned 32-bit values;
// - a width or count of 0 or less reads and writes nothing.
//
// Bytes read for a line of n pixels: n or 2n (planes), 4 per pair (UYVY8),
// 5 per pair (UYVY10, S210; an odd last pixel is not read), 16 per six
// pixels plus the words that carry the samples of a last partial group
// (V210), ceil(30n / 8) (the 4:4:4 packings), 4n (ARGB) or 3n (RGB8).
// Exactly the samples of the line are stored.
#pragma once

#include <array>
#include <cstring>

#include "base/base.h"
#include "dispatch/builds.h"
#include "dispatch/dispatch_table.h"
#include "kernels/output_common.h"
#include "kernels/output_writers.h"

namespace zorvik {

// Writable component lines: the `i32* const*` of the readers' entries.
using reader_lines = i32* const*;

// Plain functions that end the builds' chains (baseline instruction set).
void read_plane_u16_tail(i32* dst, const u16* src, u32 shift, i32 count, u32 depth, i32 offset);
void read_v210_tail(reader_lines lines, const u8* src, u32 shift, i32 count);
void read_yuv10_444_tail(reader_lines lines, const u8* src, u32 shift, i32 count, i32 order);
void read_s410_tail(reader_lines lines, const u8* src, u32 shift, i32 count);

namespace input_readers {

// Bytes of the packed groups.
inline constexpr u32 v210_group_bytes = 16;  // 6 pixels
inline constexpr u32 v210_group_pixels = 6;
inline constexpr u32 pair_group_bytes = 5;  // 2 pixels (UYVY10, S210)
inline constexpr u32 group_444_bytes = 15;  // 4 pixels (UYV10_444, YUV10_444, S410)
inline constexpr u32 group_444_pixels = 4;

// ---------------------------------------------------------------- scalar arithmetic

template <class Build>
constexpr i32 sample(u32 raw, i32 mid, u32 shift) {
  return shift >= 32 ? 0 : static_cast<i32>((raw - static_cast<u32>(mid)) << shift);
}

// The mid-level of a 16-bit plane of depth d: 2^(d-1) with the offset flag
// for d in 1 to 16, else 0 (as the 16-bit plane writers use it).
template <class Build>
constexpr i32 plane_u16_mid(u32 depth, i32 offset) {
  return offset != 0 && depth >= 1 && depth <= 16 ? static_cast<i32>(u32{1} << (depth - 1)) : 0;
}

// The forward reversible colour transform of R, G, B already shifted.
template <class Build>
inline void store_forward_rct(reader_lines lines, u32 i, i32 r, i32 g, i32 b) {
  const u32 sum = static_cast<u32>(r) + 2 * static_cast<u32>(g) + static_cast<u32>(b);
  lines[0][i] = static_cast<i32>(sum) >> 2;
  lines[1][i] = static_cast<i32>(static_cast<u32>(b) - static_cast<u32>(g));
  lines[2][i] = static_cast<i32>(static_cast<u32>(r) - static_cast<u32>(g));
}

// One RGB pixel of 8-bit values through the colour transform.
template <class Build>
inline void store_rgb_pixel(reader_lines lines, u32 i, u32 r, u32 g, u32 b, u32 shift) {
  store_forward_rct<Build>(lines, i, sample<Build>(r, mid_level_8bit, shift), sample<Build>(g, mid_level_8bit, shift),
                           sample<Build>(b, mid_level_8bit, shift));
}

// The 10-bit field at `bit` of a group read as a little-endian value (bit 0
// the lowest bit of byte 0) or as a big-endian stream (bit 0 the highest bit
// of byte 0). The field lies within bytes bit / 8 and bit / 8 + 1.
template <class Build>
inline u32 field_le(const u8* group, u32 bit) {
  const u32 unit = group[bit / 8] | static_cast<u32>(group[bit / 8 + 1]) << 8;
  return (unit >> (bit % 8)) & 0x3FF;
}
template <class Build>
inline u32 field_be(const u8* group, u32 bit) {
  const u32 unit = static_cast<u32>(group[bit / 8]) << 8 | group[bit / 8 + 1];
  return (unit >> (6 - bit % 8)) & 0x3FF;
}

// ---------------------------------------------------------------- scalar pieces

template <class Build>
inline void plane_u8_samples(i32* dst, const u8* src, u32 shift, u32 first, u32 end) {
  for (u32 i = first; i < end; ++i) dst[i] = sample<Build>(src[i], mid_level_8bit, shift);
}

template <class Build>
inline void plane_u16_samples(i32* dst, const u16* src, u32 shift, u32 first, u32 end, i32 mid) {
  const u8* bytes = reinterpret_cast<const u8*>(src);
  for (u32 i = first; i < end; ++i) {
    u16 raw;
    std::memcpy(&raw, bytes + 2 * static_cast<u64>(i), sizeof raw);
    dst[i] = sample<Build>(raw, mid, shift);
  }
}

// UYVY8 pairs [first, end): Cb, Y0, Cr, Y1 per 4 bytes.
template <class Build>
inline void uyvy8_pairs(reader_lines lines, const u8* src, u32 shift, u32 first, u32 end) {
  for (u32 k = first; k < end; ++k) {
    const u8* p = src + 4 * static_cast<u64>(k);
    lines[1][k] = sample<Build>(p[0], mid_level_8bit, shift);
    lines[0][2 * k] = sample<Build>(p[1], mid_level_8bit, shift);
    lines[2][k] = sample<Build>(p[2], mid_level_8bit, shift);
    lines[0][2 * k + 1] = sample<Build>(p[3], mid_level_8bit, shift);
  }
}

// UYVY10 (little-endian) or S210 (big-endian) pairs [first, end): the fields
// Cb, Y0, Cr, Y1 at bits 0, 10, 20, 30 of each 5-byte group.
template <class Build, bool big_endian>
inline void pairs_10bit(reader_lines lines, const u8* src, u32 shift, u32 first, u32 end) {
  for (u32 k = first; k < end; ++k) {
    const u8* p = src + pair_group_bytes * static_cast<u64>(k);
    const auto field = [p](u32 bit) { return big_endian ? field_be<Build>(p, bit) : field_le<Build>(p, bit); };
    lines[1][k] = sample<Build>(field(0), mid_level_10bit, shift);
    lines[0][2 * k] = sample<Build>(field(10), mid_level_10bit, shift);
    lines[2][k] = sample<Build>(field(20), mid_level_10bit, shift);
    lines[0][2 * k + 1] = sample<Build>(field(30), mid_level_10bit, shift);
  }
}

// The fields of a V210 group (four little-endian words of three fields each)
// in stream order: the line (0 Y, 1 Cb, 2 Cr) and the sample's index within
// the group's six pixels (Y) or three pairs (Cb, Cr).
struct v210_field {
  u8 line;
  u8 index;
};
inline constexpr v210_field v210_fields[12] = {{1, 0}, {0, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2},
                                               {2, 1}, {0, 3}, {1, 2}, {0, 4}, {2, 2}, {0, 5}};

// The pixel whose presence a V210 field needs: its Y sample's pixel, the
// first pixel of its pair for Cb, the second for Cr.
constexpr u32 v210_field_pixel(v210_field f) { return f.line == 0 ? f.index : 2u * f.index + (f.line == 2 ? 1u : 0u); }

// The word-by-word V210 loop over `count` pixels: every field whose pixel
// lies in the line is stored, so count pixels give count Y, ceil(count / 2)
// Cb and floor(count / 2) Cr samples, and only the words that carry them are
// read. Bits 30-31 of the words are ignored.
template <class Build>
void v210_pixels(reader_lines lines, const u8* src, u32 shift, u32 count) {
  for (u32 group = 0; group * v210_group_pixels < count; ++group) {
    const u8* words = src + v210_group_bytes * static_cast<u64>(group);
    const u32 left = count - group * v210_group_pixels;
    for (u32 f = 0; f < 12; ++f) {
      const v210_field field = v210_fields[f];
      if (v210_field_pixel(field) >= left) continue;
      const u32 index = (field.line == 0 ? v210_group_pixels : v210_group_pixels / 2) * group + field.index;
      lines[field.line][index] =
          sample<Build>(field_le<Build>(words + 4 * (f / 3), 10 * (f % 3)), mid_level_10bit, shift);
    }
  }
}

// The 4:4:4 groups of `count` pixels: each pixel's three samples at bits
// 30k, 30k + 10 and 30k + 20 of its 15-byte group, stored to the lines
// `order_lines` names (in stream order). A last partial group is copied
// into a zeroed block first, so that only the ceil(30 r / 8) bytes its r
// pixels occupy are read.
template <class Build, bool big_endian>
void pixels_444(reader_lines lines, const u8* src, u32 shift, u32 count, const int (&order_lines)[3]) {
  for (u32 first = 0; first < count; first += group_444_pixels, src += group_444_bytes) {
    const u32 pixels = count - first < group_444_pixels ? count - first : group_444_pixels;
    u8 block[16] = {};
    std::memcpy(block, src, pixels == group_444_pixels ? group_444_bytes : (30 * pixels + 7) / 8);
    for (u32 k = 0; k < pixels; ++k) {
      for (u32 c = 0; c < 3; ++c) {
        const u32 bit = 30 * k + 10 * c;
        const u32 raw = big_endian ? field_be<Build>(block, bit) : field_le<Build>(block, bit);
        lines[order_lines[c]][first + k] = sample<Build>(raw, mid_level_10bit, shift);
      }
    }
  }
}

// The component lines of each sample position of a 4:4:4 pixel: YUV10_444
// (Y, Cb, Cr), UYV10_444 and S410 (Cb, Y, Cr).
inline constexpr int order_yuv_lines[3] = {0, 1, 2};
inline constexpr int order_uyv_lines[3] = {1, 0, 2};

// ARGB (flag 0: A, R, G, B) or BGRA (flag set: B, G, R, A) pixels [first, end).
template <class Build>
inline void argb_pixels(reader_lines lines, const u8* src, u32 shift, u32 first, u32 end, i32 bgra) {
  for (u32 i = first; i < end; ++i) {
    const u8* p = src + 4 * static_cast<u64>(i);
    if (bgra != 0) {
      store_rgb_pixel<Build>(lines, i, p[2], p[1], p[0], shift);
    } else {
      store_rgb_pixel<Build>(lines, i, p[1], p[2], p[3], shift);
    }
  }
}

// RGB8 pixels [first, end): R, G, B per 3 bytes.
template <class Build>
inline void rgb8_pixels(reader_lines lines, const u8* src, u32 shift, u32 first, u32 end) {
  for (u32 i = first; i < end; ++i) {
    const u8* p = src + 3 * static_cast<u64>(i);
    store_rgb_pixel<Build>(lines, i, p[0], p[1], p[2], shift);
  }
}

// ---------------------------------------------------------------- 10-bit field shuffles
//
// The vector bodies of the 10-bit packings work on chunks of 16 source bytes
// (a V210 group, a 4:4:4 group, or four pairs read as two overlapping
// 16-byte loads at bytes 0 and 4). One byte shuffle places the two bytes
// that hold each field into a 16-bit lane, a multiply by a power of two
// moves the field to bits 6-15 and a shift right by 6 leaves it alone:
// eight fields per shuffle, lanes 0-3 and 4-7 going to one line or two.

struct field_shuffle {
  std::array<i8, 16> bytes_a{};  // from the load at the chunk's start (-1: none)
  std::array<i8, 16> bytes_b{};  // from the second load (pair chunks only)
  std::array<u16, 8> multiplier{};
};

// Field positions (bit offset within the chunk) of the eight lanes.
using lane_bits = std::array<u32, 8>;

// A shuffle for eight fields of a little-endian (or big-endian) chunk; fields
// whose two bytes lie past byte 15 come from the second load, which starts
// `second_offset` bytes into the chunk.
constexpr field_shuffle make_field_shuffle(const lane_bits& bits, bool big_endian, u32 second_offset = 0) {
  field_shuffle s;
  for (u32 lane = 0; lane < 8; ++lane) {
    const u32 byte = bits[lane] / 8;
    const u32 offset = bits[lane] % 8;
    const bool second = byte + 1 > 15;
    const u32 at = second ? byte - second_offset : byte;
    const i8 low = static_cast<i8>(big_endian ? at + 1 : at);
    const i8 high = static_cast<i8>(big_endian ? at : at + 1);
    std::array<i8, 16>& mine = second ? s.bytes_b : s.bytes_a;
    std::array<i8, 16>& other = second ? s.bytes_a : s.bytes_b;
    mine[2 * lane] = low;
    mine[2 * lane + 1] = high;
    other[2 * lane] = -1;
    other[2 * lane + 1] = -1;
    s.multiplier[lane] = static_cast<u16>(1u << (big_endian ? offset : 6 - offset));
  }
  return s;
}

// V210: lanes Y0-Y5 (Y5 twice more), and Cb0-Cb2, Cr0-Cr2 (each last one
// twice). The word of field f is f / 3, its position 10 (f mod 3).
constexpr u32 v210_bit(u32 f) { return 32 * (f / 3) + 10 * (f % 3); }
inline constexpr lane_bits v210_luma_bits = {v210_bit(1), v210_bit(3),  v210_bit(5),  v210_bit(7),
                                             v210_bit(9), v210_bit(11), v210_bit(11), v210_bit(11)};
inline constexpr lane_bits v210_chroma_bits = {v210_bit(0), v210_bit(4), v210_bit(8),  v210_bit(8),
                                               v210_bit(2), v210_bit(6), v210_bit(10), v210_bit(10)};

// Four pairs of 40 bits: lanes Y0 Y1 of pairs 0-3, and Cb 0-3 | Cr 0-3.
inline constexpr u32 pair_chunk_bytes = 4 * pair_group_bytes;
inline constexpr u32 pair_second_load = pair_chunk_bytes - 16;
constexpr u32 pair_bit(u32 pair, u32 field) { return 40 * pair + 10 * field; }
inline constexpr lane_bits pair_luma_bits = {pair_bit(0, 1), pair_bit(0, 3), pair_bit(1, 1), pair_bit(1, 3),
                                             pair_bit(2, 1), pair_bit(2, 3), pair_bit(3, 1), pair_bit(3, 3)};
inline constexpr lane_bits pair_chroma_bits = {pair_bit(0, 0), pair_bit(1, 0), pair_bit(2, 0), pair_bit(3, 0),
                                               pair_bit(0, 2), pair_bit(1, 2), pair_bit(2, 2), pair_bit(3, 2)};

// A 4:4:4 group: lanes sample 0 of pixels 0-3 | sample 1, and sample 2 of
// pixels 0-3 (repeated).
constexpr u32 bit_444(u32 pixel, u32 sample) { return 30 * pixel + 10 * sample; }
inline constexpr lane_bits first_second_444_bits = {bit_444(0, 0), bit_444(1, 0), bit_444(2, 0), bit_444(3, 0),
                                                    bit_444(0, 1), bit_444(1, 1), bit_444(2, 1), bit_444(3, 1)};
inline constexpr lane_bits third_444_bits = {bit_444(0, 2), bit_444(1, 2), bit_444(2, 2), bit_444(3, 2),
                                             bit_444(0, 2), bit_444(1, 2), bit_444(2, 2), bit_444(3, 2)};

template <bool big_endian>
struct shuffles_10bit {
  static constexpr field_shuffle v210_luma = make_field_shuffle(v210_luma_bits, false);
  static constexpr field_shuffle v210_chroma = make_field_shuffle(v210_chroma_bits, false);
  static constexpr field_shuffle pair_luma = make_field_shuffle(pair_luma_bits, big_endian, pair_second_load);
  static constexpr field_shuffle pair_chroma = make_field_shuffle(pair_chroma_bits, big_endian, pair_second_load);
  static constexpr field_shuffle first_second_444 = make_field_shuffle(first_second_444_bits, big_endian);
  static constexpr field_shuffle third_444 = make_field_shuffle(third_444_bits, big_endian);
};

// ---------------------------------------------------------------- vector bodies
//
// `Ops` is a build's register operations (input_readers_ops*.h): `v` with
// `lanes` 32-bit lanes, loads that widen bytes or 16-bit values to lanes,
// and the chunk operations of the 10-bit packings over `chunks` chunks per
// register. Each body converts whole steps and returns how far it got.

template <class Ops>
struct vector_sample {
  typename Ops::v mid;
  __m128i count;
  vector_sample(i32 mid_level, u32 shift)
      : mid(Ops::splat(mid_level)), count(_mm_cvtsi32_si128(static_cast<int>(shift))) {}
  // A count of 32 or more shifts every bit out, as the scalar rule says.
  typename Ops::v operator()(typename Ops::v raw) const { return Ops::sll(Ops::sub(raw, mid), count); }
};

// 8-bit plane samples in steps of `step` (a multiple of the lanes).
template <class Ops, u32 step>
u32 plane_u8_steps(i32* dst, const u8* src, u32 shift, u32 count) {
  const vector_sample<Ops> convert(mid_level_8bit, shift);
  u32 i = 0;
  for (; i + step <= count; i += step) {
    for (u32 q = 0; q < step; q += Ops::lanes) Ops::store(dst + i + q, convert(Ops::widen_u8(src + i + q)));
  }
  return i;
}

template <class Ops, u32 step>
u32 plane_u16_steps(i32* dst, const u16* src, u32 shift, u32 count, i32 mid) {
  const vector_sample<Ops> convert(mid, shift);
  const u8* bytes = reinterpret_cast<const u8*>(src);
  u32 i = 0;
  for (; i + step <= count; i += step) {
    for (u32 q = 0; q < step; q += Ops::lanes) Ops::store(dst + i + q, convert(Ops::widen_u16(bytes + 2 * u64{i + q})));
  }
  return i;
}

// UYVY8 in steps of 2 * lanes pixels: the luma from the high bytes of the
// 16-bit units, Cb and Cr from bytes 0 and 2 of each 32-bit pair.
template <class Ops>
u32 uyvy8_steps(reader_lines lines, const u8* src, u32 shift, u32 width) {
  const vector_sample<Ops> convert(mid_level_8bit, shift);
  const typename Ops::v low_byte = Ops::splat(0xFF);
  constexpr u32 step = 2 * Ops::lanes;
  u32 i = 0;
  for (; i + step <= width; i += step) {
    const u8* p = src + 2 * u64{i};
    Ops::store(lines[0] + i, convert(Ops::template srli<8>(Ops::widen_u16(p))));
    Ops::store(lines[0] + i + Ops::lanes, convert(Ops::template srli<8>(Ops::widen_u16(p + 2 * Ops::lanes))));
    const typename Ops::v pairs = Ops::load_words(p);
    Ops::store(lines[1] + i / 2, convert(Ops::and_(pairs, low_byte)));
    Ops::store(lines[2] + i / 2, convert(Ops::and_(Ops::template srli<16>(pairs), low_byte)));
  }
  return i;
}

// The colour transform of whole registers of R, G, B bytes.
template <class Ops>
inline void store_rct(reader_lines lines, u32 i, const vector_sample<Ops>& convert, typename Ops::v r,
                      typename Ops::v g, typename Ops::v b) {
  const typename Ops::v rs = convert(r), gs = convert(g), bs = convert(b);
  Ops::store(lines[0] + i, Ops::template sra<2>(Ops::add(Ops::add(rs, Ops::add(gs, gs)), bs)));
  Ops::store(lines[1] + i, Ops::sub(bs, gs));
  Ops::store(lines[2] + i, Ops::sub(rs, gs));
}

// ARGB or BGRA, `lanes` pixels per step: the bytes of each 32-bit pixel.
template <class Ops>
u32 argb_steps(reader_lines lines, const u8* src, u32 shift, u32 width, i32 bgra) {
  const vector_sample<Ops> convert(mid_level_8bit, shift);
  const typename Ops::v low_byte = Ops::splat(0xFF);
  u32 i = 0;
  for (; i + Ops::lanes <= width; i += Ops::lanes) {
    const typename Ops::v px = Ops::load_words(src + 4 * u64{i});
    const typename Ops::v b0 = Ops::and_(px, low_byte);
    const typename Ops::v b1 = Ops::and_(Ops::template srli<8>(px), low_byte);
    const typename Ops::v b2 = Ops::and_(Ops::template srli<16>(px), low_byte);
    const typename Ops::v b3 = Ops::template srli<24>(px);
    if (bgra != 0) {
      store_rct<Ops>(lines, i, convert, b2, b1, b0);
    } else {
      store_rct<Ops>(lines, i, convert, b1, b2, b3);
    }
  }
  return i;
}

// RGB8 in steps of `step` pixels, `lanes` pixels (3 * lanes bytes) per load.
template <class Ops, u32 step>
u32 rgb8_steps(reader_lines lines, const u8* src, u32 shift, u32 width) {
  const vector_sample<Ops> convert(mid_level_8bit, shift);
  const typename Ops::v low_byte = Ops::splat(0xFF);
  u32 i = 0;
  for (; i + step <= width; i += step) {
    for (u32 q = 0; q < step; q += Ops::lanes) {
      const typename Ops::v px = Ops::rgb_pixels(src + 3 * u64{i + q});
      store_rct<Ops>(lines, i + q, convert, Ops::and_(px, low_byte), Ops::and_(Ops::template srli<8>(px), low_byte),
                     Ops::template srli<16>(px));
    }
  }
  return i;
}

// The shuffles of one chunk kind, made into the build's registers once per
// call.
template <class Ops>
struct chunk_shuffle {
  typename Ops::c bytes_a, bytes_b, multiplier;
  explicit chunk_shuffle(const field_shuffle& s)
      : bytes_a(Ops::broadcast(s.bytes_a.data())),
        bytes_b(Ops::broadcast(s.bytes_b.data())),
        multiplier(Ops::broadcast(s.multiplier.data())) {}
  typename Ops::c fields(typename Ops::c a) const { return Ops::fields(Ops::shuffle(a, bytes_a), multiplier); }
  typename Ops::c fields(typename Ops::c a, typename Ops::c b) const {
    return Ops::fields(Ops::or_c(Ops::shuffle(a, bytes_a), Ops::shuffle(b, bytes_b)), multiplier);
  }
};

// V210 groups [0, groups), `chunks` groups per step. The stores of a group
// reach two luma and one chroma sample into the next group, so the caller
// leaves at least the last whole group to the word loop.
template <class Ops>
u32 v210_groups(reader_lines lines, const u8* src, u32 shift, u32 groups) {
  const typename Ops::conversion convert(mid_level_10bit, shift);
  const chunk_shuffle<Ops> luma(shuffles_10bit<false>::v210_luma);
  const chunk_shuffle<Ops> chroma(shuffles_10bit<false>::v210_chroma);
  u32 g = 0;
  for (; g + Ops::chunks <= groups; g += Ops::chunks) {
    const typename Ops::c words = Ops::load_chunks(src + v210_group_bytes * u64{g}, v210_group_bytes);
    const typename Ops::c y = luma.fields(words);
    const typename Ops::c c = chroma.fields(words);
    for (u32 k = 0; k < Ops::chunks; ++k) {
      const u32 group = g + k;
      Ops::emit8(lines[0] + v210_group_pixels * group, Ops::chunk(y, k), convert);
      Ops::emit4x2(lines[1] + 3 * group, lines[2] + 3 * group, Ops::chunk(c, k), convert);
    }
  }
  return g;
}

// UYVY10 or S210 pairs in chunks of four, `chunks` chunks per step, while
// more than one step's pairs remain: the scalar loop always gets the last
// pairs.
template <class Ops, bool big_endian>
u32 pair_chunks(reader_lines lines, const u8* src, u32 shift, u32 pairs) {
  constexpr u32 step = 4 * Ops::chunks;
  if (pairs < 1) return 0;
  const u32 vector_pairs = (pairs - 1) / step * step;
  const typename Ops::conversion convert(mid_level_10bit, shift);
  const chunk_shuffle<Ops> luma(shuffles_10bit<big_endian>::pair_luma);
  const chunk_shuffle<Ops> chroma(shuffles_10bit<big_endian>::pair_chroma);
  for (u32 p = 0; p < vector_pairs; p += step) {
    const u8* at = src + pair_group_bytes * u64{p};
    const typename Ops::c a = Ops::load_chunks(at, pair_chunk_bytes);
    const typename Ops::c b = Ops::load_chunks(at + pair_second_load, pair_chunk_bytes);
    const typename Ops::c y = luma.fields(a, b);
    const typename Ops::c c = chroma.fields(a, b);
    for (u32 k = 0; k < Ops::chunks; ++k) {
      const u32 first = p + 4 * k;
      Ops::emit8(lines[0] + 2 * first, Ops::chunk(y, k), convert);
      Ops::emit4x2(lines[1] + first, lines[2] + first, Ops::chunk(c, k), convert);
    }
  }
  return vector_pairs;
}

// 4:4:4 groups [0, groups), `chunks` per step; each group's load takes one
// byte of the next group, so the caller leaves at least the last whole
// group to the tail. `order_lines` as pixels_444.
template <class Ops, bool big_endian>
u32 groups_444(reader_lines lines, const u8* src, u32 shift, u32 groups, const int (&order_lines)[3]) {
  const typename Ops::conversion convert(mid_level_10bit, shift);
  const chunk_shuffle<Ops> first_second(shuffles_10bit<big_endian>::first_second_444);
  const chunk_shuffle<Ops> third(shuffles_10bit<big_endian>::third_444);
  i32* const a = lines[order_lines[0]];
  i32* const b = lines[order_lines[1]];
  i32* const c = lines[order_lines[2]];
  u32 g = 0;
  for (; g + Ops::chunks <= groups; g += Ops::chunks) {
    const typename Ops::c bytes = Ops::load_chunks(src + group_444_bytes * u64{g}, group_444_bytes);
    const typename Ops::c ab = first_second.fields(bytes);
    const typename Ops::c cc = third.fields(bytes);
    for (u32 k = 0; k < Ops::chunks; ++k) {
      const u32 pixel = group_444_pixels * (g + k);
      Ops::emit4x2(a + pixel, b + pixel, Ops::chunk(ab, k), convert);
      Ops::emit4(c + pixel, Ops::chunk(cc, k), convert);
    }
  }
  return g;
}

// Whole lines of the readers whose vector builds differ only in their
// registers: the vector steps, then the narrower function `rest` (or the
// scalar loop) from where they stopped.
template <class Ops, u32 step, auto rest>
void plane_u8_line(i32* dst, const u8* src, u32 shift, i32 count) {
  if (count < 1) return;
  const u32 done = plane_u8_steps<Ops, step>(dst, src, shift, static_cast<u32>(count));
  rest(dst + done, src + done, shift, count - static_cast<i32>(done));
}

// A 16-bit plane: `rest` gets (dst, src, shift, count, depth, offset); the
// offset flag `offset` 1 for the mid-level of the depth, 0 for none.
template <class Ops, class Build, u32 step, auto rest>
void plane_u16_line(i32* dst, const u16* src, u32 shift, i32 count, u32 depth, i32 offset) {
  if (count < 1) return;
  const i32 mid = plane_u16_mid<Build>(depth, offset);
  const u32 done = plane_u16_steps<Ops, step>(dst, src, shift, static_cast<u32>(count), mid);
  rest(dst + done, src + done, shift, count - static_cast<i32>(done), depth, offset);
}

template <class Ops, class Build, bool big_endian>
void pairs_line(reader_lines lines, const u8* src, u32 shift, i32 width) {
  if (width < 2) return;
  const u32 pairs = static_cast<u32>(width) / 2;
  pairs_10bit<Build, big_endian>(lines, src, shift, pair_chunks<Ops, big_endian>(lines, src, shift, pairs), pairs);
}

template <class Ops, class Build>
void argb_line(reader_lines lines, const u8* src, u32 shift, i32 width, i32 bgra) {
  if (width < 1) return;
  const u32 n = static_cast<u32>(width);
  argb_pixels<Build>(lines, src, shift, argb_steps<Ops>(lines, src, shift, n, bgra), n, bgra);
}

// The lines advanced past `luma` pixels (and `chroma` chroma samples).
struct advanced_lines {
  i32* at[3];
  advanced_lines(reader_lines lines, u32 luma, u32 chroma)
      : at{lines[0] + luma, lines[1] + chroma, lines[2] + chroma} {}
};

template <class Ops, auto rest>
void uyvy8_line(reader_lines lines, const u8* src, u32 shift, i32 width) {
  if (width < 2) return;
  const u32 done = uyvy8_steps<Ops>(lines, src, shift, static_cast<u32>(width));
  const advanced_lines left(lines, done, done / 2);
  rest(left.at, src + 2 * u64{done}, shift, width - static_cast<i32>(done));
}

// The order a 4:4:4 reader works with: an unknown order is reported on the
// standard error stream (by every build and tail that takes part of a line)
// and read as YUV.
template <class Build>
const int (&order_lines_of(i32 order))[3] {
  return packed10::known_packing_order<Build>(order) == packing_order_uyv ? order_uyv_lines : order_yuv_lines;
}

}  // namespace input_readers
}  // namespace zorvik
