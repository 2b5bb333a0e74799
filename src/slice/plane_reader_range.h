// Where a plane reader's data lies, for a reader that loads `Unit`-byte units
// (8-byte words for the baseline reader, 16-byte blocks for the wide one):
// the data runs from start to start + length, cut at end (the first byte that
// must not be read); a negative length or an end at or before start leaves it
// empty. Shared by the readers' initialisation so both cut their ranges alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/base.h"
#include "dispatch/builds.h"

namespace zorvik {

struct plane_reader_range {
  std::uintptr_t offset;     // position of start in its unit
  std::uintptr_t unit0;      // start rounded down to a unit
  std::uintptr_t data_end;   // one past the last data byte
  std::uintptr_t last_unit;  // data_end rounded down to a unit: the unit of the last data byte
  i32 last_unit_bytes;       // readable bytes of last_unit: Unit, or 0 to Unit - 1
};

template <class Build, std::uintptr_t Unit>
inline plane_reader_range plane_reader_range_t(const u8* start, i32 length, const u8* end) {
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t limit = reinterpret_cast<std::uintptr_t>(end);
  plane_reader_range g{};
  g.offset = first & (Unit - 1);
  g.unit0 = first - g.offset;
  g.data_end = first;
  if (length > 0 && limit > first) {
    const std::uintptr_t readable = limit - first;
    g.data_end = first + (std::uintptr_t(length) < readable ? std::uintptr_t(length) : readable);
  }
  g.last_unit = g.data_end & ~(Unit - 1);
  if (g.data_end == first || g.last_unit < first) {
    // Nothing to read, or the whole data lies in start's own unit, which the
    // first load holds: the bytes of that unit before start are never read,
    // so past the data the lanes read zeros.
    g.last_unit_bytes = 0;
  } else if (g.last_unit + Unit < limit) {
    g.last_unit_bytes = i32(Unit);
  } else {
    g.last_unit_bytes = i32(g.data_end - g.last_unit);
  }
  return g;
}

// The first two units of the range into `buffer` (2 x Unit bytes, zeroed by
// the caller), from the in-range bytes only: the bytes before start are
// dropped by the readers' lane shift anyway, and when the two units reach
// end only the data's bytes are taken.
template <class Build, std::uintptr_t Unit>
inline void plane_reader_first_units_t(u8* buffer, const u8* start, const u8* end, const plane_reader_range& g) {
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start);
  if (g.data_end <= first) return;
  const std::uintptr_t pair_end = g.unit0 + 2 * Unit;
  const std::uintptr_t copy_end = pair_end < reinterpret_cast<std::uintptr_t>(end) ? pair_end : g.data_end;
  std::memcpy(buffer + g.offset, start, std::size_t(copy_end - first));
}

}  // namespace zorvik
