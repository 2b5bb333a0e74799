// RGB output writers, baseline build: ARGB and BGRA four pixels per vector
// step, RGB8 eight per step with the rest of the line in write_rgb8_scalar,
// and the scalar 16-bit ARGB writer. Each applies the inverse reversible
// colour transform per pixel before rounding, shifting and offsetting.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers_impl.h"

namespace zorvik {
namespace {

using build = build_base;
using namespace colour_writers;

inline __m128i load_4(const i32* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The three colours of four pixels, each rounded and shifted (not yet
// clamped).
struct rgb_4 {
  __m128i r, g, b;
};
inline rgb_4 colours_4(const i32* const* lines, i64 at, __m128i round, __m128i shift) {
  const __m128i y = load_4(lines[0] + at);
  const __m128i cb = load_4(lines[1] + at);
  const __m128i cr = load_4(lines[2] + at);
  const __m128i g = _mm_sub_epi32(y, _mm_srai_epi32(_mm_add_epi32(cb, cr), 2));
  const __m128i r = _mm_add_epi32(cr, g);
  const __m128i b = _mm_add_epi32(cb, g);
  return {_mm_sra_epi32(_mm_add_epi32(r, round), shift), _mm_sra_epi32(_mm_add_epi32(g, round), shift),
          _mm_sra_epi32(_mm_add_epi32(b, round), shift)};
}

}  // namespace

void write_argb(u8* dst, const i32* const* lines, u32 shift, i32 n, i32 bgra, i32 /*components*/) {
  if (n < 1) return;
  const __m128i round = _mm_set1_epi32(rounding_of<build>(shift));
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  // 127 becomes the alpha byte 255 after the offset.
  const __m128i alpha = _mm_set1_epi32(127);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  // From R0-3 G0-3 B0-3 A0-3 to the pixel order of the format.
  const __m128i order = bgra == 0 ? _mm_setr_epi8(12, 0, 4, 8, 13, 1, 5, 9, 14, 2, 6, 10, 15, 3, 7, 11)
                                  : _mm_setr_epi8(8, 4, 0, 12, 9, 5, 1, 13, 10, 6, 2, 14, 11, 7, 3, 15);
  const i64 steps = n / 4;
  for (i64 k = 0; k < steps; ++k) {
    const rgb_4 c = colours_4(lines, 4 * k, round, count);
    // The saturating packs clamp to [-128, 127]; the exclusive or offsets by 128.
    const __m128i bytes = _mm_xor_si128(_mm_packs_epi16(_mm_packs_epi32(c.r, c.g), _mm_packs_epi32(c.b, alpha)), flip);
    stream_128<build>(dst + 16 * k, _mm_shuffle_epi8(bytes, order));
  }
  if (steps > 0) _mm_sfence();
  argb_pixels<build>(dst, lines, shift, steps * 4, n, bgra);
}

void write_rgb8_scalar(u8* dst, const i32* const* lines, u32 shift, i32 count) {
  if (count < 1) return;
  rgb8_pixels<build>(dst, lines, shift, 0, count);
}

void write_rgb8(u8* dst, const i32* const* lines, u32 shift, i32 n) {
  if (n < 1) return;
  const __m128i round = _mm_set1_epi32(rounding_of<build>(shift));
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  // From R0-7 G0-7 and B0-7 to R, G, B per pixel: bytes 0-15 and 16-23.
  const __m128i first_rg = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i first_b = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i second_rg = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i second_b = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const i64 steps = n / 8;
  for (i64 k = 0; k < steps; ++k) {
    const rgb_4 lo = colours_4(lines, 8 * k, round, count);
    const rgb_4 hi = colours_4(lines, 8 * k + 4, round, count);
    const __m128i rg = _mm_xor_si128(_mm_packs_epi16(_mm_packs_epi32(lo.r, hi.r), _mm_packs_epi32(lo.g, hi.g)), flip);
    const __m128i b16 = _mm_packs_epi32(lo.b, hi.b);
    const __m128i bb = _mm_xor_si128(_mm_packs_epi16(b16, b16), flip);
    u8* out = dst + 24 * k;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_shuffle_epi8(rg, first_rg), _mm_shuffle_epi8(bb, first_b)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_shuffle_epi8(rg, second_rg), _mm_shuffle_epi8(bb, second_b)));
  }
  const i64 done = steps * 8;
  const i32* rest[3] = {lines[0] + done, lines[1] + done, lines[2] + done};
  write_rgb8_scalar(dst + 3 * done, rest, shift, static_cast<i32>(n - done));
}

void write_argb16_body(u16* dst, const i32* const* lines, u32 shift, i32 n, u32 depth, i32 bgra) {
  argb16_pixels<build>(dst, lines, shift, n, depth, bgra);
}

void write_argb16(u16* dst, const i32* const* lines, u32 shift, i32 n, u32 depth, i32 bgra) {
  write_argb16_body(dst, lines, shift, n, depth, bgra);
}

}  // namespace zorvik
