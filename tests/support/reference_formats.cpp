// The writers' formulas (writer_model) and the whole-frame reference of the
// sixteen output formats built on them.
#include "support/reference_formats.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/kernel_harness.h"
#include "support/reference_model.h"

namespace zorvik::test {

namespace writer_model {

// The common conversion in 64-bit arithmetic: wrapping add of the rounding
// constant, arithmetic shift, then the mid-level and the clamp without any
// further wrap.
i64 convert(i32 x, u32 s, i64 mid, i64 lo, i64 hi) {
  const u32 r = s >= 1 ? (u32{1} << (s - 1)) : 0;
  const i32 sum = static_cast<i32>(static_cast<u32>(x) + r);
  i64 v = static_cast<i64>(sum >> s) + mid;
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

i64 convert10(i32 x, u32 s, bool clipped) { return convert(x, s, 512, clipped ? 4 : 0, clipped ? 1019 : 1023); }

// A stream of 10-bit fields written bit by bit into `bytes` bytes (the rest
// zero): least significant bit first (field j takes stream bits 10j to
// 10j + 9, bit 0 of a byte first) or most significant bit first (the top bit
// of field 0 is the top bit of byte 0).
std::vector<u8> field_stream(const std::vector<i64>& fields, std::size_t bytes, bool msb_first) {
  std::vector<u8> out(bytes, 0);
  for (std::size_t j = 0; j < fields.size(); ++j) {
    for (u32 b = 0; b < 10; ++b) {
      if (((fields[j] >> b) & 1) == 0) continue;
      const std::size_t bit = msb_first ? 10 * j + (9 - b) : 10 * j + b;
      out.at(bit / 8) |= static_cast<u8>(msb_first ? 0x80 >> (bit % 8) : 1 << (bit % 8));
    }
  }
  return out;
}

// The 4:2:2 field sequence Cb0 Y0 Cr0 Y1 Cb1 Y2 ... of P pairs.
std::vector<i64> pair_fields(const std::vector<i32>& y, const std::vector<i32>& cb, const std::vector<i32>& cr,
                             std::size_t pairs, u32 s, bool clipped) {
  std::vector<i64> f;
  for (std::size_t k = 0; k < pairs; ++k) {
    f.push_back(convert10(cb[k], s, clipped));
    f.push_back(convert10(y[2 * k], s, clipped));
    f.push_back(convert10(cr[k], s, clipped));
    f.push_back(convert10(y[2 * k + 1], s, clipped));
  }
  return f;
}

// V210: the pair field sequence, three fields per little-endian word in bits
// 0-9, 10-19, 20-29; an incomplete last word keeps its missing fields zero.
std::vector<u8> v210_line(const std::vector<i32>& y, const std::vector<i32>& cb, const std::vector<i32>& cr,
                          std::size_t n, u32 s, bool clipped) {
  const std::vector<i64> f = pair_fields(y, cb, cr, n / 2, s, clipped);
  const std::size_t words = (f.size() + 2) / 3;
  std::vector<u8> out(4 * words, 0);
  for (std::size_t j = 0; j < f.size(); ++j) {
    const u32 word_value = static_cast<u32>(f[j]) << (10 * (j % 3));
    for (int b = 0; b < 4; ++b) out[4 * (j / 3) + b] |= static_cast<u8>(word_value >> (8 * b));
  }
  return out;
}

// UYVY10 (least significant bit first) and S210 (most significant bit
// first): 40 bits per pair.
std::vector<u8> pairs_line(const std::vector<i32>& y, const std::vector<i32>& cb, const std::vector<i32>& cr,
                           std::size_t n, u32 s, bool msb_first) {
  return field_stream(pair_fields(y, cb, cr, n / 2, s, false), 5 * (n / 2), msb_first);
}

// The exact sizes of the 4:4:4 formats: whole 60-byte groups, then
// ceil(30k / 32) words or ceil(30k / 8) bytes for the last k pixels.
std::size_t yuv10_444_bytes(std::size_t n) { return 60 * (n / 16) + 4 * ((30 * (n % 16) + 31) / 32); }
std::size_t s410_bytes(std::size_t n) { return 60 * (n / 16) + (30 * (n % 16) + 7) / 8; }

// 4:4:4: three fields per pixel in the given component order, one continuous
// stream (a 16-pixel group is 480 bits, a whole number of words).
std::vector<u8> line_444(const std::vector<const std::vector<i32>*>& order, std::size_t n, u32 s, bool msb_first,
                         std::size_t bytes) {
  std::vector<i64> f;
  for (std::size_t i = 0; i < n; ++i) {
    for (const std::vector<i32>* line : order) f.push_back(convert10((*line)[i], s, false));
  }
  return field_stream(f, bytes, msb_first);
}

i32 wrap(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }

// (x + r) >> s with r = 2^(s-1) (0 for s = 0), the sum wrapping to 32 bits.
i64 shifted(i32 x, u32 s, i64 r) { return static_cast<i64>(wrap(static_cast<i64>(x) + r)) >> s; }
i64 usual_round(u32 s) { return s == 0 ? 0 : (i64{1} << (s - 1)); }

i64 clamp64(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

u8 byte_of(i32 x, u32 s, i64 r) { return static_cast<u8>(clamp64(shifted(x, s, r), -128, 127) + 128); }

rgb inverse_rct(i32 y, i32 cb, i32 cr) {
  const i32 g = wrap(static_cast<i64>(y) - (static_cast<i64>(wrap(static_cast<i64>(cb) + cr)) >> 2));
  return {wrap(static_cast<i64>(cr) + g), g, wrap(static_cast<i64>(cb) + g)};
}

i32 to_i32_checked(double rounded) {
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return INT32_MIN;
  return static_cast<i32>(rounded);
}
i32 round_even(double x) { return to_i32_checked(std::nearbyint(x)); }
i32 truncate(double x) { return to_i32_checked(std::trunc(x)); }

std::vector<uyvy8_part> uyvy8_parts(chain c, u32 n) {
  std::vector<uyvy8_part> parts(n, uyvy8_part::tail);
  u32 at = 0;
  auto run = [&](u32 block, uyvy8_part part) {
    const u32 whole = (n - at) / block * block;
    for (u32 i = at; i < at + whole; ++i) parts[i] = part;
    at += whole;
  };
  if (c == chain::avx512) run(32, uyvy8_part::avx512_body);
  if (c != chain::base) run(16, uyvy8_part::avx2_body);
  run(8, uyvy8_part::base_body);
  return parts;
}

double luma_of(uyvy8_part part, double y, double cb, double cr) {
  switch (part) {
    case uyvy8_part::base_body: return ((cr * -kB) + (cb * -kA)) + y;
    case uyvy8_part::avx2_body: return std::fma(cr, -kB, cb * -kA) + y;
    case uyvy8_part::avx512_body: return std::fma(cb, -kA, cr * -kB) + y;
    case uyvy8_part::tail: return (y - (cb * kA)) - (cr * kB);
  }
  return 0;
}
double cb_of(uyvy8_part part, double scb, double scr) {
  switch (part) {
    case uyvy8_part::base_body:
    case uyvy8_part::tail: return (scb * kC) - (scr * kD);
    case uyvy8_part::avx2_body:
    case uyvy8_part::avx512_body: return std::fma(scb, kC, -(scr * kD));
  }
  return 0;
}
double cr_of(uyvy8_part part, double scb, double scr) {
  switch (part) {
    case uyvy8_part::base_body: return (scr * kE) + (scb * -kF);
    case uyvy8_part::avx2_body: return std::fma(scr, kE, scb * -kF);
    case uyvy8_part::avx512_body: return std::fma(scb, -kF, scr * kE);
    case uyvy8_part::tail: return (scr * kE) - (scb * kF);
  }
  return 0;
}

converted_pair convert_pair(uyvy8_part part, i32 y0, i32 y1, i32 cb0, i32 cb1, i32 cr0, i32 cr1) {
  const double scb = static_cast<double>(wrap(static_cast<i64>(cb0) + cb1));
  const double scr = static_cast<double>(wrap(static_cast<i64>(cr0) + cr1));
  auto to_int = [part](double x) { return part == uyvy8_part::tail ? truncate(x) : round_even(x); };
  return {to_int(luma_of(part, y0, cb0, cr0)), to_int(luma_of(part, y1, cb1, cr1)), to_int(cb_of(part, scb, scr)),
          to_int(cr_of(part, scb, scr))};
}

std::vector<u8> uyvy8_expected(chain c, const std::vector<i32>& y, const std::vector<i32>& cb,
                               const std::vector<i32>& cr, u32 s, u32 n, bool convert) {
  const u32 pairs = n / 2;
  const i64 r = usual_round(s);
  std::vector<u8> out(4 * std::size_t{pairs});
  const std::vector<uyvy8_part> parts = uyvy8_parts(c, n);
  for (u32 k = 0; k < pairs; ++k) {
    i32 yy0 = y[2 * k], yy1 = y[2 * k + 1], u = 0, v = 0;
    if (convert) {
      const converted_pair p =
          convert_pair(parts[2 * k], y[2 * k], y[2 * k + 1], cb[2 * k], cb[2 * k + 1], cr[2 * k], cr[2 * k + 1]);
      yy0 = p.y0, yy1 = p.y1, u = p.cb, v = p.cr;
    } else {
      u = cb[k], v = cr[k];
    }
    out[4 * k + 0] = byte_of(u, s, r);
    out[4 * k + 1] = byte_of(yy0, s, r);
    out[4 * k + 2] = byte_of(v, s, r);
    out[4 * k + 3] = byte_of(yy1, s, r);
  }
  return out;
}

std::vector<u8> uyvy8_picture_line(chain c, const std::vector<i32>& y, const std::vector<i32>& cb,
                                   const std::vector<i32>& cr, u32 s, u32 n, bool convert) {
  std::vector<u8> out = uyvy8_expected(c, y, cb, cr, s, n, convert);
  if (!convert || n % 2 == 0) return out;
  const u32 x = n - 1;
  const converted_pair p = convert_pair(uyvy8_part::tail, y[x], y[x], cb[x], cb[x], cr[x], cr[x]);
  const i64 r = usual_round(s);
  for (const i32 v : {p.cb, p.y0, p.cr, p.y1}) out.push_back(byte_of(v, s, r));
  return out;
}

std::vector<u8> rgb_expected(rgb_layout layout, const std::vector<i32>& y, const std::vector<i32>& cb,
                             const std::vector<i32>& cr, u32 s, u32 n, u32 depth) {
  std::vector<u8> out;
  const i64 r = usual_round(s);
  const i64 mid16 = i64{1} << (depth - 1), hi16 = (i64{1} << depth) - 1;
  auto put16 = [&out](i64 v) {
    out.push_back(static_cast<u8>(v & 0xFF));
    out.push_back(static_cast<u8>(v >> 8));
  };
  for (u32 i = 0; i < n; ++i) {
    const rgb c = inverse_rct(y[i], cb[i], cr[i]);
    const u8 R = byte_of(c.r, s, r), G = byte_of(c.g, s, r), B = byte_of(c.b, s, r);
    auto word = [&](i32 v) { return clamp64(shifted(v, s, r), -mid16, hi16 - mid16) + mid16; };
    switch (layout) {
      case rgb_layout::argb: out.insert(out.end(), {255, R, G, B}); break;
      case rgb_layout::bgra: out.insert(out.end(), {B, G, R, 255}); break;
      case rgb_layout::rgb8: out.insert(out.end(), {R, G, B}); break;
      case rgb_layout::argb16: put16(65535), put16(word(c.r)), put16(word(c.g)), put16(word(c.b)); break;
      case rgb_layout::bgra16: put16(word(c.b)), put16(word(c.g)), put16(word(c.r)), put16(65535); break;
    }
  }
  return out;
}

}  // namespace writer_model

namespace {

using namespace writer_model;

// Output format codes (the values of the interface's enumeration).
enum format_code : u32 {
  kArgb = 0,
  kUyvy8 = 1,
  kMono8 = 2,
  kV210Full = 3,
  kBgra = 4,
  kMono16 = 5,
  kYuv16Planar = 6,
  kV210Clipped = 7,
  kYuv8Planar = 8,
  kUyvy10 = 9,
  kUyv10_444 = 10,
  kYuv10_444 = 11,
  kRgb8 = 12,
  kS210 = 13,
  kS410 = 14,
  kYuva16Planar = 15,
};

// The default line stride in 32-bit words of each format for width w.
u32 default_stride_words(u32 format, u32 w) {
  switch (format) {
    case kArgb:
    case kBgra: return w;
    case kUyvy8:
    case kMono16:
    case kYuv16Planar:
    case kYuva16Planar: return (w + 1) / 2;
    case kMono8:
    case kYuv8Planar: return (w + 3) / 4;
    case kV210Full:
    case kV210Clipped: return (w + 47) / 48 * 32;
    case kUyvy10:
    case kS210: return (5 * w + 7) / 8;
    case kUyv10_444:
    case kYuv10_444:
    case kS410: return 15 * (w + 1) / 16;
    case kRgb8: return 3 * (w + 1) / 4;
    default: return 0;
  }
}

u32 planes_of(u32 format) {
  if (format == kYuv16Planar || format == kYuv8Planar) return 3;
  if (format == kYuva16Planar) return 4;
  return 1;
}

// Component lines of one picture line, at their components' widths.
struct picture_line {
  std::vector<std::vector<i32>> c;
};

picture_line line_of(const std::vector<std::vector<i32>>& comps, const encoded_frame& f, u32 y) {
  picture_line out;
  out.c.resize(comps.size());
  for (u32 k = 0; k < comps.size(); ++k) {
    const u32 w = f.component_width(k);
    const auto first = comps[k].begin() + std::ptrdiff_t(size_t(y) * w);
    out.c[k].assign(first, first + w);
  }
  return out;
}

// A 16-bit plane line of depth d with the offset, little-endian.
std::vector<u8> u16_line(const std::vector<i32>& samples, u32 n, u32 s, u32 d) {
  std::vector<u8> out(2 * size_t(n));
  for (u32 i = 0; i < n; ++i) {
    const u16 v = u16(convert(samples[i], s, i64{1} << (d - 1), 0, (i64{1} << d) - 1));
    out[2 * i] = u8(v & 0xFF);
    out[2 * i + 1] = u8(v >> 8);
  }
  return out;
}

std::vector<u8> u8_line(const std::vector<i32>& samples, u32 n, u32 s) {
  std::vector<u8> out(n);
  for (u32 i = 0; i < n; ++i) out[i] = u8(convert(samples[i], s, 128, 0, 255));
  return out;
}

// The bytes the writer of plane p puts at the start of one output line.
std::vector<u8> plane_line(const encoded_frame& f, u32 format, chain uyvy8_chain, const picture_line& L, u32 p) {
  const u32 W = f.width;
  const u32 Bc = f.bit_depth, Bw = f.Bw;
  const u32 s8 = Bw - std::min<u32>(Bc, 8), s10 = Bw - std::min<u32>(Bc, 10), s16 = Bw - std::min<u32>(Bc, 16);
  const bool c422 = f.chroma_422;
  const auto& c = L.c;
  switch (format) {
    case kArgb: return rgb_expected(rgb_layout::argb, c[0], c[1], c[2], s8, W, 8);
    case kBgra: return rgb_expected(rgb_layout::bgra, c[0], c[1], c[2], s8, W, 8);
    case kRgb8: return rgb_expected(rgb_layout::rgb8, c[0], c[1], c[2], s8, W, 8);
    case kUyvy8: return uyvy8_picture_line(uyvy8_chain, c[0], c[1], c[2], s8, W, !c422);
    case kMono8: return u8_line(c[0], W, s8);
    case kMono16: return u16_line(c[0], W, s16, Bc);  // component 0 of any picture
    case kV210Full:
    case kV210Clipped: return v210_line(c[0], c[1], c[2], W, s10, format == kV210Clipped);
    case kUyvy10: return pairs_line(c[0], c[1], c[2], W, s10, false);
    case kS210: return pairs_line(c[0], c[1], c[2], W, s10, true);
    case kUyv10_444: return line_444({&c[1], &c[0], &c[2]}, W, s10, false, yuv10_444_bytes(W));
    case kYuv10_444: return line_444({&c[0], &c[1], &c[2]}, W, s10, false, yuv10_444_bytes(W));
    case kS410: return line_444({&c[1], &c[0], &c[2]}, W, s10, true, s410_bytes(W));
    case kYuv8Planar: return u8_line(c[p], (p == 1 || p == 2) && c422 ? W / 2 : W, s8);
    case kYuv16Planar:
    case kYuva16Planar: {
      if (p == 3 && c422) {
        // The fourth component of a 4:2:2 picture has one sample per pixel
        // pair; each is written for both pixels.
        std::vector<i32> widened(W);
        for (u32 x = 0; x < W; ++x) widened[x] = c[3][x / 2];
        return u16_line(widened, W, s16, Bc);
      }
      return u16_line(c[p], (p == 1 || p == 2) && c422 ? W / 2 : W, s16, Bc);
    }
    default: return {};
  }
}

}  // namespace

std::vector<output_plane> reference_planes(const encoded_frame& f, u32 format, u32 stride_words) {
  const u32 S = stride_words != 0 ? stride_words : default_stride_words(format, f.width);
  const u32 planes = planes_of(format);
  std::vector<output_plane> out(planes);
  size_t at = 0;
  for (u32 p = 0; p < planes; ++p) {
    const bool chroma = (p == 1 || p == 2) && f.chroma_422;
    out[p].offset = at;
    out[p].stride_bytes = 4 * size_t(chroma ? S / 2 : S);
    out[p].lines = f.height;
    at += out[p].stride_bytes * f.height;
  }
  return out;
}

std::vector<u8> reference_output(const encoded_frame& f, u32 format, chain uyvy8_chain, u32 stride_words, u8 fill) {
  const std::vector<output_plane> planes = reference_planes(f, format, stride_words);
  const output_plane& last = planes.back();
  std::vector<u8> out(last.offset + last.stride_bytes * last.lines, fill);
  const std::vector<std::vector<i32>> comps = reference_components(f);
  for (u32 y = 0; y < f.height; ++y) {
    const picture_line L = line_of(comps, f, y);
    for (u32 p = 0; p < planes.size(); ++p) {
      const std::vector<u8> bytes = plane_line(f, format, uyvy8_chain, L, p);
      if (bytes.size() > planes[p].stride_bytes) std::abort();  // a stride below the line: not a valid request
      u8* line = out.data() + planes[p].offset + planes[p].stride_bytes * y;
      if (!bytes.empty()) std::memcpy(line, bytes.data(), bytes.size());
    }
  }
  return out;
}

writer_model::chain uyvy8_chain_for(u32 vector_extensions) {
  if (vector_extensions >= 2 && cpu_has(isa::avx512)) return writer_model::chain::avx512;
  if (vector_extensions >= 1 && cpu_has(isa::avx2)) return writer_model::chain::avx2;
  return writer_model::chain::base;
}

}  // namespace zorvik::test
