// GCLI decoding: one GCLI per code group of a packet's band lines, from its
// significance and GCLI sub-packets, into the thread's GCLI buffer.
//
// GCLI coding modes per band (the precinct header's two bits): 0x51 unary,
// 0x53 unary code of the vertical prediction, 0x71 and 0x73 the same behind
// significance flags (one per group of 8 code groups; a set flag marks a
// group whose GCLIs are not coded); raw packets code every GCLI in 4 bits.
// The legacy modes 2, 3, 18 and 19 (signed unary residuals) are decoded as
// well, though no precinct header can select them.
//
// Unary codes are read a window at a time (unary_window_reader): the ends of
// every code in the GCLI reader's cache are found in one scan, and the reader
// is advanced and refilled once per window instead of once per code. The
// significance flags of a band line are read up to 32 at a time and walked
// as runs of set and clear flags.
//
// Untrusted input: unary runs are bounded at 32 ones and vertical-prediction
// codes past the table read as the rule gives them. Readers deliver zero
// bits past their ends; the slice decoder's consumption checks catch the
// overrun.
//
// Templates over the build tag; the build's own readers are used throughout.
#pragma once
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "base/base.h"
#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "slice/bitreader.h"
#include "slice/packet_job.h"
#include "slice/signed_unary.h"
#include "slice/slice_records.h"
#include "slice/slice_tables.h"

namespace zorvik {

// Helpers below sit in an unnamed namespace, so that every build's source
// file keeps its own copy compiled with its own instruction set.
namespace {
namespace packet_detail {

// A unary code: the number of 1 bits before the next 0, at most 32 (a run
// of 32 ones is taken whole, without a terminating 0). The cache holds at
// least 32 valid bits, so a shorter run ends on a valid 0 bit. Called on
// readers the decoding loops hold in registers.
template <class Build>
[[gnu::always_inline]] inline u32 read_unary(bitreader* r) {
  const u32 ones = static_cast<u32>(std::countl_one(r->cache));
  if (ones >= 32) [[unlikely]] {
    bitreader_drop_t<Build>(r, 32);
    return 32;
  }
  bitreader_drop_t<Build>(r, ones + 1);
  return ones;
}

// The 64 bits of x in reverse order (bit 63 becomes bit 0): the bits of each
// byte through two nibble lookups, then the bytes swapped.
[[gnu::always_inline]] inline u64 reverse_bits(u64 x) {
  const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(x));
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  // Entry n: the four bits of n reversed, placed as the high nibble (for the
  // byte's low nibble) or the low nibble (for its high nibble).
  const __m128i low_to_high =
      _mm_setr_epi8(0x00, static_cast<char>(0x80), 0x40, static_cast<char>(0xC0), 0x20, static_cast<char>(0xA0), 0x60,
                    static_cast<char>(0xE0), 0x10, static_cast<char>(0x90), 0x50, static_cast<char>(0xD0), 0x30,
                    static_cast<char>(0xB0), 0x70, static_cast<char>(0xF0));
  const __m128i high_to_low =
      _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m128i low = _mm_and_si128(v, low_nibbles);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles);
  const __m128i bytes = _mm_or_si128(_mm_shuffle_epi8(low_to_high, low), _mm_shuffle_epi8(high_to_low, high));
  return __builtin_bswap64(static_cast<u64>(_mm_cvtsi128_si64(bytes)));
}

// True when x holds 32 consecutive 1 bits: after the five steps bit j is
// the AND of bits j down to j - 31.
[[gnu::always_inline]] inline bool has_run_of_32_ones(u64 x) {
  x &= x << 1;
  x &= x << 2;
  x &= x << 4;
  x &= x << 8;
  x &= x << 16;
  return x != 0;
}

// Unary codes, a window at a time. A window is the next 64 bits of the GCLI
// stream: the reader's cache and, below its valid bits, the top of the word
// the reader fetches next. One scan marks the end (the 0 bit) of every code
// that ends inside the window, in stream order from bit 0, and each code is
// then taken with a bit scan and a bit clear, independent of the code before
// it. When the window's code ends are used up, the bits taken are dropped
// from the reader (with one or two refills) and the next window starts at the
// first code not taken.
//
// A window holding 32 consecutive ones (damaged data only) is read code by
// code with read_unary, so such runs are bounded exactly as there. Without
// such a run every code starting in the window ends in it within 32 bits, so
// a scanned window always yields a code. The reader handed back by finish()
// is exactly where reading the codes one at a time would leave it: the
// reader's state follows from its position alone.
template <class Build>
struct unary_window_reader {
  bitreader r;           // at the start of the window
  u32 word = 0;          // the word at r.next, when the window reaches into it
  u64 ends = 0;          // bit j: window bit j ends a code not yet taken
  u32 taken = 0;         // window bits taken by the codes read so far
  bool bounded = false;  // the window holds a run of 32 ones

  explicit unary_window_reader(const bitreader& from) : r(from) {}

  void finish(bitreader* out) {
    drop_taken();
    *out = r;
  }

  // Moves the reader past the bits taken. Past the cache's valid bits the
  // taken bits run into the word already fetched, which the reader then holds
  // as if it had refilled with it.
  [[gnu::always_inline]] void drop_taken() {
    if (taken <= static_cast<u32>(r.bits)) {
      bitreader_drop_cached_t<Build>(&r, taken);
    } else {
      const u32 into_word = taken - static_cast<u32>(r.bits);
      r.cache = u64{word} << 32;
      r.next += 4;
      r.bits = 32;
      bitreader_drop_cached_t<Build>(&r, into_word);
    }
    taken = 0;
  }

  void next_window() {
    drop_taken();
    // With 64 valid bits the cache is the whole window (right after the
    // reader's set-up only).
    word = r.bits < 64 ? bitreader_fetch_word_t<Build>(&r) : 0;
    const u64 window = r.cache | ((u64{word} << 31) >> (r.bits - 1));
    bounded = has_run_of_32_ones(window);
    ends = bounded ? 0 : reverse_bits(~window);
  }

  // The next code of the window, handed to sink(i, u).
  template <class Sink>
  [[gnu::always_inline]] void take_code(u32 i, Sink& sink) {
    const u32 at = static_cast<u32>(__builtin_ctzll(ends));
    ends &= ends - 1;
    sink(i, at - taken);
    taken = at + 1;
  }

  // Codes for i = first .. end - 1, handed to sink(i, u) in order.
  template <class Sink>
  [[gnu::always_inline]] void read(u32 first, u32 end, Sink sink) {
    u32 i = first;
    while (i < end) {
      u32 available = static_cast<u32>(__builtin_popcountll(ends));
      // A window that has given codes and holds fewer than the next eight
      // needs is scanned again from its first code not taken, so that codes
      // come out in eights (a significance flag covers eight code groups)
      // and the step of single codes below is left to the ends of runs.
      if (available == 0 || (available < 8 && end - i >= 8 && taken > 0)) {
        next_window();
        if (bounded) [[unlikely]] {
          sink(i, read_unary<Build>(&r));
          ++i;
          continue;
        }
        available = static_cast<u32>(__builtin_popcountll(ends));
      }
      const u32 n = available < end - i ? available : end - i;
      const u32 whole = n & ~7u;
      if (whole > 0) {
        // Eight codes at a time without a test between them.
        for (u32 k = 0; k < whole; k += 8) {
#pragma GCC unroll 8
          for (u32 j = 0; j < 8; ++j) take_code(i + k + j, sink);
        }
        i += whole;
        continue;
      }
      for (u32 k = 0; k < n; ++k) take_code(i + k, sink);
      i += n;
    }
  }
};

// Eight raw GCLIs from the next 32 bits (the first code in the top four
// bits), one per byte in stream order, each raised to T at least (floor holds
// T in every byte).
template <class Build>
[[gnu::always_inline]] inline __m128i raw_gcli_bytes(u32 codes, __m128i floor) {
  // Byte k of the swapped word holds codes 2k (high half) and 2k + 1.
  const __m128i packed = _mm_cvtsi32_si128(static_cast<i32>(__builtin_bswap32(codes)));
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  const __m128i first = _mm_and_si128(_mm_srli_epi16(packed, 4), low_nibbles);
  const __m128i second = _mm_and_si128(packed, low_nibbles);
  return _mm_max_epu8(_mm_unpacklo_epi8(first, second), floor);
}

// The vertical-prediction rule for any T, top and code: the prediction p =
// max(top, T), then p - 1, p + 1, p - 2, p + 2, ... within [T, p + 15 - T],
// 255 past the last admissible value.
inline u32 vertical_prediction_rule(u32 T, u32 top, u32 u) {
  const u32 p = top > T ? top : T;
  const u32 below = p - T;
  const u32 above = 15 - (T < 15 ? T : 15);
  const u32 both = below < above ? below : above;
  u32 value;
  if (u <= 2 * both) {
    value = u == 0 ? p : (u % 2 == 1 ? p - (u + 1) / 2 : p + u / 2);
  } else if (u <= below + above) {
    value = below > above ? p - (u - above) : p + (u - below);
  } else {
    return 255;
  }
  return value > 255 ? 255 : value;
}

inline u8 vertical_gcli(u32 T, u32 top, u32 u) {
  if (T < 16 && top < 16 && u < 32) return vertical_prediction_table[vertical_prediction_index(T, top, u)];
  return static_cast<u8>(vertical_prediction_rule(T, top, u));
}

// The vertical prediction of one band line: T is fixed, so the table's rows
// of T are looked up directly; tops and codes outside the table (damaged
// input only) take the rule.
struct vertical_predictor {
  u32 T;
  const u8* rows;  // the table entries of T, or null when T is outside it

  explicit vertical_predictor(u32 t)
      : T(t), rows(t < 16 ? vertical_prediction_table + vertical_prediction_index(t, 0, 0) : nullptr) {}

  [[gnu::always_inline]] u8 operator()(u32 top, u32 u) const {
    if (rows != nullptr && top < 16 && u < 32) [[likely]]
      return rows[top * 32 + u];
    return static_cast<u8>(vertical_prediction_rule(T, top, u));
  }

  // Whether the table holds every top of top[first .. end - 1] (all below
  // 16), so that the codes of that run may take in_table.
  [[gnu::always_inline]] bool covers(const u8* top, u32 first, u32 end) const {
    if (rows == nullptr) return false;
    u64 any = 0;
    u32 i = first;
    for (; i + 8 <= end; i += 8) {
      u64 eight;
      std::memcpy(&eight, top + i, sizeof eight);
      any |= eight;
    }
    for (; i < end; ++i) any |= top[i];
    return (any & 0xF0F0F0F0F0F0F0F0ull) == 0;
  }

  // The prediction for a top the table holds: with top and T below 16 every
  // code above 30 lies past the last admissible value (255), as the table's
  // last column, code 31, does.
  [[gnu::always_inline]] u8 in_table(u32 top, u32 u) const { return rows[top * 32 + (u < 31 ? u : 31)]; }
};

inline u8 add_u8(u32 a, u32 b) { return static_cast<u8>((a + b) & 0xFF); }

// g[first .. end - 1] = T, sixteen bytes at a time (floor holds T in every
// byte).
[[gnu::always_inline]] inline void fill_floor(u8* g, u32 first, u32 end, u32 T, __m128i floor) {
  u32 i = first;
  for (; i + 16 <= end; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), floor);
  if (i + 8 <= end) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(g + i), floor);
    i += 8;
  }
  for (; i < end; ++i) g[i] = static_cast<u8>(T);
}

// g[i] = max(top[i], T) for i = first .. end - 1 (floor holds T in every
// byte), sixteen at a time where top is g itself or lies apart from it (band
// lines never overlap in part; anything else goes byte by byte, each top[i]
// read before g[i] is written).
[[gnu::always_inline]] inline void fill_top_or_floor(u8* g, const u8* top, u32 first, u32 end, u32 width, u32 T,
                                                     __m128i floor) {
  u32 i = first;
  if (T < 256 && (top == g || top + width <= g || g + width <= top)) {
    for (; i + 16 <= end; i += 16) {
      const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), _mm_max_epu8(above, floor));
    }
    if (i + 8 <= end) {
      const __m128i above = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + i));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(g + i), _mm_max_epu8(above, floor));
      i += 8;
    }
  }
  for (; i < end; ++i) g[i] = static_cast<u8>(top[i] > T ? top[i] : T);
}

// Significance flags of one band line, one per group of 8 code groups (the
// last group may be shorter), read up to 32 at a time and walked as runs:
// fill(first, end) for the code groups of a run of set flags, code(first,
// end) for those of a run of clear flags, in group order. True when every
// flag is set.
template <class Build, class Fill, class Code>
[[gnu::always_inline]] inline bool walk_significance_runs(bitreader* sig, u32 width, Fill fill, Code code) {
  const u32 groups = (width + 7) / 8;
  bool all_set = true;
  u32 group = 0;
  while (group < groups) {
    const u32 n = groups - group < 32 ? groups - group : 32;
    // The first flag in bit 63; the bits below the n flags are 0.
    u64 flags = u64{bitreader_read_t<Build>(sig, n)} << (64 - n);
    const u32 stop = group + n;
    while (group < stop) {
      const u32 set_run = static_cast<u32>(std::countl_one(flags));
      const u32 set_end = group + set_run < stop ? group + set_run : stop;
      if (set_end > group) {
        fill(8 * group, 8 * set_end < width ? 8 * set_end : width);
        flags <<= set_end - group;
        group = set_end;
        if (group == stop) break;
      }
      const u32 clear_run = static_cast<u32>(std::countl_zero(flags));
      const u32 clear_end = group + clear_run < stop ? group + clear_run : stop;
      code(8 * group, 8 * clear_end < width ? 8 * clear_end : width);
      all_set = false;
      flags <<= clear_end - group;
      group = clear_end;
    }
  }
  return all_set;
}

// The GCLIs of one band line in the coding modes, each reading from readers
// that the caller holds in locals (registers) for the band line.

// Raw: g[i] = max(T, next 4 bits), eight codes per 32-bit read.
template <class Build>
inline void decode_raw_gclis(bitreader* gcli, u8* g, u32 width, u32 T) {
  const __m128i floor = _mm_set1_epi8(static_cast<char>(T));
  u32 i = 0;
  for (; i + 8 <= width; i += 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(g + i),
                     raw_gcli_bytes<Build>(bitreader_read_t<Build>(gcli, 32), floor));
  }
  for (; i < width; ++i) {
    const u32 v = bitreader_read_t<Build>(gcli, 4);
    g[i] = static_cast<u8>(v > T ? v : T);
  }
}

// Band lines narrower than this read their unary codes one at a time: a
// window costs more than it saves on a few codes.
inline constexpr u32 kWindowedWidth = 16;

// Unary: g[i] = T + u; true when every GCLI is 0.
template <class Build>
inline bool decode_unary_gclis(bitreader* gcli, u8* g, u32 width, u32 T) {
  if (width < kWindowedWidth) {
    u32 any = 0;
    for (u32 i = 0; i < width; ++i) {
      const u32 value = (T + read_unary<Build>(gcli)) & 0xFF;
      g[i] = static_cast<u8>(value);
      any |= value;
    }
    return any == 0;
  }
  unary_window_reader<Build> codes(*gcli);
  u32 any = 0;
  codes.read(0, width, [&](u32 i, u32 u) {
    const u32 value = (T + u) & 0xFF;
    g[i] = static_cast<u8>(value);
    any |= value;
  });
  codes.finish(gcli);
  return any == 0;
}

// Vertical prediction: g[i] = V(T, top[i], u). top may be g itself (the
// GCLIs of the precinct above), read before each is overwritten.
template <class Build>
inline void decode_vertical_gclis(bitreader* gcli, u8* g, const u8* top, u32 width, u32 T) {
  const vertical_predictor predict(T);
  if (width < kWindowedWidth) {
    for (u32 i = 0; i < width; ++i) g[i] = predict(top[i], read_unary<Build>(gcli));
    return;
  }
  unary_window_reader<Build> codes(*gcli);
  if (predict.covers(top, 0, width)) {
    codes.read(0, width, [&](u32 i, u32 u) { g[i] = predict.in_table(top[i], u); });
  } else {
    codes.read(0, width, [&](u32 i, u32 u) { g[i] = predict(top[i], u); });
  }
  codes.finish(gcli);
}

// Significance: groups with a set flag take T, the others T + u. True when
// every flag is set.
template <class Build>
inline bool decode_significance_gclis(bitreader* sig, bitreader* gcli, u8* g, u32 width, u32 T) {
  unary_window_reader<Build> codes(*gcli);
  const __m128i floor = _mm_set1_epi8(static_cast<char>(T));
  const bool all_set = walk_significance_runs<Build>(
      sig, width, [&](u32 first, u32 end) { fill_floor(g, first, end, T, floor); },
      [&](u32 first, u32 end) { codes.read(first, end, [&](u32 i, u32 u) { g[i] = static_cast<u8>(T + u); }); });
  codes.finish(gcli);
  return all_set;
}

// Significance and vertical prediction: groups with a set flag take T under
// run mode, else max(top[i], T); the others V(T, top[i], u). True when every
// flag is set.
template <class Build>
inline bool decode_significance_vertical_gclis(bitreader* sig, bitreader* gcli, u8* g, const u8* top, u32 width, u32 T,
                                               bool run_mode) {
  const vertical_predictor predict(T);
  unary_window_reader<Build> codes(*gcli);
  const __m128i floor = _mm_set1_epi8(static_cast<char>(T));
  const bool all_set = walk_significance_runs<Build>(
      sig, width,
      [&](u32 first, u32 end) {
        if (run_mode) {
          fill_floor(g, first, end, T, floor);
        } else {
          fill_top_or_floor(g, top, first, end, width, T, floor);
        }
      },
      [&](u32 first, u32 end) {
        if (predict.covers(top, first, end)) {
          codes.read(first, end, [&](u32 i, u32 u) { g[i] = predict.in_table(top[i], u); });
        } else {
          codes.read(first, end, [&](u32 i, u32 u) { g[i] = predict(top[i], u); });
        }
      });
  codes.finish(gcli);
  return all_set;
}

}  // namespace packet_detail
}  // namespace

// GCLIs of band-line entry e of the packet: steps of the band's coding mode.
// 0, or -41488 for a mode no decoder knows.
template <class Build>
i32 decode_entry_gclis_t(const packet_job& job, bitreader* sig, bitreader* gcli, u32 e, bool raw) {
  using namespace packet_detail;
  const pic_header& h = *job.h;
  const u32 band = h.entry_band[e];
  const u32 T = job.precinct->truncation[band];
  const u32 Tb = job.precinct->truncation_base[band];
  const entry_position& pos = h.entry_pos[e];
  const u32 partner = h.entry_partner[e] < kMaxEntries ? h.entry_partner[e] : e;
  const u32 partner_offset = h.entry_pos[partner].group_offset;
  u32 mode = raw ? 0 : job.precinct->band_mode[band];
  // At the first precinct of a slice a band line that would predict from the
  // precinct above (its own place in the buffer) is coded without prediction.
  if (job.slice_start && (mode & 3) == 3 && partner_offset >= pos.group_offset) mode = (mode & ~2u) | 1u;
  job.all_zero[e] = 0;
  u8* g = job.gcli_buffer + pos.group_offset;
  const u8* top = job.gcli_buffer + partner_offset;
  const u32 width = pos.groups;
  switch (mode) {
    case 0: {
      bitreader codes = *gcli;
      decode_raw_gclis<Build>(&codes, g, width, T);
      *gcli = codes;
      return 0;
    }
    case 0x51: {
      bitreader codes = *gcli;
      job.all_zero[e] = decode_unary_gclis<Build>(&codes, g, width, T) ? 1 : 0;
      *gcli = codes;
      return 0;
    }
    case 0x53: {
      bitreader codes = *gcli;
      decode_vertical_gclis<Build>(&codes, g, top, width, T);
      *gcli = codes;
      return 0;
    }
    case 0x71: {
      bitreader flags = *sig;
      bitreader codes = *gcli;
      job.all_zero[e] = decode_significance_gclis<Build>(&flags, &codes, g, width, T) ? 1 : 0;
      *sig = flags;
      *gcli = codes;
      return 0;
    }
    case 0x73: {
      bitreader flags = *sig;
      bitreader codes = *gcli;
      const bool all_set = decode_significance_vertical_gclis<Build>(&flags, &codes, g, top, width, T, job.run_mode);
      job.all_zero[e] = all_set && job.run_mode ? 1 : 0;
      *sig = flags;
      *gcli = codes;
      return 0;
    }
    case 2:
    case 18: {
      // Horizontal prediction from the band line's first GCLI.
      u32 a = job.hpred_start[e];
      const u32 base = mode == 18 ? Tb : 0;
      for (u32 i = 0; i < width; ++i) {
        if (i > 0) a = add_u8(a, static_cast<u32>(read_signed_unary_t<Build>(gcli)));
        g[i] = add_u8(a, base);
      }
      return 0;
    }
    case 3:
    case 19:
      for (u32 i = 0; i < width; ++i) {
        const u32 s = static_cast<u32>(read_signed_unary_t<Build>(gcli));
        const u32 reference = mode == 19 ? (top[i] > Tb ? top[i] : Tb) : top[i];
        g[i] = add_u8(reference, s);
      }
      return 0;
    default: return RC_UNKNOWN_BAND_CODING_MODE;
  }
}

// Aligns the bit readers of a packet to their next byte boundary.
template <class Build>
inline void align_packet_readers(bitreader* sig, bitreader* gcli, bitreader* sign) {
  bitreader_align_t<Build>(sig, 8);
  bitreader_align_t<Build>(gcli, 8);
  if (sign != nullptr) bitreader_align_t<Build>(sign, 8);
}

// GCLIs only, for the packets a job primes its synthesis with: 0, 1 when a
// reduced decode stopped at a dropped last entry, or -41488.
template <class Build>
i32 decode_gclis_t(const packet_job& job, bitreader* sig, bitreader* gcli, u32 packet, bool raw) {
  const pic_header& h = *job.h;
  const u32 count = h.packet_entry_count[packet];
  i32 result = 0;
  for (u32 i = 0; i < count; ++i) {
    const u32 e = h.packet_entries[packet][i];
    if (entry_dropped(job, e) && i + 1 == count) {
      result = 1;
      break;
    }
    const i32 rc = decode_entry_gclis_t<Build>(job, sig, gcli, e, raw);
    if (rc < 0) return rc;
  }
  align_packet_readers<Build>(sig, gcli, nullptr);
  return result;
}

}  // namespace zorvik
