// The RDD35 packet decoder, private to its unit: per band line (entry) of a
// packet its GCLIs from the GCLI sub-packet, then the magnitudes with a
// leading sign bit per lane from the data sub-packet, into four signed
// coefficients per code group.
//
// GCLI coding modes (the precinct's M, plus 16 under picture flag bit 2):
//   0   raw: g = max(4 bits, T2)
//   2   horizontal prediction: g[0] = 0, g[k] = g[k - 1] + d
//   18  horizontal prediction above T1: r = 0, g[0] = T1, then r += d and
//       g[k] = T1 + r
//   3   vertical prediction: g[k] = top[k] + d
//   19  vertical prediction above T1: g[k] = max(T1, top[k]) + d
// d being the next signed unary code, top[k] the GCLI of the same band line
// in the precinct above (GCLI arithmetic modulo 256). Horizontal prediction
// starts from 0 in every build: no buffer is read for its start value, so
// nothing another job left in the work area can change it. At the first
// precinct of a slice the vertical modes have nothing above them and become
// 1 and 17, which have no rule. Any mode without a rule fails with -41488.
//
// Untrusted input: a GCLI above T2 + 15 would ask for more bit-planes than
// one read of any build holds and than the factor table covers; the entry
// is refused with -41488 once its GCLIs are known, before any of its data is
// read.
#pragma once
#include <smmintrin.h>

#include <cstring>

#include "base/base.h"
#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "rdd35/rdd35_reads.h"
#include "slice/bitreader.h"
#include "slice/coded_bits.h"
#include "slice/packet_job.h"
#include "slice/plane_reader_family.h"
#include "slice/slice_records.h"

namespace zorvik {

namespace {
namespace rdd35_detail {

// Bit-planes a code group may have at most.
constexpr i32 kMaxPlanes = 15;

// What every packet of one precinct shares.
struct rdd35_packet_job {
  const pic_header* h;
  const precinct_record* precinct;
  u8* gclis;                // GCLI line buffer; keeps the precinct above for vertical prediction
  u8* all_zero;             // per entry
  coeff_base coefficients;  // where code group 0 of the precinct line's layout lies
  bool slice_start;         // the precinct is the first of its slice
  bool reduced;             // entries above level_limit are dropped
  i32 level_limit;
  bool uniform;
  i32 shift;  // Fq
};

template <class Build>
struct rdd35_readers {
  bitreader sig;  // placed on the GCLI sub-packet too; only aligned
  bitreader gcli;
  typename plane_reader_family<Build>::reader data;
};

// The GCLIs of one entry; 0 or -41488.
template <class Build, rdd35_unit Unit>
inline i32 decode_entry_gclis(const rdd35_packet_job& job, bitreader* r, u32 e, u32 mode) {
  const pic_header& h = *job.h;
  const entry_position& pos = h.entry_pos[e];
  const u32 partner = h.entry_partner[e];
  const u32 band = h.entry_band[e];
  const u32 T1 = job.precinct->truncation_base[band];
  const u32 T2 = job.precinct->truncation[band];
  if (job.slice_start && (mode & 3) == 3 && h.entry_pos[partner].group_offset >= pos.group_offset) {
    mode = (mode & ~2u) | 1u;
  }
  u8* g = job.gclis + pos.group_offset;
  const u8* top = job.gclis + h.entry_pos[partner].group_offset;
  const u32 n = pos.groups;
  switch (mode) {
    case 0:
      for (u32 k = 0; k < n; ++k) {
        const u32 raw = bitreader_read_t<Build>(r, 4);
        g[k] = static_cast<u8>(raw > T2 ? raw : T2);
      }
      return 0;
    case 2:
      if (n == 0) return 0;
      g[0] = 0;
      for (u32 k = 1; k < n; ++k) g[k] = static_cast<u8>(g[k - 1] + read_signed_unary<Build, Unit>(r));
      return 0;
    case 18: {
      if (n == 0) return 0;
      u32 residual = 0;
      g[0] = static_cast<u8>(T1);
      for (u32 k = 1; k < n; ++k) {
        residual += static_cast<u32>(read_signed_unary<Build, Unit>(r));
        g[k] = static_cast<u8>(T1 + residual);
      }
      return 0;
    }
    case 3:
      for (u32 k = 0; k < n; ++k) g[k] = static_cast<u8>(top[k] + read_signed_unary<Build, Unit>(r));
      return 0;
    case 19:
      for (u32 k = 0; k < n; ++k) {
        const u32 above = top[k] > T1 ? top[k] : T1;
        g[k] = static_cast<u8>(above + read_signed_unary<Build, Unit>(r));
      }
      return 0;
    default: return RC_UNKNOWN_BAND_CODING_MODE;
  }
}

// True when a GCLI of the entry asks for more than 15 bit-planes.
inline bool gclis_out_of_bounds(const u8* g, u32 n, u32 T2) {
  for (u32 k = 0; k < n; ++k) {
    if (static_cast<i32>(g[k]) - static_cast<i32>(T2) > kMaxPlanes) return true;
  }
  return false;
}

// The data of a dropped entry: the sign and magnitude bits of every code
// group with bit-planes, skipped in every lane. The caller has refused GCLIs
// above T2 + 15, so the count is never negative.
template <class Build>
inline void skip_entry_data(const u8* g, u32 n, i32 T2, typename plane_reader_family<Build>::reader* data) {
  const i64 bits = coded_bits_of_groups_t<Build>(g, n, static_cast<u32>(T2));
  if (bits > 0) plane_reader_family<Build>::skip(data, bits);
}

// The coefficients of one entry, four per code group; sets its all-zero flag.
template <class Build, rdd35_unit Unit>
inline void decode_entry_data(const rdd35_packet_job& job, rdd35_readers<Build>* r, const u8* g, u32 n, i32 T2,
                              i32* dst, u8* all_zero) {
  using family = plane_reader_family<Build>;
  typename family::cursor cursor = family::load(&r->data);
  const typename family::dequantiser deadzone = family::deadzone(T2, job.shift);
  bool coded = false;
  for (u32 k = 0; k < n; ++k) {
    const i32 m = static_cast<i32>(g[k]) - T2;
    __m128i values = _mm_setzero_si128();
    if (m > 0) {
      coded = true;
      __m128i negative;
      const __m128i magnitude = family::take_signed(&cursor, &r->data, m + 1, &negative);
      const __m128i rebuilt = job.uniform ? uniform_values<Build, Unit>(magnitude, m, T2, job.shift)
                                          : family::deadzone_value(magnitude, deadzone);
      values = family::negate(rebuilt, negative);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * u64{k}), values);
  }
  family::store(&r->data, cursor);
  *all_zero = coded ? 0 : 1;
}

// One packet: 0; 1 when a reduced decode stopped at a dropped last entry
// (its GCLIs and data unread); -41488 for a mode without a rule or a GCLI
// out of bounds. The significance and GCLI readers end on a 4-bit boundary
// (not after a failure).
template <class Build, rdd35_unit Unit>
i32 decode_packet(const rdd35_packet_job& job, rdd35_readers<Build>* r, u32 packet) {
  const pic_header& h = *job.h;
  const u32 count = h.packet_entry_count[packet];
  i32 result = 0;
  for (u32 i = 0; i < count; ++i) {
    const u32 e = h.packet_entries[packet][i];
    const bool dropped = job.reduced && static_cast<i32>(h.entry_level[e]) > job.level_limit;
    if (dropped && i + 1 == count) {
      result = 1;
      break;
    }
    const u32 band = h.entry_band[e];
    const entry_position& pos = h.entry_pos[e];
    job.all_zero[e] = 0;
    const i32 rc = decode_entry_gclis<Build, Unit>(job, &r->gcli, e, job.precinct->band_mode[band]);
    if (rc < 0) return rc;
    const u8* g = job.gclis + pos.group_offset;
    const i32 T2 = job.precinct->truncation[band];
    if (gclis_out_of_bounds(g, pos.groups, static_cast<u32>(T2))) return RC_UNKNOWN_BAND_CODING_MODE;
    if (dropped) {
      skip_entry_data<Build>(g, pos.groups, T2, &r->data);
      continue;
    }
    decode_entry_data<Build, Unit>(job, r, g, pos.groups, T2, coeff_at(job.coefficients, pos.group_offset),
                                   &job.all_zero[e]);
  }
  bitreader_align_t<Build>(&r->sig, 4);
  bitreader_align_t<Build>(&r->gcli, 4);
  return result;
}

}  // namespace rdd35_detail
}  // namespace

}  // namespace zorvik
