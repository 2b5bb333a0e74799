// Harness rows of the plane writers and the packed 10-bit writers: every
// build against the reference model of the formats' bit layouts
// (support/reference_formats.h), on seeded random lines that end at guard
// pages, with canaries right after the exact number of bytes each format may
// write.
//
// The reference models build every packed format as a stream of 10-bit
// fields placed bit by bit (least or most significant bit first), not word
// by word as the kernels do, so a wrong shift, mask or byte order shows.
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/output_writers.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"
#include "support/reference_formats.h"

namespace zorvik::test {
namespace {

// The writers' formulas are shared with the whole-frame reference.
using namespace writer_model;

// ---------------------------------------------------------------- inputs

// Value classes of the samples: values around the output range at the
// shift, values at and next to rounding ties, and the whole i32 range.
enum class values { near_range, near_ties, full_range, extremes };
constexpr values all_value_classes[] = {values::near_range, values::near_ties, values::full_range, values::extremes};

const char* value_class_name(values v) {
  switch (v) {
    case values::near_range: return "near range";
    case values::near_ties: return "near ties";
    case values::full_range: return "full range";
    case values::extremes: return "extremes";
  }
  return "?";
}

// A sample whose shifted value lies within `reach` of the output range
// [-half, half) around zero.
i32 draw(std::mt19937_64& rng, values cls, u32 s, i64 half) {
  const i64 unit = i64{1} << s;
  switch (cls) {
    case values::near_range: {
      std::uniform_int_distribution<i64> d(-(half + 8) * unit, (half + 8) * unit);
      const i64 v = d(rng);
      return static_cast<i32>(std::max<i64>(INT32_MIN, std::min<i64>(INT32_MAX, v)));
    }
    case values::near_ties: {
      std::uniform_int_distribution<i64> k(-half - 2, half + 2);
      std::uniform_int_distribution<int> off(-1, 1);
      const i64 v = k(rng) * unit + (s >= 1 ? unit / 2 : 0) + off(rng);
      return static_cast<i32>(std::max<i64>(INT32_MIN, std::min<i64>(INT32_MAX, v)));
    }
    case values::full_range: return static_cast<i32>(static_cast<u32>(rng()));
    case values::extremes: {
      static constexpr i32 picks[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 0, -1,
                                      1,         100000,        -100000,   40000};
      return picks[rng() % (sizeof(picks) / sizeof(picks[0]))];
    }
  }
  return 0;
}

std::vector<i32> random_line(std::mt19937_64& rng, std::size_t n, values cls, u32 s, i64 half) {
  std::vector<i32> line(n);
  for (i32& x : line) x = draw(rng, cls, s, half);
  return line;
}

// A source line of exactly `line.size()` samples that ends at a guard page.
guard_buffer guarded_line(const std::vector<i32>& line) {
  return guard_buffer::copy_ending_at_guard(line.data(), line.size() * sizeof(i32));
}
const i32* samples(guard_buffer& b) { return reinterpret_cast<const i32*>(b.data()); }

std::string case_name(std::size_t n, u32 s, values cls, const std::string& extra = "") {
  return "n=" + std::to_string(n) + " s=" + std::to_string(s) + " " + value_class_name(cls) + extra;
}

// Compares a written area against the expectation, and the canaries.
std::string compare(canary_output& out, const std::vector<u8>& expected) {
  if (!out.intact()) return "wrote outside its " + std::to_string(out.size()) + " bytes";
  if (expected.size() != out.size()) return "reference size mismatch";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const u8 got = out.data()[i];
    if (got != expected[i]) {
      return "byte " + std::to_string(i) + " is " + std::to_string(got) + ", expected " + std::to_string(expected[i]);
    }
  }
  return "";
}

const std::vector<std::uint32_t>& plane_lengths() {
  static const std::vector<std::uint32_t> lengths = awkward_lengths({8, 16, 32, 64});
  return lengths;
}
const std::vector<std::uint32_t>& packed_lengths() {
  // Pair blocks of 4, 8 and 16 pairs, V210 blocks of 6 and 24 pixels, 4:4:4
  // groups of 16 pixels.
  static const std::vector<std::uint32_t> lengths = awkward_lengths({6, 8, 16, 24, 32, 48});
  return lengths;
}

// Shifts to try: every shift 0 to 31 on the short lines, a spread on the
// long ones.
std::vector<u32> shifts_for(std::size_t n) {
  std::vector<u32> s;
  if (n <= 100) {
    for (u32 k = 0; k < 32; ++k) s.push_back(k);
  } else {
    s = {0, 1, 2, 6, 15, 16, 30, 31};
  }
  return s;
}

// ---------------------------------------------------------------- plane writers

using plane_u8_fn = void (*)(u8*, const i32*, u32, i32);
using plane_u16_fn = void (*)(u16*, const i32*, u32, i32, u32);
using plane_u16_generic_fn = void (*)(u16*, const i32*, u32, i32, u32, i32);

template <plane_u8_fn Fn>
std::string check_plane_u8(const char* kernel, const char* build, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t n : plane_lengths()) {
    for (u32 s : shifts_for(n)) {
      for (values cls : all_value_classes) {
        const std::vector<i32> line = random_line(rng, n, cls, s, 128);
        guard_buffer src = guarded_line(line);
        canary_output out(n);
        Fn(out.data(), samples(src), s, static_cast<i32>(n));
        std::vector<u8> expected(n);
        for (std::size_t i = 0; i < n; ++i) expected[i] = static_cast<u8>(convert(line[i], s, 128, 0, 255));
        const std::string what = compare(out, expected);
        if (!what.empty()) return harness_failure(kernel, build, case_name(n, s, cls) + ": " + what, seed);
      }
    }
  }
  // A width below 1 writes nothing.
  for (i32 n : {0, -1, INT32_MIN}) {
    canary_output out(0);
    const i32 one = 0;
    Fn(out.data(), &one, 0, n);
    if (!out.intact()) return harness_failure(kernel, build, "width " + std::to_string(n) + " wrote", seed);
  }
  return "";
}

// Runs a 16-bit plane build with (d, offset); `Fn` is either the generic
// build or one of the two flag entries with their fixed flag.
template <class Call>
std::string check_plane_u16(const char* kernel, const char* build, std::uint64_t seed, Call call,
                            std::vector<i32> offsets) {
  std::mt19937_64 rng(seed);
  // Where the line starts: on a 32-byte boundary, 16 bytes past one (as
  // large blocks from malloc do) and 2 bytes past one, in turn, so that
  // every length meets all three (the vector builds stream the 32-byte
  // blocks, and an 8-sample head or tail on a 16-byte boundary).
  constexpr std::size_t kLeads[] = {0, 16, 2};
  std::size_t turn = 0;
  for (std::uint32_t n : plane_lengths()) {
    for (u32 d : {1u, 8u, 10u, 12u, 16u, 0u, 17u, 31u}) {
      for (i32 offset : offsets) {
        const std::size_t lead = kLeads[turn++ % 3];
        const bool valid = d >= 1 && d <= 16;
        const i64 hi = valid ? (i64{1} << d) - 1 : 65535;
        const i64 mid = offset != 0 && valid ? i64{1} << (d - 1) : 0;
        for (u32 s : n <= 40 ? shifts_for(n) : std::vector<u32>{0, 1, 6, 16, 31}) {
          for (values cls : all_value_classes) {
            const std::vector<i32> line = random_line(rng, n, cls, s, valid ? i64{1} << (d - 1) : 32768);
            guard_buffer src = guarded_line(line);
            // Room for the line from any start within a 32-byte block;
            // the bytes around it must stay zero.
            canary_output out(32 + lead + 2 * std::size_t{n});
            const std::size_t at = (32 - reinterpret_cast<std::uintptr_t>(out.data()) % 32) % 32 + lead;
            call(reinterpret_cast<u16*>(out.data() + at), samples(src), s, static_cast<i32>(n), d, offset);
            std::vector<u8> expected(out.size());
            for (std::size_t i = 0; i < n; ++i) {
              const i64 v = convert(line[i], s, mid, 0, hi);
              expected[at + 2 * i] = static_cast<u8>(v);
              expected[at + 2 * i + 1] = static_cast<u8>(v >> 8);
            }
            const std::string what = compare(out, expected);
            if (!what.empty()) {
              return harness_failure(kernel, build,
                                     case_name(n, s, cls,
                                               " d=" + std::to_string(d) + " offset=" + std::to_string(offset) +
                                                   " at byte " + std::to_string(lead) + " of a 32-byte block") +
                                         ": " + what,
                                     seed);
            }
          }
        }
      }
    }
  }
  for (i32 n : {0, -5}) {
    canary_output out(0);
    const i32 one = 0;
    call(reinterpret_cast<u16*>(out.data()), &one, 0, n, 10, offsets[0]);
    if (!out.intact()) return harness_failure(kernel, build, "width " + std::to_string(n) + " wrote", seed);
  }
  return "";
}

template <plane_u16_generic_fn Fn>
std::string check_plane_u16_generic(const char* kernel, const char* build, std::uint64_t seed) {
  return check_plane_u16(kernel, build, seed, Fn, {1, 0, 7});
}
template <plane_u16_fn Fn, i32 Offset>
std::string check_plane_u16_flag(const char* kernel, const char* build, std::uint64_t seed) {
  return check_plane_u16(kernel, build, seed,
                         [](u16* dst, const i32* src, u32 s, i32 n, u32 d, i32) { Fn(dst, src, s, n, d); }, {Offset});
}

// ---------------------------------------------------------------- packed writers

using v210_fn = void (*)(u8*, const i32* const*, u32, i32, i32);
using pairs_fn = void (*)(u8*, const i32* const*, u32, i32);
using yuv444_fn = void (*)(u8*, const i32* const*, u32, i32, i32);
using s410_fn = void (*)(u8*, const i32* const*, u32, i32);

// The three component lines of one case, each ending at a guard page after
// exactly the samples the format may read: 2 * (n / 2) luma and n / 2
// chroma samples for the pair formats, n of each for 4:4:4.
struct guarded_lines {
  std::vector<i32> y, cb, cr;
  guard_buffer gy, gcb, gcr;
  const i32* lines[4];

  guarded_lines(std::mt19937_64& rng, std::size_t luma, std::size_t chroma, values cls, u32 s)
      : y(random_line(rng, luma, cls, s, 512)),
        cb(random_line(rng, chroma, cls, s, 512)),
        cr(random_line(rng, chroma, cls, s, 512)),
        gy(guarded_line(y)),
        gcb(guarded_line(cb)),
        gcr(guarded_line(cr)),
        lines{samples(gy), samples(gcb), samples(gcr), nullptr} {}
};

template <v210_fn Fn>
std::string check_v210(const char* kernel, const char* build, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t n : packed_lengths()) {
    const std::size_t pairs = n / 2;
    const std::size_t bytes = 4 * ((4 * pairs + 2) / 3);
    for (u32 s : shifts_for(n)) {
      for (values cls : all_value_classes) {
        guarded_lines in(rng, 2 * pairs, pairs, cls, s);
        for (i32 clipped : {0, 1, -3}) {
          // The line on a 16-byte boundary (the vector builds' streaming
          // stores) and 4 bytes past one (their ordinary stores).
          for (std::size_t lead : {0, 4}) {
            canary_output out(lead + bytes);
            Fn(out.data() + lead, in.lines, s, static_cast<i32>(n), clipped);
            std::vector<u8> expected(lead, 0);
            const std::vector<u8> line = v210_line(in.y, in.cb, in.cr, n, s, clipped != 0);
            expected.insert(expected.end(), line.begin(), line.end());
            const std::string what = compare(out, expected);
            if (!what.empty()) {
              return harness_failure(kernel, build,
                                     case_name(n, s, cls,
                                               " clipped=" + std::to_string(clipped) + " at byte " +
                                                   std::to_string(lead) + " of a 16-byte block") +
                                         ": " + what,
                                     seed);
            }
          }
        }
      }
    }
  }
  return "";
}

template <pairs_fn Fn, bool MsbFirst>
std::string check_pairs(const char* kernel, const char* build, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t n : packed_lengths()) {
    const std::size_t pairs = n / 2;
    for (u32 s : shifts_for(n)) {
      for (values cls : all_value_classes) {
        guarded_lines in(rng, 2 * pairs, pairs, cls, s);
        canary_output out(5 * pairs);
        Fn(out.data(), in.lines, s, static_cast<i32>(n));
        const std::string what = compare(out, pairs_line(in.y, in.cb, in.cr, n, s, MsbFirst));
        if (!what.empty()) return harness_failure(kernel, build, case_name(n, s, cls) + ": " + what, seed);
      }
    }
  }
  return "";
}

template <yuv444_fn Fn>
std::string check_yuv10_444(const char* kernel, const char* build, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t n : packed_lengths()) {
    const std::size_t bytes = yuv10_444_bytes(n);
    for (u32 s : shifts_for(n)) {
      for (values cls : all_value_classes) {
        guarded_lines in(rng, n, n, cls, s);
        for (i32 order : {0, 1}) {
          canary_output out(bytes);
          Fn(out.data(), in.lines, s, static_cast<i32>(n), order);
          const std::vector<const std::vector<i32>*> components =
              order == 1 ? std::vector<const std::vector<i32>*>{&in.cb, &in.y, &in.cr}
                         : std::vector<const std::vector<i32>*>{&in.y, &in.cb, &in.cr};
          const std::string what = compare(out, line_444(components, n, s, false, bytes));
          if (!what.empty()) {
            return harness_failure(kernel, build, case_name(n, s, cls, " order=" + std::to_string(order)) + ": " + what,
                                   seed);
          }
        }
      }
    }
  }
  return "";
}

template <s410_fn Fn>
std::string check_s410(const char* kernel, const char* build, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t n : packed_lengths()) {
    const std::size_t bytes = s410_bytes(n);
    for (u32 s : shifts_for(n)) {
      for (values cls : all_value_classes) {
        guarded_lines in(rng, n, n, cls, s);
        canary_output out(bytes);
        Fn(out.data(), in.lines, s, static_cast<i32>(n));
        const std::string what = compare(out, line_444({&in.cb, &in.y, &in.cr}, n, s, true, bytes));
        if (!what.empty()) return harness_failure(kernel, build, case_name(n, s, cls) + ": " + what, seed);
      }
    }
  }
  return "";
}

// ---------------------------------------------------------------- benchmark input

constexpr std::uint32_t bench_max_width = 4096;

struct bench_input {
  std::vector<i32> y, cb, cr;
  const i32* lines[4];
  std::vector<u8> out;
  bench_input() : y(bench_max_width), cb(bench_max_width), cr(bench_max_width), out(8 * bench_max_width + 64) {
    std::mt19937_64 rng(1);
    for (std::vector<i32>* line : {&y, &cb, &cr}) {
      for (i32& x : *line) x = static_cast<i32>(rng() % 4096) - 2048;
    }
    lines[0] = y.data();
    lines[1] = cb.data();
    lines[2] = cr.data();
    lines[3] = nullptr;
  }
};

bench_input& bench() {
  static bench_input input;
  return input;
}

i32 bench_width(std::uint32_t width) { return static_cast<i32>(width < bench_max_width ? width : bench_max_width); }

// Bench shifts: Bw = 12 samples into the format's depth.
template <plane_u8_fn Fn>
void run_plane_u8(std::uint32_t w) {
  Fn(bench().out.data(), bench().y.data(), 4, bench_width(w));
}
template <plane_u16_generic_fn Fn>
void run_plane_u16_generic(std::uint32_t w) {
  Fn(reinterpret_cast<u16*>(bench().out.data()), bench().y.data(), 0, bench_width(w), 12, 1);
}
template <plane_u16_fn Fn>
void run_plane_u16(std::uint32_t w) {
  Fn(reinterpret_cast<u16*>(bench().out.data()), bench().y.data(), 0, bench_width(w), 12);
}
template <v210_fn Fn>
void run_v210(std::uint32_t w) {
  Fn(bench().out.data(), bench().lines, 2, bench_width(w), 0);
}
template <pairs_fn Fn>
void run_pairs(std::uint32_t w) {
  Fn(bench().out.data(), bench().lines, 2, bench_width(w));
}
template <yuv444_fn Fn>
void run_yuv10_444(std::uint32_t w) {
  Fn(bench().out.data(), bench().lines, 2, bench_width(w), 0);
}

// ---------------------------------------------------------------- rows

#define ZORVIK_WRITER_ROW(kernel, build, set, checker, runner)                                    \
  kernel_row {                                                                                    \
#    kernel, build, set, [](std::uint64_t seed) { return checker(#kernel, build, seed); }, runner \
  }

#define ZORVIK_WRITER_ROWS(kernel, checker_tpl, runner_tpl)                                                \
  ZORVIK_WRITER_ROW(kernel, "baseline", isa::base, checker_tpl<kernel>, runner_tpl<kernel>),               \
      ZORVIK_WRITER_ROW(kernel, "avx2", isa::avx2, checker_tpl<kernel##_avx2>, runner_tpl<kernel##_avx2>), \
      ZORVIK_WRITER_ROW(kernel, "avx512", isa::avx512, checker_tpl<kernel##_avx512>, runner_tpl<kernel##_avx512>)

template <plane_u16_fn Fn>
std::string check_plane_u16_offset(const char* kernel, const char* build, std::uint64_t seed) {
  return check_plane_u16_flag<Fn, 1>(kernel, build, seed);
}
template <plane_u16_fn Fn>
std::string check_plane_u16_nooffset(const char* kernel, const char* build, std::uint64_t seed) {
  return check_plane_u16_flag<Fn, 0>(kernel, build, seed);
}
template <pairs_fn Fn>
std::string check_uyvy10(const char* kernel, const char* build, std::uint64_t seed) {
  return check_pairs<Fn, false>(kernel, build, seed);
}
template <pairs_fn Fn>
std::string check_s210(const char* kernel, const char* build, std::uint64_t seed) {
  return check_pairs<Fn, true>(kernel, build, seed);
}

}  // namespace

std::vector<kernel_row> plane_and_packed_writer_rows() {
  return {
      ZORVIK_WRITER_ROWS(write_plane_u8, check_plane_u8, run_plane_u8),
      ZORVIK_WRITER_ROWS(write_plane_u16_generic, check_plane_u16_generic, run_plane_u16_generic),
      ZORVIK_WRITER_ROWS(write_plane_u16, check_plane_u16_offset, run_plane_u16),
      ZORVIK_WRITER_ROWS(write_plane_u16_nooffset, check_plane_u16_nooffset, run_plane_u16),
      ZORVIK_WRITER_ROWS(write_v210, check_v210, run_v210),
      ZORVIK_WRITER_ROWS(write_uyvy10, check_uyvy10, run_pairs),
      ZORVIK_WRITER_ROWS(write_s210, check_s210, run_pairs),
      ZORVIK_WRITER_ROWS(write_yuv10_444, check_yuv10_444, run_yuv10_444),
      ZORVIK_WRITER_ROWS(write_s410, check_s410, run_pairs),
  };
}

}  // namespace zorvik::test
