// The packet decoder: turns one packet's significance, GCLI, data and sign
// sub-packets into one GCLI per code group (in the thread's GCLI buffer, by
// the GCLI decoder) and four signed coefficients per code group (in the
// coefficient lines), band line by band line in the packet's entry order.
//
// Untrusted input: a code group whose bit-plane count GCLI - T exceeds 15 is
// refused (-49354, "Invalid codestream") before any plane is read, so that
// no read or shift grows beyond what the plane reader is built for. Readers
// deliver zero bits past their ends; the slice decoder's consumption checks
// catch the overrun.
//
// Templates over the build tag; the build's own readers are used throughout.
#pragma once
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/base.h"
#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "slice/coded_bits.h"
#include "slice/gcli_decoder.h"
#include "slice/packet_job.h"
#include "slice/plane_reader.h"
#include "slice/plane_reader_family.h"
#include "slice/slice_records.h"

namespace zorvik {

namespace {
namespace packet_detail {

// The data of a dropped entry, skipped without decoding: m magnitude bits and
// the inline sign bit per lane of every nonzero code group. -49354 when a
// group has too many bit-planes.
template <class Build>
inline i32 skip_entry_data(const u8* g, u32 width, i32 T, typename plane_reader_family<Build>::reader* data) {
  const i64 bits = coded_bits_of_groups_t<Build>(g, width, static_cast<u32>(T));
  if (bits < 0) return RC_DATA_LENGTH_MISMATCH;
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

  // The vector builds read code groups in pairs.
  static constexpr bool kPairs = family::paired_reads;

  // Bits per lane of a code group of m (0 to 15) coded bit-planes: m with
  // separate signs, else the sign and the m magnitude bits, none for m = 0.
  static constexpr i32 lane_bits(i32 m) { return Fs || m == 0 ? m : m + 1; }

  // Code groups `at` and at + 1 into dst, of b1 and b2 bits per lane (their
  // lane_bits, m from 0 to 15, not both 0). Both groups' bits, at most
  // (m1 + 1) + (m2 + 1) <= 32 per lane, lie in the top 32 bits of every lane,
  // so one read takes them; a group with m = 0 reads nothing and gives zeros.
  [[gnu::always_inline]] void pair(i32* dst, i32 b1, i32 b2) {
    if constexpr (kPairs) {
      if constexpr (Fs) {
        finish_pair(dst, family::take_pair(&cursor, data, b1, b2), b1, b2, _mm256_setzero_si256());
      } else {
        __m256i negative;
        const __m256i magnitude = family::take_signed_pair(&cursor, data, b1, b2, &negative);
        finish_pair(dst, magnitude, b1, b2, negative);
      }
    }
  }

  // The same with inline signs for the pair at `k` of a table of sixteen
  // groups' lane_bits, read at position p of a run.
  template <class Run, class Table>
  [[gnu::always_inline]] void run_pair_at(i32* dst, const Run& run, u32 p, const Table& t, u32 k) {
    if constexpr (kPairs && !Fs) {
      __m256i signs;
      const __m256i magnitude = family::run_table_signed_pair(run, p, t, k, &signs);
      family::store_pair(
          dst, family::apply_sign_bits(
                   dequantise_pair(magnitude, family::table_bits(t, k) - 1, family::table_bits(t, k + 1) - 1), signs));
    }
  }

 private:
  // The magnitudes of a pair of m1 and m2 bit-planes dequantised (an m below
  // 1 takes the first factor, whose magnitude is 0).
  [[gnu::always_inline]] __m256i dequantise_pair(__m256i magnitude, i32 m1, i32 m2) const {
    if constexpr (Uniform) {
      return family::uniform_pair_value(magnitude, m1, m2, q);
    } else {
      return family::deadzone_pair_value(magnitude, q);
    }
  }

  // Dequantises the magnitudes of a pair of b1 and b2 bits per lane and
  // applies the signs: the inline ones in `negative`, or those of the sign
  // sub-packet. With inline signs a group's bit-planes are one fewer than its
  // bits (an m below 1 takes the first factor, whose magnitude is 0).
  [[gnu::always_inline]] void finish_pair(i32* dst, __m256i magnitude, i32 b1, i32 b2, __m256i negative) {
    __m256i values = Fs ? dequantise_pair(magnitude, b1, b2) : dequantise_pair(magnitude, b1 - 1, b2 - 1);
    if constexpr (Fs) {
      values = family::signs_pair(values, &signs);
    } else {
      values = family::negate_pair(values, negative);
    }
    family::store_pair(dst, values);
  }
};

// Reads the pair of code groups at `at` (its first group's m is m1), or its
// first group alone and stops with -49354 when a group has more than 15
// bit-planes, the readers standing right before that group as in the
// single-group order. A GCLI below T (damaged data only) gives a zero group,
// as in the single-group path.
template <class Decoder>
[[gnu::always_inline]] inline i32 decode_group_pair(Decoder& decoder, i32* dst, i32 m1, i32 m2) {
  if (m1 > kMaxCodedPlanes) return RC_DATA_LENGTH_MISMATCH;
  if (m2 > kMaxCodedPlanes) {
    if (m1 > 0) {
      decoder.group(dst, m1);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_setzero_si128());
    }
    return RC_DATA_LENGTH_MISMATCH;
  }
  decoder.pair(dst, Decoder::lane_bits(m1 < 0 ? 0 : m1), Decoder::lane_bits(m2 < 0 ? 0 : m2));
  return 0;
}

// The coded bit-planes of sixteen code groups, one byte each: GCLI - T, 0 for
// a GCLI at or below T (floor holds T in every byte).
[[gnu::always_inline]] inline __m128i planes_of_sixteen(const u8* g, __m128i floor) {
  return _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g)), floor);
}

// Bits per lane of sixteen code groups with inline signs, one byte each,
// from their coded bit-planes m: m and the sign bit, none for m = 0.
[[gnu::always_inline]] inline __m128i inline_sign_bits_of_sixteen(__m128i m) {
  return _mm_add_epi8(m, _mm_min_epu8(m, _mm_set1_epi8(1)));
}

// Bits per lane of the `count` code groups from g (a multiple of 16) with
// inline signs, or -1 when one of them has more than 15 bit-planes.
[[gnu::always_inline]] inline i32 inline_sign_run_bits(const u8* g, u32 count, __m128i floor) {
  __m128i sum = _mm_setzero_si128();
  __m128i most = _mm_setzero_si128();
  for (u32 i = 0; i < count; i += 16) {
    const __m128i m = planes_of_sixteen(g + i, floor);
    most = _mm_max_epu8(most, m);
    sum = _mm_add_epi64(sum, _mm_sad_epu8(inline_sign_bits_of_sixteen(m), _mm_setzero_si128()));
  }
  const __m128i too_many = _mm_set1_epi8(kMaxCodedPlanes + 1);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(most, too_many), most)) != 0) return -1;
  return _mm_cvtsi128_si32(sum) + _mm_extract_epi32(sum, 2);
}

// A run of `count` code groups from g (whole sixteens, none with more than 15
// bit-planes) with inline signs, of `bits` bits per lane in all. The run's
// blocks are dealt first; then every pair of a sixteen with a coded group is
// read at its bit position, without tests between the reads (a pair of zero
// groups reads no bits and gives zeros), and a sixteen of zero groups is
// stored as zeros. Gives the values and reader state of reading the pairs
// one after the other (decode_checked_pairs_of_sixteen).
template <class Build, class Decoder>
[[gnu::always_inline]] inline void decode_inline_sign_run(Decoder& decoder, const u8* g, u32 count, __m128i floor,
                                                          u32 bits, i32* dst, u32* coded_any) {
  using family = typename Decoder::family;
  typename family::run run;
  const u32 start = family::run_begin(&run, decoder.cursor, decoder.data, bits);
  u32 p = start;
  for (u32 i = 0; i < count; i += 16) {
    const __m128i m = planes_of_sixteen(g + i, floor);
    const u32 coded = ~static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(m, _mm_setzero_si128()))) & 0xFFFFu;
    i32* sixteen = dst + 4 * u64{i};
    if (coded == 0) {
      zero_sixteen_groups<Build>(sixteen);
      continue;
    }
    *coded_any |= coded;
    typename family::pair_table table;
    family::pair_table_of(&table, inline_sign_bits_of_sixteen(m));
#pragma GCC unroll 8
    for (u32 k = 0; k < 16; k += 2) {
      decoder.run_pair_at(sixteen + 4 * k, run, p, table, k);
      p += family::table_total(table, k);
    }
  }
  family::run_end(&decoder.cursor, run, start, p);
}

// The pairs of sixteen code groups from the first that have coded bit-planes
// in either group, each pair's counts read from the GCLIs and checked as it
// comes, so that the first group with more than 15 bit-planes stops the entry
// with -49354: every sixteen with separate signs (measured faster here than a
// table of the sixteen's counts), and with inline signs the sixteens a run
// leaves (those before and at a group with too many bit-planes).
template <class Build, class Decoder>
[[gnu::always_inline]] inline i32 decode_checked_pairs_of_sixteen(Decoder& decoder, const u8* g, __m128i floor, i32 T,
                                                                  i32* dst, u32* coded_any) {
  const u32 coded = coded_groups_of_sixteen<Build>(g, floor);
  *coded_any |= coded;
  for (u32 pairs = (coded | (coded >> 1)) & 0x5555u; pairs != 0; pairs &= pairs - 1) {
    const u32 at = static_cast<u32>(__builtin_ctz(pairs));
    const i32 rc =
        decode_group_pair(decoder, dst + 4 * at, static_cast<i32>(g[at]) - T, static_cast<i32>(g[at + 1]) - T);
    if (rc < 0) return rc;
  }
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
    if constexpr (!Fs) {
      // Runs of whole sixteens while no group has too many bit-planes; the
      // sixteen that has one is left to the loop below, which stops at it.
      using family = typename group_decoder<Build, Fs, Uniform>::family;
      while (i + 16 <= width) {
        const u32 count = std::min<u32>(family::run_groups, (width - i) & ~15u);
        const i32 bits = inline_sign_run_bits(g + i, count, floor);
        if (bits < 0) break;
        decode_inline_sign_run<Build>(decoder, g + i, count, floor, static_cast<u32>(bits), dst + 4 * u64{i},
                                      &coded_any);
        i += count;
      }
    }
    // Pairs of code groups from the band line's first.
    for (; i + 16 <= width; i += 16) {
      zero_sixteen_groups<Build>(dst + 4 * u64{i});
      rc = decode_checked_pairs_of_sixteen<Build>(decoder, g + i, floor, T, dst + 4 * u64{i}, &coded_any);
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

// The entries of one packet in order: with `gclis` each entry's GCLIs and
// then its data, else the data alone, from the GCLIs and all-zero flags that
// decode_gclis_t has just left for this precinct. The readers are left at
// their next byte boundaries. (One function for both: a second copy of the
// loop would cost the hot paths of the build's source file their inlining.)
template <class Build>
i32 decode_packet_entries(const packet_job& job, packet_readers<Build>* r, u32 packet, bool raw, u32 sign_bits,
                          coeff_base base, bool gclis) {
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
    if (gclis) {
      const i32 rc = decode_entry_gclis_t<Build>(job, &r->sig, &r->gcli, e, raw);
      if (rc < 0) return rc;
    }
    const entry_position& pos = h.entry_pos[e];
    i32* dst = coeff_at(base, pos.group_offset);
    if (job.all_zero[e] != 0) {
      // A band line that a reader may take unflagged must hold zeros.
      if (!job.zero_entries_unwritten) std::memset(dst, 0, sizeof(i32) * 4 * u64{pos.groups});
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
  if (gclis) {
    align_packet_readers<Build>(&r->sig, &r->gcli, &r->sign);
  } else {
    bitreader_align_t<Build>(&r->sign, 8);
  }
  plane_reader_family<Build>::align(&r->data);
  return result;
}

}  // namespace packet_detail
}  // namespace

// One packet: 0, 1 when a reduced decode stopped at a dropped last entry,
// -41488 for an unknown GCLI mode, -49354 for a code group with more than 15
// bit-planes. The readers are left at their next byte boundaries.
template <class Build>
i32 decode_packet_t(const packet_job& job, packet_readers<Build>* r, u32 packet, bool raw, u32 sign_bits,
                    coeff_base base) {
  return packet_detail::decode_packet_entries<Build>(job, r, packet, raw, sign_bits, base, true);
}

// The data and signs of a packet whose GCLIs decode_gclis_t has just decoded
// (its significance and GCLI readers are not read): the same coefficients,
// results and data and sign readers as decode_packet_t would have given.
template <class Build>
i32 decode_packet_data_t(const packet_job& job, packet_readers<Build>* r, u32 packet, u32 sign_bits, coeff_base base) {
  return packet_detail::decode_packet_entries<Build>(job, r, packet, false, sign_bits, base, false);
}

}  // namespace zorvik
