#include "slice/line_synthesis.h"

#include <cstring>
#include <type_traits>

#include "dispatch/dispatch_table.h"
#include "kernels/idwt53_h.h"

namespace zorvik {

namespace {

// Samples of component c in one line of the picture: the picture width, or
// half of it (rounded up) for the chroma of a 4:2:2 picture.
i32 picture_width(const pic_header& h, u32 c) {
  return static_cast<i32>(c != 0 && h.chroma_422() ? (u64{h.Wf} + 1) / 2 : h.Wf);
}

i32 ceil_shift(i32 value, u32 shift) {
  const u32 s = shift < 31 ? shift : 31;
  return static_cast<i32>((i64{value} + (i64{1} << s) - 1) >> s);
}

u32 component_count(const pic_header& h) { return h.Nc < kMaxComponents ? h.Nc : kMaxComponents; }

const i32* level_offsets(const pic_header& h, u32 c, u32 line, u32 k) {
  // Signed and unsigned variants of one type may alias.
  return reinterpret_cast<const i32*>(&h.level_length[c][line][0]) + k;
}

// `levels` levels of one component's line into out; with no level to run the
// band line is the result itself.
void synthesise_levels(i32* out, i32* scratch, i32* src, i32 n, i32 levels, const i32* offsets) {
  if (levels <= 0) {
    if (n > 0 && out != src) std::memmove(out, src, sizeof(i32) * static_cast<u64>(n));
    return;
  }
  dispatch_call(kernel_dispatch_table::idwt53_h_multilevel, out, scratch, src, n, levels, offsets);
}

// Bands a line list holds, by position.
constexpr u32 kLinePositions = std::extent_v<decltype(pic_header::line_entry), 2>;

// The bands of component comp's line list `line`, by position in the line
// (0 the lowpass band, then the highpass bands from the coarsest level on),
// and which of them are all zero.
struct line_bands {
  const i8* entries;  // one per position, -1 where none
  u32 zero = 0;       // bit p: the band at position p is all zero
};

line_bands bands_of(const line_context& c, u32 comp, u32 line) {
  line_bands b{c.h->line_entry[comp][line]};
  for (u32 p = 0; p < kLinePositions; ++p) {
    const i8 e = b.entries[p];
    if (e >= 0 && c.area->all_zero[e] != 0) b.zero |= 1u << p;
  }
  return b;
}

// The levels of synthesise_levels where some of the line's bands are all
// zero and, in a full-resolution job, were left unwritten: a level whose
// highpass band is all zero takes the zero-high kernel (which reads no
// band), an all-zero lowpass band is cleared first, and a line without
// levels whose band is all zero is written as zeros. The same samples as
// synthesising bands that hold zeros. Level j's highpass band is the one
// starting at offsets[j] samples into the line.
void synthesise_levels_with_zero_bands(i32* out, i32* scratch, i32* src, i32 n, i32 levels, const i32* offsets,
                                       const pic_header& h, const line_bands& bands) {
  const i8 lowpass = bands.entries[0];
  if (levels <= 0 && (bands.zero & 1) != 0) {
    if (n > 0) std::memset(out, 0, sizeof(i32) * static_cast<u64>(n));
    return;
  }
  if (levels <= 0) return synthesise_levels(out, scratch, src, n, levels, offsets);
  const u32 first_group = h.entry_pos[lowpass].group_offset;
  if ((bands.zero & 1) != 0) std::memset(src, 0, sizeof(i32) * 4 * u64{h.entry_pos[lowpass].groups});
  // Whether the highpass band that starts `start` samples into the line is
  // all zero.
  auto zero_at = [&](i64 start) {
    for (u32 p = 1; p < kLinePositions; ++p) {
      const i8 e = bands.entries[p];
      if (e >= 0 && 4 * (i64{h.entry_pos[e].group_offset} - first_group) == start) return (bands.zero >> p & 1) != 0;
    }
    return false;
  };
  i32 level = levels;
  idwt53_h_code<build_base>::multilevel(
      out, scratch, src, n, levels, offsets, [&](i32* destination, const i32* low, const i32* high, i32 length) {
        if (zero_at(offsets[level])) {
          dispatch_call(kernel_dispatch_table::idwt53_h_zero_high, destination, low, length);
        } else {
          dispatch_call(kernel_dispatch_table::idwt53_h, destination, low, high, length);
        }
        --level;
      });
}

}  // namespace

i64 horizontal_inverse_multilevel_reduced(const line_context& c, u32 line, i32 lv_a, i32 lv_b, u32 k, bool doubled,
                                          coeff_base source, i32* scratch, i32* out, i32* aside) {
  const pic_header& h = *c.h;
  i64 o = 0;
  for (u32 comp = 0; comp < component_count(h); ++comp) {
    const i64 here = o;
    o += (doubled ? 2 : 1) * i64{h.half_width[comp]};
    const i8 entry = h.line_entry[comp][line][0];
    if (entry < 0) continue;
    i32* src = coeff_at(source, h.entry_pos[entry].group_offset);
    const i32 wc = picture_width(h, comp);
    const i32 n = ceil_shift(wc, k);
    if (h.no_decomposition[comp] != 0) {
      if (aside == nullptr || n <= 0) continue;
      if (c.area->all_zero[entry] != 0) {
        std::memset(aside + here, 0, sizeof(i32) * static_cast<u64>(n));
      } else {
        std::memcpy(aside + here, src, sizeof(i32) * static_cast<u64>(n));
      }
      continue;
    }
    const i32* offsets = level_offsets(h, comp, line, k);
    const line_bands bands = bands_of(c, comp, line);
    if (lv_a == lv_b && bands.zero != 0) {
      synthesise_levels_with_zero_bands(out + here, scratch, src, n, lv_a - 1, offsets, h, bands);
    } else if (lv_a == lv_b) {
      synthesise_levels(out + here, scratch, src, n, lv_a - 1, offsets);
    } else {
      synthesise_levels(scratch, out + here, src, n, lv_b - 1, offsets);
      // The cut level's line length rounds up like every level length.
      dispatch_call(kernel_dispatch_table::idwt53_h_zero_high, out + here, scratch, ceil_shift(wc, c.ch - 1));
    }
  }
  return o;
}

void horizontal_inverse_level(const line_context& c, u32 row_list, const i32* low, const i32* high, i32* out) {
  const pic_header& h = *c.h;
  const u8* all_zero = c.area->all_zero;
  i64 piece = 0;
  for (u32 comp = 0; comp < component_count(h); ++comp) {
    const i8 e0 = h.line_entry[comp][row_list][0];
    const i8 e1 = h.line_entry[comp][row_list][1];
    const i64 here = piece;
    piece += h.half_width[comp];
    if (e0 < 0 || e1 < 0) continue;
    const i32* l = low + here;
    const i32* hi = high + c.w / 2 + here;
    i32* x = out + 2 * here;
    const i32 wc = picture_width(h, comp);
    const bool zero_low = all_zero[e0] != 0;
    const bool zero_high = all_zero[e1] != 0;
    if (!zero_low && !zero_high) {
      dispatch_call(kernel_dispatch_table::idwt53_h, x, l, hi, wc);
    } else if (!zero_low) {
      dispatch_call(kernel_dispatch_table::idwt53_h_zero_high, x, l, wc);
    } else if (!zero_high) {
      dispatch_call(kernel_dispatch_table::idwt53_h_zero_low, x, hi, wc);
    }
  }
}

void horizontal_inverse_level_reduced(const line_context& c, u32 step, const i32* low, const i32* high, i32* out) {
  const pic_header& h = *c.h;
  i64 piece = 0;
  for (u32 comp = 0; comp < component_count(h); ++comp) {
    const i64 here = piece;
    const u32 lw = h.half_width[comp];
    piece += lw;
    const i32* l = low + here;
    i32* x = out + 2 * here;
    if (c.pw >= 1) {
      std::memcpy(x, l, sizeof(i32) * u64{lw});
      continue;
    }
    // The last entry of the component's line list s: the HL band line of level 1.
    i8 eh = -1;
    for (i8 e : h.line_entry[comp][step]) {
      if (e >= 0) eh = e;
    }
    const i32 wc = picture_width(h, comp);
    if (c.ch != 0 || eh < 0 || c.area->all_zero[eh] != 0) {
      dispatch_call(kernel_dispatch_table::idwt53_h_zero_high, x, l, wc);
    } else {
      dispatch_call(kernel_dispatch_table::idwt53_h, x, l, high + c.w / 2 + here, wc);
    }
  }
}

i32 vertical_inverse_coarse_reduced(const line_context& c, const i32* in, i32* out) {
  if (c.ph >= 2) return 1;
  const pic_header& h = *c.h;
  thread_work_area& a = *c.area;
  const i32 ready = a.coarse_state[0] >= 6 ? 1 : 0;
  i64 piece = 0;
  const bool zero_high = c.cv > 1;
  for (u32 comp = 0; comp < component_count(h); ++comp) {
    const u32 lw = h.half_width[comp];
    if (in != nullptr || v_stream_takes_no_input(a.coarse_state[comp], zero_high)) {
      dispatch_call(kernel_dispatch_table::idwt53_v_stream, in != nullptr ? in + piece : nullptr,
                    out != nullptr ? out + piece : nullptr, a.coarse_line_a + piece, a.coarse_line_b + piece,
                    static_cast<i32>(lw), &a.coarse_state[comp], zero_high ? 1u : 0u);
    }
    piece += lw;
  }
  return ready;
}

i32 feed_coarse_level(const line_context& c, const i32* in, i32* out) {
  const i32 before = c.area->coarse_state[0];
  vertical_inverse_coarse_reduced(c, in, out);
  return before;
}

namespace {

// The zero-high flag of component comp's step of the finer vertical level:
// a cut level, or a given high row (row list 2 or 3) whose two band lines
// are all zero.
u32 fine_zero_high(const line_context& c, u32 comp, i32 row_list, bool has_input) {
  if (c.cv > 0) return 1;
  if (row_list < 0 || !has_input) return 0;
  const pic_header& h = *c.h;
  const i8 e0 = h.line_entry[comp][row_list][0];
  const i8 e1 = h.line_entry[comp][row_list][1];
  return e0 >= 0 && e1 >= 0 && c.area->all_zero[e0] != 0 && c.area->all_zero[e1] != 0 ? 1 : 0;
}

// Samples of component comp in the finer level's lines.
i64 fine_samples(const pic_header& h, u32 comp) {
  return h.no_decomposition[comp] != 0 ? 0 : 2 * i64{h.half_width[comp]};
}

}  // namespace

i32 vertical_inverse_fine_reduced(const line_context& c, i32 row_list, const i32* in, i32* out) {
  if (c.ph >= 1) return 1;
  const pic_header& h = *c.h;
  thread_work_area& a = *c.area;
  const i32 ready = a.fine_state[0] >= 6 ? 1 : 0;
  i64 piece = 0;
  for (u32 comp = 0; comp < component_count(h); ++comp) {
    const i64 n = fine_samples(h, comp);
    const u32 zero_high = fine_zero_high(c, comp, row_list, in != nullptr);
    if (in != nullptr || v_stream_takes_no_input(a.fine_state[comp], zero_high != 0)) {
      dispatch_call(kernel_dispatch_table::idwt53_v_stream, in != nullptr ? in + piece : nullptr,
                    out != nullptr ? out + piece : nullptr, a.fine_line_a + piece, a.fine_line_b + piece,
                    static_cast<i32>(n), &a.fine_state[comp], zero_high);
    }
    piece += n;
  }
  return ready;
}

void vertical_inverse_fine_pair(const line_context& c, i32 row_list, const i32* low, const i32* high, i32* even,
                                i32* odd) {
  const pic_header& h = *c.h;
  thread_work_area& a = *c.area;
  i64 piece = 0;
  for (u32 comp = 0; comp < component_count(h); ++comp) {
    const i64 n = fine_samples(h, comp);
    dispatch_call(kernel_dispatch_table::idwt53_v_stream_pair, low + piece, high + piece, even + piece, odd + piece,
                  a.fine_line_a + piece, a.fine_line_b + piece, static_cast<i32>(n), &a.fine_state[comp],
                  fine_zero_high(c, comp, row_list, true));
    piece += n;
  }
}

}  // namespace zorvik
