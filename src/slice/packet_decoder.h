// GCLI decoding and the packet decoder: turn one packet's significance, GCLI,
// data and sign sub-packets into one GCLI per code group (in the thread's
// GCLI buffer) and four signed coefficients per code group (in the
// coefficient lines), band line by band line in the packet's entry order.
//
// GCLI coding modes per band (the precinct header's two bits): 0x51 unary,
// 0x53 unary code of the vertical prediction, 0x71 and 0x73 the same behind
// significance flags (one per group of 8 code groups; a set flag marks a
// group whose GCLIs are not coded); raw packets code every GCLI in 4 bits.
// The legacy modes 2, 3, 18 and 19 (signed unary residuals) are decoded as
// well, though no precinct header can select them.
//
// Untrusted input: unary runs are bounded at 32 ones, vertical-prediction
// codes past the table read as the rule gives them, and a code group whose
// bit-plane count GCLI - T exceeds 15 is refused (-49354, "Invalid
// codestream") before any plane is read, so that no read or shift grows
// beyond what the plane reader is built for. Readers deliver zero bits past
// their ends; the slice decoder's consumption checks catch the overrun.
//
// Templates over the build tag; the build's own readers are used throughout.
#pragma once
#include <immintrin.h>

#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/base.h"
#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "slice/bitreader.h"
#include "slice/plane_reader.h"
#include "slice/plane_reader_family.h"
#include "slice/signed_unary.h"
#include "slice/slice_records.h"
#include "slice/slice_tables.h"

namespace zorvik {

// Bit-plane counts above this refuse the code group.
inline constexpr i32 kMaxCodedPlanes = 15;

// Where the coefficients of a packet go: sample index `offset` + 4 x the
// entry's code-group offset from `origin`. The offset takes the precinct line
// of the packet back off the entry offsets, which count whole precinct lines.
struct coeff_base {
  i32* origin;
  i64 offset;
};

// What every packet decode of one precinct needs.
struct packet_job {
  const pic_header* h;
  const precinct_record* precinct;
  u8* gcli_buffer;
  const u8* hpred_start;
  u8* all_zero;
  bool slice_start;  // the precinct is the first of its slice
  bool reduced;      // reduced resolution: entries above level_limit are dropped
  i32 level_limit;   // NLy - max(proxy and cut levels)
  u32 fs;            // signs in the separate sign sub-packet
  u32 uniform;       // uniform dequantiser (else deadzone)
  i32 shift;         // Fq
  bool run_mode;     // Rm
};

// The readers of one packet; the plane reader is the build's own.
template <class Build>
struct packet_readers {
  bitreader sig;
  bitreader gcli;
  typename plane_reader_family<Build>::reader data;
  bitreader sign;
};

// Helpers below sit in an unnamed namespace, so that every build's source
// file keeps its own copy compiled with its own instruction set.
namespace {

inline i32* coeff_at(const coeff_base& base, u32 group_offset) {
  return base.origin + (base.offset + 4 * i64{group_offset});
}

// True when a reduced-resolution decode drops entry e.
inline bool entry_dropped(const packet_job& job, u32 e) {
  return job.reduced && static_cast<i32>(job.h->entry_level[e]) > job.level_limit;
}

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

namespace {
namespace packet_detail {

// The data of a dropped entry, skipped without decoding: m magnitude bits and
// the inline sign bit per lane of every nonzero code group. -49354 when a
// group has too many bit-planes.
template <class Build>
inline i32 skip_entry_data(const u8* g, u32 width, i32 T, typename plane_reader_family<Build>::reader* data) {
  i64 bits = 0;
  for (u32 i = 0; i < width; ++i) {
    const i32 m = static_cast<i32>(g[i]) - T;
    if (m > kMaxCodedPlanes) return RC_DATA_LENGTH_MISMATCH;
    if (m >= 1) bits += m + 1;
  }
  plane_reader_family<Build>::skip(data, bits);
  return 0;
}

// Sixteen code groups of zeros, as straight vector stores: written as a loop,
// the compiler would turn them into a call or a string instruction for a
// memset, whose start-up costs more than the stores.
template <class Build>
[[gnu::always_inline]] inline void zero_sixteen_groups(i32* dst) {
  if constexpr (std::is_same_v<Build, build_base>) {
    [&]<int... k>(std::integer_sequence<int, k...>) {
      (_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k), _mm_setzero_si128()), ...);
    }
    (std::make_integer_sequence<int, 16>{});
  } else {
    [&]<int... k>(std::integer_sequence<int, k...>) {
      (_mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * k), _mm256_setzero_si256()), ...);
    }
    (std::make_integer_sequence<int, 8>{});
  }
}

// The 16 bits of the code groups i .. i + 15 that have coded bit-planes
// (GCLI above T; floor holds T in every byte).
template <class Build>
[[gnu::always_inline]] inline u32 coded_groups_of_sixteen(const u8* g, __m128i floor) {
  const __m128i gclis = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
  const __m128i at_floor = _mm_cmpeq_epi8(_mm_max_epu8(gclis, floor), floor);
  return ~static_cast<u32>(_mm_movemask_epi8(at_floor)) & 0xFFFFu;
}

// The data of the code groups of one band line, for one way of coding signs
// and one dequantiser. The plane reader's lanes, the sign reader and the
// dequantiser's constants stay in registers for the whole band line.
template <class Build, bool Fs, bool Uniform>
struct group_decoder {
  using family = plane_reader_family<Build>;
  typename family::reader* data;
  bitreader* sign;
  typename family::dequantiser q;
  typename family::cursor cursor;
  bitreader signs;

  group_decoder(const packet_job& job, packet_readers<Build>* r, i32 T)
      : data(&r->data),
        sign(&r->sign),
        q(Uniform ? family::uniform(T, job.shift) : family::deadzone(T, job.shift)),
        cursor(family::load(&r->data)),
        signs(r->sign) {}

  // Puts the readers' state back.
  void finish() {
    family::store(data, cursor);
    if constexpr (Fs) *sign = signs;
  }

  [[gnu::always_inline]] __m128i dequantise(__m128i magnitude, i32 m) const {
    if constexpr (Uniform) {
      return family::uniform_value(magnitude, m, q);
    } else {
      return family::deadzone_value(magnitude, q);
    }
  }

  // One code group of m (1 to 15) coded bit-planes into dst: with separate
  // signs m bits per lane and the signs from the sign sub-packet, else m + 1
  // bits per lane, the sign first.
  [[gnu::always_inline]] void group(i32* dst, i32 m) {
    __m128i values;
    if constexpr (Fs) {
      values = plane_signs_vector_t<Build>(dequantise(family::take(&cursor, data, m), m), &signs);
    } else {
      __m128i negative;
      const __m128i magnitude = family::take_signed(&cursor, data, m + 1, &negative);
      values = family::negate(dequantise(magnitude, m), negative);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), values);
  }

  // The uniform quantiser with separate signs reads code groups in pairs where
  // the reader can.
  static constexpr bool kPairs = Fs && Uniform && family::paired_reads;

  // Code groups `at` and at + 1 (m1, m2 from 0 to 15, not both 0).
  [[gnu::always_inline]] void pair(i32* dst, i32 m1, i32 m2) {
    if constexpr (kPairs) family::uniform_pair_with_signs(&cursor, data, m1, m2, q, &signs, dst);
  }
};

// Reads the pair of code groups at `at` (its first group's m is m1), or its
// first group alone and stops with -49354 when a group has more than 15
// bit-planes, the readers standing right before that group as in the
// single-group order.
template <class Decoder>
[[gnu::always_inline]] inline i32 decode_group_pair(Decoder& decoder, i32* dst, i32 m1, i32 m2) {
  if (m1 > kMaxCodedPlanes) return RC_DATA_LENGTH_MISMATCH;
  if (m2 > kMaxCodedPlanes) {
    if (m1 > 0) decoder.group(dst, m1);
    return RC_DATA_LENGTH_MISMATCH;
  }
  decoder.pair(dst, m1, m2);
  return 0;
}

// The coefficients of one entry whose GCLIs are decoded. Code groups are
// looked at sixteen at a time: runs of zero groups (most of them at low
// rates) cost one comparison and a few stores, and the coded groups of the
// sixteen are read in order. Stops with -49354 at the first group with more
// than 15 bit-planes, the readers standing right before it.
template <class Build, bool Fs, bool Uniform>
i32 decode_entry_groups(const packet_job& job, packet_readers<Build>* r, const u8* g, u32 width, i32 T, i32* dst,
                        u8* all_zero) {
  group_decoder<Build, Fs, Uniform> decoder(job, r, T);
  const __m128i floor = _mm_set1_epi8(static_cast<char>(T));
  u32 coded_any = 0;
  i32 rc = 0;
  u32 i = 0;
  if constexpr (group_decoder<Build, Fs, Uniform>::kPairs) {
    // Pairs of code groups from the band line's first; every group's GCLI is
    // at least T, so a pair has coded bit-planes exactly when either group has.
    for (; i + 16 <= width; i += 16) {
      const u32 coded = coded_groups_of_sixteen<Build>(g + i, floor);
      zero_sixteen_groups<Build>(dst + 4 * u64{i});
      coded_any |= coded;
      for (u32 pairs = (coded | (coded >> 1)) & 0x5555u; pairs != 0; pairs &= pairs - 1) {
        const u32 at = i + static_cast<u32>(__builtin_ctz(pairs));
        rc =
            decode_group_pair(decoder, dst + 4 * u64{at}, static_cast<i32>(g[at]) - T, static_cast<i32>(g[at + 1]) - T);
        if (rc < 0) break;
      }
      if (rc < 0) break;
    }
    for (; rc == 0 && i + 1 < width; i += 2) {
      i32* pair = dst + 4 * u64{i};
      const i32 m1 = static_cast<i32>(g[i]) - T;
      const i32 m2 = static_cast<i32>(g[i + 1]) - T;
      if (m1 <= 0 && m2 <= 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pair), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pair + 4), _mm_setzero_si128());
        continue;
      }
      coded_any = 1;
      rc = decode_group_pair(decoder, pair, m1, m2);
    }
  }
  for (; rc == 0 && i + 16 <= width; i += 16) {
    u32 coded = coded_groups_of_sixteen<Build>(g + i, floor);
    zero_sixteen_groups<Build>(dst + 4 * u64{i});
    coded_any |= coded;
    for (; coded != 0; coded &= coded - 1) {
      const u32 at = i + static_cast<u32>(__builtin_ctz(coded));
      const i32 m = static_cast<i32>(g[at]) - T;
      if (m > kMaxCodedPlanes) [[unlikely]] {
        rc = RC_DATA_LENGTH_MISMATCH;
        break;
      }
      decoder.group(dst + 4 * u64{at}, m);
    }
    if (rc < 0) break;
  }
  for (; rc == 0 && i < width; ++i) {
    i32* group = dst + 4 * u64{i};
    const i32 m = static_cast<i32>(g[i]) - T;
    if (m <= 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(group), _mm_setzero_si128());
      continue;
    }
    coded_any = 1;
    if (m > kMaxCodedPlanes) [[unlikely]] {
      rc = RC_DATA_LENGTH_MISMATCH;
      break;
    }
    decoder.group(group, m);
  }
  decoder.finish();
  if (rc == 0) *all_zero = coded_any == 0 ? 1 : 0;
  return rc;
}

template <class Build>
inline i32 decode_entry_data(const packet_job& job, packet_readers<Build>* r, const u8* g, u32 width, i32 T, i32* dst,
                             u8* all_zero) {
  if (job.fs != 0) {
    return job.uniform != 0 ? decode_entry_groups<Build, true, true>(job, r, g, width, T, dst, all_zero)
                            : decode_entry_groups<Build, true, false>(job, r, g, width, T, dst, all_zero);
  }
  return job.uniform != 0 ? decode_entry_groups<Build, false, true>(job, r, g, width, T, dst, all_zero)
                          : decode_entry_groups<Build, false, false>(job, r, g, width, T, dst, all_zero);
}

}  // namespace packet_detail
}  // namespace

// One packet: 0, 1 when a reduced decode stopped at a dropped last entry,
// -41488 for an unknown GCLI mode, -49354 for a code group with more than 15
// bit-planes. The readers are left at their next byte boundaries.
template <class Build>
i32 decode_packet_t(const packet_job& job, packet_readers<Build>* r, u32 packet, bool raw, u32 sign_bits,
                    coeff_base base) {
  using namespace packet_detail;
  const pic_header& h = *job.h;
  const u32 count = h.packet_entry_count[packet];
  i32 result = 0;
  for (u32 i = 0; i < count; ++i) {
    const u32 e = h.packet_entries[packet][i];
    const bool dropped = entry_dropped(job, e);
    if (dropped && i + 1 == count) {
      result = 1;
      break;
    }
    const i32 rc = decode_entry_gclis_t<Build>(job, &r->sig, &r->gcli, e, raw);
    if (rc < 0) return rc;
    const entry_position& pos = h.entry_pos[e];
    i32* dst = coeff_at(base, pos.group_offset);
    if (job.all_zero[e] != 0) {
      // Every band line the synthesis may read unflagged must hold zeros.
      std::memset(dst, 0, sizeof(i32) * 4 * u64{pos.groups});
      continue;
    }
    const u8* g = job.gcli_buffer + pos.group_offset;
    const i32 T = job.precinct->truncation[h.entry_band[e]];
    if (dropped && sign_bits == 0) {
      const i32 skipped = skip_entry_data<Build>(g, pos.groups, T, &r->data);
      if (skipped < 0) return skipped;
      continue;
    }
    const i32 decoded = decode_entry_data<Build>(job, r, g, pos.groups, T, dst, &job.all_zero[e]);
    if (decoded < 0) return decoded;
  }
  align_packet_readers<Build>(&r->sig, &r->gcli, &r->sign);
  plane_reader_family<Build>::align(&r->data);
  return result;
}

}  // namespace zorvik
