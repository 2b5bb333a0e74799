// Harness rows of the input readers: every packing of the output formats read
// back into component lines, every build against reference models written
// here from the formats' bit layouts, on seeded random bytes (bits 30-31 of
// the V210 words set as often as not) that end at a guard page after exactly
// the bytes the line holds, with canaries right after the samples each
// component line may receive.
//
// The models read every packed field bit by bit from the byte stream (least
// significant bit first for the little-endian packings, most significant bit
// first for the big-endian ones), not through 16-bit units and shuffles as
// the kernels do, so a wrong byte, offset or order shows.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dispatch/dispatch_table.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

// ---------------------------------------------------------------- the model

// (raw - mid) * 2^shift in 32-bit two's complement; every bit shifted out
// from a shift of 32 on.
i32 model_sample(i64 raw, i64 mid, u32 shift) {
  if (shift >= 32) return 0;
  const u64 v = static_cast<u64>(raw - mid) << shift;
  return static_cast<i32>(static_cast<u32>(v & 0xFFFFFFFFu));
}

// Bit k of a byte stream: LSB-first (bit 0 = lowest bit of byte 0) or
// MSB-first (bit 0 = highest bit of byte 0).
u32 bit_lsb(const std::vector<u8>& bytes, u64 k) { return (bytes[k / 8] >> (k % 8)) & 1; }
u32 bit_msb(const std::vector<u8>& bytes, u64 k) { return (bytes[k / 8] >> (7 - k % 8)) & 1; }

// A ten-bit field at stream bit p: bit j of the value at p + j (LSB-first),
// or the value's highest bit first (MSB-first).
u32 field_lsb(const std::vector<u8>& bytes, u64 p) {
  u32 v = 0;
  for (u32 j = 0; j < 10; ++j) v |= bit_lsb(bytes, p + j) << j;
  return v;
}
u32 field_msb(const std::vector<u8>& bytes, u64 p) {
  u32 v = 0;
  for (u32 j = 0; j < 10; ++j) v = v << 1 | bit_msb(bytes, p + j);
  return v;
}

// The three component lines a reader should produce.
struct model_lines {
  std::vector<i32> line[3];
};

// The forward reversible colour transform of 8-bit R, G, B, shifted first.
void model_rct(model_lines& m, u32 r, u32 g, u32 b, u32 shift) {
  const i64 R = model_sample(r, 128, shift), G = model_sample(g, 128, shift), B = model_sample(b, 128, shift);
  const u32 sum = static_cast<u32>(R) + 2 * static_cast<u32>(G) + static_cast<u32>(B);
  m.line[0].push_back(static_cast<i32>(sum) >> 2);
  m.line[1].push_back(static_cast<i32>(static_cast<u32>(B) - static_cast<u32>(G)));
  m.line[2].push_back(static_cast<i32>(static_cast<u32>(R) - static_cast<u32>(G)));
}

// The packings and what a line of n pixels holds and gives.
enum class packing { uyvy8, v210, uyvy10, s210, yuv444, uyv444, s410, argb, bgra, rgb8 };

const char* packing_name(packing p) {
  switch (p) {
    case packing::uyvy8: return "UYVY8";
    case packing::v210: return "V210";
    case packing::uyvy10: return "UYVY10";
    case packing::s210: return "S210";
    case packing::yuv444: return "YUV10_444";
    case packing::uyv444: return "UYV10_444";
    case packing::s410: return "S410";
    case packing::argb: return "ARGB";
    case packing::bgra: return "BGRA";
    case packing::rgb8: return "RGB8";
  }
  return "?";
}

// V210 pixel j of a group: its Y field's stream index (word f / 3, bits
// 10 (f mod 3)); pair q's Cb and Cr fields.
constexpr u32 v210_y_field[6] = {1, 3, 5, 7, 9, 11};
constexpr u32 v210_cb_field[3] = {0, 4, 8};
constexpr u32 v210_cr_field[3] = {2, 6, 10};
u64 v210_bit(u64 group, u32 f) { return 128 * group + 32 * (f / 3) + 10 * (f % 3); }

// The bytes a line of n pixels occupies: everything up to the last bit of the
// last field (or byte) the line's samples come from.
std::size_t line_bytes(packing p, std::size_t n) {
  switch (p) {
    case packing::uyvy8: return 4 * (n / 2);
    case packing::v210: {
      u64 end = 0;  // one past the highest bit read
      for (std::size_t x = 0; x < n; ++x) {
        end = std::max<u64>(end, v210_bit(x / 6, v210_y_field[x % 6]) + 10);
        if (x % 2 == 0) end = std::max<u64>(end, v210_bit(x / 6, v210_cb_field[x % 6 / 2]) + 10);
        if (x % 2 == 1) end = std::max<u64>(end, v210_bit(x / 6, v210_cr_field[x % 6 / 2]) + 10);
      }
      return (end + 31) / 32 * 4;  // whole words
    }
    case packing::uyvy10:
    case packing::s210: return 5 * (n / 2);
    case packing::yuv444:
    case packing::uyv444:
    case packing::s410: return (30 * n + 7) / 8;
    case packing::argb:
    case packing::bgra: return 4 * n;
    case packing::rgb8: return 3 * n;
  }
  return 0;
}

model_lines model_read(packing p, const std::vector<u8>& bytes, std::size_t n, u32 shift) {
  model_lines m;
  const auto ten = [shift](u32 raw) { return model_sample(raw, 512, shift); };
  switch (p) {
    case packing::uyvy8:
      for (std::size_t k = 0; k < n / 2; ++k) {
        m.line[1].push_back(model_sample(bytes[4 * k], 128, shift));
        m.line[0].push_back(model_sample(bytes[4 * k + 1], 128, shift));
        m.line[2].push_back(model_sample(bytes[4 * k + 2], 128, shift));
        m.line[0].push_back(model_sample(bytes[4 * k + 3], 128, shift));
      }
      break;
    case packing::v210:
      for (std::size_t x = 0; x < n; ++x) {
        m.line[0].push_back(ten(field_lsb(bytes, v210_bit(x / 6, v210_y_field[x % 6]))));
        if (x % 2 == 0) m.line[1].push_back(ten(field_lsb(bytes, v210_bit(x / 6, v210_cb_field[x % 6 / 2]))));
        if (x % 2 == 1) m.line[2].push_back(ten(field_lsb(bytes, v210_bit(x / 6, v210_cr_field[x % 6 / 2]))));
      }
      break;
    case packing::uyvy10:
    case packing::s210: {
      const bool msb = p == packing::s210;
      for (std::size_t k = 0; k < n / 2; ++k) {
        const auto field = [&](u32 i) {
          return msb ? field_msb(bytes, 40 * k + 10 * i) : field_lsb(bytes, 40 * k + 10 * i);
        };
        m.line[1].push_back(ten(field(0)));
        m.line[0].push_back(ten(field(1)));
        m.line[2].push_back(ten(field(2)));
        m.line[0].push_back(ten(field(3)));
      }
      break;
    }
    case packing::yuv444:
    case packing::uyv444:
    case packing::s410: {
      const bool msb = p == packing::s410;
      const int lines_of[3] = {p == packing::yuv444 ? 0 : 1, p == packing::yuv444 ? 1 : 0, 2};
      for (std::size_t x = 0; x < n; ++x) {
        for (u32 c = 0; c < 3; ++c) {
          const u64 at = 30 * x + 10 * c;
          m.line[lines_of[c]].push_back(ten(msb ? field_msb(bytes, at) : field_lsb(bytes, at)));
        }
      }
      break;
    }
    case packing::argb:
      for (std::size_t x = 0; x < n; ++x) model_rct(m, bytes[4 * x + 1], bytes[4 * x + 2], bytes[4 * x + 3], shift);
      break;
    case packing::bgra:
      for (std::size_t x = 0; x < n; ++x) model_rct(m, bytes[4 * x + 2], bytes[4 * x + 1], bytes[4 * x], shift);
      break;
    case packing::rgb8:
      for (std::size_t x = 0; x < n; ++x) model_rct(m, bytes[3 * x], bytes[3 * x + 1], bytes[3 * x + 2], shift);
      break;
  }
  return m;
}

// ---------------------------------------------------------------- inputs and checks

// Random bytes, or all ones or all zeros (every field 1023 or 0).
enum class fill { random, ones, zeros };

std::vector<u8> make_bytes(std::mt19937_64& rng, std::size_t size, fill f) {
  std::vector<u8> bytes(size);
  for (u8& b : bytes) b = f == fill::random ? static_cast<u8>(rng()) : (f == fill::ones ? 0xFF : 0);
  return bytes;
}

std::vector<std::uint32_t> reader_lengths() {
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::uint32_t n : awkward_lengths({6, 8, 12, 16, 24, 32, 48, 64, 96, 192})) {
    if (n > 200) lengths.push_back(n);
  }
  return lengths;
}

std::vector<u32> reader_shifts(std::size_t n) {
  if (n <= 40) {
    std::vector<u32> s;
    for (u32 k = 0; k <= 33; ++k) s.push_back(k);
    s.push_back(255);
    return s;
  }
  return {0, 2, 6, 17, 31, 32};
}

std::string case_name(const char* what, std::size_t n, u32 s, const std::string& extra = "") {
  return std::string(what) + " n=" + std::to_string(n) + " s=" + std::to_string(s) + extra;
}

// Destination lines with canaries right after the samples each may get.
struct output_lines {
  canary_output out[3];
  i32* lines[3];
  output_lines(std::size_t y, std::size_t cb, std::size_t cr)
      : out{canary_output(4 * y), canary_output(4 * cb), canary_output(4 * cr)},
        lines{reinterpret_cast<i32*>(out[0].data()), reinterpret_cast<i32*>(out[1].data()),
              reinterpret_cast<i32*>(out[2].data())} {}
};

std::string compare_line(canary_output& out, const std::vector<i32>& expected, const char* name) {
  if (!out.intact()) return std::string("wrote past the ") + name + " line of " + std::to_string(expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    i32 got;
    std::memcpy(&got, out.data() + 4 * i, 4);
    if (got != expected[i]) {
      return std::string(name) + " sample " + std::to_string(i) + " is " + std::to_string(got) + ", expected " +
             std::to_string(expected[i]);
    }
  }
  return "";
}

std::string compare_lines(output_lines& out, const model_lines& m) {
  static const char* names[3] = {"Y", "Cb", "Cr"};
  for (int c = 0; c < 3; ++c) {
    const std::string what = compare_line(out.out[c], m.line[c], names[c]);
    if (!what.empty()) return what;
  }
  return "";
}

// Runs `call(lines, src, shift, n)` for one packing over every length,
// shift and fill.
template <class Call>
std::string check_packed(const char* kernel, const char* build, std::uint64_t seed, packing p, Call call) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t n : reader_lengths()) {
    const std::size_t size = line_bytes(p, n);
    for (u32 s : reader_shifts(n)) {
      for (fill f : {fill::random, fill::ones, fill::zeros}) {
        if (f != fill::random && s > 2) continue;
        const std::vector<u8> bytes = make_bytes(rng, size, f);
        guard_buffer src = guard_buffer::copy_ending_at_guard(bytes.data(), bytes.size());
        const model_lines m = model_read(p, bytes, n, s);
        output_lines out(m.line[0].size(), m.line[1].size(), m.line[2].size());
        call(out.lines, src.data(), s, static_cast<i32>(n));
        const std::string what = compare_lines(out, m);
        if (!what.empty()) return harness_failure(kernel, build, case_name(packing_name(p), n, s) + ": " + what, seed);
      }
    }
  }
  // A width below 1 reads and writes nothing.
  for (i32 n : {0, -1, -7, INT32_MIN}) {
    guard_buffer src = guard_buffer::ending_at_guard(0);
    output_lines out(0, 0, 0);
    call(out.lines, src.data(), 0, n);
    if (!out.out[0].intact() || !out.out[1].intact() || !out.out[2].intact()) {
      return harness_failure(kernel, build, "width " + std::to_string(n) + " wrote", seed);
    }
  }
  return "";
}

using lines_fn = void (*)(i32* const*, const u8*, u32, i32);
using order_fn = void (*)(i32* const*, const u8*, u32, i32, i32);
using plane_u8_fn = void (*)(i32*, const u8*, u32, i32);
using plane_u16_generic_fn = void (*)(i32*, const u16*, u32, i32, u32, i32);
using plane_u16_fn = void (*)(i32*, const u16*, u32, i32, u32);

template <lines_fn Fn, packing P>
std::string check_lines(const char* kernel, const char* build, std::uint64_t seed) {
  return check_packed(kernel, build, seed, P, Fn);
}

// Both orders, and an unknown order read as order 0.
template <order_fn Fn>
std::string check_444(const char* kernel, const char* build, std::uint64_t seed) {
  for (const auto& [order, as] : {std::pair{0, packing::yuv444}, std::pair{1, packing::uyv444}}) {
    const std::string what =
        check_packed(kernel, build, seed, as,
                     [order = order](i32* const* l, const u8* s, u32 sh, i32 n) { Fn(l, s, sh, n, order); });
    if (!what.empty()) return what + " (order " + std::to_string(order) + ")";
  }
  return "";
}

template <order_fn Fn>
std::string check_argb(const char* kernel, const char* build, std::uint64_t seed) {
  for (const auto& [flag, as] :
       {std::pair{0, packing::argb}, std::pair{1, packing::bgra}, std::pair{-9, packing::bgra}}) {
    const std::string what = check_packed(
        kernel, build, seed, as, [flag = flag](i32* const* l, const u8* s, u32 sh, i32 n) { Fn(l, s, sh, n, flag); });
    if (!what.empty()) return what + " (flag " + std::to_string(flag) + ")";
  }
  return "";
}

// A plane reader given by `call(dst, src, shift, n, depth, flag)` with the
// mid-level the model gives `mid(depth, flag)`, over 8-bit (bytes_per = 1) or
// 16-bit samples.
template <class Call>
std::string check_plane(const char* kernel, const char* build, std::uint64_t seed, u32 bytes_per,
                        std::vector<std::pair<u32, i32>> settings, Call call) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t n : reader_lengths()) {
    for (const auto& [depth, flag] : settings) {
      const bool valid = depth >= 1 && depth <= 16;
      const i64 mid = bytes_per == 1 ? 128 : (flag != 0 && valid ? i64{1} << (depth - 1) : 0);
      for (u32 s : reader_shifts(n)) {
        const std::vector<u8> bytes = make_bytes(rng, bytes_per * std::size_t{n}, fill::random);
        guard_buffer src = guard_buffer::copy_ending_at_guard(bytes.data(), bytes.size());
        std::vector<i32> expected(n);
        for (std::size_t i = 0; i < n; ++i) {
          const i64 raw = bytes_per == 1 ? bytes[i] : bytes[2 * i] | bytes[2 * i + 1] << 8;
          expected[i] = model_sample(raw, mid, s);
        }
        canary_output out(4 * std::size_t{n});
        call(reinterpret_cast<i32*>(out.data()), src.data(), s, static_cast<i32>(n), depth, flag);
        const std::string what = compare_line(out, expected, "plane");
        if (!what.empty()) {
          return harness_failure(
              kernel, build,
              case_name("plane", n, s, " depth=" + std::to_string(depth) + " flag=" + std::to_string(flag)) + ": " +
                  what,
              seed);
        }
      }
    }
  }
  for (i32 n : {0, -3, INT32_MIN}) {
    guard_buffer src = guard_buffer::ending_at_guard(0);
    canary_output out(0);
    call(reinterpret_cast<i32*>(out.data()), src.data(), 0, n, 10, 1);
    if (!out.intact()) return harness_failure(kernel, build, "count " + std::to_string(n) + " wrote", seed);
  }
  return "";
}

const std::vector<std::pair<u32, i32>> all_depths(i32 flag) {
  std::vector<std::pair<u32, i32>> s;
  for (u32 d : {0u, 1u, 8u, 10u, 12u, 16u, 17u, 31u, 4000000000u}) s.push_back({d, flag});
  return s;
}

template <plane_u8_fn Fn>
std::string check_plane_u8(const char* kernel, const char* build, std::uint64_t seed) {
  return check_plane(kernel, build, seed, 1, {{8, 0}},
                     [](i32* d, const u8* s, u32 sh, i32 n, u32, i32) { Fn(d, s, sh, n); });
}
template <plane_u16_generic_fn Fn>
std::string check_plane_u16_generic(const char* kernel, const char* build, std::uint64_t seed) {
  std::vector<std::pair<u32, i32>> settings = all_depths(1);
  for (const auto& d : all_depths(0)) settings.push_back(d);
  settings.push_back({10, -4});
  return check_plane(kernel, build, seed, 2, settings, [](i32* d, const u8* s, u32 sh, i32 n, u32 depth, i32 flag) {
    Fn(d, reinterpret_cast<const u16*>(s), sh, n, depth, flag);
  });
}
template <plane_u16_fn Fn, i32 Flag>
std::string check_plane_u16_flag(const char* kernel, const char* build, std::uint64_t seed) {
  return check_plane(kernel, build, seed, 2, all_depths(Flag), [](i32* d, const u8* s, u32 sh, i32 n, u32 depth, i32) {
    Fn(d, reinterpret_cast<const u16*>(s), sh, n, depth);
  });
}
template <plane_u16_fn Fn>
std::string check_plane_u16_offset(const char* kernel, const char* build, std::uint64_t seed) {
  return check_plane_u16_flag<Fn, 1>(kernel, build, seed);
}
template <plane_u16_fn Fn>
std::string check_plane_u16_nooffset(const char* kernel, const char* build, std::uint64_t seed) {
  return check_plane_u16_flag<Fn, 0>(kernel, build, seed);
}

template <lines_fn Fn>
std::string check_uyvy8(const char* k, const char* b, std::uint64_t s) {
  return check_lines<Fn, packing::uyvy8>(k, b, s);
}
template <lines_fn Fn>
std::string check_v210(const char* k, const char* b, std::uint64_t s) {
  return check_lines<Fn, packing::v210>(k, b, s);
}
template <lines_fn Fn>
std::string check_uyvy10(const char* k, const char* b, std::uint64_t s) {
  return check_lines<Fn, packing::uyvy10>(k, b, s);
}
template <lines_fn Fn>
std::string check_s210(const char* k, const char* b, std::uint64_t s) {
  return check_lines<Fn, packing::s210>(k, b, s);
}
template <lines_fn Fn>
std::string check_s410(const char* k, const char* b, std::uint64_t s) {
  return check_lines<Fn, packing::s410>(k, b, s);
}
template <lines_fn Fn>
std::string check_rgb8(const char* k, const char* b, std::uint64_t s) {
  return check_lines<Fn, packing::rgb8>(k, b, s);
}

// ---------------------------------------------------------------- benchmark runs

constexpr std::uint32_t bench_max_width = 4096;

struct bench_input {
  std::vector<u8> bytes;
  std::vector<i32> y, cb, cr;
  i32* lines[3];
  bench_input() : bytes(8 * bench_max_width + 64), y(bench_max_width), cb(bench_max_width), cr(bench_max_width) {
    std::mt19937_64 rng(1);
    for (u8& b : bytes) b = static_cast<u8>(rng());
    lines[0] = y.data();
    lines[1] = cb.data();
    lines[2] = cr.data();
  }
};

bench_input& bench() {
  static bench_input input;
  return input;
}

i32 bench_width(std::uint32_t width) { return static_cast<i32>(width < bench_max_width ? width : bench_max_width); }

// Bench shift: 10-bit samples to a Bw of 20 with 8 fractional bits less.
template <lines_fn Fn>
void run_lines(std::uint32_t w) {
  Fn(bench().lines, bench().bytes.data(), 2, bench_width(w));
}
template <order_fn Fn>
void run_order(std::uint32_t w) {
  Fn(bench().lines, bench().bytes.data(), 2, bench_width(w), 0);
}
template <plane_u8_fn Fn>
void run_plane_u8(std::uint32_t w) {
  Fn(bench().y.data(), bench().bytes.data(), 4, bench_width(w));
}
template <plane_u16_generic_fn Fn>
void run_plane_u16_generic(std::uint32_t w) {
  Fn(bench().y.data(), reinterpret_cast<const u16*>(bench().bytes.data()), 0, bench_width(w), 12, 1);
}
template <plane_u16_fn Fn>
void run_plane_u16(std::uint32_t w) {
  Fn(bench().y.data(), reinterpret_cast<const u16*>(bench().bytes.data()), 0, bench_width(w), 12);
}

// ---------------------------------------------------------------- rows

#define ZORVIK_READER_ROW(kernel, build, set, checker, runner)                                    \
  kernel_row {                                                                                    \
#    kernel, build, set, [](std::uint64_t seed) { return checker(#kernel, build, seed); }, runner \
  }

#define ZORVIK_READER_ROWS2(kernel, checker_tpl, runner_tpl)                                 \
  ZORVIK_READER_ROW(kernel, "baseline", isa::base, checker_tpl<kernel>, runner_tpl<kernel>), \
      ZORVIK_READER_ROW(kernel, "avx2", isa::avx2, checker_tpl<kernel##_avx2>, runner_tpl<kernel##_avx2>)

#define ZORVIK_READER_ROWS(kernel, checker_tpl, runner_tpl) \
  ZORVIK_READER_ROWS2(kernel, checker_tpl, runner_tpl),     \
      ZORVIK_READER_ROW(kernel, "avx512", isa::avx512, checker_tpl<kernel##_avx512>, runner_tpl<kernel##_avx512>)

}  // namespace

std::vector<kernel_row> input_reader_rows() {
  return {
      ZORVIK_READER_ROWS(read_uyvy8, check_uyvy8, run_lines),
      ZORVIK_READER_ROWS(read_v210, check_v210, run_lines),
      ZORVIK_READER_ROWS(read_uyvy10, check_uyvy10, run_lines),
      ZORVIK_READER_ROWS(read_s210, check_s210, run_lines),
      ZORVIK_READER_ROWS(read_yuv10_444, check_444, run_order),
      ZORVIK_READER_ROWS(read_s410, check_s410, run_lines),
      ZORVIK_READER_ROWS(read_plane_u8, check_plane_u8, run_plane_u8),
      ZORVIK_READER_ROWS(read_plane_u16_generic, check_plane_u16_generic, run_plane_u16_generic),
      ZORVIK_READER_ROWS(read_plane_u16, check_plane_u16_offset, run_plane_u16),
      ZORVIK_READER_ROWS(read_plane_u16_nooffset, check_plane_u16_nooffset, run_plane_u16),
      ZORVIK_READER_ROWS(read_argb, check_argb, run_order),
      ZORVIK_READER_ROWS2(read_rgb8, check_rgb8, run_lines),
      ZORVIK_READER_ROWS2(read_rgb8_scalar, check_rgb8, run_lines),
  };
}

}  // namespace zorvik::test
