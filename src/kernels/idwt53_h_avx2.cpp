// Inverse 5/3 horizontal synthesis, AVX2 build: an eight-lane vector path
// for every length of at least 2, whose last block is loaded with lane masks
// and stored in pieces, so that exactly the band coefficients are read and
// exactly the n samples written. The multi-level scalar and two-pass kernels
// are the scalar code compiled for this build.
#include <immintrin.h>

#include "kernels/idwt53_h.h"

namespace zorvik {
namespace {

using code = idwt53_h_code<build_avx2>;

inline __m256i lane_numbers() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

// All bits set in the lanes below count (count may be below 0 or above 8).
inline __m256i lanes_below(i32 count) { return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane_numbers()); }

// All bits set in lane `lane` alone.
inline __m256i lane_only(i32 lane) { return _mm256_cmpeq_epi32(_mm256_set1_epi32(lane), lane_numbers()); }

// Eight lanes of a band, or its lanes below count with zeros above (the
// lanes above are not read; a whole block takes a plain load), or an
// all-zero band.
struct avx2_band {
  const i32* coefficients;
  __m256i load(i32 i) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + i)); }
  __m256i load_below(i32 i, i32 count) const {
    return count >= 8 ? load(i) : _mm256_maskload_epi32(coefficients + i, lanes_below(count));
  }
};
struct avx2_zero_band {
  __m256i load(i32) const { return _mm256_setzero_si256(); }
  __m256i load_below(i32, i32) const { return _mm256_setzero_si256(); }
};

// The even samples of one block of eight: s - ((d_left + d + 2) >> 2).
inline __m256i even_samples(__m256i s, __m256i d_left, __m256i d) {
  const __m256i term = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(d_left, d), _mm256_set1_epi32(2)), 2);
  return _mm256_sub_epi32(s, term);
}

// An even sample at a line edge, where the missing high neighbour mirrors
// the present one d: s - ((d + 1) >> 1).
inline __m256i even_samples_at_edge(__m256i s, __m256i d) {
  return _mm256_sub_epi32(s, _mm256_srai_epi32(_mm256_add_epi32(d, _mm256_set1_epi32(1)), 1));
}

// The odd samples of one block: d + ((x_even + x_even_right) >> 1).
inline __m256i odd_samples(__m256i d, __m256i x_even, __m256i x_even_right) {
  return _mm256_add_epi32(d, _mm256_srai_epi32(_mm256_add_epi32(x_even, x_even_right), 1));
}

// (current[1..7], next[0]): each lane's right neighbour.
inline __m256i shift_in_right(__m256i current, __m256i next) {
  const __m256i straddle = _mm256_permute2x128_si256(current, next, 0x21);  // current.hi, next.lo
  return _mm256_alignr_epi8(straddle, current, 4);
}

// The sixteen samples of a block, even and odd interleaved: samples 0..7
// and 8..15.
struct interleaved {
  __m256i first, second;
};
inline interleaved interleave(__m256i x_even, __m256i x_odd) {
  const __m256i low_pairs = _mm256_unpacklo_epi32(x_even, x_odd);   // samples 0..3 | 8..11
  const __m256i high_pairs = _mm256_unpackhi_epi32(x_even, x_odd);  // samples 4..7 | 12..15
  return {_mm256_permute2x128_si256(low_pairs, high_pairs, 0x20),
          _mm256_permute2x128_si256(low_pairs, high_pairs, 0x31)};
}

inline void store_interleaved(i32* out, __m256i x_even, __m256i x_odd) {
  const interleaved x = interleave(x_even, x_odd);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), x.first);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), x.second);
}

// The first `count` (0 to 8) lanes of v at out, in pieces of 4, 2 and 1
// lanes; the others are not written. Masked stores would do the same, but
// some processors take many cycles for each.
inline void store_lanes_below(i32* out, __m256i v, i32 count) {
  if (count >= 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    return;
  }
  __m128i part = _mm256_castsi256_si128(v);
  if (count & 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), part);
    part = _mm256_extracti128_si256(v, 1);
    out += 4;
  }
  if (count & 2) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), part);
    part = _mm_unpackhi_epi64(part, part);
    out += 2;
  }
  if (count & 1) *out = _mm_cvtsi128_si32(part);
}

// The first `count` (1 to 16) samples of a block; the others are not written.
inline void store_interleaved_below(i32* out, __m256i x_even, __m256i x_odd, i32 count) {
  const interleaved x = interleave(x_even, x_odd);
  if (count <= 8) {
    store_lanes_below(out, x.first, count);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), x.first);
    store_lanes_below(out + 8, x.second, count - 8);
  }
}

// The even samples of the block whose first coefficient is i, from its low
// lanes s and high lanes d and the left neighbours d_left. Lane 0 of the
// first block mirrors d[-1] = d[0]; for odd n the last even sample (lane
// half - i, when that lies in this block) mirrors its missing right
// neighbour. Both use the folded edge formula, like the scalar code.
inline __m256i block_even_samples(__m256i s, __m256i d_left, __m256i d, i32 i, i32 n) {
  __m256i x_even = even_samples(s, d_left, d);
  if (i == 0) x_even = _mm256_blend_epi32(x_even, even_samples_at_edge(s, d), 0x01);
  const i32 half = n / 2;
  if (n % 2 != 0 && half - i < 8) {
    x_even = _mm256_blendv_epi8(x_even, even_samples_at_edge(s, d_left), lane_only(half - i));
  }
  return x_even;
}

// One block of the running level: the block before it (high lanes d, even
// samples x_even) is stored once this block's coefficients at i are loaded.
struct running_block {
  __m256i d, x_even;
};

template <class Low, class High>
inline running_block next_full_block(i32* out, Low low, High high, i32 i, running_block previous) {
  const __m256i d = high.load(i);
  // The left neighbours d[i-1..i+6] straight from the band: a load is
  // cheaper than moving the previous block's last lane in.
  const __m256i x_even = even_samples(low.load(i), high.load(i - 1), d);
  const __m256i x_odd = odd_samples(previous.d, previous.x_even, shift_in_right(previous.x_even, x_even));
  store_interleaved(out + 2 * (i - 8), previous.x_even, x_odd);
  return {d, x_even};
}

// One level of n >= 2 samples, eight lanes at a time. Block b covers
// coefficients 8b..8b+7 and samples 16b..16b+15, and is stored once block
// b+1's coefficients are loaded, so every high coefficient is read before
// the write position reaches it (the in-place levels of the multi-level
// kernel). The last block is the one that holds the last even sample; its
// loads and stores keep to the coefficients and samples the line has.
template <class Low, class High>
void level_vector(i32* out, Low low, High high, i32 n) {
  const i32 half = n / 2;      // high coefficients
  const i32 evens = n - half;  // low coefficients
  const i32 last = (evens - 1) / 8 * 8;
  auto load_d = [&](i32 i) { return i < last ? high.load(i) : high.load_below(i, half - i); };
  auto load_s = [&](i32 i) { return i < last ? low.load(i) : low.load_below(i, evens - i); };

  running_block block;
  block.d = load_d(0);
  const __m256i first_left = _mm256_permutevar8x32_epi32(block.d, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
  block.x_even = block_even_samples(load_s(0), first_left, block.d, 0, n);
  i32 i = 8;
  for (; i + 8 < last; i += 16) {
    block = next_full_block(out, low, high, i, block);
    block = next_full_block(out, low, high, i + 8, block);
  }
  if (i < last) {
    block = next_full_block(out, low, high, i, block);
    i += 8;
  }
  if (last > 0) {
    const __m256i d = load_d(last);
    const __m256i d_left = high.load_below(last - 1, half - last + 1);
    const __m256i x_even = block_even_samples(load_s(last), d_left, d, last, n);
    const __m256i x_odd = odd_samples(block.d, block.x_even, shift_in_right(block.x_even, x_even));
    store_interleaved(out + 2 * (last - 8), block.x_even, x_odd);
    block = {d, x_even};
  }
  // Last block: every odd sample but the last of an even length takes the
  // next lane as right neighbour; that one is x[n-1] = d[n/2-1] + x[n-2].
  const __m256i right = _mm256_permutevar8x32_epi32(block.x_even, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
  __m256i sum_right = _mm256_srai_epi32(_mm256_add_epi32(block.x_even, right), 1);
  if (n % 2 == 0) sum_right = _mm256_blendv_epi8(sum_right, block.x_even, lane_only(half - 1 - last));
  store_interleaved_below(out + 2 * last, block.x_even, _mm256_add_epi32(block.d, sum_right), n - 2 * last);
}

template <class Low, class High>
void level_any_length(i32* out, Low low, High high, i32 n) {
  if (n >= 2) {
    level_vector(out, low, high, n);
  } else if (n == 1) {
    out[0] = _mm256_cvtsi256_si32(low.load_below(0, 1));
  }
}

void level_avx2(i32* out, const i32* low, const i32* high, i32 n) {
  level_any_length(out, avx2_band{low}, avx2_band{high}, n);
}

}  // namespace

void idwt53_h_avx2(i32* out, const i32* low, const i32* high, i32 n) { level_avx2(out, low, high, n); }

void idwt53_h_zero_high_avx2(i32* out, const i32* low, i32 n) {
  level_any_length(out, avx2_band{low}, avx2_zero_band{}, n);
}

void idwt53_h_zero_low_avx2(i32* out, const i32* high, i32 n) {
  level_any_length(out, avx2_zero_band{}, avx2_band{high}, n);
}

void idwt53_h_multilevel_avx2(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets) {
  code::multilevel(out, scratch, line, width, levels, band_offsets, level_avx2);
}

void idwt53_h_multilevel_scalar_avx2(i32* out, i32* scratch, i32* line, i32 width, i32 levels,
                                     const i32* band_offsets) {
  code::multilevel_scalar(out, scratch, line, width, levels, band_offsets);
}

void idwt53_h_multilevel_2pass_avx2(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets) {
  code::multilevel_two_pass(out, scratch, line, width, levels, band_offsets);
}

}  // namespace zorvik
