// Vector bodies of the data and sign packers, for the AVX2 and AVX-512
// builds (included only by those builds' files; the AVX-512 build compiles
// the same code with its own flags and uses no 512-bit registers).
//
// The four coefficients of a group are quantised in one 128-bit operation,
// and their strings are interleaved with one bit deposit per lane instead of
// bit by bit. The bits go through the same data writer as the baseline body,
// so every build stores the same words, including near the buffer's end.
#pragma once
#include <immintrin.h>

#include "encoder_kernels/pack_data.h"

namespace zorvik {

namespace {
namespace data_pack_vector {

// Stream bit 4j + k is bit j of lane k: lane 0 lands on bit 3 of every four.
inline u64 interleave4(u32 s0, u32 s1, u32 s2, u32 s3) {
  return _pdep_u64(s0, 0x8888888888888888ull) | _pdep_u64(s1, 0x4444444444444444ull) |
         _pdep_u64(s2, 0x2222222222222222ull) | _pdep_u64(s3, 0x1111111111111111ull);
}

// The strings of the four coefficients of a group, one per 32-bit lane, for
// n = G - T >= 1 bits of magnitude. `raw` holds the four 16-bit values.
inline __m128i group_strings(__m128i raw, u32 G, u32 T, bool uniform, bool separate) {
  const u32 n = G - T;
  const __m128i u = _mm_cvtepu16_epi32(raw);
  const __m128i m = _mm_and_si128(u, _mm_set1_epi32(0x7FFF));
  if (!uniform) {
    // Deadzone: inline signs keep the sign on top of the left-aligned value.
    return separate ? _mm_srl_epi32(m, _mm_cvtsi32_si128(static_cast<i32>(T)))
                    : _mm_srl_epi32(u, _mm_cvtsi32_si128(static_cast<i32>(15 - n)));
  }
  // Uniform quantiser in 32-bit arithmetic, m at its own scale.
  const __m128i own = separate ? m : _mm_srl_epi32(m, _mm_cvtsi32_si128(static_cast<i32>(15 - G)));
  const __m128i v = _mm_sll_epi32(own, _mm_cvtsi32_si128(static_cast<i32>(31 - G)));
  const __m128i bias = _mm_set1_epi32(static_cast<i32>(u32{1} << (30 - n)));
  __m128i t = _mm_add_epi32(_mm_sub_epi32(bias, _mm_srl_epi32(v, _mm_cvtsi32_si128(static_cast<i32>(n + 1)))), v);
  t = _mm_add_epi32(t, t);
  const __m128i q = _mm_srl_epi32(t, _mm_cvtsi32_si128(static_cast<i32>(32 - n)));
  if (separate) return q;
  const __m128i sign = _mm_sll_epi32(_mm_srli_epi32(u, 15), _mm_cvtsi32_si128(static_cast<i32>(n)));
  return _mm_or_si128(sign, q);
}

// Lane 0 of four becomes the most significant bit of a 4-bit mask.
inline u32 reversed_lane_mask(__m128i lanes_all_ones_or_zero) {
  const u32 m = static_cast<u32>(_mm_movemask_ps(_mm_castsi128_ps(lanes_all_ones_or_zero)));
  return ((m & 1u) << 3) | ((m & 2u) << 1) | ((m & 4u) >> 1) | ((m & 8u) >> 3);
}

template <class Build>
void pack_data_vector_body(const pic_header* header, bit_writer* data_out, const u8* gclis, const u16* values,
                           const band_truncations* truncations, u32 packet, bit_writer* sign_out) {
  // Local copies of the two writers stay in registers: the stores into the
  // output words cannot alias them.
  bit_writer data = *data_out;
  bit_writer signs_writer = *sign_out;
  bit_writer* const data_writer = &data;
  bit_writer* const sign_writer = &signs_writer;
  const bool uniform = (header->flags & PIC_FLAG_QPIH) != 0;
  const bool separate = (header->flags & PIC_FLAG_FS) != 0;
  data_pack::for_each_coded_group<Build>(header, gclis, truncations, packet, [&](u32 first, u32 G, u32 T) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + first));
    const __m128i strings = group_strings(raw, G, T, uniform, separate);
    const u32 s0 = static_cast<u32>(_mm_cvtsi128_si32(strings));
    const u32 s1 = static_cast<u32>(_mm_extract_epi32(strings, 1));
    const u32 s2 = static_cast<u32>(_mm_extract_epi32(strings, 2));
    const u32 s3 = static_cast<u32>(_mm_extract_epi32(strings, 3));
    const i32 b = static_cast<i32>(separate ? G - T : G - T + 1);
    data_pack::put_long<Build>(data_writer, interleave4(s0, s1, s2, s3), 4 * b);
    if (separate) {
      // The signs of the coefficients with a nonzero string, lane 0 first,
      // in one append.
      const __m128i zero = _mm_cmpeq_epi32(strings, _mm_setzero_si128());
      const u32 nonzero = reversed_lane_mask(zero) ^ 0xFu;
      const u32 sign = reversed_lane_mask(_mm_srai_epi32(_mm_slli_epi32(_mm_cvtepu16_epi32(raw), 16), 31));
      const i32 count = __builtin_popcount(nonzero);
      bit_writer_put<Build>(sign_writer, static_cast<u32>(_pext_u32(sign, nonzero)), count);
    }
  });
  data_pack::close_data_writer<Build>(header, data_writer);
  *data_out = data;
  *sign_out = signs_writer;
}

// Present signs (0 or 1; -1 is absent) of eight coefficients, lane 0 as the
// most significant of the returned bits, and how many there are.
inline u32 pack_eight_signs(const i32* signs, i32* count) {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(signs));
  const __m256i reversed = _mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  const u32 present =
      static_cast<u32>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(reversed, _mm256_set1_epi32(-1)))));
  const u32 bits = static_cast<u32>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(reversed, 31))));
  *count = __builtin_popcount(present);
  return static_cast<u32>(_pext_u32(bits, present));
}

inline u32 pack_four_signs(const i32* signs, i32* count) {
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(signs));
  const __m128i reversed = _mm_shuffle_epi32(s, _MM_SHUFFLE(0, 1, 2, 3));
  const u32 present =
      static_cast<u32>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(reversed, _mm_set1_epi32(-1)))));
  const u32 bits = static_cast<u32>(_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(reversed, 31))));
  *count = __builtin_popcount(present);
  return static_cast<u32>(_pext_u32(bits, present));
}

template <class Build>
u32 pack_signs_vector_body(const pic_header* header, bit_writer* sign_out, const i32* signs, u32 packet) {
  bit_writer local = *sign_out;
  bit_writer* const sign_writer = &local;
  const u32 entries = header->packet_entry_count[packet];
  const u32* list = header->packet_entries[packet];
  u32 total = 0;
  for (u32 k = 0; k < entries; ++k) {
    const u32 e = list[k];
    const i32* first = signs + 4 * u64{header->entry_pos[e].group_offset};
    const u64 n = 4 * u64{header->entry_pos[e].groups};
    u64 i = 0;
    i32 count = 0;
    for (; i + 8 <= n; i += 8) {
      const u32 bits = pack_eight_signs(first + i, &count);
      bit_writer_put<Build>(sign_writer, bits, count);
      total += static_cast<u32>(count);
    }
    if (i < n) {
      const u32 bits = pack_four_signs(first + i, &count);
      bit_writer_put<Build>(sign_writer, bits, count);
      total += static_cast<u32>(count);
    }
  }
  bit_writer_align<Build>(sign_writer, false);
  *sign_out = local;
  return (total + 7) & ~7u;
}

}  // namespace data_pack_vector
}  // namespace

}  // namespace zorvik
