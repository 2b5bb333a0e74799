// The input readers against the output writers: component lines written by
// the writers (tested against their own references) come back unchanged
// through every build of the readers; the writer's line ends at a guard
// page and every component line has canaries right after the samples it may
// receive. Beside that: fixed vectors worked by hand, the unknown-order line
// on the standard error stream, and calls through the dispatch entries.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dispatch/dispatch_table.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"
#include "support/test_encoder.h"

namespace zorvik::test {
namespace {

using lines_fn = void (*)(i32* const*, const u8*, u32, i32);
using order_fn = void (*)(i32* const*, const u8*, u32, i32, i32);
using plane_u8_fn = void (*)(i32*, const u8*, u32, i32);
using plane_u16_fn = void (*)(i32*, const u16*, u32, i32, u32);

// One build's readers (rgb8 and rgb8_scalar null in the AVX-512 build, which
// has none).
struct reader_build {
  const char* name;
  isa needs;
  lines_fn uyvy8, v210, uyvy10, s210;
  order_fn yuv10_444;
  lines_fn s410;
  plane_u8_fn plane_u8;
  plane_u16_fn plane_u16;
  order_fn argb;
  lines_fn rgb8, rgb8_scalar;
};

const reader_build builds[] = {
    {"baseline", isa::base, read_uyvy8, read_v210, read_uyvy10, read_s210, read_yuv10_444, read_s410, read_plane_u8,
     read_plane_u16, read_argb, read_rgb8, read_rgb8_scalar},
    {"avx2", isa::avx2, read_uyvy8_avx2, read_v210_avx2, read_uyvy10_avx2, read_s210_avx2, read_yuv10_444_avx2,
     read_s410_avx2, read_plane_u8_avx2, read_plane_u16_avx2, read_argb_avx2, read_rgb8_avx2, read_rgb8_scalar_avx2},
    {"avx512", isa::avx512, read_uyvy8_avx512, read_v210_avx512, read_uyvy10_avx512, read_s210_avx512,
     read_yuv10_444_avx512, read_s410_avx512, read_plane_u8_avx512, read_plane_u16_avx512, read_argb_avx512, nullptr,
     nullptr},
};

class InputReaders : public ::testing::TestWithParam<reader_build> {
 protected:
  void SetUp() override {
    if (!cpu_has(GetParam().needs)) GTEST_SKIP() << "this CPU lacks " << isa_name(GetParam().needs);
  }
};

std::vector<i32> round_trip_widths() {
  std::vector<i32> w;
  for (i32 n = 0; n <= 50; ++n) w.push_back(n);
  for (i32 n : {95, 96, 97, 191, 192, 193}) w.push_back(n);
  return w;
}

// A component line of `n` samples that a writer at shift s writes exactly:
// (v - mid) << s for raw v in [0, max].
std::vector<i32> exact_samples(std::mt19937_64& rng, std::size_t n, i32 mid, i32 max, u32 s) {
  std::vector<i32> line(n);
  for (i32& x : line) x = static_cast<i32>(static_cast<i64>(rng() % (max + 1)) - mid) * (i32{1} << s);
  return line;
}

// Destination lines of exactly the given lengths with canaries after them.
struct read_lines {
  canary_output out[3];
  i32* at[3];
  read_lines(std::size_t y, std::size_t cb, std::size_t cr)
      : out{canary_output(4 * y), canary_output(4 * cb), canary_output(4 * cr)},
        at{reinterpret_cast<i32*>(out[0].data()), reinterpret_cast<i32*>(out[1].data()),
           reinterpret_cast<i32*>(out[2].data())} {}
  std::vector<i32> line(int c) {
    std::vector<i32> v(out[c].size() / 4);
    if (!v.empty()) std::memcpy(v.data(), out[c].data(), out[c].size());
    return v;
  }
  bool intact() const { return out[0].intact() && out[1].intact() && out[2].intact(); }
};

// Writes the lines with `write(dst, lines)` into `line_bytes` bytes (exactly
// what the writer writes), moves them to a guard page, and returns them.
template <class Write>
guard_buffer written_line(std::size_t line_bytes, Write write) {
  std::vector<u8> bytes(line_bytes + 64, 0);
  write(bytes.data());
  for (std::size_t i = line_bytes; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << "writer wrote past its line";
  return guard_buffer::copy_ending_at_guard(bytes.data(), line_bytes);
}

std::string where(const char* what, i32 n, u32 s) {
  return std::string(what) + " n=" + std::to_string(n) + " s=" + std::to_string(s);
}

TEST_P(InputReaders, PairPackingsComeBackFromTheirWriters) {
  std::mt19937_64 rng(11);
  struct pair_case {
    const char* name;
    lines_fn read;
    std::size_t (*bytes)(std::size_t pairs);
    void (*write)(u8*, const i32* const*, u32, i32);
    i32 mid, max;
  };
  const pair_case cases[] = {
      {"UYVY8", GetParam().uyvy8, [](std::size_t p) { return 4 * p; },
       [](u8* d, const i32* const* l, u32 s, i32 n) { write_uyvy8(d, l, s, n, 0); }, 128, 255},
      {"UYVY10", GetParam().uyvy10, [](std::size_t p) { return 5 * p; }, write_uyvy10, 512, 1023},
      {"S210", GetParam().s210, [](std::size_t p) { return 5 * p; }, write_s210, 512, 1023},
  };
  for (const pair_case& c : cases) {
    for (i32 n : round_trip_widths()) {
      for (u32 s : {0u, 2u, 6u}) {
        const std::size_t pairs = static_cast<std::size_t>(n) / 2;
        const std::vector<i32> y = exact_samples(rng, 2 * pairs, c.mid, c.max, s);
        const std::vector<i32> cb = exact_samples(rng, pairs, c.mid, c.max, s);
        const std::vector<i32> cr = exact_samples(rng, pairs, c.mid, c.max, s);
        const i32* in[4] = {y.data(), cb.data(), cr.data(), nullptr};
        guard_buffer src = written_line(c.bytes(pairs), [&](u8* d) { c.write(d, in, s, n); });
        read_lines out(2 * pairs, pairs, pairs);
        c.read(out.at, src.data(), s, n);
        ASSERT_TRUE(out.intact()) << where(c.name, n, s);
        ASSERT_EQ(out.line(0), y) << where(c.name, n, s);
        ASSERT_EQ(out.line(1), cb) << where(c.name, n, s);
        ASSERT_EQ(out.line(2), cr) << where(c.name, n, s);
      }
    }
  }
}

// The V210 writer packs pixel pairs; the reader of an odd width also takes
// the unpaired pixel's Y and Cb, from the zero fields of the line's last
// word (the line's words hold them: a line is whole words).
TEST_P(InputReaders, V210ComesBackFromItsWriter) {
  std::mt19937_64 rng(12);
  for (i32 n : round_trip_widths()) {
    for (u32 s : {0u, 2u, 6u}) {
      const std::size_t pairs = static_cast<std::size_t>(n) / 2;
      const bool odd = n % 2 != 0;
      std::vector<i32> y = exact_samples(rng, 2 * pairs, 512, 1023, s);
      std::vector<i32> cb = exact_samples(rng, pairs, 512, 1023, s);
      const std::vector<i32> cr = exact_samples(rng, pairs, 512, 1023, s);
      const i32* in[4] = {y.data(), cb.data(), cr.data(), nullptr};
      const std::size_t written = 4 * ((4 * pairs + 2) / 3);
      // The words that carry every sample of n pixels: 4 per 6 pixels, then
      // (2r + 2) / 3 for r more.
      const std::size_t r = static_cast<std::size_t>(n) % 6;
      const std::size_t needed = 16 * (static_cast<std::size_t>(n) / 6) + 4 * ((2 * r + 2) / 3) * (r > 0 ? 1 : 0);
      guard_buffer src = written_line(std::max(written, needed), [&](u8* d) { write_v210(d, in, s, n, 0); });
      if (odd) {
        y.push_back(-512 * (i32{1} << s));
        cb.push_back(-512 * (i32{1} << s));
      }
      read_lines out(y.size(), cb.size(), cr.size());
      GetParam().v210(out.at, src.data(), s, n);
      ASSERT_TRUE(out.intact()) << where("V210", n, s);
      ASSERT_EQ(out.line(0), y) << where("V210", n, s);
      ASSERT_EQ(out.line(1), cb) << where("V210", n, s);
      ASSERT_EQ(out.line(2), cr) << where("V210", n, s);
    }
  }
}

// The 4:4:4 packings at every width, partial last groups included: the
// writers' lines end where the last pixel's bits (or word) end, and the
// readers stay within them.
TEST_P(InputReaders, Packings444ComeBackFromTheirWriters) {
  std::mt19937_64 rng(13);
  struct case_444 {
    const char* name;
    i32 order;  // -1: S410
    std::size_t (*bytes)(std::size_t n);
  };
  const case_444 cases[] = {
      {"YUV10_444", 0, [](std::size_t n) { return 60 * (n / 16) + 4 * ((30 * (n % 16) + 31) / 32); }},
      {"UYV10_444", 1, [](std::size_t n) { return 60 * (n / 16) + 4 * ((30 * (n % 16) + 31) / 32); }},
      {"S410", -1, [](std::size_t n) { return (30 * n + 7) / 8; }},
  };
  for (const case_444& c : cases) {
    for (i32 n : round_trip_widths()) {
      for (u32 s : {0u, 2u, 6u}) {
        const std::size_t w = static_cast<std::size_t>(n);
        const std::vector<i32> y = exact_samples(rng, w, 512, 1023, s);
        const std::vector<i32> cb = exact_samples(rng, w, 512, 1023, s);
        const std::vector<i32> cr = exact_samples(rng, w, 512, 1023, s);
        const i32* in[4] = {y.data(), cb.data(), cr.data(), nullptr};
        guard_buffer src = written_line(c.bytes(w), [&](u8* d) {
          if (c.order < 0) {
            write_s410(d, in, s, n);
          } else {
            write_yuv10_444(d, in, s, n, c.order);
          }
        });
        read_lines out(w, w, w);
        if (c.order < 0) {
          GetParam().s410(out.at, src.data(), s, n);
        } else {
          GetParam().yuv10_444(out.at, src.data(), s, n, c.order);
        }
        ASSERT_TRUE(out.intact()) << where(c.name, n, s);
        ASSERT_EQ(out.line(0), y) << where(c.name, n, s);
        ASSERT_EQ(out.line(1), cb) << where(c.name, n, s);
        ASSERT_EQ(out.line(2), cr) << where(c.name, n, s);
      }
    }
  }
}

TEST_P(InputReaders, PlanesComeBackFromTheirWriters) {
  std::mt19937_64 rng(14);
  for (i32 n : round_trip_widths()) {
    for (u32 s : {0u, 2u, 6u}) {
      const std::size_t w = static_cast<std::size_t>(n);
      const std::vector<i32> eight = exact_samples(rng, w, 128, 255, s);
      guard_buffer src8 = written_line(w, [&](u8* d) { write_plane_u8(d, eight.data(), s, n); });
      read_lines out8(w, 0, 0);
      GetParam().plane_u8(out8.at[0], src8.data(), s, n);
      ASSERT_TRUE(out8.intact()) << where("8-bit plane", n, s);
      ASSERT_EQ(out8.line(0), eight) << where("8-bit plane", n, s);
      for (u32 depth : {10u, 16u}) {
        const i32 mid = i32{1} << (depth - 1);
        const std::vector<i32> wide = exact_samples(rng, w, mid, 2 * mid - 1, depth == 16 ? 0 : s);
        const u32 shift = depth == 16 ? 0 : s;
        guard_buffer src16 = written_line(
            2 * w, [&](u8* d) { write_plane_u16(reinterpret_cast<u16*>(d), wide.data(), shift, n, depth); });
        read_lines out16(w, 0, 0);
        GetParam().plane_u16(out16.at[0], reinterpret_cast<const u16*>(src16.data()), shift, n, depth);
        ASSERT_TRUE(out16.intact()) << where("16-bit plane", n, shift) << " depth " << depth;
        ASSERT_EQ(out16.line(0), wide) << where("16-bit plane", n, shift) << " depth " << depth;
      }
    }
  }
}

// The forward transform of the model, written from the formulas.
void forward_rct(u32 r, u32 g, u32 b, u32 s, i32* y, i32* cb, i32* cr) {
  const i64 R = (i64{r} - 128) << s, G = (i64{g} - 128) << s, B = (i64{b} - 128) << s;
  const i64 sum = R + 2 * G + B;
  *y = static_cast<i32>(sum >= 0 ? sum / 4 : -((-sum + 3) / 4));  // rounding toward minus infinity
  *cb = static_cast<i32>(B - G);
  *cr = static_cast<i32>(R - G);
}

// RGB bytes through the forward transform of the readers and the inverse
// transform of the writers come back unchanged, and the readers' lines
// equal the transform of the model.
TEST_P(InputReaders, RgbBytesComeBackThroughBothTransforms) {
  std::mt19937_64 rng(15);
  struct rgb_case {
    const char* name;
    u32 bytes_per;
    int r, g, b;  // byte positions in a pixel
    i32 flag;     // -1: RGB8
  };
  const rgb_case cases[] = {{"ARGB", 4, 1, 2, 3, 0}, {"BGRA", 4, 2, 1, 0, 1}, {"RGB8", 3, 0, 1, 2, -1}};
  for (const rgb_case& c : cases) {
    const std::vector<lines_fn> rgb8_readers = {GetParam().rgb8, GetParam().rgb8_scalar};
    if (c.flag < 0 && GetParam().rgb8 == nullptr) continue;
    for (i32 n : round_trip_widths()) {
      for (u32 s : {0u, 2u, 6u}) {
        const std::size_t w = static_cast<std::size_t>(n);
        std::vector<u8> pixels(c.bytes_per * w);
        for (u8& b : pixels) b = static_cast<u8>(rng());
        if (c.bytes_per == 4) {
          for (std::size_t x = 0; x < w; ++x) pixels[4 * x + (c.flag == 0 ? 0 : 3)] = 255;  // the writer's alpha
        }
        std::vector<i32> y(w), cb(w), cr(w);
        for (std::size_t x = 0; x < w; ++x) {
          const u8* p = pixels.data() + c.bytes_per * x;
          forward_rct(p[c.r], p[c.g], p[c.b], s, &y[x], &cb[x], &cr[x]);
        }
        const i32* in[4] = {y.data(), cb.data(), cr.data(), nullptr};
        guard_buffer src = written_line(pixels.size(), [&](u8* d) {
          if (c.flag < 0) {
            write_rgb8(d, in, s, n);
          } else {
            write_argb(d, in, s, n, c.flag, 3);
          }
        });
        ASSERT_TRUE(pixels.empty() || std::memcmp(src.data(), pixels.data(), pixels.size()) == 0)
            << where(c.name, n, s);
        const std::size_t runs = c.flag < 0 ? rgb8_readers.size() : 1;
        for (std::size_t k = 0; k < runs; ++k) {
          read_lines out(w, w, w);
          if (c.flag < 0) {
            rgb8_readers[k](out.at, src.data(), s, n);
          } else {
            GetParam().argb(out.at, src.data(), s, n, c.flag);
          }
          ASSERT_TRUE(out.intact()) << where(c.name, n, s);
          ASSERT_EQ(out.line(0), y) << where(c.name, n, s);
          ASSERT_EQ(out.line(1), cb) << where(c.name, n, s);
          ASSERT_EQ(out.line(2), cr) << where(c.name, n, s);
        }
      }
    }
  }
}

// Values worked by hand.
TEST_P(InputReaders, FixedVectors) {
  const reader_build& b = GetParam();
  {
    // ARGB (any, 255, 0, 0): R' = 127, G' = B' = -128, Y = (127 - 256 - 128) >> 2 = -65.
    const u8 argb[4] = {17, 255, 0, 0};
    const u8 bgra[4] = {0, 0, 255, 17};
    for (const auto& [bytes, flag] : {std::pair{argb, 0}, std::pair{bgra, 1}}) {
      i32 y = 0, cb = 0, cr = 0;
      i32* lines[3] = {&y, &cb, &cr};
      b.argb(lines, bytes, 0, 1, flag);
      EXPECT_EQ(y, -65) << "flag " << flag;
      EXPECT_EQ(cb, 0) << "flag " << flag;
      EXPECT_EQ(cr, 255) << "flag " << flag;
    }
  }
  {
    // UYVY10 fields 0 (Cb), 512 (Y0), 1023 (Cr), 1 (Y1): 0 | 512 << 10 | 1023 << 20 | 1 << 30.
    const u64 v = u64{512} << 10 | u64{1023} << 20 | u64{1} << 30;
    u8 bytes[5];
    for (int i = 0; i < 5; ++i) bytes[i] = static_cast<u8>(v >> (8 * i));
    i32 y[2] = {}, cb = 0, cr = 0;
    i32* lines[3] = {y, &cb, &cr};
    b.uyvy10(lines, bytes, 3, 2);
    EXPECT_EQ(cb, -512 * 8);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(cr, 511 * 8);
    EXPECT_EQ(y[1], -511 * 8);
  }
  {
    // V210 with bits 30-31 set in every word; 5 pixels: Y0-Y4, Cb0-Cb2, Cr0-Cr1.
    u8 words[16];
    for (u32 w = 0; w < 4; ++w) {
      const u32 word = 0xC0000000u | (3 * w + 2) << 20 | (3 * w + 1) << 10 | (3 * w);
      std::memcpy(words + 4 * w, &word, 4);
    }
    read_lines out(5, 3, 2);
    b.v210(out.at, words, 0, 5);
    ASSERT_TRUE(out.intact());
    EXPECT_EQ(out.line(0), (std::vector<i32>{1 - 512, 3 - 512, 5 - 512, 7 - 512, 9 - 512}));
    EXPECT_EQ(out.line(1), (std::vector<i32>{0 - 512, 4 - 512, 8 - 512}));
    EXPECT_EQ(out.line(2), (std::vector<i32>{2 - 512, 6 - 512}));
    read_lines one(1, 1, 0);
    b.v210(one.at, words, 0, 1);
    ASSERT_TRUE(one.intact());
    EXPECT_EQ(one.line(0), std::vector<i32>{1 - 512});
    EXPECT_EQ(one.line(1), std::vector<i32>{-512});
  }
  {
    // Byte 128 gives 0; a shift of 32 or more gives 0; a 16-bit plane of
    // depth 10 subtracts 512, of depth 0 or above 16 nothing.
    const u8 bytes[3] = {128, 0, 255};
    i32 out[3];
    b.plane_u8(out, bytes, 1, 3);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], -256);
    EXPECT_EQ(out[2], 254);
    b.plane_u8(out, bytes, 32, 3);
    EXPECT_EQ(out[1], 0);
    const u16 wide[1] = {1000};
    i32 v = 0;
    b.plane_u16(&v, wide, 0, 1, 10);
    EXPECT_EQ(v, 488);
    b.plane_u16(&v, wide, 0, 1, 0);
    EXPECT_EQ(v, 1000);
    b.plane_u16(&v, wide, 0, 1, 17);
    EXPECT_EQ(v, 1000);
  }
}

// An unknown packing order is read as YUV, and every part of the line's
// chain that sees it reports it: the body and the tail in the baseline
// build, the AVX2 body, the baseline build and the tail in the vector
// builds; at width 0 the body alone.
TEST_P(InputReaders, UnknownOrderIsReportedAndReadAsYuv) {
  const bool vector_build = GetParam().needs != isa::base;
  const std::string line = "Unimplemented packing order - YUV used by default\n";
  std::vector<u8> bytes(30 * 8, 0x5A);
  for (i32 n : {0, 1, 7, 40}) {
    read_lines a(40, 40, 40), b(40, 40, 40);
    GetParam().yuv10_444(a.at, bytes.data(), 1, n, 0);
    testing::internal::CaptureStderr();
    GetParam().yuv10_444(b.at, bytes.data(), 1, n, 5);
    const std::string printed = testing::internal::GetCapturedStderr();
    std::string expected;
    const int times = n == 0 ? 1 : (vector_build ? 3 : 2);
    for (int k = 0; k < times; ++k) expected += line;
    EXPECT_EQ(printed, expected) << "n=" << n;
    EXPECT_EQ(a.line(0), b.line(0)) << "n=" << n;
    EXPECT_EQ(a.line(1), b.line(1)) << "n=" << n;
    EXPECT_EQ(a.line(2), b.line(2)) << "n=" << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, InputReaders, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<reader_build>& info) { return info.param.name; });

// The dispatch entries resolve to a build and give its samples.
TEST(InputReaderEntries, CallThroughTheTable) {
  std::vector<u8> bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(37 * i + 5);
  i32 y[12], cb[12], cr[12], ey[12], ecb[12], ecr[12];
  i32* got[3] = {y, cb, cr};
  i32* want[3] = {ey, ecb, ecr};
  dispatch_call(kernel_dispatch_table::read_v210, got, bytes.data(), 2u, 12);
  read_v210(want, bytes.data(), 2, 12);
  EXPECT_EQ(0, std::memcmp(y, ey, sizeof y));
  EXPECT_EQ(0, std::memcmp(cb, ecb, 6 * sizeof(i32)));
  dispatch_call(kernel_dispatch_table::read_rgb8, got, bytes.data(), 0u, 12);
  read_rgb8_scalar(want, bytes.data(), 0, 12);
  EXPECT_EQ(0, std::memcmp(y, ey, sizeof y));
  EXPECT_EQ(0, std::memcmp(cr, ecr, sizeof cr));
  EXPECT_NE(dispatch_chosen_build(dispatch_entry_id::read_v210), dispatch_build::unresolved);
  EXPECT_NE(dispatch_chosen_build(dispatch_entry_id::read_rgb8), dispatch_build::unresolved);
}

}  // namespace
}  // namespace zorvik::test

namespace zorvik::test {
namespace {

// The test-side encoder's raw-picture path: pictures written line by line
// with the output writers come back as the image they were written from.
TEST(PackedPictures, ComeBackAsTheirImage) {
  struct format_case {
    u32 format;
    bool chroma_422, rgb;
  };
  for (const format_case& c : {format_case{3, true, false}, format_case{9, true, false}, format_case{14, false, false},
                               format_case{12, false, true}, format_case{0, false, true}}) {
    const u32 w = 14, h = 3;
    const encoder_image img = make_test_image(w, h, c.format == 12 || c.format == 0 ? 8 : 10, 3, c.chroma_422, 5);
    packed_picture p;
    p.format = c.format;
    p.width = w;
    p.height = h;
    const size_t stride = packed_picture_size(p) / h;
    std::vector<u8> bytes(packed_picture_size(p), 0);
    for (u32 y = 0; y < h; ++y) {
      std::vector<i32> line[3];
      for (u32 k = 0; k < 3; ++k) {
        for (u32 x = 0; x < img.component_width(k); ++x) line[k].push_back(i32(img.at(k, x, y)) - (c.rgb ? 128 : 512));
      }
      if (c.rgb) {  // R, G, B planes to the Y, Cb, Cr the writers take
        for (u32 x = 0; x < w; ++x) {
          const i32 r = line[0][x], g = line[1][x], b = line[2][x];
          line[0][x] = (r + 2 * g + b) >> 2;
          line[1][x] = b - g;
          line[2][x] = r - g;
        }
      }
      const i32* in[4] = {line[0].data(), line[1].data(), line[2].data(), nullptr};
      u8* dst = bytes.data() + stride * y;
      if (c.format == 3) write_v210(dst, in, 0, i32(w), 0);
      if (c.format == 9) write_uyvy10(dst, in, 0, i32(w));
      if (c.format == 14) write_s410(dst, in, 0, i32(w));
      if (c.format == 12) write_rgb8(dst, in, 0, i32(w));
      if (c.format == 0) write_argb(dst, in, 0, i32(w), 0, 3);
    }
    encoder_image back;
    bool rgb = false;
    std::string error;
    ASSERT_TRUE(image_from_packed(p, bytes, &back, &rgb, &error)) << error;
    EXPECT_EQ(rgb, c.rgb) << "format " << c.format;
    EXPECT_EQ(back.chroma_422, c.chroma_422) << "format " << c.format;
    EXPECT_EQ(back.planes, img.planes) << "format " << c.format;
  }
  packed_picture wrong;
  wrong.format = 3;
  wrong.width = 4;
  wrong.height = 1;
  encoder_image back;
  std::string error;
  EXPECT_FALSE(image_from_packed(wrong, std::vector<u8>(3), &back, nullptr, &error));
  wrong.format = 16;
  EXPECT_FALSE(image_from_packed(wrong, std::vector<u8>(3), &back, nullptr, &error));
}

}  // namespace
}  // namespace zorvik::test
