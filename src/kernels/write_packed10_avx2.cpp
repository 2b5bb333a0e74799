// AVX2 build of the packed 10-bit writers. V210 packs 24-pixel blocks and
// hands the rest of the line to the scalar body; UYVY10 and S210 pack eight
// pairs per step and finish with their scalar loops; the 4:4:4 writers pack
// whole 16-pixel groups with variable shifts and byte shuffles.
#include <immintrin.h>

#include <cstdint>

#include "kernels/output_common_avx2.h"
#include "kernels/output_writers.h"

namespace zorvik {
namespace {

using conversion = sample_conversion<build_avx2>;
using vector_conversion = sample_conversion_256<build_avx2>;
using packed10::store_le32;

// V210: each 128-bit lane holds the six Y values (16-bit, bytes 0 to 11) and
// the six chroma values Cb0 Cr0 Cb1 Cr1 Cb2 Cr2 of one three-pair block; the
// result lane is the block's four words.
__m256i v210_block_words(__m256i luma, __m256i chroma) {
  constexpr char z = -1;
  // Fields in bits 0-9 and 20-29 of each word, as the low and high halves.
  const __m256i outer_from_chroma =
      _mm256_setr_epi8(0, 1, 2, 3, z, z, z, z, 6, 7, 8, 9, z, z, z, z, 0, 1, 2, 3, z, z, z, z, 6, 7, 8, 9, z, z, z, z);
  const __m256i outer_from_luma = _mm256_setr_epi8(z, z, z, z, 2, 3, 4, 5, z, z, z, z, 8, 9, 10, 11, z, z, z, z, 2, 3,
                                                   4, 5, z, z, z, z, 8, 9, 10, 11);
  // The field in bits 10-19.
  const __m256i middle_from_luma =
      _mm256_setr_epi8(0, 1, z, z, z, z, z, z, 6, 7, z, z, z, z, z, z, 0, 1, z, z, z, z, z, z, 6, 7, z, z, z, z, z, z);
  const __m256i middle_from_chroma = _mm256_setr_epi8(z, z, z, z, 4, 5, z, z, z, z, z, z, 10, 11, z, z, z, z, z, z, 4,
                                                      5, z, z, z, z, z, z, 10, 11, z, z);
  const __m256i outer =
      _mm256_or_si256(_mm256_shuffle_epi8(chroma, outer_from_chroma), _mm256_shuffle_epi8(luma, outer_from_luma));
  const __m256i middle =
      _mm256_or_si256(_mm256_shuffle_epi8(luma, middle_from_luma), _mm256_shuffle_epi8(chroma, middle_from_chroma));
  // low | high << 16 becomes low | high << 20; values below 1024 keep the
  // 16-bit product exact.
  const __m256i spread = _mm256_mullo_epi16(outer, _mm256_set1_epi32(0x00100001));
  return _mm256_or_si256(spread, _mm256_slli_epi32(middle, 10));
}

// The V210 conversion of the generic case (any shift): every sample is
// converted in 32 bits, and the words of the unsigned pack need nothing more.
struct v210_words_converted {
  vector_conversion cv;

  __m256i samples(const i32* p) const { return cv.load(p); }
  __m256i clamp_words(__m256i words) const { return words; }
};

// The V210 conversion for shifts of 1 or more, with the same values: the
// shifted sample then lies in [-2^30, 2^30), so adding the mid-level cannot
// wrap, the unsigned saturation of the pack to 16 bits is the clamp at 0, and
// the clamp at the top (and, for the clipped range, at 4) is done on sixteen
// words at once.
template <bool Clipped>
struct v210_words_after_shift {
  __m256i round, mid, low, high;
  __m128i count;

  explicit v210_words_after_shift(const conversion& c)
      : round(_mm256_set1_epi32(c.round)),
        mid(_mm256_set1_epi32(c.mid)),
        low(_mm256_set1_epi16(static_cast<i16>(c.lo))),
        high(_mm256_set1_epi16(static_cast<i16>(c.hi))),
        count(_mm_cvtsi32_si128(static_cast<int>(c.shift))) {}

  __m256i samples(const i32* p) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(x, round), count), mid);
  }
  __m256i clamp_words(__m256i words) const {
    if constexpr (Clipped) words = _mm256_max_epu16(words, low);
    return _mm256_min_epu16(words, high);
  }
};

// Eight chroma pairs Cb | Cr << 16 (32-bit elements) of pairs 0 to 7 from cb
// and cr: one pack of the converted samples (per lane Cb0-3 then Cr0-3) and
// an interleave within each lane.
template <class Words>
__m256i chroma_pairs(const Words& cv, const i32* cb, const i32* cr) {
  const __m256i words = cv.clamp_words(_mm256_packus_epi32(cv.samples(cb), cv.samples(cr)));
  return _mm256_shuffle_epi8(words, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9,
                                                     2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
}

// 24 pixels (twelve pairs) of V210: sixteen words, 64 bytes, stored with
// non-temporal stores when `streamed` (dst on a 16-byte boundary).
template <bool streamed, class Words>
void write_v210_block(u8* dst, const i32* y, const i32* cb, const i32* cr, const Words& cv) {
  const __m256i y0 = cv.samples(y);
  const __m256i y1 = cv.samples(y + 8);
  const __m256i y2 = cv.samples(y + 16);
  // Chroma pairs Cb | Cr << 16 of pairs 0-7 and 4-11.
  const __m256i chroma_a = chroma_pairs(cv, cb, cr);
  const __m256i chroma_b = chroma_pairs(cv, cb + 4, cr + 4);
  // Luma pairs (two 16-bit values per 32-bit element): the packs give
  // pairs 0,1,4,5,2,3,6,7 and 4,5,8,9,6,7,10,11.
  const __m256i luma_a = cv.clamp_words(_mm256_packus_epi32(y0, y1));
  const __m256i luma_b = cv.clamp_words(_mm256_packus_epi32(y1, y2));
  // Blocks 0 and 1 in the two lanes, then blocks 2 and 3.
  const __m256i first =
      v210_block_words(_mm256_permutevar8x32_epi32(luma_a, _mm256_setr_epi32(0, 1, 4, 0, 5, 2, 3, 0)),
                       _mm256_permutevar8x32_epi32(chroma_a, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0)));
  const __m256i second =
      v210_block_words(_mm256_permutevar8x32_epi32(luma_b, _mm256_setr_epi32(4, 5, 2, 0, 3, 6, 7, 0)),
                       _mm256_permutevar8x32_epi32(chroma_b, _mm256_setr_epi32(2, 3, 4, 0, 5, 6, 7, 0)));
  if constexpr (streamed) {
    __m128i* out = reinterpret_cast<__m128i*>(dst);
    _mm_stream_si128(out, _mm256_castsi256_si128(first));
    _mm_stream_si128(out + 1, _mm256_extracti128_si256(first, 1));
    _mm_stream_si128(out + 2, _mm256_castsi256_si128(second));
    _mm_stream_si128(out + 3, _mm256_extracti128_si256(second, 1));
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), second);
  }
}

// The whole 24-pixel blocks of a line. The decoder never reads the picture
// back: a line on a 16-byte boundary (every line of a picture with the
// standard stride on such a boundary) bypasses the cache, which spares
// reading each destination line in before it is overwritten.
template <class Words>
void write_v210_blocks(u8* dst, const i32* const* lines, u32 blocks, const Words& cv) {
  if (reinterpret_cast<std::uintptr_t>(dst) % 16 == 0) {
    for (u32 b = 0; b < blocks; ++b) {
      write_v210_block<true>(dst + 64 * b, lines[0] + 24 * b, lines[1] + 12 * b, lines[2] + 12 * b, cv);
    }
    if (blocks > 0) _mm_sfence();
  } else {
    for (u32 b = 0; b < blocks; ++b) {
      write_v210_block<false>(dst + 64 * b, lines[0] + 24 * b, lines[1] + 12 * b, lines[2] + 12 * b, cv);
    }
  }
}

// Eight 10-bit values per 128-bit lane as a field stream, ten bytes at the
// bottom of each lane (zeros above): least significant bit first ...
__m256i pack_eight_fields_lsb(__m256i values) {
  const __m256i pairs = _mm256_madd_epi16(values, _mm256_set1_epi32(0x04000001));
  const __m256i low = _mm256_and_si256(pairs, _mm256_set1_epi64x(0xFFFFFFFF));
  const __m256i forty = _mm256_or_si256(low, _mm256_slli_epi64(_mm256_srli_epi64(pairs, 32), 20));
  return _mm256_shuffle_epi8(forty, _mm256_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1, 0, 1, 2,
                                                     3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1));
}

// ... or most significant bit first.
__m256i pack_eight_fields_msb(__m256i values) {
  const __m256i pairs = _mm256_madd_epi16(values, _mm256_set1_epi32(0x00010400));
  const __m256i low = _mm256_and_si256(pairs, _mm256_set1_epi64x(0xFFFFFFFF));
  const __m256i forty = _mm256_or_si256(_mm256_slli_epi64(low, 20), _mm256_srli_epi64(pairs, 32));
  return _mm256_shuffle_epi8(forty, _mm256_setr_epi8(4, 3, 2, 1, 0, 12, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1, 4, 3, 2,
                                                     1, 0, 12, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1));
}

// Eight pixel pairs as the field stream Cb0 Y0 Cr0 Y1 ..., 40 bytes.
template <__m256i (*pack_eight)(__m256i)>
void write_eight_pairs(u8* dst, const i32* y, const i32* cb, const i32* cr, const vector_conversion& cv) {
  const __m256i luma = _mm256_permute4x64_epi64(_mm256_packus_epi32(cv.load(y), cv.load(y + 8)), 0xD8);
  const __m256i chroma = _mm256_or_si256(cv.load(cb), _mm256_slli_epi32(cv.load(cr), 16));
  // Lane L: pairs 4L, 4L + 1 in `first`, 4L + 2, 4L + 3 in `second`.
  const __m256i first = pack_eight(_mm256_unpacklo_epi16(chroma, luma));
  const __m256i second = pack_eight(_mm256_unpackhi_epi16(chroma, luma));
  // Per lane 20 bytes: 16 in `head`, the last 4 in element 0 of `rest`.
  const __m256i head = _mm256_or_si256(first, _mm256_bslli_epi128(second, 10));
  const __m256i rest = _mm256_bsrli_epi128(second, 6);
  const __m256i words = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(head, _mm256_setr_epi32(0, 1, 2, 3, 0, 4, 5, 6)),
                                           _mm256_permutevar8x32_epi32(rest, _mm256_setzero_si256()), 0x10);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), words);
  const __m128i last =
      _mm_unpacklo_epi32(_mm_shuffle_epi32(_mm256_extracti128_si256(head, 1), 3), _mm256_extracti128_si256(rest, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 32), last);
}

// 16 pixels of a 4:4:4 line, three values each, to 60 bytes. a, b and c are
// the lines of the three values of a pixel in stream order; `msb` selects
// the stream most significant bit first (S410) over least significant bit
// first (UYV10_444, YUV10_444).
template <bool msb>
void write_444_group(u8* dst, const i32* a, const i32* b, const i32* c, const vector_conversion& cv) {
  __m128i lanes[4];
  for (int h = 0; h < 2; ++h) {
    const __m256i fa = cv.load(a + 8 * h);
    const __m256i fb = cv.load(b + 8 * h);
    const __m256i fc = cv.load(c + 8 * h);
    // 30 bits per pixel; pixel pairs in 60 bits of each 64-bit element.
    __m256i pixel, pair, spaced, bytes;
    const __m256i mask32 = _mm256_set1_epi64x(0xFFFFFFFF);
    if constexpr (msb) {
      pixel = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(fa, 20), _mm256_slli_epi32(fb, 10)), fc);
      pair = _mm256_or_si256(_mm256_slli_epi64(_mm256_and_si256(pixel, mask32), 30), _mm256_srli_epi64(pixel, 32));
      // A lane's 120 bits = pair0 << 60 | pair1, most significant byte first.
      spaced = _mm256_sllv_epi64(pair, _mm256_setr_epi64x(4, 0, 4, 0));
      bytes = _mm256_or_si256(
          _mm256_shuffle_epi8(spaced, _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, 7, 6, 5,
                                                       4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1)),
          _mm256_shuffle_epi8(spaced, _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, 15, 14, 13, 12, 11, 10, 9, 8, -1, -1,
                                                       -1, -1, -1, -1, -1, -1, 15, 14, 13, 12, 11, 10, 9, 8, -1)));
    } else {
      pixel = _mm256_or_si256(_mm256_or_si256(fa, _mm256_slli_epi32(fb, 10)), _mm256_slli_epi32(fc, 20));
      pair = _mm256_or_si256(_mm256_and_si256(pixel, mask32), _mm256_slli_epi64(_mm256_srli_epi64(pixel, 32), 30));
      // A lane's 120 bits = pair0 | pair1 << 60, least significant byte first.
      spaced = _mm256_sllv_epi64(pair, _mm256_setr_epi64x(0, 4, 0, 4));
      bytes = _mm256_or_si256(
          _mm256_shuffle_epi8(spaced, _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2,
                                                       3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1)),
          _mm256_shuffle_epi8(spaced, _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, 8, 9, 10, 11, 12, 13, 14, 15, -1, -1,
                                                       -1, -1, -1, -1, -1, -1, 8, 9, 10, 11, 12, 13, 14, 15, -1)));
    }
    lanes[2 * h] = _mm256_castsi256_si128(bytes);
    lanes[2 * h + 1] = _mm256_extracti128_si256(bytes, 1);
  }
  // Four pieces of 15 bytes, one behind the other.
  const __m128i out0 = _mm_or_si128(lanes[0], _mm_slli_si128(lanes[1], 15));
  const __m128i out1 = _mm_or_si128(_mm_srli_si128(lanes[1], 1), _mm_slli_si128(lanes[2], 14));
  const __m128i out2 = _mm_or_si128(_mm_srli_si128(lanes[2], 2), _mm_slli_si128(lanes[3], 13));
  const __m128i out3 = _mm_srli_si128(lanes[3], 3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), out1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), out2);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 48), out3);
  store_le32<build_avx2>(dst + 56, static_cast<u32>(_mm_cvtsi128_si32(_mm_srli_si128(out3, 8))));
}

}  // namespace

void write_v210_avx2(u8* dst, const i32* const* lines, u32 s, i32 n, i32 clipped) {
  if (n < 2) return;
  const conversion cv = v210_conversion<build_avx2>(s, clipped);
  const u32 count = static_cast<u32>(n);
  const u32 blocks = count / 24;
  if (s == 0) {
    write_v210_blocks(dst, lines, blocks, v210_words_converted{vector_conversion(cv)});
  } else if (clipped != 0) {
    write_v210_blocks(dst, lines, blocks, v210_words_after_shift<true>(cv));
  } else {
    write_v210_blocks(dst, lines, blocks, v210_words_after_shift<false>(cv));
  }
  const i32* const rest[3] = {lines[0] + 24 * blocks, lines[1] + 12 * blocks, lines[2] + 12 * blocks};
  write_v210_body(dst + 64 * blocks, rest, s, static_cast<i32>(count - 24 * blocks), clipped);
}

void write_uyvy10_avx2(u8* dst, const i32* const* lines, u32 s, i32 n) {
  packed10::pairs_line<build_avx2, vector_conversion, 8, write_eight_pairs<pack_eight_fields_lsb>,
                       packed10::write_uyvy10_pairs<build_avx2>>(dst, lines, s, n);
}

void write_s210_avx2(u8* dst, const i32* const* lines, u32 s, i32 n) {
  packed10::pairs_line<build_avx2, vector_conversion, 8, write_eight_pairs<pack_eight_fields_msb>,
                       packed10::write_s210_pairs<build_avx2>>(dst, lines, s, n);
}

void write_yuv10_444_avx2(u8* dst, const i32* const* lines, u32 s, i32 n, i32 order) {
  packed10::yuv10_444_line<build_avx2, vector_conversion, write_444_group<false>>(dst, lines, s, n, order);
}

void write_s410_avx2(u8* dst, const i32* const* lines, u32 s, i32 n) {
  packed10::s410_line<build_avx2, vector_conversion, write_444_group<true>>(dst, lines, s, n);
}

}  // namespace zorvik
