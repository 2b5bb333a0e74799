// Harness rows of the inverse 5/3 horizontal synthesis: every build of the
// one-level kernels (general, zero high band, zero low band) and of the three
// multi-level kernels against a reference model written here from the
// formulas, on seeded random bands that border guard pages, with canaries
// around every output.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/idwt53_h.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

// ---------------------------------------------------------------- reference

// Every sum and difference wraps to 32 bits before it is shifted; shifts are
// arithmetic.
i32 wrap(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }

// One level of n samples from low band s (ceil(n/2)) and high band d
// (floor(n/2)), even samples first, then odd samples, each from its closed
// form; the mirrored neighbours are folded into the edge formulas.
std::vector<i32> reference_level(const std::vector<i32>& s, const std::vector<i32>& d, i32 n) {
  std::vector<i32> x(static_cast<std::size_t>(std::max(n, 0)));
  if (n <= 0) return x;
  if (n == 1) {
    x[0] = s[0];
    return x;
  }
  for (i32 i = 0; 2 * i < n; ++i) {
    i64 term;
    if (i == 0) {
      term = wrap(i64{d[0]} + 1) >> 1;  // d[-1] = d[0]
    } else if (2 * i == n - 1) {
      term = wrap(i64{d[i - 1]} + 1) >> 1;  // d[i] = d[i-1]
    } else {
      term = wrap(i64{d[i - 1]} + d[i] + 2) >> 2;
    }
    x[2 * i] = wrap(s[i] - term);
  }
  for (i32 i = 0; 2 * i + 1 < n; ++i) {
    if (2 * i + 1 == n - 1) {
      x[2 * i + 1] = wrap(i64{d[i]} + x[2 * i]);  // x[n] = x[n-2]: the halving vanishes
    } else {
      x[2 * i + 1] = wrap(i64{d[i]} + (wrap(i64{x[2 * i]} + x[2 * i + 2]) >> 1));
    }
  }
  return x;
}

// A level whose high band is zero: even samples copy the low band, odd ones
// are the mean of their neighbours, the last odd one of an even length
// repeats the last low coefficient.
std::vector<i32> reference_zero_high(const std::vector<i32>& s, i32 n) {
  std::vector<i32> x(static_cast<std::size_t>(std::max(n, 0)));
  for (i32 i = 0; 2 * i < n; ++i) x[2 * i] = s[i];
  for (i32 i = 0; 2 * i + 1 < n; ++i) {
    x[2 * i + 1] = 2 * i + 1 == n - 1 ? s[i] : wrap(i64{s[i]} + s[i + 1]) >> 1;
  }
  return x;
}

// ceil(width / 2^(k-1)) by repeated halving.
i32 reference_level_length(i32 width, i32 k) {
  i32 n = width;
  for (i32 j = 1; j < k; ++j) n = n - n / 2;
  return n;
}

// Every level out of place from the caller's untouched line.
std::vector<i32> reference_multilevel(const std::vector<i32>& line, i32 width, i32 levels,
                                      const std::vector<i32>& offsets) {
  if (levels < 1) return {};
  const i32 coarsest = reference_level_length(width, levels);
  std::vector<i32> low(line.begin(), line.begin() + (coarsest - coarsest / 2));
  for (i32 k = levels; k >= 1; --k) {
    const i32 n = reference_level_length(width, k);
    const auto high_start = line.begin() + offsets[static_cast<std::size_t>(k)];
    low = reference_level(low, std::vector<i32>(high_start, high_start + n / 2), n);
  }
  return low;
}

// ------------------------------------------------------------------ inputs

enum class value_class { ties, moderate, full_range, extremes };
constexpr value_class value_classes[] = {value_class::ties, value_class::moderate, value_class::full_range,
                                         value_class::extremes};

const char* name_of(value_class c) {
  switch (c) {
    case value_class::ties: return "values near rounding ties";
    case value_class::moderate: return "moderate values";
    case value_class::full_range: return "full i32 range";
    case value_class::extremes: return "extremes";
  }
  return "?";
}

i32 draw(std::mt19937_64& rng, value_class c) {
  static constexpr i32 extremes[] = {INT_MIN, INT_MIN + 1, -(1 << 30) - 1, -(1 << 30), -(1 << 29),  -2,     -1, 0, 1,
                                     2,       (1 << 29),   (1 << 30) - 1,  (1 << 30),  INT_MAX - 1, INT_MAX};
  switch (c) {
    case value_class::ties: return static_cast<i32>(rng() % 11) - 5;
    case value_class::moderate: return static_cast<i32>(rng() % (2u << 20)) - (1 << 20);
    case value_class::full_range: return static_cast<i32>(static_cast<u32>(rng()));
    case value_class::extremes: return extremes[rng() % std::size(extremes)];
  }
  return 0;
}

std::vector<i32> draw_values(std::mt19937_64& rng, value_class c, i32 count) {
  std::vector<i32> v(static_cast<std::size_t>(std::max(count, 0)));
  for (i32& x : v) x = draw(rng, c);
  return v;
}

// Where the inputs sit: their last sample just before a guard page, or their
// first just after one.
enum class placement { ending_at_guard, starting_after_guard };
constexpr placement placements[] = {placement::ending_at_guard, placement::starting_after_guard};

const char* name_of(placement p) {
  return p == placement::ending_at_guard ? "inputs ending at a guard page" : "inputs starting after a guard page";
}

guard_buffer guarded_copy(const std::vector<i32>& v, placement p) {
  const std::size_t bytes = v.size() * sizeof(i32);
  return p == placement::ending_at_guard ? guard_buffer::copy_ending_at_guard(v.data(), bytes)
                                         : guard_buffer::copy_starting_after_guard(v.data(), bytes);
}

const i32* samples(const guard_buffer& b) { return reinterpret_cast<const i32*>(b.data()); }
i32* samples(guard_buffer& b) { return reinterpret_cast<i32*>(b.data()); }
i32* samples(canary_output& o) { return reinterpret_cast<i32*>(o.data()); }

constexpr std::uint8_t output_fill = 0x5C;

// Compares an output area with the expected samples; "" or what differs.
std::string compare(canary_output& out, const std::vector<i32>& expected) {
  if (!out.intact()) return "wrote outside its " + std::to_string(expected.size()) + " samples";
  const i32* got = samples(out);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (got[i] != expected[i]) {
      return "sample " + std::to_string(i) + " is " + std::to_string(got[i]) + ", expected " +
             std::to_string(expected[i]);
    }
  }
  return "";
}

std::string case_name(const char* what, i32 n, value_class c, placement p) {
  return std::string(what) + " " + std::to_string(n) + ", " + name_of(c) + ", " + name_of(p);
}

// ------------------------------------------------------------ one level

enum class band_kind { both, zero_high, zero_low };

using level_fn = void (*)(i32*, const i32*, const i32*, i32);
using one_band_fn = void (*)(i32*, const i32*, i32);

std::vector<std::uint32_t> level_lengths() {
  std::vector<std::uint32_t> lengths = awkward_lengths({8, 16});
  for (std::uint32_t n : {24u, 40u, 48u, 120u}) lengths.push_back(n);  // multiples of 8 but not all of 16
  return lengths;
}

// One level of the given kind into `out`; the bands the kind does not read
// are not passed.
template <band_kind Kind, auto Fn>
void call_level(i32* out, const i32* low, const i32* high, i32 n) {
  if constexpr (Kind == band_kind::both) {
    Fn(out, low, high, n);
  } else if constexpr (Kind == band_kind::zero_high) {
    Fn(out, low, n);
  } else {
    Fn(out, high, n);
  }
}

template <band_kind Kind>
std::vector<i32> reference_of(const std::vector<i32>& s, const std::vector<i32>& d, i32 n) {
  if constexpr (Kind == band_kind::zero_high) {
    return reference_zero_high(s, n);
  } else if constexpr (Kind == band_kind::zero_low) {
    return reference_level(std::vector<i32>(s.size(), 0), d, n);
  } else {
    return reference_level(s, d, n);
  }
}

template <const char* Kernel, const char* Build, band_kind Kind, auto Fn>
std::string check_level(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t length : level_lengths()) {
    const i32 n = static_cast<i32>(length);
    for (value_class c : value_classes) {
      for (placement p : placements) {
        const std::vector<i32> s = draw_values(rng, c, n - n / 2);
        const std::vector<i32> d = draw_values(rng, c, n / 2);
        const std::vector<i32> expected = reference_of<Kind>(s, d, n);
        const guard_buffer low = guarded_copy(s, p);
        const guard_buffer high = guarded_copy(d, p);
        canary_output out(static_cast<std::size_t>(n) * sizeof(i32), output_fill);
        call_level<Kind, Fn>(samples(out), samples(low), samples(high), n);
        const std::string what = compare(out, expected);
        if (!what.empty()) return harness_failure(Kernel, Build, case_name("length", n, c, p) + ": " + what, seed);
      }
    }
  }
  return "";
}

// Prepared bands for the benchmark, at least `width` samples long.
struct prepared_bands {
  std::vector<i32> low, high, out;
};

prepared_bands& bands_for(std::uint32_t width) {
  static prepared_bands bands;
  if (bands.out.size() < width) {
    std::mt19937_64 rng(width);
    bands.low = draw_values(rng, value_class::moderate, static_cast<i32>(width));
    bands.high = draw_values(rng, value_class::moderate, static_cast<i32>(width));
    bands.out.assign(width, 0);
  }
  return bands;
}

template <band_kind Kind, auto Fn>
void run_level(std::uint32_t width) {
  prepared_bands& b = bands_for(width);
  call_level<Kind, Fn>(b.out.data(), b.low.data(), b.high.data(), static_cast<i32>(width));
}

// ---------------------------------------------------------- multi-level

using multilevel_fn = void (*)(i32*, i32*, i32*, i32, i32, const i32*);

// Where the high bands lie in the line: right after each other (the
// smallest offsets the kernels allow), or each band rounded up to whole code
// groups of four samples, as the picture layout places them.
enum class band_layout { tight, code_groups };
constexpr band_layout band_layouts[] = {band_layout::tight, band_layout::code_groups};

struct line_layout {
  std::vector<i32> offsets;  // entry k: start of level k's high band; entry 0 unused
  i32 line_length = 0;
};

i32 round_up_4(i32 v) { return (v + 3) / 4 * 4; }

line_layout layout_of(i32 width, i32 levels, band_layout kind) {
  line_layout layout;
  const i32 entries = std::max(levels, 0) + 1;
  layout.offsets.assign(static_cast<std::size_t>(entries), 0);
  // Entry 0 is never read: a wild value there breaks any kernel that does.
  layout.offsets[0] = -(1 << 24);
  if (levels < 1) {
    layout.line_length = width;
    return layout;
  }
  auto widen = [kind](i32 v) { return kind == band_layout::tight ? v : round_up_4(v); };
  const i32 coarsest = reference_level_length(width, levels);
  i32 position = widen(coarsest - coarsest / 2);
  for (i32 k = levels; k >= 1; --k) {
    layout.offsets[static_cast<std::size_t>(k)] = position;
    position += widen(reference_level_length(width, k) / 2);
  }
  layout.line_length = position;
  return layout;
}

std::vector<std::uint32_t> multilevel_widths() {
  std::vector<std::uint32_t> widths = awkward_lengths({8, 16});
  // Widths whose levels mix vector and scalar lengths, and widths of 2^k
  // samples, whose coarsest level with k + 1 levels is a single sample.
  for (std::uint32_t w : {10u, 20u, 24u, 48u, 64u, 96u, 120u, 128u, 240u, 960u}) widths.push_back(w);
  return widths;
}

constexpr i32 max_levels = 6;

template <const char* Kernel, const char* Build, auto Fn>
std::string check_multilevel(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t w : multilevel_widths()) {
    const i32 width = static_cast<i32>(w);
    for (i32 levels = -1; levels <= max_levels; ++levels) {
      for (band_layout kind : band_layouts) {
        const line_layout layout = layout_of(width, levels, kind);
        for (value_class c : value_classes) {
          for (placement p : placements) {
            const std::vector<i32> original = draw_values(rng, c, layout.line_length);
            std::vector<i32> expected = reference_multilevel(original, width, levels, layout.offsets);
            guard_buffer line = guarded_copy(original, p);
            const guard_buffer offsets = guarded_copy(layout.offsets, placement::ending_at_guard);
            const i32 scratch_length = levels >= 2 ? reference_level_length(width, 2) : 0;
            canary_output scratch(static_cast<std::size_t>(scratch_length) * sizeof(i32), output_fill);
            canary_output out(static_cast<std::size_t>(width) * sizeof(i32), output_fill);
            Fn(samples(out), samples(scratch), samples(line), width, levels, samples(offsets));
            if (levels < 1) {
              // Nothing is written: out keeps its fill.
              expected.assign(static_cast<std::size_t>(width), 0);
              if (!expected.empty()) std::memset(expected.data(), output_fill, expected.size() * sizeof(i32));
            }
            std::string what = compare(out, expected);
            if (what.empty() && !scratch.intact()) {
              what = "wrote outside the " + std::to_string(scratch_length) + " samples of the second buffer";
            }
            if (!what.empty()) {
              const std::string where = case_name("width", width, c, p) + ", " + std::to_string(levels) + " levels, " +
                                        (kind == band_layout::tight ? "tight bands" : "bands in code groups");
              return harness_failure(Kernel, Build, where + ": out " + what, seed);
            }
          }
        }
      }
    }
  }
  return "";
}

constexpr i32 bench_levels = 5;

template <auto Fn>
void run_multilevel(std::uint32_t width) {
  struct prepared {
    std::uint32_t width = 0;
    line_layout layout;
    std::vector<i32> line, scratch, out;
  };
  static prepared p;
  if (p.width != width) {
    std::mt19937_64 rng(width);
    p.width = width;
    p.layout = layout_of(static_cast<i32>(width), bench_levels, band_layout::code_groups);
    p.line = draw_values(rng, value_class::moderate, p.layout.line_length);
    p.scratch.assign(width, 0);
    p.out.assign(width, 0);
  }
  // The line is partly overwritten by every run; the samples it then holds
  // are as good as any for timing.
  Fn(p.out.data(), p.scratch.data(), p.line.data(), static_cast<i32>(width), bench_levels, p.layout.offsets.data());
}

// ------------------------------------------------------------------- rows

constexpr char baseline[] = "baseline";
constexpr char avx2[] = "avx2";
constexpr char k_idwt53_h[] = "idwt53_h";
constexpr char k_idwt53_h_scalar[] = "idwt53_h_scalar";
constexpr char k_zero_high[] = "idwt53_h_zero_high";
constexpr char k_zero_high_scalar[] = "idwt53_h_zero_high_scalar";
constexpr char k_zero_low[] = "idwt53_h_zero_low";
constexpr char k_zero_low_scalar[] = "idwt53_h_zero_low_scalar";
constexpr char k_multilevel[] = "idwt53_h_multilevel";
constexpr char k_multilevel_scalar[] = "idwt53_h_multilevel_scalar";
constexpr char k_multilevel_2pass[] = "idwt53_h_multilevel_2pass";

template <const char* Kernel, const char* Build, band_kind Kind, auto Fn>
kernel_row level_row(isa needs) {
  return {Kernel, Build, needs, &check_level<Kernel, Build, Kind, Fn>, &run_level<Kind, Fn>};
}

template <const char* Kernel, const char* Build, auto Fn>
kernel_row multilevel_row(isa needs) {
  return {Kernel, Build, needs, &check_multilevel<Kernel, Build, Fn>, &run_multilevel<Fn>};
}

}  // namespace

std::vector<kernel_row> horizontal_synthesis_rows() {
  return {
      multilevel_row<k_multilevel_2pass, baseline, &idwt53_h_multilevel_2pass>(isa::base),
      multilevel_row<k_multilevel_2pass, avx2, &idwt53_h_multilevel_2pass_avx2>(isa::avx2),
      multilevel_row<k_multilevel_scalar, baseline, &idwt53_h_multilevel_scalar>(isa::base),
      multilevel_row<k_multilevel_scalar, avx2, &idwt53_h_multilevel_scalar_avx2>(isa::avx2),
      multilevel_row<k_multilevel, baseline, &idwt53_h_multilevel>(isa::base),
      multilevel_row<k_multilevel, avx2, &idwt53_h_multilevel_avx2>(isa::avx2),
      level_row<k_idwt53_h, baseline, band_kind::both, &idwt53_h>(isa::base),
      level_row<k_idwt53_h, avx2, band_kind::both, &idwt53_h_avx2>(isa::avx2),
      level_row<k_idwt53_h_scalar, baseline, band_kind::both, &idwt53_h_scalar>(isa::base),
      level_row<k_zero_high, baseline, band_kind::zero_high, &idwt53_h_zero_high>(isa::base),
      level_row<k_zero_high, avx2, band_kind::zero_high, &idwt53_h_zero_high_avx2>(isa::avx2),
      level_row<k_zero_high_scalar, baseline, band_kind::zero_high, &idwt53_h_zero_high_scalar>(isa::base),
      level_row<k_zero_low, baseline, band_kind::zero_low, &idwt53_h_zero_low>(isa::base),
      level_row<k_zero_low, avx2, band_kind::zero_low, &idwt53_h_zero_low_avx2>(isa::avx2),
      level_row<k_zero_low_scalar, baseline, band_kind::zero_low, &idwt53_h_zero_low_scalar>(isa::base),
  };
}

}  // namespace zorvik::test
