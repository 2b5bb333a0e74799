// The kernels' reading of the non-linear-transform table: when a table
// applies, and which entry a sample value picks.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "dispatch/builds.h"
#include "kernels/nlt_lookup.h"

namespace zorvik::test {
namespace {

// A table applies only with the flag byte set and entries present; then
// every index up to count - 1 may be read.
TEST(NltLookup, AppliesOnlyWithTheFlagAndEntries) {
  std::vector<u32> entries(5, 7);
  const nlt_table table{5, entries.data()};
  const nlt_table empty{0, entries.data()};
  const nlt_table unallocated{5, nullptr};
  const u8 on = 1, off = 0;
  struct lookup_case {
    const char* name;
    const nlt_table* table;
    const u8* flag;
    bool applies;
  };
  const lookup_case cases[] = {
      {"flag set", &table, &on, true},          {"flag clear", &table, &off, false},
      {"no flag byte", &table, nullptr, false}, {"no table", nullptr, &on, false},
      {"count 0", &empty, &on, false},          {"entries null", &unallocated, &on, false},
  };
  for (const lookup_case& c : cases) {
    const nlt_lookup lookup = nlt_lookup_of<build_base>(c.table, c.flag);
    EXPECT_EQ(lookup.entries != nullptr, c.applies) << c.name;
    EXPECT_EQ(lookup.last_index, c.applies ? 4 : 0) << c.name;
  }
}

// The index is clamped to [0, count - 1] before the read.
TEST(NltLookup, IndexIsClampedToTheTable) {
  const std::vector<u32> entries{10, 11, 12, 13, 14};
  const nlt_lookup lookup{entries.data(), 4};
  struct entry_case {
    i32 value;
    u32 entry;
  };
  for (const entry_case& c : {entry_case{INT_MIN, 10}, entry_case{-1, 10}, entry_case{0, 10}, entry_case{3, 13},
                              entry_case{4, 14}, entry_case{5, 14}, entry_case{INT_MAX, 14}}) {
    EXPECT_EQ(nlt_entry<build_base>(lookup, c.value), c.entry) << "value " << c.value;
  }
}

}  // namespace
}  // namespace zorvik::test
