// Inverse 5/3 horizontal synthesis: a low band s and a high band d of one
// line are interleaved back into n samples x, x[2i] from s[i] and x[2i+1]
// from d[i] (s holds ceil(n/2) coefficients, d floor(n/2)), either for one
// decomposition level or for every horizontal level of a line at once.
//
//   x[2i]   = s[i] - ((d[i-1] + d[i] + 2) >> 2)
//   x[2i+1] = d[i] + ((x[2i] + x[2i+2]) >> 1)
//
// with whole-sample symmetric extension at both ends. The mirrored
// neighbours are folded into the edge formulas before any addition:
//
//   x[0]   = s[0] - ((d[0] + 1) >> 1)                      (d[-1] = d[0])
//   x[n-1] = s[(n-1)/2] - ((d[(n-3)/2] + 1) >> 1)          odd n
//   x[n-1] = d[n/2-1] + x[n-2]                             even n (x[n] = x[n-2])
//
// Arithmetic is 32-bit two's complement with wrap-around and every right
// shift is arithmetic, so the folded forms and the mirrored sums differ
// only where a sum wraps; every build uses the folded forms, so all builds
// give the same samples on every input.
//
// A level of one sample has no high coefficient: x[0] = s[0]. A level of
// length 0 or less writes nothing.
//
// The baseline build takes its vector path for lengths that are a multiple
// of 8 and hands every other length whole to the scalar code; the AVX2 build
// takes its vector path for every length of at least 2, loading the last
// block with lane masks and storing it in pieces. Both read exactly the band
// coefficients and write exactly the n samples of the line.
//
// Everything below the declarations is a template over the build tag
// (dispatch/builds.h), so each build's source file instantiates its own
// copy with its own instruction set.
#pragma once

#include "base/base.h"
#include "dispatch/builds.h"

namespace zorvik {

// One level: n samples into out from low (ceil(n/2)) and high (floor(n/2)).
// out never overlaps the bands.
void idwt53_h(i32* out, const i32* low, const i32* high, i32 n);
void idwt53_h_avx2(i32* out, const i32* low, const i32* high, i32 n);
void idwt53_h_scalar(i32* out, const i32* low, const i32* high, i32 n);

// One level whose high band is all zero.
void idwt53_h_zero_high(i32* out, const i32* low, i32 n);
void idwt53_h_zero_high_avx2(i32* out, const i32* low, i32 n);
void idwt53_h_zero_high_scalar(i32* out, const i32* low, i32 n);

// One level whose low band is all zero.
void idwt53_h_zero_low(i32* out, const i32* high, i32 n);
void idwt53_h_zero_low_avx2(i32* out, const i32* high, i32 n);
void idwt53_h_zero_low_scalar(i32* out, const i32* high, i32 n);

// All `levels` horizontal levels of a line of `width` samples. The coarsest
// low band starts at line[0], the high band of level k (1 = finest) at
// line[band_offsets[k]] (entry 0 is not read), with band_offsets[k] at least
// ceil(n_k / 2), n_k = ceil(width / 2^(k-1)). The levels alternate between
// scratch and line, starting with scratch, and the finest goes to out: out
// takes width samples, scratch ceil(width / 2) when levels >= 2, and the
// line's leading samples are overwritten when levels >= 3. Nothing happens
// when levels < 1.
void idwt53_h_multilevel(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets);
void idwt53_h_multilevel_avx2(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets);

// The same buffer alternation with the scalar level code for every length.
void idwt53_h_multilevel_scalar(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets);
void idwt53_h_multilevel_scalar_avx2(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets);

// The low band stays at the start of the line: each level is synthesised
// into scratch (into out for the finest), even samples first and odd samples
// second, and copied back over the start of the line. Same samples as above.
void idwt53_h_multilevel_2pass(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets);
void idwt53_h_multilevel_2pass_avx2(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets);

// The scalar code shared by every build, one instantiation per build.
template <class Build>
struct idwt53_h_code {
  // 32-bit sums and differences that wrap instead of overflowing.
  static i32 add(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }
  static i32 sub(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b)); }

  // The even sample between two high coefficients, and at an edge where
  // the missing neighbour mirrors the present one.
  static i32 even(i32 s, i32 d_left, i32 d_right) { return sub(s, add(add(d_left, d_right), 2) >> 2); }
  static i32 even_at_edge(i32 s, i32 d) { return sub(s, add(d, 1) >> 1); }
  // The odd sample between two even samples.
  static i32 odd(i32 d, i32 x_left, i32 x_right) { return add(d, add(x_left, x_right) >> 1); }

  // A band read from memory, or a band known to be all zero; the zero band
  // lets the compiler drop its terms.
  struct band {
    const i32* coefficients;
    i32 operator[](i32 i) const { return coefficients[i]; }
  };
  struct zero_band {
    i32 operator[](i32) const { return 0; }
  };

  // One level of n samples, left to right. Each high coefficient is read
  // once, before any sample at or after its position in a shared line is
  // written, so out may be the line that holds `high` as long as high starts
  // at or after ceil(n/2) (the in-place levels of the multi-level kernels).
  template <class Low, class High>
  static void level(i32* out, Low low, High high, i32 n) {
    if (n <= 0) return;
    if (n == 1) {
      out[0] = low[0];
      return;
    }
    const i32 half = n / 2;  // high coefficients
    i32 d_left = high[0];
    i32 x_left = even_at_edge(low[0], d_left);
    out[0] = x_left;
    for (i32 i = 1; i < half; ++i) {
      const i32 d_right = high[i];
      const i32 x_right = even(low[i], d_left, d_right);
      out[2 * i - 1] = odd(d_left, x_left, x_right);
      out[2 * i] = x_right;
      d_left = d_right;
      x_left = x_right;
    }
    if (n % 2 == 0) {
      out[n - 1] = add(d_left, x_left);
    } else {
      const i32 x_last = even_at_edge(low[half], d_left);
      out[n - 2] = odd(d_left, x_left, x_last);
      out[n - 1] = x_last;
    }
  }

  static void level(i32* out, const i32* low, const i32* high, i32 n) { level(out, band{low}, band{high}, n); }
  static void level_zero_high(i32* out, const i32* low, i32 n) { level(out, band{low}, zero_band{}, n); }
  static void level_zero_low(i32* out, const i32* high, i32 n) { level(out, zero_band{}, band{high}, n); }

  // One level computed in two passes, all even samples and then all odd
  // ones (the odd pass reads the even samples back from out). Out of place.
  static void level_two_pass(i32* out, const i32* low, const i32* high, i32 n) {
    if (n <= 0) return;
    if (n == 1) {
      out[0] = low[0];
      return;
    }
    const i32 half = n / 2;
    const i32 evens = n - half;
    out[0] = even_at_edge(low[0], high[0]);
    for (i32 i = 1; i < half; ++i) out[2 * i] = even(low[i], high[i - 1], high[i]);
    if (evens > half) out[n - 1] = even_at_edge(low[half], high[half - 1]);
    for (i32 i = 0; 2 * i + 2 < n; ++i) out[2 * i + 1] = odd(high[i], out[2 * i], out[2 * i + 2]);
    if (n % 2 == 0) out[n - 1] = add(high[half - 1], out[n - 2]);
  }

  // n_k = ceil(width / 2^(k-1)) = (width - 1 + 2^(k-1)) >> (k-1), for any
  // width and any level k >= 1 without overflow (beyond 2^31 the quotient
  // no longer changes).
  static i32 level_length(i32 width, i32 k) {
    const i32 shift = k - 1 < 31 ? k - 1 : 31;
    return static_cast<i32>((i64{width} - 1 + (i64{1} << shift)) >> shift);
  }

  // The buffer alternation of the multi-level kernels: level k = levels
  // down to 1 reads the current low band and line[band_offsets[k]] and
  // writes into the free buffer (out for k = 1); the destination becomes the
  // low band and the old low band's buffer the free one. `synthesise` is one
  // level (out, low, high, n).
  template <class Synthesise>
  static void multilevel(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets,
                         Synthesise synthesise) {
    i32* low = line;
    i32* free_buffer = scratch;
    for (i32 k = levels; k >= 1; --k) {
      i32* destination = k == 1 ? out : free_buffer;
      synthesise(destination, low, line + band_offsets[k], level_length(width, k));
      free_buffer = low;
      low = destination;
    }
  }

  // The multi-level kernel with the scalar level code for every length.
  static void multilevel_scalar(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets) {
    multilevel(out, scratch, line, width, levels, band_offsets,
               [](i32* destination, const i32* low, const i32* high, i32 n) { level(destination, low, high, n); });
  }

  // The two-pass kernel: every level into scratch and back over the start
  // of the line, the finest straight into out.
  static void multilevel_two_pass(i32* out, i32* scratch, i32* line, i32 width, i32 levels, const i32* band_offsets) {
    for (i32 k = levels; k >= 1; --k) {
      const i32 n = level_length(width, k);
      i32* destination = k == 1 ? out : scratch;
      level_two_pass(destination, line, line + band_offsets[k], n);
      if (k > 1) {
        for (i32 i = 0; i < n; ++i) line[i] = scratch[i];
      }
    }
  }
};

}  // namespace zorvik
