// Worked examples and edge cases of the UYVY8, RGB and colour-filter-array
// writers, on every build this CPU runs; the harness compares the builds with
// a reference model over many more inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decoder/nlt_table.h"
#include "dispatch/cpu.h"
#include "dispatch/dispatch_table.h"
#include "support/dispatch_testing.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

// Feeds small hand-built component lines to each build of the UYVY8, colour-filter-array and RGB
// line writers and compares the output with values worked out by hand. The build tables pair a
// function with the instruction set it needs, and the test loops skip a build the CPU lacks, so
// how much a run covers depends on the machine. Input comes mostly from flat_lines, whose constant
// components make the expected output a repeated unit that vector bodies and line ends must both
// produce. Guard pages and canary values catch accesses outside the permitted samples. The last
// test changes the process-wide dispatch settings and has to put them back.
template <class Fn>
struct build_of {
  const char* name;
  // Must be checked with cpu_has before fn is called; running a build on a CPU without its
  // instructions would kill the test process instead of failing one expectation.
  isa needs;
  Fn* fn;
};

using uyvy8_fn = void(u8*, const i32* const*, u32, i32, i32);
using cfa_fn = void(u16*, const i32* const*, i32, i32, u32, i32, i32, const nlt_table*, const u8*);
using argb_fn = void(u8*, const i32* const*, u32, i32, i32, i32);
using rgb8_fn = void(u8*, const i32* const*, u32, i32);

// The baseline stays first: the near-tie test takes the first build that runs as the reference for
// the others.
const build_of<uyvy8_fn> kUyvy8Builds[] = {{"baseline", isa::base, &write_uyvy8},
                                           {"avx2", isa::avx2, &write_uyvy8_avx2},
                                           {"avx512", isa::avx512, &write_uyvy8_avx512}};
const build_of<cfa_fn> kCfaBuilds[] = {{"baseline", isa::base, &write_cfa_u16},
                                       {"avx2", isa::avx2, &write_cfa_u16_avx2},
                                       {"avx512", isa::avx512, &write_cfa_u16_avx512}};
const build_of<argb_fn> kArgbBuilds[] = {{"baseline", isa::base, &write_argb},
                                         {"avx2", isa::avx2, &write_argb_avx2},
                                         {"avx512", isa::avx512, &write_argb_avx512}};
// There is no AVX-512 entry here; the dispatch test at the end expects the AVX2 build of this
// writer on AVX-512 machines too.
const build_of<rgb8_fn> kRgb8Builds[] = {{"baseline", isa::base, &write_rgb8}, {"avx2", isa::avx2, &write_rgb8_avx2}};

// Lines of n samples, each component filled with one value.
struct flat_lines {
  // These vectors own the samples that lines points into. A copied flat_lines would still point
  // into the vectors of its source, so build one in place and keep it alive during the call.
  std::vector<i32> y, cb, cr;
  const i32* lines[4];
  // Chroma gets n samples as well, one per pixel. That is what the converting UYVY8 mode and the
  // RGB writers read.
  flat_lines(std::size_t n, i32 yv, i32 cbv, i32 crv) : y(n, yv), cb(n, cbv), cr(n, crv) {
    // The writers take an array of component lines; the fourth entry is null because these
    // pictures have three components.
    lines[0] = y.data(), lines[1] = cb.data(), lines[2] = cr.data(), lines[3] = nullptr;
  }
};

// Takes int so that literals such as 0xFF need no cast; each value is narrowed to u8 and so has to
// lie in 0 to 255.
std::vector<u8> bytes(std::initializer_list<int> list) { return std::vector<u8>(list.begin(), list.end()); }
std::vector<u8> repeat(const std::vector<u8>& unit, std::size_t times) {
  std::vector<u8> out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// ---------------------------------------------------------------------------
// UYVY8.

TEST(ColourWritersUyvy8, PackedBytesClampAroundMidLevel) {
  struct example {
    i32 cb, y0, cr, y1;
    std::vector<u8> expected;
  };
  // Each sample gets 128 added and is then clamped to 0 to 255. Cb = -1 gives 127 (0x7F), Y1 = 127
  // gives exactly 255, Y1 = 200 gives 328 and clamps to 0xFF, and Cb = -300 gives -172 and clamps
  // to 0.
  const example examples[] = {
      {-1, 0, 1, 127, bytes({0x7F, 0x80, 0x81, 0xFF})},
      {-1, 0, 1, 200, bytes({0x7F, 0x80, 0x81, 0xFF})},
      {-300, 0, 1, 127, bytes({0x00, 0x80, 0x81, 0xFF})},
  };
  for (const auto& build : kUyvy8Builds) {
    if (!cpu_has(build.needs)) continue;
    for (const example& e : examples) {
      // 40 pixels: vector bodies and the tail all see the same pair.
      std::vector<i32> y, cb(20, e.cb), cr(20, e.cr);
      // Two luma samples go in for each chroma sample, since without conversion the writer reads
      // one Cb and one Cr per pixel pair.
      for (int k = 0; k < 20; ++k) y.push_back(e.y0), y.push_back(e.y1);
      const i32* lines[4] = {y.data(), cb.data(), cr.data(), nullptr};
      std::vector<u8> out(80);
      build.fn(out.data(), lines, 0, 40, 0);
      EXPECT_EQ(out, repeat(e.expected, 20)) << build.name << " Cb=" << e.cb << " Y1=" << e.y1;
    }
  }
}

// With both chroma values zero the conversion has nothing to subtract from luma: 100 + 128 = 228 =
// 0xE4, and chroma stays at 0x80.
TEST(ColourWritersUyvy8, ConvertedGreyPairKeepsLumaAndMidChroma) {
  for (const auto& build : kUyvy8Builds) {
    if (!cpu_has(build.needs)) continue;
    flat_lines in(40, 100, 0, 0);
    std::vector<u8> out(80);
    build.fn(out.data(), in.lines, 0, 40, 1);
    EXPECT_EQ(out, repeat(bytes({0x80, 0xE4, 0x80, 0xE4}), 20)) << build.name;
  }
}

// Y' = 322.2, Cb' = 511.4, Cr' = -46.894 at s = 2: the vector bodies round Cr'
// to -47, the end of the line truncates it to -46.
TEST(ColourWritersUyvy8, VectorBodiesRoundAndLineEndTruncates) {
  for (const auto& build : kUyvy8Builds) {
    if (!cpu_has(build.needs)) continue;
    // The three widths leave line ends of different length after the last whole group of 8 pixels:
    // one pair for 10, none for 40 and three for 70.
    for (i32 n : {10, 40, 70}) {
      flat_lines in(n, 500, 1000, 0);
      std::vector<u8> out(2 * n);
      build.fn(out.data(), in.lines, 2, n, 1);
      // All builds must switch from rounding to truncation at the same pixel, the last multiple of
      // 8. For n = 70 that is pixel 64, so 32 pairs are rounded and 3 truncated.
      const i32 rounded_pairs = (n - n % 8) / 2;
      // At s = 2, Y' = 322 gives (322 + 2) >> 2 = 81, plus 128 is 0xD1. Cb' = 511 gives 128, which
      // with the offset is 256 and clamps to 0xFF. Cr' = -47 gives -45 >> 2 = -12, hence 116 =
      // 0x74.
      std::vector<u8> expected = repeat(bytes({0xFF, 0xD1, 0x74, 0xD1}), rounded_pairs);
      // Only the Cr byte tells the two roundings apart: -46 gives -44 >> 2 = -11, hence 117 =
      // 0x75, while Y' and Cb' round and truncate to the same integers.
      const std::vector<u8> truncated = repeat(bytes({0xFF, 0xD1, 0x75, 0xD1}), n / 2 - rounded_pairs);
      expected.insert(expected.end(), truncated.begin(), truncated.end());
      EXPECT_EQ(out, expected) << build.name << " n=" << n;
    }
  }
}

TEST(ColourWritersUyvy8, OddWidthNeitherWritesNorReadsTheLastPixel) {
  for (const auto& build : kUyvy8Builds) {
    if (!cpu_has(build.needs)) continue;
    for (int convert = 0; convert <= 1; ++convert) {
      const i32 n = 41;
      // The lines end at a guard page right after pixel 39 (pair 19).
      const std::size_t chroma = convert ? 40 : 20;
      // Luma has 40 samples for a width of 41, so reading the unpaired last pixel faults at once.
      guard_buffer y = guard_buffer::ending_at_guard(40 * sizeof(i32));
      // The chroma length follows the mode: converting reads one sample per pixel (40), not
      // converting one per pair (20).
      guard_buffer cb = guard_buffer::ending_at_guard(chroma * sizeof(i32));
      guard_buffer cr = guard_buffer::ending_at_guard(chroma * sizeof(i32));
      const i32* lines[4] = {reinterpret_cast<const i32*>(y.data()), reinterpret_cast<const i32*>(cb.data()),
                             reinterpret_cast<const i32*>(cr.data()), nullptr};
      // Room for exactly 20 pairs of 4 bytes; intact() then shows whether the writer went past
      // them for the 41st pixel.
      canary_output out(80);
      build.fn(out.data(), lines, 0, n, convert);
      EXPECT_TRUE(out.intact()) << build.name;
      // The lines are never filled, so expecting the mid-level 0x80 everywhere relies on the guard
      // buffers holding zeros.
      EXPECT_EQ(std::vector<u8>(out.data(), out.data() + 80), repeat(bytes({0x80, 0x80, 0x80, 0x80}), 20))
          << build.name;
    }
  }
}

TEST(ColourWritersUyvy8, OutOfRangeConversionGivesZeroBytes) {
  for (const auto& build : kUyvy8Builds) {
    if (!cpu_has(build.needs)) continue;
    // Y' = Y - 0.1778 Cb - 0.0374 Cr far above 2^31 becomes -2^31, hence 0.
    flat_lines in(40, INT32_MAX, INT32_MIN, INT32_MIN);
    std::vector<u8> out(80);
    build.fn(out.data(), in.lines, 0, 40, 1);
    // Only the luma bytes, at offsets 1 and 3 of each four-byte pair, are checked.
    for (int k = 0; k < 20; ++k) {
      EXPECT_EQ(out[4 * k + 1], 0) << build.name << " pair " << k;
      EXPECT_EQ(out[4 * k + 3], 0) << build.name << " pair " << k;
    }
  }
}

// The three vector bodies agree except where the exact value lies within a
// rounding error of a half-integer, and there by one at most.
TEST(ColourWritersUyvy8, VectorBodiesDifferOnlyByOneAtNearTies) {
  // The fixed seed makes runs repeatable with one standard library; the distributions may yield
  // other numbers with another.
  std::mt19937_64 gen(20260101);
  std::uniform_int_distribution<i64> cb_pick(-400, 400), spread(-60, 60);
  const double a = 0.1778, b = 0.0374;
  // A multiple of 8 leaves no truncated line end, which would otherwise add differences that have
  // nothing to do with ties.
  const i32 n = 64 * 32;  // whole vector blocks of every build
  std::vector<i32> y(n), cb(n, 0), cr(n, 0);
  for (i32 i = 0; i < n; ++i) {
    // 1778 Cb + 374 Cr = 5000 (mod 10000): the decimal value ends in exactly .5.
    i64 c = 0, r = -1;
    // Halving the congruence gives 889 Cb + 187 Cr = 2500 (mod 5000). 187 has no factor in common
    // with 5000, so each Cb has exactly one solution below 5000 and the outer loop ends after one
    // pass. For Cb = 0 it is Cr = 2500, and 0.0374 x 2500 = 93.5.
    while (r < 0) {
      c = cb_pick(gen);
      for (i64 t = 0; t < 5000; ++t) {
        // The remainder of a negative number is negative or zero in C++, so 5000 is added and the
        // remainder taken again to make negative Cb compare correctly.
        if (((889 * c + 187 * t - 2500) % 5000 + 5000) % 5000 == 0) {
          r = t;
          break;
        }
      }
    }
    cb[i] = static_cast<i32>(c), cr[i] = static_cast<i32>(r);
    // Taking the floor of the subtracted part leaves Y' = spread - 0.5, between -60.5 and 59.5.
    // With 128 added this stays well inside a byte, so clamping cannot hide a rounding difference.
    y[i] = static_cast<i32>(std::floor(a * cb[i] + b * cr[i]) + spread(gen));
  }
  const i32* lines[4] = {y.data(), cb.data(), cr.data(), nullptr};
  std::vector<std::vector<u8>> outputs;
  std::vector<const char*> names;
  for (const auto& build : kUyvy8Builds) {
    if (!cpu_has(build.needs)) continue;
    outputs.emplace_back(2 * n);
    names.push_back(build.name);
    build.fn(outputs.back().data(), lines, 0, n, 1);
  }
  // A comparison needs a second build; with the baseline alone the loops below would check
  // nothing.
  if (outputs.size() < 2) GTEST_SKIP() << "this CPU runs only one UYVY8 build";
  int differences = 0;
  for (std::size_t other = 1; other < outputs.size(); ++other) {
    for (i32 pixel = 0; pixel < n; ++pixel) {
      // Luma sits at bytes 1 and 3 of each four-byte pair: pixel 5 is the second of pair 2, so its
      // byte is 4 x 2 + 1 + 2 = 11.
      const std::size_t at = 4 * std::size_t(pixel / 2) + 1 + 2 * (pixel % 2);
      const int d = int(outputs[other][at]) - int(outputs[0][at]);
      if (d == 0) continue;
      ++differences;
      // Recomputed in long double from the same double constants, so that the distance to the tie
      // is measured more finely than the double products allow where long double is wider.
      const long double exact = static_cast<long double>(y[pixel]) - static_cast<long double>(a) * cb[pixel] -
                                static_cast<long double>(b) * cr[pixel];
      // Zero for a value ending in exactly .5: -60.5 has the floor -61, and 0.5 - 0.5 = 0.
      const long double from_half = std::fabs(exact - std::floor(exact) - 0.5L);
      EXPECT_EQ(std::abs(d), 1) << names[other] << " vs " << names[0] << " pixel " << pixel;
      EXPECT_LT(from_half, 1e-9L) << names[other] << " vs " << names[0] << " pixel " << pixel << " is no near-tie";
    }
  }
  // Without this the test would pass unnoticed if no sample reached a tie on which the builds
  // disagree.
  EXPECT_GT(differences, 0) << "the fixture should reach values where the builds' orders round apart";
}

TEST(ColourWritersUyvy8, RegionWritesOnlyItsRectangle) {
  // Two rows of 24 pixels; the rectangle is pixels 4 to 13 of each row.
  const i32 row_width = 24, x0 = 4;
  const u32 w = 10, h = 2;
  // Luma holds two rows of 24 samples and chroma two rows of 12, stored without gaps. Distinct
  // values per position make a wrong row or column offset visible.
  std::vector<i32> y(48), cb(24), cr(24);
  for (int i = 0; i < 48; ++i) y[i] = i;
  for (int i = 0; i < 24; ++i) cb[i] = -i, cr[i] = 2 * i;
  const i32* lines[4] = {y.data(), cb.data(), cr.data(), nullptr};
  for (auto fn : {&write_uyvy8_region, &write_uyvy8_region_avx2, &write_uyvy8_region_avx512}) {
    // The baseline runs unconditionally; the other two need their instruction set.
    if (fn != &write_uyvy8_region && !cpu_has(fn == &write_uyvy8_region_avx2 ? isa::avx2 : isa::avx512)) continue;
    std::vector<u8> out(2 * 2 * row_width, 0xEE);
    fn(out.data(), lines, row_width, 0, x0, w, h);
    for (u32 row = 0; row < h; ++row) {
      for (int byte = 0; byte < 2 * row_width; ++byte) {
        const int at = static_cast<int>(row) * 2 * row_width + byte;
        // The rectangle starts at byte 8 of the row. Integer division rounds towards zero, so
        // bytes 5 to 7 would also yield pair 0; that is why the condition below tests the left
        // edge separately.
        const int pair = (byte - (x0 / 2) * 4) / 4;
        if (byte < (x0 / 2) * 4 || pair >= static_cast<int>(w / 2)) {
          EXPECT_EQ(out[at], 0xEE) << "row " << row << " byte " << byte;
          continue;
        }
        // Sample positions count from the start of the plane, not of the rectangle: row 1, pair 0
        // reads luma 24 + 4 = 28 and chroma 12 + 2 = 14.
        const int luma = static_cast<int>(row) * row_width + x0 + 2 * pair;
        const int chroma = static_cast<int>(row) * row_width / 2 + x0 / 2 + pair;
        // No clamp is needed, as the sums stay between 105 and 175. For row 1, pair 0 they are
        // 114, 156, 156 and 157.
        const int expected[4] = {cb[chroma] + 128, y[luma] + 128, cr[chroma] + 128, y[luma + 1] + 128};
        // byte % 4 selects the right component because the rectangle starts on a multiple of four
        // bytes.
        EXPECT_EQ(out[at], expected[byte % 4]) << "row " << row << " byte " << byte;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Colour-filter-array writer.

struct cfa_run {
  // The two mosaic rows made from one component line, each 2 x width samples: red and green
  // alternate in the first, green and blue in the second.
  std::vector<u16> first, second;
};

// Runs one CFA build on constant lines. Each component sample becomes a 2 x 2 cell, so the output
// holds 4 x width samples, and the second mosaic row is expected right after the first.
cfa_run run_cfa(cfa_fn* fn, i32 width, i32 yv, i32 uv, i32 vv, i32 shift, u32 depth, i32 rows,
                const nlt_table* table = nullptr, u8 flag = 0) {
  flat_lines in(width, yv, uv, vv);
  // The fill value shows which samples were left unwritten; the one-row test depends on it.
  std::vector<u16> out(4 * width, 0xABCD);
  fn(out.data(), in.lines, shift, width, depth, width, rows, table, &flag);
  return {std::vector<u16>(out.begin(), out.begin() + 2 * width), std::vector<u16>(out.begin() + 2 * width, out.end())};
}

std::vector<u16> cells(i32 width, u16 a, u16 b) {
  std::vector<u16> v;
  for (i32 i = 0; i < width; ++i) v.push_back(a), v.push_back(b);
  return v;
}

// The sites are offset by the mid-level of the internal precision
// s + depth, 2^(s + depth - 1): 32768 at 16 bits, 2048 at 12, 512 at 10.
TEST(ColourWritersCfa, WorkedExamples) {
  struct example {
    i32 y, u, v, shift;
    u32 depth;
    u16 red, green, blue;
  };
  // Green is G = Y - ((U + V) >> 2), red is G + V and blue is G + U, each plus the mid-level. For
  // Y = 100, U = 8, V = -4: G = 100 - 1 = 99, red 95 and blue 107, hence 32867, 32863 and 32875 at
  // 16 bits.
  const example examples[] = {
      {0, 0, 0, 0, 16, 32768, 32768, 32768},
      {100, 8, -4, 0, 16, 32863, 32867, 32875},
      {-40000, 0, 0, 0, 16, 0, 0, 0},  // below 0 after the shift
      {40000, 0, 0, 0, 16, 65535, 65535, 65535},
      {40000, 0, 0, 4, 10, 1023, 1023, 1023},
      {7, 0, 0, 4, 12, 2048, 2048, 2048},  // (32768 + 7 + 8) >> 4
      {8, 0, 0, 4, 12, 2049, 2049, 2049},  // (32768 + 8 + 8) >> 4
      // Below 16 bits the sites sit around 2^(depth - 1), not at the top.
      {0, 0, 0, 0, 12, 2048, 2048, 2048},
      {100, 8, -4, 0, 12, 2143, 2147, 2155},
      {0, 0, 0, 0, 10, 512, 512, 512},
      {-511, 0, 0, 0, 10, 1, 1, 1},
      {600, 0, 0, 0, 10, 1023, 1023, 1023},
      {-6, 0, 0, 2, 10, 511, 511, 511},       // (2048 - 6 + 2) >> 2
      {-2060, 0, 0, 2, 10, 0, 0, 0},          // (2048 - 2060 + 2) >> 2 = -3
      {2040, 0, 0, 2, 10, 1022, 1022, 1022},  // (4088 + 2) >> 2
      {0, 0, 0, 0, 1, 1, 1, 1},               // 1 bit: mid-level 1
      {-1, 0, 0, 0, 1, 0, 0, 0},
  };
  for (const auto& build : kCfaBuilds) {
    if (!cpu_has(build.needs)) continue;
    for (const example& e : examples) {
      // Short and odd widths make the builds handle line ends of several lengths as well as full
      // vectors.
      for (i32 width : {1, 3, 7, 13, 15, 37}) {
        const cfa_run r = run_cfa(build.fn, width, e.y, e.u, e.v, e.shift, e.depth, 2);
        EXPECT_EQ(r.first, cells(width, e.red, e.green)) << build.name << " Y=" << e.y << " width=" << width;
        EXPECT_EQ(r.second, cells(width, e.green, e.blue)) << build.name << " Y=" << e.y << " width=" << width;
      }
    }
  }
}

TEST(ColourWritersCfa, OneRowLeftLeavesTheSecondRowUntouched) {
  for (const auto& build : kCfaBuilds) {
    if (!cpu_has(build.needs)) continue;
    // The last two numbers are the depth, 16, and the rows left, 1. The output still has room for
    // two rows, so a stray second row would overwrite the fill value.
    const cfa_run r = run_cfa(build.fn, 37, 0, 0, 0, 0, 16, 1);
    EXPECT_EQ(r.first, cells(37, 32768, 32768)) << build.name;
    EXPECT_EQ(r.second, std::vector<u16>(74, 0xABCD)) << build.name;
  }
}

TEST(ColourWritersCfa, TableIndexClampsToItsEnds) {
  // Entries 10 * i; red = 2^(s + depth - 1) + G + V, so Y picks the index.
  std::vector<u32> entries(1000);
  for (u32 i = 0; i < entries.size(); ++i) entries[i] = 10 * i;
  // The entries end at a guard page, so an index of 1000 or more that was not clamped faults
  // instead of reading a neighbouring value.
  guard_buffer bytes = guard_buffer::copy_ending_at_guard(entries.data(), entries.size() * sizeof(u32));
  const nlt_table table{1000, reinterpret_cast<u32*>(bytes.data())};
  for (const auto& build : kCfaBuilds) {
    if (!cpu_has(build.needs)) continue;
    // U = V = 0 makes all sites equal, so one row suffices. 32768 - 40000 is negative and reads
    // entry 0; 32768 + 50000 lies past the end and reads entry 999, which is 9990; 32768 + 5 -
    // 32768 reads entry 5, which is 50.
    EXPECT_EQ(run_cfa(build.fn, 37, -40000, 0, 0, 0, 16, 2, &table, 1).first, cells(37, 0, 0)) << build.name;
    EXPECT_EQ(run_cfa(build.fn, 37, 50000, 0, 0, 0, 16, 2, &table, 1).first, cells(37, 9990, 9990)) << build.name;
    EXPECT_EQ(run_cfa(build.fn, 37, 5 - 32768, 0, 0, 0, 16, 2, &table, 1).first, cells(37, 50, 50)) << build.name;
    // The flag byte clear: no lookup.
    EXPECT_EQ(run_cfa(build.fn, 37, 5 - 32768, 0, 0, 0, 16, 2, &table, 0).first, cells(37, 5, 5)) << build.name;
    // At 12 bits the index is 2048 + G + V: entry 5 (50), and the last entry
    // for anything from 1000 on.
    EXPECT_EQ(run_cfa(build.fn, 37, 5 - 2048, 0, 0, 0, 12, 2, &table, 1).first, cells(37, 50, 50)) << build.name;
    // Index 2048 clamps to entry 999. Its value 9990 does not fit 12 bits, so the result is
    // clamped again after the lookup, to 4095.
    EXPECT_EQ(run_cfa(build.fn, 37, 0, 0, 0, 0, 12, 2, &table, 1).first, cells(37, 4095, 4095)) << build.name;
    // s = 2 at 12 bits: index 8192 + G + V, then (50 + 2) >> 2.
    EXPECT_EQ(run_cfa(build.fn, 37, 5 - 8192, 0, 0, 2, 12, 2, &table, 1).first, cells(37, 13, 13)) << build.name;
  }
}

// A transform without a table (count 0) must never be indexed: the writer
// converts such samples as without a table.
TEST(ColourWritersCfa, EmptyTableIsNeverIndexed) {
  // Any read of the entries lands on the guard page.
  guard_buffer nothing = guard_buffer::ending_at_guard(0);
  // The pointer is not null and the flag below is set, so only the count of 0 tells the writer not
  // to look anything up.
  const nlt_table empty{0, reinterpret_cast<u32*>(nothing.data())};
  for (const auto& build : kCfaBuilds) {
    if (!cpu_has(build.needs)) continue;
    const cfa_run r = run_cfa(build.fn, 37, 100, 8, -4, 0, 16, 2, &empty, 1);
    EXPECT_EQ(r.first, cells(37, 32863, 32867)) << build.name;
    EXPECT_EQ(r.second, cells(37, 32867, 32875)) << build.name;
  }
}

// ---------------------------------------------------------------------------
// RGB writers.

TEST(ColourWritersRgb, WorkedExamples) {
  struct example {
    i32 y, cb, cr;
    std::vector<u8> argb, bgra, rgb8;
  };
  // The colour arithmetic with the shift rounding down: for Y = 10, Cb = 4, Cr = -8, G = 10 - (-4
  // >> 2) = 11, R = G + Cr = 3 and B = G + Cb = 15. Adding 128 gives 0x8B, 0x83 and 0x8F.
  const example examples[] = {
      {0, 0, 0, bytes({0xFF, 0x80, 0x80, 0x80}), bytes({0x80, 0x80, 0x80, 0xFF}), bytes({0x80, 0x80, 0x80})},
      {10, 4, -8, bytes({0xFF, 0x83, 0x8B, 0x8F}), bytes({0x8F, 0x8B, 0x83, 0xFF}), bytes({0x83, 0x8B, 0x8F})},
      {40000, 0, 0, bytes({0xFF, 0xFF, 0xFF, 0xFF}), bytes({0xFF, 0xFF, 0xFF, 0xFF}), bytes({0xFF, 0xFF, 0xFF})},
      // Cb + Cr = -1: G = Y + 1; Cb + Cr = 3: G = Y.
      {0, -2, 1, bytes({0xFF, 0x82, 0x81, 0x7F}), bytes({0x7F, 0x81, 0x82, 0xFF}), bytes({0x82, 0x81, 0x7F})},
      {0, 1, 2, bytes({0xFF, 0x82, 0x80, 0x81}), bytes({0x81, 0x80, 0x82, 0xFF}), bytes({0x82, 0x80, 0x81})},
  };
  for (const example& e : examples) {
    for (i32 n : {1, 5, 21, 40}) {
      flat_lines in(n, e.y, e.cb, e.cr);
      for (const auto& build : kArgbBuilds) {
        if (!cpu_has(build.needs)) continue;
        std::vector<u8> out(4 * n);
        build.fn(out.data(), in.lines, 0, n, 0, 3);
        EXPECT_EQ(out, repeat(e.argb, n)) << build.name << " ARGB Y=" << e.y << " n=" << n;
        // The flag that was 0 above is now 1 and reverses the four bytes of each pixel, which
        // moves alpha from first to last.
        build.fn(out.data(), in.lines, 0, n, 1, 3);
        EXPECT_EQ(out, repeat(e.bgra, n)) << build.name << " BGRA Y=" << e.y << " n=" << n;
      }
      for (const auto& build : kRgb8Builds) {
        if (!cpu_has(build.needs)) continue;
        std::vector<u8> out(3 * n);
        build.fn(out.data(), in.lines, 0, n);
        EXPECT_EQ(out, repeat(e.rgb8, n)) << build.name << " RGB8 Y=" << e.y << " n=" << n;
      }
    }
  }
}

TEST(ColourWritersRgb, Argb16WordsCarryTheDepthsMidLevel) {
  // Zero samples give the bare mid-level, 2^(10 - 1) = 512 at 10 bits, whereas alpha is 65535 and
  // does not follow the depth.
  flat_lines in(3, 0, 0, 0);
  for (auto fn : {&write_argb16, &write_argb16_avx2}) {
    if (fn == &write_argb16_avx2 && !cpu_has(isa::avx2)) continue;
    std::vector<u16> out(12);
    fn(out.data(), in.lines, 0, 3, 10, 1);
    EXPECT_EQ(out, std::vector<u16>({512, 512, 512, 65535, 512, 512, 512, 65535, 512, 512, 512, 65535}));
    fn(out.data(), in.lines, 0, 3, 10, 0);
    EXPECT_EQ(out, std::vector<u16>({65535, 512, 512, 512, 65535, 512, 512, 512, 65535, 512, 512, 512}));
  }
}

TEST(ColourWritersRgb, WidthBelowOneWritesNothing) {
  flat_lines in(8, 0, 0, 0);
  std::vector<u8> out(64, 0x11);
  // Negative widths are included because the width is signed; one turned into an unsigned count
  // would run far past the buffer.
  for (i32 n : {0, -1, -100}) {
    write_argb(out.data(), in.lines, 0, n, 0, 3);
    write_rgb8(out.data(), in.lines, 0, n);
    write_uyvy8(out.data(), in.lines, 0, n, 1);
  }
  EXPECT_EQ(out, std::vector<u8>(64, 0x11));
}

// ---------------------------------------------------------------------------
// Dispatch: the 16-bit ARGB writer and RGB8 run their AVX2 builds also where
// AVX-512 is usable.

TEST(ColourWritersDispatch, AvxTwoBuildsServeAvx512Machines) {
  if (!cpu_has(isa::avx512)) GTEST_SKIP() << "this CPU lacks AVX-512";
  // The switches are global to the process, so their values are kept to be restored at the end.
  const u32 saved_avx2 = cpu_avx2_enabled(), saved_avx512 = cpu_avx512_enabled();
  cpu_set_avx2_enabled(1);
  cpu_set_avx512_enabled(1);
  // The table is reset after the switches change, so that the choices checked below are made under
  // the new settings.
  dispatch_reset_table();
  flat_lines in(4, 0, 0, 0);
  std::vector<u16> words(16);
  std::vector<u8> out(64);
  // Each entry is called once before it is asked which build it chose.
  dispatch_call(kernel_dispatch_table::write_argb16, words.data(), in.lines, 0u, 4, 10u, 0);
  dispatch_call(kernel_dispatch_table::write_rgb8, out.data(), in.lines, 0u, 4);
  dispatch_call(kernel_dispatch_table::write_argb, out.data(), in.lines, 0u, 4, 0, 3);
  EXPECT_EQ(dispatch_chosen_build(dispatch_entry_id::write_argb16), dispatch_build::avx2);
  EXPECT_EQ(dispatch_chosen_build(dispatch_entry_id::write_rgb8), dispatch_build::avx2);
  EXPECT_EQ(dispatch_chosen_build(dispatch_entry_id::write_argb), dispatch_build::avx512);
  // The checks above are EXPECT, which carry on after a failure, so this restoring is still
  // reached; the final reset keeps choices made under the forced settings from reaching later
  // tests.
  cpu_set_avx2_enabled(saved_avx2);
  cpu_set_avx512_enabled(saved_avx512);
  dispatch_reset_table();
}

}  // namespace
}  // namespace zorvik::test
