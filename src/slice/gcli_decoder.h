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

// Significance flags of one band line: the reader's next `count` bits, one
// per group of 8 code groups. True when every flag is set; the reader is
// left where it was (the flags are read again group by group).
template <class Build>
inline bool all_flags_set(const bitreader* sig, u32 count) {
  bitreader scan = *sig;
  while (count > 0) {
    const u32 n = count < 32 ? count : 32;
    const u32 flags = bitreader_read_t<Build>(&scan, n);
    const u32 all = n == 32 ? ~u32{0} : (u32{1} << n) - 1;
    if (flags != all) return false;
    count -= n;
  }
  return true;
}

// GCLIs of one band line in one of the significance modes: groups whose flag
// is set take `skipped(i)`, the others `coded(i)` per code group.
template <class Build, class Skipped, class Coded>
[[gnu::always_inline]] inline void decode_significance_groups(bitreader* sig, u8* g, u32 width, Skipped skipped,
                                                              Coded coded) {
  for (u32 first = 0; first < width; first += 8) {
    const u32 last = first + 8 < width ? first + 8 : width;
    const bool set = bitreader_read_t<Build>(sig, 1) != 0;
    if (set) {
      for (u32 i = first; i < last; ++i) g[i] = skipped(i);
    } else {
      for (u32 i = first; i < last; ++i) g[i] = coded(i);
    }
  }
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

// Unary: g[i] = T + u; true when every GCLI is 0.
template <class Build>
inline bool decode_unary_gclis(bitreader* gcli, u8* g, u32 width, u32 T) {
  u32 any = 0;
  for (u32 i = 0; i < width; ++i) {
    const u32 value = (T + read_unary<Build>(gcli)) & 0xFF;
    g[i] = static_cast<u8>(value);
    any |= value;
  }
  return any == 0;
}

// Vertical prediction: g[i] = V(T, top[i], u). top may be g itself (the
// GCLIs of the precinct above), read before each is overwritten.
template <class Build>
inline void decode_vertical_gclis(bitreader* gcli, u8* g, const u8* top, u32 width, u32 T) {
  const vertical_predictor predict(T);
  for (u32 i = 0; i < width; ++i) g[i] = predict(top[i], read_unary<Build>(gcli));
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
      const u32 flags = h.entry_sig_groups[e];
      if (all_flags_set<Build>(sig, flags)) {
        bitreader_skip_t<Build>(sig, static_cast<i32>(flags));
        std::memset(g, static_cast<int>(T), width);
        job.all_zero[e] = 1;
        return 0;
      }
      bitreader groups = *sig;
      bitreader codes = *gcli;
      decode_significance_groups<Build>(
          &groups, g, width, [&](u32) { return static_cast<u8>(T); },
          [&](u32) { return static_cast<u8>(T + read_unary<Build>(&codes)); });
      *sig = groups;
      *gcli = codes;
      return 0;
    }
    case 0x73: {
      const u32 flags = h.entry_sig_groups[e];
      const bool run_mode = job.run_mode;
      auto skipped = [&](u32 i) { return static_cast<u8>(run_mode ? T : (top[i] > T ? top[i] : T)); };
      if (all_flags_set<Build>(sig, flags)) {
        bitreader_skip_t<Build>(sig, static_cast<i32>(flags));
        for (u32 i = 0; i < width; ++i) g[i] = skipped(i);
        job.all_zero[e] = run_mode ? 1 : 0;
        return 0;
      }
      bitreader groups = *sig;
      bitreader codes = *gcli;
      const vertical_predictor predict(T);
      decode_significance_groups<Build>(&groups, g, width, skipped,
                                        [&](u32 i) { return predict(top[i], read_unary<Build>(&codes)); });
      *sig = groups;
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
