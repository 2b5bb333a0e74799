// The wide plane reader of the vector builds: the reader of a data
// sub-packet's interleaved bit-planes with four 64-bit lanes, the single-group
// reads on top of it (the same meaning as the baseline reads of
// plane_reader.h), the paired reads that take the bits of two consecutive
// code groups in one step (magnitudes only, or each lane's sign bit and
// magnitude bits), and the sign step of a pair from the sign sub-packet.
//
// Stream layout, as in the baseline reader: bit i of the data sub-packet
// (bytes in address order, each byte MSB first) belongs to lane i mod 4 and is
// bit i div 4 of that lane's own sequence, so every 8-byte word gives sixteen
// bits to each lane and every 16-byte block thirty-two.
//
// The four lanes live in one 256-bit register, lane j in 64-bit element j,
// each holding its unread bits MSB-aligned (the bits below the valid ones
// zero). The first load deals 32 bytes (64 bits per lane); afterwards every
// read, skip or alignment that leaves fewer than 32 valid bits per lane
// refills 32 bits per lane from the next 16-byte block. So 32 to 63 bits per
// lane are valid after every operation and a read of up to 32 bits per lane
// takes its bits from the top 32 bits of each lane, exactly. Reads ask for
// 0 to 32 bits per lane; counts outside are cut to that range.
//
// The reader never touches a byte before `start` or at or past `end`: the
// first load copies the in-range bytes of start's block pair into a zeroed
// buffer, and every refill at or past the last block (the one holding the
// data's last byte) takes the readable bytes of that block in a zeroed buffer,
// so reads past the data return the last block's bits again and again.
//
// Everything is a template over the build tag (dispatch/builds.h),
// instantiated with build_avx2 in the AVX2 sources and with build_avx512 in
// the AVX-512 sources, so that each build keeps its own copies. The header
// holds AVX2 code only and must not be included by a baseline source.
#pragma once

#if !defined(__AVX2__)
#  error "slice/plane_reader_wide.h holds AVX2 code: include it only from *_avx2.cpp or *_avx512.cpp sources"
#endif

#include <immintrin.h>

#include <array>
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

struct plane_reader_wide {
  alignas(32) u64 lanes[4];   // unread bits of lanes 0..3, next bit in bit 63
  std::uintptr_t next;        // address of the next 16-byte block to load (a multiple of 16)
  std::uintptr_t last_block;  // data end rounded down to a multiple of 16
  i32 last_block_bytes;       // readable bytes of last_block: 16, or 0 to 15
  i32 bits;                   // valid bits per lane, 32 to 63 after every operation
};

// Entry i is the four bits of i in reverse order: with it the top byte of the
// sign reader (first sign bit on top) turns into a byte whose bit 0 is the
// first sign bit, one nibble at a time. The pair sign step below no longer
// needs that order; the table stays for the code that does.
consteval std::array<u32, 16> make_nibble_reverse_table() {
  std::array<u32, 16> table{};
  for (u32 i = 0; i < 16; ++i) {
    table[i] = ((i & 1) << 3) | ((i & 2) << 1) | ((i & 4) >> 1) | ((i & 8) >> 3);
  }
  return table;
}
inline constexpr std::array<u32, 16> nibble_reverse_table = make_nibble_reverse_table();

// Entry `mask` holds in byte i the number of set bits of mask below bit i:
// the place in the sign sub-packet of value i's sign bit when the values of
// mask take one sign bit each, in value order. It puts the sign bits of a
// pair on their values without a bit deposit, which is slow on some
// processors.
consteval std::array<u64, 256> make_sign_rank_table() {
  std::array<u64, 256> table{};
  for (u32 mask = 0; mask < 256; ++mask) {
    u64 ranks = 0;
    for (u32 i = 0; i < 8; ++i) ranks |= u64(__builtin_popcount(mask & ((1u << i) - 1))) << (8 * i);
    table[mask] = ranks;
  }
  return table;
}
alignas(64) inline constexpr std::array<u64, 256> sign_rank_table = make_sign_rank_table();

// Bits a lane takes per read at most.
inline constexpr i32 kPlaneReaderWideMaxReadBits = 32;

// ------------------------------------------------------------------ dealing

// Moves every bit of both 64-bit halves of x from index p to index p with
// index bits k and l swapped.
template <class Build, int k, int l>
[[gnu::always_inline]] inline __m128i plane_wide_swap_index_bits_t(__m128i x) {
  constexpr plane_index_swap swap = plane_index_swap_t<Build>(k, l);
  const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi64(x, swap.delta), x), _mm_set1_epi64x(i64(swap.mask)));
  return _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, swap.delta));
}

// Deals the 128 stream bits of a 16-byte block to the lanes: 64-bit element j
// of the result holds lane j's 32 new bits in its low half, the first bit on
// top (bit 31); the block's first 8 bytes give the upper 16 of them, the next
// 8 bytes the lower 16.
//
// Each 8-byte half is read big-endian (the first stream bit in bit 63). Stream
// bit i then sits at bit b = 63 - i; with b = 4q + r it belongs to lane 3 - r
// as its bit 15 - q, so it moves to bit 16r + q: the six index bits rotate
// right by two, the two 3-cycles 0 -> 4 -> 2 and 1 -> 5 -> 3, each done as two
// swaps. Lane j's 16 bits of each half then sit at bits 16 * (3 - j), and one
// byte shuffle joins the two halves' fields of every lane.
//
// plane_wide_deal_words_t gives the same 32 bits per lane as four 32-bit
// elements, lane j in element j.
template <class Build>
[[gnu::always_inline]] inline __m128i plane_wide_deal_words_t(__m128i block) {
  __m128i words = _mm_shuffle_epi8(block, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
  words = plane_wide_swap_index_bits_t<Build, 0, 4>(words);
  words = plane_wide_swap_index_bits_t<Build, 0, 2>(words);
  words = plane_wide_swap_index_bits_t<Build, 1, 5>(words);
  words = plane_wide_swap_index_bits_t<Build, 1, 3>(words);
  return _mm_shuffle_epi8(words, _mm_setr_epi8(14, 15, 6, 7, 12, 13, 4, 5, 10, 11, 2, 3, 8, 9, 0, 1));
}

template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_deal_block_t(__m128i block) {
  return _mm256_cvtepu32_epi64(plane_wide_deal_words_t<Build>(block));
}

// The block used once the reader has reached its last block: the readable
// bytes of last_block in a zeroed 16-byte buffer. Reads past the data end get
// this same block again and again. Out of line: it runs at most at the tail
// of a packet.
template <class Build>
[[gnu::noinline]] __m128i plane_wide_last_block_t(const plane_reader_wide* r) {
  alignas(16) u8 buffer[16];
  plane_last_unit_t<Build>(buffer, r->last_block, r->last_block_bytes);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(buffer));
}

// ------------------------------------------------------------------ cursor

// The state a run of reads changes, held in registers while the run lasts:
// the four lanes, the valid bit count and the next block's address. A run
// loads it from the reader, reads through it and stores it back; what only
// the refill reads (the last block) stays in the reader record.
struct plane_wide_cursor {
  __m256i lanes;
  i32 bits;
  std::uintptr_t next;
};

template <class Build>
[[gnu::always_inline]] inline plane_wide_cursor plane_wide_cursor_load_t(const plane_reader_wide* r) {
  return plane_wide_cursor{_mm256_load_si256(reinterpret_cast<const __m256i*>(r->lanes)), r->bits, r->next};
}

template <class Build>
[[gnu::always_inline]] inline void plane_wide_cursor_store_t(plane_reader_wide* r, const plane_wide_cursor& c) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(r->lanes), c.lanes);
  r->bits = c.bits;
  r->next = c.next;
}

// Refills when fewer than 32 bits per lane remain: the 32 new bits of every
// lane go right below its valid ones; `next` advances by 16 even past the
// data. A block before last_block ends at or before the data end, so it is
// wholly readable.
template <class Build>
[[gnu::always_inline]] inline void plane_wide_cursor_refill_t(plane_wide_cursor* c, const plane_reader_wide* r) {
  if (c->bits < 32) {
    const __m128i block = c->next < r->last_block ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(c->next))
                                                  : plane_wide_last_block_t<Build>(r);
    // bits is 0 to 31 here: the new bits move up by 32 - bits (1 to 32).
    const __m256i fresh = _mm256_sll_epi64(plane_wide_deal_block_t<Build>(block), _mm_cvtsi32_si128(32 - c->bits));
    c->lanes = _mm256_or_si256(c->lanes, fresh);
    c->next += 16;
    c->bits += 32;
  }
}

// The top 32 bits of every lane, twice: elements j and 4 + j hold lane j's.
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_top_twice_t(__m256i lanes) {
  return _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7));
}

// The top 32 bits of every lane, lane j in element j.
template <class Build>
[[gnu::always_inline]] inline __m128i plane_wide_top_t(__m256i lanes) {
  return _mm256_castsi256_si128(plane_wide_top_twice_t<Build>(lanes));
}

// Drops n bits (0 to 32) from every lane, then refills.
template <class Build>
[[gnu::always_inline]] inline void plane_wide_cursor_drop_t(plane_wide_cursor* c, const plane_reader_wide* r, i32 n) {
  c->lanes = _mm256_sll_epi64(c->lanes, _mm_cvtsi32_si128(n));
  c->bits -= n;
  plane_wide_cursor_refill_t<Build>(c, r);
}

// The top n bits (0 to 32) of every lane, then drops them and refills.
template <class Build>
[[gnu::always_inline]] inline __m128i plane_wide_cursor_take_t(plane_wide_cursor* c, const plane_reader_wide* r,
                                                               i32 n) {
  // A shift by 32 (n = 0) gives 0.
  const __m128i v = _mm_srl_epi32(plane_wide_top_t<Build>(c->lanes), _mm_cvtsi32_si128(32 - n));
  plane_wide_cursor_drop_t<Build>(c, r, n);
  return v;
}

// n bits per lane (0 to 32) with the sign bit first: the n - 1 magnitude bits
// below it, and in *negative all ones for the lanes whose sign bit is 1. With
// n = 0 the magnitude is 0 (and the mask meaningless).
template <class Build>
[[gnu::always_inline]] inline __m128i plane_wide_cursor_take_signed_t(plane_wide_cursor* c, const plane_reader_wide* r,
                                                                      i32 n, __m128i* negative) {
  const __m128i top = plane_wide_top_t<Build>(c->lanes);
  *negative = _mm_srai_epi32(top, 31);
  // A shift by 32 or 33 (n = 1 or 0) gives 0.
  const __m128i magnitude = _mm_srl_epi32(_mm_slli_epi32(top, 1), _mm_cvtsi32_si128(33 - n));
  plane_wide_cursor_drop_t<Build>(c, r, n);
  return magnitude;
}

// ------------------------------------------------------------ dequantisers

// What the dequantisers need of T and the shift, worked out once per call of
// the reads below (or per band line by a packet decoder that holds the
// constants for a run of code groups), from the same shift counts as the
// baseline reader's (dequantiser_shifts.h), so both give the same values for
// every T and shift.
struct plane_wide_dequantiser {
  __m128i right;     // uniform: right shift of the product (a shift count)
  __m128i left;      // left shift of the value (a shift count below 32)
  __m256i keep;      // all ones, or 0 when the value is shifted out
  __m256i midpoint;  // deadzone: the half-step bit for nonzero values, shifted
};

// Deadzone: c = ((v << T) | midpoint) << shift for nonzero v, with the
// midpoint 1 << (T - 1) when T > 0.
template <class Build>
inline plane_wide_dequantiser plane_wide_dequantiser_of_t(const dequantiser_shifts& d) {
  return {_mm_cvtsi32_si128(d.right), _mm_cvtsi32_si128(d.left), _mm256_set1_epi32(d.keep),
          _mm256_set1_epi32(d.midpoint)};
}

template <class Build>
inline plane_wide_dequantiser plane_wide_deadzone_of_t(i32 T, i32 shift) {
  return plane_wide_dequantiser_of_t<Build>(deadzone_shifts_t<Build>(T, shift));
}

// Uniform: c = (((v * F) mod 2^32) >> (16 - T)) << shift, the factor F of
// the group's m looked up per group (plane_wide_uniform_factor_t); T above 16
// shifts left by T - 16 instead.
template <class Build>
inline plane_wide_dequantiser plane_wide_uniform_of_t(i32 T, i32 shift) {
  return plane_wide_dequantiser_of_t<Build>(uniform_shifts_t<Build>(T, shift));
}

template <class Build>
[[gnu::always_inline]] inline __m128i plane_wide_deadzone_vector_t(__m128i v, const plane_wide_dequantiser& q) {
  return plane_deadzone_lanes_t<Build>(v, q.left, _mm256_castsi256_si128(q.keep), _mm256_castsi256_si128(q.midpoint));
}

// The deadzone dequantiser on eight values at once (two code groups).
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_deadzone_vector_t(__m256i v, const plane_wide_dequantiser& q) {
  const __m256i shifted = _mm256_and_si256(_mm256_sll_epi32(v, q.left), q.keep);
  const __m256i nonzero = _mm256_andnot_si256(_mm256_cmpeq_epi32(v, _mm256_setzero_si256()), q.midpoint);
  return _mm256_or_si256(shifted, nonzero);
}

// The uniform dequantiser on eight values at once, each with its own factor.
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_uniform_vector_t(__m256i v, __m256i factor,
                                                                  const plane_wide_dequantiser& q) {
  const __m256i product = _mm256_mullo_epi32(v, factor);
  return _mm256_and_si256(_mm256_sll_epi32(_mm256_srl_epi32(product, q.right), q.left), q.keep);
}

template <class Build>
[[gnu::always_inline]] inline __m128i plane_wide_uniform_vector_t(__m128i v, u32 factor,
                                                                  const plane_wide_dequantiser& q) {
  return plane_uniform_lanes_t<Build>(v, _mm_set1_epi32(i32(factor)), q.right, q.left, _mm256_castsi256_si128(q.keep));
}

// The factors of a pair: that of m1 for the first group's four values, that
// of m2 for the second's.
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_pair_factors_t(i32 m1, i32 m2) {
  return _mm256_set_m128i(_mm_set1_epi32(i32(uniform_factor_of_t<Build>(m2))),
                          _mm_set1_epi32(i32(uniform_factor_of_t<Build>(m1))));
}

// The values negated in the elements of negative (a zero value stays 0).
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_apply_negative_t(__m256i value, __m256i negative) {
  return _mm256_sub_epi32(_mm256_xor_si256(value, negative), negative);
}

// ------------------------------------------------------------- the reader

// Reader on `length` bytes at `start` (any address); `end` is the first byte
// that must not be read. A negative length or an end at or before start gives
// an empty range whose lanes read zeros.
template <class Build>
void plane_reader_wide_init_t(plane_reader_wide* r, const u8* start, i32 length, const u8* end) {
  const plane_reader_range g = plane_reader_range_t<Build, 16>(start, length, end);
  const std::uintptr_t offset = g.offset;
  r->next = g.unit0 + 32;
  r->bits = 64 - 2 * i32(offset);
  r->last_block = g.last_unit;
  r->last_block_bytes = g.last_unit_bytes;
  alignas(16) u8 buffer[32] = {};
  plane_reader_first_units_t<Build, 16>(buffer, start, end, g);
  const __m256i high = plane_wide_deal_block_t<Build>(_mm_load_si128(reinterpret_cast<const __m128i*>(buffer)));
  const __m256i low = plane_wide_deal_block_t<Build>(_mm_load_si128(reinterpret_cast<const __m128i*>(buffer + 16)));
  const __m256i lanes = _mm256_or_si256(_mm256_slli_epi64(high, 32), low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(r->lanes), _mm256_sll_epi64(lanes, _mm_cvtsi32_si128(i32(2 * offset))));
}

// Drops n bits (n >= 0) from every lane; whole blocks beyond the buffered
// bits are jumped without being read.
template <class Build>
void plane_reader_wide_skip_t(plane_reader_wide* r, i64 n) {
  if (n <= 0) return;
  if (n > kPlaneReaderMaxSkipBits) n = kPlaneReaderMaxSkipBits;
  i64 blocks = n / 32;
  if (blocks > 2) {
    // The buffered bits (at most 63 per lane) precede the block at next, and
    // the two 32-bit drops below consume all of them, so jumping b blocks
    // drops the 32 * b bits per lane that follow them.
    r->next += 16 * std::uintptr_t(blocks - 2);
    blocks = 2;
  }
  plane_wide_cursor c = plane_wide_cursor_load_t<Build>(r);
  for (i64 k = 0; k < blocks; ++k) plane_wide_cursor_drop_t<Build>(&c, r, 32);
  plane_wide_cursor_drop_t<Build>(&c, r, i32(n % 32));
  plane_wide_cursor_store_t<Build>(r, c);
}

// Drops one bit per lane when the valid bit count is odd, so that the four
// lanes together have consumed whole bytes (every load adds an even count).
template <class Build>
void plane_reader_wide_align_t(plane_reader_wide* r) {
  plane_wide_cursor c = plane_wide_cursor_load_t<Build>(r);
  plane_wide_cursor_drop_t<Build>(&c, r, c.bits & 1);
  plane_wide_cursor_store_t<Build>(r, c);
}

// Data bits consumed since plane_reader_wide_init_t(start, ...), all four
// lanes together: 4 * (2 * (next - start) - bits), as for the baseline reader.
template <class Build>
i64 plane_reader_wide_consumed_bits_t(const plane_reader_wide* r, const u8* start) {
  return plane_consumed_bits_t<Build>(r->next, start, r->bits);
}

// ------------------------------------------------------- single-group reads

// m bits per lane, deadzone dequantiser; writes the four non-negative values
// to group.
template <class Build>
void plane_read_wide_deadzone_t(plane_reader_wide* r, i32 group[4], i32 m, i32 T, i32 shift) {
  const plane_wide_dequantiser q = plane_wide_deadzone_of_t<Build>(T, shift);
  const i32 bits = plane_clamp_count_t<Build>(m, kPlaneReaderWideMaxReadBits);
  plane_wide_cursor c = plane_wide_cursor_load_t<Build>(r);
  const __m128i v = plane_wide_cursor_take_t<Build>(&c, r, bits);
  plane_wide_cursor_store_t<Build>(r, c);
  plane_store_group_t<Build>(group, plane_wide_deadzone_vector_t<Build>(v, q));
}

// n = m + 1 bits per lane, the sign bit first (1 = negative); deadzone
// dequantiser, negated when the sign bit is set (a zero magnitude stays 0).
template <class Build>
void plane_read_wide_deadzone_signed_t(plane_reader_wide* r, i32 group[4], i32 n, i32 T, i32 shift) {
  const plane_wide_dequantiser q = plane_wide_deadzone_of_t<Build>(T, shift);
  const i32 bits = plane_clamp_count_t<Build>(n, kPlaneReaderWideMaxReadBits);
  plane_wide_cursor c = plane_wide_cursor_load_t<Build>(r);
  __m128i negative;
  const __m128i magnitude = plane_wide_cursor_take_signed_t<Build>(&c, r, bits, &negative);
  plane_wide_cursor_store_t<Build>(r, c);
  plane_store_group_t<Build>(
      group, plane_apply_negative_t<Build>(plane_wide_deadzone_vector_t<Build>(magnitude, q), negative));
}

// m bits per lane, uniform dequantiser with the factor of m; writes the four
// non-negative values to group.
template <class Build>
void plane_read_wide_uniform_t(plane_reader_wide* r, i32 group[4], i32 m, i32 T, i32 shift) {
  const plane_wide_dequantiser q = plane_wide_uniform_of_t<Build>(T, shift);
  const i32 bits = plane_clamp_count_t<Build>(m, kPlaneReaderWideMaxReadBits);
  plane_wide_cursor c = plane_wide_cursor_load_t<Build>(r);
  const __m128i v = plane_wide_cursor_take_t<Build>(&c, r, bits);
  plane_wide_cursor_store_t<Build>(r, c);
  plane_store_group_t<Build>(group, plane_wide_uniform_vector_t<Build>(v, uniform_factor_of_t<Build>(m), q));
}

// n = m + 1 bits per lane, sign first; uniform dequantiser with the factor of
// the n - 1 magnitude bit-planes, negated when the sign bit is set.
template <class Build>
void plane_read_wide_uniform_signed_t(plane_reader_wide* r, i32 group[4], i32 n, i32 T, i32 shift) {
  const plane_wide_dequantiser q = plane_wide_uniform_of_t<Build>(T, shift);
  const i32 bits = plane_clamp_count_t<Build>(n, kPlaneReaderWideMaxReadBits);
  plane_wide_cursor c = plane_wide_cursor_load_t<Build>(r);
  __m128i negative;
  const __m128i magnitude = plane_wide_cursor_take_signed_t<Build>(&c, r, bits, &negative);
  plane_wide_cursor_store_t<Build>(r, c);
  const u32 factor = uniform_factor_of_t<Build>(n <= 0 ? 0 : n - 1);
  plane_store_group_t<Build>(
      group, plane_apply_negative_t<Build>(plane_wide_uniform_vector_t<Build>(magnitude, factor, q), negative));
}

// ------------------------------------------------------------- paired read

// Reads of two consecutive code groups whose bits fit the top 32 of every
// lane (c1 + c2 <= 32 bits per lane in all, c1 for the first group): `lead`
// holds 0 in elements 0..3 and c1 in 4..7, so that shifting the top bits of
// lane j left by it brings either group's first bit on top, in element j for
// the first group and 4 + j for the second; `tail` holds the right shift that
// then leaves a group's bits (32 - c) or, behind a sign bit, its magnitude
// bits (33 - c). Variable shifts by 32 or more give 0, so c = 0 reads nothing.
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_cursor_take_shifted_pair_t(plane_wide_cursor* c,
                                                                            const plane_reader_wide* r, __m256i lead,
                                                                            __m256i tail, i32 total) {
  const __m256i v = _mm256_srlv_epi32(_mm256_sllv_epi32(plane_wide_top_twice_t<Build>(c->lanes), lead), tail);
  plane_wide_cursor_drop_t<Build>(c, r, total);
  return v;
}

// As above with each group's sign bit first: the magnitudes, and in
// *negative all ones for the values whose sign bit is 1.
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_cursor_take_shifted_signed_pair_t(plane_wide_cursor* c,
                                                                                   const plane_reader_wide* r,
                                                                                   __m256i lead, __m256i tail,
                                                                                   i32 total, __m256i* negative) {
  const __m256i led = _mm256_sllv_epi32(plane_wide_top_twice_t<Build>(c->lanes), lead);
  *negative = _mm256_srai_epi32(led, 31);
  const __m256i magnitude = _mm256_srlv_epi32(_mm256_slli_epi32(led, 1), tail);
  plane_wide_cursor_drop_t<Build>(c, r, total);
  return magnitude;
}

// From two counts in elements 0 and 1 of `counts` (0 in 2 and 3): the first
// in elements 4..7 and 0 in 0..3 (a lead), or the first in 0..3 and the
// second in 4..7 (a tail).
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_pair_lead_t(__m128i counts) {
  return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(counts), _mm256_setr_epi32(2, 2, 2, 2, 0, 0, 0, 0));
}

template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_pair_spread_t(__m128i counts) {
  return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(counts), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}

// The magnitude bits of two consecutive code groups: m1 bits per lane for the
// first group, then m2 for the second, as eight values (first group's lanes
// 0..3, then the second's) before dequantisation.
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_cursor_take_pair_t(plane_wide_cursor* c, const plane_reader_wide* r,
                                                                    i32 m1, i32 m2) {
  if (m1 + m2 <= 32) [[likely]] {
    const __m128i counts = _mm_setr_epi32(m1, m2, 0, 0);
    const __m256i tail = _mm256_sub_epi32(_mm256_set1_epi32(32), plane_wide_pair_spread_t<Build>(counts));
    return plane_wide_cursor_take_shifted_pair_t<Build>(c, r, plane_wide_pair_lead_t<Build>(counts), tail, m1 + m2);
  }
  // More than 32 bits per lane in all (damaged data only): two reads in turn,
  // with a refill between them.
  const __m128i first = plane_wide_cursor_take_t<Build>(c, r, m1);
  const __m128i second = plane_wide_cursor_take_t<Build>(c, r, m2);
  return _mm256_set_m128i(second, first);
}

// The bits of two consecutive code groups with inline signs: n1 bits per lane
// for the first group, then n2 for the second, each the sign bit first and
// the magnitude bits below it (n = 0 for a group without coded bit-planes).
// Returns the eight magnitudes (first group's lanes 0..3, then the second's)
// and in *negative all ones for the values whose sign bit is 1; for n = 0 the
// magnitude is 0 (and the mask meaningless).
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_cursor_take_signed_pair_t(plane_wide_cursor* c,
                                                                           const plane_reader_wide* r, i32 n1, i32 n2,
                                                                           __m256i* negative) {
  if (n1 + n2 <= 32) [[likely]] {
    const __m128i counts = _mm_setr_epi32(n1, n2, 0, 0);
    const __m256i tail = _mm256_sub_epi32(_mm256_set1_epi32(33), plane_wide_pair_spread_t<Build>(counts));
    return plane_wide_cursor_take_shifted_signed_pair_t<Build>(c, r, plane_wide_pair_lead_t<Build>(counts), tail,
                                                               n1 + n2, negative);
  }
  // More than 32 bits per lane in all (damaged data only): two reads in turn,
  // with a refill between them.
  __m128i first_negative, second_negative;
  const __m128i first = plane_wide_cursor_take_signed_t<Build>(c, r, n1, &first_negative);
  const __m128i second = plane_wide_cursor_take_signed_t<Build>(c, r, n2, &second_negative);
  *negative = _mm256_set_m128i(second_negative, first_negative);
  return _mm256_set_m128i(second, first);
}

// The shift counts of the pairs among sixteen consecutive code groups with
// inline signs, worked out once for all of them: pair k is groups k and k + 1
// (k even). The groups of a table take at most 16 bits per lane each, the
// sign bit included, so every pair fits.
struct plane_wide_pair_table {
  alignas(32) i32 bits[16];  // bits per lane of group k
  alignas(32) i32 tail[16];  // 33 - bits[k]
  alignas(16) u8 total[16];  // bits[k] + bits[k + 1]
};

// The table of sixteen groups of `bits` bits per lane, one byte each.
template <class Build>
[[gnu::always_inline]] inline void plane_wide_pair_table_of_t(plane_wide_pair_table* t, __m128i bits) {
  const __m256i low = _mm256_cvtepu8_epi32(bits);
  const __m256i high = _mm256_cvtepu8_epi32(_mm_srli_si128(bits, 8));
  const __m256i end = _mm256_set1_epi32(33);
  _mm256_store_si256(reinterpret_cast<__m256i*>(t->bits), low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(t->bits + 8), high);
  _mm256_store_si256(reinterpret_cast<__m256i*>(t->tail), _mm256_sub_epi32(end, low));
  _mm256_store_si256(reinterpret_cast<__m256i*>(t->tail + 8), _mm256_sub_epi32(end, high));
  _mm_store_si128(reinterpret_cast<__m128i*>(t->total), _mm_add_epi8(bits, _mm_srli_si128(bits, 1)));
}

// ---------------------------------------------------------- dealt runs

// A run of code groups whose bits per lane are all known before it is read
// (the inline-sign pairs of whole sixteens, from their GCLIs) is read from
// the stream dealt to the lanes beforehand, so that no read waits on the one
// before it or on a refill test: every read of the run is a load at a bit
// position. Block k of a run holds 32 bits of every lane, lane j in element j
// with its first bit on top. Blocks 0 and 1 are the 64 bits per lane the
// cursor holds, realigned so that the bit it would read next sits at
// position 64 - bits (the bits before it are spent); block k >= 2 is the
// block the cursor would load at its (k - 1)-th refill, so a run reads what
// the cursor's reads would, past the data end included.
inline constexpr u32 kPlaneWideRunGroups = 128;
// Bits per lane of a run at most (16 per group) and its blocks: those up to
// the one after the block holding the run's end, whose position is at most
// 32 + the run's bits.
inline constexpr u32 kPlaneWideRunBits = 16 * kPlaneWideRunGroups;
inline constexpr u32 kPlaneWideRunBlocks = (32 + kPlaneWideRunBits) / 32 + 2;

struct plane_wide_run {
  alignas(32) u32 blocks[kPlaneWideRunBlocks][4];
};

// Deals the blocks of a run of `bits` bits per lane (0 to kPlaneWideRunBits)
// from the cursor's place on; returns the position of the run's first bit.
template <class Build>
[[gnu::always_inline]] inline u32 plane_wide_run_begin_t(plane_wide_run* run, const plane_wide_cursor& c,
                                                         const plane_reader_wide* r, u32 bits) {
  const u32 start = u32(64 - c.bits);
  const __m256i held = _mm256_srl_epi64(c.lanes, _mm_cvtsi32_si128(i32(start)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(run->blocks[0]),
                     _mm256_permutevar8x32_epi32(held, _mm256_setr_epi32(1, 3, 5, 7, 0, 2, 4, 6)));
  const u32 last = (start + bits) / 32 + 1;
  std::uintptr_t next = c.next;
  for (u32 k = 2; k <= last; ++k, next += 16) {
    const __m128i block = next < r->last_block ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(next))
                                               : plane_wide_last_block_t<Build>(r);
    _mm_store_si128(reinterpret_cast<__m128i*>(run->blocks[k]), plane_wide_deal_words_t<Build>(block));
  }
  return start;
}

// The top 32 bits of every lane at position p of a run, twice: elements j
// and 4 + j hold lane j's.
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_run_top_twice_t(const plane_wide_run& run, u32 p) {
  // Both blocks from one address (the second at a fixed distance).
  const __m128i* block = reinterpret_cast<const __m128i*>(run.blocks[p / 32]);
  const __m256i first = _mm256_broadcastsi128_si256(_mm_load_si128(block));
  const __m256i second = _mm256_broadcastsi128_si256(_mm_load_si128(block + 1));
  // A shift by 32 (p on a block boundary) gives 0.
  return _mm256_or_si256(_mm256_sll_epi32(first, _mm_cvtsi32_si128(i32(p % 32))),
                         _mm256_srl_epi32(second, _mm_cvtsi32_si128(i32(32 - p % 32))));
}

// Pair k of a table at position p of a run: the magnitudes (m1 then m2 bits
// per lane behind each group's sign bit), and in *signs each value's
// sign bit on top of its lane, with the value's magnitude bits below it
// (plane_wide_apply_sign_bits_t takes them).
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_run_table_pair_t(const plane_wide_run& run, u32 p,
                                                                  const plane_wide_pair_table& t, u32 k,
                                                                  __m256i* signs) {
  // 0 in elements 0..3 and the first group's bits in 4..7; 33 minus either
  // group's bits in its four elements.
  const __m256i lead = _mm256_blend_epi32(_mm256_setzero_si256(), _mm256_set1_epi32(t.bits[k]), 0xF0);
  const __m256i tail = _mm256_blend_epi32(_mm256_set1_epi32(t.tail[k]), _mm256_set1_epi32(t.tail[k + 1]), 0xF0);
  const __m256i led = _mm256_sllv_epi32(plane_wide_run_top_twice_t<Build>(run, p), lead);
  *signs = led;
  return _mm256_srlv_epi32(_mm256_slli_epi32(led, 1), tail);
}

// The values negated where the sign bit on top of `signs` is 1. Where the
// whole lane of signs is 0 the value is set to 0, which it already is: the
// lane then holds a sign bit of 0 and a zero magnitude below it, and a zero
// magnitude dequantises to 0.
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_apply_sign_bits_t(__m256i value, __m256i signs) {
  return _mm256_sign_epi32(value, signs);
}

// Puts the cursor where the run ends, at position p: the state its own reads
// would have left (32 to 63 valid bits per lane before the block at next).
template <class Build>
[[gnu::always_inline]] inline void plane_wide_run_end_t(plane_wide_cursor* c, const plane_wide_run& run, u32 start,
                                                        u32 p) {
  if (p == start) return;
  u32 block = p / 32;
  u32 spent = p % 32;
  if (spent == 0) {
    block -= 1;
    spent = 32;
  }
  const __m256i pair = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run.blocks[block]));
  const __m256i joined = _mm256_permutevar8x32_epi32(pair, _mm256_setr_epi32(4, 0, 5, 1, 6, 2, 7, 3));
  c->lanes = _mm256_sll_epi64(joined, _mm_cvtsi32_si128(i32(spent)));
  c->bits = 64 - i32(spent);
  c->next += 16 * std::uintptr_t(block);
}

// Reads m1 bits and then m2 bits per lane (each 0 to 32) and writes to groups
// the four non-negative values of the first group followed by the four of
// the second, both rebuilt with the uniform dequantiser (each with the factor
// of its own m). Equals two plane_read_wide_uniform_t reads of m1 and m2 bits.
template <class Build>
void plane_read_wide_uniform_pair_t(plane_reader_wide* r, i32 groups[8], i32 m1, i32 m2, i32 T, i32 shift) {
  const i32 first_bits = plane_clamp_count_t<Build>(m1, kPlaneReaderWideMaxReadBits);
  const i32 second_bits = plane_clamp_count_t<Build>(m2, kPlaneReaderWideMaxReadBits);
  const plane_wide_dequantiser q = plane_wide_uniform_of_t<Build>(T, shift);
  plane_wide_cursor c = plane_wide_cursor_load_t<Build>(r);
  const __m256i v = plane_wide_cursor_take_pair_t<Build>(&c, r, first_bits, second_bits);
  plane_wide_cursor_store_t<Build>(r, c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(groups),
                      plane_wide_uniform_vector_t<Build>(v, plane_wide_pair_factors_t<Build>(m1, m2), q));
}

// ---------------------------------------------------------- pair sign step

// Signs of two code groups from the separate sign sub-packet, `positive`
// holding all ones for the values above zero (first group's lanes 0..3, then
// the second's): those values take the next sign bits of `signs` in that
// order and are negated for a 1 bit; one bit per value above zero is
// consumed. The other values are left as they are (after a read they are 0).
//
// Value i's sign bit is the one at its rank, the number of values above zero
// before it: the top 32 bits of the cache, shifted left by the rank, carry it
// in their top bit. The cache's top 8 bits are used whether or not all are
// valid sign bits (bits past the sub-packet read as zero); a rank is at most 7.
template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_signs_pair_of_t(__m256i values, __m256i positive, bitreader* signs) {
  const u32 mask = u32(_mm256_movemask_ps(_mm256_castsi256_ps(positive)));
  const __m256i ranks = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&sign_rank_table[mask])));
  const __m256i top = _mm256_set1_epi32(i32(u32(signs->cache >> 32)));
  const __m256i negative = _mm256_and_si256(_mm256_srai_epi32(_mm256_sllv_epi32(top, ranks), 31), positive);
  bitreader_drop_t<Build>(signs, u32(__builtin_popcount(mask)));
  return plane_wide_apply_negative_t<Build>(values, negative);
}

template <class Build>
[[gnu::always_inline]] inline __m256i plane_wide_signs_pair_vector_t(__m256i values, bitreader* signs) {
  return plane_wide_signs_pair_of_t<Build>(values, _mm256_cmpgt_epi32(values, _mm256_setzero_si256()), signs);
}

template <class Build>
void plane_apply_signs_pair_t(i32 groups[8], bitreader* signs) {
  const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(groups));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(groups), plane_wide_signs_pair_vector_t<Build>(values, signs));
}

}  // namespace zorvik
