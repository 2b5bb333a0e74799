#include "slice/precinct_headers.h"

#include <immintrin.h>

namespace zorvik {
namespace {

constexpr u32 kBandsPerStep = 8;
static_assert(kMaxBands % kBandsPerStep == 0);

// Eight bytes at p as 16-bit lanes, zero-extended.
__m128i eight_u8(const u8* p) { return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }

// x clamped to [0, 15] in 16-bit lanes, packed to the low eight bytes.
__m128i clamp_to_nibble(__m128i x) {
  const __m128i clamped = _mm_min_epi16(_mm_max_epi16(x, _mm_setzero_si128()), _mm_set1_epi16(15));
  return _mm_packus_epi16(clamped, clamped);
}

// Writes the low eight bytes of `value` where `present` is set, keeps the
// bytes of the others.
void store_present(u8* p, __m128i value, __m128i present) {
  const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_blendv_epi8(old, value, present));
}

}  // namespace

// Eight bands per step, in 16-bit lanes: with d = Q - G, truncation_base is
// d - 1 and truncation d - r (r = 1 where P < R), each clamped to [0, 15]:
// for d <= 0 both are 0, as the definitions say. Bands absent from the
// layout keep what their entries held.
void truncation_positions(const pic_header& h, u32 Q, u32 R, precinct_record* record) {
  const __m128i q = _mm_set1_epi16(static_cast<i16>(Q & 0xFFFF));
  const __m128i r = _mm_set1_epi16(static_cast<i16>(R & 0xFFFF));
  const __m128i first_of_pairs = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  for (u32 b = 0; b < kMaxBands; b += kBandsPerStep) {
    const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h.band_entry[b][0]));
    const __m128i first_entry = _mm_cvtepi8_epi16(_mm_shuffle_epi8(entries, first_of_pairs));
    const __m128i present16 = _mm_cmpgt_epi16(first_entry, _mm_set1_epi16(-1));
    const __m128i present = _mm_packs_epi16(present16, present16);
    const __m128i d = _mm_sub_epi16(q, eight_u8(h.G + b));
    const __m128i minus_r = _mm_cmpgt_epi16(r, eight_u8(h.P + b));  // -1 where P < R
    store_present(record->truncation_base + b, clamp_to_nibble(_mm_sub_epi16(d, _mm_set1_epi16(1))), present);
    store_present(record->truncation + b, clamp_to_nibble(_mm_add_epi16(d, minus_r)), present);
  }
}

}  // namespace zorvik
