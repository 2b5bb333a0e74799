// Inverse 5/3 horizontal synthesis, baseline build: a four-lane vector path
// for lengths that are a multiple of 8, the scalar code for every other
// length, and the single build of the scalar kernels.
#include <smmintrin.h>

#include "kernels/idwt53_h.h"

namespace zorvik {
namespace {

using code = idwt53_h_code<build_base>;

// Four lanes of a band, or an all-zero band.
struct sse_band {
  const i32* coefficients;
  __m128i load(i32 i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + i)); }
};
struct sse_zero_band {
  __m128i load(i32) const { return _mm_setzero_si128(); }
};

// The even samples of one block of four: s - ((d_left + d + 2) >> 2), d_left
// holding each lane's left high neighbour d[i-1].
inline __m128i even_samples(__m128i s, __m128i d_left, __m128i d) {
  const __m128i term = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(d_left, d), _mm_set1_epi32(2)), 2);
  return _mm_sub_epi32(s, term);
}

// The odd samples of one block: d + ((x_even + x_even_right) >> 1).
inline __m128i odd_samples(__m128i d, __m128i x_even, __m128i x_even_right) {
  return _mm_add_epi32(d, _mm_srai_epi32(_mm_add_epi32(x_even, x_even_right), 1));
}

// Interleaves four even and four odd samples into out[0..7].
inline void store_interleaved(i32* out, __m128i x_even, __m128i x_odd) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(x_even, x_odd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi32(x_even, x_odd));
}

// One level of n samples, n a positive multiple of 8, four lanes at a time.
// Block b covers coefficients 4b..4b+3 and samples 8b..8b+7. Its odd samples
// need the first even sample of block b+1, so block b is stored once block
// b+1's coefficients are loaded: every high coefficient is read before the
// write position reaches it, which the in-place levels of the multi-level
// kernel rely on. The first lane of the first block and the last lane of the
// last block use the scalar code's edge formulas.
template <class Low, class High>
void level_vector(i32* out, Low low, High high, i32 n) {
  const i32 half = n / 2;
  __m128i d = high.load(0);
  // Left neighbours d[-1..2] with d[-1] = d[0]; lane 0 then takes the
  // folded edge term (d[0] + 1) >> 1 instead.
  __m128i x_even = even_samples(low.load(0), _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 1, 0, 0)), d);
  const __m128i x_edge = _mm_sub_epi32(low.load(0), _mm_srai_epi32(_mm_add_epi32(d, _mm_set1_epi32(1)), 1));
  x_even = _mm_blend_epi16(x_even, x_edge, 0x03);
  for (i32 i = 4; i < half; i += 4) {
    const __m128i d_next = high.load(i);
    const __m128i x_even_next = even_samples(low.load(i), _mm_alignr_epi8(d_next, d, 12), d_next);
    const __m128i x_even_right = _mm_alignr_epi8(x_even_next, x_even, 4);
    store_interleaved(out + 2 * (i - 4), x_even, odd_samples(d, x_even, x_even_right));
    d = d_next;
    x_even = x_even_next;
  }
  // Last block: the right neighbour of lanes 0..2 is the next lane; lane 3
  // is x[n-1] = d[n/2-1] + x[n-2].
  const __m128i right = _mm_shuffle_epi32(x_even, _MM_SHUFFLE(3, 3, 2, 1));
  const __m128i sum_right = _mm_srai_epi32(_mm_add_epi32(x_even, right), 1);
  const __m128i x_odd = _mm_add_epi32(d, _mm_blend_epi16(sum_right, x_even, 0xC0));
  store_interleaved(out + n - 8, x_even, x_odd);
}

bool takes_vector_path(i32 n) { return n >= 8 && n % 8 == 0; }

void level_base(i32* out, const i32* low, const i32* high, i32 n) {
  if (takes_vector_path(n)) {
    level_vector(out, sse_band{low}, sse_band{high}, n);
  } else {
    idwt53_h_scalar(out, low, high, n);
  }
}

}  // namespace

void idwt53_h_scalar(i32* out, const i32* low, const i32* high, i32 n) { code::level(out, low, high, n); }

void idwt53_h_zero_high_scalar(i32* out, const i32* low, i32 n) { code::level_zero_high(out, low, n); }

void idwt53_h_zero_low_scalar(i32* out, const i32* high, i32 n) { code::level_zero_low(out, high, n); }

void idwt53_h(i32* out, const i32* low, const i32* high, i32 n) { level_base(out, low, high, n); }

void idwt53_h_zero_high(i32* out, const i32* low, i32 n) {
  if (takes_vector_path(n)) {
    level_vector(out, sse_band{low}, sse_zero_band{}, n);
  } else {
    idwt53_h_zero_high_scalar(out, low, n);
  }
}

void idwt53_h_zero_low(i32* out, const i32* high, i32 n) {
  if (takes_vector_path(n)) {
    level_vector(out, sse_zero_band{}, sse_band{high}, n);
  } else {
    idwt53_h_zero_low_scalar(out, high, n);
  }
}

void idwt53_h_multilevel(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets) {
  code::multilevel(out, scratch, line, width, levels, band_offsets, level_base);
}

void idwt53_h_multilevel_scalar(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets) {
  code::multilevel_scalar(out, scratch, line, width, levels, band_offsets);
}

void idwt53_h_multilevel_2pass(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets) {
  code::multilevel_two_pass(out, scratch, line, width, levels, band_offsets);
}

}  // namespace zorvik
