// Reference models of the sixteen output formats.
//
// writer_model: one output line from component lines, written from the
// writers' formulas (the common conversion, the 10-bit field streams, the
// UYVY8 colour conversion of each build chain, the inverse colour transform of
// the RGB writers). The kernel harness checks every writer build against
// these, and the whole-frame reference below builds on them.
//
// reference_output: the bytes a whole decoded frame should hold in a given
// output format, from the whole-frame reference model's component planes.
#pragma once
#include <cstddef>
#include <vector>

#include "base/base.h"
#include "support/test_encoder.h"

namespace zorvik::test {

namespace writer_model {

// ------------------------------------------------------------ common arithmetic

// The common conversion in 64-bit arithmetic: wrapping add of the rounding
// constant, arithmetic shift, then the mid-level and the clamp without any
// further wrap.
i64 convert(i32 x, u32 s, i64 mid, i64 lo, i64 hi);
i64 convert10(i32 x, u32 s, bool clipped);

i32 wrap(i64 v);
// (x + r) >> s, the sum wrapping to 32 bits.
i64 shifted(i32 x, u32 s, i64 r);
// 2^(s-1), or 0 for s = 0.
i64 usual_round(u32 s);
i64 clamp64(i64 v, i64 lo, i64 hi);
// An 8-bit output value around mid-level 128.
u8 byte_of(i32 x, u32 s, i64 r);

struct rgb {
  i32 r, g, b;
};
// The inverse reversible colour transform in 32-bit two's complement.
rgb inverse_rct(i32 y, i32 cb, i32 cr);

// ------------------------------------------------------------ packed 10-bit

// A stream of 10-bit fields written bit by bit into `bytes` bytes (the rest
// zero): least significant bit first (field j takes stream bits 10j to
// 10j + 9, bit 0 of a byte first) or most significant bit first (the top bit
// of field 0 is the top bit of byte 0).
std::vector<u8> field_stream(const std::vector<i64>& fields, std::size_t bytes, bool msb_first);

// The 4:2:2 field sequence Cb0 Y0 Cr0 Y1 Cb1 Y2 ... of `pairs` pairs.
std::vector<i64> pair_fields(const std::vector<i32>& y, const std::vector<i32>& cb, const std::vector<i32>& cr,
                             std::size_t pairs, u32 s, bool clipped);

// V210: the pair field sequence, three fields per little-endian word in bits
// 0-9, 10-19, 20-29; an incomplete last word keeps its missing fields zero.
std::vector<u8> v210_line(const std::vector<i32>& y, const std::vector<i32>& cb, const std::vector<i32>& cr,
                          std::size_t n, u32 s, bool clipped);

// UYVY10 (least significant bit first) and S210 (most significant bit
// first): 40 bits per pair.
std::vector<u8> pairs_line(const std::vector<i32>& y, const std::vector<i32>& cb, const std::vector<i32>& cr,
                           std::size_t n, u32 s, bool msb_first);

// The exact sizes of the 4:4:4 formats: whole 60-byte groups, then
// ceil(30k / 32) words or ceil(30k / 8) bytes for the last k pixels.
std::size_t yuv10_444_bytes(std::size_t n);
std::size_t s410_bytes(std::size_t n);

// 4:4:4: three fields per pixel in the given component order, one continuous
// stream (a 16-pixel group is 480 bits, a whole number of words).
std::vector<u8> line_444(const std::vector<const std::vector<i32>*>& order, std::size_t n, u32 s, bool msb_first,
                         std::size_t bytes);

// ------------------------------------------------------------ UYVY8

// The build chain that writes a UYVY8 line: its vector bodies round the
// converted values to nearest, each with its own order of operations, and
// the scalar end of the line truncates.
enum class chain { base, avx2, avx512 };

inline constexpr double kA = 0.1778, kB = 0.0374, kC = 0.2557078, kD = 0.058594, kE = 0.255708, kF = 0.023447;

i32 to_i32_checked(double rounded);
i32 round_even(double x);
i32 truncate(double x);

// Which part of a build chain writes each pixel of a converted line.
enum class uyvy8_part { base_body, avx2_body, avx512_body, tail };
std::vector<uyvy8_part> uyvy8_parts(chain c, u32 n);

struct converted_pair {
  i32 y0, y1, cb, cr;
};
double luma_of(uyvy8_part part, double y, double cb, double cr);
double cb_of(uyvy8_part part, double scb, double scr);
double cr_of(uyvy8_part part, double scb, double scr);
converted_pair convert_pair(uyvy8_part part, i32 y0, i32 y1, i32 cb0, i32 cb1, i32 cr0, i32 cr1);

// One UYVY8 line of n pixels (n / 2 pairs): without conversion the chroma
// lines hold one sample per pair, with conversion one per pixel.
std::vector<u8> uyvy8_expected(chain c, const std::vector<i32>& y, const std::vector<i32>& cb,
                               const std::vector<i32>& cr, u32 s, u32 n, bool convert);
// One UYVY8 line of a picture as the output stage writes it: the writer's
// pairs, and for a converted line of odd width its last pixel as a pair of
// its own (its luma twice, its Cb and Cr counted twice, truncated as the end
// of a line is).
std::vector<u8> uyvy8_picture_line(chain c, const std::vector<i32>& y, const std::vector<i32>& cb,
                                   const std::vector<i32>& cr, u32 s, u32 n, bool convert);

// ------------------------------------------------------------ RGB

enum class rgb_layout { argb, bgra, rgb8, argb16, bgra16 };

// One RGB line of n pixels from the colour-transformed components.
std::vector<u8> rgb_expected(rgb_layout layout, const std::vector<i32>& y, const std::vector<i32>& cb,
                             const std::vector<i32>& cr, u32 s, u32 n, u32 depth);

}  // namespace writer_model

// ------------------------------------------------------------ whole frames

// Where one plane of an output lies in the bytes of reference_output.
struct output_plane {
  std::size_t offset = 0;        // from the start of the reference bytes
  std::size_t stride_bytes = 0;  // distance of successive lines
  u32 lines = 0;
};

// The planes that `format` writes for the frame (one, three for YUV16 and
// YUV8 planar, four for YUVA16 planar), one behind the other, each of
// `lines` lines `stride_bytes` apart. `stride_words` is the luma line stride
// in 32-bit words (0: the format's default stride); the chroma planes of a
// 4:2:2 picture in a planar format take half of it, as the buffer decodes
// lay them out.
std::vector<output_plane> reference_planes(const encoded_frame& frame, u32 format, u32 stride_words = 0);

// The bytes the decoded frame should hold in `format`, laid out as
// reference_planes gives. Bytes that no writer touches (the rest of each line
// up to its stride) hold `fill`; the unused fields of an incomplete last V210
// word are zero, as the writer stores them. The UYVY8 colour conversion of a
// 4:4:4 picture depends on the build chain that writes it. The combination of
// picture and format must be one that output validation admits.
std::vector<u8> reference_output(const encoded_frame& frame, u32 format,
                                 writer_model::chain uyvy8_chain = writer_model::chain::base, u32 stride_words = 0,
                                 u8 fill = 0);

// The UYVY8 build chain that a decoder created with `vector_extensions` (the
// context option; its default is 2) must write with: the widest build the
// option allows and the processor has, as the test side reads the processor
// itself. An entry keeps its first choice for the process, so a test that
// expects this chain resets the dispatch table after creating its decoder.
writer_model::chain uyvy8_chain_for(u32 vector_extensions = 2);

}  // namespace zorvik::test
