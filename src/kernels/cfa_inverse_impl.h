// Whole-frame colour-filter-array reconstruction: the two passes that undo
// the integer lifting transform between the four component planes of a
// colour-filter-array picture and write the 16-bit mosaic.
//
// Component row Y, column x describes the mosaic cell of rows 2Y, 2Y+1 and
// columns 2x, 2x+1. P, Q, R, S are components 1, 0, 3, 2; the first pass
// forms the green planes G0 (row 2Y, column 2x+1) and G1 (row 2Y+1,
// column 2x):
//   T(y, x)  = Q(y, x) - ((R(y-1, x) + R(y-1, x+1) + R(y, x) + R(y, x+1)) >> 3)
//   G0(y, x) = T(y, x) - ((P(y, x) + P(y, x+1) + S(y-1, x) + S(y, x)) >> 3)
//   G1(y, x) = R(y, x) + ((T(y, x-1) + T(y, x) + T(y+1, x-1) + T(y+1, x)) >> 2)
//                      - ((P(y, x) + P(y+1, x) + S(y, x-1) + S(y, x)) >> 3)
// and the second pass the two colour sites,
//   A = P(y, x) + ((G0(y, x-1) + G0(y, x) + G1(y-1, x) + G1(y, x)) >> 2)   row 2Y, column 2x
//   B = S(y, x) + ((G0(y, x) + G0(y+1, x) + G1(y, x) + G1(y, x+1)) >> 2)   row 2Y+1, column 2x+1
// then turns every site value into an output sample: add the mid-level of
// the internal precision, look it up in the non-linear-transform table when
// one applies, round, shift and clamp to the output depth.
//
// Neighbours outside the picture are mirrored about the edge sample: column
// -1 is column 0, column `width` is column width-1, the row above the top
// (first flag) is the top row, the row below the bottom (last flag) the
// bottom row; on the bottom row T(y+1, .) is T(y, .). Bands that are not at
// an edge read the neighbouring rows of the same planes.
//
// Arithmetic is 32-bit two's-complement with wrap-around (unsigned
// arithmetic, so that overflow is defined) and every right shift is
// arithmetic. Each build runs the same group bodies over its vector lanes
// for the first lanes x ceil((width - lanes) / lanes) columns, taking the
// left neighbours of a group from the previous group (the first group from
// a copy of column 0) and the right neighbours from one column further on,
// and over the scalar lane for the remaining columns, which always include
// the right edge. So every build gives the same output.
//
// This is the template body of both passes: cfa_inverse.cpp and
// cfa_inverse_avx2.cpp instantiate it with their own vector lanes. Everything
// here sits in an unnamed namespace: each build's file gets its own copy
// compiled with its own instruction set.
#pragma once

#include <cstring>

#include "base/base.h"
#include "base/ret_codes.h"
#include "dispatch/builds.h"
#include "kernels/cfa_finish.h"
#include "kernels/nlt_lookup.h"
#include "zorvik.h"

namespace zorvik {
namespace {

// Vector columns of a row of `width` columns in groups of `lanes`: the first
// lanes x ceil((width - lanes) / lanes), which leaves 1 to `lanes` columns,
// the right edge among them, to the scalar lane.
inline i64 cfa_vector_columns(i64 width, i64 lanes) { return width > lanes ? lanes * ((width - 1) / lanes) : 0; }

// ---------------------------------------------------------------------------
// Lanes. Each has: load, store, add, sub, sra<k>, broadcast_first (lane 0 in
// every lane), with_left (each lane's left neighbour: the previous vector's
// last lane, then the current vector's lanes 0 .. lanes-2), last (the last
// lane as a number) and store_cells (two vectors of output samples stored as
// pairs: low0 high0 low1 high1 ...), and from the finish lanes of
// cfa_finish.h: constants, make_constants and finish<with_table> (one site
// value, its mid-level added, to its output sample). The vector lanes sit in
// each build's own source file; the scalar lane is here.

// One column, the scalar lane of build `Build`.
template <class Build>
struct cfa_scalar_lane : cfa_finish_scalar<Build> {
  using build = Build;
  using v = i32;
  static constexpr i64 lanes = 1;

  static v load(const i32* p) { return *p; }
  static void store(i32* p, v x) { *p = x; }
  static v add(v a, v b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }
  static v sub(v a, v b) { return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b)); }
  template <int k>
  static v sra(v a) {
    return a >> k;
  }
  static v broadcast_first(v a) { return a; }
  static v with_left(v previous, v) { return previous; }
  static i32 last(v a) { return a; }

  static void store_cells(u8* dst, v low, v high) {
    const u16 pair[2] = {static_cast<u16>(low), static_cast<u16>(high)};
    std::memcpy(dst, pair, sizeof pair);
  }
};

// ---------------------------------------------------------------------------
// First pass.

// The rows one band row of the first pass reads and writes, the mirrored
// rows already in place.
struct cfa_pass_row {
  const i32* q;
  const i32* q_below;  // null on the bottom row of the picture
  const i32* r_above;
  const i32* r;
  const i32* r_below;
  const i32* p;
  const i32* p_below;
  const i32* s_above;
  const i32* s;
  i32* g0;
  i32* g1;
};

// The previous group's values that give the next group its left neighbours.
template <class L>
struct cfa_pass_left {
  typename L::v t, t_below, s;
};

// T from the Q row and the two R rows above and at its site; `right` is the
// distance to the right neighbour (0 at the right edge).
template <class L>
typename L::v cfa_pass_t(const i32* q, const i32* r_above, const i32* r, i64 x, i64 right) {
  const auto around = L::add(L::add(L::load(r_above + x), L::load(r_above + x + right)),
                             L::add(L::load(r + x), L::load(r + x + right)));
  return L::sub(L::load(q + x), L::template sra<3>(around));
}

// One group of columns from x.
template <class L>
void cfa_pass_group(const cfa_pass_row& row, i64 x, i64 right, bool first_group, cfa_pass_left<L>& left) {
  const auto t = cfa_pass_t<L>(row.q, row.r_above, row.r, x, right);
  const auto t_below = row.q_below != nullptr ? cfa_pass_t<L>(row.q_below, row.r, row.r_below, x, right) : t;
  const auto p = L::load(row.p + x);
  const auto s = L::load(row.s + x);
  if (first_group) left = {L::broadcast_first(t), L::broadcast_first(t_below), L::broadcast_first(s)};
  const auto t_left = L::with_left(left.t, t);
  const auto t_below_left = L::with_left(left.t_below, t_below);
  const auto s_left = L::with_left(left.s, s);

  const auto colours_g0 = L::add(L::add(p, L::load(row.p + x + right)), L::add(L::load(row.s_above + x), s));
  L::store(row.g0 + x, L::sub(t, L::template sra<3>(colours_g0)));

  const auto greens = L::add(L::add(t_left, t), L::add(t_below_left, t_below));
  const auto colours_g1 = L::add(L::add(p, L::load(row.p_below + x)), L::add(s_left, s));
  L::store(row.g1 + x, L::sub(L::add(L::load(row.r + x), L::template sra<2>(greens)), L::template sra<3>(colours_g1)));
  left = {t, t_below, s};
}

// One row of the first pass: the vector groups, then the scalar columns
// with the left neighbours handed over from the last group.
template <class Vec, class Scalar>
void cfa_pass_columns(const cfa_pass_row& row, i64 width) {
  const i64 vector_end = cfa_vector_columns(width, Vec::lanes);
  cfa_pass_left<Vec> vector_left{};
  for (i64 x = 0; x < vector_end; x += Vec::lanes) cfa_pass_group<Vec>(row, x, 1, x == 0, vector_left);
  cfa_pass_left<Scalar> scalar_left{};
  if (vector_end > 0) {
    scalar_left = {Vec::last(vector_left.t), Vec::last(vector_left.t_below), Vec::last(vector_left.s)};
  }
  for (i64 x = vector_end; x < width; ++x) {
    cfa_pass_group<Scalar>(row, x, x + 1 < width ? 1 : 0, x == 0, scalar_left);
  }
}

// cfa_inverse_pass over a band.
template <class Vec, class Scalar>
void cfa_pass_call(const i32* p, const i32* q, const i32* r, const i32* s, i32* g0, i32* g1, i32 width, i32 rows,
                   i32 component_stride, i32 output_stride, i32 first, i32 last) {
  if (width <= 0 || rows <= 0) return;
  const i64 cs = component_stride;
  const i64 os = output_stride;
  for (i64 y = 0; y < rows; ++y) {
    const i64 at = y * cs;
    const i64 above = (y == 0 && first != 0) ? at : at - cs;
    const bool bottom = y == rows - 1 && last != 0;
    const i64 below = bottom ? at : at + cs;
    const cfa_pass_row row{q + at,     bottom ? nullptr : q + below,
                           r + above,  r + at,
                           r + below,  p + at,
                           p + below,  s + above,
                           s + at,     g0 + y * os,
                           g1 + y * os};
    cfa_pass_columns<Vec, Scalar>(row, width);
  }
}

// ---------------------------------------------------------------------------
// Second pass.

// The rows one band row of the second pass reads, the mirrored rows already
// in place, and where its two mosaic rows go (second null when only the
// first lies inside the mosaic).
struct cfa_output_row {
  const i32* p;
  const i32* s;
  const i32* g0;
  const i32* g0_below;
  const i32* g1_above;
  const i32* g1;
  u8* first_dst;
  u8* second_dst;
};

template <class L, bool with_table>
void cfa_output_group(const cfa_output_row& row, i64 x, i64 right, bool first_group, typename L::v& g0_previous,
                      const typename L::constants& k) {
  const auto g0 = L::load(row.g0 + x);
  const auto g1 = L::load(row.g1 + x);
  if (first_group) g0_previous = L::broadcast_first(g0);
  const auto g0_left = L::with_left(g0_previous, g0);
  const auto a = L::add(L::load(row.p + x),
                        L::template sra<2>(L::add(L::add(g0_left, g0), L::add(L::load(row.g1_above + x), g1))));
  L::store_cells(row.first_dst + 4 * x, L::template finish<with_table>(L::add(a, k.mid), k),
                 L::template finish<with_table>(L::add(g0, k.mid), k));
  if (row.second_dst != nullptr) {
    const auto b = L::add(L::load(row.s + x), L::template sra<2>(L::add(L::add(g0, L::load(row.g0_below + x)),
                                                                        L::add(g1, L::load(row.g1 + x + right)))));
    L::store_cells(row.second_dst + 4 * x, L::template finish<with_table>(L::add(g1, k.mid), k),
                   L::template finish<with_table>(L::add(b, k.mid), k));
  }
  g0_previous = g0;
}

template <class Vec, class Scalar, bool with_table>
void cfa_output_columns(const cfa_output_row& row, i64 width, const cfa_finish_params& params) {
  const i64 vector_end = cfa_vector_columns(width, Vec::lanes);
  const typename Vec::constants vk = Vec::make_constants(params);
  typename Vec::v vector_previous{};
  for (i64 x = 0; x < vector_end; x += Vec::lanes) {
    cfa_output_group<Vec, with_table>(row, x, 1, x == 0, vector_previous, vk);
  }
  const typename Scalar::constants sk = Scalar::make_constants(params);
  typename Scalar::v scalar_previous = vector_end > 0 ? Vec::last(vector_previous) : 0;
  for (i64 x = vector_end; x < width; ++x) {
    cfa_output_group<Scalar, with_table>(row, x, x + 1 < width ? 1 : 0, x == 0, scalar_previous, sk);
  }
}

// cfa_inverse_output over a band: for each row, the begin-stripe callback
// when the row's first mosaic row lies inside the mosaic, the row's one or
// two mosaic rows, then the end-stripe callback (also for rows below the
// mosaic, with a null destination). Each mosaic row gets 2 x width samples,
// the second row starting mosaic-width samples after the first: callers pass
// a mosaic width of 2 x width (the frame output job passes 2 Wf and Wf).
template <class Vec, class Scalar>
i32 cfa_output_call(const i32* p, const i32* g0, const i32* g1, const i32* s, u32 slot,
                    zorvik_callback_begin_write_output_stripe begin_cb, zorvik_callback_end_write_output_stripe end_cb,
                    void* user, i32 first_row, i32 component_stride, i32 green_stride, i32 width, i32 rows,
                    i32 mosaic_height, i32 mosaic_width, i32 first, i32 last, const nlt_table* table,
                    const u8* table_flag, i32 shift, u32 depth) {
  const cfa_finish_params params = make_cfa_finish_params<typename Scalar::build>(shift, depth, table, table_flag);
  const i64 cs = component_stride;
  const i64 gs = green_stride;
  // One call covers both mosaic rows of a component row.
  const u64 line_bytes = 4 * static_cast<u64>(mosaic_width > 0 ? mosaic_width : 0);
  for (i64 y = 0; y < rows; ++y) {
    const i64 picture_row = i64{first_row} + y;
    const i32 line = static_cast<i32>(picture_row);
    u8* dst = nullptr;
    if (2 * picture_row < mosaic_height) {
      dst = begin_cb(slot, 0, line, line_bytes, user);
      if (dst == nullptr) return RC_BEGIN_STRIPE_RETURNED_NULL;
      if (width > 0) {
        const i64 above = (y == 0 && first != 0) ? y * gs : (y - 1) * gs;
        const i64 below = (y == rows - 1 && last != 0) ? y * gs : (y + 1) * gs;
        const bool second = 2 * picture_row + 1 < mosaic_height;
        const cfa_output_row row{
            p + y * cs, s + y * cs,  g0 + y * gs, g0 + below,
            g1 + above, g1 + y * gs, dst,         second ? dst + 2 * static_cast<i64>(mosaic_width) : nullptr};
        if (params.table != nullptr) {
          cfa_output_columns<Vec, Scalar, true>(row, width, params);
        } else {
          cfa_output_columns<Vec, Scalar, false>(row, width, params);
        }
      }
    }
    if (end_cb != nullptr) end_cb(slot, 0, line, line_bytes, dst, user);
  }
  return RC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Whole picture.

// The destination of cfa_inverse_picture as its own begin-stripe callback
// sees it: component row `line` starts 4 x stride x line bytes from the base,
// stride being the mosaic width in 32-bit words. A null base, or an offset
// beyond the 64-bit range, gives no line.
struct cfa_picture_destination {
  u8* base;
  i64 stride;
};

u8* cfa_picture_line(u32 /*slot*/, u32 /*plane*/, i32 line, u64 /*line_size*/, void* user) {
  const auto* destination = static_cast<const cfa_picture_destination*>(user);
  if (destination->base == nullptr) return nullptr;
  i64 offset = 0;
  if (__builtin_mul_overflow(destination->stride, i64{line}, &offset) ||
      __builtin_mul_overflow(offset, i64{4}, &offset)) {
    return nullptr;
  }
  return destination->base + offset;
}

// cfa_inverse_picture: the first pass row by row into the scratch planes,
// then the second pass row by row into the destination through
// cfa_picture_line, one line of 4 x mosaic width bytes (two mosaic rows) per
// component row. A failing row does not stop the later rows; the result is
// that of the last row.
template <auto pass, auto output>
i32 cfa_picture_call(const i32* p, const i32* q, const i32* r, const i32* s, i32* scratch, u8* dst, i32 width, i32 rows,
                     i32 stride, i32 mosaic_width, const nlt_table* table, const u8* table_flag, i32 shift, u32 depth) {
  if (rows <= 0) return RC_SUCCESS;
  const i64 plane = i64{rows} * stride;
  i32* g0 = scratch;
  i32* g1 = scratch + plane;
  for (i64 y = 0; y < rows; ++y) {
    const i64 at = y * stride;
    pass(p + at, q + at, r + at, s + at, g0 + at, g1 + at, width, 1, stride, stride, y == 0 ? 1 : 0,
         y == rows - 1 ? 1 : 0);
  }
  cfa_picture_destination destination{dst, mosaic_width};
  i32 result = RC_SUCCESS;
  for (i64 y = 0; y < rows; ++y) {
    const i64 at = y * stride;
    result = output(p + at, g0 + at, g1 + at, s + at, 0, cfa_picture_line, nullptr, &destination, static_cast<i32>(y),
                    stride, stride, width, 1, 2 * rows, mosaic_width, y == 0 ? 1 : 0, y == rows - 1 ? 1 : 0, table,
                    table_flag, shift, depth);
  }
  return result;
}

}  // namespace
}  // namespace zorvik
