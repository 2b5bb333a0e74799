/*
 * Turns a precinct's Q and R into per-band truncation positions, leaving the record entries of
 * absent bands untouched.
 */
#include "slice/precinct_headers.h"

namespace zorvik {

void truncation_positions(const pic_header& h, u32 Q, u32 R, precinct_record* record) {
  for (u32 b = 0; b < kMaxBands; ++b) {
    if (h.band_entry[b][0] < 0) continue;  // absent from the layout
    const i32 d = static_cast<i32>(Q) - static_cast<i32>(h.G[b]);
    if (d >= 1) {
      // Q = 10 and G = 4 give d = 6: base 5, and T 5 when P < R, else 6.
      const i32 r = h.P[b] < R ? 1 : 0;
      record->truncation_base[b] = static_cast<u8>(d - 1 < 15 ? d - 1 : 15);
      record->truncation[b] = static_cast<u8>(d - r < 15 ? d - r : 15);
    } else {
      record->truncation_base[b] = 0;
      record->truncation[b] = 0;
    }
  }
}

}  // namespace zorvik
