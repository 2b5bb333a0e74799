// The inverse 5/3 horizontal synthesis at every length from 0 to 80 and at
// the band widths of 4K and 1080p 4:2:2 lines, one test per build (a build
// this CPU cannot run is skipped): each one-level kernel against a reference
// written here from the closed forms, with the bands bordering guard pages
// on either side and the output between canaries or ending at a guard page;
// and the multi-level kernel on tightly packed lines, where most levels are
// synthesised in place over the high bands they read.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernels/idwt53_h.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik {
namespace {

using test::canary_output;
using test::guard_buffer;
using test::isa;

// The four kernels of one build.
struct horizontal_build {
  const char* name;
  isa needs;
  decltype(&idwt53_h) level;
  decltype(&idwt53_h_zero_high) zero_high;
  decltype(&idwt53_h_zero_low) zero_low;
  decltype(&idwt53_h_multilevel) multilevel;
};

const horizontal_build builds[] = {
    {"baseline", isa::base, &idwt53_h, &idwt53_h_zero_high, &idwt53_h_zero_low, &idwt53_h_multilevel},
    {"avx2", isa::avx2, &idwt53_h_avx2, &idwt53_h_zero_high_avx2, &idwt53_h_zero_low_avx2, &idwt53_h_multilevel_avx2},
};

void PrintTo(const horizontal_build& b, std::ostream* os) { *os << b.name; }

// ---------------------------------------------------------------- reference

i32 wrap(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }

// x[2i] = s[i] - ((d[i-1] + d[i] + 2) >> 2) and x[2i+1] = d[i] + ((x[2i] +
// x[2i+2]) >> 1), 32-bit wrap-around, with the mirrored neighbours folded
// into the edges: (d + 1) >> 1 where one high neighbour is missing, and
// x[n-1] = d[n/2-1] + x[n-2] for even n.
std::vector<i32> reference_level(const std::vector<i32>& s, const std::vector<i32>& d, i32 n) {
  std::vector<i32> x(static_cast<std::size_t>(n > 0 ? n : 0));
  if (n == 1) x[0] = s[0];
  if (n < 2) return x;
  auto at = [](const std::vector<i32>& v, i32 i) { return i64{v[static_cast<std::size_t>(i)]}; };
  for (i32 i = 0; 2 * i < n; ++i) {
    const bool left_edge = i == 0;
    const bool right_edge = 2 * i == n - 1;
    const i32 term = left_edge    ? wrap(at(d, 0) + 1) >> 1
                     : right_edge ? wrap(at(d, i - 1) + 1) >> 1
                                  : wrap(at(d, i - 1) + at(d, i) + 2) >> 2;
    x[static_cast<std::size_t>(2 * i)] = wrap(at(s, i) - term);
  }
  for (i32 i = 0; 2 * i + 1 < n; ++i) {
    const i64 left = at(x, 2 * i);
    const i64 mean = 2 * i + 2 < n ? wrap(left + at(x, 2 * i + 2)) >> 1 : left;
    x[static_cast<std::size_t>(2 * i + 1)] = wrap(at(d, i) + mean);
  }
  return x;
}

std::vector<i32> zeros(std::size_t count) { return std::vector<i32>(count, 0); }

// ------------------------------------------------------------------ inputs

std::vector<i32> lengths() {
  std::vector<i32> v;
  for (i32 n = 0; n <= 80; ++n) v.push_back(n);
  for (i32 n : {95, 96, 97, 127, 128, 129, 240, 480, 960, 1919, 1920, 3840}) v.push_back(n);
  return v;
}

// Band widths of 4K and 1080p 4:2:2 lines and their levels, with odd
// neighbours that reach the last block with one or two lanes.
std::vector<i32> widths() {
  std::vector<i32> v;
  for (i32 w = 1; w <= 70; ++w) v.push_back(w);
  for (i32 w : {120, 121, 240, 480, 960, 961, 1920, 3840}) v.push_back(w);
  return v;
}

// Values near rounding ties, moderate values and the whole 32-bit range.
std::vector<i32> draw(std::mt19937& rng, std::size_t count, int value_class) {
  std::vector<i32> v(count);
  for (i32& x : v) {
    const u32 r = static_cast<u32>(rng());
    x = value_class == 0   ? static_cast<i32>(r % 9) - 4
        : value_class == 1 ? static_cast<i32>(r % (1u << 21)) - (1 << 20)
                           : static_cast<i32>(r);
  }
  return v;
}

const i32* samples(const guard_buffer& b) { return reinterpret_cast<const i32*>(b.data()); }
i32* samples(guard_buffer& b) { return reinterpret_cast<i32*>(b.data()); }
i32* samples(canary_output& o) { return reinterpret_cast<i32*>(o.data()); }

guard_buffer at_guard(const std::vector<i32>& v, bool ending) {
  const std::size_t bytes = v.size() * sizeof(i32);
  return ending ? guard_buffer::copy_ending_at_guard(v.data(), bytes)
                : guard_buffer::copy_starting_after_guard(v.data(), bytes);
}

// Calls `synthesise(out, low, high, n)` with both bands ending at a guard
// page and then starting after one, the output between canaries, and once
// more with the output ending at a guard page; every run must give the
// expected samples.
template <class Synthesise>
void expect_level(const std::vector<i32>& s, const std::vector<i32>& d, i32 n, const std::vector<i32>& expected,
                  Synthesise synthesise) {
  constexpr std::uint8_t fill = 0x5C;
  const std::size_t bytes = expected.size() * sizeof(i32);
  for (bool ending : {true, false}) {
    SCOPED_TRACE(ending ? "bands ending at a guard page" : "bands starting after a guard page");
    const guard_buffer low = at_guard(s, ending);
    const guard_buffer high = at_guard(d, ending);
    canary_output out(bytes, fill);
    synthesise(samples(out), samples(low), samples(high), n);
    ASSERT_TRUE(out.intact()) << "wrote outside its " << n << " samples";
    ASSERT_EQ(std::vector<i32>(samples(out), samples(out) + expected.size()), expected);
  }
  guard_buffer out = guard_buffer::ending_at_guard(bytes);
  const guard_buffer low = at_guard(s, true);
  const guard_buffer high = at_guard(d, true);
  synthesise(samples(out), samples(low), samples(high), n);
  ASSERT_EQ(std::vector<i32>(samples(out), samples(out) + expected.size()), expected) << "output at a guard page";
}

class Idwt53HAnyLength : public ::testing::TestWithParam<horizontal_build> {
 protected:
  void SetUp() override {
    if (!test::cpu_has(GetParam().needs)) GTEST_SKIP() << "this CPU cannot run the " << GetParam().name << " build";
  }
};

TEST_P(Idwt53HAnyLength, OneLevelMatchesTheFormulasAtEveryLength) {
  const horizontal_build& b = GetParam();
  std::mt19937 rng(2024);
  for (i32 n : lengths()) {
    for (int value_class = 0; value_class < 3; ++value_class) {
      SCOPED_TRACE("length " + std::to_string(n) + ", value class " + std::to_string(value_class));
      const std::size_t half = static_cast<std::size_t>(n > 0 ? n / 2 : 0);
      const std::size_t evens = static_cast<std::size_t>(n > 0 ? n - n / 2 : 0);
      const std::vector<i32> s = draw(rng, evens, value_class);
      const std::vector<i32> d = draw(rng, half, value_class);
      ASSERT_NO_FATAL_FAILURE(expect_level(s, d, n, reference_level(s, d, n), b.level));
      ASSERT_NO_FATAL_FAILURE(expect_level(s, {}, n, reference_level(s, zeros(half), n),
                                           [&](i32* x, const i32* l, const i32*, i32 m) { b.zero_high(x, l, m); }));
      ASSERT_NO_FATAL_FAILURE(expect_level({}, d, n, reference_level(zeros(evens), d, n),
                                           [&](i32* x, const i32*, const i32* h, i32 m) { b.zero_low(x, h, m); }));
    }
  }
}

// Where a mirrored sum would wrap, the edge samples keep the folded forms at
// every length, whichever lane of the last block they fall in.
TEST_P(Idwt53HAnyLength, EdgeSamplesKeepTheFoldedFormsWhereSumsWrap) {
  const horizontal_build& b = GetParam();
  constexpr i32 big = 1 << 30;
  for (i32 n = 2; n <= 40; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const std::size_t half = static_cast<std::size_t>(n / 2);
    const std::size_t evens = static_cast<std::size_t>(n - n / 2);
    std::vector<i32> s(evens, 0), d(half, 0);
    // x[0] = s[0] - ((2^30 + 1) >> 1), where (2^31 + 2) >> 2 would wrap; for
    // odd n the last even sample likewise; for even n x[n-2] = 2^30 or near
    // it, whose double wraps.
    d[0] = big;
    if (n % 2 != 0) d[half - 1] = big;
    if (n % 2 == 0) s[evens - 1] = big;
    const std::vector<i32> expected = reference_level(s, d, n);
    ASSERT_NO_FATAL_FAILURE(expect_level(s, d, n, expected, b.level));
  }
}

// --------------------------------------------------------------- multi-level

// Coarsest low band, then the high band of each level from the coarsest to
// the finest, each right after the previous one: the smallest offsets the
// kernel allows, so each in-place level overwrites the high band it reads
// as closely behind as it can.
struct tight_line {
  std::vector<i32> offsets;
  i32 length = 0;
};

i32 level_length(i32 width, i32 k) {
  i32 n = width;
  for (i32 j = 1; j < k; ++j) n -= n / 2;
  return n;
}

tight_line tight_layout(i32 width, i32 levels) {
  tight_line t;
  t.offsets.assign(static_cast<std::size_t>(levels) + 1, -(1 << 24));  // entry 0 is not read
  const i32 coarsest = level_length(width, levels);
  i32 position = coarsest - coarsest / 2;
  for (i32 k = levels; k >= 1; --k) {
    t.offsets[static_cast<std::size_t>(k)] = position;
    position += level_length(width, k) / 2;
  }
  t.length = position;
  return t;
}

std::vector<i32> reference_multilevel(const std::vector<i32>& line, i32 width, i32 levels, const tight_line& t) {
  const i32 coarsest = level_length(width, levels);
  std::vector<i32> low(line.begin(), line.begin() + (coarsest - coarsest / 2));
  for (i32 k = levels; k >= 1; --k) {
    const i32 n = level_length(width, k);
    const auto high = line.begin() + t.offsets[static_cast<std::size_t>(k)];
    low = reference_level(low, std::vector<i32>(high, high + n / 2), n);
  }
  return low;
}

TEST_P(Idwt53HAnyLength, MultilevelInPlaceMatchesTheFormulasAtEveryWidth) {
  const horizontal_build& b = GetParam();
  std::mt19937 rng(7);
  for (i32 width : widths()) {
    for (i32 levels = 1; levels <= 6; ++levels) {
      if (level_length(width, levels) < 1) continue;
      SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(levels) + " levels");
      const tight_line t = tight_layout(width, levels);
      const std::vector<i32> original = draw(rng, static_cast<std::size_t>(t.length), 1);
      const std::vector<i32> expected = reference_multilevel(original, width, levels, t);
      guard_buffer line = at_guard(original, true);
      const guard_buffer offsets = at_guard(t.offsets, true);
      canary_output out(static_cast<std::size_t>(width) * sizeof(i32), 0x5C);
      canary_output scratch(static_cast<std::size_t>(level_length(width, 2)) * sizeof(i32), 0x5C);
      b.multilevel(samples(out), samples(scratch), samples(line), width, levels, samples(offsets));
      ASSERT_TRUE(out.intact()) << "wrote outside out";
      ASSERT_TRUE(scratch.intact()) << "wrote outside the second buffer";
      ASSERT_EQ(std::vector<i32>(samples(out), samples(out) + width), expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Idwt53HAnyLength, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<horizontal_build>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvik
