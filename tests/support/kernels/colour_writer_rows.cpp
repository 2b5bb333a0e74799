// Harness rows of the UYVY8, RGB and colour-filter-array writers: every build
// against the reference model of the writers' formulas
// (support/reference_formats.h; the colour-filter-array model is written here).
//
// The UYVY8 colour conversion is modelled per build: each pixel is computed
// with the order of operations (and the fused multiply-adds) of the part of
// the build chain that writes it, rounded to nearest in the vector bodies and
// truncated in the scalar end of the line, so the comparison is exact.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "decoder/nlt_table.h"
#include "dispatch/dispatch_table.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"
#include "support/reference_formats.h"

namespace zorvik::test {
namespace {

// The writers' formulas are shared with the whole-frame reference.
using namespace writer_model;

using rng = std::mt19937_64;

// ---------------------------------------------------------------------------
// Inputs.

std::vector<i32> random_i32(rng& gen, std::size_t n, i64 lo, i64 hi) {
  // The distribution works in i64 and both bounds are inclusive, so INT32_MIN to INT32_MAX can be
  // passed as it stands. The caller keeps lo and hi within 32 bits, or the cast below would change
  // the drawn value.
  std::uniform_int_distribution<i64> d(lo, hi);
  std::vector<i32> v(n);
  for (auto& x : v) x = static_cast<i32>(d(gen));
  return v;
}

// Values mostly at the 32-bit extremes, so that sums wrap and clamps bite.
std::vector<i32> extreme_i32(rng& gen, std::size_t n) {
  // The distribution below draws indices 0 to 8, both inclusive, which are exactly these nine
  // entries. Its upper bound has to follow if the list grows or shrinks.
  static constexpr i32 picks[] = {INT32_MIN, INT32_MIN + 1, -65536, -1, 0, 1, 65535, INT32_MAX - 1, INT32_MAX};
  std::uniform_int_distribution<int> d(0, 8);
  std::vector<i32> v(n);
  for (auto& x : v) x = picks[d(gen)];
  return v;
}

// Each class stresses another part of the formulas: small values survive small shifts without
// clamping everywhere, wide ones reach 2^20, and the last two cover the whole 32-bit range, evenly
// or at its ends.
enum class value_class { small, wide, full, extreme };
constexpr value_class kValueClasses[] = {value_class::small, value_class::wide, value_class::full,
                                         value_class::extreme};
const char* class_name(value_class c) {
  switch (c) {
    case value_class::small: return "small";
    case value_class::wide: return "wide";
    case value_class::full: return "full-range";
    case value_class::extreme: return "extreme";
  }
  return "?";
}

// Each call advances the shared generator, so the order of the calls is part of what a seed
// reproduces. Adding or moving a draw changes every later input of the same check.
std::vector<i32> values_of(value_class c, rng& gen, std::size_t n) {
  switch (c) {
    case value_class::small: return random_i32(gen, n, -700, 700);
    case value_class::wide: return random_i32(gen, n, -(i64{1} << 20), i64{1} << 20);
    case value_class::full: return random_i32(gen, n, INT32_MIN, INT32_MAX);
    case value_class::extreme: return extreme_i32(gen, n);
  }
  return {};
}

// The first `count` values as a source whose last byte borders a guard page.
guard_buffer guarded_bytes(const void* bytes, std::size_t n) {
  // An empty vector may return a null data(), so zero bytes take a path that copies nothing.
  return n == 0 ? guard_buffer::ending_at_guard(0) : guard_buffer::copy_ending_at_guard(bytes, n);
}
// count may be smaller than v.size(), and the guard page then starts right after the last value a
// kernel may read. It must not be larger, because the copy reads count values from the vector.
guard_buffer guarded(const std::vector<i32>& v, std::size_t count) {
  return guarded_bytes(v.data(), count * sizeof(i32));
}
// The buffers passed here hold a whole number of i32 and end at a page boundary, so the pointer is
// aligned for i32. It is not aligned to a vector width in general, so a kernel needs unaligned
// loads.
const i32* as_i32(guard_buffer& b) { return reinterpret_cast<const i32*>(b.data()); }

// Starts with 0, where no rounding term fits, and ends with 31, the largest shift C++ defines for
// a 32-bit value.
constexpr u32 kShifts[] = {0, 1, 2, 3, 7, 8, 12, 16, 20, 24, 31};

std::string case_name(const char* what, u32 n, u32 s, const char* cls) {
  return std::string(what) + " n=" + std::to_string(n) + " s=" + std::to_string(s) + " " + cls;
}

// Compares an output area with the expected bytes and its canaries.
std::optional<std::string> compare(const canary_output& out, const std::vector<u8>& expected, const std::string& name) {
  // The canaries are checked first, since a write outside the area matters more than a wrong byte
  // inside it. The loop below is bounded by expected alone, so out must have been made with the
  // same size.
  if (!out.intact()) return name + ": wrote outside its output";
  // The cast is there to call data() on a const object; the bytes are read and not changed.
  const u8* got = const_cast<canary_output&>(out).data();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (got[i] != expected[i]) {
      return name + ": byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", expected " +
             std::to_string(expected[i]);
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// UYVY8.

// a x + b y = c (mod m): a y for the given x, if one exists.
std::optional<i64> solve_for_y(i64 a, i64 b, i64 c, i64 m, i64 x) {
  // C++ gives a remainder the sign of the dividend, so q is added before the second remainder: -3
  // modulo 5000 becomes 4997 rather than -3.
  auto mod = [](i64 v, i64 q) { return ((v % q) + q) % q; };
  // Moves the known term to the right, which leaves b y = rhs (mod m). With a = 889, c = 2500, m =
  // 5000 and x = 1, rhs is 1611.
  const i64 rhs = mod(c - a * x, m);
  // Extended Euclid on b and m.
  i64 g = m, g1 = mod(b, m), s0 = 0, s1 = 1;
  // The loop keeps s0 * b = g and s1 * b = g1 (mod m). When g1 reaches 0, g is the greatest common
  // divisor of b and m, and s0 is the factor that turns b into it.
  while (g1 != 0) {
    const i64 q = g / g1;
    // make_pair computes both new values from the old ones before tie assigns them. Two plain
    // assignments would use the new g in the second formula.
    std::tie(g, g1) = std::make_pair(g1, g - q * g1);
    std::tie(s0, s1) = std::make_pair(s1, s0 - q * s1);
  }
  // A solution exists exactly when g divides rhs. For b = 187 and m = 5000, as used below, g is 1,
  // so there is one for each x.
  if (rhs % g != 0) return std::nullopt;
  // Solutions repeat every m / g, so reducing by mg gives the smallest one that is not negative.
  const i64 mg = m / g;
  // The product is formed in 128 bits so that it cannot overflow before the reduction. For b =
  // 187, m = 5000 and rhs = 2500, s0 is 1123 and the result is 1123 * 2500 mod 5000 = 2500; 187 *
  // 2500 = 467500 indeed leaves 2500.
  return mod(static_cast<i64>(static_cast<__int128>(mod(s0, mg)) * (rhs / g) % mg), mg);
}

// Pair sums (SCb, SCr) whose exact colour difference Cb' (or Cr') is a
// half-integer below 120 in size, with sums of up to 2^30: the decimal
// constants make these exact ties, which the stored doubles and the
// cancellation of large products turn into near-ties.
struct sum_pair {
  // Sums over the two pixels of a pair, each at most 2^30 in size. near_tie_planes relies on that
  // bound when it splits them into two 32-bit samples.
  i32 scb, scr;
};
// x, y with a x - b y = target, x near a random value of up to 2^29.
std::optional<std::pair<i64, i64>> solve_difference(rng& gen, i64 a, i64 b, i64 target) {
  // Extended Euclid: a u + b v = g.
  i64 g = a, g1 = b, u = 1, u1 = 0, v = 0, v1 = 1;
  // Both rows keep their identity through the loop: a u + b v = g and a u1 + b v1 = g1. At the end
  // g is the greatest common divisor of a and b.
  while (g1 != 0) {
    const i64 q = g / g1;
    std::tie(g, g1) = std::make_pair(g1, g - q * g1);
    std::tie(u, u1) = std::make_pair(u1, u - q * u1);
    std::tie(v, v1) = std::make_pair(v1, v - q * v1);
  }
  // The equation has whole solutions only when g divides target. For the two coefficient pairs of
  // chroma_tie g is 2 and 10, and their targets are multiples of both, so this exit is not taken
  // there.
  if (target % g != 0) return std::nullopt;
  // Scaling the identity by target / g gives one solution. The minus sign in y0 is there because
  // the equation subtracts b y while Euclid's identity adds b v.
  const __int128 x0 = static_cast<__int128>(u) * (target / g);
  const __int128 y0 = -static_cast<__int128>(v) * (target / g);
  // Adding step_x to x and step_y to y leaves a x - b y unchanged, since a * (b / g) equals b * (a
  // / g). Any multiple t of the two steps therefore yields another exact solution.
  const i64 step_x = b / g, step_y = a / g;
  std::uniform_int_distribution<i64> aim(-(i64{1} << 29), i64{1} << 29);
  // Picks the multiple that brings x to within one step of the random aim.
  const __int128 t = (static_cast<__int128>(aim(gen)) - x0) / step_x;
  const __int128 x = x0 + t * step_x, y = y0 + t * step_y;
  // y grows about a / b times as fast as x, roughly 4.4 or 10.9 times for the pairs in use, so
  // many aims push y past 2^30. Those draws are refused and the caller tries again.
  if (x < -(i64{1} << 30) || x > (i64{1} << 30) || y < -(i64{1} << 30) || y > (i64{1} << 30)) return std::nullopt;
  return std::make_pair(static_cast<i64>(x), static_cast<i64>(y));
}
sum_pair chroma_tie(rng& gen, bool cb_tie) {
  // Both ends are inclusive. The target is thus an odd multiple of 5000000, from -105000000 for k
  // = -11 to 115000000 for k = 11, so dividing it by 10^7 leaves a fraction of one half.
  std::uniform_int_distribution<i64> k(-11, 11);
  // Repeats until a solution fits the 2^30 bound; each round draws a new k and a new aim.
  for (;;) {
    const i64 target = 5000000 + 10000000 * k(gen);
    // solve_difference returns the unknown with the positive coefficient first. That is SCb in the
    // first equation and SCr in the second, which is why the second return swaps the two.
    if (cb_tie) {
      // 2557078 SCb - 585940 SCr = Cb' x 10^7.
      if (auto xy = solve_difference(gen, 2557078, 585940, target))
        return {static_cast<i32>(xy->first), static_cast<i32>(xy->second)};
    } else {
      // 2557080 SCr - 234470 SCb = Cr' x 10^7.
      if (auto xy = solve_difference(gen, 2557080, 234470, target))
        return {static_cast<i32>(xy->second), static_cast<i32>(xy->first)};
    }
  }
}

// Full-width planes whose converted values lie at exact decimal ties: pairs
// alternate between luma ties (Y recentred so that Y' stays small) and
// colour-difference ties.
void near_tie_planes(rng& gen, u32 n, std::vector<i32>& y, std::vector<i32>& cb, std::vector<i32>& cr) {
  // The loop below fills whole pairs, so the last sample of an odd n keeps the 0 set here.
  y.assign(n, 0), cb.assign(n, 0), cr.assign(n, 0);
  std::uniform_int_distribution<i64> small(-400, 400), spread(-60, 60);
  // Half of a split pair sum. With a sum of at most 2^30 the other half is at most 2^30 + 2^29 in
  // size, which still fits in 32 bits.
  std::uniform_int_distribution<i64> half_sum(-(i64{1} << 29), i64{1} << 29);
  // Written as i + 1 < n because n - 1 would wrap for n = 0 in unsigned arithmetic.
  for (u32 i = 0; i + 1 < n; i += 2) {
    // Pairs 0, 2, 4 and so on carry luma ties in both of their pixels; the odd-numbered pairs
    // carry a chroma tie in their sums.
    if ((i / 2) % 2 == 0) {
      for (u32 j = i; j < i + 2; ++j) {
        // 1778 Cb + 374 Cr = 5000 (mod 10000): Y' ends in exactly .5.
        std::optional<i64> c;
        i64 b = 0;
        do {
          b = small(gen);
          c = solve_for_y(889, 187, 2500, 5000, b);
        } while (!c);
        cb[j] = static_cast<i32>(b);
        // The congruence was halved to 889 Cb + 187 Cr = 2500 (mod 5000), so Cr comes back as 0 to
        // 4999. Taking off 5000 changes 374 Cr by 1870000, a multiple of 10000, so the tie
        // survives and odd Cb values get a negative Cr. Cb = 0 gives Cr = 2500, and 374 * 2500 =
        // 935000 ends in 5000 as needed.
        cr[j] = static_cast<i32>(*c - (b % 2 == 0 ? 0 : 5000));
      }
    } else {
      // Among the odd-numbered pairs, 1, 5, 9 take a tie in Cb and 3, 7, 11 one in Cr. The pattern
      // therefore repeats every four pairs, or eight pixels.
      const sum_pair t = chroma_tie(gen, (i / 2) % 4 == 1);
      cb[i] = static_cast<i32>(half_sum(gen));
      // The subtraction runs in i64 because t.scb - cb[i] is only known to fit once the bounds of
      // both are taken together.
      cb[i + 1] = static_cast<i32>(i64{t.scb} - cb[i]);
      cr[i] = static_cast<i32>(half_sum(gen));
      cr[i + 1] = static_cast<i32>(i64{t.scr} - cr[i]);
    }
    // Y is the floor of the chroma terms plus a whole number from -60 to 60. A whole Y cannot
    // remove the fraction of one half that the chroma of a luma tie produces.
    for (u32 j = i; j < i + 2; ++j) y[j] = static_cast<i32>(std::floor(kA * cb[j] + kB * cr[j]) + spread(gen));
  }
}

using uyvy8_fn = void (*)(u8*, const i32* const*, u32, i32, i32);

// Runs one build through each length, both chroma modes, the value classes and the shifts, and
// stops at the first mismatch. The chain argument tells the model whose order of operations to
// follow, so it has to belong to the same build as fn, or the exact comparison fails on rounding.
std::string check_uyvy8(const char* build, chain c, uyvy8_fn fn, std::uint64_t seed) {
  rng gen(seed);
  for (u32 n : awkward_lengths({8, 16, 32})) {
    for (int convert = 0; convert <= 1; ++convert) {
      // The format stores pixels in pairs, so the last pixel of an odd n is neither read nor
      // written.
      const u32 pairs = n / 2;
      // The converting mode reads one chroma sample per pixel, the packing mode one per pair. For
      // n = 9 that is 8 samples against 4.
      const u32 chroma_len = convert ? 2 * pairs : pairs;
      auto run_case = [&](const std::vector<i32>& y, const std::vector<i32>& cb, const std::vector<i32>& cr, u32 s,
                          const char* cls) -> std::optional<std::string> {
        // The planes are generated with n samples but cut at the number the mode may read.
        // Touching the odd last luma sample, or per-pixel chroma while packing, runs into the
        // guard page.
        guard_buffer gy = guarded(y, 2 * pairs), gu = guarded(cb, chroma_len), gv = guarded(cr, chroma_len);
        const i32* lines[4] = {as_i32(gy), as_i32(gu), as_i32(gv), nullptr};
        // Two pixels take four bytes: Cb, Y, Cr, Y.
        canary_output out(4 * std::size_t{pairs});
        fn(out.data(), lines, s, static_cast<i32>(n), convert);
        return compare(out, uyvy8_expected(c, y, cb, cr, s, n, convert != 0),
                       case_name(convert ? "converted" : "packed", n, s, cls));
      };
      for (value_class cls : kValueClasses) {
        for (u32 s : kShifts) {
          // Values of at most 700 leave next to nothing after the larger shifts: 700 >> 7 is 5.
          if (cls == value_class::small && s > 4) continue;
          const std::vector<i32> y = values_of(cls, gen, n), cb = values_of(cls, gen, n), cr = values_of(cls, gen, n);
          if (auto failure = run_case(y, cb, cr, s, class_name(cls)))
            return harness_failure("write_uyvy8", build, *failure, seed);
        }
      }
      // The ties are built for unshifted results, so this extra case runs with shift 0 and for the
      // conversion alone.
      if (convert) {
        std::vector<i32> y, cb, cr;
        near_tie_planes(gen, n, y, cb, cr);
        if (auto failure = run_case(y, cb, cr, 0, "near-tie"))
          return harness_failure("write_uyvy8", build, *failure, seed);
      }
    }
  }
  return "";
}

using region_fn = void (*)(u8*, const i32* const*, i32, u32, i32, u32, u32);

// Writes a rectangle of w by h pixels at column x0 of a wider picture and checks the bytes around
// it too. Rows, offsets and sizes are random, and the row width may be odd, which makes the order
// of multiplying and halving in the offsets matter.
std::string check_uyvy8_region(const char* build, region_fn fn, std::uint64_t seed) {
  rng gen(seed);
  std::uniform_int_distribution<int> extra(0, 40), start(0, 21), rows(1, 4);
  std::uniform_int_distribution<u32> shift(0, 31);
  for (u32 w : awkward_lengths({8, 16})) {
    // Leaves out the longest lines, since up to four rows of each plane are generated per width.
    if (w > 1921) continue;
    const i32 x0 = start(gen);
    const i32 row_width = x0 + static_cast<i32>(w) + extra(gen);
    const u32 h = static_cast<u32>(rows(gen));
    const u32 s = shift(gen);
    const u32 pairs = w / 2;
    // Rounding adds half a step for shifts 1 to 16, for example 8 for s = 4. Shift 0 and those
    // above 16 add nothing, so the latter truncate.
    const i64 r = (s >= 1 && s <= 16) ? (i64{1} << (s - 1)) : 0;
    const std::size_t luma_len = std::size_t(h) * row_width;
    // Ends at the last chroma sample of the last row rather than at a full row, so the guard page
    // can sit right behind it. For h = 2, a row width of 13, x0 = 3 and w = 8 it is 6 + 1 + 4 = 11
    // samples.
    const std::size_t chroma_len = std::size_t(h - 1) * row_width / 2 + x0 / 2 + pairs;
    // The output likewise ends with the rectangle's last pair. The same example gives 26 + 4 + 16
    // = 46 bytes.
    const std::size_t out_len = std::size_t(h - 1) * 2 * row_width + std::size_t(x0 / 2) * 4 + 4 * pairs;
    // The three planes come from different value classes, so a build that mixes up Cb, Cr and luma
    // is unlikely to produce the right bytes.
    const std::vector<i32> y = values_of(value_class::wide, gen, luma_len);
    const std::vector<i32> cb = values_of(value_class::full, gen, chroma_len);
    const std::vector<i32> cr = values_of(value_class::small, gen, chroma_len);
    // Starts from the same fill byte as the canary output below. Bytes left of the rectangle and
    // between its rows must therefore come back untouched.
    std::vector<u8> expected(out_len, 0x3C);
    for (u32 row = 0; row < h; ++row) {
      // Luma starts at x0 itself, while chroma and output start at x0 / 2 pairs. For x0 = 3 the
      // first luma sample is number 3, the first chroma sample number 1 and the first output byte
      // number 4.
      const std::size_t ly = std::size_t(row) * row_width + x0;
      // The product is halved as a whole, not the row width: row 2 of width 13 starts at chroma
      // sample 13, whereas 2 * (13 / 2) would give 12.
      const std::size_t lc = std::size_t(row) * row_width / 2 + x0 / 2;
      const std::size_t o = std::size_t(row) * 2 * row_width + std::size_t(x0 / 2) * 4;
      for (u32 k = 0; k < pairs; ++k) {
        expected[o + 4 * k + 0] = byte_of(cb[lc + k], s, r);
        expected[o + 4 * k + 1] = byte_of(y[ly + 2 * k], s, r);
        expected[o + 4 * k + 2] = byte_of(cr[lc + k], s, r);
        expected[o + 4 * k + 3] = byte_of(y[ly + 2 * k + 1], s, r);
      }
    }
    // Luma is read up to the rectangle's last pair of its last row.
    const std::size_t luma_read = std::size_t(h - 1) * row_width + x0 + 2 * pairs;
    guard_buffer gy = guarded(y, luma_read), gu = guarded(cb, chroma_len), gv = guarded(cr, chroma_len);
    const i32* lines[4] = {as_i32(gy), as_i32(gu), as_i32(gv), nullptr};
    canary_output out(out_len, 0x3C);
    fn(out.data(), lines, row_width, s, x0, w, h);
    const std::string name = "w=" + std::to_string(w) + " row width=" + std::to_string(row_width) +
                             " x0=" + std::to_string(x0) + " h=" + std::to_string(h) + " s=" + std::to_string(s);
    if (auto failure = compare(out, expected, name))
      return harness_failure("write_uyvy8_region", build, *failure, seed);
  }
  return "";
}

using from_s8_fn = void (*)(u8*, const i8* const*, i32);

// The 8-bit source needs no shift or conversion, so the model is just an offset of 128 that maps
// -128 to 0, 0 to 128 and 127 to 255. The larger block lengths tried here suit the many bytes that
// one vector holds.
std::string check_uyvy8_from_s8(const char* build, from_s8_fn fn, std::uint64_t seed) {
  rng gen(seed);
  // Draws int because the standard does not define uniform_int_distribution for character types.
  std::uniform_int_distribution<int> byte(-128, 127);
  for (u32 n : awkward_lengths({32, 64, 128})) {
    const u32 pairs = n / 2;
    // Sized by pairs, so an odd n offers no sample for its last pixel.
    std::vector<i8> y(2 * pairs), cb(pairs), cr(pairs);
    for (auto& v : y) v = static_cast<i8>(byte(gen));
    for (auto& v : cb) v = static_cast<i8>(byte(gen));
    for (auto& v : cr) v = static_cast<i8>(byte(gen));
    std::vector<u8> expected(4 * std::size_t{pairs});
    for (u32 k = 0; k < pairs; ++k) {
      expected[4 * k + 0] = static_cast<u8>((cb[k] + 128) % 256);
      expected[4 * k + 1] = static_cast<u8>((y[2 * k] + 128) % 256);
      expected[4 * k + 2] = static_cast<u8>((cr[k] + 128) % 256);
      expected[4 * k + 3] = static_cast<u8>((y[2 * k + 1] + 128) % 256);
    }
    // Byte planes of any length end at the guard, so their start can have any alignment.
    guard_buffer gy = guarded_bytes(y.data(), y.size());
    guard_buffer gu = guarded_bytes(cb.data(), cb.size());
    guard_buffer gv = guarded_bytes(cr.data(), cr.size());
    const i8* planes[3] = {reinterpret_cast<const i8*>(gy.data()), reinterpret_cast<const i8*>(gu.data()),
                           reinterpret_cast<const i8*>(gv.data())};
    canary_output out(expected.size());
    fn(out.data(), planes, static_cast<i32>(n));
    if (auto failure = compare(out, expected, "n=" + std::to_string(n))) {
      return harness_failure("write_uyvy8_from_s8", build, *failure, seed);
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// Colour-filter-array writer.

enum class table_case { none, flag_clear, small, one_entry, full, empty_with_flag };
// Two of these cases have no entries and differ in the flag alone, while flag_clear has 300
// entries that must be ignored. Together they show that mapping needs both the flag and a table
// that is not empty.
constexpr table_case kTableCases[] = {table_case::none,      table_case::flag_clear, table_case::small,
                                      table_case::one_entry, table_case::full,       table_case::empty_with_flag};
const char* table_name(table_case t) {
  switch (t) {
    case table_case::none: return "no table";
    case table_case::flag_clear: return "table, flag clear";
    case table_case::small: return "small table";
    case table_case::one_entry: return "one-entry table";
    case table_case::full: return "full table";
    case table_case::empty_with_flag: return "empty table, flag set";
  }
  return "?";
}

using cfa_fn = void (*)(u16*, const i32* const*, i32, i32, u32, i32, i32, const nlt_table*, const u8*);

// Compares the two output lines of the mosaic for each table case, value class and row count, with
// depth and shift drawn at random. The model undoes the colour transform, adds the mid-level, maps
// the sum through the table if there is one, then shifts and clamps.
std::string check_cfa(const char* build, cfa_fn fn, std::uint64_t seed) {
  rng gen(seed);
  std::uniform_int_distribution<u32> depth_of(1, 16), shift_of(0, 31), entry_small(0, 140000);
  std::uniform_int_distribution<u64> entry_any(0, 0xFFFFFFFFu);
  for (u32 n : awkward_lengths({4, 8, 16})) {
    for (table_case tc : kTableCases) {
      // The table's entries end at a guard page: no lookup may pass the count.
      std::vector<u32> entries;
      if (tc == table_case::small || tc == table_case::flag_clear) entries.resize(300);
      if (tc == table_case::one_entry) entries.resize(1);
      // 2^17 + 1 entries, so indices reach 131072, past the 16-bit range.
      if (tc == table_case::full) entries.resize(131073);
      // About one entry in eight is any 32-bit value. Those of 2^31 and more turn negative when
      // the model reads them as i32, which tests the lower clamp after the lookup.
      for (auto& e : entries) e = (entry_small(gen) % 8 == 0) ? static_cast<u32>(entry_any(gen)) : entry_small(gen);
      guard_buffer table_bytes = guarded_bytes(entries.data(), entries.size() * sizeof(u32));
      nlt_table table{static_cast<i32>(entries.size()), reinterpret_cast<u32*>(table_bytes.data())};
      const u8 flag = (tc == table_case::none || tc == table_case::flag_clear) ? 0 : 1;
      // An empty table is treated as no table even with the flag set; clamping an index to -1
      // entries would have no valid result.
      const bool mapped = flag != 0 && !entries.empty();
      for (value_class cls : kValueClasses) {
        // Three rows must give the same two lines as two rows, and one row must leave out the
        // second line. The row count of 3 also serves to test a wider stride.
        for (i32 rows : {1, 2, 3}) {
          const u32 depth = depth_of(gen);
          const u32 s = (cls == value_class::small) ? shift_of(gen) % 3 : shift_of(gen);
          // Counted in pairs of samples: the second line starts at sample 2 * stride. The three
          // extra pairs leave a gap of six samples that the writer must not touch.
          const i32 stride = static_cast<i32>(n) + (rows == 3 ? 3 : 0);
          const std::vector<i32> y = values_of(cls, gen, n), u = values_of(cls, gen, n), v = values_of(cls, gen, n);
          // For n = 4 and rows = 3 the stride is 7, so 14 + 8 = 22 samples are compared, and
          // samples 8 to 13 are the gap.
          const std::size_t samples = rows >= 2 ? 2 * std::size_t(stride) + 2 * n : 2 * std::size_t{n};
          // Matches the byte 0x7E that fills the canary output, so samples that are not written
          // compare equal.
          std::vector<u16> expected(samples, 0x7E7E);
          const i64 r = usual_round(s);
          const i64 hi = (i64{1} << depth) - 1;
          // Sites are centred on the mid-level of the internal precision
          // s + depth: 2^(s + depth - 1) in 32-bit arithmetic, which wraps
          // to 0 once the power reaches 2^32.
          const i64 mid_power = i64{s} + depth - 1;
          // For s = 4 and depth = 12 the power is 15 and the mid-level 32768.
          const i32 mid = mid_power < 32 ? wrap(i64{1} << mid_power) : 0;
          // The table works at the internal precision: the lookup comes before the shift, and its
          // result still goes through the rounding, the shift and the clamp to depth bits.
          // Reversing the two steps would index the table with values that are already shortened.
          auto finish = [&](i32 value) -> u16 {
            if (mapped) {
              // Values below 0 use the first entry and values past the end use the last.
              const i64 index = clamp64(value, 0, static_cast<i64>(entries.size()) - 1);
              value = static_cast<i32>(entries[static_cast<std::size_t>(index)]);
            }
            return static_cast<u16>(clamp64(shifted(value, s, r), 0, hi));
          };
          for (u32 i = 0; i < n; ++i) {
            const rgb c = inverse_rct(y[i], u[i], v[i]);
            // Green is computed once because it appears in both lines: red and green alternate in
            // the first, green and blue in the second.
            const u16 green = finish(wrap(static_cast<i64>(c.g) + mid));
            expected[2 * i] = finish(wrap(static_cast<i64>(c.r) + mid));
            expected[2 * i + 1] = green;
            if (rows >= 2) {
              expected[2 * std::size_t(stride) + 2 * i] = green;
              expected[2 * std::size_t(stride) + 2 * i + 1] = finish(wrap(static_cast<i64>(c.b) + mid));
            }
          }
          std::vector<u8> expected_bytes(samples * 2);
          // Skipped when empty, since memcpy must not be given a null pointer even for zero bytes.
          if (!expected_bytes.empty()) std::memcpy(expected_bytes.data(), expected.data(), expected_bytes.size());
          guard_buffer gy = guarded(y, n), gu = guarded(u, n), gv = guarded(v, n);
          const i32* planes[4] = {as_i32(gy), as_i32(gu), as_i32(gv), nullptr};
          canary_output out(expected_bytes.size(), 0x7E);
          fn(reinterpret_cast<u16*>(out.data()), planes, static_cast<i32>(s), static_cast<i32>(n), depth, stride, rows,
             &table, &flag);
          const std::string name = case_name(table_name(tc), n, s, class_name(cls)) +
                                   " depth=" + std::to_string(depth) + " rows=" + std::to_string(rows);
          if (auto failure = compare(out, expected_bytes, name))
            return harness_failure("write_cfa_u16", build, *failure, seed);
        }
      }
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// RGB writers.

using argb_fn = void (*)(u8*, const i32* const*, u32, i32, i32, i32);
using rgb8_fn = void (*)(u8*, const i32* const*, u32, i32);
using argb16_fn = void (*)(u16*, const i32* const*, u32, i32, u32, i32);

// Shared loop of the RGB checks. The kernels differ in their parameters, so run adapts one common
// call to each of them and drops what its kernel does not take. The model receives the same layout
// and depth as run, which is what ties the two results together.
template <class Run>
std::string check_rgb(const char* kernel, const char* build, std::initializer_list<u32> blocks,
                      std::initializer_list<rgb_layout> layouts, Run run, std::uint64_t seed) {
  rng gen(seed);
  std::uniform_int_distribution<u32> depth_of(1, 16);
  for (u32 n : awkward_lengths(blocks)) {
    for (rgb_layout layout : layouts) {
      for (value_class cls : kValueClasses) {
        for (u32 s : kShifts) {
          if (cls == value_class::small && s > 4) continue;
          // Drawn for the 8-bit layouts too, where run ignores it; it still appears in the failure
          // text.
          const u32 depth = depth_of(gen);
          const std::vector<i32> y = values_of(cls, gen, n), cb = values_of(cls, gen, n), cr = values_of(cls, gen, n);
          const std::vector<u8> expected = rgb_expected(layout, y, cb, cr, s, n, depth);
          guard_buffer gy = guarded(y, n), gu = guarded(cb, n), gv = guarded(cr, n);
          const i32* lines[4] = {as_i32(gy), as_i32(gu), as_i32(gv), nullptr};
          canary_output out(expected.size());
          run(out.data(), lines, s, static_cast<i32>(n), layout, depth);
          const std::string name = case_name(kernel, n, s, class_name(cls)) +
                                   " layout=" + std::to_string(static_cast<int>(layout)) +
                                   " depth=" + std::to_string(depth);
          if (auto failure = compare(out, expected, name)) return harness_failure(kernel, build, *failure, seed);
        }
      }
    }
  }
  return "";
}

// The kernel takes the channel order as a number, 0 for argb and 1 for bgra.
std::string check_argb(const char* build, argb_fn fn, std::uint64_t seed) {
  return check_rgb(
      "write_argb", build, {4, 8, 16}, {rgb_layout::argb, rgb_layout::bgra},
      [fn](u8* dst, const i32* const* lines, u32 s, i32 n, rgb_layout layout, u32) {
        fn(dst, lines, s, n, layout == rgb_layout::argb ? 0 : 1, 3);
      },
      seed);
}
// The kernel's name is a parameter because two kernels, write_rgb8 and write_rgb8_scalar, share
// this signature and this model.
std::string check_rgb8(const char* kernel, const char* build, rgb8_fn fn, std::uint64_t seed) {
  return check_rgb(
      kernel, build, {8, 16}, {rgb_layout::rgb8},
      [fn](u8* dst, const i32* const* lines, u32 s, i32 n, rgb_layout, u32) { fn(dst, lines, s, n); }, seed);
}
// The only RGB check whose kernel takes the depth, drawn from 1 to 16. Samples are written as u16
// but compared byte by byte, so the model's bytes are in the order the host stores them.
std::string check_argb16(const char* build, argb16_fn fn, std::uint64_t seed) {
  return check_rgb(
      "write_argb16", build, {1}, {rgb_layout::argb16, rgb_layout::bgra16},
      [fn](u8* dst, const i32* const* lines, u32 s, i32 n, rgb_layout layout, u32 depth) {
        fn(reinterpret_cast<u16*>(dst), lines, s, n, depth, layout == rgb_layout::argb16 ? 0 : 1);
      },
      seed);
}

// ---------------------------------------------------------------------------
// Benchmark input: static lines of the widest benchmark width.

constexpr std::size_t kBenchWidth = 3840;

// The table and the two pointer arrays point into the object's own vectors. A copy would still
// point at the original's data, so the object is built in place by bench() and handed out by
// reference.
struct bench_input {
  std::vector<i32> y, cb, cr;
  std::vector<i8> y8, cb8, cr8;
  std::vector<u8> out;
  std::vector<u32> entries;
  nlt_table table;
  u8 flag = 1;
  const i32* lines[4];
  const i8* planes8[3];
  bench_input() {
    // A fixed seed gives each build the same samples to work on.
    rng gen(7);
    y = random_i32(gen, kBenchWidth, -2048, 2047);
    cb = random_i32(gen, kBenchWidth, -2048, 2047);
    cr = random_i32(gen, kBenchWidth, -2048, 2047);
    y8.assign(kBenchWidth, 5), cb8.assign(kBenchWidth, -3), cr8.assign(kBenchWidth, 9);
    // The largest use in the runs below is two lines of two u16 per pixel, 8 bytes per pixel, so
    // 16 leaves room to spare.
    out.assign(kBenchWidth * 16, 0);
    entries.resize(65537);
    // An identity table: the lookup is paid for, but values within its range stay as they are.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<u32>(i);
    table = {static_cast<i32>(entries.size()), entries.data()};
    lines[0] = y.data(), lines[1] = cb.data(), lines[2] = cr.data(), lines[3] = nullptr;
    planes8[0] = y8.data(), planes8[1] = cb8.data(), planes8[2] = cr8.data();
  }
};
// Built on first use and shared by all runs in this group, the output buffer included. Widths
// above kBenchWidth would run past the ends of its lines.
bench_input& bench() {
  static bench_input input;
  return input;
}

// Taking the kernel as a template argument turns each build into a plain function of the width,
// which a kernel_row can hold. It times the converting mode with shift 4.
template <uyvy8_fn fn>
void run_uyvy8(std::uint32_t width) {
  fn(bench().out.data(), bench().lines, 4, static_cast<i32>(width), 1);
}
// A single row that starts at column 0 and is as wide as the picture.
template <region_fn fn>
void run_region(std::uint32_t width) {
  fn(bench().out.data(), bench().lines, static_cast<i32>(width), 4, 0, width, 1);
}
template <from_s8_fn fn>
void run_from_s8(std::uint32_t width) {
  fn(bench().out.data(), bench().planes8, static_cast<i32>(width));
}
// Shift 4, depth 12 and two rows without a gap, with the flag and the identity table set so that
// the lookup is timed too.
template <cfa_fn fn>
void run_cfa(std::uint32_t width) {
  fn(reinterpret_cast<u16*>(bench().out.data()), bench().lines, 4, static_cast<i32>(width), 12, static_cast<i32>(width),
     2, &bench().table, &bench().flag);
}
template <argb_fn fn>
void run_argb(std::uint32_t width) {
  fn(bench().out.data(), bench().lines, 4, static_cast<i32>(width), 0, 3);
}
template <rgb8_fn fn>
void run_rgb8(std::uint32_t width) {
  fn(bench().out.data(), bench().lines, 4, static_cast<i32>(width));
}
// Runs with shift 0 and depth 12, in the argb channel order.
template <argb16_fn fn>
void run_argb16(std::uint32_t width) {
  fn(reinterpret_cast<u16*>(bench().out.data()), bench().lines, 0, static_cast<i32>(width), 12, 0);
}

}  // namespace

// A row names the kernel, its build and the instruction set it needs, then gives the check and the
// benchmark run. The build name appears both in the row and inside the lambda, where it goes into
// failure texts, so the two must be changed together. For write_uyvy8 the chain value must match
// the build as well.
std::vector<kernel_row> colour_writer_rows() {
  return {
      {"write_uyvy8", "baseline", isa::base,
       [](std::uint64_t s) { return check_uyvy8("baseline", chain::base, &write_uyvy8, s); }, &run_uyvy8<&write_uyvy8>},
      {"write_uyvy8", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_uyvy8("avx2", chain::avx2, &write_uyvy8_avx2, s); },
       &run_uyvy8<&write_uyvy8_avx2>},
      {"write_uyvy8", "avx512", isa::avx512,
       [](std::uint64_t s) { return check_uyvy8("avx512", chain::avx512, &write_uyvy8_avx512, s); },
       &run_uyvy8<&write_uyvy8_avx512>},
      {"write_uyvy8_region", "baseline", isa::base,
       [](std::uint64_t s) { return check_uyvy8_region("baseline", &write_uyvy8_region, s); },
       &run_region<&write_uyvy8_region>},
      {"write_uyvy8_region", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_uyvy8_region("avx2", &write_uyvy8_region_avx2, s); },
       &run_region<&write_uyvy8_region_avx2>},
      {"write_uyvy8_region", "avx512", isa::avx512,
       [](std::uint64_t s) { return check_uyvy8_region("avx512", &write_uyvy8_region_avx512, s); },
       &run_region<&write_uyvy8_region_avx512>},
      {"write_uyvy8_from_s8", "baseline", isa::base,
       [](std::uint64_t s) { return check_uyvy8_from_s8("baseline", &write_uyvy8_from_s8, s); },
       &run_from_s8<&write_uyvy8_from_s8>},
      {"write_uyvy8_from_s8", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_uyvy8_from_s8("avx2", &write_uyvy8_from_s8_avx2, s); },
       &run_from_s8<&write_uyvy8_from_s8_avx2>},
      {"write_uyvy8_from_s8", "avx512", isa::avx512,
       [](std::uint64_t s) { return check_uyvy8_from_s8("avx512", &write_uyvy8_from_s8_avx512, s); },
       &run_from_s8<&write_uyvy8_from_s8_avx512>},
      {"write_cfa_u16", "baseline", isa::base, [](std::uint64_t s) { return check_cfa("baseline", &write_cfa_u16, s); },
       &run_cfa<&write_cfa_u16>},
      {"write_cfa_u16", "avx2", isa::avx2, [](std::uint64_t s) { return check_cfa("avx2", &write_cfa_u16_avx2, s); },
       &run_cfa<&write_cfa_u16_avx2>},
      {"write_cfa_u16", "avx512", isa::avx512,
       [](std::uint64_t s) { return check_cfa("avx512", &write_cfa_u16_avx512, s); }, &run_cfa<&write_cfa_u16_avx512>},
      {"write_argb", "baseline", isa::base, [](std::uint64_t s) { return check_argb("baseline", &write_argb, s); },
       &run_argb<&write_argb>},
      {"write_argb", "avx2", isa::avx2, [](std::uint64_t s) { return check_argb("avx2", &write_argb_avx2, s); },
       &run_argb<&write_argb_avx2>},
      {"write_argb", "avx512", isa::avx512, [](std::uint64_t s) { return check_argb("avx512", &write_argb_avx512, s); },
       &run_argb<&write_argb_avx512>},
      {"write_argb16", "baseline", isa::base,
       [](std::uint64_t s) { return check_argb16("baseline", &write_argb16, s); }, &run_argb16<&write_argb16>},
      {"write_argb16", "avx2", isa::avx2, [](std::uint64_t s) { return check_argb16("avx2", &write_argb16_avx2, s); },
       &run_argb16<&write_argb16_avx2>},
      {"write_rgb8", "baseline", isa::base,
       [](std::uint64_t s) { return check_rgb8("write_rgb8", "baseline", &write_rgb8, s); }, &run_rgb8<&write_rgb8>},
      {"write_rgb8", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_rgb8("write_rgb8", "avx2", &write_rgb8_avx2, s); },
       &run_rgb8<&write_rgb8_avx2>},
      {"write_rgb8_scalar", "baseline", isa::base,
       [](std::uint64_t s) { return check_rgb8("write_rgb8_scalar", "baseline", &write_rgb8_scalar, s); },
       &run_rgb8<&write_rgb8_scalar>},
      {"write_rgb8_scalar", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_rgb8("write_rgb8_scalar", "avx2", &write_rgb8_scalar_avx2, s); },
       &run_rgb8<&write_rgb8_scalar_avx2>},
  };
}

}  // namespace zorvik::test
