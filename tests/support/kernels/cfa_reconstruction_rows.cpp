// Harness rows of the whole-frame colour-filter-array reconstruction: every
// build of cfa_inverse_pass, cfa_inverse_output and cfa_inverse_picture
// against the reference model of the two passes (support/reference_model.h,
// written from the formulas), over awkward widths, bands cut in several ways,
// mosaic heights that end inside the last component rows, begin-stripe
// callbacks that fail, and tables that apply, do not apply or are empty.
#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/ret_codes.h"
#include "decoder/nlt_table.h"
#include "dispatch/dispatch_table.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"
#include "support/reference_model.h"

namespace zorvik::test {
namespace {

using rng = std::mt19937_64;

using pass_fn = void (*)(const i32*, const i32*, const i32*, const i32*, i32*, i32*, i32, i32, i32, i32, i32, i32);
using output_fn = i32 (*)(const i32*, const i32*, const i32*, const i32*, u32, u8* (*)(u32, u32, i32, u64, void*),
                          void (*)(u32, u32, i32, u64, u8*, void*), void*, i32, i32, i32, i32, i32, i32, i32, i32, i32,
                          const nlt_table*, const u8*, i32, u32);
using picture_fn = i32 (*)(const i32*, const i32*, const i32*, const i32*, i32*, u8*, i32, i32, i32, i32,
                           const nlt_table*, const u8*, i32, u32);

// ---------------------------------------------------------------------------
// Inputs.

enum class value_class { small, wide, full, extreme };
// check_output and check_picture pick one of these with gen() % 4, so that modulus has to follow
// the length of this array; check_pass walks the whole list instead.
constexpr value_class kValueClasses[] = {value_class::small, value_class::wide, value_class::full,
                                         value_class::extreme};
const char* class_name(value_class c) {
  switch (c) {
    case value_class::small: return "small";
    case value_class::wide: return "wide";
    case value_class::full: return "full-range";
    case value_class::extreme: return "extreme";
  }
  // The switch has no default, so this line is reached only by a value outside the enumerators.
  return "?";
}

// Each call takes exactly one number from the generator whatever the class, so a seed fixes the
// entire sequence of samples.
i32 draw(rng& gen, value_class c) {
  static constexpr i32 picks[] = {INT32_MIN, INT32_MIN + 1, -65536, -1, 0, 1, 65535, INT32_MAX - 1, INT32_MAX};
  switch (c) {
    // The remainder 0 to 1400 becomes -700 to 700.
    case value_class::small: return static_cast<i32>(gen() % 1401) - 700;
    // 2u << 20 is 2097152, so the result runs from -1048576 to 1048575.
    case value_class::wide: return static_cast<i32>(gen() % (2u << 20)) - (1 << 20);
    // The cast to u32 keeps the low 32 bits of the 64-bit draw, and the second cast reads them as
    // a signed value, so any i32 can come up.
    case value_class::full: return static_cast<i32>(static_cast<u32>(gen()));
    // The modulus is the number of entries in picks and must change along with them.
    case value_class::extreme: return picks[gen() % 9];
  }
  return 0;
}

std::vector<i32> plane_of(rng& gen, value_class c, std::size_t n) {
  std::vector<i32> v(n);
  for (auto& x : v) x = draw(gen, c);
  return v;
}

// Widths 1 to 20, around both vector group sizes and their doubles, and one
// video width.
std::vector<u32> cfa_widths() {
  std::vector<u32> widths;
  for (u32 w = 1; w <= 20; ++w) widths.push_back(w);
  for (u32 w : awkward_lengths({4, 8, 32})) {
    // Only helper lengths from 1 to 65 are taken, which drops a zero width and keeps the number of
    // cases down.
    if (w >= 1 && w <= 65) widths.push_back(w);
  }
  widths.push_back(1921);
  std::sort(widths.begin(), widths.end());
  // std::unique removes only neighbouring duplicates, so the sort has to come first; widths up to
  // 20 may be added by both loops above.
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  return widths;
}

// A plane of `rows` rows `stride` samples apart, its last row ending at a
// guard page, so that a read past the width of the last row crashes.
struct strided_plane {
  guard_buffer bytes;
  // The pointer refers to memory held by bytes, so the plane has to outlive every kernel call that
  // uses it.
  i32* data() { return reinterpret_cast<i32*>(bytes.data()); }
};
// Spreads densely packed rows out to the given stride, which must be at least the width. Width 5,
// 3 rows and stride 7 take 2 * 7 + 5 = 19 samples: the last row starts at 14 and ends at 18, with
// no padding behind it. The gaps between rows hold 0x13579BDF, the value check_pass later looks
// for to detect writes past the width.
strided_plane strided(const std::vector<i32>& dense, u32 width, u32 rows, u32 stride) {
  std::vector<i32> laid(rows == 0 ? 0 : std::size_t(rows - 1) * stride + width, 0x13579BDF);
  for (u32 y = 0; y < rows; ++y) std::memcpy(&laid[std::size_t(y) * stride], &dense[std::size_t(y) * width], 4 * width);
  return {guard_buffer::copy_ending_at_guard(laid.data(), laid.size() * sizeof(i32))};
}
// The inverse of strided: it drops the padding so that results can be compared index by index with
// the model. It reads just width samples of the last row and so stays clear of the guard page.
std::vector<i32> dense_of(const i32* laid, u32 width, u32 rows, u32 stride) {
  std::vector<i32> dense(std::size_t(width) * rows);
  for (u32 y = 0; y < rows; ++y) std::memcpy(&dense[std::size_t(y) * width], laid + std::size_t(y) * stride, 4 * width);
  return dense;
}

// Bands of a picture of `height` rows: one band, single rows, or random
// heights of 1 to 4 rows.
enum class band_cut { whole, single_rows, mixed };
constexpr band_cut kBandCuts[] = {band_cut::whole, band_cut::single_rows, band_cut::mixed};
const char* cut_name(band_cut c) {
  switch (c) {
    case band_cut::whole: return "one band";
    case band_cut::single_rows: return "single-row bands";
    case band_cut::mixed: return "mixed bands";
  }
  return "?";
}
struct band {
  u32 first, rows;
};
// The bands come out in ascending order, without gaps or overlap, and their rows add up to height.
// A height of 0 gives no bands. Only the mixed cut draws from the generator.
std::vector<band> bands_of(band_cut cut, u32 height, rng& gen) {
  std::vector<band> bands;
  // There is no step in the loop header because first advances by the height of the band just
  // added, which is at least 1, so the loop ends.
  for (u32 first = 0; first < height;) {
    u32 rows = height - first;
    if (cut == band_cut::single_rows) rows = 1;
    // The minimum clips the last band to the rows left. With height 8 and drawn heights 3, 4 and 2
    // the bands are {0, 3}, {3, 4} and {7, 1}.
    if (cut == band_cut::mixed) rows = std::min<u32>(rows, 1 + static_cast<u32>(gen() % 4));
    bands.push_back({first, rows});
    first += rows;
  }
  return bands;
}

// The tables a case may hand over: none, one whose flag is clear, small,
// a single entry, full size, and one with no entries and the flag set (it
// must never be indexed). The entries end at a guard page.
enum class table_case { none, flag_clear, small, one_entry, full, empty_with_flag };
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
// The same table in two forms: entries feeds the reference model, while table points at the copy
// in bytes that the kernel reads. The kernel also receives the addresses of table and flag, so the
// fixture has to live until the call returns.
struct table_fixture {
  std::vector<u32> entries;
  guard_buffer bytes;
  nlt_table table;
  u8 flag;
  // Both conditions must hold before the model is given the entries. In the other cases its table
  // stays empty, and the kernel has to produce the same mosaic as it would without a table.
  bool applies() const { return flag != 0 && !entries.empty(); }
};
table_fixture make_table(table_case tc, rng& gen) {
  std::vector<u32> entries;
  // The flag-clear case gets real entries as well, so a kernel that ignores the flag would apply
  // them and differ from the model.
  if (tc == table_case::small || tc == table_case::flag_clear) entries.resize(300);
  if (tc == table_case::one_entry) entries.resize(1);
  if (tc == table_case::full) entries.resize(131073);
  // Mostly sample-sized values, some anywhere in 32 bits.
  for (auto& e : entries) e = gen() % 8 == 0 ? static_cast<u32>(gen()) : static_cast<u32>(gen() % 140000);
  // With no entries the buffer has length zero and its pointer stands right at the guard page, so
  // reading even the first entry crashes.
  guard_buffer bytes = entries.empty() ? guard_buffer::ending_at_guard(0)
                                       : guard_buffer::copy_ending_at_guard(entries.data(), entries.size() * 4);
  // The entry count and the pointer are taken here, before the vector and the buffer are moved
  // into the fixture. The pointer stays valid only because moving a guard_buffer is expected to
  // leave its memory where it is.
  const nlt_table table{static_cast<i32>(entries.size()), reinterpret_cast<u32*>(bytes.data())};
  const u8 flag = (tc == table_case::none || tc == table_case::flag_clear) ? 0 : 1;
  return {std::move(entries), std::move(bytes), table, flag};
}

// A shift and an output depth whose mid-level 2^(s+d-1) fits 32 bits.
struct conversion_choice {
  u32 shift, depth;
};
// Draws a depth from 1 to 16 and a shift that keeps their sum at 32 or less. Depth 12 leaves room
// for shifts 0 to 20, and at 20 the mid-level is 2^(20+12-1) = 2^31, which still fits an unsigned
// 32-bit value. Small samples get a shift of 0, 1 or 2, always within that room.
conversion_choice draw_conversion(rng& gen, value_class c) {
  const u32 depth = 1 + static_cast<u32>(gen() % 16);
  const u32 room = 32 - depth;
  const u32 shift = c == value_class::small ? static_cast<u32>(gen() % 3) : static_cast<u32>(gen() % (room + 1));
  return {shift, depth};
}

// ---------------------------------------------------------------------------
// The stripe callbacks of the output checks: one line of 4 x mosaic width
// bytes (two mosaic rows) per component row, with canaries around it, and a
// log of every call.

struct stripe_sink {
  u32 slot = 0;
  u64 line_bytes = 0;
  i64 fail_line = -1;  // the begin callback returns NULL for this line
  std::vector<canary_output> lines;
  // Line numbers in the order of the begin calls, including the call that was answered with NULL.
  std::vector<i32> begun;
  struct end_call {
    i32 line;
    u8* dst;
  };
  // The destination is logged as received, so that compare_sink can require NULL for lines that
  // lie below the mosaic.
  std::vector<end_call> ended;
  std::string wrong;  // the first callback argument that was not as expected

  stripe_sink(u32 rows, u64 bytes, u32 slot_index) : slot(slot_index), line_bytes(bytes) {
    // There is one buffer per component row, even for rows the bands will not cover. The fill byte
    // 0x5A makes an unwritten 16-bit sample read as 0x5A5A.
    for (u32 y = 0; y < rows; ++y) lines.emplace_back(bytes, 0x5A);
  }
  void check(u32 s, u32 plane, i32 line, u64 size) {
    // After the first bad call the message is left alone, so later calls cannot hide where the
    // trouble began.
    if (!wrong.empty()) return;
    if (s != slot) wrong = "slot " + std::to_string(s);
    if (plane != 0) wrong = "plane " + std::to_string(plane);
    if (size != line_bytes) wrong = "line size " + std::to_string(size);
    if (line < 0 || static_cast<std::size_t>(line) >= lines.size()) wrong = "line " + std::to_string(line);
  }
  static u8* begin(u32 s, u32 plane, i32 line, u64 size, void* user) {
    auto* self = static_cast<stripe_sink*>(user);
    self->check(s, plane, line, size);
    // The call is logged before the decision to fail, which is why compare_sink expects fail_line
    // + 1 begin calls when a failure is due.
    self->begun.push_back(line);
    // Returning NULL after a bad argument also keeps an out-of-range line number from indexing
    // lines below.
    if (line == self->fail_line || !self->wrong.empty()) return nullptr;
    return self->lines[static_cast<std::size_t>(line)].data();
  }
  static void end(u32 s, u32 plane, i32 line, u64 size, u8* dst, void* user) {
    auto* self = static_cast<stripe_sink*>(user);
    self->check(s, plane, line, size);
    self->ended.push_back({line, dst});
  }
};

// What lines 0 .. covered - 1 must hold and which calls must have come: the
// mosaic rows of every line whose begin call succeeded, canaries elsewhere.
std::optional<std::string> compare_sink(stripe_sink& sink, const std::vector<u16>& mosaic, u32 mosaic_width,
                                        u32 mosaic_height, u32 covered, i64 fail_line, i32 result) {
  // A component row is visible if at least its first mosaic row exists. With 5 rows covered, a
  // mosaic height of 9 gives 5 visible lines, the last one half filled, and a height of 8 gives 4.
  const u32 visible = std::min<u32>(covered, (mosaic_height + 1) / 2);
  // A failure planned for a line below the mosaic never happens, because no begin call is expected
  // there; such a run must return 0.
  const bool fails = fail_line >= 0 && fail_line < visible;
  if (result != (fails ? RC_BEGIN_STRIPE_RETURNED_NULL : 0)) return "returned " + std::to_string(result);
  if (!sink.wrong.empty()) return "callback got " + sink.wrong;
  const u32 begun = fails ? static_cast<u32>(fail_line) + 1 : visible;
  const u32 written = fails ? static_cast<u32>(fail_line) : visible;
  const u32 ended = fails ? static_cast<u32>(fail_line) : covered;
  if (sink.begun.size() != begun)
    return std::to_string(sink.begun.size()) + " begin calls, expected " + std::to_string(begun);
  // Comparing entry y with line y demands ascending order with no line repeated or left out,
  // whichever way the bands were cut.
  for (u32 y = 0; y < begun; ++y) {
    if (sink.begun[y] != static_cast<i32>(y))
      return "begin call " + std::to_string(y) + " for line " + std::to_string(sink.begun[y]);
  }
  if (sink.ended.size() != ended)
    return std::to_string(sink.ended.size()) + " end calls, expected " + std::to_string(ended);
  for (u32 y = 0; y < ended; ++y) {
    // Covered lines below the mosaic still get their end call, with a null destination because no
    // begin call supplied one.
    u8* expected_dst = y < visible ? sink.lines[y].data() : nullptr;
    if (sink.ended[y].line != static_cast<i32>(y) || sink.ended[y].dst != expected_dst) {
      return "end call " + std::to_string(y) + " for line " + std::to_string(sink.ended[y].line) +
             (sink.ended[y].dst == expected_dst ? "" : " with the wrong destination");
    }
  }
  // All lines are examined, not just the covered ones, so a write into a line that should have
  // stayed untouched is noticed too.
  for (u32 y = 0; y < sink.lines.size(); ++y) {
    canary_output& line = sink.lines[y];
    if (!line.intact()) return "line " + std::to_string(y) + ": wrote outside its line";
    const u8* got = line.data();
    for (u32 half = 0; half < 2; ++half) {
      // Line y holds mosaic rows 2y and 2y + 1, one behind the other. When the mosaic height is
      // odd, the second half of the last visible line must keep its fill.
      const u32 mosaic_row = 2 * y + half;
      const bool expect_written = y < written && mosaic_row < mosaic_height;
      for (u32 i = 0; i < mosaic_width; ++i) {
        u16 value;
        // The line is a byte buffer, so each sample is copied out rather than read through a u16
        // pointer. The offset counts samples and is doubled to give bytes.
        std::memcpy(&value, got + 2 * (std::size_t(half) * mosaic_width + i), 2);
        // The mosaic is indexed only when the row is expected to be written, which also keeps rows
        // past its end from being looked up.
        const u16 expected = expect_written ? mosaic[std::size_t(mosaic_row) * mosaic_width + i] : 0x5A5A;
        if (value != expected) {
          return "mosaic row " + std::to_string(mosaic_row) + " sample " + std::to_string(i) + " is " +
                 std::to_string(value) + ", expected " + std::to_string(expected);
        }
      }
    }
  }
  return std::nullopt;
}

std::string case_name(u32 width, u32 height, const std::string& what) {
  return "width " + std::to_string(width) + " rows " + std::to_string(height) + " " + what;
}

constexpr u32 kHeights[] = {1, 2, 3, 5, 8};

// ---------------------------------------------------------------------------
// cfa_inverse_pass: the green planes of every band cut against the model.

std::string check_pass(const char* build, pass_fn fn, std::uint64_t seed) {
  // Every random choice below comes from this one generator, so the seed in a failure message
  // reproduces the case. Adding or removing a draw changes all the cases after it.
  rng gen(seed);
  for (u32 width : cfa_widths()) {
    for (u32 height : kHeights) {
      // Only width 1921 is affected; it runs with heights 1, 2 and 3 to limit the work.
      if (width > 100 && height > 3) continue;
      for (band_cut cut : kBandCuts) {
        for (value_class cls : kValueClasses) {
          const std::size_t n = std::size_t(width) * height;
          const std::vector<i32> p = plane_of(gen, cls, n), q = plane_of(gen, cls, n), r = plane_of(gen, cls, n),
                                 s = plane_of(gen, cls, n);
          // The model handles the picture in one go, so the result of the bands must not depend on
          // where they were cut.
          const cfa_green_planes expected = reference_cfa_greens(p, q, r, s, width, height);
          // The component and green strides are drawn separately, with 0 to 3 samples of padding
          // each, so a kernel that mixes up the two is likely to be caught.
          const u32 cs = width + static_cast<u32>(gen() % 4), gs = width + static_cast<u32>(gen() % 4);
          strided_plane P = strided(p, width, height, cs), Q = strided(q, width, height, cs),
                        R = strided(r, width, height, cs), S = strided(s, width, height, cs);
          // The green planes start with a recognisable value inside the width, so a sample the
          // kernel skips shows up as a mismatch. It differs from the padding value that strided
          // lays between the rows.
          const std::vector<i32> unset(n, 0x2468ACE0);
          strided_plane G0 = strided(unset, width, height, gs), G1 = strided(unset, width, height, gs);
          // Each call gets pointers to the first row of its band inside the full planes, so the
          // neighbouring rows are in memory unless the first or last flag is set. For height 5 cut
          // into {0, 2} and {2, 3} the flag pairs are 1, 0 and then 0, 1; a single band gets 1, 1.
          for (const band& b : bands_of(cut, height, gen)) {
            // The offsets are computed in 64 bits and count samples, not bytes; the component and
            // green planes need separate ones because their strides differ.
            const i64 c = i64{b.first} * cs, g = i64{b.first} * gs;
            fn(P.data() + c, Q.data() + c, R.data() + c, S.data() + c, G0.data() + g, G1.data() + g,
               static_cast<i32>(width), static_cast<i32>(b.rows), static_cast<i32>(cs), static_cast<i32>(gs),
               b.first == 0 ? 1 : 0, b.first + b.rows >= height ? 1 : 0);
          }
          const std::vector<i32> g0 = dense_of(G0.data(), width, height, gs),
                                 g1 = dense_of(G1.data(), width, height, gs);
          for (std::size_t i = 0; i < n; ++i) {
            // The reported sample number is an index into the dense plane: its row is i / width
            // and its column i % width. When both planes differ at the same index, G0 is named.
            if (g0[i] != expected.g0[i] || g1[i] != expected.g1[i]) {
              const std::string where = std::string(g0[i] != expected.g0[i] ? "G0" : "G1") + " sample " +
                                        std::to_string(i) + " (" + cut_name(cut) + ", " + class_name(cls) + ")";
              return harness_failure("cfa_inverse_pass", build, case_name(width, height, where), seed);
            }
          }
          // Samples between the rows (the stride padding) stay as they were.
          for (u32 y = 0; y + 1 < height; ++y) {
            // The loop over y leaves out the last row because its buffer ends at the width, and
            // reading beyond it would hit the guard page.
            for (u32 x = width; x < gs; ++x) {
              if (G0.data()[std::size_t(y) * gs + x] != 0x13579BDF || G1.data()[std::size_t(y) * gs + x] != 0x13579BDF)
                return harness_failure("cfa_inverse_pass", build, case_name(width, height, "wrote past the width"),
                                       seed);
            }
          }
        }
      }
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// cfa_inverse_output: the mosaic from random green planes, band by band
// through the stripe callbacks, as the frame output jobs run it.

std::string check_output(const char* build, output_fn fn, std::uint64_t seed) {
  rng gen(seed);
  for (u32 width : cfa_widths()) {
    for (u32 height : kHeights) {
      if (width > 100 && height > 3) continue;
      for (band_cut cut : kBandCuts) {
        for (table_case tc : kTableCases) {
          // The value class is drawn per case here instead of looped over, since the cuts and
          // table cases already multiply the number of runs.
          const value_class cls = kValueClasses[gen() % 4];
          const conversion_choice conv = draw_conversion(gen, cls);
          table_fixture table = make_table(tc, gen);
          // The mosaic ends 0, 1 or 2 rows before twice the component rows.
          const u32 short_by = std::min<u32>(static_cast<u32>(gen() % 3), 2 * height - 1);
          // Height 5 gives 10, 9 or 8 mosaic rows. The limit on short_by matters for height 1,
          // where it keeps at least one mosaic row.
          const u32 mosaic_height = 2 * height - short_by;
          const u32 mosaic_width = 2 * width;
          // The frame plan stops the output bands at the last row inside the
          // mosaic; a kernel run over every row must do the same.
          const u32 covered = gen() % 2 == 0 ? height : (mosaic_height + 1) / 2;
          // About a quarter of the runs ask for a failure. covered is at least 1, so the modulus
          // is never zero, and the drawn line may lie below the mosaic, where the failure must not
          // happen.
          const i64 fail_line = gen() % 4 == 0 ? static_cast<i64>(gen() % covered) : -1;

          const std::size_t n = std::size_t(width) * height;
          const std::vector<i32> p = plane_of(gen, cls, n), s = plane_of(gen, cls, n);
          // The greens are random rather than the result of the first pass, so an error in that
          // pass cannot affect this check.
          cfa_green_planes greens{plane_of(gen, cls, n), plane_of(gen, cls, n)};
          cfa_conversion model{conv.shift, conv.depth, {}};
          if (table.applies()) model.table = table.entries;
          const std::vector<u16> mosaic = reference_cfa_sites(p, greens, s, width, height, mosaic_height, model);

          const u32 cs = width + static_cast<u32>(gen() % 4), gs = width + static_cast<u32>(gen() % 4);
          strided_plane P = strided(p, width, height, cs), S = strided(s, width, height, cs);
          strided_plane G0 = strided(greens.g0, width, height, gs), G1 = strided(greens.g1, width, height, gs);
          const u32 slot = static_cast<u32>(gen() % 4);
          // Two mosaic rows of 16-bit samples take 4 bytes per mosaic column: width 5 gives a
          // mosaic width of 10 and lines of 40 bytes.
          stripe_sink sink(height, 4 * u64{mosaic_width}, slot);
          sink.fail_line = fail_line;
          i32 result = 0;
          // The bands cut up covered, while the last flag is tested against height. For height 5
          // and covered 4 the final band is therefore passed 0, because component row 4 still
          // follows it in the planes.
          for (const band& b : bands_of(cut, covered, gen)) {
            const i64 c = i64{b.first} * cs, g = i64{b.first} * gs;
            result = fn(P.data() + c, G0.data() + g, G1.data() + g, S.data() + c, slot, &stripe_sink::begin,
                        &stripe_sink::end, &sink, static_cast<i32>(b.first), static_cast<i32>(cs), static_cast<i32>(gs),
                        static_cast<i32>(width), static_cast<i32>(b.rows), static_cast<i32>(mosaic_height),
                        static_cast<i32>(mosaic_width), b.first == 0 ? 1 : 0, b.first + b.rows >= height ? 1 : 0,
                        &table.table, &table.flag, static_cast<i32>(conv.shift), conv.depth);
            if (result != 0) break;  // no band of the frame starts after a failure
          }
          // Since the loop stops at the first nonzero result, result is either that failure or the
          // 0 of the last band.
          if (auto failure = compare_sink(sink, mosaic, mosaic_width, mosaic_height, covered, fail_line, result)) {
            const std::string what = std::string(cut_name(cut)) + ", " + table_name(tc) + ", " + class_name(cls) +
                                     ", s=" + std::to_string(conv.shift) + " d=" + std::to_string(conv.depth) +
                                     ", mosaic height " + std::to_string(mosaic_height) + ", rows covered " +
                                     std::to_string(covered) + ", NULL on line " + std::to_string(fail_line) + ": " +
                                     *failure;
            return harness_failure("cfa_inverse_output", build, case_name(width, height, what), seed);
          }
        }
      }
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// cfa_inverse_picture: both passes over a whole picture into one buffer.

std::string check_picture(const char* build, picture_fn fn, std::uint64_t seed) {
  rng gen(seed);
  for (u32 width : cfa_widths()) {
    for (u32 height : kHeights) {
      if (width > 100 && height > 3) continue;
      for (table_case tc : {table_case::none, table_case::small, table_case::empty_with_flag}) {
        const value_class cls = kValueClasses[gen() % 4];
        const conversion_choice conv = draw_conversion(gen, cls);
        table_fixture table = make_table(tc, gen);
        const std::size_t n = std::size_t(width) * height;
        const std::vector<i32> p = plane_of(gen, cls, n), q = plane_of(gen, cls, n), r = plane_of(gen, cls, n),
                               s = plane_of(gen, cls, n);
        // The kernel is given only the four component planes and has to derive the greens itself,
        // so the model runs both of its passes here.
        const cfa_green_planes greens = reference_cfa_greens(p, q, r, s, width, height);
        cfa_conversion model{conv.shift, conv.depth, {}};
        if (table.applies()) model.table = table.entries;
        // This entry point is passed no mosaic height, so the full 2 * height rows are expected.
        const std::vector<u16> mosaic = reference_cfa_sites(p, greens, s, width, height, 2 * height, model);

        const u32 stride = width + static_cast<u32>(gen() % 3);
        strided_plane P = strided(p, width, height, stride), Q = strided(q, width, height, stride),
                      R = strided(r, width, height, stride), S = strided(s, width, height, stride);
        // There is room for two planes of height * stride samples, padding of the last row
        // included. Height 3 and stride 7 give 2 * 3 * 7 * 4 = 168 bytes, and a write beyond them
        // crashes.
        guard_buffer scratch = guard_buffer::ending_at_guard(2 * std::size_t(height) * stride * sizeof(i32));
        // The output stride handed to the kernel equals the mosaic width, so the rows lie back to
        // back and one memcmp can compare the whole picture.
        canary_output out(mosaic.size() * 2, 0x5A);
        const i32 result =
            fn(P.data(), Q.data(), R.data(), S.data(), reinterpret_cast<i32*>(scratch.data()), out.data(),
               static_cast<i32>(width), static_cast<i32>(height), static_cast<i32>(stride), static_cast<i32>(2 * width),
               &table.table, &table.flag, static_cast<i32>(conv.shift), conv.depth);
        const std::string what = std::string(table_name(tc)) + ", " + class_name(cls);
        if (result != 0)
          return harness_failure("cfa_inverse_picture", build,
                                 case_name(width, height, what + ": returned " + std::to_string(result)), seed);
        if (!out.intact())
          return harness_failure("cfa_inverse_picture", build, case_name(width, height, what + ": wrote outside"),
                                 seed);
        if (std::memcmp(out.data(), mosaic.data(), mosaic.size() * 2) != 0)
          return harness_failure("cfa_inverse_picture", build, case_name(width, height, what + ": mosaic differs"),
                                 seed);
      }
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// Benchmark: one band of 16 component rows of `width` columns.

constexpr u32 kBenchRows = 16;
constexpr u32 kBenchWidth = 3840;

// The input shared by all the benchmark runs. table points into entries, so a copied object would
// still refer to the entries of the original; bench() hands out a reference.
struct bench_input {
  std::vector<i32> planes[4], greens[2];
  std::vector<u8> line, mosaic;
  std::vector<i32> scratch;
  std::vector<u32> entries;
  nlt_table table;
  u8 flag = 1;
  bench_input() {
    // The fixed seed gives every build the same samples to work on.
    rng gen(11);
    for (auto& plane : planes) plane = plane_of(gen, value_class::small, std::size_t(kBenchWidth) * kBenchRows);
    for (auto& plane : greens) plane = plane_of(gen, value_class::small, std::size_t(kBenchWidth) * kBenchRows);
    // Two mosaic rows of 2 * 3840 samples at 2 bytes each make 30720 bytes, the size of one stripe
    // line.
    line.assign(8 * kBenchWidth, 0);
    mosaic.assign(8 * std::size_t(kBenchWidth) * kBenchRows, 0);
    scratch.assign(2 * std::size_t(kBenchWidth) * kBenchRows, 0);
    entries.resize(65537);
    // Each entry holds its own index, so looking up an index gives it back unchanged.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<u32>(i);
    table = {static_cast<i32>(entries.size()), entries.data()};
  }
  // Every line is given the same buffer, so successive stripes overwrite each other; the benchmark
  // does not look at the output.
  static u8* begin(u32, u32, i32, u64, void* user) { return static_cast<bench_input*>(user)->line.data(); }
};
bench_input& bench() {
  // Built on the first call and then kept, so the cost of filling the planes falls on the first
  // run that asks for it.
  static bench_input input;
  return input;
}

// The kernel is a template argument, so each build gets a plain function that takes only a width,
// as the rows at the end need.
template <pass_fn fn>
void run_pass(std::uint32_t width) {
  bench_input& b = bench();
  // The planes hold kBenchWidth columns, so a larger request is cut to 3840. The strides stay at
  // kBenchWidth for narrower widths too.
  const i32 w = static_cast<i32>(std::min(width, kBenchWidth));
  fn(b.planes[1].data(), b.planes[0].data(), b.planes[3].data(), b.planes[2].data(), b.greens[0].data(),
     b.greens[1].data(), w, kBenchRows, kBenchWidth, kBenchWidth, 1, 1);
}
template <output_fn fn>
void run_output(std::uint32_t width) {
  bench_input& b = bench();
  const i32 w = static_cast<i32>(std::min(width, kBenchWidth));
  // The 16 rows go through as one band that is both first and last, with a mosaic of 32 rows,
  // shift 4 and depth 12. No end callback is passed, unlike in check_output.
  fn(b.planes[1].data(), b.greens[0].data(), b.greens[1].data(), b.planes[2].data(), 0, &bench_input::begin, nullptr,
     &b, 0, kBenchWidth, kBenchWidth, w, kBenchRows, 2 * kBenchRows, 2 * w, 1, 1, &b.table, &b.flag, 4, 12);
}

template <picture_fn fn>
void run_picture(std::uint32_t width) {
  bench_input& b = bench();
  const i32 w = static_cast<i32>(std::min(width, kBenchWidth));
  fn(b.planes[1].data(), b.planes[0].data(), b.planes[3].data(), b.planes[2].data(), b.scratch.data(), b.mosaic.data(),
     w, kBenchRows, kBenchWidth, 2 * w, &b.table, &b.flag, 4, 12);
}

}  // namespace

// Pairs each build with its check and its benchmark. The build name appears both in the row and
// inside the lambda, where it labels failures, so the two must agree. What the checks draw does
// not depend on the kernel, so builds given the same seed go through the same cases until one
// fails.
std::vector<kernel_row> cfa_reconstruction_rows() {
  return {
      {"cfa_inverse_pass", "baseline", isa::base,
       [](std::uint64_t s) { return check_pass("baseline", &cfa_inverse_pass, s); }, &run_pass<&cfa_inverse_pass>},
      {"cfa_inverse_pass", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_pass("avx2", &cfa_inverse_pass_avx2, s); },
       &run_pass<&cfa_inverse_pass_avx2>},
      {"cfa_inverse_output", "baseline", isa::base,
       [](std::uint64_t s) { return check_output("baseline", &cfa_inverse_output, s); },
       &run_output<&cfa_inverse_output>},
      {"cfa_inverse_output", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_output("avx2", &cfa_inverse_output_avx2, s); },
       &run_output<&cfa_inverse_output_avx2>},
      {"cfa_inverse_picture", "baseline", isa::base,
       [](std::uint64_t s) { return check_picture("baseline", &cfa_inverse_picture, s); },
       &run_picture<&cfa_inverse_picture>},
      {"cfa_inverse_picture", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_picture("avx2", &cfa_inverse_picture_avx2, s); },
       &run_picture<&cfa_inverse_picture_avx2>},
  };
}

}  // namespace zorvik::test
