// Forward 5/3 analysis, AVX2 build: the horizontal vector body on blocks of
// 16 input samples (8 even, 8 odd) and the vertical kernels on groups of 8
// columns. Lengths that are a multiple of 16 but not of 32 go to the
// baseline body, others to the scalar walk; the multi-level one-pass and
// two-pass drivers are the scalar code compiled for this build.
#include <immintrin.h>

#include "encoder_kernels/fdwt53.h"
#include "kernels/vector_lanes_avx2.h"

namespace zorvik {
namespace {

using code = fdwt53_h_code<build_avx2>;

__m256i load8(const i32* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void store8(i32* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Even (Selector 2,0,2,0) or odd (3,1,3,1) samples of x[0..15] in order: the
// in-lane shuffle gives 0,2,8,10 | 4,6,12,14 and the 64-bit permute restores
// the order.
template <int Selector>
__m256i deinterleave(const i32* x) {
  const __m256 mixed = _mm256_shuffle_ps(_mm256_castsi256_ps(load8(x)), _mm256_castsi256_ps(load8(x + 8)), Selector);
  return _mm256_permute4x64_epi64(_mm256_castps_si256(mixed), _MM_SHUFFLE(3, 1, 2, 0));
}
__m256i evens_of(const i32* x) { return deinterleave<_MM_SHUFFLE(2, 0, 2, 0)>(x); }
__m256i odds_of(const i32* x) { return deinterleave<_MM_SHUFFLE(3, 1, 3, 1)>(x); }

// (previous[7], current[0..6]): each lane's left neighbour.
__m256i shift_in_left(__m256i current, __m256i previous) {
  const __m256i straddle = _mm256_permute2x128_si256(current, previous, 0x03);  // previous.hi, current.lo
  return _mm256_alignr_epi8(current, straddle, 12);
}

// (current[1..7], next[0]): each lane's right neighbour.
__m256i shift_in_right(__m256i current, __m256i next) {
  const __m256i straddle = _mm256_permute2x128_si256(current, next, 0x21);  // current.hi, next.lo
  return _mm256_alignr_epi8(straddle, current, 4);
}

// One level of n samples, n a positive multiple of 16; the same steps as
// the baseline body with eight lanes.
template <bool StoreHigh>
void level_vector(i32* low, i32* high, const i32* x, i32 n) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i two = _mm256_set1_epi32(2);
  const i32 blocks = n / 16;
  __m256i even = evens_of(x);
  __m256i odd = odds_of(x);
  __m256i d_prev = _mm256_setzero_si256();
  for (i32 b = 0; b < blocks; ++b) {
    const bool last = b + 1 == blocks;
    __m256i even_next = even;
    __m256i odd_next = odd;
    __m256i half_sum;
    if (!last) {
      even_next = evens_of(x + 16 * (b + 1));
      odd_next = odds_of(x + 16 * (b + 1));
      half_sum = _mm256_srai_epi32(_mm256_add_epi32(even, shift_in_right(even, even_next)), 1);
    } else {
      // Lane 7 pairs with its mirror x[n] = x[n-2]: d = x[n-1] - x[n-2].
      const __m256i right = _mm256_permutevar8x32_epi32(even, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
      half_sum = _mm256_blend_epi32(_mm256_srai_epi32(_mm256_add_epi32(even, right), 1), even, 0x80);
    }
    const __m256i d = _mm256_sub_epi32(odd, half_sum);
    const __m256i d_left = shift_in_left(d, d_prev);
    __m256i s = _mm256_add_epi32(even, _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(d_left, d), two), 2));
    if (b == 0) {
      const __m256i edge = _mm256_add_epi32(even, _mm256_srai_epi32(_mm256_add_epi32(d, one), 1));
      s = _mm256_blend_epi32(s, edge, 0x01);
    }
    store8(low + 8 * b, s);
    if constexpr (StoreHigh) store8(high + 8 * b, d);
    d_prev = d;
    even = even_next;
    odd = odd_next;
  }
}

void padded_step(i32* low, i32* high, const i32* x, i32 n, i32 repeat) {
  if (n > 0 && n % 32 == 0) {
    level_vector<true>(low, high, x, n);
  } else if (n > 0 && n % 16 == 0) {
    fdwt53_h(low, high, x, n);
  } else {
    fdwt53_h_scalar(low, high, x, n);
  }
  code::pad_bands(low, high, n, repeat);
}

// Groups of eight columns.

}  // namespace

// Positive multiples of 16 by the entry's contract; any other length goes
// to the scalar walk, which gives the same bands.
void fdwt53_h_avx2(i32* low, i32* high, const i32* in, i32 n) {
  if (n > 0 && n % 16 == 0) {
    level_vector<true>(low, high, in, n);
  } else {
    fdwt53_h_scalar(low, high, in, n);
  }
}

void fdwt53_h_low_avx2(i32* low, const i32* in, i32 n) {
  if (n > 0 && n % 16 == 0) {
    level_vector<false>(low, nullptr, in, n);
  } else {
    code::level<false>(low, nullptr, in, n);
  }
}

void fdwt53_h_padded_avx2(i32* low, i32* high, const i32* in, i32 n, i32 repeat) {
  padded_step(low, high, in, n, repeat);
}

void fdwt53_h_low_padded_avx2(i32* low, const i32* in, i32 n, i32 repeat) {
  if (n > 0 && n % 32 == 0) {
    level_vector<false>(low, nullptr, in, n);
  } else if (n > 0 && n % 16 == 0) {
    fdwt53_h_low(low, in, n);
  } else {
    code::level<false>(low, nullptr, in, n);  // this build's own scalar walk
  }
  code::pad(low, n - n / 2, repeat);
}

void fdwt53_h_multilevel_avx2(i32* out, i32* scratch, i32* in, i32 n, i32 levels, const i32* band_offsets) {
  code::multilevel(out, scratch, in, n, levels, band_offsets,
                   [](i32* low, i32* high, const i32* x, i32 m) { code::level<true>(low, high, x, m); });
}

void fdwt53_h_multilevel_padded_avx2(i32* out, i32* scratch, i32* in, i32 n, i32 levels, const i32* band_offsets,
                                     i32 repeat) {
  code::multilevel(out, scratch, in, n, levels, band_offsets,
                   [repeat](i32* low, i32* high, const i32* x, i32 m) { padded_step(low, high, x, m, repeat); });
}

void fdwt53_h_multilevel_2pass_avx2(i32* out, i32* scratch, i32* in, i32 n, i32 levels, const i32* band_offsets) {
  code::multilevel_two_pass(out, scratch, in, n, levels, band_offsets);
}

void fdwt53_v_avx2(const i32* in, i32* low, i32* high, i32 width, i32 n, i32 even_to_odd, i32 odd_to_even, i32 out_a,
                   i32 out_b, i32 top, i32 bottom) {
  fdwt53_v_call<avx2_lanes, true>(in, low, high, width, n, even_to_odd, odd_to_even, out_a, out_b, top, bottom);
}

void fdwt53_v_low_avx2(const i32* in, i32* low, i32 width, i32 n, i32 even_to_odd, i32 odd_to_even, i32 out_a,
                       i32 out_b, i32 top, i32 bottom) {
  fdwt53_v_call<avx2_lanes, false>(in, low, nullptr, width, n, even_to_odd, odd_to_even, out_a, out_b, top, bottom);
}

i32 fdwt53_v_stream_avx2(const i32* in, i32* out, i32* b, i32* c, i32 width, i32* state, i32 last) {
  return fdwt53_v_stream_call<avx2_lanes>(in, out, b, c, width, state, last);
}

}  // namespace zorvik
