// Worked examples of the plane writers and the packed 10-bit writers, on
// every build this CPU can run: values at the clamps and at rounding ties,
// the exact bytes each format writes for awkward widths, clipped against
// full-scale V210, the packing-order diagnostic, and calls through the
// dispatch table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernels/output_writers.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

// One entry of the lists made by ZORVIK_BUILDS and walked by for_each_build. Fn is the kernel's
// function type, not a pointer type, so entries of one list share a signature. The needs field
// must hold before fn may be called.
template <class Fn>
struct build_of {
  const char* name;
  isa needs;
  Fn* fn;
};

// Token pasting forms the _avx2 and _avx512 names, so the argument must be a plain function name
// that has both variants with the baseline's exact signature. A kernel lacking one of them fails
// to compile here instead of being left out of the tests.
#define ZORVIK_BUILDS(kernel)                                                                                       \
  std::vector<build_of<decltype(kernel)>> {                                                                         \
    {"baseline", isa::base, kernel}, {"avx2", isa::avx2, kernel##_avx2}, { "avx512", isa::avx512, kernel##_avx512 } \
  }

// Runs `body(build)` for every build of the list the CPU has; says which it skips.
template <class Fn, class Body>
void for_each_build(const std::vector<build_of<Fn>>& builds, Body body) {
  for (const build_of<Fn>& build : builds) {
    // This check must come before the call, since an instruction the CPU lacks would kill the
    // whole test process. The skip is printed instead of using GTEST_SKIP, which would mark the
    // test as skipped although other builds did run.
    if (!cpu_has(build.needs)) {
      std::printf("[ SKIPPED  ] %s build: this CPU lacks %s\n", build.name, isa_name(build.needs));
      continue;
    }
    // Adds the build's name to failures inside the body. The bodies are lambdas, so a failed
    // ASSERT leaves only the current build's run and the loop goes on to the next one.
    SCOPED_TRACE(build.name);
    body(build.fn);
  }
}

std::vector<u8> bytes_of(canary_output& out) { return {out.data(), out.data() + out.size()}; }

// Index counts 32-bit words, not bytes. The word is put together least significant byte first, so
// the result depends on neither host byte order nor alignment. Each byte is widened to u32 before
// its shift, which keeps p[3] << 24 out of a signed int's sign bit.
u32 word_at(canary_output& out, std::size_t index) {
  const u8* p = out.data() + 4 * index;
  return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// Samples that convert to the given 10-bit values at s = 0.
std::vector<i32> from_10bit(std::initializer_list<i32> values) {
  // Undoes the 10-bit mid-level of 512 that the writers add: 0 becomes -512 and 1023 becomes 511.
  // With a shift above 0 the samples would have to be scaled up as well.
  std::vector<i32> samples;
  for (i32 v : values) samples.push_back(v - 512);
  return samples;
}

// ------------------------------------------------------------ plane writers

struct plane_case {
  u32 s;
  i32 x;
  u8 expected;
};

TEST(OutputWritersPlanes, EightBitRoundsShiftsAndClamps) {
  // Expected values follow clamp(((x + r) >> s) + 128, 0, 255), where r is half of 2^s, or 0 at s
  // = 0. For x = -3, s = 2: -3 + 2 = -1, shifted down to -1, giving 127. For x = 510: 512 >> 2 =
  // 128, giving 256 and so 255. In the last case the addition wraps to the most negative value,
  // which ends at 0 and not 255.
  const plane_case cases[] = {
      {2, -514, 0}, {2, -513, 0},  {2, 509, 255}, {2, 510, 255}, {2, -1, 128},       {2, -3, 127},
      {0, -129, 0}, {0, 127, 255}, {0, -128, 0},  {0, 0, 128},   {1, 2147483647, 0},
  };
  for_each_build(ZORVIK_BUILDS(write_plane_u8), [&](auto* fn) {
    for (const plane_case& c : cases) {
      // Each value once in the vector body and once in the scalar end.
      std::vector<i32> line(80, 0);
      line[3] = c.x;
      line[79] = c.x;
      // Sized to exactly one byte per sample, so a store that runs past the last sample falls
      // outside the buffer's own bytes.
      canary_output out(line.size());
      fn(out.data(), line.data(), c.s, static_cast<i32>(line.size()));
      ASSERT_TRUE(out.intact());
      EXPECT_EQ(out.data()[3], c.expected) << "x=" << c.x << " s=" << c.s;
      EXPECT_EQ(out.data()[79], c.expected) << "x=" << c.x << " s=" << c.s;
    }
  });
}

TEST(OutputWritersPlanes, EightBitLineOfTwentyClampsEverywhere) {
  for_each_build(ZORVIK_BUILDS(write_plane_u8), [&](auto* fn) {
    // Neither value fits in a signed 16-bit integer. If a build cut 40000 down to its low 16 bits
    // it would become -25536 and clamp to 0 instead of 255.
    for (i32 big : {100000, 40000}) {
      // Moves the large value through each position, so a lane that is swapped, dropped or
      // narrowed differently shows up by index. The surrounding -1 samples must stay at 127.
      for (std::size_t at = 0; at < 20; ++at) {
        std::vector<i32> line(20, -1);
        line[at] = big;
        canary_output out(20);
        fn(out.data(), line.data(), 0, 20);
        ASSERT_TRUE(out.intact());
        for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(out.data()[i], i == at ? 255 : 127) << "at " << at;
      }
    }
  });
}

// One input with the results of both 16-bit writers: write_plane_u16, which adds the mid-level,
// and write_plane_u16_nooffset, which does not.
struct plane16_case {
  u32 d;
  i32 x;
  u16 with_offset;
  u16 without_offset;
};

TEST(OutputWritersPlanes, SixteenBitOffsetAndNoOffset) {
  // At d = 10 the mid-level is 512 and the top is 1023, so x = 600 gives 1112, clamped to 1023,
  // with the offset and plain 600 without. Depths 0 and 17 lie outside 1 to 16: no mid-level is
  // added and the top is 65535, which makes the two columns equal.
  const plane16_case cases[] = {
      {10, -512, 0, 0},          {10, 511, 1023, 511},     {10, 600, 1023, 600},   {10, 0, 512, 0},
      {10, -5, 507, 0},          {10, 5, 517, 5},          {10, 2000, 1023, 1023}, {16, -32768, 0, 0},
      {16, 32767, 65535, 32767}, {0, 70000, 65535, 65535}, {17, 300, 300, 300},
  };
  const auto check = [&](auto* fn, bool offset) {
    for (const plane16_case& c : cases) {
      std::vector<i32> line(40, c.x);
      canary_output out(2 * line.size());
      fn(reinterpret_cast<u16*>(out.data()), line.data(), 0, static_cast<i32>(line.size()), c.d);
      ASSERT_TRUE(out.intact());
      const u16 expected = offset ? c.with_offset : c.without_offset;
      // The line holds one repeated value, so its two ends suffice: the first sample lies in the
      // part a vector loop would handle, and the last in the remainder, as 40 is not a multiple of
      // 16.
      for (std::size_t i : {std::size_t{0}, std::size_t{39}}) {
        const u16 got = static_cast<u16>(out.data()[2 * i] | out.data()[2 * i + 1] << 8);
        EXPECT_EQ(got, expected) << "d=" << c.d << " x=" << c.x << " offset=" << offset << " at " << i;
      }
    }
  };
  for_each_build(ZORVIK_BUILDS(write_plane_u16), [&](auto* fn) { check(fn, true); });
  for_each_build(ZORVIK_BUILDS(write_plane_u16_nooffset), [&](auto* fn) { check(fn, false); });
}

TEST(OutputWritersPlanes, WrappingSumAndEmptyWidths) {
  for_each_build(ZORVIK_BUILDS(write_plane_u16), [&](auto* fn) {
    std::vector<i32> line(33, INT32_MAX);
    canary_output out(2 * line.size());
    // With s = 1 the rounding term is 1, so INT32_MAX + 1 wraps to INT32_MIN. Shifted, that is
    // -2^30, and adding the mid-level 32768 leaves it far below zero, so each sample must be
    // written as 0.
    fn(reinterpret_cast<u16*>(out.data()), line.data(), 1, 33, 16);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out.data()[i], 0) << i;
    // A zero or negative width must write nothing. A build that turned n into an unsigned count
    // would take -1 for a huge line.
    for (i32 n : {0, -1}) {
      canary_output none(0);
      fn(reinterpret_cast<u16*>(none.data()), line.data(), 0, n, 10);
      EXPECT_TRUE(none.intact());
    }
  });
}

// clamp(((x + r) >> s) + m, 0, hi) with the addition wrapping, written from
// the formula for any depth d (m and hi as for the 16-bit planes).
u16 reference_plane_u16(i32 x, u32 s, u32 d, bool offset) {
  const bool depth_valid = d >= 1 && d <= 16;
  // An invalid depth falls back to the full 16-bit range with no mid-level, instead of shifting by
  // d - 1, which would be out of range for d = 0.
  const i64 hi = depth_valid ? (i64{1} << d) - 1 : 65535;
  const i64 m = offset && depth_valid ? i64{1} << (d - 1) : 0;
  // Half of the divisor 2^s, so that the right shift rounds to nearest. Shift 0 needs its own case
  // because s - 1 would wrap around as an unsigned value.
  const i64 r = s >= 1 ? i64{1} << (s - 1) : 0;
  // The addition is done in u32, where overflow is defined to wrap; in i32 it would be undefined
  // behaviour and the model could not stand as a reference.
  const i32 sum = static_cast<i32>(static_cast<u32>(x) + static_cast<u32>(r));
  // Widened to 64 bits before the mid-level is added, so only the rounding sum wraps. At s = 0, d
  // = 16, x = INT32_MAX the sum 2147483647 + 32768 stays positive and clamps to 65535.
  const i64 v = i64{sum >> s} + m;
  return static_cast<u16>(v < 0 ? 0 : (v > hi ? hi : v));
}

// The destination of a plane may start at any byte: every offset within two
// vector widths, odd ones included, every shift class (0, where the value is
// not narrowed before the mid-level is added, and the usual ones) and depths
// below, at and beyond 16. Bytes around the line stay untouched.
TEST(OutputWritersPlanes, SixteenBitAtEveryDestinationOffset) {
  // A fixed seed gives the same samples on each run, so a reported sample index can be reproduced.
  std::mt19937 rng(16);
  std::vector<i32> line(1931);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const u32 r = static_cast<u32>(rng());
    // Every third sample spans the full 32-bit range and reaches the wrap and both clamps. The
    // rest lie in [-2^21, 2^21), which at s = 10 becomes about -2048 to 2048, so many land inside
    // the 10-bit range as well as beyond it.
    line[i] = i % 3 == 0 ? static_cast<i32>(r) : static_cast<i32>(r % (1u << 22)) - (1 << 21);
  }
  const auto check = [&](auto* fn, bool offset) {
    for (u32 s : {0u, 1u, 2u, 10u, 31u}) {
      for (u32 d : {10u, 16u, 8u, 0u, 17u}) {
        for (i32 n : {1, 15, 16, 17, 31, 33, 100, 1931}) {
          for (std::size_t start = 0; start < 66; ++start) {
            constexpr u8 fill = 0xA5;
            const std::size_t bytes = 2 * static_cast<std::size_t>(n);
            // The 256 spare bytes cover up to 63 bytes of alignment and up to 65 of start offset,
            // leaving at least 128 filled bytes behind the line to catch overruns.
            std::vector<u8> buffer(bytes + 256, fill);
            // Distance to the next 64-byte boundary: an address 16 past one gives 48. The outer
            // remainder turns 64 into 0 when the buffer is already aligned. Without this step,
            // start would not give a known offset from a boundary, and the coverage would depend
            // on the allocator.
            const std::size_t aligned = (64 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 64) % 64;
            u8* dst = buffer.data() + aligned + start;
            fn(reinterpret_cast<u16*>(dst), line.data(), s, n, d);
            const std::string where = "s=" + std::to_string(s) + " d=" + std::to_string(d) + " n=" + std::to_string(n) +
                                      " offset=" + std::to_string(offset) + " destination at byte " +
                                      std::to_string(start) + " of 64";
            // The buffer is refilled for each call, so all bytes outside the line must still hold
            // the fill value. The bounds are checked before the samples, so a stray write is
            // reported as such.
            for (u8* p = buffer.data(); p < dst; ++p) ASSERT_EQ(*p, fill) << "wrote before the line, " << where;
            for (u8* p = dst + bytes; p < buffer.data() + buffer.size(); ++p) {
              ASSERT_EQ(*p, fill) << "wrote after the line, " << where;
            }
            for (i32 i = 0; i < n; ++i) {
              const u16 got = static_cast<u16>(dst[2 * i] | dst[2 * i + 1] << 8);
              ASSERT_EQ(got, reference_plane_u16(line[static_cast<std::size_t>(i)], s, d, offset))
                  << "sample " << i << ", " << where;
            }
          }
        }
      }
    }
  };
  for_each_build(ZORVIK_BUILDS(write_plane_u16), [&](auto* fn) { check(fn, true); });
  for_each_build(ZORVIK_BUILDS(write_plane_u16_nooffset), [&](auto* fn) { check(fn, false); });
}

// ------------------------------------------------------------ V210

// Lines of n pixels whose every sample converts to `value` at s = 0.
struct flat_lines {
  // Chroma lines get n samples too, more than the n / 2 that V210 reads, so these lines suit tests
  // of output and not of input bounds. The pointers in lines refer to this object's own vectors,
  // so a copied object would still point into the one it was copied from.
  std::vector<i32> y, cb, cr;
  const i32* lines[4];
  flat_lines(std::size_t n, i32 sample) : y(n, sample), cb(n, sample), cr(n, sample) {
    lines[0] = y.data();
    lines[1] = cb.data();
    lines[2] = cr.data();
    lines[3] = nullptr;
  }
};

TEST(OutputWritersV210, MidGreyFillsEveryFullWord) {
  for_each_build(ZORVIK_BUILDS(write_v210), [&](auto* fn) {
    flat_lines in(48, 0);
    canary_output out(32 * 4);
    fn(out.data(), in.lines, 0, 48, 0);
    ASSERT_TRUE(out.intact());
    // A sample of 0 converts to 512, or 0x200. Three such fields at bits 0, 10 and 20 give 0x200 |
    // 0x80000 | 0x20000000 = 0x20080200. Forty-eight pixels are eight blocks of six pixels in four
    // words, hence 32 words.
    for (std::size_t w = 0; w < 32; ++w) EXPECT_EQ(word_at(out, w), 0x20080200u) << w;
  });
}

TEST(OutputWritersV210, WordsWrittenPerWidth) {
  struct width_case {
    i32 n;
    std::size_t words;
  };
  // A pixel pair takes four fields (Cb, Y, Cr, Y) and a word holds three, so the count is 4 * (n /
  // 2) / 3 rounded up. For n = 16 that is 32 fields in 11 words; for n = 26, 52 fields in 18. An
  // odd n gives the same count as n - 1.
  const width_case cases[] = {{1, 0}, {2, 2}, {3, 2}, {4, 3}, {6, 4}, {7, 4}, {16, 11}, {24, 16}, {25, 16}, {26, 18}};
  for_each_build(ZORVIK_BUILDS(write_v210), [&](auto* fn) {
    for (const width_case& c : cases) {
      flat_lines in(32, 0);
      canary_output out(4 * c.words);
      fn(out.data(), in.lines, 0, c.n, 0);
      EXPECT_TRUE(out.intact()) << "n=" << c.n;
    }
  });
}

TEST(OutputWritersV210, IncompleteLastBlockKeepsMissingFieldsZero) {
  // Sixteen pixels: two blocks, then words 0 and 1 of the third and a word
  // with Cr of pair 1 and Y3 only.
  std::vector<i32> y(16), cb(8), cr(8);
  // The three components use separate ranges from 100, 300 and 600, so a wrong field in a word
  // tells which sample was put there.
  for (i32 i = 0; i < 16; ++i) y[i] = 100 + i - 512;
  for (i32 i = 0; i < 8; ++i) {
    cb[i] = 300 + i - 512;
    cr[i] = 600 + i - 512;
  }
  const i32* lines[4] = {y.data(), cb.data(), cr.data(), nullptr};
  const auto word = [](u32 a, u32 b, u32 c) { return a | b << 10 | c << 20; };
  for_each_build(ZORVIK_BUILDS(write_v210), [&](auto* fn) {
    canary_output out(44);
    fn(out.data(), lines, 0, 16, 0);
    ASSERT_TRUE(out.intact());
    EXPECT_EQ(word_at(out, 0), word(300, 100, 600));
    EXPECT_EQ(word_at(out, 1), word(101, 301, 102));
    EXPECT_EQ(word_at(out, 2), word(601, 103, 302));
    EXPECT_EQ(word_at(out, 3), word(104, 602, 105));
    // Words 8 to 10 form the third block, which starts at pixel 12 and so at chroma sample 6. Its
    // last word has no further Cb, and that field must be 0 and not the converted mid-level 512.
    EXPECT_EQ(word_at(out, 8), word(306, 112, 606));
    EXPECT_EQ(word_at(out, 9), word(113, 307, 114));
    EXPECT_EQ(word_at(out, 10), word(607, 115, 0));
  });
}

TEST(OutputWritersV210, ClippedAgainstFullScale) {
  struct clip_case {
    i32 x;
    u32 full, clipped;
  };
  // Full scale clamps to 0 to 1023, clipped output to 4 to 1019. For x = 511 the converted value
  // 1023 is kept or lowered to 1019; for x = -512 the value 0 is kept or raised to 4. The inputs
  // 507 and -508 land exactly on the clipped limits, and their inner neighbours must pass
  // unchanged.
  const clip_case cases[] = {{600, 1023, 1019}, {511, 1023, 1019}, {507, 1019, 1019}, {506, 1018, 1018},
                             {-600, 0, 4},      {-512, 0, 4},      {-508, 4, 4},      {-507, 5, 5}};
  for_each_build(ZORVIK_BUILDS(write_v210), [&](auto* fn) {
    for (const clip_case& c : cases) {
      // 26 pixels: a vector block and the scalar end.
      flat_lines in(26, c.x);
      for (i32 clipped : {0, 1}) {
        canary_output out(18 * 4);
        fn(out.data(), in.lines, 0, 26, clipped);
        const u32 v = clipped ? c.clipped : c.full;
        EXPECT_EQ(word_at(out, 0), v | v << 10 | v << 20) << "x=" << c.x << " clipped=" << clipped;
        // Word 16 is the first one after the 24 pixels that fill words 0 to 15. Word 17 would not
        // fit this comparison, since only one of its three fields holds a sample.
        EXPECT_EQ(word_at(out, 16), v | v << 10 | v << 20) << "x=" << c.x << " clipped=" << clipped;
      }
    }
  });
}

// ------------------------------------------------------------ UYVY10 and S210

TEST(OutputWritersPairs, OnePairWorkedExample) {
  // After conversion: Y0 = 0, Y1 = 1023, Cb = 512, Cr = 513.
  const std::vector<i32> y = from_10bit({0, 1023});
  const std::vector<i32> cb = from_10bit({512});
  const std::vector<i32> cr = from_10bit({513});
  const i32* lines[4] = {y.data(), cb.data(), cr.data(), nullptr};
  for_each_build(ZORVIK_BUILDS(write_uyvy10), [&](auto* fn) {
    canary_output out(5);
    fn(out.data(), lines, 0, 2);
    ASSERT_TRUE(out.intact());
    // Fields are packed from the least significant bit in the order Cb, Y0, Cr, Y1. Cb = 512 sets
    // only bit 9, giving 00 02. Cr = 513 starts at bit 20 and sets bits 20 and 29, giving 10 and
    // the 20 in E0. Y1 fills bits 30 to 39.
    EXPECT_EQ(bytes_of(out), (std::vector<u8>{0x00, 0x02, 0x10, 0xE0, 0xFF}));
  });
  for_each_build(ZORVIK_BUILDS(write_s210), [&](auto* fn) {
    canary_output out(5);
    fn(out.data(), lines, 0, 2);
    ASSERT_TRUE(out.intact());
    // The same four fields in the same order, but most significant bit first: 1000000000
    // 0000000000 1000000001 1111111111, cut into bytes as 80 00 08 07 FF.
    EXPECT_EQ(bytes_of(out), (std::vector<u8>{0x80, 0x00, 0x08, 0x07, 0xFF}));
  });
}

// An odd width: the last pixel is not written and the chroma sample of its
// pair is not read (the chroma lines end at a guard page after n / 2
// samples).
template <class Fn>
void check_odd_width_drops_last_pixel(Fn* fn, i32 n) {
  std::vector<i32> y(static_cast<std::size_t>(n), 0);
  std::vector<i32> chroma(static_cast<std::size_t>(n / 2), 0);
  guard_buffer gy = guard_buffer::copy_ending_at_guard(y.data(), 4 * y.size());
  guard_buffer gcb = guard_buffer::copy_ending_at_guard(chroma.data(), 4 * chroma.size());
  guard_buffer gcr = guard_buffer::copy_ending_at_guard(chroma.data(), 4 * chroma.size());
  const i32* lines[4] = {reinterpret_cast<const i32*>(gy.data()), reinterpret_cast<const i32*>(gcb.data()),
                         reinterpret_cast<const i32*>(gcr.data()), nullptr};
  // Five bytes per whole pair, as four 10-bit fields make 40 bits. For n = 9 that is four pairs
  // and 20 bytes; for n = 1 there is no pair and the output is empty.
  canary_output out(5 * static_cast<std::size_t>(n / 2));
  fn(out.data(), lines, 0, n);
  EXPECT_TRUE(out.intact()) << "n=" << n;
}

TEST(OutputWritersPairs, OddWidthDropsLastPixel) {
  // Apart from 1 and 3, each width is one more than a multiple of 8, so the odd pixel comes right
  // after full groups, where a build might still load a chroma sample for it.
  for (i32 n : {1, 3, 9, 17, 33, 65}) {
    for_each_build(ZORVIK_BUILDS(write_uyvy10), [&](auto* fn) { check_odd_width_drops_last_pixel(fn, n); });
    for_each_build(ZORVIK_BUILDS(write_s210), [&](auto* fn) { check_odd_width_drops_last_pixel(fn, n); });
  }
}

TEST(OutputWritersV210, OddWidthDropsLastPixel) {
  for (i32 n : {1, 3, 7, 25, 49}) {
    for_each_build(ZORVIK_BUILDS(write_v210), [&](auto* fn) {
      std::vector<i32> chroma(static_cast<std::size_t>(n / 2), 0);
      std::vector<i32> y(static_cast<std::size_t>(n), 0);
      guard_buffer gcb = guard_buffer::copy_ending_at_guard(chroma.data(), 4 * chroma.size());
      guard_buffer gcr = guard_buffer::copy_ending_at_guard(chroma.data(), 4 * chroma.size());
      const i32* lines[4] = {y.data(), reinterpret_cast<const i32*>(gcb.data()),
                             reinterpret_cast<const i32*>(gcr.data()), nullptr};
      const std::size_t pairs = static_cast<std::size_t>(n / 2);
      // Four fields per pair, divided by three per word and rounded up by the + 2. For n = 7:
      // three pairs, 12 fields, 4 words, so 16 bytes.
      canary_output out(4 * ((4 * pairs + 2) / 3));
      fn(out.data(), lines, 0, n, 0);
      EXPECT_TRUE(out.intact()) << "n=" << n;
    });
  }
}

// ------------------------------------------------------------ 4:4:4

TEST(OutputWriters444, SixteenPixelsAreFifteenWords) {
  std::vector<i32> y(16), cb(16), cr(16);
  for (i32 i = 0; i < 16; ++i) {
    y[i] = 10 * i - 512;
    cb[i] = 900 - i - 512;
    cr[i] = 3 * i + 1 - 512;
  }
  const i32* lines[4] = {y.data(), cb.data(), cr.data(), nullptr};
  for_each_build(ZORVIK_BUILDS(write_yuv10_444), [&](auto* fn) {
    canary_output yuv(60);
    fn(yuv.data(), lines, 0, 16, 0);
    ASSERT_TRUE(yuv.intact());
    // Sixteen pixels of three 10-bit fields are 480 bits, exactly 15 words. Unlike V210, fields
    // cross word borders: Y1 = 10 leaves its low two bits at the top of word 0 and its other eight
    // at the bottom of word 1, and Y2 is split four bits to six in the same way.
    EXPECT_EQ(word_at(yuv, 0), 0u | 900u << 10 | 1u << 20 | (10u & 3) << 30);
    EXPECT_EQ(word_at(yuv, 1), 10u >> 2 | 899u << 8 | 4u << 18 | (20u & 15) << 28);
    canary_output uyv(60);
    fn(uyv.data(), lines, 0, 16, 1);
    ASSERT_TRUE(uyv.intact());
    // Cb0 | Y0 << 10 | Cr0 << 20 | (Cb1 & 3) << 30.
    EXPECT_EQ(word_at(uyv, 0), 900u | 0u << 10 | 1u << 20 | (899u & 3) << 30);
  });
}

TEST(OutputWriters444, S410StartsWithFirstPixelMostSignificantFirst) {
  const std::vector<i32> y = from_10bit({0});
  const std::vector<i32> cb = from_10bit({1023});
  const std::vector<i32> cr = from_10bit({341});
  const i32* lines[4] = {y.data(), cb.data(), cr.data(), nullptr};
  for_each_build(ZORVIK_BUILDS(write_s410), [&](auto* fn) {
    canary_output out(4);  // ceil(30 / 8) bytes for one pixel
    fn(out.data(), lines, 0, 1);
    ASSERT_TRUE(out.intact());
    // Cb 1111111111, Y 0000000000, Cr 0101010101, then two zero bits.
    EXPECT_EQ(bytes_of(out), (std::vector<u8>{0xFF, 0xC0, 0x05, 0x54}));
  });
}

// Bytes written for widths with an incomplete last group, among them a
// reduced-resolution width of 968 pixels whose default line size is 3632
// bytes; every source line ends at a guard page after exactly n samples.
TEST(OutputWriters444, BytesWrittenPerWidth) {
  struct width_case {
    i32 n;
    std::size_t yuv_bytes, s410_bytes;
  };
  // The yuv writer stores whole 32-bit words, while write_s410 stops at the last byte it needs.
  // For n = 15 the 450 bits take 15 words, or 60 bytes, against 57 bytes. For n = 968 the 29040
  // bits take 3632 against 3630.
  const width_case cases[] = {{1, 4, 4},    {2, 8, 8},      {15, 60, 57},      {16, 60, 60},
                              {17, 64, 64}, {31, 120, 117}, {968, 3632, 3630}, {1921, 7204, 7204}};
  for (const width_case& c : cases) {
    const std::size_t n = static_cast<std::size_t>(c.n);
    std::vector<i32> zeros(n, 0);
    guard_buffer g[3] = {guard_buffer::copy_ending_at_guard(zeros.data(), 4 * n),
                         guard_buffer::copy_ending_at_guard(zeros.data(), 4 * n),
                         guard_buffer::copy_ending_at_guard(zeros.data(), 4 * n)};
    const i32* lines[4] = {reinterpret_cast<const i32*>(g[0].data()), reinterpret_cast<const i32*>(g[1].data()),
                           reinterpret_cast<const i32*>(g[2].data()), nullptr};
    // Ties the expected sizes to the line size formula: for n = 968, 969 * 15 >> 4 = 908 words, or
    // 3632 bytes. If the two differed, a line of the default size could be too short for what the
    // writer stores.
    EXPECT_EQ(c.yuv_bytes, 4 * static_cast<std::size_t>(((c.n + 1) * 15) >> 4)) << "default line size, n=" << c.n;
    for_each_build(ZORVIK_BUILDS(write_yuv10_444), [&](auto* fn) {
      canary_output out(c.yuv_bytes);
      fn(out.data(), lines, 0, c.n, 1);
      EXPECT_TRUE(out.intact()) << "n=" << c.n;
    });
    for_each_build(ZORVIK_BUILDS(write_s410), [&](auto* fn) {
      canary_output out(c.s410_bytes);
      fn(out.data(), lines, 0, c.n);
      EXPECT_TRUE(out.intact()) << "n=" << c.n;
    });
  }
}

TEST(OutputWriters444, UnimplementedOrderPrintsOnceAndPacksYuv) {
  std::vector<i32> y(40), cb(40), cr(40);
  for (i32 i = 0; i < 40; ++i) {
    y[i] = 7 * i - 300;
    cb[i] = 300 - 5 * i;
    cr[i] = 11 * i - 200;
  }
  const i32* lines[4] = {y.data(), cb.data(), cr.data(), nullptr};
  for_each_build(ZORVIK_BUILDS(write_yuv10_444), [&](auto* fn) {
    canary_output expected(4 * ((41 * 15) >> 4));
    // The same build's output for order 0 is the expected result, so this test compares orders
    // only. It runs before the capture starts, so anything it printed would not count towards the
    // message checked below.
    fn(expected.data(), lines, 0, 40, 0);
    canary_output out(expected.size());
    testing::internal::CaptureStderr();
    fn(out.data(), lines, 0, 40, 2);
    const std::string printed = testing::internal::GetCapturedStderr();
    // The whole captured text is compared, so a missing message fails, and so does one repeated
    // for each group of the 40 pixels. Each build in the loop must print it for its own call.
    EXPECT_EQ(printed, "Unimplemented packing order - YUV used by default\n");
    EXPECT_EQ(bytes_of(out), bytes_of(expected));
  });
}

// ------------------------------------------------------------ dispatch

TEST(OutputWritersDispatch, EntriesReachAWorkingBuild) {
  const std::vector<i32> y = from_10bit({0, 1023, 5, 6});
  const std::vector<i32> cb = from_10bit({512, 7});
  const std::vector<i32> cr = from_10bit({513, 8});
  const i32* lines[4] = {y.data(), cb.data(), cr.data(), nullptr};
  canary_output uyvy(10);
  dispatch_call(kernel_dispatch_table::write_uyvy10, uyvy.data(), lines, 0u, 4);
  ASSERT_TRUE(uyvy.intact());
  // The first pair repeats the values of OnePairWorkedExample, so its five bytes are known. The
  // second pair is covered only by the size check.
  EXPECT_EQ(std::vector<u8>(uyvy.data(), uyvy.data() + 5), (std::vector<u8>{0x00, 0x02, 0x10, 0xE0, 0xFF}));

  canary_output plane(4);
  dispatch_call(kernel_dispatch_table::write_plane_u8, plane.data(), y.data(), 2u, 4);
  ASSERT_TRUE(plane.intact());
  // The 10-bit source values 0, 1023, 5 and 6 are the samples -512, 511, -507 and -506. At s = 2
  // the third gives -505 >> 2 = -127, plus 128 = 1, and the second reaches 256 and clamps to 255.
  EXPECT_EQ(bytes_of(plane), (std::vector<u8>{0, 255, 1, 2}));

  canary_output plane16(8);
  const i32 samples16[4] = {-512, 511, 600, 0};
  dispatch_call(kernel_dispatch_table::write_plane_u16, reinterpret_cast<u16*>(plane16.data()), samples16, 0u, 4, 10u);
  ASSERT_TRUE(plane16.intact());
  // The samples become 0, 1023, 1023 and 512 at depth 10, each stored low byte first, so 1023
  // reads FF 03 and 512 reads 00 02.
  EXPECT_EQ(bytes_of(plane16), (std::vector<u8>{0, 0, 0xFF, 0x03, 0xFF, 0x03, 0x00, 0x02}));
}

}  // namespace
}  // namespace zorvik::test
