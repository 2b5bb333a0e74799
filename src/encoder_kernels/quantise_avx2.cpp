// AVX2 builds of the quantiser and the GCLI residuals: 32 per block. The
// quantiser works on two code groups per 256-bit register; the residuals are
// the shared body compiled with this build's flags.
#include <immintrin.h>

#include "encoder_kernels/quantise.h"

#include "dispatch/dispatch_table.h"

namespace zorvik {

namespace {

// Bit length of every lane from its single-precision exponent, as the
// baseline's float_bit_length: exact below 2^24, 24 significant bits above.
inline __m256i lane_bit_lengths(__m256i v) {
  const __m256i bits = _mm256_castps_si256(_mm256_cvtepi32_ps(v));
  const __m256i exponent = _mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF));
  return _mm256_max_epi32(_mm256_sub_epi32(exponent, _mm256_set1_epi32(126)), _mm256_setzero_si256());
}

// Sign-magnitude values of eight coefficients (two code groups) and, in every
// lane, the GCLI of the lane's group.
struct two_groups {
  __m256i values;
  __m256i gcli;
};

inline two_groups extract_two_groups(const i32* coefficients, __m256i offset, __m128i shift, i32 left_align,
                                     i32 add_bit_length) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients));
  const __m256i q = _mm256_sra_epi32(_mm256_add_epi32(x, offset), shift);
  const __m256i sign = _mm256_slli_epi32(_mm256_srli_epi32(q, 31), 15);
  const __m256i magnitude = _mm256_abs_epi32(q);
  __m256i any = _mm256_or_si256(magnitude, _mm256_shuffle_epi32(magnitude, _MM_SHUFFLE(2, 3, 0, 1)));
  any = _mm256_or_si256(any, _mm256_shuffle_epi32(any, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256i G = lane_bit_lengths(any);
  // A left shift by 15 - G with G above 15 is a shift by more than 31: zero.
  __m256i u = left_align ? _mm256_sllv_epi32(magnitude, _mm256_sub_epi32(_mm256_set1_epi32(15), G)) : magnitude;
  u = _mm256_or_si256(u, sign);
  if (add_bit_length) u = _mm256_or_si256(u, lane_bit_lengths(magnitude));
  return {u, G};
}

}  // namespace

i32 gcli_sm_extract_avx2(const i32* coefficients, u16* values, u8* gclis, i32 count, i32 shift, i32 left_align,
                         i32 add_bit_length) {
  const i32 s = shift < 1 ? 0 : shift;
  const u32 offset = shift < 1 ? 0 : (u32{1} << ((s - 1) & 31));
  const __m256i offset_lanes = _mm256_set1_epi32(static_cast<i32>(offset));
  const __m128i shift_count = _mm_cvtsi32_si128(s & 31);
  const i32 blocks = count / 32;
  for (i32 b = 0; b < blocks; ++b) {
    const i64 base = static_cast<i64>(b) * 32;
    for (i32 half = 0; half < 2; ++half) {
      const i64 at = base + 16 * half;
      const two_groups lo =
          extract_two_groups(coefficients + at, offset_lanes, shift_count, left_align, add_bit_length);
      const two_groups hi =
          extract_two_groups(coefficients + at + 8, offset_lanes, shift_count, left_align, add_bit_length);
      // Unsigned saturation to 16 bits, back into coefficient order.
      const __m256i packed =
          _mm256_permute4x64_epi64(_mm256_packus_epi32(lo.values, hi.values), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + at), packed);
      u8* g = gclis + at / 4;
      g[0] = static_cast<u8>(_mm256_extract_epi32(lo.gcli, 0));
      g[1] = static_cast<u8>(_mm256_extract_epi32(lo.gcli, 4));
      g[2] = static_cast<u8>(_mm256_extract_epi32(hi.gcli, 0));
      g[3] = static_cast<u8>(_mm256_extract_epi32(hi.gcli, 4));
    }
  }
  if (count % 32 != 0) debug_log("%s", "gcli_sm_extract: length is not multiple of 32");
  return 0;
}

i32 gcli_residuals_avx2(i32 count, const u8* gclis_above, const u8* gclis, u8* vertical, u8* horizontal) {
  return quant::gcli_residuals_blocks<32>(count, gclis_above, gclis, vertical, horizontal);
}

}  // namespace zorvik
