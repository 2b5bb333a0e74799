// Baseline build of the input readers: 128-bit registers of four 32-bit
// lanes, one 16-byte chunk per register for the 10-bit packings; the ends of
// the lines in scalar code.
#include <immintrin.h>

#include "encoder_kernels/input_readers.h"
#include "kernels/vector_lanes.h"

namespace zorvik {
namespace {

using namespace input_readers;
using build = build_base;

// The lanes of the 5/3 kernels, and what the packings need beside them.
struct sse_reader_ops : sse_lanes {
  using v = __m128i;
  using c = __m128i;
  static constexpr u32 lanes = 4;
  static constexpr u32 chunks = 1;

  static v and_(v a, v b) { return _mm_and_si128(a, b); }
  template <int k>
  static v srli(v a) {
    return _mm_srli_epi32(a, k);
  }
  static v sll(v a, __m128i count) { return _mm_sll_epi32(a, count); }
  static v widen_u8(const u8* p) {
    i32 bytes;
    std::memcpy(&bytes, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
  }
  static v widen_u16(const u8* p) { return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
  static v load_words(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  // Four RGB8 pixels (exactly 12 bytes) as R | G << 8 | B << 16 per lane.
  static v rgb_pixels(const u8* p) {
    i32 last;
    // Bytes 8 to 11 are loaded separately because a 16-byte load would read four bytes past the
    // pixels, beyond the line when the last step ends at its width.
    std::memcpy(&last, p + 8, 4);
    const __m128i bytes = _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), last, 2);
    // Index -1 puts a zero byte on top of each lane, so rgb8_steps gets B from a shift by 16
    // without a mask.
    return _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  }

  static c broadcast(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  // The load takes 16 bytes even for a 15-byte 4:4:4 group, so one byte after the group must be
  // readable.
  static c load_chunks(const u8* p, u32) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static c shuffle(c x, c bytes) { return _mm_shuffle_epi8(x, bytes); }
  static c or_c(c a, c b) { return _mm_or_si128(a, b); }
  // The multiply pushes the bits above the field out of the 16-bit lane and the shift drops those
  // below. A little-endian field at bit offset 2 has multiplier 16: its bits 2-11 move to 6-15,
  // then down to 0-9.
  static c fields(c x, c multiplier) { return _mm_srli_epi16(_mm_mullo_epi16(x, multiplier), 6); }
  static __m128i chunk(c x, u32) { return x; }

  struct conversion {
    __m128i mid, count;
    conversion(i32 mid_level, u32 shift) : mid(_mm_set1_epi32(mid_level)), count(_mm_cvtsi32_si128(int(shift))) {}
    __m128i operator()(__m128i fields16) const {
      // Only the low four 16-bit fields are widened. With mid 512 and shift 2, field 0 becomes
      // -2048.
      return _mm_sll_epi32(_mm_sub_epi32(_mm_cvtepu16_epi32(fields16), mid), count);
    }
  };
  static void emit4(i32* a, __m128i f, const conversion& cv) { store(a, cv(f)); }
  static void emit4x2(i32* a, i32* b, __m128i f, const conversion& cv) {
    store(a, cv(f));
    store(b, cv(_mm_srli_si128(f, 8)));
  }
  // All eight lanes are stored although a V210 group has six luma samples; the next group or the
  // tail must overwrite the two extra ones.
  static void emit8(i32* a, __m128i f, const conversion& cv) { emit4x2(a, a + 4, f, cv); }
};
using ops = sse_reader_ops;

}  // namespace

void read_plane_u8(i32* dst, const u8* src, u32 shift, i32 count) {
  if (count < 1) return;
  const u32 n = static_cast<u32>(count);
  const u32 done = plane_u8_steps<ops, 16>(dst, src, shift, n);
  // The scalar loop resumes at the first unconverted sample: a count of 37 gives done = 32 and
  // leaves samples 32 to 36.
  plane_u8_samples<build>(dst, src, shift, done, n);
}

void read_plane_u16_tail(i32* dst, const u16* src, u32 shift, i32 count, u32 depth, i32 offset) {
  if (count < 1) return;
  plane_u16_samples<build>(dst, src, shift, 0, static_cast<u32>(count), plane_u16_mid<build>(depth, offset));
}

void read_plane_u16_generic(i32* dst, const u16* src, u32 shift, i32 count, u32 depth, i32 offset) {
  plane_u16_line<ops, build, 8, read_plane_u16_tail>(dst, src, shift, count, depth, offset);
}

void read_plane_u16(i32* dst, const u16* src, u32 shift, i32 count, u32 depth) {
  read_plane_u16_generic(dst, src, shift, count, depth, 1);
}

void read_plane_u16_nooffset(i32* dst, const u16* src, u32 shift, i32 count, u32 depth) {
  plane_u16_line<ops, build, 8, read_plane_u16_tail>(dst, src, shift, count, depth, 0);
}

void read_uyvy8(i32* const* lines, const u8* src, u32 shift, i32 width) {
  if (width < 2) return;
  const u32 done = uyvy8_steps<ops>(lines, src, shift, static_cast<u32>(width));
  // done counts pixels in multiples of 8, so halving it gives an exact pair index. Width 11 gives
  // done = 8 and leaves only pair 4; the odd pixel 10 is not written.
  uyvy8_pairs<build>(lines, src, shift, done / 2, static_cast<u32>(width) / 2);
}

void read_v210_tail(i32* const* lines, const u8* src, u32 shift, i32 count) {
  if (count < 1) return;
  v210_pixels<build>(lines, src, shift, static_cast<u32>(count));
}

void read_v210(i32* const* lines, const u8* src, u32 shift, i32 width) {
  if (width < 1) return;
  const u32 groups = static_cast<u32>(width) / v210_group_pixels;
  // The last whole group is held back because each group's stores spill into the next one's
  // samples. Width 20 has 3 groups: two go through vector code and the tail gets 8 pixels from
  // byte 32. Testing for zero groups keeps groups - 1 from wrapping.
  const u32 done = groups > 0 ? v210_groups<ops>(lines, src, shift, groups - 1) : 0;
  // Six pixels hold three chroma pairs, hence 3 chroma samples per group.
  const advanced_lines rest(lines, v210_group_pixels * done, 3 * done);
  read_v210_tail(rest.at, src + v210_group_bytes * u64{done}, shift,
                 width - static_cast<i32>(v210_group_pixels * done));
}

void read_uyvy10(i32* const* lines, const u8* src, u32 shift, i32 width) {
  pairs_line<ops, build, false>(lines, src, shift, width);
}

void read_s210(i32* const* lines, const u8* src, u32 shift, i32 width) {
  pairs_line<ops, build, true>(lines, src, shift, width);
}

void read_yuv10_444_tail(i32* const* lines, const u8* src, u32 shift, i32 count, i32 order) {
  // The order is resolved before the count test, so an unknown order is noticed even when there is
  // nothing to read.
  const int(&order_lines)[3] = order_lines_of<build>(order);
  if (count < 1) return;
  pixels_444<build, false>(lines, src, shift, static_cast<u32>(count), order_lines);
}

// Whole groups but the last one in vector code, the rest (4 to 7 pixels, or
// the whole of a shorter line) in the tail.
void read_yuv10_444(i32* const* lines, const u8* src, u32 shift, i32 width, i32 order) {
  const int(&order_lines)[3] = order_lines_of<build>(order);
  if (width < 1) return;
  const u32 groups = static_cast<u32>(width) / group_444_pixels;
  // Width 13 has 3 groups: two are converted here, and the tail gets 5 pixels from byte 30.
  const u32 done = groups > 0 ? groups_444<ops, false>(lines, src, shift, groups - 1, order_lines) : 0;
  const u32 pixels = group_444_pixels * done;
  // Chroma has full resolution here, so all three lines advance by the same number of pixels.
  const advanced_lines rest(lines, pixels, pixels);
  read_yuv10_444_tail(rest.at, src + group_444_bytes * u64{done}, shift, width - static_cast<i32>(pixels), order);
}

void read_s410_tail(i32* const* lines, const u8* src, u32 shift, i32 count) {
  if (count < 1) return;
  pixels_444<build, true>(lines, src, shift, static_cast<u32>(count), order_uyv_lines);
}

void read_s410(i32* const* lines, const u8* src, u32 shift, i32 width) {
  if (width < 1) return;
  const u32 groups = static_cast<u32>(width) / group_444_pixels;
  const u32 done = groups > 0 ? groups_444<ops, true>(lines, src, shift, groups - 1, order_uyv_lines) : 0;
  const u32 pixels = group_444_pixels * done;
  const advanced_lines rest(lines, pixels, pixels);
  read_s410_tail(rest.at, src + group_444_bytes * u64{done}, shift, width - static_cast<i32>(pixels));
}

void read_argb(i32* const* lines, const u8* src, u32 shift, i32 width, i32 bgra) {
  argb_line<ops, build>(lines, src, shift, width, bgra);
}

void read_rgb8(i32* const* lines, const u8* src, u32 shift, i32 width) {
  if (width < 1) return;
  const u32 n = static_cast<u32>(width);
  // The vector steps run while the arguments are evaluated, and their result is the first scalar
  // pixel: width 21 leaves pixels 16 to 20.
  rgb8_pixels<build>(lines, src, shift, rgb8_steps<ops, 16>(lines, src, shift, n), n);
}

void read_rgb8_scalar(i32* const* lines, const u8* src, u32 shift, i32 width) {
  if (width < 1) return;
  rgb8_pixels<build>(lines, src, shift, 0, static_cast<u32>(width));
}

}  // namespace zorvik
