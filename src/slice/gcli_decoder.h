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

// A unary code continued after `carried` ones (0 to 31) read before the
// reader's position: the code is carried plus the 1 bits before the next 0,
// at most 32 (a run of 32 ones from the code's start is taken whole, without
// a terminating 0). The cache holds at least 32 valid bits, so a shorter run
// ends on a valid 0 bit.
template <class Build>
[[gnu::always_inline]] inline u32 read_unary_continued(bitreader* r, u32 carried) {
  const u32 ones = static_cast<u32>(std::countl_one(r->cache));
  const u32 room = 32 - carried;
  if (ones >= room) [[unlikely]] {
    bitreader_drop_t<Build>(r, room);
    return 32;
  }
  bitreader_drop_t<Build>(r, ones + 1);
  return carried + ones;
}

// A unary code from the reader's position. Called on readers the decoding
// loops hold in registers.
template <class Build>
[[gnu::always_inline]] inline u32 read_unary(bitreader* r) {
  return read_unary_continued<Build>(r, 0);
}

// Moves the reader on by n bits (0 to 64) of a window: the cache's valid bits
// followed by `word`, the word at r->next (fetched when the cache holds fewer
// than 64 valid bits). Past the cache's valid bits the bits run into the
// word, which the reader then holds as if it had refilled with it; the reader
// ends where drops of at most 32 bits each would leave it.
template <class Build>
[[gnu::always_inline]] inline void advance_in_window(bitreader* r, u32 word, u32 n) {
  if (n <= static_cast<u32>(r->bits)) {
    bitreader_drop_cached_t<Build>(r, n);
  } else {
    const u32 into_word = n - static_cast<u32>(r->bits);
    r->cache = u64{word} << 32;
    r->next += 4;
    r->bits = 32;
    bitreader_drop_cached_t<Build>(r, into_word);
  }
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

// Unary codes decoded a chunk at a time into a buffer.
inline constexpr u32 kCodeChunk = 256;
// Code ends found past the wanted ones: a window holds at most 64.
inline constexpr u32 kCodeEndSlack = 64;

// The code ends of a chunk: end[k] is the bit offset, from the chunk's start,
// right after the 0 bit of code k; end[-1] = 0.
struct code_ends {
  u16 at[1 + kCodeChunk + kCodeEndSlack];
  u16* end() { return at + 1; }
};

// The lowest set bit of x, 63 when x is 0 (a bit scan without a zero test).
[[gnu::always_inline]] inline u32 lowest_set_bit_or_63(u64 x) {
  return static_cast<u32>(__builtin_ctzll(x | (u64{1} << 63)));
}

// Appends the ends marked in `ends` (bit j: the window bit j, counted from
// the window's first stream bit, is a 0) at out, as base + j + 1.
[[gnu::always_inline]] inline void append_code_ends(u16* out, u64 ends, u32 base) {
  const u32 after = base + 1;
  while (ends != 0) {
    *out++ = static_cast<u16>(after + static_cast<u32>(__builtin_ctzll(ends)));
    ends &= ends - 1;
  }
}

// u[k] = end[k] - end[k - 1] - 1 for k < count (8 at a time, so up to 7 bytes
// past count are written); true when every one of the count codes is below
// 32. Entries end[count .. count + 7] are set first so the lanes past count
// read 0.
[[gnu::always_inline]] inline bool code_lengths_from_ends(u16* end, u8* u, u32 count) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i last = _mm_set1_epi16(static_cast<i16>(end[count - 1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(end + count),
                   _mm_add_epi16(last, _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8)));
  __m128i wide = _mm_setzero_si128();
  for (u32 k = 0; k < count; k += 8) {
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end + k));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end + k - 1));
    const __m128i lengths = _mm_sub_epi16(_mm_sub_epi16(after, before), one);
    wide = _mm_or_si128(wide, lengths);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + k), _mm_packus_epi16(lengths, lengths));
  }
  return _mm_testz_si128(wide, _mm_set1_epi16(static_cast<i16>(0xFFE0))) != 0;
}

// Decodes `count` (1 to kCodeChunk) unary codes into u[0 .. count), leaving
// the reader right after the last; u holds kCodeChunk + 8 bytes. A window is
// the next 64 bits of the stream (the cache and the top of the word the reader
// fetches next): one scan marks the 0 bit of every code that ends in it, the
// ends are listed by bit scans, and the reader moves on by the whole window
// (the last: to the end of the last wanted code). The code lengths are then
// the differences of consecutive ends.
//
// Codes of 32 ones or more (a window without a 0, or a difference of 32 or
// more: damaged data only) are taken whole at 32 by read_unary: the chunk is
// then read again code by code from its start.
template <class Build>
inline void decode_unary_codes(bitreader* r, u8* u, u32 count) {
  const bitreader start = *r;
  code_ends ends;
  u16* end = ends.end();
  end[-1] = 0;
  u32 n = 0;
  u32 base = 0;
  bool exact = true;
  for (;;) {
    const u32 word = r->bits < 64 ? bitreader_fetch_word_t<Build>(r) : 0;
    const u64 window = r->cache | ((u64{word} << 31) >> (r->bits - 1));
    const u64 zeros = reverse_bits(~window);
    if (zeros == 0) [[unlikely]] {
      exact = false;
      break;
    }
    append_code_ends(end + n, zeros, base);
    n += static_cast<u32>(std::popcount(zeros));
    if (n >= count) {
      advance_in_window<Build>(r, word, end[count - 1] - base);
      break;
    }
    advance_in_window<Build>(r, word, 64);
    base += 64;
  }
  if (exact && code_lengths_from_ends(end, u, count)) return;
  *r = start;
  for (u32 k = 0; k < count; ++k) u[k] = static_cast<u8>(read_unary<Build>(r));
}

// g[i] = max(top[i], T) for i = first .. end - 1, 16 at a time.
[[gnu::always_inline]] inline void raise_to(u8* g, const u8* top, u32 first, u32 end, u32 T) {
  const __m128i t = _mm_set1_epi8(static_cast<char>(T));
  u32 i = first;
  for (; i + 16 <= end; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), _mm_max_epu8(v, t));
  }
  for (; i < end; ++i) g[i] = static_cast<u8>(top[i] > T ? top[i] : T);
}

// True when every top[k] is below 16 and every code[k] below 32 (k < n), so
// that a table row of T serves them all.
[[gnu::always_inline]] inline bool all_within_rows(const u8* top, const u8* code, u32 n) {
  u32 k = 0;
  __m128i wide = _mm_setzero_si128();
  for (; k + 16 <= n; k += 16) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(code + k));
    wide = _mm_or_si128(wide,
                        _mm_or_si128(t, _mm_srli_epi16(_mm_and_si128(c, _mm_set1_epi8(static_cast<char>(0xE0))), 1)));
  }
  u32 rest = 0;
  for (; k < n; ++k) rest |= top[k] | (code[k] >> 1);
  return (rest & 0xF0) == 0 && _mm_testz_si128(wide, _mm_set1_epi8(static_cast<char>(0xF0))) != 0;
}

// The unary codes of a band line, a chunk at a time: `total` codes in all
// (fixed up front, so that the reader stops exactly after the last), handed
// out in stream order. The reader handed back by finish() stands where
// reading the codes one at a time would leave it.
template <class Build>
struct unary_code_source {
  bitreader r;
  u32 remaining;  // codes not yet decoded
  u32 at = 0;     // next code in u
  u32 filled = 0;
  u8 u[kCodeChunk + 8];

  unary_code_source(const bitreader& from, u32 total) : r(from), remaining(total) {}

  void finish(bitreader* out) const { *out = r; }

  void refill() {
    // A read past the total (a caller's miscount) still takes one code, so
    // the loops below always move on.
    const u32 count = remaining == 0 ? 1 : (remaining < kCodeChunk ? remaining : kCodeChunk);
    decode_unary_codes<Build>(&r, u, count);
    remaining -= remaining < count ? remaining : count;
    at = 0;
    filled = count;
  }

  // The next codes, at most `wanted` (at least 1) of them: a pointer to
  // them in u, their number in *got.
  [[gnu::always_inline]] const u8* take(u32 wanted, u32* got) {
    if (at == filled) refill();
    const u32 n = wanted < filled - at ? wanted : filled - at;
    const u8* codes = u + at;
    at += n;
    *got = n;
    return codes;
  }

  // g[i] = predict(top[i], u) for i = first .. end - 1 (a vertical_predictor);
  // straight from the row of T when every top and code of the chunk lies in
  // the table.
  template <class Predictor>
  [[gnu::always_inline]] void predict_to(u8* g, const u8* top, u32 first, u32 end, const Predictor& predict) {
    u32 i = first;
    while (i < end) {
      u32 n;
      const u8* codes = take(end - i, &n);
      if (predict.rows != nullptr && all_within_rows(top + i, codes, n)) {
        for (u32 k = 0; k < n; ++k) g[i + k] = predict.rows[top[i + k] * 32u + codes[k]];
      } else {
        for (u32 k = 0; k < n; ++k) g[i + k] = predict(top[i + k], codes[k]);
      }
      i += n;
    }
  }

  // Codes for i = first .. end - 1, handed to sink(i, u) in order.
  template <class Sink>
  [[gnu::always_inline]] void read(u32 first, u32 end, Sink sink) {
    u32 i = first;
    while (i < end) {
      u32 n;
      const u8* codes = take(end - i, &n);
      for (u32 k = 0; k < n; ++k) sink(i + k, codes[k]);
      i += n;
    }
  }

  // g[i] = T + u for i = first .. end - 1, 16 at a time; the OR of the
  // values written.
  [[gnu::always_inline]] u32 add_to(u8* g, u32 first, u32 end, u32 T) {
    const __m128i t = _mm_set1_epi8(static_cast<char>(T));
    __m128i any = _mm_setzero_si128();
    u32 any_tail = 0;
    u32 i = first;
    while (i < end) {
      u32 n;
      const u8* codes = take(end - i, &n);
      u32 k = 0;
      for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + k)), t);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i + k), v);
        any = _mm_or_si128(any, v);
      }
      if (k + 8 <= n) {
        const __m128i v = _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + k)), t);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(g + i + k), v);
        any = _mm_or_si128(any, _mm_unpacklo_epi64(v, _mm_setzero_si128()));
        k += 8;
      }
      for (; k < n; ++k) {
        const u32 value = (T + codes[k]) & 0xFF;
        g[i + k] = static_cast<u8>(value);
        any_tail |= value;
      }
      i += n;
    }
    return any_tail | (_mm_testz_si128(any, any) ? 0u : 1u);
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
};

inline u8 add_u8(u32 a, u32 b) { return static_cast<u8>((a + b) & 0xFF); }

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
  u32 any = 0;
  if (width < kWindowedWidth) {
    for (u32 i = 0; i < width; ++i) {
      const u32 value = (T + read_unary<Build>(gcli)) & 0xFF;
      g[i] = static_cast<u8>(value);
      any |= value;
    }
    return any == 0;
  }
  unary_code_source<Build> codes(*gcli, width);
  any = codes.add_to(g, 0, width, T);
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
  unary_code_source<Build> codes(*gcli, width);
  codes.predict_to(g, top, 0, width, predict);
  codes.finish(gcli);
}

// The number of coded code groups of a band line behind its significance
// flags (those of the groups whose flag is clear), read from a copy of the
// flag reader.
template <class Build>
inline u32 coded_code_groups(const bitreader& sig, u32 width) {
  bitreader flags = sig;
  const u32 groups = (width + 7) / 8;
  u32 clear = 0;
  u32 last = 0;
  for (u32 group = 0; group < groups; group += 32) {
    const u32 n = groups - group < 32 ? groups - group : 32;
    const u32 bits = bitreader_read_t<Build>(&flags, n);
    clear += n - static_cast<u32>(std::popcount(bits));
    last = bits & 1;
  }
  const u32 short_last = width % 8 != 0 && groups > 0 && last == 0 ? 8 - width % 8 : 0;
  return 8 * clear - short_last;
}

// Significance: groups with a set flag take T, the others T + u. True when
// every flag is set.
template <class Build>
inline bool decode_significance_gclis(bitreader* sig, bitreader* gcli, u8* g, u32 width, u32 T) {
  unary_code_source<Build> codes(*gcli, coded_code_groups<Build>(*sig, width));
  const bool all_set = walk_significance_runs<Build>(
      sig, width,
      [&](u32 first, u32 end) {
        for (u32 i = first; i < end; ++i) g[i] = static_cast<u8>(T);
      },
      [&](u32 first, u32 end) { codes.add_to(g, first, end, T); });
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
  unary_code_source<Build> codes(*gcli, coded_code_groups<Build>(*sig, width));
  const bool all_set = walk_significance_runs<Build>(
      sig, width,
      [&](u32 first, u32 end) {
        if (run_mode) {
          for (u32 i = first; i < end; ++i) g[i] = static_cast<u8>(T);
        } else {
          raise_to(g, top, first, end, T);
        }
      },
      [&](u32 first, u32 end) { codes.predict_to(g, top, first, end, predict); });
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
