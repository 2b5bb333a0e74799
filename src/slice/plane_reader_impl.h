// Template bodies of the plane reader (included at the end of plane_reader.h).
//
// Every helper here is a template over the build tag as well, so that each
// build's translation units keep their own copies.
#pragma once
#include <smmintrin.h>

#include <cstdint>
#include <cstring>

#include "api/base.h"
#include "dispatch/builds.h"
#include "slice/bitreader.h"
#include "slice/slice_tables.h"

namespace zorvik {

// Longest skip, in bits per lane, that is carried out as asked. Longer skips
// (damaged input only) stop here: the reader then stands far past any data,
// reads the last word's bits, and its consumption stays representable and far
// above any data length a packet can announce.
inline constexpr i64 kPlaneReaderMaxSkipBits = i64(1) << 40;

// Bits a lane takes per read at most; larger requests (damaged input only,
// refused by the packet decoders before any read) are cut to this.
inline constexpr i32 kPlaneReaderMaxReadBits = 16;

template <class Build>
inline i32 plane_clamp_count_t(i32 n) {
  return n < 0 ? 0 : (n > kPlaneReaderMaxReadBits ? kPlaneReaderMaxReadBits : n);
}

// Bits of a 64-bit word whose bit indices carry bit k and bit l (k < l)
// swapped: the positions with index bit k set and index bit l clear.
template <class Build>
constexpr u64 plane_index_swap_mask_t(int k, int l) {
  u64 mask = 0;
  for (int p = 0; p < 64; ++p) {
    if (((p >> k) & 1) != 0 && ((p >> l) & 1) == 0) mask |= u64(1) << p;
  }
  return mask;
}

// Moves every bit of x from index p to index p with index bits k and l swapped.
template <class Build, int k, int l>
inline u64 plane_swap_index_bits_t(u64 x) {
  constexpr u64 mask = plane_index_swap_mask_t<Build>(k, l);
  constexpr int delta = (1 << l) - (1 << k);
  const u64 t = ((x >> delta) ^ x) & mask;
  return x ^ t ^ (t << delta);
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
  u8 buffer[8] = {};
  if (r->last_word_bytes > 0) {
    std::memcpy(buffer, reinterpret_cast<const u8*>(r->last_word), std::size_t(r->last_word_bytes));
  }
  return plane_load_be64_t<Build>(buffer);
}

// The four lanes as one vector (lane j in element j). The lanes stay in
// the reader record between calls; loading and storing them whole keeps every
// step a vector operation.
template <class Build>
inline __m128i plane_lanes_load_t(const plane_reader* r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r->lanes));
}

template <class Build>
inline void plane_lanes_store_t(plane_reader* r, __m128i lanes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r->lanes), lanes);
}

// When fewer than 16 bits per lane remain, appends 16 new bits to every lane
// right below its valid ones. The word address advances even past the data.
template <class Build>
inline __m128i plane_reader_refill_t(plane_reader* r, __m128i lanes) {
  if (r->bits >= 16) return lanes;
  // A word before last_word ends at or before the data end, so it is
  // wholly readable.
  const u64 word = r->next < r->last_word
                       ? plane_load_be64_t<Build>(reinterpret_cast<const u8*>(r->next))
                       : plane_reader_last_word_t<Build>(r);
  // Lane j's 16 bits sit at bits 16 * (3 - j): widen to 32-bit elements,
  // reverse their order and put them on top of the lane, then below its
  // valid bits.
  const __m128i dealt = _mm_cvtepu16_epi32(_mm_cvtsi64_si128(static_cast<long long>(plane_deal_word_t<Build>(word))));
  const __m128i fresh = _mm_slli_epi32(_mm_shuffle_epi32(dealt, _MM_SHUFFLE(0, 1, 2, 3)), 16);
  r->next += 8;
  const __m128i below = _mm_srl_epi32(fresh, _mm_cvtsi32_si128(r->bits));
  r->bits += 16;
  return _mm_or_si128(lanes, below);
}

// Drops n bits (0 to 16) from every lane, then refills.
template <class Build>
inline void plane_reader_drop_t(plane_reader* r, i32 n) {
  const __m128i lanes = _mm_sll_epi32(plane_lanes_load_t<Build>(r), _mm_cvtsi32_si128(n));
  r->bits -= n;
  plane_lanes_store_t<Build>(r, plane_reader_refill_t<Build>(r, lanes));
}

// The top n bits (0 to 16) of every lane, then drops them.
template <class Build>
[[gnu::always_inline]] inline __m128i plane_reader_take_vector_t(plane_reader* r, i32 n) {
  const __m128i lanes = plane_lanes_load_t<Build>(r);
  // A shift by 32 (n = 0) gives 0.
  const __m128i v = _mm_srl_epi32(lanes, _mm_cvtsi32_si128(32 - n));
  r->bits -= n;
  plane_lanes_store_t<Build>(r, plane_reader_refill_t<Build>(r, _mm_sll_epi32(lanes, _mm_cvtsi32_si128(n))));
  return v;
}

template <class Build>
inline void plane_reader_take_t(plane_reader* r, u32 v[4], i32 n) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), plane_reader_take_vector_t<Build>(r, n));
}

template <class Build>
void plane_reader_init_t(plane_reader* r, const u8* start, i32 length, const u8* end) {
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t limit = reinterpret_cast<std::uintptr_t>(end);
  const std::uintptr_t offset = first & 7;  // position of start in its 8-byte word
  const std::uintptr_t word0 = first - offset;

  // The data runs to start + length, cut at end; a negative length or an end
  // at or before start leaves it empty.
  std::uintptr_t data_end = first;
  if (length > 0 && limit > first) {
    const std::uintptr_t readable = limit - first;
    data_end = first + (std::uintptr_t(length) < readable ? std::uintptr_t(length) : readable);
  }

  r->next = word0 + 16;
  r->bits = 32 - 2 * i32(offset);
  r->last_word = data_end & ~std::uintptr_t(7);
  if (data_end == first || r->last_word < first) {
    // Nothing to read, or the whole data lies in start's own word, which the
    // first load holds: the bytes of that word before start are never read,
    // so past the data the lanes read zeros.
    r->last_word_bytes = 0;
  } else if (r->last_word + 8 < limit) {
    r->last_word_bytes = 8;
  } else {
    r->last_word_bytes = i32(data_end - r->last_word);
  }

  // The first 16 bytes of start's word pair, from the in-range bytes only:
  // the bytes before start are dropped by the lane shift below anyway, and
  // when the pair reaches end only the data's bytes are taken.
  u8 buffer[16] = {};
  if (data_end > first) {
    const std::uintptr_t pair_end = word0 + 16;
    const std::uintptr_t copy_end =
        pair_end < limit ? pair_end : (data_end < pair_end ? data_end : pair_end);
    std::memcpy(buffer + offset, start, std::size_t(copy_end - first));
  }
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
  const i64 bytes = i64(r->next - reinterpret_cast<std::uintptr_t>(start));
  return 4 * (2 * bytes - r->bits);
}

// The dequantisers run the same branch-free code on all four lanes; what
// depends only on T, the shift and the bit count is worked out once per
// call. Shifts in unsigned arithmetic, by less than 32 bits; a value shifted
// by 32 or more bits in all is 0.
struct plane_dequantiser {
  u32 factor;      // uniform: the factor of m bit-planes; deadzone: unused
  u32 right;       // uniform: right shift of the product
  u32 left;        // left shift of the value (below 32)
  u32 keep;        // all ones, or 0 when the value is shifted out
  u32 midpoint;    // deadzone: the half-step bit for nonzero values, shifted
  u32 sign_at;     // signed reads: the sign bit's place in the read value
  u32 magnitude;   // signed reads: the magnitude bits below it
};

// Deadzone: c = ((v << T) | midpoint) << shift for nonzero v.
template <class Build>
inline plane_dequantiser plane_deadzone_of_t(i32 T, i32 shift) {
  const i64 t = T > 0 ? T : 0;
  const i64 s = shift > 0 ? shift : 0;
  plane_dequantiser q{};
  q.left = t + s < 32 ? u32(t + s) : 0;
  q.keep = t + s < 32 ? ~0u : 0u;
  q.midpoint = T > 0 && t - 1 + s < 32 ? u32(1) << (t - 1 + s) : 0u;
  return q;
}

// Uniform: c = (((v * F[m - 1]) mod 2^32) >> (16 - T)) << shift.
template <class Build>
inline plane_dequantiser plane_uniform_of_t(i32 m, i32 T, i32 shift) {
  const i32 index = m < 1 ? 0 : (m > 16 ? 15 : m - 1);
  const i64 s = shift > 0 ? shift : 0;
  const i64 right = T <= 16 ? 16 - i64(T) : 0;
  const i64 left = (T > 16 ? i64(T) - 16 : 0) + s;
  plane_dequantiser q{};
  q.factor = uniform_factor_table[index];
  q.right = right < 32 ? u32(right) : 0;
  q.left = left < 32 ? u32(left) : 0;
  q.keep = right < 32 && left < 32 ? ~0u : 0u;
  return q;
}

// The sign bit and magnitude of n-bit signed reads (sign bit on top).
template <class Build>
inline void plane_signed_bits_t(plane_dequantiser* q, i32 n) {
  q->sign_at = n >= 1 ? u32(n - 1) : 0;
  q->magnitude = n >= 1 ? (u32(1) << (n - 1)) - 1 : 0;
}

// The dequantisers on all four lanes at once.
template <class Build>
inline __m128i plane_deadzone_vector_t(__m128i v, const plane_dequantiser& q) {
  const __m128i shifted = _mm_and_si128(_mm_sll_epi32(v, _mm_cvtsi32_si128(i32(q.left))),
                                        _mm_set1_epi32(i32(q.keep)));
  const __m128i nonzero = _mm_andnot_si128(_mm_cmpeq_epi32(v, _mm_setzero_si128()), _mm_set1_epi32(i32(q.midpoint)));
  return _mm_or_si128(shifted, nonzero);
}

template <class Build>
inline __m128i plane_uniform_vector_t(__m128i v, const plane_dequantiser& q) {
  const __m128i product = _mm_mullo_epi32(v, _mm_set1_epi32(i32(q.factor)));
  const __m128i scaled = _mm_sll_epi32(_mm_srl_epi32(product, _mm_cvtsi32_si128(i32(q.right))),
                                       _mm_cvtsi32_si128(i32(q.left)));
  return _mm_and_si128(scaled, _mm_set1_epi32(i32(q.keep)));
}

// Magnitude and sign of n-bit signed reads, the dequantiser applied to the
// magnitude and the sign to the result (a zero magnitude stays 0).
template <class Build, class Dequantise>
inline __m128i plane_signed_vector_t(__m128i raw, const plane_dequantiser& q, Dequantise dequantise) {
  const __m128i c = dequantise(_mm_and_si128(raw, _mm_set1_epi32(i32(q.magnitude))));
  const __m128i negative = _mm_srai_epi32(_mm_sll_epi32(raw, _mm_cvtsi32_si128(31 - i32(q.sign_at))), 31);
  return _mm_sub_epi32(_mm_xor_si128(c, negative), negative);
}

template <class Build>
inline void plane_store_group_t(i32 group[4], __m128i values) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(group), values);
}

template <class Build>
void plane_read_deadzone_t(plane_reader* r, i32 group[4], i32 m, i32 T, i32 shift) {
  const plane_dequantiser q = plane_deadzone_of_t<Build>(T, shift);
  const __m128i v = plane_reader_take_vector_t<Build>(r, plane_clamp_count_t<Build>(m));
  plane_store_group_t<Build>(group, plane_deadzone_vector_t<Build>(v, q));
}

template <class Build>
void plane_read_deadzone_signed_t(plane_reader* r, i32 group[4], i32 n, i32 T, i32 shift) {
  const i32 count = plane_clamp_count_t<Build>(n);
  plane_dequantiser q = plane_deadzone_of_t<Build>(T, shift);
  plane_signed_bits_t<Build>(&q, count);
  const __m128i raw = plane_reader_take_vector_t<Build>(r, count);
  plane_store_group_t<Build>(
      group, plane_signed_vector_t<Build>(raw, q, [&](__m128i v) { return plane_deadzone_vector_t<Build>(v, q); }));
}

template <class Build>
void plane_read_uniform_t(plane_reader* r, i32 group[4], i32 m, i32 T, i32 shift) {
  const plane_dequantiser q = plane_uniform_of_t<Build>(m, T, shift);
  const __m128i v = plane_reader_take_vector_t<Build>(r, plane_clamp_count_t<Build>(m));
  plane_store_group_t<Build>(group, plane_uniform_vector_t<Build>(v, q));
}

template <class Build>
void plane_read_uniform_signed_t(plane_reader* r, i32 group[4], i32 n, i32 T, i32 shift) {
  const i32 count = plane_clamp_count_t<Build>(n);
  // The factor is that of the m = n - 1 magnitude bit-planes.
  plane_dequantiser q = plane_uniform_of_t<Build>(n <= 0 ? 0 : n - 1, T, shift);
  plane_signed_bits_t<Build>(&q, count);
  const __m128i raw = plane_reader_take_vector_t<Build>(r, count);
  plane_store_group_t<Build>(
      group, plane_signed_vector_t<Build>(raw, q, [&](__m128i v) { return plane_uniform_vector_t<Build>(v, q); }));
}

template <class Build>
void plane_apply_signs_t(i32 group[4], bitreader* signs) {
  u32 mask = 0;
  for (int j = 0; j < 4; ++j) mask |= u32(group[j] > 0) << j;
  const u32 index = (mask << 4) | u32(signs->cache >> 60);
  const i8* spread = sign_spread_table[index];
  for (int j = 0; j < 4; ++j) group[j] *= spread[j];
  bitreader_drop_t<Build>(signs, u32(__builtin_popcount(mask)));
}

}  // namespace zorvik
