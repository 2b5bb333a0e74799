// The truncation positions of a precinct's bands from its Q and R and the
// bands' gains and priorities, against the definitions written out per band:
// with d = Q - G, base = min(d - 1, 15) and T = min(d - r, 15) (r = 1 when
// P < R) for d >= 1, both 0 otherwise; bands absent from the layout keep
// their bytes.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "base/pic_header.h"
#include "slice/precinct_headers.h"
#include "slice/slice_records.h"

namespace zorvik {
namespace {

struct expected_positions {
  u8 base, T;
};

expected_positions defined_positions(u32 Q, u32 R, u32 G, u32 P) {
  const i32 d = static_cast<i32>(Q) - static_cast<i32>(G);
  if (d < 1) return {0, 0};
  const i32 r = P < R ? 1 : 0;
  return {static_cast<u8>(std::min(d - 1, 15)), static_cast<u8>(std::min(d - r, 15))};
}

TEST(TruncationPositions, EveryBandFollowsTheDefinitionAndAbsentBandsKeepTheirBytes) {
  std::mt19937 rng(71);
  auto h = std::make_unique<pic_header>();
  auto record = std::make_unique<precinct_record>();
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (u32 b = 0; b < kMaxBands; ++b) {
      const bool present = rng() % 3 != 0;
      h->band_entry[b][0] = present ? static_cast<i8>(rng() % 128) : -1;
      h->band_entry[b][1] = static_cast<i8>(rng());  // never looked at
      // Gains around Q, so that d runs from below 1 to above 16.
      h->G[b] = static_cast<u8>(rng() % 4 == 0 ? rng() % 256 : rng() % 24);
      h->P[b] = static_cast<u8>(rng());
      record->truncation_base[b] = static_cast<u8>(0xA0 + b % 16);
      record->truncation[b] = static_cast<u8>(0xC0 + b % 16);
    }
    const u32 Q = round % 5 == 0 ? 255 : rng() % 32;
    const u32 R = rng() % 256;
    truncation_positions(*h, Q, R, record.get());
    for (u32 b = 0; b < kMaxBands; ++b) {
      const expected_positions want =
          h->band_entry[b][0] < 0 ? expected_positions{static_cast<u8>(0xA0 + b % 16), static_cast<u8>(0xC0 + b % 16)}
                                  : defined_positions(Q, R, h->G[b], h->P[b]);
      ASSERT_EQ(record->truncation_base[b], want.base) << "band " << b << " Q " << Q << " G " << u32(h->G[b]);
      ASSERT_EQ(record->truncation[b], want.T) << "band " << b << " Q " << Q << " R " << R << " P " << u32(h->P[b]);
    }
  }
}

}  // namespace
}  // namespace zorvik
