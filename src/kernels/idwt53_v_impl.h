// Inverse vertical 5/3 synthesis: the streaming state machine that the slice
// decoders feed one coefficient line per call, and the block forms that
// synthesise a whole band of lines in one call.
//
// The lines of one column: low lines L(k), high lines H(k), output lines
//   X(2k)   = L(k) - ((H(k-1) + H(k) + 2) >> 2),  H(-1) = H(0) at the top,
//   X(2k+1) = H(k) + ((X(2k) + X(2k+2)) >> 1),    X(2N) = X(2N-2) at the bottom.
// Arithmetic is 32-bit two's-complement with wrap-around (done in unsigned
// arithmetic so that overflow is defined), and every right shift is
// arithmetic, rounding toward minus infinity.
//
// Columns are independent. Every kernel is written once here as a template
// over a lane type (`Ops`): each build runs it with its vector lanes over the
// whole groups of a line (4 samples baseline, 8 AVX2) and with the scalar lane
// of the same build over the columns that are left, so exactly the given
// number of samples is read and written per line. The scalar lane is a
// template over the build tag, so no build's copy can reach another build.
#pragma once

#include <cstdio>
#include <type_traits>

#include "base/base.h"
#include "base/diagnostics.h"
#include "dispatch/builds.h"

namespace zorvik {
// Everything here is private to each build's source file.
namespace {

// One 32-bit column, the scalar lane of build `Build`.
template <class Build>
struct scalar_lane {
  using v = i32;
  static constexpr i32 lanes = 1;

  static v load(const i32* p) { return *p; }
  static void store(i32* p, v x) { *p = x; }
  static v splat(i32 x) { return x; }
  static v add(v a, v b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }
  static v sub(v a, v b) { return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b)); }
  template <int k>
  static v shl(v a) {
    return static_cast<i32>(static_cast<u32>(a) << k);
  }
  template <int k>
  static v sra(v a) {
    return a >> k;
  }
  // (x + round) >> shift saturated to -128..127, stored as one byte.
  static void store_s8(i8* p, v x, i32 round, u32 shift) {
    const i32 y = add(x, round) >> shift;
    *p = static_cast<i8>(y < -128 ? -128 : (y > 127 ? 127 : y));
  }
};

// ---------------------------------------------------------------------------
// Streaming synthesis.

// What one call of the state machine does to every sample.
enum class v_stream_row : u8 {
  nothing,            // state 0, zero high: the high line above is zero
  keep_high,          // A = in
  scale_low_less_a,   // A = 4 in - A
  scale_low,          // A = 4 in
  finish_even_zero,   // B = (A + 1) >> 2
  finish_even,        // B = (A - in + 1) >> 2; A = in
  finish_first_even,  // B = (A - 2 in + 1) >> 2; A = in   (mirrored H(-1) = H(0))
  emit_b_scale_low,   // out = B; A = 4 in
  emit_b_predict,     // out = B; A = 4 in - A; B = 2 A + B   (old A and B)
  emit_b,             // out = B
  emit_odd_zero,      // t = (A + 1) >> 2; out = (B + t) >> 1; B = t
  emit_odd,           // t = (A - in + 1) >> 2; out = (B + t) >> 1; A = in; B = t
  emit_sum,           // out = A + B
};

struct v_stream_step {
  v_stream_row row;
  i32 next_state;
  bool valid;
};

// The row of the table for a state, the zero-high flag and whether in is null.
inline v_stream_step v_stream_step_for(i32 state, bool zero_high, bool in_null) {
  switch (state) {
    case 0:
      return zero_high ? v_stream_step{v_stream_row::nothing, 3, true}
                       : v_stream_step{v_stream_row::keep_high, 1, true};
    case 1: return {v_stream_row::scale_low_less_a, 4, true};
    case 2: return {v_stream_row::scale_low, 5, true};
    case 3: return {v_stream_row::scale_low, 4, true};
    case 4:
      return zero_high ? v_stream_step{v_stream_row::finish_even_zero, 6, true}
                       : v_stream_step{v_stream_row::finish_even, 7, true};
    case 5:
      return zero_high ? v_stream_step{v_stream_row::finish_even_zero, 6, true}
                       : v_stream_step{v_stream_row::finish_first_even, 7, true};
    case 6:
      return in_null ? v_stream_step{v_stream_row::emit_b, 10, true}
                     : v_stream_step{v_stream_row::emit_b_scale_low, 8, true};
    case 7:
      return in_null ? v_stream_step{v_stream_row::emit_b, 9, true}
                     : v_stream_step{v_stream_row::emit_b_predict, 8, true};
    case 8:
      return zero_high ? v_stream_step{v_stream_row::emit_odd_zero, 6, true}
                       : v_stream_step{v_stream_row::emit_odd, 7, true};
    case 9: return {v_stream_row::emit_sum, 11, true};
    case 10: return {v_stream_row::emit_b, 11, true};
    default: return {v_stream_row::nothing, state, false};
  }
}

// Runs one row over the columns [begin, end) in steps of Ops::lanes; end -
// begin is a multiple of the lane count. Each group reads in, A and B before
// it writes out, so out may be in.
template <class Ops>
void v_stream_columns(v_stream_row row, const i32* in, i32* out, i32* a, i32* b, i64 begin, i64 end) {
  using O = Ops;
  const auto one = O::splat(1);
  // One loop per row, so that the row is chosen once per call.
  auto each = [begin, end](auto&& group) {
    for (i64 i = begin; i < end; i += O::lanes) group(i);
  };
  switch (row) {
    case v_stream_row::nothing: return;
    case v_stream_row::keep_high: each([&](i64 i) { O::store(a + i, O::load(in + i)); }); return;
    case v_stream_row::scale_low_less_a:
      each([&](i64 i) { O::store(a + i, O::sub(O::template shl<2>(O::load(in + i)), O::load(a + i))); });
      return;
    case v_stream_row::scale_low: each([&](i64 i) { O::store(a + i, O::template shl<2>(O::load(in + i))); }); return;
    case v_stream_row::finish_even_zero:
      each([&](i64 i) { O::store(b + i, O::template sra<2>(O::add(O::load(a + i), one))); });
      return;
    case v_stream_row::finish_even:
      each([&](i64 i) {
        const auto h = O::load(in + i);
        O::store(b + i, O::template sra<2>(O::add(O::sub(O::load(a + i), h), one)));
        O::store(a + i, h);
      });
      return;
    case v_stream_row::finish_first_even:
      each([&](i64 i) {
        const auto h = O::load(in + i);
        O::store(b + i, O::template sra<2>(O::add(O::sub(O::load(a + i), O::template shl<1>(h)), one)));
        O::store(a + i, h);
      });
      return;
    case v_stream_row::emit_b_scale_low:
      each([&](i64 i) {
        const auto l = O::load(in + i);
        const auto bv = O::load(b + i);
        O::store(out + i, bv);
        O::store(a + i, O::template shl<2>(l));
      });
      return;
    case v_stream_row::emit_b_predict:
      each([&](i64 i) {
        const auto l = O::load(in + i);
        const auto av = O::load(a + i);
        const auto bv = O::load(b + i);
        O::store(out + i, bv);
        O::store(a + i, O::sub(O::template shl<2>(l), av));
        O::store(b + i, O::add(O::template shl<1>(av), bv));
      });
      return;
    case v_stream_row::emit_b: each([&](i64 i) { O::store(out + i, O::load(b + i)); }); return;
    case v_stream_row::emit_odd_zero:
      each([&](i64 i) {
        const auto t = O::template sra<2>(O::add(O::load(a + i), one));
        const auto bv = O::load(b + i);
        O::store(out + i, O::template sra<1>(O::add(bv, t)));
        O::store(b + i, t);
      });
      return;
    case v_stream_row::emit_odd:
      each([&](i64 i) {
        const auto h = O::load(in + i);
        const auto t = O::template sra<2>(O::add(O::sub(O::load(a + i), h), one));
        const auto bv = O::load(b + i);
        O::store(out + i, O::template sra<1>(O::add(bv, t)));
        O::store(a + i, h);
        O::store(b + i, t);
      });
      return;
    case v_stream_row::emit_sum:
      each([&](i64 i) { O::store(out + i, O::add(O::load(a + i), O::load(b + i))); });
      return;
  }
}

// The whole call of the streaming kernel in one build: Vec over the whole
// groups of the line, Scalar over the rest. Returns the state reached.
template <class Vec, class Scalar>
i32 v_stream_call(const i32* in, i32* out, i32* a, i32* b, i32 n, i32* state, u32 zero_high) {
  const v_stream_step step = v_stream_step_for(*state, zero_high != 0, in == nullptr);
  if (!step.valid) {
    log_to_stream(stderr, "%s\n", "invalid state");
    return *state;
  }
  if (n > 0) {
    const i64 whole = static_cast<i64>(n) / Vec::lanes * Vec::lanes;
    v_stream_columns<Vec>(step.row, in, out, a, b, 0, whole);
    v_stream_columns<Scalar>(step.row, in, out, a, b, whole, n);
  }
  *state = step.next_state;
  return step.next_state;
}

// Both lines of a precinct in one pass, from state 6 or 7 (a low line that
// emits the even line X(2k), then a high line that emits the odd line
// X(2k+1)): the same values as the two calls, with four loads and four
// stores per column instead of twelve. `FromPredict` is state 7 (the
// previous high line nonzero), `ZeroHigh` this precinct's zero-high flag.
// out_even may be low and out_odd may be high.
template <class Ops, bool FromPredict, bool ZeroHigh>
void v_stream_pair_columns(const i32* low, const i32* high, i32* out_even, i32* out_odd, i32* a, i32* b, i64 begin,
                           i64 end) {
  using O = Ops;
  const auto one = O::splat(1);
  for (i64 i = begin; i < end; i += O::lanes) {
    const auto l = O::load(low + i);
    const auto bv = O::load(b + i);
    auto a1 = O::template shl<2>(l);
    auto b1 = bv;
    if constexpr (FromPredict) {
      const auto av = O::load(a + i);
      a1 = O::sub(a1, av);
      b1 = O::add(O::template shl<1>(av), bv);
    }
    auto t = a1;
    if constexpr (!ZeroHigh) t = O::sub(t, O::load(high + i));
    t = O::template sra<2>(O::add(t, one));
    const auto odd = O::template sra<1>(O::add(b1, t));
    if constexpr (ZeroHigh) {
      O::store(a + i, a1);
    } else {
      O::store(a + i, O::load(high + i));
    }
    O::store(out_even + i, bv);
    O::store(out_odd + i, odd);
    O::store(b + i, t);
  }
}

template <class Ops>
void v_stream_pair_rows(bool from_predict, bool zero_high, const i32* low, const i32* high, i32* out_even, i32* out_odd,
                        i32* a, i32* b, i64 begin, i64 end) {
  if (from_predict) {
    if (zero_high) return v_stream_pair_columns<Ops, true, true>(low, high, out_even, out_odd, a, b, begin, end);
    return v_stream_pair_columns<Ops, true, false>(low, high, out_even, out_odd, a, b, begin, end);
  }
  if (zero_high) return v_stream_pair_columns<Ops, false, true>(low, high, out_even, out_odd, a, b, begin, end);
  v_stream_pair_columns<Ops, false, false>(low, high, out_even, out_odd, a, b, begin, end);
}

// A low line then a high line: the same as the two calls of v_stream_call
// (the low one with no zero-high flag), in one pass from states 6 and 7;
// from every other state, or without both lines, the two calls themselves.
template <class Vec, class Scalar>
i32 v_stream_pair_call(const i32* low, const i32* high, i32* out_even, i32* out_odd, i32* a, i32* b, i32 n, i32* state,
                       u32 zero_high) {
  const bool steady = *state == 6 || *state == 7;
  if (!steady || low == nullptr || high == nullptr || out_even == nullptr || out_odd == nullptr) {
    v_stream_call<Vec, Scalar>(low, out_even, a, b, n, state, 0);
    return v_stream_call<Vec, Scalar>(high, out_odd, a, b, n, state, zero_high);
  }
  const bool from_predict = *state == 7;
  if (n > 0) {
    const i64 whole = static_cast<i64>(n) / Vec::lanes * Vec::lanes;
    v_stream_pair_rows<Vec>(from_predict, zero_high != 0, low, high, out_even, out_odd, a, b, 0, whole);
    v_stream_pair_rows<Scalar>(from_predict, zero_high != 0, low, high, out_even, out_odd, a, b, whole, n);
  }
  *state = zero_high != 0 ? 6 : 7;
  return *state;
}

// ---------------------------------------------------------------------------
// Block forms. Line j of a band to line j+1 advances by stride a when j is
// even and by stride b when j is odd; output lines likewise, even to odd by
// output stride a, odd to even by output stride b. Strides are used exactly
// as given (in samples; the 8-bit output counts units of four bytes).

// Where 32-bit output lines go.
template <class Ops>
struct v_out_i32 {
  i32* base;
  static constexpr i64 unit = 1;
  void put(i64 offset, typename Ops::v x) const { Ops::store(base + offset, x); }
};

// Where 8-bit output lines go: (x + round) >> shift, saturated.
template <class Ops>
struct v_out_s8 {
  i8* base;
  i32 round;
  u32 shift;
  static constexpr i64 unit = 4;
  void put(i64 offset, typename Ops::v x) const { Ops::store_s8(base + offset, x, round, shift); }
};

// Walks the lines of a band with alternating strides.
struct v_line_walk {
  i64 offset = 0;
  i64 line = 0;
  i64 stride_a;
  i64 stride_b;
  void next() {
    offset += (line % 2 == 0) ? stride_a : stride_b;
    ++line;
  }
};

// idwt53_v on the group of columns at `col` (low, high and out already point
// at that column).
template <class Ops, class Out>
void idwt53_v_group(const i32* low, const i32* high, const Out& out, i64 n, i32 in_a, i32 in_b, i32 out_a, i32 out_b,
                    bool top, bool bottom) {
  using O = Ops;
  if (n <= 0) return;
  // A column of one line with nothing below has no high line to read; it
  // would write n - 2 lines, i.e. none.
  if (bottom && n == 1) return;
  const auto one = O::splat(1);
  const auto two = O::splat(2);
  v_line_walk band{0, 0, in_a, in_b};
  v_line_walk dst{0, 0, static_cast<i64>(out_a) * Out::unit, static_cast<i64>(out_b) * Out::unit};

  auto h = O::load(high);
  auto even =
      top ? O::sub(O::load(low), O::template sra<1>(O::add(h, one)))
          : O::sub(O::load(low), O::template sra<2>(O::add(O::add(O::load(high - static_cast<i64>(in_b)), h), two)));
  const i64 limit = bottom ? n - 3 : n - 1;
  for (i64 k = 0; k < limit; k += 2) {
    band.next();
    const auto h_next = O::load(high + band.offset);
    const auto even_next = O::sub(O::load(low + band.offset), O::template sra<2>(O::add(O::add(h, h_next), two)));
    const auto odd = O::add(h, O::template sra<1>(O::add(even, even_next)));
    out.put(dst.offset, even);
    dst.next();
    out.put(dst.offset, odd);
    dst.next();
    even = even_next;
    h = h_next;
  }
  if (n % 2 == 0) {
    if (bottom) {
      out.put(dst.offset, even);
      dst.next();
      out.put(dst.offset, O::add(h, even));
    }
  } else {
    // Without the bottom flag the last even line; with it the pending even
    // line, the last two lines being left to the caller.
    out.put(dst.offset, even);
  }
}

// idwt53_v_zero_high on one group of columns: X(2k) = L(k),
// X(2k+1) = (L(k) + L(k+1)) >> 1. Exactly the n output lines are written.
template <class Ops>
void idwt53_v_zero_high_group(const i32* low, i32* out, i64 n, i32 in_a, i32 in_b, i32 out_a, i32 out_b, bool bottom) {
  using O = Ops;
  if (n <= 0) return;
  v_line_walk band{0, 0, in_a, in_b};
  v_line_walk dst{0, 0, out_a, out_b};
  auto l = O::load(low);
  auto put = [&](typename O::v x) {
    O::store(out + dst.offset, x);
    dst.next();
  };
  const i64 limit = bottom ? n - 3 : n - 1;
  for (i64 k = 0; k < limit; k += 2) {
    band.next();
    const auto l_next = O::load(low + band.offset);
    put(l);
    put(O::template sra<1>(O::add(l, l_next)));
    l = l_next;
  }
  if (n % 2 == 0) {
    if (bottom) {
      put(l);
      put(l);  // the mirrored odd line equals the last low line
    }
    return;
  }
  put(l);
  if (bottom && n >= 3) {
    // The column ends with the low line below: the odd line between and that
    // low line itself.
    band.next();
    const auto l_last = O::load(low + band.offset);
    put(O::template sra<1>(O::add(l, l_last)));
    put(l_last);
  }
}

// idwt53_v_edge on one group of columns.
template <class Ops>
void idwt53_v_edge_group(const i32* low, const i32* high, i32* out, i32 in_stride, i32 out_stride, bool short_column) {
  using O = Ops;
  const auto one = O::splat(1);
  const auto two = O::splat(2);
  const auto l0 = O::load(low);
  const auto l1 = O::load(low + static_cast<i64>(in_stride));
  const auto h = O::load(high);
  const auto mirrored = O::template sra<1>(O::add(h, one));
  const auto below = O::sub(l1, mirrored);
  const auto above =
      short_column
          ? O::sub(l0, mirrored)
          : O::sub(l0, O::template sra<2>(O::add(O::add(O::load(high - static_cast<i64>(in_stride)), h), two)));
  O::store(out, above);
  O::store(out + static_cast<i64>(out_stride), O::add(h, O::template sra<1>(O::add(above, below))));
}

// Runs `group(col, lane tag)` over the columns of a line: Vec over the whole
// groups, Scalar over the rest.
template <class Vec, class Scalar, class Group>
void v_for_columns(i32 width, Group group) {
  if (width <= 0) return;
  const i64 whole = static_cast<i64>(width) / Vec::lanes * Vec::lanes;
  for (i64 c = 0; c < whole; c += Vec::lanes) group(c, static_cast<Vec*>(nullptr));
  for (i64 c = whole; c < width; ++c) group(c, static_cast<Scalar*>(nullptr));
}

template <class Vec, class Scalar>
void idwt53_v_call(const i32* low, const i32* high, i32* out, i32 width, i32 n, i32 in_a, i32 in_b, i32 out_a,
                   i32 out_b, u32 top, u32 bottom) {
  v_for_columns<Vec, Scalar>(width, [&](i64 c, auto* lane) {
    using L = std::remove_pointer_t<decltype(lane)>;
    idwt53_v_group<L>(low + c, high + c, v_out_i32<L>{out + c}, n, in_a, in_b, out_a, out_b, top != 0, bottom != 0);
  });
}

template <class Vec, class Scalar>
void idwt53_v_to_s8_call(const i32* low, const i32* high, i8* out, i32 width, i32 n, i32 in_a, i32 in_b, i32 out_a,
                         i32 out_b, u32 shift, u32 top, u32 bottom) {
  // Shifts beyond 31 are taken as 31: every sample is then its sign.
  const u32 s = shift > 31 ? 31 : shift;
  const i32 round = s >= 1 ? static_cast<i32>(u32{1} << (s - 1)) : 0;
  v_for_columns<Vec, Scalar>(width, [&](i64 c, auto* lane) {
    using L = std::remove_pointer_t<decltype(lane)>;
    idwt53_v_group<L>(low + c, high + c, v_out_s8<L>{out + c, round, s}, n, in_a, in_b, out_a, out_b, top != 0,
                      bottom != 0);
  });
}

template <class Vec, class Scalar>
void idwt53_v_zero_high_call(const i32* low, i32* out, i32 width, i32 n, i32 in_a, i32 in_b, i32 out_a, i32 out_b,
                             u32 bottom) {
  v_for_columns<Vec, Scalar>(width, [&](i64 c, auto* lane) {
    using L = std::remove_pointer_t<decltype(lane)>;
    idwt53_v_zero_high_group<L>(low + c, out + c, n, in_a, in_b, out_a, out_b, bottom != 0);
  });
}

template <class Vec, class Scalar>
void idwt53_v_edge_call(const i32* low, const i32* high, i32* out, i32 width, i32 in_stride, i32 out_stride,
                        u32 short_column) {
  v_for_columns<Vec, Scalar>(width, [&](i64 c, auto* lane) {
    using L = std::remove_pointer_t<decltype(lane)>;
    idwt53_v_edge_group<L>(low + c, high + c, out + c, in_stride, out_stride, short_column != 0);
  });
}

}  // namespace
}  // namespace zorvik
