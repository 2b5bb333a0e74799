// Baseline build of the packed 10-bit writers. V210 is scalar; UYVY10 and
// S210 pack four pairs per vector step; the 4:4:4 writers convert a group's
// samples with vector code and assemble its words with scalar shifts.
#include <immintrin.h>

#include "kernels/output_writers.h"

namespace zorvik {
namespace {

using conversion = sample_conversion<build_base>;
using vector_conversion = sample_conversion_128<build_base>;
using packed10::store_le32;

// Eight 10-bit values (16-bit lanes) as a stream of fields, least
// significant bit first: ten bytes at the bottom of the result, zeros above.
__m128i pack_eight_fields_lsb(__m128i values) {
  const __m128i pairs = _mm_madd_epi16(values, _mm_set1_epi32(0x04000001));  // f0 + f1 * 1024
  const __m128i low = _mm_and_si128(pairs, _mm_set1_epi64x(0xFFFFFFFF));
  const __m128i forty = _mm_or_si128(low, _mm_slli_epi64(_mm_srli_epi64(pairs, 32), 20));
  return _mm_shuffle_epi8(forty, _mm_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1));
}

// The same stream most significant bit first: byte 0 holds the top bits of
// the first value.
__m128i pack_eight_fields_msb(__m128i values) {
  const __m128i pairs = _mm_madd_epi16(values, _mm_set1_epi32(0x00010400));  // f0 * 1024 + f1
  const __m128i low = _mm_and_si128(pairs, _mm_set1_epi64x(0xFFFFFFFF));
  const __m128i forty = _mm_or_si128(_mm_slli_epi64(low, 20), _mm_srli_epi64(pairs, 32));
  return _mm_shuffle_epi8(forty, _mm_setr_epi8(4, 3, 2, 1, 0, 12, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1));
}

// Four pixel pairs as the field stream Cb0 Y0 Cr0 Y1 Cb1 ... (two registers
// of eight 16-bit values, pairs 0-1 and 2-3), packed into 20 bytes.
template <__m128i (*pack_eight)(__m128i)>
void write_four_pairs(u8* dst, const i32* y, const i32* cb, const i32* cr, const vector_conversion& cv) {
  const __m128i luma = _mm_packus_epi32(cv.load(y), cv.load(y + 4));
  const __m128i chroma = _mm_or_si128(cv.load(cb), _mm_slli_epi32(cv.load(cr), 16));
  const __m128i first = pack_eight(_mm_unpacklo_epi16(chroma, luma));
  const __m128i second = pack_eight(_mm_unpackhi_epi16(chroma, luma));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(first, _mm_slli_si128(second, 10)));
  store_le32<build_base>(dst + 16, static_cast<u32>(_mm_cvtsi128_si32(_mm_srli_si128(second, 6))));
}

// One full group of 16 pixels of a 4:4:4 line: the samples of lines a, b
// and c (a pixel's three values in stream order) converted four at a time,
// the 48 values packed into 60 bytes, most significant bit first (S410) or
// least significant bit first (UYV10_444, YUV10_444).
template <bool msb>
void write_444_group(u8* dst, const i32* a, const i32* b, const i32* c, const vector_conversion& cv) {
  alignas(16) i32 converted[3][16];
  const i32* const sources[3] = {a, b, c};
  for (int v = 0; v < 3; ++v) {
    for (int q = 0; q < 4; ++q) {
      _mm_store_si128(reinterpret_cast<__m128i*>(converted[v] + 4 * q), cv.load(sources[v] + 4 * q));
    }
  }
  u16 values[48];
  for (int i = 0; i < 16; ++i) {
    for (int v = 0; v < 3; ++v) values[3 * i + v] = static_cast<u16>(converted[v][i]);
  }
  if constexpr (msb) {
    packed10::pack_fields_msb_words<build_base>(values, 48, dst);
  } else {
    packed10::pack_fields_lsb_words<build_base>(values, 48, dst);
  }
}

}  // namespace

void write_v210_body(u8* dst, component_lines lines, u32 s, i32 n, i32 clipped) {
  if (n < 2) return;
  const conversion cv = v210_conversion<build_base>(s, clipped);
  const i32* y = lines[0];
  const i32* cb = lines[1];
  const i32* cr = lines[2];
  const u32 pairs = static_cast<u32>(n) / 2;
  const auto word = [](u32 a, u32 b, u32 c) { return a | b << 10 | c << 20; };
  u32 k = 0;
  for (; k + 3 <= pairs; k += 3, y += 6, cb += 3, cr += 3, dst += 16) {
    store_le32<build_base>(dst, word(cv(cb[0]), cv(y[0]), cv(cr[0])));
    store_le32<build_base>(dst + 4, word(cv(y[1]), cv(cb[1]), cv(y[2])));
    store_le32<build_base>(dst + 8, word(cv(cr[1]), cv(y[3]), cv(cb[2])));
    store_le32<build_base>(dst + 12, word(cv(y[4]), cv(cr[2]), cv(y[5])));
  }
  // An incomplete last block, as far as it holds values, missing fields zero.
  const u32 left = pairs - k;
  if (left >= 1) store_le32<build_base>(dst, word(cv(cb[0]), cv(y[0]), cv(cr[0])));
  if (left == 1) store_le32<build_base>(dst + 4, word(cv(y[1]), 0, 0));
  if (left == 2) {
    store_le32<build_base>(dst + 4, word(cv(y[1]), cv(cb[1]), cv(y[2])));
    store_le32<build_base>(dst + 8, word(cv(cr[1]), cv(y[3]), 0));
  }
}

void write_v210(u8* dst, const i32* const* lines, u32 s, i32 n, i32 clipped) {
  write_v210_body(dst, lines, s, n, clipped);
}

void write_uyvy10(u8* dst, const i32* const* lines, u32 s, i32 n) {
  packed10::pairs_line<build_base, vector_conversion, 4, write_four_pairs<pack_eight_fields_lsb>,
                       packed10::write_uyvy10_pairs<build_base>>(dst, lines, s, n);
}

void write_s210(u8* dst, const i32* const* lines, u32 s, i32 n) {
  packed10::pairs_line<build_base, vector_conversion, 4, write_four_pairs<pack_eight_fields_msb>,
                       packed10::write_s210_pairs<build_base>>(dst, lines, s, n);
}

void write_yuv10_444(u8* dst, const i32* const* lines, u32 s, i32 n, i32 order) {
  packed10::yuv10_444_line<build_base, vector_conversion, write_444_group<false>>(dst, lines, s, n, order);
}

void write_s410(u8* dst, const i32* const* lines, u32 s, i32 n) {
  packed10::s410_line<build_base, vector_conversion, write_444_group<true>>(dst, lines, s, n);
}

}  // namespace zorvik
