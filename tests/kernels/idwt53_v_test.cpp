// The streaming vertical synthesis fed line by line as the slice decoders
// feed it, against a whole-column synthesis; the drain at the bottom; invalid
// states; and the worked cases of the block forms and the inverse S-transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dispatch/dispatch_table.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

using stream_fn = i32 (*)(const i32*, i32*, i32*, i32*, i32, i32*, u32);

struct stream_build {
  const char* name;
  stream_fn fn;
  isa needs;
};

const stream_build stream_builds[] = {
    {"baseline", idwt53_v_stream, isa::base},
    {"avx2", idwt53_v_stream_avx2, isa::avx2},
};

void PrintTo(const stream_build& build, std::ostream* os) { *os << build.name; }

std::string build_name(const ::testing::TestParamInfo<stream_build>& info) { return info.param.name; }

class Idwt53VStream : public ::testing::TestWithParam<stream_build> {
 protected:
  void SetUp() override {
    if (!cpu_has(GetParam().needs)) GTEST_SKIP() << "this CPU lacks " << isa_name(GetParam().needs);
  }
  i32 call(const i32* in, i32* out, i32* a, i32* b, i32 n, i32& state, bool zero_high) {
    return GetParam().fn(in, out, a, b, n, &state, zero_high ? 1u : 0u);
  }
};

// Whole-column synthesis of a picture column of `height` lines from its low
// lines (ceil(height/2)) and high lines (floor(height/2)), with whole-sample
// symmetric extension at both ends. Values are small, so plain arithmetic.
std::vector<i64> whole_column(const std::vector<i64>& low, const std::vector<i64>& high, int height) {
  if (height == 1) return {low[0]};
  const int nh = height / 2;
  auto H = [&](int k) { return high[std::clamp(k, 0, nh - 1)]; };  // H(-1) = H(0), H(nh) = H(nh-1)
  auto floor_div = [](i64 x, i64 d) { return (x >= 0) ? x / d : -((-x + d - 1) / d); };
  std::vector<i64> x(height);
  for (int i = 0; i < height; i += 2) x[i] = low[i / 2] - floor_div(H(i / 2 - 1) + H(i / 2) + 2, 4);
  for (int i = 1; i < height; i += 2) {
    const i64 below = i + 1 < height ? x[i + 1] : x[i - 1];
    x[i] = H(i / 2) + floor_div(x[i - 1] + below, 2);
  }
  return x;
}

// One column of `width` samples per line, fed through the state machine as
// the slice decoders feed it. Lines of an odd picture height end with a low
// line: the high line below it is fed as its mirror (the last high line
// again), or as zero when there is none, and the extra output line is
// dropped.
struct fed_picture {
  int height;
  int width;
  std::vector<std::vector<i32>> low, high;  // per band line, per column
};

fed_picture random_picture(int height, int width, std::mt19937_64& rng) {
  fed_picture p{height, width, {}, {}};
  const int nl = (height + 1) / 2, nh = height / 2;
  for (int k = 0; k < nl; ++k) {
    p.low.emplace_back(width);
    for (i32& v : p.low.back()) v = static_cast<i32>(rng() % 20001) - 10000;
  }
  for (int k = 0; k < nh; ++k) {
    p.high.emplace_back(width);
    for (i32& v : p.high.back()) v = static_cast<i32>(rng() % 20001) - 10000;
  }
  return p;
}

TEST_P(Idwt53VStream, FedLineByLineMatchesWholeColumnForEveryHeight) {
  std::mt19937_64 rng(2024);
  const int width = 37;  // whole groups and a scalar end in both builds
  for (int height = 1; height <= 40; ++height) {
    for (bool low_pass : {false, true}) {
      SCOPED_TRACE("height " + std::to_string(height) + (low_pass ? " low-pass" : ""));
      const fed_picture p = random_picture(height, width, rng);
      std::vector<i32> a(width, 12345), b(width, -777), line(width);
      i32 state = 2;
      std::vector<std::vector<i32>> written;
      const int nl = (height + 1) / 2, nh = height / 2;
      auto feed = [&](const i32* in, bool zero_high) {
        const bool writes = state >= 6;
        call(in, line.data(), a.data(), b.data(), width, state, zero_high);
        if (writes) written.push_back(line);
      };
      for (int k = 0; k < nl; ++k) {
        feed(p.low[k].data(), false);
        if (k < nh) {
          feed(low_pass ? nullptr : p.high[k].data(), low_pass);
        } else if (nh > 0) {
          feed(low_pass ? nullptr : p.high[nh - 1].data(), low_pass);  // mirrored high line below
        } else {
          feed(nullptr, true);  // a single line: no high line at all
        }
      }
      feed(nullptr, false);  // drain
      feed(nullptr, false);  // closing call
      EXPECT_EQ(state, 11);
      ASSERT_EQ(static_cast<int>(written.size()), 2 * nl);
      written.resize(height);
      for (int c = 0; c < width; ++c) {
        std::vector<i64> low(nl), high(nh);
        for (int k = 0; k < nl; ++k) low[k] = p.low[k][c];
        for (int k = 0; k < nh; ++k) high[k] = low_pass ? 0 : p.high[k][c];
        const std::vector<i64> expected = whole_column(low, high, height);
        for (int y = 0; y < height; ++y) ASSERT_EQ(written[y][c], expected[y]) << "line " << y << " column " << c;
      }
    }
  }
}

TEST_P(Idwt53VStream, StartedFurtherDownJoinsTheWholeColumn) {
  std::mt19937_64 rng(99);
  const int width = 11, height = 16;
  const fed_picture p = random_picture(height, width, rng);
  for (int first = 1; first < height / 2; ++first) {
    SCOPED_TRACE("first precinct " + std::to_string(first));
    std::vector<i32> a(width), b(width), line(width);
    i32 state = 0;
    std::vector<std::vector<i32>> written;
    auto feed = [&](const i32* in) {
      const bool writes = state >= 6;
      call(in, line.data(), a.data(), b.data(), width, state, false);
      if (writes) written.push_back(line);
    };
    feed(p.high[first - 1].data());
    EXPECT_TRUE(written.empty());
    for (int k = first; k < height / 2; ++k) {
      feed(p.low[k].data());
      feed(p.high[k].data());
      if (k == first) {
        EXPECT_TRUE(written.empty()) << "three calls write nothing";
      }
    }
    feed(nullptr);
    feed(nullptr);
    ASSERT_EQ(static_cast<int>(written.size()), height - 2 * first);
    for (int c = 0; c < width; ++c) {
      std::vector<i64> low(height / 2), high(height / 2);
      for (int k = 0; k < height / 2; ++k) low[k] = p.low[k][c], high[k] = p.high[k][c];
      const std::vector<i64> expected = whole_column(low, high, height);
      for (int y = 2 * first; y < height; ++y) ASSERT_EQ(written[y - 2 * first][c], expected[y]) << "line " << y;
    }
  }
}

TEST_P(Idwt53VStream, TwoPrecinctsFromTheTopGiveTheWorkedValues) {
  const i32 l0 = 10, h0 = 4, l1 = 20, h1 = -2;
  for (bool zero_high : {false, true}) {
    SCOPED_TRACE(zero_high ? "zero-high on every call" : "flag clear");
    i32 a = 0, b = 0, out = 0, state = 2;
    const std::vector<i32> expected = zero_high ? std::vector<i32>{10, 15, 20, 20} : std::vector<i32>{8, 17, 19, 17};
    const i32* feed[] = {&l0, &h0, &l1, &h1, nullptr, nullptr};
    std::vector<i32> outs, a_values;
    for (const i32* in : feed) {
      const bool writes = state >= 6;
      const i32 result = call(in, &out, &a, &b, 1, state, zero_high);
      EXPECT_EQ(result, state);
      if (writes) outs.push_back(out);
      a_values.push_back(a);
    }
    EXPECT_EQ(outs, expected);
    EXPECT_EQ(state, 11);
    if (!zero_high) {
      EXPECT_EQ(std::vector<i32>(a_values.begin(), a_values.begin() + 4), (std::vector<i32>{40, 4, 76, -2}));
    }
  }
}

TEST_P(Idwt53VStream, ZeroHighFlagOnARealZeroLineChangesNothing) {
  const int width = 13;
  std::mt19937_64 rng(5);
  fed_picture p = random_picture(12, width, rng);
  std::fill(p.high[2].begin(), p.high[2].end(), 0);
  std::vector<std::vector<i32>> runs[2];
  for (int flagged = 0; flagged < 2; ++flagged) {
    std::vector<i32> a(width), b(width), line(width);
    i32 state = 2;
    auto feed = [&](const i32* in, bool zero_high) {
      const bool writes = state >= 6;
      call(in, line.data(), a.data(), b.data(), width, state, zero_high);
      if (writes) runs[flagged].push_back(line);
    };
    for (int k = 0; k < 6; ++k) {
      feed(p.low[k].data(), false);
      feed(p.high[k].data(), flagged && k == 2);
    }
    feed(nullptr, false);
    feed(nullptr, false);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST_P(Idwt53VStream, DrainWritesTheLastTwoLinesThenTheColumnIsFinished) {
  // After a high line (state 7) the null call writes the pending even line and
  // the closing call H + X; after a zero high line (state 6) the closing call
  // writes the even line again.
  for (bool zero_high : {false, true}) {
    i32 a = 0, b = 0, out = 0, state = 2;
    const i32 l0 = 9, h0 = 6;
    call(&l0, &out, &a, &b, 1, state, false);
    call(&h0, &out, &a, &b, 1, state, zero_high);
    EXPECT_EQ(state, zero_high ? 6 : 7);
    call(nullptr, &out, &a, &b, 1, state, false);
    EXPECT_EQ(state, zero_high ? 10 : 9);
    const i32 even = zero_high ? 9 : 9 - ((6 + 1) >> 1);
    EXPECT_EQ(out, even);
    call(nullptr, &out, &a, &b, 1, state, false);
    EXPECT_EQ(state, 11);
    EXPECT_EQ(out, zero_high ? even : 6 + even);
  }
}

TEST_P(Idwt53VStream, InvalidStatesPrintTheMessageAndChangeNothing) {
  for (i32 bad : {11, 12, -1, INT32_MIN, INT32_MAX}) {
    std::vector<i32> in(8, 3), out(8, 4), a(8, 5), b(8, 6);
    i32 state = bad;
    ::testing::internal::CaptureStderr();
    const i32 result = call(in.data(), out.data(), a.data(), b.data(), 8, state, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "invalid state\n") << bad;
    EXPECT_EQ(state, bad);
    EXPECT_EQ(result, bad);
    EXPECT_EQ(in, std::vector<i32>(8, 3));
    EXPECT_EQ(out, std::vector<i32>(8, 4));
    EXPECT_EQ(a, std::vector<i32>(8, 5));
    EXPECT_EQ(b, std::vector<i32>(8, 6));
  }
}

TEST_P(Idwt53VStream, EmptyLinesAdvanceTheStateOnly) {
  // Every state with every flag and input shape: n <= 0 reads and writes
  // nothing (null lines would crash) but steps like a real line.
  const i32 dummy = 0;
  struct expectation {
    i32 state;
    bool zero_high;
    bool null_in;
    i32 next;
  };
  const expectation table[] = {{0, true, true, 3},   {0, false, false, 1}, {1, false, false, 4}, {2, false, false, 5},
                               {3, false, false, 4}, {4, true, true, 6},   {4, false, false, 7}, {5, true, true, 6},
                               {5, false, false, 7}, {6, false, false, 8}, {6, false, true, 10}, {7, false, false, 8},
                               {7, false, true, 9},  {8, true, true, 6},   {8, false, false, 7}, {9, false, true, 11},
                               {10, false, true, 11}};
  for (const expectation& e : table) {
    for (i32 n : {0, -5}) {
      i32 state = e.state;
      call(e.null_in ? nullptr : &dummy, nullptr, nullptr, nullptr, n, state, e.zero_high);
      EXPECT_EQ(state, e.next) << "state " << e.state;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Idwt53V, Idwt53VStream, ::testing::ValuesIn(stream_builds), build_name);

// ---- Block forms, through their dispatch entries.

constexpr i32 untouched = 0x5A5A5A5A;

TEST(Idwt53VBlock, ZeroHighWithAnOddCountWritesOnlyItsLines) {
  // Five lines, one column, strides 1: low band L0..L3.
  const std::vector<i32> low = {10, 20, 40, 80};
  for (bool bottom : {false, true}) {
    std::vector<i32> out(8, untouched);
    dispatch_call(kernel_dispatch_table::idwt53_v_zero_high, low.data(), out.data(), 1, 5, 1, 1, 1, 1,
                  bottom ? 1u : 0u);
    // X(2k) = L(k), X(2k+1) = (L(k) + L(k+1)) >> 1; the column of five lines
    // ends with L2 either way.
    EXPECT_EQ(out, (std::vector<i32>{10, 15, 20, 30, 40, untouched, untouched, untouched}))
        << (bottom ? "bottom" : "open");
  }
}

TEST(Idwt53VBlock, StridesAreUsedExactly) {
  // Width 3, lines 5 samples apart (no multiple of any group size): each
  // line must land exactly 5 samples after the one before.
  const i32 width = 3, stride = 5, n = 4;
  std::vector<i32> low(stride * 2, 0), high(stride * 2, 0);
  for (i32 c = 0; c < width; ++c) {
    low[c] = 100 + c, low[stride + c] = 200 + c;
    high[c] = 8, high[stride + c] = -4;
  }
  std::vector<i32> out(stride * n + 8, untouched);
  dispatch_call(kernel_dispatch_table::idwt53_v, low.data(), high.data(), out.data(), width, n, stride, stride, stride,
                stride, 1u, 1u);
  for (i32 c = 0; c < width; ++c) {
    const i32 x0 = (100 + c) - ((8 + 1) >> 1);
    const i32 x2 = (200 + c) - ((8 - 4 + 2) >> 2);
    const i32 x1 = 8 + ((x0 + x2) >> 1);
    const i32 x3 = -4 + x2;
    EXPECT_EQ(out[c], x0);
    EXPECT_EQ(out[stride + c], x1);
    EXPECT_EQ(out[2 * stride + c], x2);
    EXPECT_EQ(out[3 * stride + c], x3);
  }
  for (i32 y = 0; y < n; ++y)
    for (i32 c = width; c < stride; ++c) EXPECT_EQ(out[y * stride + c], untouched) << "gap of line " << y;
}

TEST(Idwt53VBlock, OddCountWithBottomLeavesTheLastTwoLines) {
  const std::vector<i32> low = {10, 20, 30}, high = {4, 6};
  std::vector<i32> out(6, untouched);
  dispatch_call(kernel_dispatch_table::idwt53_v, low.data(), high.data(), out.data(), 1, 5, 1, 1, 1, 1, 1u, 1u);
  const i32 x0 = 10 - ((4 + 1) >> 1), x2 = 20 - ((4 + 6 + 2) >> 2);
  EXPECT_EQ(out, (std::vector<i32>{x0, 4 + ((x0 + x2) >> 1), x2, untouched, untouched, untouched}));
}

TEST(Idwt53VBlock, ToS8RoundsAndSaturates) {
  // Zero high band and the top flag: X = L; then (x + 2) >> 2 saturated.
  const std::vector<i32> low = {1000, -1000, 6, -7}, high = {0, 0, 0, 0};
  std::vector<i8> out(8, 0x11);
  dispatch_call(kernel_dispatch_table::idwt53_v_to_s8, low.data(), high.data(), out.data(), 4, 1, 4, 4, 1, 1, 2u, 1u,
                0u);
  EXPECT_EQ(out, (std::vector<i8>{127, -128, 2, -2, 0x11, 0x11, 0x11, 0x11}));
}

TEST(Idwt53VBlock, EdgeShortColumnMirrorsBothEnds) {
  const i32 low[] = {10, 30}, high[] = {5};
  i32 out[2] = {untouched, untouched};
  dispatch_call(kernel_dispatch_table::idwt53_v_edge, low, high, out, 1, 1, 1, 1u);
  const i32 x0 = 10 - 3, x2 = 30 - 3;
  EXPECT_EQ(out[0], x0);
  EXPECT_EQ(out[1], 5 + ((x0 + x2) >> 1));
}

TEST(Idwt53VInvS, WorkedPairsAndEmptyLine) {
  i32 first[] = {0, 0, 7}, second[] = {1, -1, 3};
  dispatch_call(kernel_dispatch_table::inv_s_transform_lines, first, second, 2);
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(second[0], 0);
  EXPECT_EQ(first[1], 0);
  EXPECT_EQ(second[1], 1);
  EXPECT_EQ(first[2], 7);  // beyond n: untouched
  EXPECT_EQ(second[2], 3);
  dispatch_call(kernel_dispatch_table::inv_s_transform_lines, first + 2, second + 2, 0);
  EXPECT_EQ(first[2], 7);
}

}  // namespace
}  // namespace zorvik::test
