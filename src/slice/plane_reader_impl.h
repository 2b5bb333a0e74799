// Template bodies of the plane reader (included at the end of plane_reader.h).
//
// Every helper here is a template over the build tag as well, so that each
// build's translation units keep their own copies.
#pragma once
#include <smmintrin.h>

#include <cstdint>
#include <cstring>

#include "base/base.h"
#include "dispatch/builds.h"
#include "slice/bitreader.h"
#include "slice/dequantiser_shifts.h"
#include "slice/plane_reader_range.h"
#include "slice/plane_reader_shared.h"
#include "slice/slice_tables.h"

namespace zorvik {

// Bits a lane takes per read at most; larger requests (damaged input only,
// refused by the packet decoders before any read) are cut to this.
inline constexpr i32 kPlaneReaderMaxReadBits = 16;

// Moves every bit of x from index p to index p with index bits k and l swapped.
template <class Build, int k, int l>
inline u64 plane_swap_index_bits_t(u64 x) {
  constexpr plane_index_swap swap = plane_index_swap_t<Build>(k, l);
  const u64 t = ((x >> swap.delta) ^ x) & swap.mask;
  return x ^ t ^ (t << swap.delta);
}

// Deals the 64 stream bits of an 8-byte word (loaded big-endian, the first
// stream bit in bit 63) to the four lanes: lane j's 16 bits end up in bits
// 16 * (3 - j) to 16 * (3 - j) + 15, its first bit on top.
//
// Stream bit i sits at word bit b = 63 - i; with b = 4q + r it belongs to lane
// 3 - r as its bit 15 - q, so it has to move to bit 16r + q: the six index
// bits rotate right by two, the two 3-cycles 0 -> 4 -> 2 and 1 -> 5 -> 3 of
// index bits, each done as two swaps.
template <class Build>
inline u64 plane_deal_word_t(u64 word) {
  word = plane_swap_index_bits_t<Build, 0, 4>(word);
  word = plane_swap_index_bits_t<Build, 0, 2>(word);
  word = plane_swap_index_bits_t<Build, 1, 5>(word);
  word = plane_swap_index_bits_t<Build, 1, 3>(word);
  return word;
}

// Lane j's 16 bits of a dealt word.
template <class Build>
inline u32 plane_dealt_lane_t(u64 dealt, int lane) {
  return u32(dealt >> (16 * (3 - lane))) & 0xFFFFu;
}

template <class Build>
inline u64 plane_load_be64_t(const u8* bytes) {
  u64 word;
  std::memcpy(&word, bytes, sizeof word);
  return __builtin_bswap64(word);
}

// The word used once the reader has reached its last word: the readable
// bytes of last_word in a zeroed 8-byte buffer. Reads past the data end get
// this same word again and again.
template <class Build>
inline u64 plane_reader_last_word_t(const plane_reader* r) {
  u8 buffer[8];
  plane_last_unit_t<Build>(buffer, r->last_word, r->last_word_bytes);
  return plane_load_be64_t<Build>(buffer);
}

// The state a run of reads changes, held in registers while the run lasts:
// the four lanes as one vector (lane j in element j), the valid bit count and
// the next word's address. A run loads it from the reader, reads through it
// and stores it back; what only the refill reads (the last word) stays in
// the reader record.
struct plane_cursor {
  __m128i lanes;
  i32 bits;
  std::uintptr_t next;
};

template <class Build>
[[gnu::always_inline]] inline plane_cursor plane_cursor_load_t(const plane_reader* r) {
  return plane_cursor{_mm_loadu_si128(reinterpret_cast<const __m128i*>(r->lanes)), r->bits, r->next};
}

template <class Build>
[[gnu::always_inline]] inline void plane_cursor_store_t(plane_reader* r, const plane_cursor& c) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r->lanes), c.lanes);
  r->bits = c.bits;
  r->next = c.next;
}

// The lanes with the 16 bits of the word at `next` appended right below
// their `bits` valid ones. Out of line and fed with values, so that a cursor
// held in registers by a read loop stays there; the caller then advances
// `next` by 8 (even past the data) and `bits` by 16.
template <class Build>
[[gnu::noinline]] __m128i plane_lanes_refilled_t(__m128i lanes, i32 bits, std::uintptr_t next, const plane_reader* r) {
  // A word before last_word ends at or before the data end, so it is
  // wholly readable.
  const u64 word = next < r->last_word ? plane_load_be64_t<Build>(reinterpret_cast<const u8*>(next))
                                       : plane_reader_last_word_t<Build>(r);
  // Lane j's 16 bits sit at bits 16 * (3 - j): widen to 32-bit elements,
  // reverse their order and put them on top of the lane, then below its
  // valid bits.
  const __m128i dealt = _mm_cvtepu16_epi32(_mm_cvtsi64_si128(static_cast<long long>(plane_deal_word_t<Build>(word))));
  const __m128i fresh = _mm_slli_epi32(_mm_shuffle_epi32(dealt, _MM_SHUFFLE(0, 1, 2, 3)), 16);
  return _mm_or_si128(lanes, _mm_srl_epi32(fresh, _mm_cvtsi32_si128(bits)));
}

// Refills when fewer than 16 bits per lane remain (once per 16 bits per lane
// read); the test stays inline.
template <class Build>
[[gnu::always_inline]] inline void plane_cursor_refill_t(plane_cursor* c, const plane_reader* r) {
  if (c->bits < 16) [[unlikely]] {
    c->lanes = plane_lanes_refilled_t<Build>(c->lanes, c->bits, c->next, r);
    c->next += 8;
    c->bits += 16;
  }
}

// The top n bits (0 to 16) of every lane, then drops them and refills.
template <class Build>
[[gnu::always_inline]] inline __m128i plane_cursor_take_t(plane_cursor* c, const plane_reader* r, i32 n) {
  // A shift by 32 (n = 0) gives 0.
  const __m128i v = _mm_srl_epi32(c->lanes, _mm_cvtsi32_si128(32 - n));
  c->lanes = _mm_sll_epi32(c->lanes, _mm_cvtsi32_si128(n));
  c->bits -= n;
  plane_cursor_refill_t<Build>(c, r);
  return v;
}

// Drops n bits (0 to 16) from every lane, then refills.
template <class Build>
inline void plane_reader_drop_t(plane_reader* r, i32 n) {
  plane_cursor c = plane_cursor_load_t<Build>(r);
  c.lanes = _mm_sll_epi32(c.lanes, _mm_cvtsi32_si128(n));
  c.bits -= n;
  plane_cursor_refill_t<Build>(&c, r);
  plane_cursor_store_t<Build>(r, c);
}

// The top n bits (0 to 16) of every lane, then drops them.
template <class Build>
[[gnu::always_inline]] inline __m128i plane_reader_take_vector_t(plane_reader* r, i32 n) {
  plane_cursor c = plane_cursor_load_t<Build>(r);
  const __m128i v = plane_cursor_take_t<Build>(&c, r, n);
  plane_cursor_store_t<Build>(r, c);
  return v;
}

template <class Build>
void plane_reader_init_t(plane_reader* r, const u8* start, i32 length, const u8* end) {
  const plane_reader_range g = plane_reader_range_t<Build, 8>(start, length, end);
  const std::uintptr_t offset = g.offset;
  r->next = g.unit0 + 16;
  r->bits = 32 - 2 * i32(offset);
  r->last_word = g.last_unit;
  r->last_word_bytes = g.last_unit_bytes;
  u8 buffer[16] = {};
  plane_reader_first_units_t<Build, 8>(buffer, start, end, g);
  const u64 dealt_high = plane_deal_word_t<Build>(plane_load_be64_t<Build>(buffer));
  const u64 dealt_low = plane_deal_word_t<Build>(plane_load_be64_t<Build>(buffer + 8));
  for (int j = 0; j < 4; ++j) {
    const u32 lane = (plane_dealt_lane_t<Build>(dealt_high, j) << 16) | plane_dealt_lane_t<Build>(dealt_low, j);
    r->lanes[j] = lane << (2 * offset);
  }
}

template <class Build>
void plane_reader_skip_t(plane_reader* r, i64 n) {
  if (n <= 0) return;
  if (n > kPlaneReaderMaxSkipBits) n = kPlaneReaderMaxSkipBits;
  i64 words = n / 16;
  if (words > 2) {
    // The buffered bits (at most 32 per lane) precede the word at next, so
    // jumping w words drops 16 * w bits per lane that follow them.
    r->next += 8 * std::uintptr_t(words - 2);
    words = 2;
  }
  for (i64 k = 0; k < words; ++k) plane_reader_drop_t<Build>(r, 16);
  plane_reader_drop_t<Build>(r, i32(n % 16));
}

template <class Build>
void plane_reader_align_t(plane_reader* r) {
  plane_reader_drop_t<Build>(r, r->bits & 1);
}

template <class Build>
i64 plane_reader_consumed_bits_t(const plane_reader* r, const u8* start) {
  return plane_consumed_bits_t<Build>(r->next, start, r->bits);
}

// The dequantisers run the same branch-free code on all four lanes; what
// depends only on T and the shift is worked out once, per call of the single
// reads below or per band line in the packet decoder, which holds the
// constants for a whole run of code groups. Shifts in unsigned arithmetic, by
// less than 32 bits; a value shifted by 32 or more bits in all is 0.
struct plane_dequantiser {
  __m128i right;     // uniform: right shift of the product (a shift count)
  __m128i left;      // left shift of the value (a shift count below 32)
  __m128i keep;      // all ones, or 0 when the value is shifted out
  __m128i midpoint;  // deadzone: the half-step bit for nonzero values, shifted
};

// Deadzone: c = ((v << T) | midpoint) << shift for nonzero v.
template <class Build>
inline plane_dequantiser plane_dequantiser_of_t(const dequantiser_shifts& d) {
  return {_mm_cvtsi32_si128(d.right), _mm_cvtsi32_si128(d.left), _mm_set1_epi32(d.keep), _mm_set1_epi32(d.midpoint)};
}

template <class Build>
inline plane_dequantiser plane_deadzone_of_t(i32 T, i32 shift) {
  return plane_dequantiser_of_t<Build>(deadzone_shifts_t<Build>(T, shift));
}

// Uniform: c = (((v * F[m - 1]) mod 2^32) >> (16 - T)) << shift, the factor
// F looked up per code group (plane_uniform_factor_t).
template <class Build>
inline plane_dequantiser plane_uniform_of_t(i32 T, i32 shift) {
  return plane_dequantiser_of_t<Build>(uniform_shifts_t<Build>(T, shift));
}

// The uniform factor of m bit-planes in every element (m beyond the table's
// 16 entries takes its last one, 0).
template <class Build>
inline __m128i plane_uniform_factor_t(i32 m) {
  return _mm_set1_epi32(i32(uniform_factor_of_t<Build>(m)));
}

// The dequantisers on all four lanes at once.
template <class Build>
[[gnu::always_inline]] inline __m128i plane_deadzone_vector_t(__m128i v, const plane_dequantiser& q) {
  return plane_deadzone_lanes_t<Build>(v, q.left, q.keep, q.midpoint);
}

template <class Build>
[[gnu::always_inline]] inline __m128i plane_uniform_vector_t(__m128i v, __m128i factor, const plane_dequantiser& q) {
  return plane_uniform_lanes_t<Build>(v, factor, q.right, q.left, q.keep);
}

// n bits per lane (0 to 16) with the sign bit first: the n - 1 magnitude bits
// below it, and in *negative all ones for the lanes whose sign bit is 1. With
// n = 0 the magnitude is 0 (and the mask meaningless).
template <class Build>
[[gnu::always_inline]] inline __m128i plane_cursor_take_signed_t(plane_cursor* c, const plane_reader* r, i32 n,
                                                                 __m128i* negative) {
  *negative = _mm_srai_epi32(c->lanes, 31);
  // A shift by 32 or 33 (n = 1 or 0) gives 0.
  const __m128i magnitude = _mm_srl_epi32(_mm_slli_epi32(c->lanes, 1), _mm_cvtsi32_si128(33 - n));
  c->lanes = _mm_sll_epi32(c->lanes, _mm_cvtsi32_si128(n));
  c->bits -= n;
  plane_cursor_refill_t<Build>(c, r);
  return magnitude;
}

// Single reads: each runs one code group through a cursor of its own.
template <class Build>
void plane_read_deadzone_t(plane_reader* r, i32 group[4], i32 m, i32 T, i32 shift) {
  const plane_dequantiser q = plane_deadzone_of_t<Build>(T, shift);
  const i32 bits = plane_clamp_count_t<Build>(m, kPlaneReaderMaxReadBits);
  const __m128i v = plane_reader_take_vector_t<Build>(r, bits);
  plane_store_group_t<Build>(group, plane_deadzone_vector_t<Build>(v, q));
}

template <class Build>
void plane_read_deadzone_signed_t(plane_reader* r, i32 group[4], i32 n, i32 T, i32 shift) {
  const plane_dequantiser q = plane_deadzone_of_t<Build>(T, shift);
  const i32 bits = plane_clamp_count_t<Build>(n, kPlaneReaderMaxReadBits);
  plane_cursor c = plane_cursor_load_t<Build>(r);
  __m128i negative;
  const __m128i magnitude = plane_cursor_take_signed_t<Build>(&c, r, bits, &negative);
  plane_cursor_store_t<Build>(r, c);
  plane_store_group_t<Build>(group,
                             plane_apply_negative_t<Build>(plane_deadzone_vector_t<Build>(magnitude, q), negative));
}

template <class Build>
void plane_read_uniform_t(plane_reader* r, i32 group[4], i32 m, i32 T, i32 shift) {
  const plane_dequantiser q = plane_uniform_of_t<Build>(T, shift);
  const i32 bits = plane_clamp_count_t<Build>(m, kPlaneReaderMaxReadBits);
  const __m128i v = plane_reader_take_vector_t<Build>(r, bits);
  plane_store_group_t<Build>(group, plane_uniform_vector_t<Build>(v, plane_uniform_factor_t<Build>(m), q));
}

template <class Build>
void plane_read_uniform_signed_t(plane_reader* r, i32 group[4], i32 n, i32 T, i32 shift) {
  const plane_dequantiser q = plane_uniform_of_t<Build>(T, shift);
  const i32 bits = plane_clamp_count_t<Build>(n, kPlaneReaderMaxReadBits);
  plane_cursor c = plane_cursor_load_t<Build>(r);
  __m128i negative;
  const __m128i magnitude = plane_cursor_take_signed_t<Build>(&c, r, bits, &negative);
  plane_cursor_store_t<Build>(r, c);
  // The factor is that of the m = n - 1 magnitude bit-planes.
  const __m128i factor = plane_uniform_factor_t<Build>(n <= 0 ? 0 : n - 1);
  plane_store_group_t<Build>(
      group, plane_apply_negative_t<Build>(plane_uniform_vector_t<Build>(magnitude, factor, q), negative));
}

// Signs from the separate sign sub-packet for four values: the lanes above
// zero take the next sign bits in lane order through sign_spread_table (whose
// -1, 0 and +1 act through a sign operation), the other lanes become 0; one
// bit per lane above zero is consumed. The reader is the caller's, typically
// a local copy held in registers for a run of code groups.
template <class Build>
[[gnu::always_inline]] inline __m128i plane_signs_vector_t(__m128i values, bitreader* signs) {
  const u32 mask = u32(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(values, _mm_setzero_si128()))));
  const u32 index = (mask << 4) | u32(signs->cache >> 60);
  i32 spread_bytes;
  std::memcpy(&spread_bytes, sign_spread_table[index], sizeof spread_bytes);
  const __m128i spread = _mm_cvtepi8_epi32(_mm_cvtsi32_si128(spread_bytes));
  bitreader_drop_t<Build>(signs, u32(__builtin_popcount(mask)));
  return _mm_sign_epi32(values, spread);
}

template <class Build>
void plane_apply_signs_t(i32 group[4], bitreader* signs) {
  const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
  plane_store_group_t<Build>(group, plane_signs_vector_t<Build>(values, signs));
}

}  // namespace zorvik
