// The non-linear-transform lookup table as the colour-filter-array kernels
// read it: the two-field record and the rule by which a sample value picks
// its entry. The decoder builds and owns the table (decoder/nlt_table.h);
// the kernels only read it.
//
//   - `count` == 0 means the table holds no entries: nothing was built yet,
//     the table was freed, or the last build was refused (a transform type
//     that has no table). Such a table is never indexed: the clamp below
//     would give index -1. Kernels test it once per call, before their
//     sample loops, and then convert as without a table.
//   - With count > 0, a sample value v (offset to be non-negative) becomes
//     entries[min(max(v, 0), count - 1)]; every such index lies inside the
//     allocation.
//
// The helpers are templates over the build tag (dispatch/builds.h), so each
// build's source file instantiates its own copy with its own instruction set.
#pragma once
#include "base/base.h"

namespace zorvik {

struct nlt_table {
  i32 count;     // valid entries; 0 = empty, see above
  u32* entries;  // the entries, 32-byte aligned; null when not allocated
};

// The entries one call applies, and the last index it may read: null
// entries when the flag byte is clear or missing or the table is empty.
struct nlt_lookup {
  const u32* entries;
  i32 last_index;  // count - 1 of the applied table, else 0
};

template <class Build>
constexpr nlt_lookup nlt_lookup_of(const nlt_table* table, const u8* table_flag) {
  const bool apply =
      table_flag != nullptr && *table_flag != 0 && table != nullptr && table->count > 0 && table->entries != nullptr;
  return apply ? nlt_lookup{table->entries, table->count - 1} : nlt_lookup{nullptr, 0};
}

// The entry of sample value v: the index clamped to [0, last_index] first.
template <class Build>
constexpr u32 nlt_entry(const nlt_lookup& lookup, i32 v) {
  const i32 index = v < 0 ? 0 : (v > lookup.last_index ? lookup.last_index : v);
  return lookup.entries[index];
}

}  // namespace zorvik
