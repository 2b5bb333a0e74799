// Harness rows of the rate estimation tables: GCLI and sign bits per truncation level, every build against reference
// models written here from the kernels' formulas. Every input line ends at a guard page, so a kernel that reads past
// the count it was given crashes the row; the output tables are surrounded by canaries, and a table that a call must
// leave alone is checked to be untouched.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dispatch/dispatch_table.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

using rng = std::mt19937_64;

u32 uniform_int(rng& r, u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(r); }

u32 saturated(u64 v) { return static_cast<u32>(std::min<u64>(v, 0xFFFFFFFFu)); }

// ------------------------------------------------------------ reference models

// Code index of GCLI G under vertical prediction at level T, in the signed
// 8-bit arithmetic of the bytes: pred = max(above, floor, T), d = max(G, T) -
// pred, theta = pred - T.
u32 vpred_index(u8 g, u8 above, i8 floor, i32 T) {
  const i32 pred = std::max({static_cast<i32>(static_cast<i8>(above)), static_cast<i32>(floor), T});
  const i32 d = std::max(static_cast<i32>(static_cast<i8>(g)), T) - pred;
  const i32 theta = pred - T;
  return static_cast<u32>(d > theta ? d + theta : d >= 0 ? 2 * d : -2 * d - 1);
}

// Bits of the codes of every significance group of eight (from the line's
// start) that has a nonzero index; each index n costs n + 1.
u64 model_vpred_bits(const u8* g, const u8* above, i32 count, i8 floor, i32 T) {
  u64 bits = 0;
  for (i32 start = 0; start < count; start += 8) {
    u64 group = 0;
    bool significant = false;
    for (i32 i = start; i < std::min(count, start + 8); ++i) {
      const u32 n = vpred_index(g[i], above[i], floor, T);
      significant |= n != 0;
      group += n + 1;
    }
    if (significant) bits += group;
  }
  return bits;
}

// One terminating bit for every GCLI in a run of eight whose largest GCLI
// exceeds T, and (j - T) per GCLI of value j above T as the caller counted
// them. Level 15 has no bits.
u64 model_unary_bits(const u8* g, i32 count, const u32* value_counts, i32 T) {
  if (T == 15) return 0;
  u64 bits = 0;
  for (i32 start = 0; start < count; start += 8) {
    const i32 stop = std::min(count, start + 8);
    if (*std::max_element(g + start, g + stop) > T) bits += static_cast<u64>(stop - start);
  }
  for (i32 j = T + 1; j <= 15; ++j) bits += static_cast<u64>(j - T) * value_counts[j];
  return bits;
}

// Whether the uniform quantiser keeps coefficient magnitude m of a group
// with GCLI G > T: q = ((m << (n + 1)) - m + 2^G) >> (G + 1), n = G - T,
// evaluated exactly. Beyond G = 100 (no packer writes such a group) the
// m / 2^(n+1) part is below one and q is nonzero exactly for m > 2^(T - 1).
bool uniform_keeps(u32 m, u32 G, u32 T) {
  if (G > 100) return T == 0 ? m >= 1 : m > (1u << (T - 1));
  using u128 = unsigned __int128;
  const u32 n = G - T;
  const u128 q = ((u128{m} << (n + 1)) - m + (u128{1} << G)) >> (G + 1);
  return q != 0;
}

// Sign bits per level: values of groups whose GCLI exceeds T that keep a
// nonzero quantised magnitude.
std::vector<u64> model_sign_counts(const u8* gclis, const u16* values, i32 groups, bool uniform) {
  std::vector<u64> counts(16, 0);
  for (i32 g = 0; g < groups; ++g) {
    const u32 G = gclis[g];
    for (u32 T = 0; T < 16 && T < G; ++T)
      for (i32 k = 0; k < 4; ++k) {
        const u32 m = values[4 * g + k] & 0x7FFFu;
        counts[T] += uniform ? uniform_keeps(m, G, T) : (m >> T) != 0;
      }
  }
  return counts;
}

// ------------------------------------------------------------ inputs

// GCLI lines: ordinary ones in 0..15 with long zero stretches, lines of the
// largest in-range cost (0 under 15), and lines of any byte.
enum class gcli_kind { ordinary, costly, any_byte };

void fill_gclis(rng& r, gcli_kind kind, u8* g, u8* above, i32 count) {
  for (i32 i = 0; i < count; ++i) {
    switch (kind) {
      case gcli_kind::ordinary:
        g[i] = static_cast<u8>(uniform_int(r, 0, 2) == 0 ? 0 : uniform_int(r, 0, 15));
        above[i] = static_cast<u8>(uniform_int(r, 0, 2) == 0 ? g[i] : uniform_int(r, 0, 15));
        break;
      case gcli_kind::costly:
        g[i] = 0;
        above[i] = 15;
        break;
      case gcli_kind::any_byte:
        g[i] = static_cast<u8>(uniform_int(r, 0, 255));
        above[i] = static_cast<u8>(uniform_int(r, 0, 255));
        break;
    }
  }
}

constexpr u32 kUntouched = 0xDEADBEEFu;

using budget_fn = i32(u32*, u32*, const void*, const u8*, i32, const u8*, i32, i32, i32, const u32*);
using sign_fn = i32(u32*, const u8*, const u16*, i32, i32, i32);

// Tables as 16 words each between canaries, prefilled with kUntouched.
struct table_out {
  canary_output bytes{64, 0};
  table_out() {
    for (u32 T = 0; T < 16; ++T) std::memcpy(bytes.data() + 4 * T, &kUntouched, 4);
  }
  u32 at(u32 T) const {
    u32 v;
    std::memcpy(&v, const_cast<canary_output&>(bytes).data() + 4 * T, 4);
    return v;
  }
  u32* data() { return reinterpret_cast<u32*>(bytes.data()); }
};

template <budget_fn* Fn>
std::string check_budget(const char* build, std::uint64_t seed) {
  rng r(seed);
  std::vector<u32> lengths = awkward_lengths({8, 16, 32});
  lengths.push_back(8192);
  for (u32 count : lengths) {
    for (gcli_kind kind : {gcli_kind::ordinary, gcli_kind::costly, gcli_kind::any_byte}) {
      guard_buffer g = guard_buffer::ending_at_guard(count);
      guard_buffer above = guard_buffer::ending_at_guard(count);
      fill_gclis(r, kind, g.data(), above.data(), static_cast<i32>(count));
      // The caller's counts of each GCLI value: the line's own, or any.
      u32 value_counts[16] = {};
      const bool own_counts = uniform_int(r, 0, 1);
      for (u32 i = 0; i < count; ++i)
        if (g.data()[i] < 16) ++value_counts[g.data()[i]];
      if (!own_counts)
        for (u32& c : value_counts) c = uniform_int(r, 0, 0xFFFFFFFFu);
      for (i32 setting = 0; setting < 8; ++setting) {
        const bool vpred_enabled = setting & 1;
        const bool need_unary = setting & 2;
        const bool with_above = setting & 4;
        const i32 floor_word =
            static_cast<i32>(uniform_int(r, 0, 3) == 0 ? uniform_int(r, 0, 0xFFFF) : uniform_int(r, 0, 15));
        const i8 floor = static_cast<i8>(static_cast<u8>(floor_word));
        table_out vpred, unary;
        const u8* above_ptr = with_above ? above.data() : nullptr;
        const i32 rc = Fn(vpred.data(), unary.data(), nullptr, g.data(), static_cast<i32>(count), above_ptr, floor_word,
                          vpred_enabled, need_unary, value_counts);
        const std::string what = "count " + std::to_string(count) + " kind " + std::to_string(static_cast<int>(kind)) +
                                 " setting " + std::to_string(setting);
        if (rc != 0) return harness_failure("gcli_budget_tables", build, what + ": returned nonzero", seed);
        if (!vpred.bytes.intact() || !unary.bytes.intact())
          return harness_failure("gcli_budget_tables", build, what + ": wrote past a table", seed);
        const bool predicted = vpred_enabled && with_above;
        const bool unary_written = need_unary || !predicted;
        for (i32 T = 0; T < 16; ++T) {
          const u64 unary_model = count == 0 ? 0 : model_unary_bits(g.data(), static_cast<i32>(count), value_counts, T);
          const u32 expect_unary = unary_written ? saturated(unary_model) : kUntouched;
          u32 expect_vpred = kUntouched;
          if (predicted) {
            expect_vpred = saturated(model_vpred_bits(g.data(), above.data(), static_cast<i32>(count), floor, T));
          } else if (vpred_enabled) {
            expect_vpred = saturated(unary_model);
          }
          if (unary.at(T) != expect_unary)
            return harness_failure("gcli_budget_tables", build,
                                   what + ": unary level " + std::to_string(T) + " is " + std::to_string(unary.at(T)) +
                                       ", model " + std::to_string(expect_unary),
                                   seed);
          if (vpred.at(T) != expect_vpred)
            return harness_failure("gcli_budget_tables", build,
                                   what + ": vpred level " + std::to_string(T) + " is " + std::to_string(vpred.at(T)) +
                                       ", model " + std::to_string(expect_vpred),
                                   seed);
        }
      }
    }
  }
  return "";
}

// Value lines: GCLIs that are the bit lengths of their groups' magnitudes
// (small or large ones), every magnitude the largest, or any GCLI byte over
// any values.
enum class value_kind { consistent_small, consistent_large, all_largest, any };

void fill_values(rng& r, value_kind kind, u8* gclis, u16* values, i32 groups) {
  for (i32 g = 0; g < groups; ++g) {
    u32 any = 0;
    for (i32 k = 0; k < 4; ++k) {
      u32 m = 0;
      switch (kind) {
        case value_kind::consistent_small: m = uniform_int(r, 0, 2) == 0 ? 0 : uniform_int(r, 0, 40); break;
        case value_kind::consistent_large: m = uniform_int(r, 0, 0x7FFF) >> uniform_int(r, 0, 15); break;
        case value_kind::all_largest: m = 0x7FFF; break;
        case value_kind::any: m = uniform_int(r, 0, 0x7FFF); break;
      }
      any |= m;
      values[4 * g + k] = static_cast<u16>(m | (uniform_int(r, 0, 1) << 15));
    }
    gclis[g] = kind == value_kind::any ? static_cast<u8>(uniform_int(r, 0, 255))
                                       : static_cast<u8>(any == 0 ? 0 : 32 - __builtin_clz(any));
  }
}

template <sign_fn* Fn>
std::string check_signs(const char* build, std::uint64_t seed) {
  rng r(seed);
  std::vector<u32> lengths = awkward_lengths({2, 4, 8});
  // Across the point where a 16-bit count would wrap, and across the carries.
  for (u32 n : {8192u, 16384u, 16385u, 70000u}) lengths.push_back(n);
  for (u32 groups : lengths) {
    for (value_kind kind :
         {value_kind::consistent_small, value_kind::consistent_large, value_kind::all_largest, value_kind::any}) {
      if (groups > 4000 && kind != value_kind::all_largest && kind != value_kind::consistent_large) continue;
      guard_buffer gclis = guard_buffer::ending_at_guard(groups);
      guard_buffer values = guard_buffer::ending_at_guard(8 * static_cast<std::size_t>(groups));
      u16* v = reinterpret_cast<u16*>(values.data());
      fill_values(r, kind, gclis.data(), v, static_cast<i32>(groups));
      for (i32 setting = 0; setting < 3; ++setting) {
        const bool enabled = setting != 0;
        const bool uniform = setting == 2;
        table_out counts;
        const i32 rounding = uniform ? static_cast<i32>(uniform_int(r, 1, 1000)) : 0;
        const i32 rc = Fn(counts.data(), gclis.data(), v, static_cast<i32>(groups), enabled, rounding);
        const std::string what = "groups " + std::to_string(groups) + " kind " +
                                 std::to_string(static_cast<int>(kind)) + " setting " + std::to_string(setting);
        if (rc != 0) return harness_failure("sign_budget_tables", build, what + ": returned nonzero", seed);
        if (!counts.bytes.intact())
          return harness_failure("sign_budget_tables", build, what + ": wrote past the table", seed);
        const std::vector<u64> model =
            enabled ? model_sign_counts(gclis.data(), v, static_cast<i32>(groups), uniform) : std::vector<u64>(16, 0);
        for (u32 T = 0; T < 16; ++T)
          if (counts.at(T) != saturated(model[T]))
            return harness_failure("sign_budget_tables", build,
                                   what + ": level " + std::to_string(T) + " is " + std::to_string(counts.at(T)) +
                                       ", model " + std::to_string(model[T]),
                                   seed);
      }
    }
  }
  return "";
}

// ------------------------------------------------------------ benchmark runs

// One band line of `width` coefficients (width / 4 groups) with the line
// above, prepared once per width: the values and GCLIs of gcli_sm_extract's
// plain form over noise of about 9 bits.
struct rate_bench_input {
  u32 width = 0;
  std::vector<u8> gclis, above;
  std::vector<u16> values;
  u32 value_counts[16] = {};
};

rate_bench_input& rate_input(u32 width) {
  static std::vector<std::unique_ptr<rate_bench_input>> cache;
  for (auto& c : cache)
    if (c->width == width) return *c;
  auto in = std::make_unique<rate_bench_input>();
  in->width = width;
  const u32 groups = std::max<u32>(width / 4, 1);
  in->gclis.resize(groups);
  in->above.resize(groups);
  in->values.resize(4 * groups);
  rng r(width);
  fill_values(r, value_kind::consistent_large, in->gclis.data(), in->values.data(), static_cast<i32>(groups));
  for (u32 g = 0; g < groups; ++g) {
    in->above[g] = static_cast<u8>(std::min<u32>(15, in->gclis[g] + uniform_int(r, 0, 2)));
    ++in->value_counts[in->gclis[g]];
  }
  cache.push_back(std::move(in));
  return *cache.back();
}

template <budget_fn* Fn>
void run_budget(std::uint32_t width) {
  rate_bench_input& in = rate_input(width);
  u32 vpred[16], unary[16];
  Fn(vpred, unary, nullptr, in.gclis.data(), static_cast<i32>(in.gclis.size()), in.above.data(), 0, 1, 1,
     in.value_counts);
}

template <sign_fn* Fn>
void run_signs(std::uint32_t width) {
  rate_bench_input& in = rate_input(width);
  u32 counts[16];
  const i32 groups = static_cast<i32>(in.gclis.size());
  Fn(counts, in.gclis.data(), in.values.data(), groups, 1, 0);
  Fn(counts, in.gclis.data(), in.values.data(), groups, 1, 1);
}

}  // namespace

std::vector<kernel_row> rate_table_rows() {
  return {
      {"gcli_budget_tables", "baseline", isa::base,
       [](std::uint64_t s) { return check_budget<gcli_budget_tables>("baseline", s); }, run_budget<gcli_budget_tables>},
      {"gcli_budget_tables", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_budget<gcli_budget_tables_avx2>("avx2", s); },
       run_budget<gcli_budget_tables_avx2>},
      {"sign_budget_tables", "baseline", isa::base,
       [](std::uint64_t s) { return check_signs<sign_budget_tables>("baseline", s); }, run_signs<sign_budget_tables>},
      {"sign_budget_tables", "avx2", isa::avx2,
       [](std::uint64_t s) { return check_signs<sign_budget_tables_avx2>("avx2", s); },
       run_signs<sign_budget_tables_avx2>},
  };
}

}  // namespace zorvik::test
