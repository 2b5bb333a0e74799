// Inverse 5/3 horizontal synthesis, AVX2 build: an eight-lane vector path
// for lengths that are a multiple of 16. Other lengths of the general level
// go to idwt53_h_scalar; the zero-band levels run this build's own copy of
// the scalar loop; the multi-level scalar and two-pass kernels are the
// scalar code compiled for this build.
#include <immintrin.h>

#include "kernels/idwt53_h.h"

namespace zorvik {
namespace {

using code = idwt53_h_code<build_avx2>;

// Eight lanes of a band, or an all-zero band.
struct avx2_band {
  const i32* coefficients;
  __m256i load(i32 i) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + i)); }
};
struct avx2_zero_band {
  __m256i load(i32) const { return _mm256_setzero_si256(); }
};

// The even samples of one block of eight: s - ((d_left + d + 2) >> 2).
inline __m256i even_samples(__m256i s, __m256i d_left, __m256i d) {
  const __m256i term = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(d_left, d), _mm256_set1_epi32(2)), 2);
  return _mm256_sub_epi32(s, term);
}

// The odd samples of one block: d + ((x_even + x_even_right) >> 1).
inline __m256i odd_samples(__m256i d, __m256i x_even, __m256i x_even_right) {
  return _mm256_add_epi32(d, _mm256_srai_epi32(_mm256_add_epi32(x_even, x_even_right), 1));
}

// (previous[7], current[0..6]): each lane's left neighbour.
inline __m256i shift_in_left(__m256i current, __m256i previous) {
  const __m256i straddle = _mm256_permute2x128_si256(current, previous, 0x03);  // previous.hi, current.lo
  return _mm256_alignr_epi8(current, straddle, 12);
}

// (current[1..7], next[0]): each lane's right neighbour.
inline __m256i shift_in_right(__m256i current, __m256i next) {
  const __m256i straddle = _mm256_permute2x128_si256(current, next, 0x21);  // current.hi, next.lo
  return _mm256_alignr_epi8(straddle, current, 4);
}

// Interleaves eight even and eight odd samples into out[0..15].
inline void store_interleaved(i32* out, __m256i x_even, __m256i x_odd) {
  const __m256i low_pairs = _mm256_unpacklo_epi32(x_even, x_odd);   // samples 0..3 | 8..11
  const __m256i high_pairs = _mm256_unpackhi_epi32(x_even, x_odd);  // samples 4..7 | 12..15
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(low_pairs, high_pairs, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(low_pairs, high_pairs, 0x31));
}

// One level of n samples, n a positive multiple of 16, eight lanes at a
// time. Block b covers coefficients 8b..8b+7 and samples 16b..16b+15, and is
// stored once block b+1's coefficients are loaded, so every high
// coefficient is read before the write position reaches it (the in-place
// levels of the multi-level kernel). The first lane of the first block and
// the last lane of the last block use the scalar code's edge formulas.
template <class Low, class High>
void level_vector(i32* out, Low low, High high, i32 n) {
  const i32 half = n / 2;
  __m256i d = high.load(0);
  const __m256i first_left = _mm256_permutevar8x32_epi32(d, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
  __m256i x_even = even_samples(low.load(0), first_left, d);
  const __m256i x_edge = _mm256_sub_epi32(low.load(0), _mm256_srai_epi32(_mm256_add_epi32(d, _mm256_set1_epi32(1)), 1));
  x_even = _mm256_blend_epi32(x_even, x_edge, 0x01);
  for (i32 i = 8; i < half; i += 8) {
    const __m256i d_next = high.load(i);
    const __m256i x_even_next = even_samples(low.load(i), shift_in_left(d_next, d), d_next);
    store_interleaved(out + 2 * (i - 8), x_even, odd_samples(d, x_even, shift_in_right(x_even, x_even_next)));
    d = d_next;
    x_even = x_even_next;
  }
  // Last block: lanes 0..6 take the next lane as right neighbour; lane 7 is
  // x[n-1] = d[n/2-1] + x[n-2].
  const __m256i right = _mm256_permutevar8x32_epi32(x_even, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
  const __m256i sum_right = _mm256_srai_epi32(_mm256_add_epi32(x_even, right), 1);
  const __m256i x_odd = _mm256_add_epi32(d, _mm256_blend_epi32(sum_right, x_even, 0x80));
  store_interleaved(out + n - 16, x_even, x_odd);
}

bool takes_vector_path(i32 n) { return n >= 16 && n % 16 == 0; }

void level_avx2(i32* out, const i32* low, const i32* high, i32 n) {
  if (takes_vector_path(n)) {
    level_vector(out, avx2_band{low}, avx2_band{high}, n);
  } else {
    idwt53_h_scalar(out, low, high, n);
  }
}

}  // namespace

void idwt53_h_avx2(i32* out, const i32* low, const i32* high, i32 n) { level_avx2(out, low, high, n); }

void idwt53_h_zero_high_avx2(i32* out, const i32* low, i32 n) {
  if (takes_vector_path(n)) {
    level_vector(out, avx2_band{low}, avx2_zero_band{}, n);
  } else {
    code::level_zero_high(out, low, n);
  }
}

void idwt53_h_zero_low_avx2(i32* out, const i32* high, i32 n) {
  if (takes_vector_path(n)) {
    level_vector(out, avx2_zero_band{}, avx2_band{high}, n);
  } else {
    code::level_zero_low(out, high, n);
  }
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
