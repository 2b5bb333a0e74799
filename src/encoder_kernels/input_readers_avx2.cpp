// AVX2 build of the input readers: 256-bit registers of eight 32-bit lanes,
// two 16-byte chunks per register for the 10-bit packings (the byte shuffles
// stay within each 128-bit half); the rest of a line goes to the baseline
// build or to the scalar loops, as each reader says.
#include <immintrin.h>

#include "encoder_kernels/input_readers.h"
#include "kernels/vector_lanes_avx2.h"

namespace zorvik {
namespace {

using namespace input_readers;
using build = build_avx2;

// The lanes of the 5/3 kernels, and what the packings need beside them.
struct avx2_reader_ops : avx2_lanes {
  using v = __m256i;
  using c = __m256i;
  static constexpr u32 lanes = 8;
  static constexpr u32 chunks = 2;

  static v and_(v a, v b) { return _mm256_and_si256(a, b); }
  // The count is a template argument because the immediate form of the shift needs a compile-time
  // constant; sll below takes a run-time count from the low 64 bits of an xmm register instead.
  template <int k>
  static v srli(v a) {
    return _mm256_srli_epi32(a, k);
  }
  static v sll(v a, __m128i count) { return _mm256_sll_epi32(a, count); }
  // Reads exactly 8 bytes, one per lane; widen_u16 reads 16.
  static v widen_u8(const u8* p) { return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
  static v widen_u16(const u8* p) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static v load_words(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  // Eight RGB8 pixels (exactly 24 bytes) as R | G << 8 | B << 16 per lane.
  static v rgb_pixels(const u8* p) {
    // Pixels 0 to 3 go to the low half and 4 to 7 to the high half, because the byte shuffle can't
    // move a byte across the 128-bit boundary. A plain 32-byte load would leave pixel 5 straddling
    // it.
    const __m256i bytes = _mm256_setr_m128i(twelve_bytes(p), twelve_bytes(p + 12));
    // An index of -1 has its top bit set, which makes the shuffle write zero, so the top byte of
    // each lane is clear.
    return _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                                       -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  }
  // An 8-byte load and a 4-byte copy touch exactly 12 bytes, where a 16-byte load would read past
  // the 24 that rgb_pixels may use. The copy through memcpy also puts no alignment demand on p.
  static __m128i twelve_bytes(const u8* p) {
    i32 last;
    std::memcpy(&last, p + 8, 4);
    return _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), last, 2);
  }

  // Puts the same 16 bytes in both halves, so one 16-byte table serves both chunks.
  static c broadcast(const void* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
  }
  // Each load takes 16 bytes whatever the stride is, so p + stride + 16 must still be readable,
  // even when the stride is below 16.
  static c load_chunks(const u8* p, u32 stride) {
    return _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)));
  }
  static c shuffle(c x, c bytes) { return _mm256_shuffle_epi8(x, bytes); }
  static c or_c(c a, c b) { return _mm256_or_si256(a, b); }
  // The multiply keeps the low 16 bits of each product, so a power of two acts as a left shift
  // chosen per 16-bit lane and drops what lies above the field. The right shift then clears what
  // lay below it. For a field in bits 2 to 11, 0x0FFC times 16 is 0xFFC0, and shifting right by 6
  // gives 1023.
  static c fields(c x, c multiplier) { return _mm256_srli_epi16(_mm256_mullo_epi16(x, multiplier), 6); }
  static __m128i chunk(c x, u32 k) { return k == 0 ? _mm256_castsi256_si128(x) : _mm256_extracti128_si256(x, 1); }

  // Widens eight 16-bit fields to 32 bits, subtracts the mid level and only then shifts left, so
  // the result is signed and scaled around zero. With mid 512 and shift 2, a field of 500 becomes
  // -12 and then -48.
  struct conversion {
    __m256i mid;
    __m128i count;
    conversion(i32 mid_level, u32 shift) : mid(_mm256_set1_epi32(mid_level)), count(_mm_cvtsi32_si128(int(shift))) {}
    __m256i operator()(__m128i fields16) const {
      return _mm256_sll_epi32(_mm256_sub_epi32(_mm256_cvtepu16_epi32(fields16), mid), count);
    }
  };
  static void emit8(i32* a, __m128i f, const conversion& cv) { store(a, cv(f)); }
  // The low four fields go to a and the high four to b, so a caller must order its shuffle to
  // match.
  static void emit4x2(i32* a, i32* b, __m128i f, const conversion& cv) {
    const __m256i x = cv(f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(x, 1));
  }
  // All eight fields are converted but only the low four are stored; the upper ones may hold
  // anything.
  static void emit4(i32* a, __m128i f, const conversion& cv) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(cv(f)));
  }
};
using ops = avx2_reader_ops;

}  // namespace

void read_plane_u8_avx2(i32* dst, const u8* src, u32 shift, i32 count) {
  plane_u8_line<ops, 16, read_plane_u8>(dst, src, shift, count);
}

void read_plane_u16_generic_avx2(i32* dst, const u16* src, u32 shift, i32 count, u32 depth, i32 offset) {
  plane_u16_line<ops, build, 8, read_plane_u16_generic>(dst, src, shift, count, depth, offset);
}

void read_plane_u16_avx2(i32* dst, const u16* src, u32 shift, i32 count, u32 depth) {
  read_plane_u16_generic_avx2(dst, src, shift, count, depth, 1);
}

// Differs from read_plane_u16_avx2 only in the offset, 0 here and 1 there.
void read_plane_u16_nooffset_avx2(i32* dst, const u16* src, u32 shift, i32 count, u32 depth) {
  plane_u16_line<ops, build, 8, read_plane_u16_generic>(dst, src, shift, count, depth, 0);
}

void read_uyvy8_avx2(i32* const* lines, const u8* src, u32 shift, i32 width) {
  uyvy8_line<ops, read_uyvy8>(lines, src, shift, width);
}

// Pairs of groups while a whole group follows them; the rest word by word.
void read_v210_avx2(i32* const* lines, const u8* src, u32 shift, i32 width) {
  // Must come before the cast below, which would turn a negative width into a huge unsigned count.
  if (width < 1) return;
  const u32 groups = static_cast<u32>(width) / v210_group_pixels;
  // Without the test for zero, groups - 1 would wrap around to the largest u32. A width of 50 has
  // 8 whole groups of six pixels, so the limit passed is 7.
  const u32 done = groups > 0 ? v210_groups<ops>(lines, src, shift, groups - 1) : 0;
  // Each group carries six luma samples but three of each chroma, hence the two different steps.
  // If 6 groups are done, luma moves on by 36 and chroma by 18, and the tail gets the last 14 of
  // 50 pixels.
  const advanced_lines rest(lines, v210_group_pixels * done, 3 * done);
  read_v210_tail(rest.at, src + v210_group_bytes * u64{done}, shift,
                 width - static_cast<i32>(v210_group_pixels * done));
}

void read_uyvy10_avx2(i32* const* lines, const u8* src, u32 shift, i32 width) {
  pairs_line<ops, build, false>(lines, src, shift, width);
}

void read_s210_avx2(i32* const* lines, const u8* src, u32 shift, i32 width) {
  pairs_line<ops, build, true>(lines, src, shift, width);
}

// Steps of two groups up to the last two whole groups; the rest (8 to 15
// pixels, or a shorter line) to the baseline build with the same order.
void read_yuv10_444_avx2(i32* const* lines, const u8* src, u32 shift, i32 width, i32 order) {
  // Looked up ahead of the width check, so the order passes through order_lines_of even for an
  // empty line.
  const int(&order_lines)[3] = order_lines_of<build>(order);
  if (width < 1) return;
  // Dividing by two and doubling rounds down to an even number of groups. A width of 45 has 11
  // groups of four, which becomes 10; the limit below is then 8, and 32 pixels done leave 13.
  const u32 groups = static_cast<u32>(width) / group_444_pixels / 2 * 2;
  // A non-zero count is even and so at least 2, which keeps groups - 2 from wrapping.
  const u32 done = groups > 0 ? groups_444<ops, false>(lines, src, shift, groups - 2, order_lines) : 0;
  const u32 pixels = group_444_pixels * done;
  // Chroma is not subsampled in 4:4:4, so luma and chroma advance by the same amount.
  const advanced_lines rest(lines, pixels, pixels);
  read_yuv10_444(rest.at, src + group_444_bytes * u64{done}, shift, width - static_cast<i32>(pixels), order);
}

void read_s410_avx2(i32* const* lines, const u8* src, u32 shift, i32 width) {
  if (width < 1) return;
  const u32 groups = static_cast<u32>(width) / group_444_pixels / 2 * 2;
  // Same stepping as read_yuv10_444_avx2, but with a fixed line order and the other setting of the
  // template flag, so the rest must go to read_s410.
  const u32 done = groups > 0 ? groups_444<ops, true>(lines, src, shift, groups - 2, order_uyv_lines) : 0;
  const u32 pixels = group_444_pixels * done;
  const advanced_lines rest(lines, pixels, pixels);
  read_s410(rest.at, src + group_444_bytes * u64{done}, shift, width - static_cast<i32>(pixels));
}

void read_argb_avx2(i32* const* lines, const u8* src, u32 shift, i32 width, i32 bgra) {
  argb_line<ops, build>(lines, src, shift, width, bgra);
}

void read_rgb8_avx2(i32* const* lines, const u8* src, u32 shift, i32 width) {
  if (width < 1) return;
  const u32 n = static_cast<u32>(width);
  // The vector steps return the pixel at which they stopped, and the scalar loop goes on from
  // there to n. Both get the unadvanced pointers, since the position is passed as an index.
  rgb8_pixels<build>(lines, src, shift, rgb8_steps<ops, 32>(lines, src, shift, n), n);
}

// Starting at pixel 0 sends the whole line through the scalar loop that finishes read_rgb8_avx2.
void read_rgb8_scalar_avx2(i32* const* lines, const u8* src, u32 shift, i32 width) {
  if (width < 1) return;
  rgb8_pixels<build>(lines, src, shift, 0, static_cast<u32>(width));
}

}  // namespace zorvik
