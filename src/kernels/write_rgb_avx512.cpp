// ARGB and BGRA writer, AVX-512 build: sixteen pixels per vector step, its
// own scalar loop for the rest of the line. RGB8 and 16-bit ARGB have no
// AVX-512 build.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers_impl.h"
#include "kernels/output_common_avx512.h"

namespace zorvik {
namespace {

using build = build_avx512;
using namespace colour_writers;

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports the undefined start values of its own AVX-512 intrinsics
// as maybe uninitialized; nothing below reads an undefined value.
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
inline __m512i round_shift_16(__m512i v, __m512i round, __m128i shift) {
  return _mm512_sra_epi32(_mm512_add_epi32(v, round), shift);
}
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void write_argb_avx512(u8* dst, const i32* const* lines, u32 shift, i32 n, i32 bgra, i32 /*components*/) {
  if (n < 1) return;
  const __m512i round = _mm512_set1_epi32(rounding_of<build>(shift));
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m512i alpha = _mm512_set1_epi32(127);
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
  // Per 128-bit lane: from R0-3 G0-3 B0-3 A0-3 to the pixel order of the format.
  const __m512i order =
      bgra == 0 ? _mm512_broadcast_i32x4(_mm_setr_epi8(12, 0, 4, 8, 13, 1, 5, 9, 14, 2, 6, 10, 15, 3, 7, 11))
                : _mm512_broadcast_i32x4(_mm_setr_epi8(8, 4, 0, 12, 9, 5, 1, 13, 10, 6, 2, 14, 11, 7, 3, 15));
  const i64 steps = n / 16;
  for (i64 k = 0; k < steps; ++k) {
    const i64 at = 16 * k;
    const __m512i y = _mm512_loadu_si512(lines[0] + at);
    const __m512i cb = _mm512_loadu_si512(lines[1] + at);
    const __m512i cr = _mm512_loadu_si512(lines[2] + at);
    const __m512i g = _mm512_sub_epi32(y, _mm512_srai_epi32(_mm512_add_epi32(cb, cr), 2));
    const __m512i r = round_shift_16(_mm512_add_epi32(cr, g), round, count);
    const __m512i b = round_shift_16(_mm512_add_epi32(cb, g), round, count);
    const __m512i gs = round_shift_16(g, round, count);
    // Lane j holds pixels 4j to 4j + 3.
    const __m512i bytes =
        _mm512_xor_si512(_mm512_packs_epi16(_mm512_packs_epi32(r, gs), _mm512_packs_epi32(b, alpha)), flip);
    stream_512<build>(dst + 64 * k, _mm512_shuffle_epi8(bytes, order));
  }
  if (steps > 0) _mm_sfence();
  argb_pixels<build>(dst, lines, shift, steps * 16, n, bgra);
}
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

}  // namespace zorvik
