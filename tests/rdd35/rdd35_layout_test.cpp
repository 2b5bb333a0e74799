// The band and packet layout of the RDD35 family (profiles 1 and 2): both
// lines of a two-line precinct carry every horizontal level, the band lines
// of precinct line s start s x line_width samples into the precinct, and the
// precinct header is 40 bits plus 36 per packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "decoder/layout.h"

namespace zorvik {
namespace {

struct owned_record {
  pic_header* ptr = pic_header_alloc(1, 0);
  ~owned_record() { pic_header_free(ptr); }
  pic_header* operator->() const { return ptr; }
};

struct rdd35_shape {
  u32 profile;
  u32 Wf, Nc, NLx, NLy, Ppoc;
  bool chroma_422;
};

void set_shape(pic_header* h, const rdd35_shape& s) {
  h->Wf = s.Wf;
  h->Hf = 64;
  h->Nc = s.Nc;
  h->NLx_plus_1 = s.NLx + 1;
  h->NLy_plus_1 = s.NLy + 1;
  h->precinct_height = 1u << s.NLy;
  h->Ppoc = s.Ppoc;
  h->profile = s.profile;
  h->flags = PIC_FLAG_VERTICAL_PREDICTION | (s.chroma_422 ? u32{PIC_FLAG_CHROMA_422} : 0u);
}

std::vector<u32> wgt_bands(const pic_header* h) { return std::vector<u32>(h->wgt_band, h->wgt_band + h->Nb); }
std::vector<u32> packet_levels(const pic_header* h) {
  return std::vector<u32>(h->packet_level, h->packet_level + h->packet_count);
}
std::vector<u32> line_offsets(const pic_header* h, u32 c, u32 y) {
  std::vector<u32> out;
  for (i8 e : h->line_entry[c][y]) {
    if (e >= 0) out.push_back(h->entry_pos[e].group_offset);
  }
  return out;
}

// Values worked out by hand from the layout rules; an empty list is not checked.
struct layout_case {
  std::string name;
  rdd35_shape shape;
  u32 entries, packets, nb, line_width, header_bits;
  std::vector<u32> packet_level;
  std::vector<u32> wgt_band;
  std::vector<u32> line1_offsets_c0;  // group offsets of component 0's entries in precinct line 1
  std::vector<u32> level_length_c0_v1;
};

const layout_case kCases[] = {
    {"ppoc1_1920_444",
     {1, 1920, 3, 5, 1, 1, false},
     36,
     6,
     36,
     5760,
     40 + 36 * 6,
     {0, 0, 0, 1, 1, 1},
     {0, 1, 2, 3, 4,  5,  18, 19, 20, 21, 22, 23, 36, 37, 38, 39, 40, 41,
      6, 7, 8, 9, 10, 11, 24, 25, 26, 27, 28, 29, 42, 43, 44, 45, 46, 47},
     {1440, 1455, 1470, 1500, 1560, 1680},
     {1920, 960, 480, 240, 120, 60}},
    {"ppoc0_1920_444_profile2",
     {2, 1920, 3, 5, 1, 0, false},
     36,
     4,
     36,
     5760,
     40 + 36 * 4,
     {0, 1, 1, 1},
     {0, 18, 36, 1, 19, 37, 2, 20, 38, 3, 21, 39, 4,  22, 40, 5,  23, 41,
      6, 24, 42, 7, 25, 43, 8, 26, 44, 9, 27, 45, 10, 28, 46, 11, 29, 47},
     {1440, 1455, 1470, 1500, 1560, 1680},
     {1920, 960, 480, 240, 120, 60}},
    // 64 wide, 4:2:2, three levels: luma bands 2, 2, 4, 8 groups, chroma
    // (32 samples) 1, 1, 2, 4; half widths 32 each, line width 192.
    {"ppoc3_64_422",
     {1, 64, 3, 3, 1, 3, true},
     24,
     2,
     24,
     192,
     40 + 36 * 2,
     {0, 1},
     {},
     {48, 50, 52, 56},
     {64, 32, 16, 8}},
};

class Rdd35Layout : public ::testing::TestWithParam<layout_case> {};

TEST_P(Rdd35Layout, WorkedValues) {
  const layout_case& c = GetParam();
  owned_record r;
  set_shape(r.ptr, c.shape);
  ASSERT_EQ(pic_header_derive_layout(&r.ptr), 0);
  EXPECT_EQ(r->entry_count, c.entries);
  EXPECT_EQ(r->packet_count, c.packets);
  EXPECT_EQ(r->Nb, c.nb);
  EXPECT_EQ(r->line_width, c.line_width);
  EXPECT_EQ(r->precinct_header_bits, c.header_bits);
  EXPECT_EQ(packet_levels(r.ptr), c.packet_level);
  if (!c.wgt_band.empty()) EXPECT_EQ(wgt_bands(r.ptr), c.wgt_band);
  EXPECT_EQ(line_offsets(r.ptr, 0, 1), c.line1_offsets_c0);
  const u32 levels = c.shape.NLx;
  std::vector<u32> lengths(r->level_length[0][1], r->level_length[0][1] + levels + 1);
  EXPECT_EQ(lengths, c.level_length_c0_v1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Rdd35Layout, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Every component of precinct line 1 mirrors its line 0: the same band widths,
// placed one line width (in code groups) further on, and every band has one
// line per precinct, so every entry is its own partner.
TEST(Rdd35LayoutLines, LineOneMirrorsLineZero) {
  for (u32 ppoc : {0u, 1u, 3u}) {
    for (bool chroma_422 : {false, true}) {
      owned_record r;
      set_shape(r.ptr, {1, 719, 3, 4, 1, ppoc, chroma_422});
      ASSERT_EQ(pic_header_derive_layout(&r.ptr), 0) << ppoc;
      for (u32 c = 0; c < 3; ++c) {
        const std::vector<u32> line0 = line_offsets(r.ptr, c, 0);
        const std::vector<u32> line1 = line_offsets(r.ptr, c, 1);
        ASSERT_EQ(line0.size(), 5u);
        ASSERT_EQ(line1.size(), 5u);
        for (size_t i = 0; i < line0.size(); ++i) EXPECT_EQ(line1[i], line0[i] + r->line_width / 4) << ppoc << c;
        for (u32 j = 0; j <= 4; ++j) EXPECT_EQ(r->level_length[c][1][j], r->level_length[c][0][j]);
      }
      for (u32 e = 0; e < r->entry_count; ++e) EXPECT_EQ(r->entry_partner[e], e);
    }
  }
}

// The RDD35 family has two-line precincts only; other profile values stay
// refused as before.
TEST(Rdd35LayoutRefusals, ShapesTheDecodersCannotRead) {
  struct refusal {
    rdd35_shape shape;
    ret_code rc;
  };
  const refusal cases[] = {
      {{1, 256, 3, 5, 2, 0, false}, RC_LAYOUT_PROGRESSION_NEEDS_NLY1},
      {{2, 256, 3, 5, 2, 0, false}, RC_LAYOUT_PROGRESSION_NEEDS_NLY1},
      {{3, 256, 3, 5, 1, 0, false}, RC_LAYOUT_BAD_PROGRESSION},
      {{1, 256, 3, 5, 1, 2, false}, RC_LAYOUT_BAD_PROGRESSION},
  };
  for (const refusal& c : cases) {
    owned_record r;
    set_shape(r.ptr, c.shape);
    EXPECT_EQ(pic_header_derive_layout(&r.ptr), c.rc) << c.shape.profile << " " << c.shape.NLy;
  }
}

}  // namespace
}  // namespace zorvik
