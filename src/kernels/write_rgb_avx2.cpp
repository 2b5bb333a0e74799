// RGB output writers, AVX2 build: ARGB and BGRA eight pixels per vector step,
// RGB8 sixteen, each with its own scalar loop for the rest of the line, and
// the scalar 16-bit ARGB writer.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers_impl.h"
#include "kernels/output_common_avx2.h"

namespace zorvik {
namespace {

using build = build_avx2;
using namespace colour_writers;

inline __m256i load_8(const i32* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Three colours of eight pixels as 32-bit values, rounded and shifted but not yet clamped; the
// saturating packs in the callers do the clamping.
struct rgb_8 {
  __m256i r, g, b;
};
// Reads eight samples from each of the three lines at index `at`, unaligned. With y = 10, cb = -3,
// cr = -2 the sum -5 shifts to -2, so g = 12, r = 10 and b = 9 before rounding.
inline rgb_8 colours_8(const i32* const* lines, i64 at, __m256i round, __m128i shift) {
  const __m256i y = load_8(lines[0] + at);
  const __m256i cb = load_8(lines[1] + at);
  const __m256i cr = load_8(lines[2] + at);
  // The arithmetic shift rounds towards minus infinity; a division by 4 would give -1 for -5 and
  // break the exact inverse.
  const __m256i g = _mm256_sub_epi32(y, _mm256_srai_epi32(_mm256_add_epi32(cb, cr), 2));
  const __m256i r = _mm256_add_epi32(cr, g);
  const __m256i b = _mm256_add_epi32(cb, g);
  // Rounding comes last because r and b are built from the full-precision g.
  return {_mm256_sra_epi32(_mm256_add_epi32(r, round), shift), _mm256_sra_epi32(_mm256_add_epi32(g, round), shift),
          _mm256_sra_epi32(_mm256_add_epi32(b, round), shift)};
}

// Eight 32-bit values of two vectors as sixteen 16-bit values in order.
inline __m256i pack_16_in_order(__m256i lo, __m256i hi) {
  // The pack leaves lo0-3 hi0-3 lo4-7 hi4-7; 0xD8 takes the 64-bit quarters as 0, 2, 1, 3, which
  // gives lo0-7 hi0-7.
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}

}  // namespace

void write_argb_avx2(u8* dst, const i32* const* lines, u32 shift, i32 n, i32 bgra, i32 /*components*/) {
  if (n < 1) return;
  const __m256i round = _mm256_set1_epi32(rounding_of<build>(shift));
  // The shift is known only at run time, so one count in the low half of a 128-bit register serves
  // all lanes.
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  // 127 passes the signed packs unchanged and turns into 255 under the exclusive or with 0x80.
  const __m256i alpha = _mm256_set1_epi32(127);
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  // Per lane: from R0-3 G0-3 B0-3 A0-3 to the pixel order of the format.
  const __m256i order = bgra == 0 ? _mm256_setr_epi8(12, 0, 4, 8, 13, 1, 5, 9, 14, 2, 6, 10, 15, 3, 7, 11,  //
                                                     12, 0, 4, 8, 13, 1, 5, 9, 14, 2, 6, 10, 15, 3, 7, 11)
                                  : _mm256_setr_epi8(8, 4, 0, 12, 9, 5, 1, 13, 10, 6, 2, 14, 11, 7, 3, 15,  //
                                                     8, 4, 0, 12, 9, 5, 1, 13, 10, 6, 2, 14, 11, 7, 3, 15);
  // With n = 21 there are two steps covering pixels 0-15, and the scalar loop takes 16-20.
  const i64 steps = n / 8;
  for (i64 k = 0; k < steps; ++k) {
    const rgb_8 c = colours_8(lines, 8 * k, round, count);
    // Lane 0 holds pixels 0-3, lane 1 pixels 4-7.
    const __m256i bytes =
        _mm256_xor_si256(_mm256_packs_epi16(_mm256_packs_epi32(c.r, c.g), _mm256_packs_epi32(c.b, alpha)), flip);
    // Each lane already holds four whole pixels, so an in-lane shuffle is enough and nothing has
    // to cross lanes.
    stream_256<build>(dst + 32 * k, _mm256_shuffle_epi8(bytes, order));
  }
  // Non-temporal stores are weakly ordered; the fence puts them ahead of whatever is stored
  // afterwards.
  if (steps > 0) _mm_sfence();
  // Takes the original pointers with an absolute pixel range, empty when n is a multiple of 8.
  argb_pixels<build>(dst, lines, shift, steps * 8, n, bgra);
}

// Counts pixels from the start of the given pointers; write_rgb8_avx2 calls rgb8_pixels directly
// instead, with a start index.
void write_rgb8_scalar_avx2(u8* dst, const i32* const* lines, u32 shift, i32 count) {
  if (count < 1) return;
  rgb8_pixels<build>(dst, lines, shift, 0, count);
}

void write_rgb8_avx2(u8* dst, const i32* const* lines, u32 shift, i32 n) {
  if (n < 1) return;
  const __m256i round = _mm256_set1_epi32(rounding_of<build>(shift));
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  // Per lane: from R0-7 G0-7 and B0-7 to R, G, B per pixel, bytes 0-15 and 16-23.
  const __m256i first_rg = _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5,  //
                                            0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  // An index of -1 yields a zero byte, so the red-green and blue shuffles fill complementary
  // positions and can be merged with an or.
  const __m256i first_b = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1,  //
                                           -1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m256i second_rg = _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                             13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i second_b = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                            -1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const i64 steps = n / 16;
  for (i64 k = 0; k < steps; ++k) {
    const rgb_8 lo = colours_8(lines, 16 * k, round, count);
    const rgb_8 hi = colours_8(lines, 16 * k + 8, round, count);
    // Lane 0: R0-7 G0-7 (and B0-7 twice), lane 1 the same for pixels 8-15.
    const __m256i rg =
        _mm256_xor_si256(_mm256_packs_epi16(pack_16_in_order(lo.r, hi.r), pack_16_in_order(lo.g, hi.g)), flip);
    // Blue is packed with itself only to fill the register; the shuffles read just the low eight
    // bytes of each lane.
    const __m256i b16 = pack_16_in_order(lo.b, hi.b);
    const __m256i bb = _mm256_xor_si256(_mm256_packs_epi16(b16, b16), flip);
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(rg, first_rg), _mm256_shuffle_epi8(bb, first_b));
    const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(rg, second_rg), _mm256_shuffle_epi8(bb, second_b));
    u8* out = dst + 48 * k;
    // Each lane yields 24 bytes, stored as 16 + 8, so pixels 8-15 begin at byte 24 and a step
    // writes exactly 48 bytes, none past its last pixel.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(second, 1));
  }
  rgb8_pixels<build>(dst, lines, shift, steps * 16, n);
}

// Has no vector step: the whole line runs through the shared template, instantiated for this
// build.
void write_argb16_body_avx2(u16* dst, const i32* const* lines, u32 shift, i32 n, u32 depth, i32 bgra) {
  argb16_pixels<build>(dst, lines, shift, n, depth, bgra);
}

void write_argb16_avx2(u16* dst, const i32* const* lines, u32 shift, i32 n, u32 depth, i32 bgra) {
  write_argb16_body_avx2(dst, lines, shift, n, depth, bgra);
}

}  // namespace zorvik
