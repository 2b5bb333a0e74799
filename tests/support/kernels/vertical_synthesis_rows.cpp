// Harness rows of the vertical 5/3 synthesis family and of the inverse
// S-transform: every build against reference models written here from the
// formulas (32-bit wrap-around, arithmetic shifts, whole-sample symmetric
// extension), never from the library's own code.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dispatch/dispatch_table.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

// ---- 32-bit wrapping arithmetic of the reference models.
i32 wadd(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }
// Goes through unsigned because signed overflow is undefined in C++, while the models need it to
// wrap: wsub(INT32_MIN, 1) is INT32_MAX.
i32 wsub(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b)); }
// The low 32 bits of a product are the same for signed and unsigned factors, so negative samples
// come out right and large ones lose their top bits: wmul(0x40000000, 4) is 0.
i32 wmul(i32 a, i32 k) { return static_cast<i32>(static_cast<u32>(a) * static_cast<u32>(k)); }

// ---- Value classes.
enum class values { full_range, small, near_limits, ties };

// Every sample consumes generator output, so the order of draws is part of what a seed reproduces;
// adding or moving a draw changes all later inputs of that run.
i32 draw(std::mt19937_64& rng, values cls) {
  switch (cls) {
    case values::full_range: return static_cast<i32>(static_cast<u32>(rng()));
    case values::small: return static_cast<i32>(rng() % 2001) - 1000;
    case values::near_limits: {
      // k is 0..7, so the class gives INT32_MIN..INT32_MIN + 7 or INT32_MAX - 7..INT32_MAX, where
      // one addition or a doubling already wraps.
      const i32 k = static_cast<i32>(rng() % 8);
      return (rng() & 1) ? wsub(INT32_MAX, k) : wadd(INT32_MIN, k);
    }
    case values::ties: return static_cast<i32>(rng() % 9) - 4;  // +-1, +-2 around rounding points
  }
  // Reached only by a value outside the four enumerators, as each case returns.
  return 0;
}

// The block checks index this list with scenario % 4, so a fifth class would also need that
// modulus changed to be drawn there.
constexpr values all_classes[] = {values::full_range, values::small, values::near_limits, values::ties};

const char* class_name(values cls) {
  switch (cls) {
    case values::full_range: return "full range";
    case values::small: return "small";
    case values::near_limits: return "near limits";
    case values::ties: return "near ties";
  }
  return "?";
}

std::vector<i32> random_line(std::mt19937_64& rng, std::size_t n, values cls) {
  std::vector<i32> line(n);
  for (i32& x : line) x = draw(rng, cls);
  return line;
}

// A line of n samples in a buffer that borders an inaccessible page, after
// its end or before its start.
struct guarded_line {
  guard_buffer buffer;
  i32* data() { return reinterpret_cast<i32*>(buffer.data()); }
  // Copies the samples out, so that a result can be compared as a whole vector with the model's
  // line.
  std::vector<i32> values_now(std::size_t n) { return std::vector<i32>(data(), data() + n); }
};

// A page after the line catches reads past its end, a page before it catches reads ahead of its
// start; one line can have only one of the two flush against it, so the callers alternate.
guarded_line guard_line(const std::vector<i32>& samples, bool guard_after) {
  const std::size_t bytes = samples.size() * sizeof(i32);
  return {guard_after ? guard_buffer::copy_ending_at_guard(samples.data(), bytes)
                      : guard_buffer::copy_starting_after_guard(samples.data(), bytes)};
}

// =====================================================================
// Streaming synthesis: the state table, one column at a time.

struct stream_column_model {
  // Number of the state, 0 to 11. Feeding starts in 0 (a high line comes first) or 2 (top of the
  // image, a low line comes first), cycles through 6, 7 and 8, and ends through 9 or 10 in 11.
  i32 state;
  // Holds either four times a low sample, less the high sample above it where there is one, or the
  // last high sample itself; which of them depends on the state.
  i32 a;
  // Holds the last finished even sample, or in state 8 after a nonzero high line that sample plus
  // twice the high sample, ready for the odd line's average.
  i32 b;
  // Returns whether out was written (and sets it).
  bool step(const i32* in, i32* out, bool zero_high) {
    // Matters only in states 6 and 7, where a null line means the column has ended while a line of
    // zeros is an ordinary low line. Elsewhere null just reads as zero.
    const bool null_in = in == nullptr;
    // The input is read before anything is written, so in and out may be the same sample.
    const i32 x = (in != nullptr) ? *in : 0;
    switch (state) {
      case 0:
        if (zero_high)
          state = 3;
        else
          a = x, state = 1;
        return false;
      case 1:
        // First low line below a high line H: a becomes 4L - H. The high line below is subtracted
        // in state 4, which completes the four-fold even sample.
        a = wsub(wmul(x, 4), a);
        state = 4;
        return false;
      case 2:
        a = wmul(x, 4);
        // State 5 differs from 4 only in remembering that no high line lies above, so the next one
        // has to count twice.
        state = 5;
        return false;
      case 3:
        a = wmul(x, 4);
        state = 4;
        return false;
      case 4:
      case 5:
        if (zero_high) {
          b = wadd(a, 1) >> 2;
          state = 6;
        } else {
          // This is L - ((Ha + Hb + 2) >> 2) with the low sample folded into the shift. For L =
          // 10, Ha = 3, Hb = 5, a is 37 and (37 - 5 + 1) >> 2 = 8, the same as 10 - (10 >> 2). At
          // the top the mirrored line above equals the one below, hence the factor 2.
          b = wadd(wsub(a, wmul(x, state == 5 ? 2 : 1)), 1) >> 2;
          a = x;
          state = 7;
        }
        return false;
      // The high line before was zero, so the odd line to come is the plain average of its two
      // even neighbours and b can stay as it is.
      case 6:
        *out = b;
        if (null_in)
          state = 10;
        else
          a = wmul(x, 4), state = 8;
        return true;
      case 7:
        *out = b;
        if (null_in) {
          state = 9;
        } else {
          // The old high sample is needed twice: it is subtracted from the new low sample and it
          // is the centre of the next odd line. It has to be saved before a is overwritten.
          const i32 old_a = a;
          a = wsub(wmul(x, 4), old_a);
          // Doubling the high sample lets state 8 add it and average in one shift: (2H + e0 + e1)
          // >> 1 equals H + ((e0 + e1) >> 1) as long as nothing wraps. Where it does wrap, this
          // folded form is the one the kernels have to match.
          b = wadd(wmul(old_a, 2), b);
          state = 8;
        }
        return true;
      case 8: {
        // t is the even sample below the odd line. It is needed now for the average and is kept in
        // b to be written by the next call.
        const i32 t = wadd(wsub(a, zero_high ? 0 : x), 1) >> 2;
        *out = wadd(b, t) >> 1;
        // After a zero high line a keeps its old content. State 6 does not read it, but the state
        // lines are compared in full, so a kernel must leave it alone as well.
        if (!zero_high) a = x;
        b = t;
        state = zero_high ? 6 : 7;
        return true;
      }
      // Closing after a nonzero high line: the missing even line below mirrors the one above, so
      // the average is b itself and the last odd sample is H + b.
      case 9:
        *out = wadd(a, b);
        state = 11;
        return true;
      // Closing after a zero high line: the mirrored odd sample equals the even sample above it,
      // so b is written a second time.
      case 10:
        *out = b;
        state = 11;
        return true;
      // State 11 is final; further calls change nothing and write nothing.
      default: return false;
    }
  }
};

using stream_fn = i32 (*)(const i32*, i32*, i32*, i32*, i32, i32*, u32);

// One feeding call of a column: a low line, a high line (with its
// zero-high flag), a null drain or the closing call.
struct stream_call {
  // drain and close both pass a null line. The first delivers the last even line (state 6 or 7),
  // the second the last odd line (state 9 or 10).
  enum kind_t { low, high, drain, close } kind;
  bool zero_high;
};

// Builds an order of calls that the state table accepts. With one precinct from the top it is low,
// high, drain, close, which runs through states 2, 5, 6 or 7, then 10 or 9, then 11. Away from the
// top a high line goes first, because the first even line needs the one above it.
std::vector<stream_call> feeding(bool from_top, int precincts, std::mt19937_64& rng) {
  std::vector<stream_call> calls;
  if (!from_top) calls.push_back({stream_call::high, (rng() % 3) == 0});
  for (int p = 0; p < precincts; ++p) {
    calls.push_back({stream_call::low, false});
    // About a third of the high lines are flagged zero, so that the walk switches between states 6
    // and 7 within one column.
    calls.push_back({stream_call::high, (rng() % 3) == 0});
  }
  calls.push_back({stream_call::drain, false});
  calls.push_back({stream_call::close, false});
  return calls;
}

// One column feeding of the streaming kernels: a line length, a value
// class, the state lines (starting with junk, as the caller's buffers do)
// and the column model beside them.
struct stream_scenario {
  std::uint32_t n;
  values cls;
  bool guard_after, in_place;
  std::vector<stream_call> calls;
  // The kernel's own state lines, kept against a guard page through the whole feeding, while the
  // model holds its copies of a and b per column.
  guarded_line a, b;
  std::vector<stream_column_model> model;
  // Passed to the kernel by address and changed only by it; the model keeps its own state in each
  // column.
  i32 state;

  // Reads the state word at the time of the call, so the checks call it before the kernel runs and
  // the message names the state in which the failing step began.
  std::string where(std::size_t c) const {
    return "n=" + std::to_string(n) + " " + class_name(cls) + " call " + std::to_string(c) + " state " +
           std::to_string(state) + (in_place ? " in place" : "");
  }
  // Empty, or how the kernel's state lines or word differ from the model's.
  std::string state_difference() {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (a.data()[i] != model[i].a || b.data()[i] != model[i].b) return "state lines differ at " + std::to_string(i);
    }
    // All columns take the same path, so column 0 speaks for the word. A line of length zero has
    // no column to compare with.
    if (n > 0 && state != model[0].state) return "state word differs";
    return "";
  }
};

// Runs `body` on a scenario of every awkward length and value class, each
// a feeding of at least `precincts` precincts; the first failure or empty.
template <class Body>
std::string each_stream_scenario(std::mt19937_64& rng, int precincts, Body body) {
  // The counter spreads the variants without multiplying the runs. With four classes per length,
  // each length meets both starts combined with both guard sides, while every third scenario runs
  // in place.
  int scenario = 0;
  for (std::uint32_t n : awkward_lengths({4, 8})) {
    for (values cls : all_classes) {
      ++scenario;
      const bool from_top = (scenario % 2) == 0;
      const bool guard_after = (scenario % 4) < 2;
      const auto calls = feeding(from_top, precincts + static_cast<int>(rng() % 3), rng);
      // Junk of the full range whatever the class: a state line that is read before it was
      // written, or written too early, then shows up as a difference.
      std::vector<i32> a0 = random_line(rng, n, values::full_range), b0 = random_line(rng, n, values::full_range);
      stream_scenario sc{n,
                         cls,
                         guard_after,
                         (scenario % 3) == 0,
                         calls,
                         guard_line(a0, guard_after),
                         guard_line(b0, guard_after),
                         std::vector<stream_column_model>(n),
                         from_top ? 2 : 0};
      // The model starts from the same state and the same junk as the kernel, which makes the
      // comparison valid from the first call, even for a line not yet written.
      for (std::uint32_t i = 0; i < n; ++i) sc.model[i] = {sc.state, a0[i], b0[i]};
      if (std::string failure = body(sc); !failure.empty()) return failure;
      // Every feeding ends with the closing call, so the word must have reached 11. This holds for
      // a length of zero too: the kernel has to advance its state without samples.
      if (sc.state != 11) return "column not finished";
    }
  }
  return "";
}

// Steps the model and the kernel through the same calls and compares the return value, the output
// line and both state lines after each one, so a failure is reported at the call that caused it.
std::string check_stream(const char* build, stream_fn fn, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::string failure = each_stream_scenario(rng, 1, [&](stream_scenario& sc) -> std::string {
    const std::uint32_t n = sc.n;
    for (std::size_t c = 0; c < sc.calls.size(); ++c) {
      const stream_call& call = sc.calls[c];
      const std::string where = sc.where(c);
      std::vector<i32> in_values = random_line(rng, n, sc.cls);
      // A high line flagged zero is passed as null about half the time and otherwise as random
      // samples, whose values must then be ignored.
      const bool null_in = call.kind == stream_call::drain || call.kind == stream_call::close ||
                           (call.kind == stream_call::high && call.zero_high && (rng() & 1));
      // Taken before the call, as the kernel changes the word. In the silent states below 6 the
      // kernel gets a null output pointer, so any write through it faults.
      const bool writes = sc.state >= 6;
      const bool in_place = sc.in_place && !null_in;
      guarded_line in = guard_line(in_values, sc.guard_after);
      guarded_line out = guard_line(std::vector<i32>(n, 0x5A5A5A5A), sc.guard_after);
      // In place, a silent state has to leave the input line as it was, so the expectation starts
      // as the input and the model overwrites it only where it writes.
      std::vector<i32> expected_out = in_place ? in_values : std::vector<i32>(n, 0x5A5A5A5A);
      for (std::uint32_t i = 0; i < n; ++i) {
        // The model reads in_values, not the guarded copy, which an in-place kernel overwrites.
        sc.model[i].step(null_in ? nullptr : &in_values[i], &expected_out[i], call.zero_high);
      }
      i32* out_ptr = in_place ? in.data() : out.data();
      const i32 result = fn(null_in ? nullptr : in.data(), writes ? out_ptr : nullptr, sc.a.data(), sc.b.data(),
                            static_cast<i32>(n), &sc.state, call.zero_high ? 1u : 0u);
      if (result != sc.state) return where + ": result is not the new state";
      std::vector<i32> got_out = in_place ? in.values_now(n) : out.values_now(n);
      if (!writes && !in_place) {
        if (got_out != std::vector<i32>(n, 0x5A5A5A5A)) return where + ": wrote out in a silent state";
      } else if (got_out != expected_out) {
        return where + ": output line differs";
      }
      if (std::string d = sc.state_difference(); !d.empty()) return where + ": " + d;
    }
    return "";
  });
  return failure.empty() ? "" : harness_failure("idwt53_v_stream", build, failure, seed);
}

using stream_pair_fn = i32 (*)(const i32*, const i32*, i32*, i32*, i32*, i32*, i32, i32*, u32);

// The two-line kernel against the column model: every low call of a
// feeding and the high call after it go to the kernel as one pair (in any
// state, so that its fall-back to single steps is checked too), the other
// calls to the single kernel of the same build. Both outputs start as junk;
// a line the model does not write must stay as it was.
std::string check_stream_pair(const char* build, stream_fn single, stream_pair_fn pair, std::uint64_t seed) {
  // Asks for at least two precincts because the first pair of a feeding starts in state 1, 2 or 3
  // and writes nothing; from the second on, a pair starts in 6 or 7 and yields two lines.
  std::mt19937_64 rng(seed);
  const std::string failure = each_stream_scenario(rng, 2, [&](stream_scenario& sc) -> std::string {
    const std::uint32_t n = sc.n;
    for (std::size_t c = 0; c < sc.calls.size(); ++c) {
      const stream_call& call = sc.calls[c];
      const std::string where = sc.where(c);
      // feeding() puts a high line after every low one, so all low calls are paired and only a
      // leading high line, the drain and the close take the single path.
      const bool paired =
          call.kind == stream_call::low && c + 1 < sc.calls.size() && sc.calls[c + 1].kind == stream_call::high;
      if (!paired) {
        const bool null_in = call.kind != stream_call::high;
        std::vector<i32> in_values = random_line(rng, n, sc.cls);
        std::vector<i32> expected(n, 0x5A5A5A5A);
        for (std::uint32_t i = 0; i < n; ++i) {
          sc.model[i].step(null_in ? nullptr : &in_values[i], &expected[i], call.zero_high);
        }
        guarded_line out = guard_line(std::vector<i32>(n, 0x5A5A5A5A), sc.guard_after);
        single(null_in ? nullptr : in_values.data(), sc.state >= 6 ? out.data() : nullptr, sc.a.data(), sc.b.data(),
               static_cast<i32>(n), &sc.state, call.zero_high ? 1u : 0u);
        // One comparison covers both cases: in a silent state the model left the fill in place,
        // otherwise it holds the expected line.
        if (out.values_now(n) != expected) return where + ": single output differs";
        continue;
      }
      // The flag belongs to the high line of the pair; the low step of the model is always given
      // false.
      const bool zero_high = sc.calls[c + 1].zero_high;
      std::vector<i32> low_values = random_line(rng, n, sc.cls), high_values = random_line(rng, n, sc.cls);
      guarded_line low = guard_line(low_values, sc.guard_after), high = guard_line(high_values, sc.guard_after);
      guarded_line even = guard_line(std::vector<i32>(n, 0x5A5A5A5A), sc.guard_after);
      // A fill different from the even line's, so that swapped outputs are noticed even where
      // nothing was to be written.
      guarded_line odd = guard_line(std::vector<i32>(n, 0x3C3C3C3C), sc.guard_after);
      // In place, the even line replaces the low line and the odd line replaces the high one.
      std::vector<i32> expected_even = sc.in_place ? low_values : std::vector<i32>(n, 0x5A5A5A5A);
      std::vector<i32> expected_odd = sc.in_place ? high_values : std::vector<i32>(n, 0x3C3C3C3C);
      for (std::uint32_t i = 0; i < n; ++i) {
        // Low before high, as two single calls would run: the second step depends on the state and
        // on the a and b left by the first.
        sc.model[i].step(&low_values[i], &expected_even[i], false);
        sc.model[i].step(&high_values[i], &expected_odd[i], zero_high);
      }
      guarded_line& even_line = sc.in_place ? low : even;
      guarded_line& odd_line = sc.in_place ? high : odd;
      // Unlike the single kernel, the pair gets real output pointers in silent states too, and the
      // fill shows whether it left them alone.
      const i32 result = pair(low.data(), high.data(), even_line.data(), odd_line.data(), sc.a.data(), sc.b.data(),
                              static_cast<i32>(n), &sc.state, zero_high ? 1u : 0u);
      // Skips the high call that the pair has consumed; without it the line would be fed twice.
      ++c;
      if (result != sc.state) return where + ": result is not the new state";
      if (even_line.values_now(n) != expected_even) return where + ": even line differs";
      if (odd_line.values_now(n) != expected_odd) return where + ": odd line differs";
      if (std::string d = sc.state_difference(); !d.empty()) return where + ": " + d;
    }
    return "";
  });
  return failure.empty() ? "" : harness_failure("idwt53_v_stream_pair", build, failure, seed);
}

// =====================================================================
// Block forms: a band of lines with alternating strides, per column.

// Offsets of consecutive lines with alternating strides a, b (line j to j+1
// by a when j is even).
i64 line_offset(i64 line, i64 a, i64 b) {
  // Line -1 (the high line above a band) lies one stride b above line 0.
  if (line < 0) return -b;
  return (line / 2) * (a + b) + (line % 2) * a;
}

// A band of lines held in memory so that reading outside the lines that a
// call may read hits an inaccessible page.
class band {
 public:
  // Lines first..last of `width` samples at their offsets; `guard_after`
  // places the end of line `last` at the guard, else line `first` after it.
  band(std::mt19937_64& rng, values cls, i64 width, i64 first, i64 last, i64 a, i64 b, bool guard_after)
      : a_(a), b_(b) {
    lo_ = line_offset(first, a, b);
    const i64 hi = line_offset(last, a, b) + width;
    std::vector<i32> samples(static_cast<std::size_t>(std::max<i64>(hi - lo_, 0)));
    // The gaps between lines are filled with random samples as well, so a kernel that uses the
    // wrong stride computes from other values and is found by comparison.
    for (i32& x : samples) x = draw(rng, cls);
    // The models read this plain copy through at(), the kernels read the guarded buffer, so
    // nothing a kernel does to its input can alter the expectation.
    data_ = samples;
    buffer_ = std::make_unique<guarded_line>(guard_line(samples, guard_after));
  }
  // Pointer to line 0 of the band.
  const i32* origin() const { return buffer_->data() - lo_; }
  i32 at(i64 line, i64 column) const {
    return data_[static_cast<std::size_t>(line_offset(line, a_, b_) + column - lo_)];
  }

 private:
  i64 a_, b_, lo_;
  std::vector<i32> data_;
  std::unique_ptr<guarded_line> buffer_;
};

// Reference: the lines written by idwt53_v for one column and their values.
std::map<i64, i32> reference_idwt53_v(const band& lo, const band& hi, i64 col, i64 n, bool top, bool bottom) {
  std::map<i64, i32> lines;
  // An odd column at the bottom leaves out its last two lines, so for n = 1 nothing remains to be
  // written.
  if (n <= 0 || (bottom && n == 1)) return lines;
  auto L = [&](i64 k) { return lo.at(k, col); };
  auto H = [&](i64 k) { return hi.at(k, col); };
  auto even = [&](i64 k) {
    // Mirroring makes the high line above equal to H(0), and (2 * H(0) + 2) >> 2 reduces to (H(0)
    // + 1) >> 1.
    if (k == 0 && top) return wsub(L(0), wadd(H(0), 1) >> 1);
    // The low sample stays outside the shift here and keeps all its bits, while the streaming
    // model multiplies it by four first. For L = 0x40000000 and zero high samples this gives L,
    // the streaming form 0, so the two models cannot stand in for each other.
    return wsub(L(k), wadd(wadd(H(k - 1), H(k)), 2) >> 2);
  };
  const i64 written = (n % 2 == 1 && bottom) ? n - 2 : n;
  for (i64 x = 0; x < written; ++x) {
    if (x % 2 == 0) {
      lines[x] = even(x / 2);
    } else if (bottom && x == n - 1) {
      lines[x] = wadd(H(x / 2), even(x / 2));  // mirrored X(n) = X(n-2)
    } else {
      lines[x] = wadd(H(x / 2), wadd(even(x / 2), even(x / 2 + 1)) >> 1);
    }
  }
  return lines;
}

// The band lines idwt53_v reads: low 0..last, high first..last.
void idwt53_v_reads(i64 n, bool top, bool bottom, i64& high_first, i64& last) {
  high_first = top ? 0 : -1;
  if (bottom)
    last = n % 2 == 0 ? n / 2 - 1 : (n - 3) / 2;
  else
    last = n / 2;
}

// With all high samples zero, the even lines are the low lines, since (0 + 2) >> 2 is 0, and the
// odd lines are averages of their neighbours.
std::map<i64, i32> reference_zero_high(const band& lo, i64 col, i64 n, bool bottom) {
  std::map<i64, i32> lines;
  auto L = [&](i64 k) { return lo.at(k, col); };
  for (i64 x = 0; x < n; ++x) {
    if (x % 2 == 0)
      lines[x] = L(x / 2);
    else if (bottom && x == n - 1)
      lines[x] = L(x / 2);  // mirrored odd line
    else
      lines[x] = wadd(L(x / 2), L(x / 2 + 1)) >> 1;
  }
  return lines;
}

i64 zero_high_last_read(i64 n, bool bottom) {
  if (n % 2 == 1) return (n - 1) / 2;
  return bottom ? n / 2 - 1 : n / 2;
}

// Rounds half up, then clamps: with s = 4, 24 becomes (24 + 8) >> 4 = 2 and -24 becomes -1. The
// rounding sum wraps, so INT32_MAX with s = 1 ends at -128, not 127.
i8 saturate_s8(i32 x, u32 s) {
  // A shift by 32 or more is undefined for a 32-bit value, so larger counts act as 31; check_block
  // draws shifts up to 33 to cover this.
  const u32 sh = s > 31 ? 31 : s;
  const i32 r = sh >= 1 ? static_cast<i32>(u32{1} << (sh - 1)) : 0;
  const i32 y = wadd(x, r) >> sh;
  return static_cast<i8>(std::clamp(y, -128, 127));
}

// Strides of a line of `width` samples: at least the width, seldom a multiple
// of the group size.
i64 draw_stride(std::mt19937_64& rng, i64 width) { return width + static_cast<i64>(rng() % 11); }

using v_fn = void (*)(const i32*, const i32*, i32*, i32, i32, i32, i32, i32, i32, u32, u32);
using v_s8_fn = void (*)(const i32*, const i32*, i8*, i32, i32, i32, i32, i32, i32, u32, u32, u32);
using v_zero_fn = void (*)(const i32*, i32*, i32, i32, i32, i32, i32, i32, u32);
using v_edge_fn = void (*)(const i32*, const i32*, i32*, i32, i32, i32, u32);

std::vector<std::uint32_t> block_widths() {
  std::vector<std::uint32_t> widths = awkward_lengths({4, 8});
  // The video widths with many lines make the check slow and add nothing.
  widths.erase(std::remove_if(widths.begin(), widths.end(), [](std::uint32_t w) { return w > 1000; }), widths.end());
  // One wide line goes back in: 1921 = 8 * 240 + 1, a long run of full groups with a single sample
  // left over.
  widths.push_back(1921);
  return widths;
}

constexpr i32 fill_word = 0x5A5A5A5A;

// Compares the entire area, including the gaps between lines and the room behind the last one, so
// a stray write counts as a failure like a wrong value. The reported sample is an offset into the
// area, not a column.
template <class Out>
std::string compare_area(const std::vector<Out>& got, const std::vector<Out>& expected, const std::string& where,
                         const char* kernel, const char* build, std::uint64_t seed) {
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i])
      return harness_failure(kernel, build, where + ": sample " + std::to_string(i) + " differs", seed);
  }
  return "";
}

// idwt53_v and idwt53_v_to_s8 share their line logic; `s8` selects the
// 8-bit output (its strides count units of four bytes).
std::string check_block(const char* build, v_fn fn32, v_s8_fn fn8, std::uint64_t seed) {
  // Exactly one of the two function pointers is given; fn8 being set selects the kernel's name,
  // the stride unit and the type of the output.
  const char* kernel = fn8 ? "idwt53_v_to_s8" : "idwt53_v";
  std::mt19937_64 rng(seed);
  int scenario = 0;
  for (std::uint32_t w : block_widths()) {
    // These small counts cover the empty call, the single line, and odd and even columns with and
    // without the lines that mirror at an end.
    for (i64 n = 0; n <= 9; ++n) {
      for (int flags = 0; flags < 4; ++flags) {
        ++scenario;
        const bool top = flags & 1, bottom = flags & 2;
        const values cls = all_classes[scenario % 4];
        const bool guard_after = scenario % 2;
        const i64 ia = draw_stride(rng, w), ib = draw_stride(rng, w);
        // 8-bit output strides are in units of four bytes.
        const i64 min_out = fn8 ? (w + 3) / 4 : w;
        const i64 oa = draw_stride(rng, min_out), ob = draw_stride(rng, min_out);
        // Drawn for the 32-bit kernel too, where it is unused, so both kernels see the same input
        // for the same seed.
        const u32 shift = static_cast<u32>(rng() % 34);
        i64 high_first = 0, last = 0;
        idwt53_v_reads(n, top, bottom, high_first, last);
        if (n <= 0 || (bottom && n == 1)) last = 0, high_first = 0;
        const band lo(rng, cls, w, 0, std::max<i64>(last, 0), ia, ib, guard_after);
        const band hi(rng, cls, w, high_first, std::max<i64>(last, 0), ia, ib, guard_after);
        const std::string where = "width " + std::to_string(w) + " n " + std::to_string(n) + (top ? " top" : "") +
                                  (bottom ? " bottom" : "") + " " + class_name(cls) + " strides " + std::to_string(ia) +
                                  "/" + std::to_string(ib) + " out " + std::to_string(oa) + "/" + std::to_string(ob) +
                                  (fn8 ? " shift " + std::to_string(shift) : "");
        const i64 unit = fn8 ? 4 : 1;
        // Leaves room for two lines beyond the last one plus 64 elements, so that a kernel that
        // writes a line too many shows up in the comparison and does not run off the vector.
        const std::size_t area = static_cast<std::size_t>(line_offset(n + 1, oa, ob) * unit + w + 64);
        std::vector<std::map<i64, i32>> columns(w);
        for (std::uint32_t c = 0; c < w; ++c) columns[c] = reference_idwt53_v(lo, hi, c, n, top, bottom);
        if (fn8) {
          std::vector<i8> got(area, static_cast<i8>(0x5A)), expected = got;
          for (std::uint32_t c = 0; c < w; ++c)
            for (auto [line, value] : columns[c])
              expected[static_cast<std::size_t>(line_offset(line, oa, ob) * 4 + c)] = saturate_s8(value, shift);
          // The output pointer counts bytes but the strides oa and ob count four, which is why the
          // expected offsets above are multiplied by 4.
          fn8(lo.origin(), hi.origin(), got.data(), static_cast<i32>(w), static_cast<i32>(n), static_cast<i32>(ia),
              static_cast<i32>(ib), static_cast<i32>(oa), static_cast<i32>(ob), shift, top, bottom);
          if (auto m = compare_area(got, expected, where, kernel, build, seed); !m.empty()) return m;
        } else {
          std::vector<i32> got(area, fill_word), expected = got;
          for (std::uint32_t c = 0; c < w; ++c)
            for (auto [line, value] : columns[c])
              expected[static_cast<std::size_t>(line_offset(line, oa, ob) + c)] = value;
          fn32(lo.origin(), hi.origin(), got.data(), static_cast<i32>(w), static_cast<i32>(n), static_cast<i32>(ia),
               static_cast<i32>(ib), static_cast<i32>(oa), static_cast<i32>(ob), top, bottom);
          if (auto m = compare_area(got, expected, where, kernel, build, seed); !m.empty()) return m;
        }
      }
    }
  }
  return "";
}

std::string check_zero_high(const char* build, v_zero_fn fn, std::uint64_t seed) {
  const char* kernel = "idwt53_v_zero_high";
  std::mt19937_64 rng(seed);
  int scenario = 0;
  for (std::uint32_t w : block_widths()) {
    for (i64 n = 0; n <= 9; ++n) {
      for (bool bottom : {false, true}) {
        ++scenario;
        const values cls = all_classes[scenario % 4];
        const i64 ia = draw_stride(rng, w), ib = draw_stride(rng, w);
        const i64 oa = draw_stride(rng, w), ob = draw_stride(rng, w);
        // The band ends at the last low line the formulas need; with the guard behind it, reading
        // one line further faults.
        const band lo(rng, cls, w, 0, n > 0 ? zero_high_last_read(n, bottom) : 0, ia, ib, scenario % 2);
        const std::string where = "width " + std::to_string(w) + " n " + std::to_string(n) + (bottom ? " bottom" : "") +
                                  " " + class_name(cls);
        std::vector<i32> got(static_cast<std::size_t>(line_offset(n + 3, oa, ob) + w + 64), fill_word);
        std::vector<i32> expected = got;
        for (std::uint32_t c = 0; c < w; ++c)
          for (auto [line, value] : reference_zero_high(lo, c, n, bottom))
            expected[static_cast<std::size_t>(line_offset(line, oa, ob) + c)] = value;
        fn(lo.origin(), got.data(), static_cast<i32>(w), static_cast<i32>(n), static_cast<i32>(ia),
           static_cast<i32>(ib), static_cast<i32>(oa), static_cast<i32>(ob), bottom);
        if (auto m = compare_area(got, expected, where, kernel, build, seed); !m.empty()) return m;
      }
    }
  }
  return "";
}

// Checks the two lines around the end of an odd column: an even line, and the odd line between it
// and the mirrored last even line.
std::string check_edge(const char* build, v_edge_fn fn, std::uint64_t seed) {
  const char* kernel = "idwt53_v_edge";
  std::mt19937_64 rng(seed);
  int scenario = 0;
  for (std::uint32_t w : awkward_lengths({4, 8})) {
    for (bool short_column : {false, true}) {
      for (values cls : all_classes) {
        ++scenario;
        const i64 is = draw_stride(rng, w), os = draw_stride(rng, w);
        // One stride between the lines: a band with both strides equal.
        const band lo(rng, cls, w, 0, 1, is, is, scenario % 2);
        const band hi(rng, cls, w, short_column ? 0 : -1, 0, is, is, scenario % 2);
        std::vector<i32> got(static_cast<std::size_t>(os + w + 64), fill_word), expected = got;
        for (std::uint32_t c = 0; c < w; ++c) {
          const i32 h = hi.at(0, c);
          const i32 mirrored = wadd(h, 1) >> 1;
          const i32 above =
              short_column ? wsub(lo.at(0, c), mirrored) : wsub(lo.at(0, c), wadd(wadd(hi.at(-1, c), h), 2) >> 2);
          // Last even line of the column, with the high line below it mirrored. It only enters the
          // odd line's average; the kernel must not write it.
          const i32 below = wsub(lo.at(1, c), mirrored);
          expected[c] = above;
          // With low samples 10 and 20 and high samples 5 above and 3 here, above is 10 - (10 >>
          // 2) = 8, below is 20 - 2 = 18, and the odd sample is 3 + (26 >> 1) = 16.
          expected[static_cast<std::size_t>(os) + c] = wadd(h, wadd(above, below) >> 1);
        }
        fn(lo.origin(), hi.origin(), got.data(), static_cast<i32>(w), static_cast<i32>(is), static_cast<i32>(os),
           short_column);
        const std::string where =
            "width " + std::to_string(w) + (short_column ? " short column " : " ") + class_name(cls);
        if (auto m = compare_area(got, expected, where, kernel, build, seed); !m.empty()) return m;
      }
    }
  }
  return "";
}

std::string check_inv_s_transform(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  int scenario = 0;
  for (std::uint32_t n : awkward_lengths({4, 8})) {
    for (values cls : all_classes) {
      ++scenario;
      const std::vector<i32> s = random_line(rng, n, cls), d = random_line(rng, n, cls);
      guarded_line first = guard_line(s, scenario % 2), second = guard_line(d, scenario % 2);
      // Works in place, replacing both lines, so the expectation is computed from the vectors s
      // and d and not from the guarded lines.
      inv_s_transform_lines(first.data(), second.data(), static_cast<i32>(n));
      for (std::uint32_t i = 0; i < n; ++i) {
        // s is the rounded-down mean and d the difference: s = 5, d = 3 gives t = 11 and the
        // samples 14 >> 1 = 7 and 8 >> 1 = 4. The added one makes up for the half that the mean
        // dropped when d is odd.
        const i32 t = wadd(wmul(s[i], 2), 1);
        if (first.data()[i] != (wadd(t, d[i]) >> 1) || second.data()[i] != (wsub(t, d[i]) >> 1))
          return harness_failure("inv_s_transform_lines", "baseline",
                                 "n " + std::to_string(n) + " " + class_name(cls) + " sample " + std::to_string(i),
                                 seed);
      }
    }
  }
  return "";
}

// ---- Benchmark input: a few lines of 3840 + 64 samples, reused.
struct bench_lines {
  static constexpr std::size_t length = 3840 + 64;
  std::vector<i32> lines[6];
  bench_lines() {
    std::mt19937_64 rng(7);
    // Each buffer holds four full lines, enough for the block runs, which write four lines or read
    // from one line in. The fixed seed gives every process the same starting data.
    for (auto& line : lines) line = random_line(rng, length * 4, values::small);
  }
};

// Built on first use and then shared by all runs, whose kernels write into it, so the contents
// change from one run to the next but no run pays for filling them.
bench_lines& bench() {
  static bench_lines prepared;
  return prepared;
}

// Caps the width at one line; the block runs step by this width and would leave the buffers if it
// were larger.
i32 width_of(std::uint32_t width) { return static_cast<i32>(std::min<std::size_t>(width, bench_lines::length)); }

// One low and one high call in the steady state, the usual pair per precinct.
template <stream_fn Fn>
void run_stream(std::uint32_t width) {
  auto& p = bench();
  // State 7 takes the low call to 8 and, with the zero flag clear, the high call back to 7; both
  // write a line, so the output pointer is never needed in a silent state.
  i32 state = 7;
  const i32 n = width_of(width);
  Fn(p.lines[0].data(), p.lines[1].data(), p.lines[2].data(), p.lines[3].data(), n, &state, 0);
  Fn(p.lines[0].data(), p.lines[1].data(), p.lines[2].data(), p.lines[3].data(), n, &state, 0);
}

// The same precinct through the two-line kernel.
template <stream_pair_fn Fn>
void run_stream_pair(std::uint32_t width) {
  auto& p = bench();
  i32 state = 7;
  const i32 n = width_of(width);
  Fn(p.lines[0].data(), p.lines[4].data(), p.lines[1].data(), p.lines[5].data(), p.lines[2].data(), p.lines[3].data(),
     n, &state, 0);
}

template <v_fn Fn>
void run_block(std::uint32_t width) {
  auto& p = bench();
  const i32 n = width_of(width);
  Fn(p.lines[0].data() + bench_lines::length, p.lines[1].data() + bench_lines::length, p.lines[2].data(), n, 4, n, n, n,
     n, 0, 1);
}

template <v_s8_fn Fn>
void run_block_s8(std::uint32_t width) {
  auto& p = bench();
  const i32 n = width_of(width);
  // The output strides are in units of four bytes; n / 4 + 1 units always hold n bytes, so the
  // lines do not overlap.
  Fn(p.lines[0].data() + bench_lines::length, p.lines[1].data() + bench_lines::length,
     reinterpret_cast<i8*>(p.lines[2].data()), n, 4, n, n, n / 4 + 1, n / 4 + 1, 4, 0, 1);
}

template <v_zero_fn Fn>
void run_zero_high(std::uint32_t width) {
  auto& p = bench();
  const i32 n = width_of(width);
  Fn(p.lines[0].data(), p.lines[2].data(), n, 4, n, n, n, n, 1);
}

template <v_edge_fn Fn>
void run_edge(std::uint32_t width) {
  auto& p = bench();
  const i32 n = width_of(width);
  // Only the high pointer is moved in by a line: with the short-column flag clear, the kernel
  // needs high line -1, while the low lines start at 0.
  Fn(p.lines[0].data(), p.lines[1].data() + bench_lines::length, p.lines[2].data(), n, n, n, 0);
}

void run_inv_s(std::uint32_t width) {
  auto& p = bench();
  inv_s_transform_lines(p.lines[4].data(), p.lines[5].data(), width_of(width));
}

}  // namespace

// Each row ties a kernel build to the instruction set it needs, its check and its benchmark run.
// The name passed to a check appears only in failure messages, so it has to be kept in step with
// the function beside it; the pair checks also need the single kernel of the same build.
std::vector<kernel_row> vertical_synthesis_rows() {
  return {
      {"idwt53_v_stream", "baseline", isa::base,
       [](std::uint64_t s) { return check_stream("baseline", idwt53_v_stream, s); }, run_stream<idwt53_v_stream>},
      {"idwt53_v_stream", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_stream("avx2", idwt53_v_stream_avx2, s); }, run_stream<idwt53_v_stream_avx2>},
      {"idwt53_v_stream_pair", "baseline", isa::base,
       [](std::uint64_t s) { return check_stream_pair("baseline", idwt53_v_stream, idwt53_v_stream_pair, s); },
       run_stream_pair<idwt53_v_stream_pair>},
      {"idwt53_v_stream_pair", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_stream_pair("avx2", idwt53_v_stream_avx2, idwt53_v_stream_pair_avx2, s); },
       run_stream_pair<idwt53_v_stream_pair_avx2>},
      {"idwt53_v", "baseline", isa::base, [](std::uint64_t s) { return check_block("baseline", idwt53_v, nullptr, s); },
       run_block<idwt53_v>},
      {"idwt53_v", "avx2", isa::avx2, [](std::uint64_t s) { return check_block("avx2", idwt53_v_avx2, nullptr, s); },
       run_block<idwt53_v_avx2>},
      {"idwt53_v_to_s8", "baseline", isa::base,
       [](std::uint64_t s) { return check_block("baseline", nullptr, idwt53_v_to_s8, s); },
       run_block_s8<idwt53_v_to_s8>},
      {"idwt53_v_to_s8", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_block("avx2", nullptr, idwt53_v_to_s8_avx2, s); },
       run_block_s8<idwt53_v_to_s8_avx2>},
      {"idwt53_v_zero_high", "baseline", isa::base,
       [](std::uint64_t s) { return check_zero_high("baseline", idwt53_v_zero_high, s); },
       run_zero_high<idwt53_v_zero_high>},
      {"idwt53_v_zero_high", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_zero_high("avx2", idwt53_v_zero_high_avx2, s); },
       run_zero_high<idwt53_v_zero_high_avx2>},
      {"idwt53_v_edge", "baseline", isa::base, [](std::uint64_t s) { return check_edge("baseline", idwt53_v_edge, s); },
       run_edge<idwt53_v_edge>},
      {"idwt53_v_edge", "avx2", isa::avx2, [](std::uint64_t s) { return check_edge("avx2", idwt53_v_edge_avx2, s); },
       run_edge<idwt53_v_edge_avx2>},
      {"inv_s_transform_lines", "baseline", isa::base, check_inv_s_transform, run_inv_s},
  };
}

}  // namespace zorvik::test
