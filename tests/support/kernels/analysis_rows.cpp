// Harness rows of the forward 5/3 analysis and the forward S-transform:
// every build against reference models written here from the lifting
// formulas (32-bit wrap-around, arithmetic shifts, folded symmetric edges),
// on seeded random lines that border guard pages, with canaries or fill
// values around every output.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/dispatch_table.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

// Goes through u32 because signed overflow is undefined in C++ while unsigned arithmetic wraps
// modulo 2^32: wadd(INT_MAX, 1) gives INT_MIN. wsub and wmul work the same way, which keeps the
// reference models defined for full-range input.
i32 wadd(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }
i32 wsub(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b)); }
i32 wmul(i32 a, i32 k) { return static_cast<i32>(static_cast<u32>(a) * static_cast<u32>(k)); }

// ---------------------------------------------------------------- values

enum class values { full_range, moderate, ties, extremes };
constexpr values all_classes[] = {values::full_range, values::moderate, values::ties, values::extremes};

// One generator runs through a whole check, so the sequence of draws is part of what a seed
// reproduces. Adding or removing a draw changes the values of the cases after it.
i32 draw(std::mt19937_64& rng, values c) {
  // The values near 2^30 sit where a sum of two samples starts to wrap: (2^30 - 1) doubled still
  // fits in 32 bits, 2^30 doubled does not; -2^30 doubled is exactly INT_MIN, and one less wraps.
  static constexpr i32 extremes[] = {INT_MIN, INT_MIN + 1,   -(1 << 30) - 1, -(1 << 30),  -1,     0,
                                     1,       (1 << 30) - 1, 1 << 30,        INT_MAX - 1, INT_MAX};
  switch (c) {
    case values::full_range: return static_cast<i32>(static_cast<u32>(rng()));
    // Range -2^20 to 2^20 - 1, far enough from the 32-bit limits that one lifting level does not
    // wrap.
    case values::moderate: return static_cast<i32>(rng() % (2u << 20)) - (1 << 20);
    // Values -4 to 4. Sums this small often land on the halves and quarters where the added 1 or 2
    // and the arithmetic shift decide the result; -3 >> 1 is -2, for example, not -1.
    case values::ties: return static_cast<i32>(rng() % 9) - 4;
    case values::extremes: return extremes[rng() % std::size(extremes)];
  }
  return 0;
}

std::vector<i32> draw_line(std::mt19937_64& rng, values c, std::size_t n) {
  std::vector<i32> v(n);
  for (i32& x : v) x = draw(rng, c);
  return v;
}

// Stands in the output buffers before a call and in the expected lines wherever a kernel must not
// write, so a skipped sample or a stray write shows up as a difference.
constexpr i32 fill = 0x5C5C5C5C;

// Next multiple of m for v >= 0: round_up(5, 4) is 8 / 4 * 4 = 8, and a value that is a multiple
// already stays as it is.
i32 round_up(i32 v, i32 m) { return (v + m - 1) / m * m; }

// Samples in a buffer whose end borders a guard page (or whose start, with
// guard_after false).
struct guarded {
  guard_buffer buffer;
  i32* data() { return reinterpret_cast<i32*>(buffer.data()); }
  std::vector<i32> now(std::size_t n) { return std::vector<i32>(data(), data() + n); }
};

// With guard_after an access past the last sample faults; without it an access before the first
// one does. One buffer borders a guard page on one side only, so the checks vary the flag to cover
// both directions.
guarded guard(const std::vector<i32>& v, bool guard_after) {
  const std::size_t bytes = v.size() * sizeof(i32);
  return {guard_after ? guard_buffer::copy_ending_at_guard(v.data(), bytes)
                      : guard_buffer::copy_starting_after_guard(v.data(), bytes)};
}

// got must hold at least expected.size() samples; callers ensure that by copying exactly that many
// with now(). Only the first mismatch is reported, and an empty string means that the lines agree.
std::string first_difference(const std::vector<i32>& got, const std::vector<i32>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (got[i] != expected[i]) {
      return "sample " + std::to_string(i) + " is " + std::to_string(got[i]) + ", expected " +
             std::to_string(expected[i]);
    }
  }
  return "";
}

// ------------------------------------------------------- reference lifting

// One level of the lifting over x (low band, high band); one sample is the
// identity.
struct bands {
  std::vector<i32> s, d;
};

// Computes the high band first, since each low sample needs the high samples on both sides of it.
// For x = {10, 14, 20, 30}: d0 = 14 - (30 >> 1) = -1, d1 = 30 - 20 = 10, s0 = 10 + (0 >> 1) = 10,
// s1 = 20 + (11 >> 2) = 22. A line of n samples gives n - n / 2 low and n / 2 high ones.
bands reference_level(const std::vector<i32>& x) {
  const i32 n = static_cast<i32>(x.size());
  bands b;
  if (n == 0) return b;
  if (n == 1) return {{x[0]}, {}};
  for (i32 i = 0; 2 * i + 1 < n; ++i) {
    const i32 right = 2 * i + 2 < n ? x[2 * i + 2] : x[2 * i];
    // x[n] = x[n-2] folded: x[n-1] - x[n-2], no halving of a doubled sum.
    b.d.push_back(2 * i + 2 < n ? wsub(x[2 * i + 1], wadd(x[2 * i], right) >> 1) : wsub(x[2 * i + 1], x[2 * i]));
  }
  const i32 half = n / 2;
  for (i32 i = 0; 2 * i < n; ++i) {
    // At i = 0 there is no high sample on the left; with odd n the last low sample has none on the
    // right. Folding turns (d + d + 2) >> 2 into (d + 1) >> 1, which agrees without wrap-around
    // and avoids doubling d, which could wrap. Since n is at least 2 here, one neighbour exists in
    // either case.
    const bool has_left = i > 0, has_right = i < half;
    i32 term;
    if (has_left && has_right)
      term = wadd(wadd(b.d[i - 1], b.d[i]), 2) >> 2;
    else
      term = wadd(has_left ? b.d[i - 1] : b.d[i], 1) >> 1;  // the mirrored neighbour folded
    b.s.push_back(wadd(x[2 * i], term));
  }
  return b;
}

// Extends a band to a multiple of 4 samples, with its last sample or with zeros: {1, 2, 3, 4, 5}
// becomes 8 samples ending in 5, 5, 5 or 0, 0, 0. An empty band has no last sample to repeat and
// stays empty.
std::vector<i32> padded(std::vector<i32> band, bool repeat) {
  if (band.empty()) return band;
  const i32 last = repeat ? band.back() : 0;
  band.resize(static_cast<std::size_t>(round_up(static_cast<i32>(band.size()), 4)), last);
  return band;
}

// ------------------------------------------------------- one level

using both_fn = void (*)(i32*, i32*, const i32*, i32);
using low_fn = void (*)(i32*, const i32*, i32);
using both_padded_fn = void (*)(i32*, i32*, const i32*, i32, i32);
using low_padded_fn = void (*)(i32*, const i32*, i32, i32);

std::vector<std::uint32_t> level_lengths() {
  std::vector<std::uint32_t> lengths = awkward_lengths({8, 16, 32});
  for (std::uint32_t n : {24u, 48u, 80u, 96u, 160u}) lengths.push_back(n);
  return lengths;
}

// The kernel shape under test and its arguments; repeat has a meaning only together with pad.
struct level_case {
  i32 n;
  bool low_only;
  bool pad;
  bool repeat;
};

// Runs one single-level kernel shape and compares both bands; `call` gets
// (low, high, in, n, repeat).
template <class Call>
std::string check_level_case(const level_case& lc, values c, bool guard_after, std::mt19937_64& rng, Call call) {
  const std::vector<i32> x = draw_line(rng, c, static_cast<std::size_t>(lc.n));
  const bands want = reference_level(x);
  // The output buffers below take their sizes from these bands. A padded kernel must therefore
  // fill the last group of 4 completely, and an unpadded one must stop at the exact band length.
  const std::vector<i32> s = lc.pad ? padded(want.s, lc.repeat) : want.s;
  const std::vector<i32> d = lc.pad ? padded(want.d, lc.repeat) : want.d;
  guarded in = guard(x, guard_after);
  // Bands that end (or start) at guard pages: any write outside faults.
  guarded low = guard(std::vector<i32>(s.size(), fill), guard_after);
  // The high band gets the guard page on the opposite side from the low band, so one call can
  // catch an overrun in one and an underrun in the other. check_level passes both values of
  // guard_after, which swaps the roles.
  guarded high = guard(std::vector<i32>(d.size(), fill), !guard_after);
  call(low.data(), lc.low_only ? nullptr : high.data(), in.data(), lc.n, lc.repeat ? 1 : 0);
  std::string what = first_difference(low.now(s.size()), s);
  if (!what.empty()) return "low band " + what;
  // Reported before the high band: a kernel that overwrote its input while still reading it would
  // also produce wrong bands, and this message is closer to the cause.
  if (in.now(x.size()) != x) return "changed its input";
  if (!lc.low_only) {
    what = first_difference(high.now(d.size()), d);
    if (!what.empty()) return "high band " + what;
  }
  return "";
}

template <const char* Kernel, const char* Build, bool LowOnly, bool Pad, auto Fn>
std::string check_level(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t length : level_lengths()) {
    for (values c : all_classes) {
      for (bool guard_after : {true, false}) {
        for (bool repeat : {false, true}) {
          // Without padding there is no last sample to repeat, so the second pass would only run
          // the same kind of case again.
          if (!Pad && repeat) continue;
          const level_case lc{static_cast<i32>(length), LowOnly, Pad, repeat};
          const std::string what =
              check_level_case(lc, c, guard_after, rng, [](i32* low, i32* high, const i32* in, i32 n, i32 rep) {
                // The four kernel shapes have different parameter lists, and Fn fits just one of
                // these calls. With a plain if the other three branches would be compiled too and
                // fail; if constexpr discards them. run_level selects its call in the same way.
                if constexpr (LowOnly && Pad)
                  Fn(low, in, n, rep);
                else if constexpr (LowOnly)
                  Fn(low, in, n);
                else if constexpr (Pad)
                  Fn(low, high, in, n, rep);
                else
                  Fn(low, high, in, n);
              });
          if (!what.empty()) {
            return harness_failure(Kernel, Build,
                                   "length " + std::to_string(length) + (repeat ? " repeat" : "") + ": " + what, seed);
          }
        }
      }
    }
  }
  return "";
}

template <bool LowOnly, bool Pad, auto Fn>
void run_level(std::uint32_t width) {
  static std::vector<i32> in, low, high;
  // Goes to the multiple of 16 above width: 1920 runs 1936 samples. Both bands then have a
  // multiple of 8 samples, so padding to 4 adds nothing and buffers of n samples have room for
  // every shape.
  const std::size_t n = width / 16 * 16 + 16;
  // The statics belong to one instantiation, so each build has its own lines. They are refilled
  // only when a longer line is needed; a shorter run uses the front part of the existing ones,
  // which keeps the setup out of repeated runs.
  if (in.size() < n) {
    std::mt19937_64 rng(width);
    in = draw_line(rng, values::moderate, n);
    low.assign(n, 0);
    high.assign(n, 0);
  }
  const i32 len = static_cast<i32>(n);
  if constexpr (LowOnly && Pad)
    Fn(low.data(), in.data(), len, 1);
  else if constexpr (LowOnly)
    Fn(low.data(), in.data(), len);
  else if constexpr (Pad)
    Fn(low.data(), high.data(), in.data(), len, 1);
  else
    Fn(low.data(), high.data(), in.data(), len);
}

// ------------------------------------------------------- multi-level

i32 level_length(i32 n, i32 l) {
  // Length of the line that enters level l, counted from 1: each earlier level passes on its low
  // band of n - n / 2 samples. For n = 13, levels 1, 2 and 3 see 13, 7 and 4 samples. A line of
  // one sample stays at one.
  for (i32 j = 1; j < l; ++j) n = n - n / 2;
  return n;
}

struct layout {
  std::vector<i32> offsets;  // entry l: level l's high band; entry 0 unused
  i32 length = 0;
};

// Places the final low band at 0, then the high bands from the deepest level up to level 1. For n
// = 13 and 2 levels without padding: 4 low samples, level 2 at offset 5 (3 samples), level 1 at
// offset 9 (6 samples), length 15. With padding the offsets are 5 and 10 and the length is 18.
layout layout_of(i32 n, i32 levels, bool pad) {
  layout lay;
  lay.offsets.assign(static_cast<std::size_t>(std::max(levels, 0) + 1), 0);
  lay.offsets[0] = -(1 << 24);  // never read
  // With no level to run, the output line still gets n samples, so that check_multilevel can see
  // whether a kernel wrote anything into it.
  if (levels < 1) {
    lay.length = n;
    return lay;
  }
  auto room = [pad](i32 v) { return pad ? round_up(v, 4) : v; };
  const i32 last = level_length(n, levels);
  i32 position = room(last - last / 2);
  for (i32 l = levels; l >= 1; --l) {
    // A gap of one sample between bands catches writes past a band's end.
    position += 1;
    lay.offsets[static_cast<std::size_t>(l)] = position;
    position += room(level_length(n, l) / 2);
  }
  lay.length = position;
  return lay;
}

using multilevel_fn = void (*)(i32*, i32*, i32*, i32, i32, const i32*);
using multilevel_padded_fn = void (*)(i32*, i32*, i32*, i32, i32, const i32*, i32);

std::vector<i32> reference_multilevel(const std::vector<i32>& x, i32 levels, const layout& lay, bool pad, bool repeat) {
  // The gaps between bands keep the fill value in the expected line, which is how a write past the
  // end of a band is found. With levels below 1 the whole line keeps it: the kernel must then
  // leave its output alone.
  std::vector<i32> out(static_cast<std::size_t>(lay.length), fill);
  if (levels < 1) return out;
  std::vector<i32> line = x;
  for (i32 l = 1; l <= levels; ++l) {
    bands b = reference_level(line);
    if (pad) b.d = padded(b.d, repeat);
    std::copy(b.d.begin(), b.d.end(), out.begin() + lay.offsets[static_cast<std::size_t>(l)]);
    // The next level takes the low band without its padding; padding it here would lengthen the
    // line and change the results of the deeper levels. Only the last low band is padded, just
    // before it is copied out.
    line = b.s;
    if (l == levels) {
      if (pad) b.s = padded(b.s, repeat);
      std::copy(b.s.begin(), b.s.end(), out.begin());
    }
  }
  return out;
}

template <const char* Kernel, const char* Build, bool Pad, auto Fn>
std::string check_multilevel(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint32_t> widths = awkward_lengths({8, 16, 32});
  for (std::uint32_t w : {48u, 64u, 96u, 128u, 200u, 960u}) widths.push_back(w);
  for (std::uint32_t w : widths) {
    const i32 n = static_cast<i32>(w);
    if (n < 1) continue;
    // Covers 0 and negative level counts, where nothing may be written, and counts that exceed
    // what a short line can be split into. A line of one sample passes through further levels
    // unchanged and adds empty high bands.
    for (i32 levels = -1; levels <= 6; ++levels) {
      for (bool repeat : {false, true}) {
        if (!Pad && repeat) continue;
        const values c = all_classes[rng() % std::size(all_classes)];
        const bool guard_after = (rng() & 1) != 0;
        const layout lay = layout_of(n, levels, Pad);
        const std::vector<i32> x = draw_line(rng, c, static_cast<std::size_t>(n));
        const std::vector<i32> expected = reference_multilevel(x, levels, lay, Pad, repeat);
        // The working lines receive low bands, padded ones too.
        const i32 room = std::max(n, Pad ? round_up(n - n / 2, 4) : n);
        std::vector<i32> in_line = x;
        in_line.resize(static_cast<std::size_t>(room), fill);
        // The kernel takes this line as writable and may use it as working space, so unlike in
        // check_level_case its contents are not compared afterwards. The same goes for scratch.
        guarded in = guard(in_line, guard_after);
        guarded scratch = guard(std::vector<i32>(static_cast<std::size_t>(room), fill), !guard_after);
        guarded out = guard(std::vector<i32>(static_cast<std::size_t>(lay.length), fill), guard_after);
        // Ends at a guard page right after entry levels, so reading the offset of a level beyond
        // the requested ones faults.
        const guarded offsets = guard(lay.offsets, true);
        if constexpr (Pad) {
          Fn(out.data(), scratch.data(), in.data(), n, levels, const_cast<guarded&>(offsets).data(), repeat ? 1 : 0);
        } else {
          Fn(out.data(), scratch.data(), in.data(), n, levels, const_cast<guarded&>(offsets).data());
        }
        const std::string what = first_difference(out.now(expected.size()), expected);
        if (!what.empty()) {
          return harness_failure(Kernel, Build,
                                 "width " + std::to_string(n) + ", " + std::to_string(levels) + " levels" +
                                     (repeat ? ", repeat" : "") + ": output line " + what,
                                 seed);
        }
      }
    }
  }
  return "";
}

template <bool Pad, auto Fn>
void run_multilevel(std::uint32_t width) {
  static std::vector<i32> in, scratch, out;
  static layout lay;
  static std::uint32_t prepared = 0;
  // At least 32 samples, so that each of the 5 levels halves an actual line: 32, 16, 8, 4 and 2
  // samples enter them.
  const i32 n = static_cast<i32>(std::max<std::uint32_t>(width, 32));
  if (prepared != width) {
    std::mt19937_64 rng(width);
    prepared = width;
    // The padded layout serves both values of Pad: the kernel finds its bands through the offsets,
    // and an unpadded one just leaves the spare room unused.
    lay = layout_of(n, 5, true);
    in = draw_line(rng, values::moderate, static_cast<std::size_t>(n) + 4);
    scratch.assign(static_cast<std::size_t>(n) + 4, 0);
    out.assign(static_cast<std::size_t>(lay.length), 0);
  }
  if constexpr (Pad)
    Fn(out.data(), scratch.data(), in.data(), n, 5, lay.offsets.data(), 1);
  else
    Fn(out.data(), scratch.data(), in.data(), n, 5, lay.offsets.data());
}

// ------------------------------------------------------- vertical blocks

// A block of lines -2 .. n (the two above it and the one below) with
// alternating strides, `group_width` samples per line, in one buffer.
struct block_layout {
  i64 even_to_odd, odd_to_even;
  i64 offset(i64 j) const {
    return (j >= 0 ? (j / 2) * (even_to_odd + odd_to_even) + (j % 2) * even_to_odd
                   : (j == -1 ? -odd_to_even : -odd_to_even - even_to_odd));
  }
};

// Low line k and high line k of a column by the lifting with folded edges;
// d_(-1) from the lines above unless `top`; an odd block ends with its own
// mirror, an even one with the line below unless `bottom`.
bands reference_column(const std::vector<i32>& x /* lines -2..n, index j+2 */, i32 n, bool top, bool bottom) {
  auto X = [&](i32 j) { return x[static_cast<std::size_t>(j + 2)]; };
  bands b;
  const i32 highs = n / 2;
  // High line k of the column. It also takes k = -1, which reads lines -2, -1 and 0 and gives the
  // high line that belongs to the block above.
  auto predict = [&](i32 k) {
    // Line n does not exist for an even block at the bottom, so the last line is predicted from
    // line n - 1's only neighbour, n - 2. In an odd block no high line reaches line n, and bottom
    // has no effect.
    if (2 * k + 2 == n && bottom) return wsub(X(n - 1), X(n - 2));
    return wsub(X(2 * k + 1), wadd(X(2 * k), X(2 * k + 2)) >> 1);
  };
  for (i32 k = 0; k < highs; ++k) b.d.push_back(predict(k));
  for (i32 k = 0; 2 * k < n; ++k) {
    // Four cases follow: both neighbours; the left one alone, at the end of an odd block; the
    // right one alone, at the top; and none, when n = 1 at the top, where the line passes through
    // unchanged.
    const bool has_left = k > 0 || !top;
    const bool has_right = k < highs;
    const i32 left = k > 0 ? b.d[static_cast<std::size_t>(k - 1)] : (top ? 0 : predict(-1));
    i32 s;
    if (has_left && has_right)
      s = wadd(X(2 * k), wadd(wadd(left, b.d[static_cast<std::size_t>(k)]), 2) >> 2);
    else if (has_left)
      s = wadd(X(2 * k), wadd(left, 1) >> 1);
    else if (has_right)
      s = wadd(X(2 * k), wadd(b.d[static_cast<std::size_t>(k)], 1) >> 1);
    else
      s = X(2 * k);
    b.s.push_back(s);
  }
  return b;
}

i64 out_line(i64 k, i64 a, i64 b) { return (k / 2) * (a + b) + (k % 2) * a; }

using v_fn = void (*)(const i32*, i32*, i32*, i32, i32, i32, i32, i32, i32, i32, i32);
using v_low_fn = void (*)(const i32*, i32*, i32, i32, i32, i32, i32, i32, i32, i32);

template <const char* Kernel, const char* Build, i32 Group, bool LowOnly, auto Fn>
std::string check_block(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint32_t> widths = awkward_lengths({4, 8});
  // Leaves widths 0 to 9, 15, 16 and 17, which cover the remainders of both group sizes.
  widths.erase(std::remove_if(widths.begin(), widths.end(), [](std::uint32_t w) { return w > 1000; }), widths.end());
  for (std::uint32_t w : widths) {
    const i32 width = static_cast<i32>(w);
    // A kernel writes whole groups even when width ends inside one: width 5 gives 8 columns with
    // groups of 4 or 8, width 3 gives 4 or 8. The expected lines and the buffer sizes follow
    // columns, not width.
    const i32 columns = round_up(std::max(width, 0), Group);  // whole groups are transformed
    for (i32 n = 1; n <= 9; ++n) {
      for (int flags = 0; flags < 4; ++flags) {
        const bool top = (flags & 1) != 0, bottom = (flags & 2) != 0;
        const values c = all_classes[rng() % std::size(all_classes)];
        // Each stride exceeds the line by 0, 8 or 16 samples and is drawn separately from the
        // other, so a kernel that mixes up the two input strides, or input and output strides,
        // reads or writes the wrong place.
        const block_layout in_lay{columns + 8 * static_cast<i64>(rng() % 3), columns + 8 * static_cast<i64>(rng() % 3)};
        const i64 oa = columns + 8 * static_cast<i64>(rng() % 3), ob = columns + 8 * static_cast<i64>(rng() % 3);
        // Lines -2 .. n in one buffer.
        const i64 base = -in_lay.offset(-2);
        const i64 in_size = base + in_lay.offset(n) + columns;
        std::vector<i32> in_values = draw_line(rng, c, static_cast<std::size_t>(in_size));
        const i32 lows = (n + 1) / 2, highs = n / 2;
        const i64 low_size = out_line(lows - 1, oa, ob) + columns;
        const i64 high_size = highs > 0 ? out_line(highs - 1, oa, ob) + columns : 0;
        // Starts with the fill value and receives only the columns of each line, so the gaps that
        // wide strides leave between lines are compared as well.
        std::vector<i32> want_low(static_cast<std::size_t>(low_size), fill);
        std::vector<i32> want_high(static_cast<std::size_t>(high_size), fill);
        for (i32 col = 0; col < columns; ++col) {
          std::vector<i32> column;
          for (i32 j = -2; j <= n; ++j)
            column.push_back(in_values[static_cast<std::size_t>(base + in_lay.offset(j) + col)]);
          const bands b = reference_column(column, n, top, bottom);
          for (i32 k = 0; k < lows; ++k)
            want_low[static_cast<std::size_t>(out_line(k, oa, ob) + col)] = b.s[static_cast<std::size_t>(k)];
          for (i32 k = 0; k < highs; ++k)
            want_high[static_cast<std::size_t>(out_line(k, oa, ob) + col)] = b.d[static_cast<std::size_t>(k)];
        }
        const bool guard_after = (rng() & 1) != 0;
        guarded in = guard(in_values, guard_after);
        guarded low = guard(want_low.empty() ? want_low : std::vector<i32>(want_low.size(), fill), guard_after);
        guarded high = guard(std::vector<i32>(want_high.size(), fill), !guard_after);
        const i32* origin = in.data() + base;
        if constexpr (LowOnly) {
          Fn(origin, low.data(), width, n, static_cast<i32>(in_lay.even_to_odd), static_cast<i32>(in_lay.odd_to_even),
             static_cast<i32>(oa), static_cast<i32>(ob), top ? 1 : 0, bottom ? 1 : 0);
        } else {
          Fn(origin, low.data(), high.data(), width, n, static_cast<i32>(in_lay.even_to_odd),
             static_cast<i32>(in_lay.odd_to_even), static_cast<i32>(oa), static_cast<i32>(ob), top ? 1 : 0,
             bottom ? 1 : 0);
        }
        // A width of 0 transforms no group, so both outputs must keep their fill value.
        if (width < 1) {
          std::fill(want_low.begin(), want_low.end(), fill);
          std::fill(want_high.begin(), want_high.end(), fill);
        }
        const std::string where = "width " + std::to_string(width) + ", " + std::to_string(n) + " lines" +
                                  (top ? ", top" : "") + (bottom ? ", bottom" : "");
        std::string what = first_difference(low.now(want_low.size()), want_low);
        if (!what.empty()) return harness_failure(Kernel, Build, where + ": low lines " + what, seed);
        if (!LowOnly) {
          what = first_difference(high.now(want_high.size()), want_high);
          if (!what.empty()) return harness_failure(Kernel, Build, where + ": high lines " + what, seed);
        }
      }
    }
  }
  return "";
}

template <bool LowOnly, auto Fn>
void run_block(std::uint32_t width) {
  static std::vector<i32> in, low, high;
  const i32 w = static_cast<i32>(std::max<std::uint32_t>(width, 8) / 8 * 8);
  const i32 n = 16;
  // n + 3 lines are lines -2 to 16 of a block of 16, which is why the calls below pass the address
  // two lines in. They run with top off and bottom on, so the lines above are used and the last
  // high line is mirrored.
  if (in.size() < static_cast<std::size_t>(w) * (n + 3)) {
    std::mt19937_64 rng(width);
    in = draw_line(rng, values::moderate, static_cast<std::size_t>(w) * (n + 3));
    low.assign(static_cast<std::size_t>(w) * n, 0);
    high.assign(static_cast<std::size_t>(w) * n, 0);
  }
  if constexpr (LowOnly)
    Fn(in.data() + 2 * w, low.data(), w, n, w, w, w, w, 0, 1);
  else
    Fn(in.data() + 2 * w, low.data(), high.data(), w, n, w, w, w, w, 0, 1);
}

// ------------------------------------------------------- streaming

// The state table of the streaming machine for one column.
struct stream_model {
  // b and c carry what later lines need. After an odd line, b is 2 * x(odd) - x(even before it)
  // and c is 4 * x(even) plus the high value before it, if there is one. After an even line, b is
  // that line and c the high value just found. States 0 to 3 take in the lines above a stripe, 4
  // to 6 start at the top, 7 and 8 alternate, 9 and 10 flush, 11 is the end.
  i32 state, b, c;
  // Returns whether out was written.
  bool step(const i32* x, i32* out, bool last, bool out_given) {
    // Completes a high value once the next even line arrives: (2 * x1 - x0 - x2 + 1) >> 1 equals
    // x1 - ((x0 + x2) >> 1) while nothing wraps. For 10, 14, 20 it is (28 - 10 - 20 + 1) >> 1 = -1
    // both ways.
    auto half_diff = [](i32 bv, i32 xv) { return wadd(wsub(bv, xv), 1) >> 1; };
    switch (state) {
      case 0:
        b = *x;
        state = 1;
        return false;
      case 1:
        b = wsub(wmul(*x, 2), b);
        state = 2;
        return false;
      case 2:
        c = half_diff(b, *x);
        b = *x;
        state = 3;
        return false;
      case 3:
        // Scales the even line by 4 so that one shift at the end can round it together with the
        // high values. This wraps from 2^29 on: lines that are all 2^29 give a low value of -2^29,
        // unlike in reference_column, so the two models cannot replace each other for large input.
        c = wadd(wmul(b, 4), c);
        b = wsub(wmul(*x, 2), b);
        state = 7;
        return false;
      case 4:
        b = *x;
        state = 5;
        return false;
      case 5:
        c = wmul(b, 4);
        b = wsub(wmul(*x, 2), b);
        state = 6;
        return false;
      case 6:
      case 7: {
        // t is the high value between the two latest even lines. The low line written here belongs
        // to the earlier one. In state 6 that is the first line of the picture, whose missing left
        // neighbour mirrors t, so t counts twice; in state 7 c already contains the left one.
        const i32 t = half_diff(b, *x);
        *out = wadd(wadd(c, state == 6 ? wmul(t, 2) : t), 2) >> 2;
        c = t;
        b = *x;
        state = 8;
        return true;
      }
      // The high line found in the step before is written now, since a call has one output line
      // and the last one went to the low line. Without input this ends a stripe; with input the
      // machine also takes in the next odd line.
      case 8:
        if (x == nullptr) {
          *out = c;
          state = 11;
          return true;
        } else {
          // A caller may decline the high line by passing no output. The working lines and the
          // state still advance as usual.
          if (out_given) *out = c;
          const i32 old_b = b;
          c = wadd(wmul(old_b, 4), c);
          // On the last line the missing even line below mirrors old_b, so it is subtracted twice.
          // State 9 then halves the difference: (2 * x3 - 2 * x2 + 1) >> 1 is x3 - x2, the folded
          // high value, if nothing wraps.
          b = last ? wsub(wmul(*x, 2), wmul(old_b, 2)) : wsub(wmul(*x, 2), old_b);
          state = last ? 9 : 7;
          return out_given;
        }
      case 9: {
        const i32 t = wadd(b, 1) >> 1;
        *out = wadd(wadd(c, t), 2) >> 2;
        c = t;
        state = 10;
        return true;
      }
      case 10:
        *out = c;
        state = 11;
        return true;
      default: return false;
    }
  }
};

using stream_fn = i32 (*)(const i32*, i32*, i32*, i32*, i32, i32*, i32);

template <const char* Kernel, const char* Build, i32 Group, auto Fn>
std::string check_stream(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  int scenario = 0;
  for (std::uint32_t w : awkward_lengths({4, 8})) {
    if (w > 1000) continue;
    for (values c : all_classes) {
      ++scenario;
      const i32 width = static_cast<i32>(w);
      const std::size_t columns = static_cast<std::size_t>(round_up(width, Group));
      // The four value classes of a width step through the four combinations of start (top or
      // stripe) and guard side.
      const bool from_top = scenario % 2 == 0;
      const bool guard_after = scenario % 4 < 2;
      // A picture from the top needs 4 lines or more, a stripe 2.
      const i32 lines = 2 * ((from_top ? 2 : 1) + static_cast<i32>(rng() % 4));
      // The calls: input lines, then the calls without input.
      std::vector<bool> with_input;
      // A stripe also needs the two lines above it and the one below. Its last input meets state
      // 7, which writes the last low line, and one call without input writes the last high line.
      // From the top, two such calls run states 9 and 10.
      const i32 inputs = from_top ? lines : 2 + lines + 1;
      for (i32 k = 0; k < inputs; ++k) with_input.push_back(true);
      for (i32 k = 0; k < (from_top ? 2 : 1); ++k) with_input.push_back(false);
      // The working lines start with random values, not zeros. A kernel that relied on their first
      // contents, or touched c in a state that should leave it alone, would differ from the model.
      std::vector<i32> b0 = draw_line(rng, values::full_range, columns),
                       c0 = draw_line(rng, values::full_range, columns);
      guarded b = guard(b0, guard_after), cl = guard(c0, !guard_after);
      std::vector<stream_model> model(columns);
      for (std::size_t i = 0; i < columns; ++i) model[i] = {from_top ? 4 : 0, b0[i], c0[i]};
      i32 state = from_top ? 4 : 0;
      for (std::size_t k = 0; k < with_input.size(); ++k) {
        const bool last = from_top && static_cast<i32>(k) == inputs - 1;
        // Leaves out the output in about a third of the calls that enter state 8 with input other
        // than the last line. In other states the output is always given, because the model writes
        // it without asking.
        const bool give_out = !(with_input[k] && state == 8 && !last && (rng() % 3 == 0));
        std::vector<i32> x = draw_line(rng, c, columns);
        guarded in = guard(x, guard_after);
        guarded out = guard(std::vector<i32>(columns, fill), !guard_after);
        // Stays at the fill value when the model writes nothing, so calls in states 0 to 5 must
        // leave a given output untouched.
        std::vector<i32> want(columns, fill);
        for (std::size_t i = 0; i < columns; ++i) {
          model[i].step(with_input[k] ? &x[i] : nullptr, &want[i], last, give_out);
        }
        const i32 entered = state;
        const i32 result = Fn(with_input[k] ? in.data() : nullptr, give_out ? out.data() : nullptr, b.data(), cl.data(),
                              width, &state, last ? 1 : 0);
        const std::string where = "width " + std::to_string(width) + (from_top ? " from the top" : " stripe") +
                                  ", call " + std::to_string(k) + " in state " + std::to_string(entered);
        // The kernel returns the state in which it was called, which tells the caller what the
        // output holds, and stores the next state through the pointer.
        if (result != entered) return harness_failure(Kernel, Build, where + ": result is not the entry state", seed);
        // At width 0 there are no columns and thus no model[0] to compare with. The state still
        // has to advance, as the test for 11 after the last call applies to that width too.
        if (width > 0 && state != model[0].state)
          return harness_failure(Kernel, Build, where + ": next state differs", seed);
        std::string what = first_difference(out.now(columns), want);
        if (!what.empty()) return harness_failure(Kernel, Build, where + ": output " + what, seed);
        // Compared after every call and over whole groups, so a wrong working line is reported at
        // the step that caused it and not only once it reaches an output.
        for (std::size_t i = 0; i < columns; ++i) {
          if (b.data()[i] != model[i].b || cl.data()[i] != model[i].c)
            return harness_failure(Kernel, Build, where + ": working lines differ at " + std::to_string(i), seed);
        }
      }
      if (state != 11) return harness_failure(Kernel, Build, "the analysis did not finish", seed);
    }
  }
  return "";
}

template <auto Fn>
void run_stream(std::uint32_t width) {
  static std::vector<i32> in, out, b, c;
  const std::size_t n = width / 8 * 8 + 8;
  if (in.size() < n) {
    std::mt19937_64 rng(width);
    in = draw_line(rng, values::moderate, n);
    out.assign(n, 0);
    b.assign(n, 0);
    c.assign(n, 0);
  }
  i32 state = 4;
  // Eight lines from the top: the last one, k = 7, arrives in state 8 and moves on to 9. The two
  // calls without input then write the last low and high lines.
  for (int k = 0; k < 8; ++k) Fn(in.data(), out.data(), b.data(), c.data(), static_cast<i32>(n), &state, k == 7);
  Fn(nullptr, out.data(), b.data(), c.data(), static_cast<i32>(n), &state, 0);
  Fn(nullptr, out.data(), b.data(), c.data(), static_cast<i32>(n), &state, 0);
}

// ------------------------------------------------------- S-transform

std::string check_s_transform(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t n : awkward_lengths({4, 8})) {
    for (values c : all_classes) {
      const std::vector<i32> a = draw_line(rng, c, n), b = draw_line(rng, c, n);
      std::vector<i32> want_a(n), want_b(n);
      for (std::size_t i = 0; i < n; ++i) {
        // The kernel works in place: a receives the halved sum and b the difference, so 7 and 4
        // become 5 and 3. The originals stay in a and b because both results need both inputs. The
        // sum wraps before the shift.
        want_a[i] = wadd(a[i], b[i]) >> 1;
        want_b[i] = wsub(a[i], b[i]);
      }
      // The two lines have their guard pages on opposite sides, so one call tests the end of the
      // first line and the start of the second.
      guarded la = guard(a, true), lb = guard(b, false);
      fwd_s_transform_lines(la.data(), lb.data(), n);
      std::string what = first_difference(la.now(n), want_a);
      if (what.empty()) what = first_difference(lb.now(n), want_b);
      if (!what.empty())
        return harness_failure("fwd_s_transform_lines", "baseline", "count " + std::to_string(n) + ": " + what, seed);
    }
  }
  return "";
}

void run_s_transform(std::uint32_t width) {
  static std::vector<i32> a, b;
  // Filled only when the lines are too short. As the kernel works in place, each further run
  // transforms the results of the run before.
  if (a.size() < width) {
    std::mt19937_64 rng(width);
    a = draw_line(rng, values::moderate, width);
    b = draw_line(rng, values::moderate, width);
  }
  fwd_s_transform_lines(a.data(), b.data(), width);
}

// ------------------------------------------------------------------ rows

constexpr char baseline[] = "baseline";
// The names are arrays with static storage because a string literal cannot be a template argument.
// As template arguments they let each check be a plain function that knows its kernel and build,
// which the function pointers in kernel_row require.
constexpr char avx2[] = "avx2";
constexpr char k_h[] = "fdwt53_h";
constexpr char k_h_low[] = "fdwt53_h_low";
constexpr char k_h_scalar[] = "fdwt53_h_scalar";
constexpr char k_h_low_scalar[] = "fdwt53_h_low_scalar";
constexpr char k_h_padded[] = "fdwt53_h_padded";
constexpr char k_h_low_padded[] = "fdwt53_h_low_padded";
constexpr char k_multilevel[] = "fdwt53_h_multilevel";
constexpr char k_multilevel_padded[] = "fdwt53_h_multilevel_padded";
constexpr char k_multilevel_2pass[] = "fdwt53_h_multilevel_2pass";
constexpr char k_v[] = "fdwt53_v";
constexpr char k_v_low[] = "fdwt53_v_low";
constexpr char k_v_stream[] = "fdwt53_v_stream";

template <const char* Kernel, const char* Build, bool LowOnly, bool Pad, auto Fn>
kernel_row level_row(isa needs) {
  return {Kernel, Build, needs, &check_level<Kernel, Build, LowOnly, Pad, Fn>, &run_level<LowOnly, Pad, Fn>};
}

template <const char* Kernel, const char* Build, bool Pad, auto Fn>
kernel_row multilevel_row(isa needs) {
  return {Kernel, Build, needs, &check_multilevel<Kernel, Build, Pad, Fn>, &run_multilevel<Pad, Fn>};
}

// Group is the number of columns the build writes at a time. It must match the kernel: if it is
// too small, the buffers are too short for the last group; if too large, the reference expects
// columns that are not written.
template <const char* Kernel, const char* Build, i32 Group, bool LowOnly, auto Fn>
kernel_row block_row(isa needs) {
  return {Kernel, Build, needs, &check_block<Kernel, Build, Group, LowOnly, Fn>, &run_block<LowOnly, Fn>};
}

template <const char* Kernel, const char* Build, i32 Group, auto Fn>
kernel_row stream_row(isa needs) {
  return {Kernel, Build, needs, &check_stream<Kernel, Build, Group, Fn>, &run_stream<Fn>};
}

}  // namespace

// The shape arguments of a row must fit the function's signature, or the row does not compile. The
// needs value is not checked by the compiler: a row that names a lower set than its build uses
// would run on CPUs that lack the instructions.
std::vector<kernel_row> analysis_rows() {
  return {
      multilevel_row<k_multilevel_2pass, baseline, false, &fdwt53_h_multilevel_2pass>(isa::base),
      multilevel_row<k_multilevel_2pass, avx2, false, &fdwt53_h_multilevel_2pass_avx2>(isa::avx2),
      multilevel_row<k_multilevel, baseline, false, &fdwt53_h_multilevel>(isa::base),
      multilevel_row<k_multilevel, avx2, false, &fdwt53_h_multilevel_avx2>(isa::avx2),
      multilevel_row<k_multilevel_padded, baseline, true, &fdwt53_h_multilevel_padded>(isa::base),
      multilevel_row<k_multilevel_padded, avx2, true, &fdwt53_h_multilevel_padded_avx2>(isa::avx2),
      level_row<k_h, baseline, false, false, &fdwt53_h>(isa::base),
      level_row<k_h, avx2, false, false, &fdwt53_h_avx2>(isa::avx2),
      level_row<k_h_low, baseline, true, false, &fdwt53_h_low>(isa::base),
      level_row<k_h_low, avx2, true, false, &fdwt53_h_low_avx2>(isa::avx2),
      level_row<k_h_scalar, baseline, false, false, &fdwt53_h_scalar>(isa::base),
      level_row<k_h_low_scalar, baseline, true, false, &fdwt53_h_low_scalar>(isa::base),
      level_row<k_h_padded, baseline, false, true, &fdwt53_h_padded>(isa::base),
      level_row<k_h_padded, avx2, false, true, &fdwt53_h_padded_avx2>(isa::avx2),
      level_row<k_h_low_padded, baseline, true, true, &fdwt53_h_low_padded>(isa::base),
      level_row<k_h_low_padded, avx2, true, true, &fdwt53_h_low_padded_avx2>(isa::avx2),
      {"fwd_s_transform_lines", baseline, isa::base, &check_s_transform, &run_s_transform},
      block_row<k_v, baseline, 4, false, &fdwt53_v>(isa::base),
      block_row<k_v, avx2, 8, false, &fdwt53_v_avx2>(isa::avx2),
      stream_row<k_v_stream, baseline, 4, &fdwt53_v_stream>(isa::base),
      stream_row<k_v_stream, avx2, 8, &fdwt53_v_stream_avx2>(isa::avx2),
      block_row<k_v_low, baseline, 4, true, &fdwt53_v_low>(isa::base),
      block_row<k_v_low, avx2, 8, true, &fdwt53_v_low_avx2>(isa::avx2),
  };
}

}  // namespace zorvik::test
