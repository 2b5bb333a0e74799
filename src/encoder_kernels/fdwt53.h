// Forward 5/3 analysis: the reversible 5/3 wavelet computed by integer
// lifting, along a line (horizontal) or down the columns of a picture
// (vertical). The builds are declared from dispatch/dispatch_entries.def.
//
//   d[i] = x[2i+1] - ((x[2i] + x[2i+2]) >> 1)        high band (odd positions)
//   s[i] = x[2i]   + ((d[i-1] + d[i] + 2) >> 2)      low band (even positions)
//
// with whole-sample symmetric extension at both ends. The mirrored
// neighbours are folded into the edge formulas before any addition, exactly
// as the synthesis kernels fold them, so analysis followed by synthesis is
// the identity for every 32-bit input:
//
//   s[0]        = x[0]   + ((d[0] + 1) >> 1)           (d[-1] = d[0])
//   d[n/2-1]    = x[n-1] - x[n-2]                       even n (x[n] = x[n-2])
//   s[(n-1)/2]  = x[n-1] + ((d[(n-3)/2] + 1) >> 1)     odd n
//
// A level of one sample is the identity: s[0] = x[0], no high band.
// Arithmetic is 32-bit two's complement with wrap-around, done in unsigned
// arithmetic so that it is defined; every right shift is arithmetic.
//
// Everything here is private to each build's source file (unnamed
// namespace), so each build compiles its own copy with its own instruction
// set and no build's copy can reach another build's caller.
#pragma once

#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "base/diagnostics.h"
#include "dispatch/builds.h"
#include "dispatch/dispatch_table.h"

namespace zorvik {
namespace {

// ---------------------------------------------------------------------------
// Horizontal analysis, scalar code.

template <class Build>
struct fdwt53_h_code {
  static i32 add(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }
  static i32 sub(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b)); }

  static i32 predict(i32 odd, i32 even_left, i32 even_right) { return sub(odd, add(even_left, even_right) >> 1); }
  static i32 update(i32 even, i32 d_left, i32 d_right) { return add(even, add(add(d_left, d_right), 2) >> 2); }
  static i32 update_at_edge(i32 even, i32 d) { return add(even, add(d, 1) >> 1); }

  // One level of n samples in one walk, keeping the previous high value and
  // the last even sample in registers. With StoreHigh false only the low
  // band is written (high may be null).
  template <bool StoreHigh>
  static void level(i32* low, i32* high, const i32* x, i32 n) {
    if (n <= 0) return;
    if (n == 1) {
      low[0] = x[0];
      return;
    }
    const i32 half = n / 2;
    i32 even = x[0];
    i32 d_left = 0;
    for (i32 i = 0; i < half; ++i) {
      const i32 odd = x[2 * i + 1];
      i32 d;
      i32 even_next = even;
      if (2 * i + 2 < n) {
        even_next = x[2 * i + 2];
        d = predict(odd, even, even_next);
      } else {
        d = sub(odd, even);  // even n: x[n] = x[n-2]
      }
      low[i] = i == 0 ? update_at_edge(even, d) : update(even, d_left, d);
      if constexpr (StoreHigh) high[i] = d;
      d_left = d;
      even = even_next;
    }
    if (n % 2 != 0) low[half] = update_at_edge(x[n - 1], d_left);
  }

  // Pads a band of m samples up to m rounded up to a multiple of 4: copies
  // of its last sample (repeat nonzero) or zeros.
  static void pad(i32* band, i32 m, i32 repeat) {
    if (m <= 0) return;
    const i32 value = repeat != 0 ? band[m - 1] : 0;
    for (i32 i = m; i % 4 != 0; ++i) band[i] = value;
  }

  static void pad_bands(i32* low, i32* high, i32 n, i32 repeat) {
    pad(high, n / 2, repeat);
    pad(low, n - n / 2, repeat);
  }

  // n_l = ceil(n / 2^(l-1)) = (n - 1 + 2^(l-1)) >> (l-1), without overflow
  // for any level (beyond 2^31 the quotient no longer changes).
  static i32 level_length(i32 n, i32 l) {
    const i32 shift = l - 1 < 31 ? l - 1 : 31;
    return static_cast<i32>((i64{n} - 1 + (i64{1} << shift)) >> shift);
  }

  // One pass per level: level l reads one working line and writes its high
  // band to out + band_offsets[l] and its low band to the other working line,
  // or to out for the last level. Level 1 reads `in` and writes `scratch`.
  // `step` is one level (low out, high out, input, n).
  template <class Step>
  static void multilevel(i32* out, i32* scratch, i32* in, i32 n, i32 levels, const i32* band_offsets, Step step) {
    i32* source = in;
    i32* free_line = scratch;
    for (i32 l = 1; l <= levels; ++l) {
      i32* destination = l == levels ? out : free_line;
      step(destination, out + band_offsets[l], source, level_length(n, l));
      free_line = source;
      source = destination;
    }
  }

  // Two passes per level: all high values from the input line, then all low
  // values with the high values read back from the output line. Every level
  // reads `in`: after each level but the last, the first n_l samples of the
  // scratch line are copied back into it.
  static void multilevel_two_pass(i32* out, i32* scratch, i32* in, i32 n, i32 levels, const i32* band_offsets) {
    for (i32 l = 1; l <= levels; ++l) {
      const i32 m = level_length(n, l);
      i32* high = out + band_offsets[l];
      i32* low = l == levels ? out : scratch;
      if (m == 1) {
        low[0] = in[0];
      } else if (m > 1) {
        const i32 half = m / 2;
        for (i32 i = 0; i < half; ++i) {
          high[i] = 2 * i + 2 < m ? predict(in[2 * i + 1], in[2 * i], in[2 * i + 2]) : sub(in[m - 1], in[m - 2]);
        }
        low[0] = update_at_edge(in[0], high[0]);
        for (i32 k = 1; k < half; ++k) low[k] = update(in[2 * k], high[k - 1], high[k]);
        if (m % 2 != 0) low[half] = update_at_edge(in[m - 1], high[half - 1]);
      }
      if (l < levels && m > 0) std::memcpy(in, scratch, static_cast<std::size_t>(m) * sizeof(i32));
    }
  }
};

// ---------------------------------------------------------------------------
// Vertical analysis over groups of columns. `Ops` is the lane type of a
// build: v, lanes, load, store, splat, add, sub, shl<k>, sra<k>.

// Offset of input line j of a block (j may be -1 or -2): even to odd lines
// by `even_to_odd`, odd to even by `odd_to_even`. The shift floors, so line
// -1 lies one odd-to-even stride above line 0.
inline i64 fdwt53_v_line(i64 j, i64 even_to_odd, i64 odd_to_even) {
  return (j >> 1) * (even_to_odd + odd_to_even) + (j & 1) * even_to_odd;
}

// One group of columns of fdwt53_v (StoreHigh) or fdwt53_v_low. Each input
// line of the block is loaded once; the previous high value and the last
// even line stay in registers.
template <class O, bool StoreHigh>
void fdwt53_v_group(const i32* in, i32* low, i32* high, i64 n, i64 even_to_odd, i64 odd_to_even, i64 out_a, i64 out_b,
                    bool top, bool bottom) {
  if (n <= 0) return;
  using v = typename O::v;
  const v one = O::splat(1);
  const v two = O::splat(2);
  auto x = [&](i64 j) { return O::load(in + fdwt53_v_line(j, even_to_odd, odd_to_even)); };
  auto predict = [&](v odd, v even_left, v even_right) {
    return O::sub(odd, O::template sra<1>(O::add(even_left, even_right)));
  };
  i64 out_offset = 0;
  i64 k = 0;
  auto put = [&](v s, v d) {
    O::store(low + out_offset, s);
    if constexpr (StoreHigh) O::store(high + out_offset, d);
    out_offset += (k % 2 == 0) ? out_a : out_b;
    ++k;
  };
  // d_(k-1); absent at the top edge, where the folded formula takes its place.
  bool have_left = !top;
  v d_left = O::splat(0);
  v even = x(0);
  if (have_left) d_left = predict(x(-1), x(-2), even);
  auto low_value = [&](v e, v d) {
    return have_left ? O::add(e, O::template sra<2>(O::add(O::add(d_left, d), two)))
                     : O::add(e, O::template sra<1>(O::add(d, one)));
  };
  // Whole pairs whose predict step reads the next even line: all pairs of
  // an even block with the bottom flag clear (the last reads line n, below
  // the block), else all but the end.
  const i64 pairs = (n % 2 == 0 && !bottom) ? n / 2 : (n - 1) / 2;
  for (i64 p = 0; p < pairs; ++p) {
    const v odd = x(2 * p + 1);
    const v even_next = x(2 * p + 2);
    const v d = predict(odd, even, even_next);
    put(low_value(even, d), d);
    d_left = d;
    have_left = true;
    even = even_next;
  }
  if (n % 2 != 0) {
    // The block ends with an even line: mirrored d below (nothing below the
    // block is read). One line with nothing above it is the identity.
    const v s = have_left ? O::add(even, O::template sra<1>(O::add(d_left, one))) : even;
    O::store(low + out_offset, s);
  } else if (bottom) {
    const v d = O::sub(x(n - 1), even);  // x_n = x_(n-2)
    put(low_value(even, d), d);
  }
}

template <class O, bool StoreHigh>
void fdwt53_v_call(const i32* in, i32* low, i32* high, i32 width, i32 n, i32 even_to_odd, i32 odd_to_even, i32 out_a,
                   i32 out_b, i32 top, i32 bottom) {
  if (width < 1) return;
  // Whole groups: the last group is transformed whole, the lines have room.
  for (i64 c = 0; c < width; c += O::lanes) {
    fdwt53_v_group<O, StoreHigh>(in + c, low + c, StoreHigh ? high + c : nullptr, n, even_to_odd, odd_to_even, out_a,
                                 out_b, top != 0, bottom != 0);
  }
}

// What one call of the streaming machine does to every column.
enum class fdwt53_v_row : u8 {
  take_even,         // 0, 4: B = x
  predict_sum,       // 1: B = 2x - B
  first_high,        // 2: C = (B - x + 1) >> 1; B = x
  update_sum,        // 3: C = 4B + C; B = 2x - B
  first_update_sum,  // 5: C = 4B; B = 2x - B
  first_low,         // 6: t = (B - x + 1) >> 1; OUT = (C + 2t + 2) >> 2; C = t; B = x
  low,               // 7: t = (B - x + 1) >> 1; OUT = (C + t + 2) >> 2; C = t; B = x
  high_then_bottom,  // 8 last: OUT = C; C = 4B + C; B = 2x - 2B
  high_then_more,    // 8: OUT = C (when given); C = 4B + C; B = 2x - B
  high,              // 8 without input, 10: OUT = C
  last_low,          // 9: t = (B + 1) >> 1; OUT = (C + t + 2) >> 2; C = t
};

struct fdwt53_v_step {
  fdwt53_v_row row;
  i32 next_state;
  bool valid;
};

inline fdwt53_v_step fdwt53_v_step_for(i32 state, bool have_input, bool last) {
  switch (state) {
    case 0: return {fdwt53_v_row::take_even, 1, true};
    case 1: return {fdwt53_v_row::predict_sum, 2, true};
    case 2: return {fdwt53_v_row::first_high, 3, true};
    case 3: return {fdwt53_v_row::update_sum, 7, true};
    case 4: return {fdwt53_v_row::take_even, 5, true};
    case 5: return {fdwt53_v_row::first_update_sum, 6, true};
    case 6: return {fdwt53_v_row::first_low, 8, true};
    case 7: return {fdwt53_v_row::low, 8, true};
    case 8:
      if (!have_input) return {fdwt53_v_row::high, 11, true};
      return last ? fdwt53_v_step{fdwt53_v_row::high_then_bottom, 9, true}
                  : fdwt53_v_step{fdwt53_v_row::high_then_more, 7, true};
    case 9: return {fdwt53_v_row::last_low, 10, true};
    case 10: return {fdwt53_v_row::high, 11, true};
    default: return {fdwt53_v_row::take_even, state, false};
  }
}

// Runs one row over the column groups of the width. Each group loads x, B
// and C before it stores anything, so OUT may be any of them.
template <class O>
void fdwt53_v_stream_columns(fdwt53_v_row row, const i32* x, i32* out, i32* b, i32* c, i64 width) {
  using v = typename O::v;
  const v one = O::splat(1);
  const v two = O::splat(2);
  auto each = [width](auto&& group) {
    for (i64 i = 0; i < width; i += O::lanes) group(i);
  };
  auto half_diff = [&](v bv, v xv) { return O::template sra<1>(O::add(O::sub(bv, xv), one)); };
  switch (row) {
    case fdwt53_v_row::take_even: each([&](i64 i) { O::store(b + i, O::load(x + i)); }); return;
    case fdwt53_v_row::predict_sum:
      each([&](i64 i) { O::store(b + i, O::sub(O::template shl<1>(O::load(x + i)), O::load(b + i))); });
      return;
    case fdwt53_v_row::first_high:
      each([&](i64 i) {
        const v xv = O::load(x + i);
        O::store(c + i, half_diff(O::load(b + i), xv));
        O::store(b + i, xv);
      });
      return;
    case fdwt53_v_row::update_sum:
      each([&](i64 i) {
        const v bv = O::load(b + i);
        const v xv = O::load(x + i);
        O::store(c + i, O::add(O::template shl<2>(bv), O::load(c + i)));
        O::store(b + i, O::sub(O::template shl<1>(xv), bv));
      });
      return;
    case fdwt53_v_row::first_update_sum:
      each([&](i64 i) {
        const v bv = O::load(b + i);
        const v xv = O::load(x + i);
        O::store(c + i, O::template shl<2>(bv));
        O::store(b + i, O::sub(O::template shl<1>(xv), bv));
      });
      return;
    case fdwt53_v_row::first_low:
    case fdwt53_v_row::low: {
      const bool first = row == fdwt53_v_row::first_low;
      each([&](i64 i) {
        const v xv = O::load(x + i);
        const v cv = O::load(c + i);
        const v t = half_diff(O::load(b + i), xv);
        const v weighted = first ? O::template shl<1>(t) : t;
        O::store(out + i, O::template sra<2>(O::add(O::add(cv, weighted), two)));
        O::store(c + i, t);
        O::store(b + i, xv);
      });
      return;
    }
    case fdwt53_v_row::high_then_bottom:
    case fdwt53_v_row::high_then_more: {
      const bool bottom_next = row == fdwt53_v_row::high_then_bottom;
      each([&](i64 i) {
        const v xv = O::load(x + i);
        const v bv = O::load(b + i);
        const v cv = O::load(c + i);
        if (out != nullptr) O::store(out + i, cv);
        O::store(c + i, O::add(O::template shl<2>(bv), cv));
        const v twice_x = O::template shl<1>(xv);
        O::store(b + i, bottom_next ? O::sub(twice_x, O::template shl<1>(bv)) : O::sub(twice_x, bv));
      });
      return;
    }
    case fdwt53_v_row::high: each([&](i64 i) { O::store(out + i, O::load(c + i)); }); return;
    case fdwt53_v_row::last_low:
      each([&](i64 i) {
        const v cv = O::load(c + i);
        const v t = O::template sra<1>(O::add(O::load(b + i), one));
        O::store(out + i, O::template sra<2>(O::add(O::add(cv, t), two)));
        O::store(c + i, t);
      });
      return;
  }
}

// One call of the streaming machine; returns the state it was called in,
// or, in an invalid state, what writing the message returned.
template <class O>
i32 fdwt53_v_stream_call(const i32* in, i32* out, i32* b, i32* c, i32 width, i32* state, i32 last) {
  const i32 entered = *state;
  const fdwt53_v_step step = fdwt53_v_step_for(entered, in != nullptr, last != 0);
  if (!step.valid) return log_to_stream(stderr, "%s\n", "invalid state");
  if (width > 0) fdwt53_v_stream_columns<O>(step.row, in, out, b, c, width);
  *state = step.next_state;
  return entered;
}

}  // namespace
}  // namespace zorvik
