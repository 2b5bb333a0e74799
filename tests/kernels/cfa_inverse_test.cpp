// Worked examples of the whole-frame colour-filter-array reconstruction on
// every build this CPU runs; the harness compares the builds with the
// reference model over many more inputs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/ret_codes.h"
#include "decoder/nlt_table.h"
#include "dispatch/dispatch_table.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

using pass_fn = decltype(cfa_inverse_pass);
using output_fn = decltype(cfa_inverse_output);
using picture_fn = decltype(cfa_inverse_picture);

struct cfa_build {
  const char* name;
  isa needs;
  pass_fn* pass;
  output_fn* output;
  picture_fn* picture;
};

const cfa_build kBuilds[] = {
    {"baseline", isa::base, &cfa_inverse_pass, &cfa_inverse_output, &cfa_inverse_picture},
    {"avx2", isa::avx2, &cfa_inverse_pass_avx2, &cfa_inverse_output_avx2, &cfa_inverse_picture_avx2},
};

class CfaInverse : public ::testing::TestWithParam<cfa_build> {
 protected:
  void SetUp() override {
    if (!cpu_has(GetParam().needs)) GTEST_SKIP() << "this CPU lacks " << isa_name(GetParam().needs);
  }
};

// The 1 x 1 picture Q = 100, P = 8, S = -8, R = 4: T = 98, G0 = 98,
// G1 = 102, A = 108, B = 92.
struct one_cell {
  i32 p = 8, q = 100, r = 4, s = -8;
  i32 g0 = 0, g1 = 0;
};

// A begin-stripe callback over one line of `bytes` bytes.
struct one_line {
  std::array<u16, 4> samples{};
  static u8* begin(u32, u32, i32, u64, void* user) {
    return reinterpret_cast<u8*>(static_cast<one_line*>(user)->samples.data());
  }
};

TEST_P(CfaInverse, WorkedOneByOnePicture) {
  const cfa_build& b = GetParam();
  one_cell c;
  b.pass(&c.p, &c.q, &c.r, &c.s, &c.g0, &c.g1, 1, 1, 1, 1, 1, 1);
  EXPECT_EQ(c.g0, 98);
  EXPECT_EQ(c.g1, 102);

  one_line line;
  nlt_table no_table{0, nullptr};
  const u8 flag = 0;
  // s = 0, d = 16: the mid-level is 32768.
  EXPECT_EQ(b.output(&c.p, &c.g0, &c.g1, &c.s, 0, &one_line::begin, nullptr, &line, 0, 1, 1, 1, 1, 2, 2, 1, 1,
                     &no_table, &flag, 0, 16),
            0);
  EXPECT_EQ(line.samples, (std::array<u16, 4>{32876, 32866, 32870, 32860}));

  std::array<u16, 4> whole{};
  std::array<i32, 2> scratch{};
  EXPECT_EQ(b.picture(&c.p, &c.q, &c.r, &c.s, scratch.data(), reinterpret_cast<u8*>(whole.data()), 1, 1, 1, 2,
                      &no_table, &flag, 0, 16),
            0);
  EXPECT_EQ(whole, line.samples);
}

// With the flag set, each site value plus the mid-level indexes the table,
// clamped to it: below 0 reads entry 0, at or past the count the last entry.
// A table without entries is never read, whatever the flag says: its
// samples come out as without a table.
TEST_P(CfaInverse, TableIndexIsClampedAndAnEmptyTableIsNotApplied) {
  const cfa_build& b = GetParam();
  // P = S = 0 and both green planes g.
  const i32 zero = 0;
  std::vector<u32> entries(32770);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<u32>((i * 7) % 50000);
  const nlt_table table{static_cast<i32>(entries.size()), entries.data()};
  const u8 on = 1;
  struct table_case {
    i32 site;   // site value; s = 0, d = 16 add the mid-level 32768
    u32 index;  // the entry it must read
  };
  for (const table_case& tc : {table_case{-32769, 0}, table_case{-40000, 0}, table_case{INT32_MIN + 5, 0},
                               table_case{-32768, 0}, table_case{-1, 32767}, table_case{1, 32769}, table_case{2, 32769},
                               table_case{1000, 32769}, table_case{INT32_MAX - 40000, 32769}}) {
    one_line line;
    const i32 g = tc.site;
    ASSERT_EQ(b.output(&zero, &g, &g, &zero, 0, &one_line::begin, nullptr, &line, 0, 1, 1, 1, 1, 2, 2, 1, 1, &table,
                       &on, 0, 16),
              0);
    // The green sites are the green values themselves.
    const u16 expected = static_cast<u16>(entries[tc.index]);
    EXPECT_EQ(line.samples[1], expected) << "site value " << tc.site;
    EXPECT_EQ(line.samples[2], expected) << "site value " << tc.site;
  }

  const nlt_table empty{0, nullptr};
  one_line line;
  const i32 g = 5;
  ASSERT_EQ(b.output(&zero, &g, &g, &zero, 0, &one_line::begin, nullptr, &line, 0, 1, 1, 1, 1, 2, 2, 1, 1, &empty, &on,
                     0, 16),
            0);
  EXPECT_EQ(line.samples, (std::array<u16, 4>{32773, 32773, 32773, 32773}));
}

// The whole-picture form places component row Y's two mosaic rows at
// 4 x mosaic width x Y bytes, the second mosaic-width samples after the
// first, and leaves the samples between them alone: here two rows of the
// one-cell example (equal rows give the same sites) in a mosaic four samples
// wide. A null destination has no lines: every row fails with -43949.
TEST_P(CfaInverse, PictureRowsSitMosaicWidthApartAndANullDestinationFails) {
  const cfa_build& b = GetParam();
  const std::array<i32, 2> p{8, 8}, q{100, 100}, r{4, 4}, s{-8, -8};
  std::array<i32, 4> scratch{};
  const nlt_table no_table{0, nullptr};
  const u8 flag = 0;
  constexpr u16 kCanary = 0xA5A5;
  std::array<u16, 16> mosaic;
  mosaic.fill(kCanary);
  ASSERT_EQ(b.picture(p.data(), q.data(), r.data(), s.data(), scratch.data(), reinterpret_cast<u8*>(mosaic.data()), 1,
                      2, 1, 4, &no_table, &flag, 0, 16),
            0);
  const u16 c = kCanary;
  EXPECT_EQ(mosaic, (std::array<u16, 16>{32876, 32866, c, c, 32870, 32860, c, c,  //
                                         32876, 32866, c, c, 32870, 32860, c, c}));

  EXPECT_EQ(
      b.picture(p.data(), q.data(), r.data(), s.data(), scratch.data(), nullptr, 1, 2, 1, 4, &no_table, &flag, 0, 16),
      RC_BEGIN_STRIPE_RETURNED_NULL);
}

std::string build_name(const ::testing::TestParamInfo<cfa_build>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Builds, CfaInverse, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace zorvik::test
