// Forward 5/3 analysis, baseline build: the horizontal vector body on blocks
// of 8 input samples (4 even, 4 odd), the vertical kernels on groups of 4
// columns, and the single build of the two scalar horizontal kernels.
#include <smmintrin.h>

#include "encoder_kernels/fdwt53.h"
#include "kernels/vector_lanes.h"

namespace zorvik {
namespace {

using code = fdwt53_h_code<build_base>;

__m128i load4(const i32* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store4(i32* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Even samples x[0], x[2], x[4], x[6] and odd samples x[1] .. x[7] of a block.
__m128i evens_of(const i32* x) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(load4(x)), _mm_castsi128_ps(load4(x + 4)), _MM_SHUFFLE(2, 0, 2, 0)));
}
__m128i odds_of(const i32* x) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(load4(x)), _mm_castsi128_ps(load4(x + 4)), _MM_SHUFFLE(3, 1, 3, 1)));
}

// One level of n samples, n a positive multiple of 8. Block b holds input
// samples 8b..8b+7 and band samples 4b..4b+3; the next block's evens complete
// the predict step of the block's last odd sample, and the block's last d
// enters the update of the next block's first even sample. The first lane of
// the first block and the last lane of the last block take the folded edge
// formulas.
template <bool StoreHigh>
void level_vector(i32* low, i32* high, const i32* x, i32 n) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i two = _mm_set1_epi32(2);
  const i32 blocks = n / 8;
  __m128i even = evens_of(x);
  __m128i odd = odds_of(x);
  __m128i d_prev = _mm_setzero_si128();
  for (i32 b = 0; b < blocks; ++b) {
    const bool last = b + 1 == blocks;
    __m128i even_next = even;
    __m128i odd_next = odd;
    __m128i half_sum;
    if (!last) {
      even_next = evens_of(x + 8 * (b + 1));
      odd_next = odds_of(x + 8 * (b + 1));
      half_sum = _mm_srai_epi32(_mm_add_epi32(even, _mm_alignr_epi8(even_next, even, 4)), 1);
    } else {
      // Lane 3 pairs with its mirror x[n] = x[n-2]: d = x[n-1] - x[n-2].
      const __m128i right = _mm_shuffle_epi32(even, _MM_SHUFFLE(3, 3, 2, 1));
      half_sum = _mm_blend_epi16(_mm_srai_epi32(_mm_add_epi32(even, right), 1), even, 0xC0);
    }
    const __m128i d = _mm_sub_epi32(odd, half_sum);
    const __m128i d_left = _mm_alignr_epi8(d, d_prev, 12);
    __m128i s = _mm_add_epi32(even, _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(d_left, d), two), 2));
    if (b == 0) {
      const __m128i edge = _mm_add_epi32(even, _mm_srai_epi32(_mm_add_epi32(d, one), 1));
      s = _mm_blend_epi16(s, edge, 0x03);
    }
    store4(low + 4 * b, s);
    if constexpr (StoreHigh) store4(high + 4 * b, d);
    d_prev = d;
    even = even_next;
    odd = odd_next;
  }
}

bool vector_length(i32 n) { return n > 0 && n % 16 == 0; }

void padded_step(i32* low, i32* high, const i32* x, i32 n, i32 repeat) {
  if (vector_length(n)) {
    level_vector<true>(low, high, x, n);
  } else {
    fdwt53_h_scalar(low, high, x, n);
  }
  code::pad_bands(low, high, n, repeat);
}

// Groups of four columns.

}  // namespace

void fdwt53_h_scalar(i32* low, i32* high, const i32* in, i32 n) { code::level<true>(low, high, in, n); }

void fdwt53_h_low_scalar(i32* low, const i32* in, i32 n) { code::level<false>(low, nullptr, in, n); }

// Positive multiples of 16 by the entry's contract; any other length goes
// to the scalar walk, which gives the same bands.
void fdwt53_h(i32* low, i32* high, const i32* in, i32 n) {
  if (n > 0 && n % 8 == 0) {
    level_vector<true>(low, high, in, n);
  } else {
    fdwt53_h_scalar(low, high, in, n);
  }
}

void fdwt53_h_low(i32* low, const i32* in, i32 n) {
  if (n > 0 && n % 8 == 0) {
    level_vector<false>(low, nullptr, in, n);
  } else {
    fdwt53_h_low_scalar(low, in, n);
  }
}

void fdwt53_h_padded(i32* low, i32* high, const i32* in, i32 n, i32 repeat) { padded_step(low, high, in, n, repeat); }

void fdwt53_h_low_padded(i32* low, const i32* in, i32 n, i32 repeat) {
  if (vector_length(n)) {
    level_vector<false>(low, nullptr, in, n);
  } else {
    fdwt53_h_low_scalar(low, in, n);
  }
  code::pad(low, n - n / 2, repeat);
}

void fdwt53_h_multilevel(i32* out, i32* scratch, i32* in, i32 n, i32 levels, const i32* band_offsets) {
  code::multilevel(out, scratch, in, n, levels, band_offsets,
                   [](i32* low, i32* high, const i32* x, i32 m) { code::level<true>(low, high, x, m); });
}

void fdwt53_h_multilevel_padded(i32* out, i32* scratch, i32* in, i32 n, i32 levels, const i32* band_offsets,
                                i32 repeat) {
  code::multilevel(out, scratch, in, n, levels, band_offsets,
                   [repeat](i32* low, i32* high, const i32* x, i32 m) { padded_step(low, high, x, m, repeat); });
}

void fdwt53_h_multilevel_2pass(i32* out, i32* scratch, i32* in, i32 n, i32 levels, const i32* band_offsets) {
  code::multilevel_two_pass(out, scratch, in, n, levels, band_offsets);
}

void fdwt53_v(const i32* in, i32* low, i32* high, i32 width, i32 n, i32 even_to_odd, i32 odd_to_even, i32 out_a,
              i32 out_b, i32 top, i32 bottom) {
  fdwt53_v_call<sse_lanes, true>(in, low, high, width, n, even_to_odd, odd_to_even, out_a, out_b, top, bottom);
}

void fdwt53_v_low(const i32* in, i32* low, i32 width, i32 n, i32 even_to_odd, i32 odd_to_even, i32 out_a, i32 out_b,
                  i32 top, i32 bottom) {
  fdwt53_v_call<sse_lanes, false>(in, low, nullptr, width, n, even_to_odd, odd_to_even, out_a, out_b, top, bottom);
}

i32 fdwt53_v_stream(const i32* in, i32* out, i32* b, i32* c, i32 width, i32* state, i32 last) {
  return fdwt53_v_stream_call<sse_lanes>(in, out, b, c, width, state, last);
}

}  // namespace zorvik
