// Forward 5/3 analysis and the forward S-transform: analysis followed by the
// library's synthesis kernels gives the input back, for every length from 2
// to 80 and every level count that keeps two samples per level; blocks and
// stripes join into the whole-column analysis; the worked values; the
// invalid state of the streaming machine.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dispatch/dispatch_table.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

// Draws one generator value per sample in either mode. Full range keeps the low 32 bits, so any
// i32 can occur and a sum of two neighbours can exceed i32; otherwise samples stay within -100000
// to 100000. A fixed seed in the calling test repeats the same data on each run.
std::vector<i32> random_line(std::mt19937_64& rng, std::size_t n, bool full_range) {
  std::vector<i32> v(n);
  for (i32& x : v) {
    x = full_range ? static_cast<i32>(static_cast<u32>(rng())) : static_cast<i32>(rng() % 200001) - 100000;
  }
  return v;
}

// For counts of zero or more: 5 becomes 8, and 8 stays 8. Bands laid out in groups of four take
// their sizes from this.
i32 round_up_4(i32 v) { return (v + 3) / 4 * 4; }
// Length of the line that enters level l, counted from 1. Each level passes on its low band, which
// keeps the extra sample of an odd length: 17 gives 9 at level 2 and 5 at level 3.
i32 level_length(i32 n, i32 l) {
  for (i32 j = 1; j < l; ++j) n = n - n / 2;
  return n;
}

// ------------------------------------------------------------ horizontal

using both_fn = void (*)(i32*, i32*, const i32*, i32);

// One row per instruction set. The tests call these pointers directly, so a row pins the exact
// analysis kernel, while the synthesis goes through dispatch_call.
struct h_build {
  const char* name;
  // Checked in SetUp before any kernel of the row runs.
  isa needs;
  both_fn level;                                     // any length
  // The last argument picks the filling of the final group of four: 1 repeats the last band value,
  // 0 writes zeros.
  void (*padded)(i32*, i32*, const i32*, i32, i32);  // any length
  void (*multilevel)(i32*, i32*, i32*, i32, i32, const i32*);
  void (*multilevel_2pass)(i32*, i32*, i32*, i32, i32, const i32*);
  void (*multilevel_padded)(i32*, i32*, i32*, i32, i32, const i32*, i32);
  both_fn vector_level;  // positive multiples of 16
};

// Both rows share the scalar single-level kernel, so in either run it is also the reference that
// vector_level is compared with.
const h_build h_builds[] = {
    {"baseline", isa::base, fdwt53_h_scalar, fdwt53_h_padded, fdwt53_h_multilevel, fdwt53_h_multilevel_2pass,
     fdwt53_h_multilevel_padded, fdwt53_h},
    {"avx2", isa::avx2, fdwt53_h_scalar, fdwt53_h_padded_avx2, fdwt53_h_multilevel_avx2, fdwt53_h_multilevel_2pass_avx2,
     fdwt53_h_multilevel_padded_avx2, fdwt53_h_avx2},
};

// GoogleTest finds this overload by argument lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const h_build& b, std::ostream* os) { *os << b.name; }

class Fdwt53H : public ::testing::TestWithParam<h_build> {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so a CPU without the instruction
    // set does not reach the kernels that need it.
    if (!cpu_has(GetParam().needs)) GTEST_SKIP() << "this CPU lacks " << isa_name(GetParam().needs);
  }
};

TEST_P(Fdwt53H, OneLevelThenSynthesisIsTheIdentity) {
  std::mt19937_64 rng(11);
  for (i32 n = 2; n <= 80; ++n) {
    for (bool full : {false, true}) {
      for (bool pad : {false, true}) {
        SCOPED_TRACE("length " + std::to_string(n) + (full ? " full range" : "") + (pad ? " padded" : ""));
        const std::vector<i32> x = random_line(rng, static_cast<std::size_t>(n), full);
        // Both bands get room for n values rounded up to four. That covers the padded form, which
        // fills the last group: for n = 10 it writes 8 values per band although 5 carry data.
        std::vector<i32> low(static_cast<std::size_t>(round_up_4(n))), high(static_cast<std::size_t>(round_up_4(n)));
        if (pad)
          GetParam().padded(low.data(), high.data(), x.data(), n, 1);
        else
          GetParam().level(low.data(), high.data(), x.data(), n);
        std::vector<i32> back(static_cast<std::size_t>(n));
        // The synthesis gets n rather than the band sizes, and must derive from it that low holds
        // n - n / 2 values and high n / 2.
        dispatch_call(kernel_dispatch_table::idwt53_h, back.data(), low.data(), high.data(), n);
        ASSERT_EQ(back, x);
        // The vector kernel accepts multiples of 16, so it joins at 16, 32, 48, 64 and 80. Those
        // lengths are even, hence both bands hold n / 2 values and one bound serves both
        // comparisons.
        if (n % 16 == 0) {
          std::vector<i32> vlow(low.size()), vhigh(high.size());
          GetParam().vector_level(vlow.data(), vhigh.data(), x.data(), n);
          EXPECT_EQ(std::vector<i32>(vlow.begin(), vlow.begin() + n / 2),
                    std::vector<i32>(low.begin(), low.begin() + n / 2));
          EXPECT_EQ(std::vector<i32>(vhigh.begin(), vhigh.begin() + n / 2),
                    std::vector<i32>(high.begin(), high.begin() + n / 2));
        }
      }
    }
  }
}

TEST_P(Fdwt53H, EveryDriverThenMultilevelSynthesisIsTheIdentity) {
  std::mt19937_64 rng(12);
  for (i32 n = 2; n <= 80; ++n) {
    // Stops once the line entering the last level would be a single sample. For n = 80 the lengths
    // are 80, 40, 20, 10, 5, 3, 2, so seven levels are tried.
    for (i32 levels = 1; level_length(n, levels) >= 2; ++levels) {
      // Bands in code groups of four, in the order the synthesis expects.
      std::vector<i32> offsets(static_cast<std::size_t>(levels) + 1, -1);
      // The final low band sits at 0, and the high bands follow from the deepest level to the
      // first. For n = 17 and three levels, the low band takes 3 values rounded to 4, giving
      // offsets 4, 8 and 12 for levels 3, 2 and 1 and a total of 20. Levels count from 1, so slot
      // 0 keeps -1.
      i32 position = round_up_4(level_length(n, levels) - level_length(n, levels) / 2);
      for (i32 l = levels; l >= 1; --l) {
        offsets[static_cast<std::size_t>(l)] = position;
        position += round_up_4(level_length(n, l) / 2);
      }
      for (int driver = 0; driver < 3; ++driver) {
        SCOPED_TRACE("length " + std::to_string(n) + ", " + std::to_string(levels) + " levels, driver " +
                     std::to_string(driver));
        // Drivers 0 and 2 get full-range samples, driver 1 the smaller range.
        const std::vector<i32> x = random_line(rng, static_cast<std::size_t>(n), driver != 1);
        // The drivers take the input through a non-const pointer, so they get a copy and x stays
        // intact for the final comparison. Input and scratch have four spare elements behind the n
        // samples; line ends exactly at the last rounded band.
        std::vector<i32> in = x, scratch(static_cast<std::size_t>(n) + 4), line(static_cast<std::size_t>(position));
        in.resize(static_cast<std::size_t>(n) + 4);
        if (driver == 0) GetParam().multilevel(line.data(), scratch.data(), in.data(), n, levels, offsets.data());
        if (driver == 1) GetParam().multilevel_2pass(line.data(), scratch.data(), in.data(), n, levels, offsets.data());
        if (driver == 2)
          GetParam().multilevel_padded(line.data(), scratch.data(), in.data(), n, levels, offsets.data(), 0);
        std::vector<i32> back(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(n));
        // The same offsets go to analysis and synthesis; the round trip therefore also checks that
        // both place the bands alike.
        dispatch_call(kernel_dispatch_table::idwt53_h_multilevel, back.data(), work.data(), line.data(), n, levels,
                      offsets.data());
        ASSERT_EQ(back, x);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fdwt53, Fdwt53H, ::testing::ValuesIn(h_builds),
                         [](const ::testing::TestParamInfo<h_build>& info) { return std::string(info.param.name); });

// Input line with its expected low band s and high band d. For n samples, s has n - n / 2 entries
// and d has n / 2.
struct worked_line {
  std::vector<i32> x, s, d;
};

TEST(Fdwt53Worked, LinesGiveTheWorkedBands) {
  // Each high value is an odd sample minus the halved sum of its even neighbours; each low value
  // is an even sample plus (left high + right high + 2) >> 2. At the ends the missing neighbour
  // mirrors the existing one. For 10, 20, 30, 40: d0 = 20 - 20 = 0, d1 = 40 - 30 = 10, s0 = 10 +
  // ((0 + 1) >> 1) = 10, s1 = 30 + ((0 + 10 + 2) >> 2) = 33.
  const worked_line cases[] = {
      {{10, 20, 30, 40}, {10, 33}, {0, 10}},
      {{5, 9}, {7}, {4}},
      {{0, 0, -1}, {1, 0}, {1}},  // (0 + -1) >> 1 rounds towards minus infinity
      {{1, 2, 3, 4, 5, 6, 7}, {1, 3, 5, 7}, {0, 0, 0}},
      {{100, -3, 7, 8, -20, 0, 1, 2, 3, 4}, {72, -3, -14, 4, 3}, {-56, 15, 10, 0, 1}},
      {{42}, {42}, {}},  // one sample: the identity
  };
  for (const worked_line& c : cases) {
    const i32 n = static_cast<i32>(c.x.size());
    // The extra high element gives the one-sample case a real buffer, as data() of an empty vector
    // may be null. It is dropped before the comparison.
    std::vector<i32> s(c.s.size()), d(c.d.size() + 1), low_only(c.s.size());
    dispatch_call(kernel_dispatch_table::fdwt53_h_scalar, s.data(), d.data(), c.x.data(), n);
    d.resize(c.d.size());
    EXPECT_EQ(s, c.s) << "length " << n;
    EXPECT_EQ(d, c.d) << "length " << n;
    // The low-only kernel must agree with the low half of the full one, although it has no high
    // output to leave its intermediate values in.
    dispatch_call(kernel_dispatch_table::fdwt53_h_low_scalar, low_only.data(), c.x.data(), n);
    EXPECT_EQ(low_only, c.s);
  }
}

TEST(Fdwt53Worked, PaddingRepeatsTheLastSampleOrWritesZeros) {
  const std::vector<i32> x = {100, -3, 7, 8, -20, 0, 1, 2, 3, 4};
  for (i32 repeat : {1, 0}) {
    // Ten samples give five values per band, padded to eight. The ninth slot keeps 777 if the
    // kernel stops at the end of the group.
    std::vector<i32> s(9, 777), d(9, 777), low(9, 777);
    dispatch_call(kernel_dispatch_table::fdwt53_h_padded, s.data(), d.data(), x.data(), 10, repeat);
    dispatch_call(kernel_dispatch_table::fdwt53_h_low_padded, low.data(), x.data(), 10, repeat);
    // The repeated values are the last ones of each band, 3 for low and 1 for high.
    const i32 ps = repeat ? 3 : 0, pd = repeat ? 1 : 0;
    EXPECT_EQ(s, (std::vector<i32>{72, -3, -14, 4, 3, ps, ps, ps, 777}));
    EXPECT_EQ(d, (std::vector<i32>{-56, 15, 10, 0, 1, pd, pd, pd, 777}));
    EXPECT_EQ(low, s);
  }
}

TEST(Fdwt53Worked, ThreeLevelsOfSeventeenSamplesFillTheirOffsets) {
  std::vector<i32> x(17);
  // On this parabola each level 1 high value is -1: for the first, -39 - ((-40 + -36) >> 1) = -1.
  // The level 1 low band then equals the even samples, since (-1 + -1 + 2) >> 2 is 0.
  for (i32 i = 0; i < 17; ++i) x[static_cast<std::size_t>(i)] = i * i - 40;
  // low 3 | gap | level 3 high (2) | gap | level 2 high (4) | gap | level 1 high (8)
  const std::vector<i32> offsets = {-1, 12, 6, 3};
  // The driver works on a copy because x is analysed again below. The 999 fill shows whether the
  // gaps at 5 and 11 and the slot after the last band are left alone.
  std::vector<i32> in = x, scratch(17), line(21, 999);
  dispatch_call(kernel_dispatch_table::fdwt53_h_multilevel, line.data(), scratch.data(), in.data(), 17, 3,
                offsets.data());
  EXPECT_EQ(line[5], 999);
  EXPECT_EQ(line[11], 999);
  // Level by level with the single-level kernel.
  std::vector<i32> s1(9), d1(8), s2(5), d2(4), s3(3), d3(2);
  // Each call takes the low band of the one before, with lengths 17, 9 and 5, which is the chain
  // the driver has to reproduce in one call.
  fdwt53_h_scalar(s1.data(), d1.data(), x.data(), 17);
  fdwt53_h_scalar(s2.data(), d2.data(), s1.data(), 9);
  fdwt53_h_scalar(s3.data(), d3.data(), s2.data(), 5);
  EXPECT_EQ(std::vector<i32>(line.begin(), line.begin() + 3), s3);
  EXPECT_EQ(std::vector<i32>(line.begin() + 3, line.begin() + 5), d3);
  EXPECT_EQ(std::vector<i32>(line.begin() + 6, line.begin() + 10), d2);
  EXPECT_EQ(std::vector<i32>(line.begin() + 12, line.begin() + 20), d1);
  EXPECT_EQ(line[20], 999);
}

// With zero levels the drivers do not even copy the input to the output line; the three different
// fills would reveal a write or a mix-up between buffers.
TEST(Fdwt53Worked, NoLevelsWriteNothing) {
  std::vector<i32> in(8, 5), scratch(8, 6), line(8, 7);
  const std::vector<i32> offsets = {0, 4};
  dispatch_call(kernel_dispatch_table::fdwt53_h_multilevel, line.data(), scratch.data(), in.data(), 8, 0,
                offsets.data());
  dispatch_call(kernel_dispatch_table::fdwt53_h_multilevel_2pass, line.data(), scratch.data(), in.data(), 8, 0,
                offsets.data());
  dispatch_call(kernel_dispatch_table::fdwt53_h_multilevel_padded, line.data(), scratch.data(), in.data(), 8, 0,
                offsets.data(), 1);
  EXPECT_EQ(in, std::vector<i32>(8, 5));
  EXPECT_EQ(scratch, std::vector<i32>(8, 6));
  EXPECT_EQ(line, std::vector<i32>(8, 7));
}

// -------------------------------------------------------------- vertical

struct v_build {
  const char* name;
  isa needs;
  // Columns handled together. A width that is not a multiple is rounded up, so lines need room for
  // whole groups.
  i32 group;
  // Input, low and high output, width, height, four strides, then the top and bottom flags. A set
  // flag mirrors at that edge; a clear one takes the neighbouring lines from memory around the
  // block. The low-only form drops the high output.
  void (*block)(const i32*, i32*, i32*, i32, i32, i32, i32, i32, i32, i32, i32);
  void (*block_low)(const i32*, i32*, i32, i32, i32, i32, i32, i32, i32, i32);
  // Takes one input line or null, an output line, two work lines, the width, the state and a flag
  // for the last line. It returns the state it was entered in, while the state variable moves on.
  i32 (*stream)(const i32*, i32*, i32*, i32*, i32, i32*, i32);
};

const v_build v_builds[] = {
    {"baseline", isa::base, 4, fdwt53_v, fdwt53_v_low, fdwt53_v_stream},
    {"avx2", isa::avx2, 8, fdwt53_v_avx2, fdwt53_v_low_avx2, fdwt53_v_stream_avx2},
};

void PrintTo(const v_build& b, std::ostream* os) { *os << b.name; }

class Fdwt53V : public ::testing::TestWithParam<v_build> {
 protected:
  void SetUp() override {
    if (!cpu_has(GetParam().needs)) GTEST_SKIP() << "this CPU lacks " << isa_name(GetParam().needs);
  }
};

// A picture of `height` lines of `stride` samples, `width` of them used.
struct picture {
  i32 width, height, stride;
  std::vector<i32> samples;
  // The widening to size_t comes before the product, so the offset is not computed in 32 bits.
  const i32* line(i32 y) const { return samples.data() + static_cast<std::size_t>(y) * stride; }
};

picture random_picture(std::mt19937_64& rng, i32 width, i32 height, bool full) {
  // Rounds the width up to eight and adds eight more: 13 gives 24. Each line thus holds a whole
  // group for either build, plus columns that ought to stay untouched.
  const i32 stride = (width + 7) / 8 * 8 + 8;
  return {width, height, stride, random_line(rng, static_cast<std::size_t>(stride) * height, full)};
}

// Band lines of a whole picture from the block kernel, both flags set:
// low line k at low[k * stride], high line k at high[k * stride].
struct band_lines {
  std::vector<i32> low, high;
};

band_lines analyse_block(const v_build& b, const picture& p) {
  // Low has (height + 1) / 2 lines, so an odd height gets its extra low line; high has one line
  // more than it needs. The -7 fill marks places that were not written.
  band_lines bl{std::vector<i32>(static_cast<std::size_t>(p.stride) * ((p.height + 1) / 2), -7),
                std::vector<i32>(static_cast<std::size_t>(p.stride) * (p.height / 2 + 1), -7)};
  b.block(p.samples.data(), bl.low.data(), bl.high.data(), p.width, p.height, p.stride, p.stride, p.stride, p.stride, 1,
          1);
  return bl;
}

std::vector<i32> used(const i32* line, i32 width) { return std::vector<i32>(line, line + width); }

TEST_P(Fdwt53V, BlockThenSynthesisIsTheIdentity) {
  std::mt19937_64 rng(21);
  // Not a multiple of 4 or 8, so both builds finish on a partly used group.
  const i32 width = 13;
  for (i32 height = 2; height <= 80; height += 2) {
    SCOPED_TRACE("height " + std::to_string(height));
    const picture p = random_picture(rng, width, height, true);
    const band_lines bl = analyse_block(GetParam(), p);
    std::vector<i32> back(p.samples.size(), 0);
    dispatch_call(kernel_dispatch_table::idwt53_v, bl.low.data(), bl.high.data(), back.data(), width, height, p.stride,
                  p.stride, p.stride, p.stride, 1u, 1u);
    for (i32 y = 0; y < height; ++y)
      ASSERT_EQ(used(back.data() + y * p.stride, width), used(p.line(y), width)) << "line " << y;
  }
}

// Odd heights through the streaming synthesis, which takes the last high
// line again as the mirrored one below the last low line.
TEST_P(Fdwt53V, OddHeightsThenStreamingSynthesisIsTheIdentity) {
  std::mt19937_64 rng(22);
  const i32 width = 19;
  for (i32 height = 3; height <= 79; height += 2) {
    SCOPED_TRACE("height " + std::to_string(height));
    const picture p = random_picture(rng, width, height, false);
    const band_lines bl = analyse_block(GetParam(), p);
    std::vector<i32> a(static_cast<std::size_t>(p.stride)), b(static_cast<std::size_t>(p.stride)),
        out(static_cast<std::size_t>(p.stride));
    std::vector<std::vector<i32>> written;
    i32 state = 2;
    auto feed = [&](const i32* in) {
      // Read before the call, because the call advances the state. An entry state of 6 or more
      // means this call fills out.
      const bool writes = state >= 6;
      dispatch_call(kernel_dispatch_table::idwt53_v_stream, in, out.data(), a.data(), b.data(), width, &state, 0u);
      if (writes) written.push_back(used(out.data(), width));
    };
    const i32 highs = height / 2;
    // For height 5 the feed is low 0, high 0, low 1, high 1, low 2, high 1. This is one line more
    // than the picture has, so the count of written lines is checked as a minimum and the first
    // height lines are compared.
    for (i32 k = 0; k <= highs; ++k) {
      feed(bl.low.data() + k * p.stride);
      feed(bl.high.data() + std::min(k, highs - 1) * p.stride);
    }
    // The machine runs behind its input; two calls without input bring out the lines it still
    // holds.
    feed(nullptr);
    feed(nullptr);
    ASSERT_GE(static_cast<i32>(written.size()), height);
    for (i32 y = 0; y < height; ++y)
      ASSERT_EQ(written[static_cast<std::size_t>(y)], used(p.line(y), width)) << "line " << y;
  }
}

// Feeds a picture from the top through the analysis machine; returns the
// band lines in the order handed out.
std::vector<std::vector<i32>> stream_picture(const v_build& b, const picture& p) {
  std::vector<i32> bl(static_cast<std::size_t>(p.stride)), cl(static_cast<std::size_t>(p.stride)),
      out(static_cast<std::size_t>(p.stride));
  std::vector<std::vector<i32>> handed;
  // State 4 starts at the top edge of a picture, where no lines above exist. A stripe inside a
  // column starts at 0 instead.
  i32 state = 4;
  auto call = [&](const i32* in, i32 last) {
    const i32 entered = b.stream(in, out.data(), bl.data(), cl.data(), p.width, &state, last);
    // The output buffer is reused by each call, so the line is copied here. The first two calls
    // hand out nothing, and the two null calls at the end make up for them: height + 2 calls give
    // height lines.
    if (entered >= 6) handed.push_back(used(out.data(), p.width));
  };
  for (i32 y = 0; y < p.height; ++y) call(p.line(y), y == p.height - 1);
  call(nullptr, 0);
  call(nullptr, 0);
  // An EXPECT, since GoogleTest's ASSERT macros return void and would not compile in a function
  // with a result.
  EXPECT_EQ(state, 11);
  return handed;
}

TEST_P(Fdwt53V, StreamMatchesTheBlockAndSynthesisUndoesIt) {
  std::mt19937_64 rng(23);
  const i32 width = 21;
  for (i32 height = 4; height <= 80; height += 2) {
    SCOPED_TRACE("height " + std::to_string(height));
    const picture p = random_picture(rng, width, height, false);
    const std::vector<std::vector<i32>> handed = stream_picture(GetParam(), p);
    const band_lines bl = analyse_block(GetParam(), p);
    ASSERT_EQ(static_cast<i32>(handed.size()), height);
    // The machine alternates low and high, so band line k comes out at positions 2k and 2k + 1.
    for (i32 k = 0; k < height / 2; ++k) {
      ASSERT_EQ(handed[static_cast<std::size_t>(2 * k)], used(bl.low.data() + k * p.stride, width)) << "low " << k;
      ASSERT_EQ(handed[static_cast<std::size_t>(2 * k + 1)], used(bl.high.data() + k * p.stride, width))
          << "high " << k;
    }
    // Synthesis fed line by line gives the picture back.
    std::vector<i32> a(static_cast<std::size_t>(p.stride)), b(static_cast<std::size_t>(p.stride)),
        out(static_cast<std::size_t>(p.stride));
    i32 state = 2;
    i32 y = 0;
    // Runs one step past the end to feed the first null line. The second follows after the loop
    // and must write the last picture line, which brings y to height.
    for (std::size_t i = 0; i <= handed.size(); ++i) {
      const bool writes = state >= 6;
      dispatch_call(kernel_dispatch_table::idwt53_v_stream, i < handed.size() ? handed[i].data() : nullptr, out.data(),
                    a.data(), b.data(), width, &state, 0u);
      if (writes) {
        ASSERT_EQ(used(out.data(), width), used(p.line(y++), width));
      }
    }
    dispatch_call(kernel_dispatch_table::idwt53_v_stream, nullptr, out.data(), a.data(), b.data(), width, &state, 0u);
    ASSERT_EQ(used(out.data(), width), used(p.line(y++), width));
    EXPECT_EQ(y, height);
  }
}

TEST_P(Fdwt53V, StripesAndBlocksJoinIntoTheWholeColumn) {
  std::mt19937_64 rng(24);
  const i32 width = 10, height = 24;
  const picture p = random_picture(rng, width, height, false);
  const band_lines whole = analyse_block(GetParam(), p);
  // Stripes start on even lines so that low and high lines keep their places in the whole column.
  // The bounds leave at least two lines above and one below.
  for (i32 first = 2; first < height - 2; first += 2) {
    for (i32 h = 2; first + h < height; h += 2) {
      SCOPED_TRACE("stripe from line " + std::to_string(first) + ", " + std::to_string(h) + " lines");
      // Streaming: two lines above, the stripe, the line below, one call without input.
      std::vector<i32> bl(static_cast<std::size_t>(p.stride)), cl(static_cast<std::size_t>(p.stride)),
          out(static_cast<std::size_t>(p.stride));
      std::vector<std::vector<i32>> handed;
      i32 state = 0;
      // The first low line needs the high line above it, which reaches up to first - 2; the last
      // high line needs line first + h. That makes h + 3 inputs, and with the null call h + 4
      // calls for h band lines.
      for (i32 y = first - 2; y <= first + h; ++y) {
        if (GetParam().stream(p.line(y), out.data(), bl.data(), cl.data(), width, &state, 0) >= 6)
          handed.push_back(used(out.data(), width));
      }
      if (GetParam().stream(nullptr, out.data(), bl.data(), cl.data(), width, &state, 0) >= 6)
        handed.push_back(used(out.data(), width));
      EXPECT_EQ(state, 11);
      ASSERT_EQ(static_cast<i32>(handed.size()), h);
      // Block with both flags clear.
      std::vector<i32> low(static_cast<std::size_t>(p.stride) * h), high(static_cast<std::size_t>(p.stride) * h);
      // The pointer goes into the middle of the picture, so the lines around the stripe are there
      // to read when the flags are clear.
      GetParam().block(p.line(first), low.data(), high.data(), width, h, p.stride, p.stride, p.stride, p.stride, 0, 0);
      std::vector<i32> low_only(low.size());
      GetParam().block_low(p.line(first), low_only.data(), width, h, p.stride, p.stride, p.stride, p.stride, 0, 0);
      for (i32 k = 0; k < h / 2; ++k) {
        const i32* want_low = whole.low.data() + (first / 2 + k) * p.stride;
        const i32* want_high = whole.high.data() + (first / 2 + k) * p.stride;
        ASSERT_EQ(handed[static_cast<std::size_t>(2 * k)], used(want_low, width));
        ASSERT_EQ(handed[static_cast<std::size_t>(2 * k + 1)], used(want_high, width));
        ASSERT_EQ(used(low.data() + k * p.stride, width), used(want_low, width));
        ASSERT_EQ(used(low_only.data() + k * p.stride, width), used(want_low, width));
        ASSERT_EQ(used(high.data() + k * p.stride, width), used(want_high, width));
      }
    }
  }
}

TEST_P(Fdwt53V, WorkedColumnThroughStreamAndBlock) {
  // One column of interest; the lines have room for a whole group.
  std::vector<std::vector<i32>> column = {std::vector<i32>(8, 10), std::vector<i32>(8, 20), std::vector<i32>(8, 30),
                                          std::vector<i32>(8, 40)};
  std::vector<i32> b(8), c(8), out(8);
  i32 state = 4;
  std::vector<i32> handed, returned;
  for (std::size_t k = 0; k < 6; ++k) {
    const i32* in = k < 4 ? column[k].data() : nullptr;
    const i32 entered = GetParam().stream(in, out.data(), b.data(), c.data(), 1, &state, k == 3);
    // The first two calls hand out nothing, so recording starts with the third. The last flag goes
    // with the fourth line, and the two remaining calls have no input.
    if (k >= 2) {
      handed.push_back(out[0]);
      returned.push_back(entered);
    }
  }
  EXPECT_EQ(handed, (std::vector<i32>{10, 0, 33, 10}));
  EXPECT_EQ(returned, (std::vector<i32>{6, 8, 9, 10}));
  ::testing::internal::CaptureStderr();
  // State 11 is the end state. One more call reports the error, returns 14 and leaves the state at
  // 11, so a finished machine does not restart by itself.
  const i32 result = GetParam().stream(nullptr, out.data(), b.data(), c.data(), 1, &state, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "invalid state\n");
  EXPECT_EQ(result, 14);
  EXPECT_EQ(state, 11);

  // Block forms, one column (the group's other columns are room).
  std::vector<i32> x(8 * 10, 0), low(8 * 5, 0), high(8 * 5, 0);
  const std::vector<i32> ten = {100, -3, 7, 8, -20, 0, 1, 2, 3, 4};
  for (i32 y = 0; y < 10; ++y) x[static_cast<std::size_t>(8 * y)] = ten[static_cast<std::size_t>(y)];
  GetParam().block(x.data(), low.data(), high.data(), 1, 10, 8, 8, 8, 8, 1, 1);
  for (i32 k = 0; k < 5; ++k) {
    EXPECT_EQ(low[static_cast<std::size_t>(8 * k)], (std::vector<i32>{72, -3, -14, 4, 3})[static_cast<std::size_t>(k)]);
    EXPECT_EQ(high[static_cast<std::size_t>(8 * k)],
              (std::vector<i32>{-56, 15, 10, 0, 1})[static_cast<std::size_t>(k)]);
  }
  // n = 5 with the bottom flag: three low lines, the last x4 + ((d1 + 1) >> 1).
  std::fill(low.begin(), low.end(), 555);
  std::fill(high.begin(), high.end(), 555);
  GetParam().block(x.data(), low.data(), high.data(), 1, 5, 8, 8, 8, 8, 1, 1);
  // Reuses the first five lines, 100, -3, 7, 8, -20. The shift rounds -13 down to -7, so d1 is 15
  // and the last low line is -20 + 8 = -12. There are two high lines, so the third keeps 555.
  const i32 d1 = 8 - ((7 + -20) >> 1);
  EXPECT_EQ(low[16], -20 + ((d1 + 1) >> 1));
  EXPECT_EQ(high[8], d1);
  EXPECT_EQ(high[16], 555);
  // The top flag clear: the two lines above enter the first low line.
  const std::vector<i32> lines = {10, 20, 30, 40, 50, 60};
  std::vector<i32> y(8 * 6, 0);
  for (i32 j = 0; j < 6; ++j) y[static_cast<std::size_t>(8 * j)] = lines[static_cast<std::size_t>(j)];
  // The pointer skips two lines, so the block starts at 30 with 10 and 20 above it. On this even
  // slope the high values around it are 20 - 20 = 0 and 40 - 40 = 0, and the low line is 30 + (2
  // >> 2) = 30.
  GetParam().block_low(y.data() + 16, low.data(), 1, 4, 8, 8, 8, 8, 0, 1);
  EXPECT_EQ(low[0], 30);
}

TEST_P(Fdwt53V, RaggedWidthTransformsTheWholeLastGroup) {
  std::mt19937_64 rng(25);
  const i32 g = GetParam().group;
  const picture full = random_picture(rng, 16, 6, false);
  // Same samples and stride, but one column more than a group. Two whole groups must then match
  // the full-width result: for a group of 4, width 5 gives columns 0 to 7, and column 8 keeps -7.
  const picture ragged{g + 1, 6, full.stride, full.samples};
  const band_lines a = analyse_block(GetParam(), full);
  const band_lines b = analyse_block(GetParam(), ragged);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t at = k * static_cast<std::size_t>(full.stride);
    EXPECT_EQ(used(b.low.data() + at, 2 * g), used(a.low.data() + at, 2 * g));
    EXPECT_EQ(b.low[at + 2 * g], -7) << "nothing beyond the last group";
  }
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Fdwt53, Fdwt53V, ::testing::ValuesIn(v_builds),
                         [](const ::testing::TestParamInfo<v_build>& info) { return std::string(info.param.name); });

TEST(Fdwt53SForward, WorkedPairsAndTheInverseUndoesIt) {
  std::vector<i32> a = {3, -3}, b = {-2, 2};
  // Works in place: a becomes (a + b) >> 1 and b becomes a - b. The pair 3, -2 gives 0 and 5; the
  // pair -3, 2 gives -1 and -5, as the shift rounds down.
  dispatch_call(kernel_dispatch_table::fwd_s_transform_lines, a.data(), b.data(), 2u);
  EXPECT_EQ(a, (std::vector<i32>{0, -1}));
  EXPECT_EQ(b, (std::vector<i32>{5, -5}));
  std::mt19937_64 rng(26);
  // 37 samples leave a remainder for groups of four or eight.
  const std::vector<i32> first = random_line(rng, 37, false), second = random_line(rng, 37, false);
  std::vector<i32> p = first, q = second;
  fwd_s_transform_lines(p.data(), q.data(), 37);
  inv_s_transform_lines(p.data(), q.data(), 37);
  EXPECT_EQ(p, first);
  EXPECT_EQ(q, second);
  // A count of zero must leave the line as it is.
  fwd_s_transform_lines(p.data(), q.data(), 0);
  EXPECT_EQ(p, first);
}

}  // namespace
}  // namespace zorvik::test
