// AVX-512 build of the input readers: 512-bit registers of sixteen 32-bit
// lanes, four 16-byte chunks per register for the pair packings. The V210
// and 4:4:4 readers are the AVX2 build; the rest of a line goes to the AVX2
// build or to the scalar loops, as each reader says.
#include <immintrin.h>

#include "encoder_kernels/input_readers.h"

namespace zorvik {
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports the undefined start values of its own AVX-512 intrinsics
// as maybe uninitialized; nothing below reads an undefined value.
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace {

using namespace input_readers;
using build = build_avx512;

// The shared line templates take this struct as a parameter and find its members by name at
// compile time, so names and signatures must stay in step with the AVX2 struct. It has neither
// rgb_pixels nor emit4, so a template that calls those can't be instantiated with it.
struct avx512_reader_ops {
  using v = __m512i;
  using c = __m512i;
  static constexpr u32 lanes = 16;
  static constexpr u32 chunks = 4;

  static v splat(i32 x) { return _mm512_set1_epi32(x); }
  static v add(v a, v b) { return _mm512_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm512_sub_epi32(a, b); }
  static v and_(v a, v b) { return _mm512_and_si512(a, b); }
  template <int k>
  static v srli(v a) {
    return _mm512_srli_epi32(a, k);
  }
  // Copies of the sign bit fill in from the left, so -5 shifted by 1 gives -3; srli above fills
  // with zeros and suits unsigned fields only.
  template <int k>
  static v sra(v a) {
    return _mm512_srai_epi32(a, k);
  }
  static v sll(v a, __m128i count) { return _mm512_sll_epi32(a, count); }
  // Writes 64 bytes, sixteen values, with no alignment needed.
  static void store(i32* p, v x) { _mm512_storeu_si512(p, x); }
  static v widen_u8(const u8* p) { return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  static v widen_u16(const u8* p) {
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  static v load_words(const u8* p) { return _mm512_loadu_si512(p); }

  // Repeats one 16-byte table in all four chunks, as the byte shuffle looks up only within its own
  // chunk.
  static c broadcast(const void* p) { return _mm512_broadcast_i32x4(_mm_loadu_si128(static_cast<const __m128i*>(p))); }
  static __m128i load16(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static c load_chunks(const u8* p, u32 stride) {
    // The cast leaves the upper 384 bits undefined; the three inserts below overwrite all of them,
    // so none may be dropped.
    c x = _mm512_castsi128_si512(load16(p));
    x = _mm512_inserti32x4(x, load16(p + stride), 1);
    x = _mm512_inserti32x4(x, load16(p + 2 * stride), 2);
    // The last load ends at p + 3 * stride + 16. With a stride of 10 that is 46 bytes from p, six
    // more than the four strides cover, and a caller's loop limit has to allow for it.
    return _mm512_inserti32x4(x, load16(p + 3 * stride), 3);
  }
  // This and the 16-bit multiply and shift in fields need AVX-512BW, not just the foundation set.
  static c shuffle(c x, c bytes) { return _mm512_shuffle_epi8(x, bytes); }
  static c or_c(c a, c b) { return _mm512_or_si512(a, b); }
  // A per-lane left shift by multiplying, then a common right shift, isolates ten bits. For a
  // field in bits 4 to 13 the multiplier is 4: 0x2000 becomes 0x8000, and shifting right by 6
  // gives 512.
  static c fields(c x, c multiplier) { return _mm512_srli_epi16(_mm512_mullo_epi16(x, multiplier), 6); }
  static __m128i chunk(c x, u32 k) {
    // The extract instruction takes its index as a compile-time constant, so a run-time k needs
    // one case per chunk. A k above 3 would also yield chunk 3.
    switch (k) {
      case 0: return _mm512_castsi512_si128(x);
      case 1: return _mm512_extracti32x4_epi32(x, 1);
      case 2: return _mm512_extracti32x4_epi32(x, 2);
      default: return _mm512_extracti32x4_epi32(x, 3);
    }
  }

  // Stays at 256 bits because one chunk holds eight 16-bit fields, which fill eight 32-bit lanes.
  // With mid 512 and shift 4, a field of 940 becomes 428 and then 6848.
  struct conversion {
    __m256i mid;
    __m128i count;
    conversion(i32 mid_level, u32 shift) : mid(_mm256_set1_epi32(mid_level)), count(_mm_cvtsi32_si128(int(shift))) {}
    __m256i operator()(__m128i fields16) const {
      return _mm256_sll_epi32(_mm256_sub_epi32(_mm256_cvtepu16_epi32(fields16), mid), count);
    }
  };
  static void emit8(i32* a, __m128i f, const conversion& cv) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), cv(f));
  }
  // Converts once and splits the result: fields 0 to 3 go to a, fields 4 to 7 to b, with four
  // values written to each.
  static void emit4x2(i32* a, i32* b, __m128i f, const conversion& cv) {
    const __m256i x = cv(f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(x, 1));
  }
};
using ops = avx512_reader_ops;

}  // namespace

void read_plane_u8_avx512(i32* dst, const u8* src, u32 shift, i32 count) {
  // What the 512-bit steps leave goes to the AVX2 reader, which may still take a 256-bit step
  // before it hands its own rest to the baseline.
  plane_u8_line<ops, 16, read_plane_u8_avx2>(dst, src, shift, count);
}

void read_plane_u16_generic_avx512(i32* dst, const u16* src, u32 shift, i32 count, u32 depth, i32 offset) {
  plane_u16_line<ops, build, 16, read_plane_u16_generic_avx2>(dst, src, shift, count, depth, offset);
}

// Passes offset 1, while the nooffset reader below passes 0; the two are otherwise the same path.
void read_plane_u16_avx512(i32* dst, const u16* src, u32 shift, i32 count, u32 depth) {
  read_plane_u16_generic_avx512(dst, src, shift, count, depth, 1);
}

void read_plane_u16_nooffset_avx512(i32* dst, const u16* src, u32 shift, i32 count, u32 depth) {
  plane_u16_line<ops, build, 16, read_plane_u16_generic_avx2>(dst, src, shift, count, depth, 0);
}

void read_uyvy8_avx512(i32* const* lines, const u8* src, u32 shift, i32 width) {
  uyvy8_line<ops, read_uyvy8_avx2>(lines, src, shift, width);
}

// Forwards the whole line, so the group held back at the end and the handling of widths below 1
// are those of the AVX2 reader.
void read_v210_avx512(i32* const* lines, const u8* src, u32 shift, i32 width) {
  read_v210_avx2(lines, src, shift, width);
}

void read_uyvy10_avx512(i32* const* lines, const u8* src, u32 shift, i32 width) {
  pairs_line<ops, build, false>(lines, src, shift, width);
}

// The template flag is all that separates this from read_uyvy10_avx512, so a change to pairs_line
// reaches both.
void read_s210_avx512(i32* const* lines, const u8* src, u32 shift, i32 width) {
  pairs_line<ops, build, true>(lines, src, shift, width);
}

// The order goes on unchanged, and its lookup happens in the AVX2 reader with that build's tag.
void read_yuv10_444_avx512(i32* const* lines, const u8* src, u32 shift, i32 width, i32 order) {
  read_yuv10_444_avx2(lines, src, shift, width, order);
}

void read_s410_avx512(i32* const* lines, const u8* src, u32 shift, i32 width) {
  read_s410_avx2(lines, src, shift, width);
}

// No narrower reader is passed in here, unlike the plane readers; the template gets only the
// operations and the build tag.
void read_argb_avx512(i32* const* lines, const u8* src, u32 shift, i32 width, i32 bgra) {
  argb_line<ops, build>(lines, src, shift, width, bgra);
}

#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif
}  // namespace zorvik
