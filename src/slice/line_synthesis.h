// Line synthesis drivers of the slice decoders: one line operation of a
// precinct (the multi-level horizontal synthesis of a coarse line, one
// horizontal level of a level-1 row, one step of the coarser or the finer
// streaming vertical synthesis) over every component of a picture line,
// choosing each component's kernel from the line layout and the band lines'
// all-zero flags and calling it through the dispatch table.
//
// Line pieces: a coarse line holds component c at the sum of the component
// line widths lw_c' (c' < c), a picture line at twice that; the high band of
// a level-1 row lies half a line (w / 2) after its line's start.
//
// The drivers take the levels that reduced resolution applies from their
// context; the full-resolution decoders pass a context with all levels 0,
// which gives exactly the full-resolution behaviour. One build serves every
// slice-decoder build: the drivers only call dispatch entries.
#pragma once
#include "base/base.h"
#include "base/pic_header.h"
#include "slice/packet_decoder.h"
#include "slice/slice_records.h"

namespace zorvik {

struct line_context {
  const pic_header* h;
  thread_work_area* area;
  i64 w;         // total line width of the layout
  u32 pw, ph;    // proxy width and height levels
  u32 ch, cv;    // horizontal and vertical cut levels
  bool reduced;  // any of the four is nonzero
};

// The context of a job's lines of width w: the header's proxy and cut levels
// for a decoder with reduced-resolution support, none otherwise.
inline line_context line_context_of(const pic_header* h, thread_work_area* area, i64 w, bool reduced_support) {
  line_context c{h, area, w, 0, 0, 0, 0, false};
  if (reduced_support) {
    c.pw = h->proxy_w;
    c.ph = h->proxy_h;
    c.ch = h->cut_h;
    c.cv = h->cut_v;
  }
  c.reduced = c.pw != 0 || c.ph != 0 || c.ch != 0 || c.cv != 0;
  return c;
}

// Multi-level horizontal synthesis of precinct line `line` (0 or 1) of every
// component into `out`: lv_a - 1 levels, or lv_b - 1 levels and a zero-high
// level when a horizontal cut removes more levels than the proxy width (lv_a
// != lv_b). Sources are the band lines of each component's lowest band at
// `source`; the level offsets start at column k; n = ceil(W_c / 2^k)
// samples per component. Component c goes to its own piece of the line (the
// pieces follow one another in component order, twice as long when
// doubled); the band line of a component coded without decomposition is
// copied to its piece of `aside` instead (when given). Returns the samples
// of one whole line.
i64 horizontal_inverse_multilevel_reduced(const line_context& c, u32 line, i32 lv_a, i32 lv_b, u32 k, bool doubled,
                                          coeff_base source, i32* scratch, i32* out, i32* aside);

// Level-1 high row: per component idwt53_h, or its zero-high / zero-low
// forms, or nothing, from the all-zero flags of the row's LH and HH band
// lines (row list r, 2 or 3).
void horizontal_inverse_level(const line_context& c, u32 row_list, const i32* low, const i32* high, i32* out);

// Level-1 low row of step s: the coarse line (low) with the HL band line of
// level 1, row s (high): copied unchanged at reduced width, synthesised with
// a zero high band when cut or all zero, else in full.
void horizontal_inverse_level_reduced(const line_context& c, u32 step, const i32* low, const i32* high, i32* out);

// One step of the coarser vertical level for every component; in or out may
// be null. Returns 1 when this call wrote a line (state 6 or above before
// it), and 1 at once when the proxy height removes the level.
i32 vertical_inverse_coarse_reduced(const line_context& c, const i32* in, i32* out);

// One step of the finer vertical level; row_list is 2 or 3 for a high row
// (whose all-zero flags make it a zero-high step), -1 for a low row.
i32 vertical_inverse_fine_reduced(const line_context& c, i32 row_list, const i32* in, i32* out);

// A low row and the high row of row list `row_list` through the finer
// vertical level in one pass: `low` and `high` in, the even and the odd
// picture line out (`even` may be `low` and `odd` may be `high`). The same
// lines and states as the two steps of vertical_inverse_fine_reduced (the
// low one with row list -1), for a level in state 6 or 7 (it writes a line
// per step) that is not cut (cv = 0).
void vertical_inverse_fine_pair(const line_context& c, i32 row_list, const i32* low, const i32* high, i32* even,
                                i32* odd);

// True when a streaming vertical step in `state` may be called without an
// input line: the states that end a column, and high-line states whose high
// line is known to be zero. In any other state the step would read a line,
// so callers that have none skip the call.
namespace {
inline bool v_stream_takes_no_input(i32 state, bool zero_high) {
  switch (state) {
    case 6:
    case 7:
    case 9:
    case 10: return true;
    case 0:
    case 4:
    case 5:
    case 8: return zero_high;
    default: return false;
  }
}
}  // namespace

// Feeds the coarse line `in` to the coarser vertical level, a line that
// becomes ready going to `out` (which may be `in`): the coarse step of a
// slice decoder. Returns component 0's state before.
i32 feed_coarse_level(const line_context& c, const i32* in, i32* out);

}  // namespace zorvik
