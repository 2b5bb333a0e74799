// Band, packet and line layout, and the management of picture header records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/pic_header.h"
#include "decoder/layout.h"

namespace zorvik {
namespace {

// Owns a record through the pointer that the layout may replace.
struct owned_record {
  // pic_header_derive_layout and pic_header_assign get the address of this member, so copies of
  // the pointer taken before such a call may be stale after it.
  pic_header* ptr;
  explicit owned_record(u32 memory_mode = 1, u32 capacity = 0) : ptr(pic_header_alloc(memory_mode, capacity)) {}
  // Frees the record that ptr holds at the end of the scope, which need not be the one allocated
  // by the constructor.
  ~owned_record() { pic_header_free(ptr); }
  // A copy would free the same record a second time, so copying is deleted, and declaring this
  // also keeps the compiler from adding a move.
  owned_record(const owned_record&) = delete;
  owned_record& operator=(const owned_record&) = delete;
  pic_header* operator->() const { return ptr; }
};

// The tests fill this by position, so the member order matters: {960, 4, 5, 1, 1, false, false, 2}
// means width 960, four components, 5 and 1 levels, Ppoc 1, both flags off and component 2
// undecomposed.
struct picture_shape {
  u32 Wf;
  u32 Nc;
  u32 NLx;
  u32 NLy;
  u32 Ppoc;
  bool chroma_422 = false;
  bool long_headers = false;
  // Any negative value means that every component is decomposed, because set_shape marks a
  // component only when this is at least 0.
  int undecomposed_component = -1;
};

// Writes the inputs of the layout and leaves the derived fields alone. The profile is not touched
// either, so it stays 0 from allocation unless a test sets it after this call.
void set_shape(pic_header* h, const picture_shape& s) {
  h->Wf = s.Wf;
  h->Hf = 1080;
  h->Nc = s.Nc;
  // The level counts are stored plus one, so five horizontal levels are written as 6.
  h->NLx_plus_1 = s.NLx + 1;
  h->NLy_plus_1 = s.NLy + 1;
  // One vertical level gives a precinct of 2 lines and two levels give 4. The derivation refuses a
  // height that disagrees with the level count.
  h->precinct_height = 1u << s.NLy;
  h->Ppoc = s.Ppoc;
  // A plain assignment, not an OR, so that flags of a shape set earlier on the same record do not
  // carry over.
  h->flags = PIC_FLAG_VERTICAL_PREDICTION;
  if (s.chroma_422) h->flags |= PIC_FLAG_CHROMA_422;
  if (s.long_headers) h->flags |= PIC_FLAG_LONG_HEADERS;
  // Cleared for the same reason: PropertiesHoldForEveryAcceptedShape and others set several shapes
  // on one record.
  for (u32& flag : h->no_decomposition) flag = 0;
  if (s.undecomposed_component >= 0) h->no_decomposition[s.undecomposed_component] = 1;
}

// Reads the first Nb positions; the ones after them hold 0xFFFFFFFF, as check_layout_properties
// verifies.
std::vector<u32> wgt_bands(const pic_header* h) { return std::vector<u32>(h->wgt_band, h->wgt_band + h->Nb); }

// Collects the entries of component c on precinct line y in slot order. Unused slots are negative
// and are skipped, so the result may be shorter than the slot array.
std::vector<int> line_entries(const pic_header* h, u32 c, u32 y) {
  std::vector<int> out;
  for (i8 e : h->line_entry[c][y]) {
    if (e >= 0) out.push_back(e);
  }
  return out;
}

std::vector<u32> packet_levels(const pic_header* h) {
  return std::vector<u32>(h->packet_level, h->packet_level + h->packet_count);
}

// ---------------------------------------------------------------------------
// Worked examples: one table, an empty expectation is not checked.

struct layout_case {
  std::string name;
  picture_shape shape;
  u32 entries;
  u32 packets;
  u32 nb;
  // Zero means not checked, as in the two rows around the 32768 sample limit. The four counts and
  // sizes beside it are compared in every row.
  u32 line_width;
  u32 header_bits;
  std::vector<u32> half_width;
  std::vector<u32> wgt_band;
  std::vector<u32> packet_level;
  std::vector<u32> packet_entry_count;
};

// Both ends are included, so range(0, 5) gives the six values 0 to 5, and a first value above the
// last gives an empty list.
std::vector<u32> range(u32 first, u32 last) {
  std::vector<u32> out;
  for (u32 i = first; i <= last; ++i) out.push_back(i);
  return out;
}

std::vector<u32> concat(std::initializer_list<std::vector<u32>> parts) {
  std::vector<u32> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The header sizes follow one pattern: 40 bits plus 2 per band, rounded up to whole bytes, then 40
// or 56 bits per packet. For 30 bands that is 40 + 60 = 100, rounded to 104, plus 10 * 40 = 504.
// The rows expect 56 bits with the long header flag, with a nonzero Ppoc, and at 3 * 10923 = 32769
// samples, but still 40 at 3 * 10922 = 32766. In the band lists, the numbers of component c start
// at 18 * c.
const std::vector<layout_case>& worked_examples() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<layout_case> cases = {
      {"hd_444_two_vertical_levels",
       {1920, 3, 5, 2, 0},
       39,
       10,
       30,
       5760,
       104 + 10 * 40,
       {960, 960, 960},
       {0, 18, 36, 1, 19, 37, 2, 20, 38, 3, 21, 39, 4, 22, 40, 6, 24, 42, 7, 25, 43, 5, 23, 41, 12, 30, 48, 13, 31, 49},
       {0, 1, 1, 1, 2, 2, 2, 2, 2, 2},
       {12, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
      {"hd_444_one_vertical_level",
       {1920, 3, 5, 1, 0},
       24,
       4,
       24,
       5760,
       88 + 4 * 40,
       {960, 960, 960},
       {0, 18, 36, 1, 19, 37, 2, 20, 38, 3, 21, 39, 4, 22, 40, 5, 23, 41, 6, 24, 42, 7, 25, 43},
       {0, 1, 1, 1},
       {15, 3, 3, 3}},
      {"hd_444_packet_per_component_line",
       {1920, 3, 5, 1, 1},
       24,
       6,
       24,
       5760,
       88 + 6 * 56,
       {960, 960, 960},
       concat({range(0, 5), range(18, 23), range(36, 41), {6, 7, 24, 25, 42, 43}}),
       {0, 0, 0, 1, 1, 1},
       {6, 6, 6, 2, 2, 2}},
      {"hd_444_packet_per_line",
       {1920, 3, 5, 1, 3},
       24,
       2,
       24,
       5760,
       88 + 2 * 56,
       {960, 960, 960},
       concat({range(0, 5), range(18, 23), range(36, 41), {6, 7, 24, 25, 42, 43}}),
       {0, 1},
       {18, 6}},
      {"long_headers_flag", {1920, 3, 5, 1, 0, false, true}, 24, 4, 24, 5760, 88 + 4 * 56, {}, {}, {}, {}},
      {"short_headers_below_32768_samples", {10922, 3, 5, 1, 0}, 24, 4, 24, 0, 88 + 4 * 40, {}, {}, {}, {}},
      {"long_headers_from_32768_samples", {10923, 3, 5, 1, 0}, 24, 4, 24, 0, 88 + 4 * 56, {}, {}, {}, {}},
      {"hd_422", {1920, 3, 5, 2, 0, true}, 39, 10, 30, 2 * (960 + 512 + 512), 504, {960, 512, 512}, {}, {}, {}},
      {"cfa_component_2_undecomposed",
       {960, 4, 5, 1, 1, false, false, 2},
       26,
       8,
       25,
       2 * (512 + 512 + 480 + 512),
       ((2 * 25 + 47) & ~7u) + 8 * 56,
       {512, 512, 480, 512},
       concat({range(0, 5), range(18, 23), {36}, range(54, 59), {6, 7, 24, 25, 60, 61}}),
       {0, 0, 0, 0, 1, 1, 1, 1},
       {6, 6, 1, 6, 2, 2, 1, 2}},
  };
  return cases;
}

class WorkedExample : public ::testing::TestWithParam<layout_case> {};

// The record starts with an empty table in mode 1, so each row also makes the derivation replace
// the record, and the checks must read through record after the call.
TEST_P(WorkedExample, MatchesListedValues) {
  const layout_case& c = GetParam();
  owned_record record(1, 0);
  set_shape(record.ptr, c.shape);
  // A failed derivation ends the test here, since the counts read below would not describe a
  // layout and are used as array lengths.
  ASSERT_EQ(pic_header_derive_layout(&record.ptr), 0);
  EXPECT_EQ(record->entry_count, c.entries);
  EXPECT_EQ(record->packet_count, c.packets);
  EXPECT_EQ(record->Nb, c.nb);
  if (c.line_width != 0) {
    EXPECT_EQ(record->line_width, c.line_width);
  }
  EXPECT_EQ(record->precinct_header_bits, c.header_bits);
  if (!c.half_width.empty()) {
    // Only the first Nc elements belong to the picture, so the expected list has one width per
    // component.
    EXPECT_EQ(std::vector<u32>(record->half_width, record->half_width + c.shape.Nc), c.half_width);
  }
  if (!c.wgt_band.empty()) {
    EXPECT_EQ(wgt_bands(record.ptr), c.wgt_band);
  }
  if (!c.packet_level.empty()) {
    EXPECT_EQ(packet_levels(record.ptr), c.packet_level);
  }
  if (!c.packet_entry_count.empty()) {
    EXPECT_EQ(std::vector<u32>(record->packet_entry_count, record->packet_entry_count + record->packet_count),
              c.packet_entry_count);
  }
}

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layout, WorkedExample, ::testing::ValuesIn(worked_examples()),
                         [](const auto& info) { return info.param.name; });

TEST(Layout, HdTwoVerticalLevelsLinesAndOffsets) {
  owned_record record(1, 0);
  set_shape(record.ptr, {1920, 3, 5, 2, 0});
  ASSERT_EQ(pic_header_derive_layout(&record.ptr), 0);
  for (u32 c = 0; c < 3; ++c) {
    // 1920 halves without a remainder five times, down to 60, so no rounding shows here;
    // Chroma422LevelLengths covers the case where it does.
    EXPECT_EQ(std::vector<u32>(record->level_length[c][0], record->level_length[c][0] + 6),
              (std::vector<u32>{1920, 960, 480, 240, 120, 60}));
    EXPECT_EQ(std::vector<u32>(record->level_length[c][1], record->level_length[c][1] + 3),
              (std::vector<u32>{1920, 960, 480}));
    EXPECT_EQ(std::vector<u32>(record->level_length[c][2], record->level_length[c][2] + 2),
              (std::vector<u32>{1920, 960}));
  }
  EXPECT_EQ(line_entries(record.ptr, 0, 0), (std::vector<int>{0, 3, 6, 9, 12, 21}));
  EXPECT_EQ(line_entries(record.ptr, 0, 1), (std::vector<int>{15, 18, 30}));
  EXPECT_EQ(line_entries(record.ptr, 0, 2), (std::vector<int>{24, 27}));
  EXPECT_EQ(line_entries(record.ptr, 0, 3), (std::vector<int>{33, 36}));

  // Offsets count groups of four coefficients from the start of the precinct, not from the start
  // of the line.
  auto offsets_of_line = [&](u32 y) {
    std::vector<u32> out;
    for (int e : line_entries(record.ptr, 0, y)) out.push_back(record->entry_pos[e].group_offset);
    return out;
  };
  EXPECT_EQ(offsets_of_line(0), (std::vector<u32>{0, 15, 30, 60, 120, 720}));
  EXPECT_EQ(offsets_of_line(1), (std::vector<u32>{1440, 1560, 2160}));
  std::vector<u32> widths;
  for (int e : line_entries(record.ptr, 0, 0)) widths.push_back(record->entry_pos[e].groups);
  EXPECT_EQ(widths, (std::vector<u32>{15, 15, 30, 60, 120, 240}));

  // Second lines of bands are partners of their first lines, entry and packet.
  for (u32 e = 30; e < 39; ++e) {
    EXPECT_EQ(record->entry_partner[e], e - 9) << e;
    EXPECT_EQ(record->entry_partner[e - 9], e) << e;
  }
  // An entry whose band has a single line in the precinct is its own partner, so following the
  // partner is valid for every entry.
  for (u32 e = 0; e < 21; ++e) EXPECT_EQ(record->entry_partner[e], e) << e;
  // Packets 4 to 6 hold entries 21 to 29 and packets 7 to 9 hold entries 30 to 38, three each, so
  // the entry distance of 9 becomes a packet distance of 3.
  for (u32 p = 7; p < 10; ++p) {
    EXPECT_EQ(record->packet_partner[p], p - 3);
    EXPECT_EQ(record->packet_partner[p - 3], p);
  }
  // The first index is the band number and the second is the line of the band within the precinct.
  EXPECT_EQ(record->band_entry[5][0], 21);
  EXPECT_EQ(record->band_entry[5][1], 30);
}

// Chroma is 960 wide here, and its fifth level bands of 30 samples each take 32, a multiple of
// four. Adding the high bands back gives 32 + 32 = 64, then 64 + 60 = 124, 244, 484 and 964. Half
// of 964 rounded up to a multiple of 32 is the 512 listed in the hd_422 row.
TEST(Layout, Chroma422LevelLengths) {
  owned_record record(1, 0);
  set_shape(record.ptr, {1920, 3, 5, 2, 0, true});
  ASSERT_EQ(pic_header_derive_layout(&record.ptr), 0);
  for (u32 c = 1; c < 3; ++c) {
    EXPECT_EQ(std::vector<u32>(record->level_length[c][0], record->level_length[c][0] + 6),
              (std::vector<u32>{964, 484, 244, 124, 64, 32}));
  }
  // The 4:2:2 flag leaves component 0 at full width.
  EXPECT_EQ(record->level_length[0][0][0], 1920u);
}

TEST(Layout, ColourFilterArrayUndecomposedComponent) {
  owned_record record(1, 0);
  set_shape(record.ptr, {960, 4, 5, 1, 1, false, false, 2});
  ASSERT_EQ(pic_header_derive_layout(&record.ptr), 0);
  EXPECT_EQ(line_entries(record.ptr, 2, 0), (std::vector<int>{12}));
  EXPECT_EQ(line_entries(record.ptr, 2, 1), (std::vector<int>{23}));
  EXPECT_EQ(record->entry_pos[12].groups, 240u);
  EXPECT_EQ(record->entry_pos[23].groups, 240u);
  EXPECT_EQ(record->entry_partner[12], 23);
  EXPECT_EQ(record->entry_partner[23], 12);
  EXPECT_EQ(record->band_entry[36][0], 12);
  EXPECT_EQ(record->band_entry[36][1], 23);
  EXPECT_EQ(record->entry_level[12], 1);
  EXPECT_EQ(record->entry_level[23], 1);
  // With Ppoc 1 the packets are their own partners even where their entries have partners: entries
  // 12 and 23 belong together, yet their packets 2 and 6 are not paired.
  for (u32 p = 0; p < record->packet_count; ++p) EXPECT_EQ(record->packet_partner[p], p);
}

// ---------------------------------------------------------------------------
// Failures.

struct failure_case {
  // The codes separate the reasons: -66 for a Ppoc or profile that is not accepted, -67 for a Ppoc
  // that does not go with the vertical level count, and -64 for dimensions or level counts that do
  // not work.
  std::string name;
  picture_shape shape;
  ret_code expected;
};

class LayoutFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(LayoutFailure, IsRefused) {
  // The table is far larger than the 5760 samples that a 1920 wide picture with three components
  // needs, so for such shapes the table size plays no part in the result.
  owned_record record(1, 1 << 20);
  set_shape(record.ptr, GetParam().shape);
  EXPECT_EQ(pic_header_derive_layout(&record.ptr), GetParam().expected);
}

// Together with accepted_shapes these cases mark the borders: horizontal levels 0 and 6 are
// refused while 1 to 5 pass, and Ppoc 1 and 3 pass with one vertical level but not with two.
INSTANTIATE_TEST_SUITE_P(
    Layout, LayoutFailure,
    ::testing::Values(failure_case{"ppoc_2", {1920, 3, 5, 1, 2}, -66}, failure_case{"ppoc_7", {1920, 3, 5, 1, 7}, -66},
                      failure_case{"ppoc_1_two_vertical_levels", {1920, 3, 5, 2, 1}, -67},
                      failure_case{"ppoc_3_two_vertical_levels", {1920, 3, 5, 2, 3}, -67},
                      failure_case{"no_horizontal_levels", {1920, 3, 0, 1, 0}, -64},
                      failure_case{"fewer_horizontal_than_vertical_levels", {1920, 3, 1, 2, 0}, -64},
                      failure_case{"six_horizontal_levels", {1920, 3, 6, 1, 0}, -64},
                      failure_case{"three_vertical_levels", {1920, 3, 5, 3, 0}, -64},
                      failure_case{"five_components", {1920, 5, 5, 1, 0}, -64},
                      failure_case{"no_components", {1920, 0, 5, 1, 0}, -64},
                      // An undecomposed component does not fit a half line of a
                      // four-line precinct.
                      failure_case{"undecomposed_with_four_line_precincts", {960, 4, 5, 2, 0, false, false, 2}, -64},
                      // The line width does not fit 32 bits.
                      failure_case{"line_width_beyond_32_bits", {0xFFFFFFFFu, 4, 5, 1, 0}, -64}),
    [](const auto& info) { return info.param.name; });

// Profiles 1 and 2 (the RDD35 family) have a layout of their own; any other
// nonzero profile is refused.
TEST(Layout, RefusesProfilesOutsideBothFamilies) {
  owned_record record(1, 1 << 16);
  set_shape(record.ptr, {1920, 3, 5, 1, 1});
  // Set after set_shape, which would otherwise be a valid shape with one vertical level and Ppoc
  // 1, so the profile alone causes the refusal.
  record->profile = 3;
  EXPECT_EQ(pic_header_derive_layout(&record.ptr), -66);
}

TEST(Layout, PrecinctHeightMustMatchVerticalLevels) {
  owned_record record(1, 1 << 16);
  set_shape(record.ptr, {1920, 3, 5, 1, 0});
  // One vertical level calls for 2 lines, so 4 contradicts the level count although it is a valid
  // height for two levels.
  record->precinct_height = 4;
  EXPECT_EQ(pic_header_derive_layout(&record.ptr), -64);
}

// ---------------------------------------------------------------------------
// Table capacity: mode 0 refuses to grow, modes 1 and 2 replace the record.

TEST(Layout, SmallTableInModeZeroIsRefused) {
  // One element short of the 5760 that this shape needs, which puts the test right on the limit.
  owned_record record(0, 5759);
  pic_header* before = record.ptr;
  set_shape(record.ptr, {1920, 3, 5, 2, 0});
  EXPECT_EQ(pic_header_derive_layout(&record.ptr), -72);
  EXPECT_EQ(record.ptr, before);
  EXPECT_EQ(record->aux_capacity, 5759u);
}

// The other side of the same limit. Mode 2 is included because it may also replace a table that is
// too large, and an equal size must not trigger that.
TEST(Layout, TableOfExactlyLineWidthIsKept) {
  for (u32 mode : {0u, 1u, 2u}) {
    owned_record record(mode, 5760);
    pic_header* before = record.ptr;
    set_shape(record.ptr, {1920, 3, 5, 2, 0});
    EXPECT_EQ(pic_header_derive_layout(&record.ptr), 0) << mode;
    EXPECT_EQ(record.ptr, before) << mode;
  }
}

TEST(Layout, SmallTableIsReplacedInModesOneAndTwo) {
  for (u32 mode : {1u, 2u}) {
    owned_record record(mode, 100);
    // Kept as an integer because the old record may be freed by the call, after which its pointer
    // value must not be used.
    const auto before = reinterpret_cast<std::uintptr_t>(record.ptr);
    set_shape(record.ptr, {1920, 3, 5, 2, 0});
    record->Bc = 10;  // header values travel into the new record
    ASSERT_EQ(pic_header_derive_layout(&record.ptr), 0) << mode;
    // This holds only if the new record is allocated while the old one still exists; freed first,
    // its address could be handed out again.
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(record.ptr), before) << mode;
    // Growth goes to exactly the line width, in mode 1 as well, with no reserve.
    EXPECT_EQ(record->aux_capacity, record->line_width) << mode;
    EXPECT_EQ(record->aux_capacity, 5760u) << mode;
    EXPECT_EQ(record->memory_mode, mode);
    EXPECT_EQ(record->Bc, 10u);
    EXPECT_EQ(record->entry_count, 39u);
  }
}

// A layout derived into a record that held another picture equals the layout
// derived into a fresh record.
TEST(Layout, RederivingIntoUsedRecordMatchesFreshRecord) {
  owned_record used(1, 1 << 16);
  // This first picture has more precinct lines, more entries and a wider line than the second, so
  // a value that the second derivation fails to reset would show up. Its table fits the capacity
  // of 65536, so the record is not replaced in between.
  set_shape(used.ptr, {3840, 4, 5, 2, 0, true});
  ASSERT_EQ(pic_header_derive_layout(&used.ptr), 0);
  set_shape(used.ptr, {960, 4, 5, 1, 1, false, false, 2});
  ASSERT_EQ(pic_header_derive_layout(&used.ptr), 0);

  owned_record fresh(1, 1 << 16);
  set_shape(fresh.ptr, {960, 4, 5, 1, 1, false, false, 2});
  ASSERT_EQ(pic_header_derive_layout(&fresh.ptr), 0);

  // The next comparison reads this many bytes from both tables, so the sizes must agree first.
  ASSERT_EQ(used->aux_capacity, fresh->aux_capacity);
  // Covers the whole capacity and not just the new line width, so leftovers of the wider picture
  // behind it count as a difference.
  EXPECT_EQ(std::memcmp(used->sig_group_size, fresh->sig_group_size, used->aux_capacity), 0);
  // Compared in place, byte for byte, with the two table pointers cleared.
  u8* used_table = used->sig_group_size;
  u8* fresh_table = fresh->sig_group_size;
  used->sig_group_size = fresh->sig_group_size = nullptr;
  // The padding bytes are compared too, which works because allocation zeroes the record as a
  // whole. This must stay an EXPECT: an ASSERT would leave the test before the table pointers are
  // put back.
  EXPECT_EQ(std::memcmp(used.ptr, fresh.ptr, sizeof(pic_header)), 0);
  used->sig_group_size = used_table;
  fresh->sig_group_size = fresh_table;
}

// ---------------------------------------------------------------------------
// Properties over every accepted parameter set.

u64 component_width(const picture_shape& s, u32 c) { return (c != 0 && s.chroma_422) ? (u64{s.Wf} + 1) / 2 : s.Wf; }

// Checks relations between the tables instead of listed values, so it works for any accepted
// shape. A failed ASSERT leaves just this function, so the caller has to ask for failures itself.
void check_layout_properties(const pic_header* h, const picture_shape& s) {
  SCOPED_TRACE(testing::Message() << "Wf " << s.Wf << " Nc " << s.Nc << " NLx " << s.NLx << " NLy " << s.NLy << " Ppoc "
                                  << s.Ppoc << " 422 " << s.chroma_422 << " undecomposed " << s.undecomposed_component);
  // These limits come first because the loops below use the counts to index arrays of fixed size.
  ASSERT_LE(h->entry_count, kMaxEntries);
  ASSERT_LE(h->packet_count, kMaxPackets);
  ASSERT_LE(h->Nb, kMaxBands);

  u64 half_line_groups = 0;
  u64 line_width = 0;
  for (u32 c = 0; c < s.Nc; ++c) {
    // 32 samples are 8 groups of four, the largest significance group, so each half line holds a
    // whole number of them.
    EXPECT_EQ(h->half_width[c] % 32, 0u);
    EXPECT_GE(2 * u64{h->half_width[c]}, component_width(s, c));
    half_line_groups += h->half_width[c] / 4;
    line_width += 2 * h->half_width[c];
    // The level lengths are compared for decomposed components only.
    if (h->no_decomposition[c] == 0) {
      EXPECT_GE(h->level_length[c][0][0], component_width(s, c));
    }
  }
  EXPECT_EQ(h->line_width, line_width);
  // One table element per sample of the line is enough for a precinct of four lines: each line
  // takes a quarter of that in groups, 1440 of 5760 in the HD case.
  ASSERT_GE(h->aux_capacity, h->line_width);

  // Entries of one precinct line lie inside that line and do not overlap.
  const u64 line_groups = 2 * half_line_groups;
  std::vector<int> seen_in_lines(h->entry_count, 0);
  for (u32 y = 0; y < h->precinct_height; ++y) {
    std::vector<std::pair<u64, u64>> ranges;
    for (u32 c = 0; c < s.Nc; ++c) {
      for (int e : line_entries(h, c, y)) {
        ASSERT_LT(static_cast<u32>(e), h->entry_count);
        seen_in_lines[e] += 1;
        const entry_position& pos = h->entry_pos[e];
        ranges.push_back({pos.group_offset, u64{pos.group_offset} + pos.groups});
      }
    }
    // Once sorted by start, comparing each range with the one before it rules out every overlap.
    // The ends are exclusive, so ranges may touch.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_GE(ranges[i].first, line_groups * y);
      EXPECT_LE(ranges[i].second, line_groups * (y + 1));
      if (i > 0) {
        EXPECT_LE(ranges[i - 1].second, ranges[i].first);
      }
    }
  }
  // Exactly one: zero would be an entry that no line reaches, two an entry shared by lines or
  // components.
  for (u32 e = 0; e < h->entry_count; ++e) EXPECT_EQ(seen_in_lines[e], 1) << "entry " << e;

  // Packets partition the entries.
  std::vector<int> seen_in_packets(h->entry_count, 0);
  u32 total_entries = 0;
  for (u32 p = 0; p < h->packet_count; ++p) {
    u64 groups = 0;
    for (u32 i = 0; i < h->packet_entry_count[p]; ++i) {
      const u32 e = h->packet_entries[p][i];
      ASSERT_LT(e, h->entry_count);
      seen_in_packets[e] += 1;
      // entry_packet has to be the inverse of packet_entries.
      EXPECT_EQ(h->entry_packet[e], p);
      groups += h->entry_pos[e].groups;
    }
    EXPECT_EQ(h->packet_groups[p], groups) << "packet " << p;
    total_entries += h->packet_entry_count[p];
    const u32 partner = h->packet_partner[p];
    ASSERT_LT(partner, h->packet_count);
    // Following the partner twice leads back to the start. A packet that is its own partner passes
    // as well.
    EXPECT_EQ(h->packet_partner[partner], p);
  }
  EXPECT_EQ(total_entries, h->entry_count);
  for (u32 e = 0; e < h->entry_count; ++e) EXPECT_EQ(seen_in_packets[e], 1) << "entry " << e;

  // Partners and band tables agree.
  for (u32 e = 0; e < h->entry_count; ++e) {
    const u32 partner = h->entry_partner[e];
    ASSERT_LT(partner, h->entry_count);
    EXPECT_EQ(h->entry_partner[partner], e);
    EXPECT_EQ(h->entry_band[partner], h->entry_band[e]);
    const u32 b = h->entry_band[e];
    ASSERT_LT(b, kMaxBands);
    const int entry = static_cast<int>(e);
    EXPECT_TRUE(h->band_entry[b][0] == entry || h->band_entry[b][1] == entry);
  }
  // The opposite direction of the loop above, run over every band number, so that a slot of an
  // unused band must be negative or name an entry that points back.
  for (u32 b = 0; b < kMaxBands; ++b) {
    for (int q = 0; q < 2; ++q) {
      const int e = h->band_entry[b][q];
      if (e < 0) continue;
      ASSERT_LT(static_cast<u32>(e), h->entry_count);
      EXPECT_EQ(h->entry_band[e], b);
    }
    // A band may have one line in the precinct, but the second slot is never filled without the
    // first.
    if (h->band_entry[b][1] >= 0) {
      EXPECT_GE(h->band_entry[b][0], 0);
    }
  }

  // WGT lists every band once.
  std::set<u32> bands(h->wgt_band, h->wgt_band + h->Nb);
  EXPECT_EQ(bands.size(), h->Nb);
  for (u32 b : bands) {
    ASSERT_LT(b, kMaxBands);
    EXPECT_GE(h->band_entry[b][0], 0);
  }
  for (u32 i = h->Nb; i < kWgtPositions; ++i) EXPECT_EQ(h->wgt_band[i], 0xFFFFFFFFu);

  // Significance group sizes.
  u64 table_sum = 0;
  // Sums the full capacity, not just the entries. As the record is reused for many shapes, sizes
  // left over from a wider picture would make this sum too large.
  for (u32 i = 0; i < h->aux_capacity; ++i) table_sum += h->sig_group_size[i];
  u64 all_groups = 0;
  for (u32 e = 0; e < h->entry_count; ++e) {
    const entry_position& pos = h->entry_pos[e];
    u32 sum = 0;
    u32 nonzero = 0;
    // Each group of an entry has one table element, most of them zero in long entries. An entry of
    // 15 groups needs (15 + 7) / 8 = 2 nonzero sizes that add up to 15, which can only be 8 and 7.
    for (u32 i = 0; i < pos.groups; ++i) {
      const u8 size = h->sig_group_size[pos.group_offset + i];
      EXPECT_LE(size, 8);
      sum += size;
      nonzero += size != 0;
    }
    EXPECT_EQ(sum, pos.groups) << "entry " << e;
    EXPECT_EQ(nonzero, h->entry_sig_groups[e]) << "entry " << e;
    EXPECT_EQ(h->entry_sig_groups[e], (pos.groups + 7) / 8);
    all_groups += pos.groups;
  }
  EXPECT_EQ(table_sum, all_groups);  // nothing written outside the entries
}

std::vector<picture_shape> accepted_shapes() {
  std::vector<picture_shape> shapes;
  for (u32 nc : {1u, 3u, 4u}) {
    for (u32 nlx = 1; nlx <= 5; ++nlx) {
      for (u32 nly = 1; nly <= 2 && nly <= nlx; ++nly) {
        for (u32 ppoc : {0u, 1u, 3u}) {
          // Ppoc 1 and 3 are refused with -67 for two vertical levels, so these shapes do not
          // belong here.
          if (ppoc != 0 && nly != 1) continue;
          for (bool c422 : {false, true}) {
            if (c422 && nc < 3) continue;
            // The smallest width, 1 << nlx, leaves one sample for the lowest band. The odd widths
            // exercise the rounding of band and chroma widths.
            for (u32 wf : {1u << nlx, (1u << nlx) + 1, 1000u, 1920u, 1921u, 3840u, 65535u}) {
              shapes.push_back({wf, nc, nlx, nly, ppoc, c422});
            }
          }
        }
      }
    }
  }
  // Colour-filter-array layouts: four components, component 2 undecomposed.
  // The others place the undecomposed component elsewhere, where the two
  // lines of its band must still be found as partners.
  struct undecomposed {
    u32 nc;
    int component;
  };
  // Vertical levels stay at 1 in these shapes, since an undecomposed component is refused in
  // precincts of four lines.
  for (undecomposed u : {undecomposed{4, 2}, undecomposed{3, 2}, undecomposed{4, 0}}) {
    for (u32 ppoc : {0u, 1u, 3u}) {
      for (u32 nlx = 1; nlx <= 5; ++nlx) {
        for (u32 wf : {1u << nlx, 961u, 960u, 32767u}) {
          shapes.push_back({wf, u.nc, nlx, 1, ppoc, false, false, u.component});
        }
      }
    }
  }
  return shapes;
}

TEST(Layout, PropertiesHoldForEveryAcceptedShape) {
  // Starts without a table in mode 1, so the record grows on the way. Using one record for all
  // shapes also tests that nothing of the previous shape survives.
  owned_record record(1, 0);
  for (const picture_shape& s : accepted_shapes()) {
    set_shape(record.ptr, s);
    ASSERT_EQ(pic_header_derive_layout(&record.ptr), 0)
        << "Wf " << s.Wf << " Nc " << s.Nc << " NLx " << s.NLx << " NLy " << s.NLy;
    check_layout_properties(record.ptr, s);
    // Stops at the first shape that fails, so that one mistake does not repeat its messages for
    // all the others.
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// Record management.

TEST(PicHeader, AllocZeroesEveryFieldButModeAndCapacity) {
  owned_record record(2, 64);
  ASSERT_NE(record.ptr, nullptr);
  EXPECT_EQ(record->memory_mode, 2u);
  EXPECT_EQ(record->aux_capacity, 64u);
  u8* table = record->sig_group_size;
  ASSERT_NE(table, nullptr);
  // Compared in place, byte for byte, with the three set fields cleared.
  record->memory_mode = 0;
  record->aux_capacity = 0;
  record->sig_group_size = nullptr;
  const auto* bytes = reinterpret_cast<const u8*>(record.ptr);
  // Reads the raw bytes, so a field added to the record later is covered without a change here.
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(pic_header), [](u8 b) { return b == 0; }));
  record->sig_group_size = table;
}

TEST(PicHeader, CopyKeepsOwnTableAndCapacity) {
  owned_record src(1, 0);
  set_shape(src.ptr, {1920, 3, 5, 1, 0});
  src->Lcod = 123456789;
  ASSERT_EQ(pic_header_derive_layout(&src.ptr), 0);  // capacity 5760 now

  owned_record dst(2, 8000);
  // The fill of 0xAB below makes it visible which bytes of this table the copy writes.
  u8* own_table = dst->sig_group_size;
  std::memset(own_table, 0xAB, 8000);
  ASSERT_EQ(pic_header_copy(dst.ptr, src.ptr), 0);
  EXPECT_EQ(dst->sig_group_size, own_table);
  EXPECT_EQ(dst->aux_capacity, 8000u);
  // The mode is taken from the source, 1 over 2, while the table and its capacity stay with the
  // destination.
  EXPECT_EQ(dst->memory_mode, 1u);
  EXPECT_EQ(dst->Lcod, 123456789u);
  EXPECT_EQ(dst->entry_count, 24u);
  EXPECT_EQ(std::memcmp(own_table, src->sig_group_size, src->aux_capacity), 0);
  // The copy writes as many bytes as the source capacity, 5760 here, and leaves the rest of the
  // 8000 alone.
  EXPECT_EQ(own_table[src->aux_capacity], 0xAB);  // beyond the source's table
}

TEST(PicHeader, CopyIntoSmallerTableIsRefused) {
  // The capacities decide: 101 does not fit into 100, although the line width of the source is
  // still 0.
  owned_record src(1, 101);
  src->Wf = 77;
  owned_record dst(1, 100);
  EXPECT_EQ(pic_header_copy(dst.ptr, src.ptr), -74);
  // Still zero, so the size check comes before any header value is copied.
  EXPECT_EQ(dst->Wf, 0u);
}

struct assign_case {
  std::string name;
  u32 mode;
  u32 dst_capacity;
  u32 src_capacity;
  u32 src_line_width;
  ret_code expected;
  bool replaced;
  u32 capacity_after;
};

class PicHeaderAssign : public ::testing::TestWithParam<assign_case> {};

// The capacity needed is the larger of the source's capacity and its line width. With 64 and 100,
// a destination of 50 grows to 100 in mode 1. Mode 0 refuses when that does not fit, and mode 2
// also replaces a table that is larger than needed, 200 becoming 100.
TEST_P(PicHeaderAssign, ReplacesAsTheModeSays) {
  const assign_case& c = GetParam();
  owned_record src(c.mode, c.src_capacity);
  src->line_width = c.src_line_width;
  src->Wf = 1234;
  // Marks the last element of the source table, so that a copy which stops early is noticed.
  if (c.src_capacity > 0) src->sig_group_size[c.src_capacity - 1] = 7;
  owned_record dst(c.mode, c.dst_capacity);
  const auto before = reinterpret_cast<std::uintptr_t>(dst.ptr);

  EXPECT_EQ(pic_header_assign(&dst.ptr, src.ptr), c.expected);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dst.ptr) != before, c.replaced);
  EXPECT_EQ(dst->aux_capacity, c.capacity_after);
  if (c.expected == 0) {
    EXPECT_EQ(dst->Wf, 1234u);
    EXPECT_EQ(dst->line_width, c.src_line_width);
    if (c.src_capacity > 0) {
      EXPECT_EQ(dst->sig_group_size[c.src_capacity - 1], 7);
    }
  } else {
    // A refused assignment leaves the header values of the destination as they were.
    EXPECT_EQ(dst->Wf, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PicHeader, PicHeaderAssign,
                         ::testing::Values(assign_case{"mode0_fits", 0, 100, 100, 80, 0, false, 100},
                                           assign_case{"mode0_larger_kept", 0, 200, 100, 80, 0, false, 200},
                                           assign_case{"mode0_too_small", 0, 50, 100, 80, -72, false, 50},
                                           assign_case{"mode0_line_width_too_large", 0, 100, 100, 120, -72, false, 100},
                                           assign_case{"mode1_grows", 1, 50, 100, 80, 0, true, 100},
                                           assign_case{"mode1_grows_to_line_width", 1, 50, 64, 100, 0, true, 100},
                                           assign_case{"mode1_larger_kept", 1, 200, 100, 80, 0, false, 200},
                                           assign_case{"mode2_equal_kept", 2, 100, 100, 80, 0, false, 100},
                                           assign_case{"mode2_shrinks", 2, 200, 100, 80, 0, true, 100},
                                           assign_case{"mode2_grows", 2, 50, 100, 80, 0, true, 100},
                                           assign_case{"unknown_mode_grows_like_mode1", 5, 50, 100, 80, 0, true, 100},
                                           assign_case{"unknown_mode_does_not_shrink", 5, 200, 100, 80, 0, false, 200}),
                         [](const auto& info) { return info.param.name; });

// Every field gets a nonzero value first, so that both a missed clear and a clear too many become
// visible.
TEST(PicHeader, ClearExtensionFieldsClearsOnlyThem) {
  owned_record record(1, 16);
  pic_header* h = record.ptr;
  h->flags = 0xFFFFFFFFu;
  h->Cpih = 1;
  h->profile = 9;
  h->Lcod = 77;
  for (u32& flag : h->no_decomposition) flag = 1;
  h->nlt_present = 1;
  h->nlt_type = 2;
  h->nlt_param_bits = 12;
  h->nlt_bw = 16;
  h->nlt_gamma = 2.0;
  for (u32& p : h->nlt_param) p = 5;
  h->cfa_flag1 = h->cfa_flag2 = h->cfa_flag3 = 1;
  h->cfa = 2;

  pic_header_clear_extension_fields(h);
  // Bit 0 and bits 12 to 15 are cleared and the others survive, so all ones become 0xFFFF0FFE.
  EXPECT_EQ(h->flags, 0xFFFFFFFFu & ~(1u | 0xF000u));
  EXPECT_EQ(h->Cpih, 1);
  EXPECT_EQ(h->profile, 9u);
  EXPECT_EQ(h->Lcod, 77u);
  for (u32 flag : h->no_decomposition) EXPECT_EQ(flag, 0u);
  EXPECT_EQ(h->nlt_present, 0);
  EXPECT_EQ(h->nlt_type, 0);
  EXPECT_EQ(h->nlt_param_bits, 0u);
  EXPECT_EQ(h->nlt_bw, 0u);
  EXPECT_EQ(h->nlt_gamma, 0.0);
  for (u32 p : h->nlt_param) EXPECT_EQ(p, 0u);
  // The OR of the four fields is zero only if each of them is zero.
  EXPECT_EQ(h->cfa_flag1 | h->cfa_flag2 | h->cfa_flag3 | h->cfa, 0u);
}

// The destructor of owned_record relies on this when its pointer is null.
TEST(PicHeader, FreeAcceptsNull) { pic_header_free(nullptr); }

}  // namespace
}  // namespace zorvik
