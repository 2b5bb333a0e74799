// Worked examples and edge cases of the inverse 5/3 horizontal synthesis,
// on every build this CPU runs. The harness (kernel_harness_test.cpp) checks
// every build against the reference model on random input.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/dispatch_table.h"
#include "kernels/idwt53_h.h"
#include "support/dispatch_testing.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik {
namespace {

using test::canary_output;
using test::guard_buffer;
using test::isa;

using level_fn = void (*)(i32*, const i32*, const i32*, i32);
using one_band_fn = void (*)(i32*, const i32*, i32);
using multilevel_fn = void (*)(i32*, i32*, i32*, i32, i32, const i32*);

// Fn is the only thing that differs between the four tables below, one per kernel signature. A
// test must check needs with test::cpu_has before it calls fn, because an AVX2 build faults on a
// CPU without those instructions.
template <class Fn>
struct build_of {
  const char* name;
  isa needs;
  Fn fn;
};

// The scalar build is listed with the others because later tests take their expected samples from
// it. The hand-computed examples are what tie that reference to fixed numbers.
const build_of<level_fn> level_builds[] = {
    {"idwt53_h", isa::base, &idwt53_h},
    {"idwt53_h_avx2", isa::avx2, &idwt53_h_avx2},
    {"idwt53_h_scalar", isa::base, &idwt53_h_scalar},
};
// These builds take (out, low, n). The zero_low builds take (out, high, n) with the same pointer
// type, so the compiler cannot catch a row placed in the wrong table.
const build_of<one_band_fn> zero_high_builds[] = {
    {"idwt53_h_zero_high", isa::base, &idwt53_h_zero_high},
    {"idwt53_h_zero_high_avx2", isa::avx2, &idwt53_h_zero_high_avx2},
    {"idwt53_h_zero_high_scalar", isa::base, &idwt53_h_zero_high_scalar},
};
const build_of<one_band_fn> zero_low_builds[] = {
    {"idwt53_h_zero_low", isa::base, &idwt53_h_zero_low},
    {"idwt53_h_zero_low_avx2", isa::avx2, &idwt53_h_zero_low_avx2},
    {"idwt53_h_zero_low_scalar", isa::base, &idwt53_h_zero_low_scalar},
};
// Arguments are out, second buffer, line, width, levels and offset row. The tests require the same
// out from all six builds, whatever they leave in the second buffer.
const build_of<multilevel_fn> multilevel_builds[] = {
    {"idwt53_h_multilevel", isa::base, &idwt53_h_multilevel},
    {"idwt53_h_multilevel_avx2", isa::avx2, &idwt53_h_multilevel_avx2},
    {"idwt53_h_multilevel_scalar", isa::base, &idwt53_h_multilevel_scalar},
    {"idwt53_h_multilevel_scalar_avx2", isa::avx2, &idwt53_h_multilevel_scalar_avx2},
    {"idwt53_h_multilevel_2pass", isa::base, &idwt53_h_multilevel_2pass},
    {"idwt53_h_multilevel_2pass_avx2", isa::avx2, &idwt53_h_multilevel_2pass_avx2},
};

i32* samples(canary_output& o) { return reinterpret_cast<i32*>(o.data()); }
const i32* samples(const guard_buffer& b) { return reinterpret_cast<const i32*>(b.data()); }

// The size of the output is in bytes, hence the division. The samples are copied out because the
// buffer dies with its caller's scope.
std::vector<i32> contents(canary_output& o) {
  return std::vector<i32>(samples(o), samples(o) + o.size() / sizeof(i32));
}

// A read of even one sample past the end of the copy faults. With an empty vector there is no
// valid sample at all.
guard_buffer ending_at_guard(const std::vector<i32>& v) {
  return guard_buffer::copy_ending_at_guard(v.data(), v.size() * sizeof(i32));
}
// The mirror case: a read before the first sample faults, such as fetching d[-1] for the left edge
// instead of folding it.
guard_buffer starting_after_guard(const std::vector<i32>& v) {
  return guard_buffer::copy_starting_after_guard(v.data(), v.size() * sizeof(i32));
}

// Repeated over the four bytes of a sample this reads 0x5C5C5C5C, the value untouched() builds to
// recognise samples that no kernel wrote.
constexpr std::uint8_t fill = 0x5C;

// Runs a one-level build on bands that end at a guard page and on bands
// that start right after one, and returns the samples of both runs when
// they agree and neither wrote outside its n samples.
template <class Call>
std::vector<i32> run_guarded(const std::vector<i32>& low, const std::vector<i32>& high, i32 n, Call call) {
  std::vector<i32> results[2];
  // Each placement exposes one side only: placement 0 catches reads past the end of a band,
  // placement 1 reads before its start.
  for (int placement = 0; placement < 2; ++placement) {
    const guard_buffer l = placement == 0 ? ending_at_guard(low) : starting_after_guard(low);
    const guard_buffer h = placement == 0 ? ending_at_guard(high) : starting_after_guard(high);
    // Only the buffer size is clamped. A negative n cast to size_t would ask for a huge buffer,
    // while the kernel below still receives the negative n itself.
    canary_output out(static_cast<std::size_t>(n > 0 ? n : 0) * sizeof(i32), fill);
    call(samples(out), samples(l), samples(h), n);
    // EXPECT rather than ASSERT, because the fatal form can only be used in a function that
    // returns void.
    EXPECT_TRUE(out.intact()) << "wrote outside its " << n << " samples";
    results[placement] = contents(out);
  }
  // The two placements also put the bands at different addresses, so a result that depends on
  // alignment shows up here. On a mismatch the failure is recorded and the first run is still
  // returned.
  EXPECT_EQ(results[0], results[1]);
  return results[0];
}

// ---------------------------------------------------------------- one level

struct level_example {
  // For n samples, low holds n - n/2 values and high holds n/2. The test takes n from the size of
  // expected, so the three vectors must agree.
  const char* what;
  std::vector<i32> low, high, expected;
};

// In the four-sample case the first half comes from x[0] = 4 - ((2 + 1) >> 1) = 3 and x[1] = 2 +
// ((3 + 9) >> 1) = 8, which needs x[2] = 9 first: even samples come before the odd ones between
// them.
const level_example level_examples[] = {
    // x[0] = 10 - ((5 + 1) >> 1), x[1] = 5 + x[0].
    {"two samples", {10}, {5}, {7, 12}},
    // x[2] = 20 - ((5 + 1) >> 1), x[1] = 5 + ((7 + 17) >> 1).
    {"three samples", {10, 20}, {5}, {7, 17, 17}},
    // (-2 + 1) >> 1 = -1 rounds toward minus infinity.
    {"negative high coefficient -2", {0}, {-2}, {1, -1}},
    // (-1 + 1) >> 1 = 0.
    {"negative high coefficient -1", {0}, {-1}, {0, -1}},
    // x[2] = 8 - ((2 - 6 + 2) >> 2) = 8 - (-1); x[3] = -6 + x[2].
    {"four samples", {4, 8}, {2, -6}, {3, 8, 9, 3}},
    // One sample has no high coefficient: x[0] = s[0].
    {"one sample", {-7}, {}, {-7}},
    {"no samples", {}, {}, {}},
};

TEST(Idwt53HLevel, WorkedExamplesOnEveryBuild) {
  for (const auto& build : level_builds) {
    // A build this CPU lacks is passed over with continue, not GTEST_SKIP, which would end the
    // test before the remaining builds ran.
    if (!test::cpu_has(build.needs)) continue;
    for (const level_example& e : level_examples) {
      SCOPED_TRACE(std::string(build.name) + ": " + e.what);
      const i32 n = static_cast<i32>(e.expected.size());
      EXPECT_EQ(run_guarded(e.low, e.high, n, build.fn), e.expected);
    }
  }
}

TEST(Idwt53HLevel, ZeroBandVariantsAgreeWithTheGeneralLevel) {
  // Lengths 1 to 3 and the vector steps; zero bands passed to the general
  // scalar level give what the zero-band variants must give.
  for (i32 n : {1, 2, 3, 7, 8, 16, 24, 33}) {
    // For odd n the low band has the extra sample: n = 7 gives 4 low and 3 high values, and n = 1
    // gives 1 and 0.
    std::vector<i32> low(static_cast<std::size_t>(n - n / 2)), high(static_cast<std::size_t>(n / 2));
    // The remainder is taken in unsigned arithmetic and shifted after the cast, giving -5 to 5
    // here and -6 to 6 for the high band. Both signs matter because the shifts round toward minus
    // infinity.
    for (std::size_t i = 0; i < low.size(); ++i) low[i] = static_cast<i32>(i * 37 % 11) - 5;
    for (std::size_t i = 0; i < high.size(); ++i) high[i] = static_cast<i32>(i * 53 % 13) - 6;
    const std::vector<i32> zeros_low(low.size(), 0), zeros_high(high.size(), 0);
    const std::vector<i32> with_zero_high = run_guarded(low, zeros_high, n, idwt53_h_scalar);
    const std::vector<i32> with_zero_low = run_guarded(zeros_low, high, n, idwt53_h_scalar);
    for (const auto& build : zero_high_builds) {
      if (!test::cpu_has(build.needs)) continue;
      SCOPED_TRACE(std::string(build.name) + ", length " + std::to_string(n));
      // run_guarded always hands over two bands, so the lambda drops the one this kernel does not
      // take. That band is passed empty, since the kernel has no pointer to it.
      EXPECT_EQ(run_guarded(low, {}, n, [&](i32* out, const i32* l, const i32*, i32 len) { build.fn(out, l, len); }),
                with_zero_high);
    }
    for (const auto& build : zero_low_builds) {
      if (!test::cpu_has(build.needs)) continue;
      SCOPED_TRACE(std::string(build.name) + ", length " + std::to_string(n));
      EXPECT_EQ(run_guarded({}, high, n, [&](i32* out, const i32*, const i32* h, i32 len) { build.fn(out, h, len); }),
                with_zero_low);
    }
  }
}

// A level of one sample (a 4:2:2 chroma line of 2^(levels-1) samples has
// one at its coarsest level) reads only s[0] and writes only x[0]; a length
// of 0 or less reads and writes nothing. The high band here is empty, so any
// read of it, before or after, hits a guard page.
TEST(Idwt53HLevel, SingleSampleAndEmptyLevelsStayInsideTheLine) {
  for (i32 n : {1, 0, -1, -8}) {
    const std::vector<i32> low = n == 1 ? std::vector<i32>{1234567} : std::vector<i32>{};
    const std::vector<i32> expected = n == 1 ? std::vector<i32>{1234567} : std::vector<i32>{};
    for (const auto& build : level_builds) {
      if (!test::cpu_has(build.needs)) continue;
      SCOPED_TRACE(std::string(build.name) + ", length " + std::to_string(n));
      EXPECT_EQ(run_guarded(low, {}, n, build.fn), expected);
    }
    for (const auto& build : zero_high_builds) {
      if (!test::cpu_has(build.needs)) continue;
      SCOPED_TRACE(std::string(build.name) + ", length " + std::to_string(n));
      EXPECT_EQ(run_guarded(low, {}, n, [&](i32* out, const i32* l, const i32*, i32 len) { build.fn(out, l, len); }),
                expected);
    }
    for (const auto& build : zero_low_builds) {
      if (!test::cpu_has(build.needs)) continue;
      SCOPED_TRACE(std::string(build.name) + ", length " + std::to_string(n));
      // With the low band taken as zero, a single sample is x[0] = s[0] = 0. It must still be
      // written although both input bands are empty; otherwise the fill pattern would remain.
      const std::vector<i32> zero = n == 1 ? std::vector<i32>{0} : std::vector<i32>{};
      EXPECT_EQ(run_guarded({}, {}, n, [&](i32* out, const i32*, const i32* h, i32 len) { build.fn(out, h, len); }),
                zero);
    }
  }
}

// Where a mirrored sum would wrap, every build gives the scalar edge
// formulas: x[0] = s[0] - ((d[0] + 1) >> 1), not s[0] - ((2 d[0] + 2) >> 2),
// and for even n x[n-1] = d[n/2-1] + x[n-2], not d + ((2 x[n-2]) >> 1).
TEST(Idwt53HLevel, EdgeSamplesAgreeAcrossBuildsWhereSumsWrap) {
  // The smallest power of two whose double, 2^31, no longer fits in an i32.
  constexpr i32 big = 1 << 30;
  for (i32 n : {8, 16, 24, 32, 48}) {
    SCOPED_TRACE("length " + std::to_string(n));
    const std::size_t half = static_cast<std::size_t>(n / 2);
    std::vector<i32> low(half, 0), high(half, 0);
    high[0] = big;        // first even sample: 0 - (2^30 + 1) >> 1 = -2^29
    low[half - 1] = big;  // last even sample x[n-2] = 2^30 (its high neighbours are 0)
    for (const auto& build : level_builds) {
      if (!test::cpu_has(build.needs)) continue;
      SCOPED_TRACE(build.name);
      const std::vector<i32> x = run_guarded(low, high, n, build.fn);
      // The mirrored form would wrap 2^31 + 2 to -2^31 + 2, shift that to -2^29 and give +2^29, so
      // a wrong edge shows as a flipped sign.
      EXPECT_EQ(x[0], -(1 << 29));
      EXPECT_EQ(x[static_cast<std::size_t>(n) - 2], big);
      // Averaging x[n-2] with itself would wrap 2^31 to -2^31 and give -2^30 here.
      EXPECT_EQ(x[static_cast<std::size_t>(n) - 1], big);
      // The three checks above pin the edges to fixed numbers; this one covers the samples between
      // them.
      EXPECT_EQ(x, run_guarded(low, high, n, idwt53_h_scalar));
    }
    for (const auto& build : zero_high_builds) {
      if (!test::cpu_has(build.needs)) continue;
      SCOPED_TRACE(build.name);
      const std::vector<i32> x =
          run_guarded(low, {}, n, [&](i32* out, const i32* l, const i32*, i32 len) { build.fn(out, l, len); });
      EXPECT_EQ(x[static_cast<std::size_t>(n) - 1], big);  // repeats s[n/2-1]
    }
    for (const auto& build : zero_low_builds) {
      if (!test::cpu_has(build.needs)) continue;
      SCOPED_TRACE(build.name);
      const std::vector<i32> x =
          run_guarded({}, high, n, [&](i32* out, const i32*, const i32* h, i32 len) { build.fn(out, h, len); });
      EXPECT_EQ(x[0], -(1 << 29));
    }
  }
}

// --------------------------------------------------------------- multi-level

struct multilevel_run {
  // Everything a kernel can write to is captured after the call, so a test can also assert that
  // the second buffer or the line stayed as it was.
  std::vector<i32> out, scratch, line;
};

// Runs a multi-level build with the line and offset row at guard pages and
// canaries around out (width samples) and the second buffer (scratch
// samples).
multilevel_run run_multilevel(multilevel_fn fn, const std::vector<i32>& line_values, i32 width, i32 levels,
                              const std::vector<i32>& offsets, i32 scratch_length) {
  // The kernel gets a writable copy because a level may be synthesised in place in the line. The
  // caller's vector stays intact, so each build starts from the same values.
  guard_buffer line = ending_at_guard(line_values);
  // The row ends at the guard page, so reading an entry beyond the last one supplied faults.
  const guard_buffer row = ending_at_guard(offsets);
  canary_output out(static_cast<std::size_t>(width > 0 ? width : 0) * sizeof(i32), fill);
  // Unlike width, scratch_length is not clamped and must not be negative.
  canary_output scratch(static_cast<std::size_t>(scratch_length) * sizeof(i32), fill);
  fn(samples(out), samples(scratch), reinterpret_cast<i32*>(line.data()), width, levels, samples(row));
  EXPECT_TRUE(out.intact()) << "wrote outside out";
  EXPECT_TRUE(scratch.intact()) << "wrote outside the second buffer";
  multilevel_run r{contents(out), contents(scratch), {}};
  r.line.assign(samples(line), samples(line) + line_values.size());
  return r;
}

std::vector<i32> untouched(i32 count) {
  std::vector<i32> v(static_cast<std::size_t>(count > 0 ? count : 0));
  // The guard on empty matters because data() of an empty vector may be null, which memset must
  // not be given even for zero bytes.
  if (!v.empty()) std::memset(v.data(), fill, v.size() * sizeof(i32));
  return v;
}

std::vector<i32> numbered(i32 count) {
  std::vector<i32> v(static_cast<std::size_t>(count));
  // 29 and 17 share no factor, so any 17 consecutive samples take each value from -8 to 8 once
  // (-8, 4, -1, -6, ...). A band read from a slightly wrong offset therefore gives different
  // samples.
  for (i32 i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = (i * 29) % 17 - 8;
  return v;
}

// Builds multi-level expectations one step at a time with the scalar kernel. high points into the
// line and must have n/2 readable samples; low must hold n - n/2.
std::vector<i32> one_level(const std::vector<i32>& low, const i32* high, i32 n) {
  std::vector<i32> x(static_cast<std::size_t>(n));
  idwt53_h_scalar(x.data(), low.data(), high, n);
  return x;
}

TEST(Idwt53HMultilevel, NoLevelsWritesNothing) {
  const std::vector<i32> line = numbered(20);
  for (const auto& build : multilevel_builds) {
    if (!test::cpu_has(build.needs)) continue;
    for (i32 levels : {0, -1}) {
      SCOPED_TRACE(std::string(build.name) + ", " + std::to_string(levels) + " levels");
      // The row has entry 0 alone, so a kernel that looked up the offset of level 1 before
      // checking levels would hit the guard page.
      const multilevel_run r = run_multilevel(build.fn, line, 20, levels, {0}, 10);
      EXPECT_EQ(r.out, untouched(20));
      EXPECT_EQ(r.scratch, untouched(10));
      EXPECT_EQ(r.line, line);
    }
  }
}

TEST(Idwt53HMultilevel, OneLevelGoesStraightFromTheLineToOut) {
  const std::vector<i32> line = numbered(20);
  const std::vector<i32> expected = one_level(std::vector<i32>(line.begin(), line.begin() + 10), line.data() + 10, 20);
  for (const auto& build : multilevel_builds) {
    if (!test::cpu_has(build.needs)) continue;
    SCOPED_TRACE(build.name);
    // Entry k of the row is where the high band of level k starts; level 1 is the finest. Here
    // samples 0 to 9 are the low band and 10 to 19 the high band.
    const multilevel_run r = run_multilevel(build.fn, line, 20, 1, {0, 10}, 10);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.scratch, untouched(10));  // the second buffer is not used
    EXPECT_EQ(r.line, line);
  }
}

TEST(Idwt53HMultilevel, ThreeLevelsOfTwentySamplesHaveLengthsFiveTenTwenty) {
  // Coarsest low band 3 samples, high bands of 2, 5 and 10 samples.
  const std::vector<i32> line = numbered(20);
  // Halving with the extra sample kept low gives 20, 10, 5 and a low band of 3. Level 3 reads its
  // high band at 3 and 4, level 2 at 5 to 9, level 1 at 10 to 19, which fills the line exactly.
  const std::vector<i32> offsets = {0, 10, 5, 3};
  const std::vector<i32> level3 = one_level(std::vector<i32>(line.begin(), line.begin() + 3), line.data() + 3, 5);
  const std::vector<i32> level2 = one_level(level3, line.data() + 5, 10);
  const std::vector<i32> level1 = one_level(level2, line.data() + 10, 20);
  for (const auto& build : multilevel_builds) {
    if (!test::cpu_has(build.needs)) continue;
    SCOPED_TRACE(build.name);
    // Only out is compared, since the second buffer and the line may hold intermediate levels. The
    // 10 samples of the second buffer are the length of level 2.
    EXPECT_EQ(run_multilevel(build.fn, line, 20, 3, offsets, 10).out, level1);
  }
}

// A 4:2:2 chroma line of Wf / 2 = 8 samples with four levels: the coarsest
// level has one sample, which is the coarsest low coefficient.
TEST(Idwt53HMultilevel, CoarsestLevelOfOneSample) {
  const std::vector<i32> line = numbered(8);
  // Levels 4 and 3 share offset 1 because a level of one sample has no high coefficients, so its
  // high band takes no room in the line.
  const std::vector<i32> offsets = {0, 4, 2, 1, 1};  // levels of 8, 4, 2 and 1 samples
  const std::vector<i32> level4 = {line[0]};
  const std::vector<i32> level3 = one_level(level4, line.data() + 1, 2);
  const std::vector<i32> level2 = one_level(level3, line.data() + 2, 4);
  const std::vector<i32> level1 = one_level(level2, line.data() + 4, 8);
  for (const auto& build : multilevel_builds) {
    if (!test::cpu_has(build.needs)) continue;
    SCOPED_TRACE(build.name);
    EXPECT_EQ(run_multilevel(build.fn, line, 8, 4, offsets, 4).out, level1);
  }
}

TEST(Idwt53HMultilevel, NegativeWidthWritesNothing) {
  const std::vector<i32> line = numbered(8);
  for (const auto& build : multilevel_builds) {
    if (!test::cpu_has(build.needs)) continue;
    SCOPED_TRACE(build.name);
    // With a negative width, out is an empty buffer, so a write to it can only show as a broken
    // canary inside run_multilevel.
    const multilevel_run r = run_multilevel(build.fn, line, -5, 3, {0, 0, 0, 0}, 4);
    EXPECT_EQ(r.scratch, untouched(4));
    EXPECT_EQ(r.line, line);
  }
}

// --------------------------------------------------------------- dispatch

// Each entry reaches its own kernel: the same samples as the build it
// resolves to would give, whatever the flags.
TEST(Idwt53HDispatch, EntriesReachTheirKernels) {
  test::dispatch_reset_table();
  const i32 n = 48;
  std::vector<i32> low = numbered(n / 2), high = numbered(n / 2);
  // numbered() returns the same values for both bands. Changing the high band makes a call with
  // swapped bands give different samples.
  for (i32& v : high) v = v * 3 + 1;
  auto run = [&](auto call) {
    std::vector<i32> x(static_cast<std::size_t>(n));
    call(x.data());
    return x;
  };
  const std::vector<i32> zeros(static_cast<std::size_t>(n / 2), 0);
  // The three expected lines come from direct calls to the scalar kernel, outside the table, so an
  // entry bound to another variant does not match its own expectation.
  const auto general = run([&](i32* x) { idwt53_h_scalar(x, low.data(), high.data(), n); });
  const auto zero_high = run([&](i32* x) { idwt53_h_scalar(x, low.data(), zeros.data(), n); });
  const auto zero_low = run([&](i32* x) { idwt53_h_scalar(x, zeros.data(), high.data(), n); });

  EXPECT_EQ(run([&](i32* x) { dispatch_call(kernel_dispatch_table::idwt53_h, x, low.data(), high.data(), n); }),
            general);
  EXPECT_EQ(run([&](i32* x) { dispatch_call(kernel_dispatch_table::idwt53_h_scalar, x, low.data(), high.data(), n); }),
            general);
  EXPECT_EQ(run([&](i32* x) { dispatch_call(kernel_dispatch_table::idwt53_h_zero_high, x, low.data(), n); }),
            zero_high);
  EXPECT_EQ(run([&](i32* x) { dispatch_call(kernel_dispatch_table::idwt53_h_zero_high_scalar, x, low.data(), n); }),
            zero_high);
  EXPECT_EQ(run([&](i32* x) { dispatch_call(kernel_dispatch_table::idwt53_h_zero_low, x, high.data(), n); }), zero_low);
  EXPECT_EQ(run([&](i32* x) { dispatch_call(kernel_dispatch_table::idwt53_h_zero_low_scalar, x, high.data(), n); }),
            zero_low);

  std::vector<i32> line(low);
  line.insert(line.end(), high.begin(), high.end());
  // The low band fills samples 0 to 23 of the joined line and the high band starts at 24, so one
  // level of synthesis must equal the general result.
  const std::vector<i32> offsets = {0, n / 2};
  for (auto* entry : {&kernel_dispatch_table::idwt53_h_multilevel, &kernel_dispatch_table::idwt53_h_multilevel_scalar,
                      &kernel_dispatch_table::idwt53_h_multilevel_2pass}) {
    // Both buffers are made afresh for each entry, because the kernel takes them as writable and
    // one entry must not see what another left behind.
    std::vector<i32> line_copy(line), scratch(static_cast<std::size_t>(n / 2));
    EXPECT_EQ(run([&](i32* x) { dispatch_call(*entry, x, scratch.data(), line_copy.data(), n, 1, offsets.data()); }),
              general);
  }
  // The checks above are all EXPECT, which carry on after a failure, so this second reset is
  // reached even when an entry gives wrong samples.
  test::dispatch_reset_table();
}

}  // namespace
}  // namespace zorvik
