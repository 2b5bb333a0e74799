// The AVX-512 kernels over the emulated 512-bit intrinsics: every "avx512"
// row of the writer, colour-writer, input-reader and packing families (this
// file and the rows are compiled over avx512_emulation.h, so the rows point
// at the emulated entries) against its family's reference model, and the
// AVX-512 count of a dropped band line's bits against the formula. The
// emulated code needs AVX2 for its 128- and 256-bit intrinsics.
//
// The AVX-512 slice decoders are checked by the slice decoders' build test
// (slice/slice_decoder_builds_test.cpp), which this program compiles again
// over the emulation, so that its AVX-512 rows run the emulated decoders.
//
// A pass here says the AVX-512 sources compute what they should; it does not
// replace their rows in the main test program, which run the real AVX-512
// build where the processor has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/kernel_harness.h"
#include "support/packet_groups_harness.h"

namespace zorvik::test {

void PrintTo(const kernel_row& row, std::ostream* os) { *os << row.kernel << " " << row.build; }

namespace {

std::vector<kernel_row> emulated_rows() {
  std::vector<kernel_row> rows;
  for (const std::vector<kernel_row>& family :
       {plane_and_packed_writer_rows(), colour_writer_rows(), input_reader_rows(), encoder_packing_rows()}) {
    for (const kernel_row& row : family) {
      if (std::string(row.build) == "avx512") rows.push_back(row);
    }
  }
  return rows;
}

class EmulatedAvx512 : public ::testing::TestWithParam<kernel_row> {
 protected:
  void SetUp() override {
    if (!cpu_has(isa::avx2)) GTEST_SKIP() << "the emulated AVX-512 kernels need AVX2";
  }
};

TEST_P(EmulatedAvx512, RowAgreesWithItsReference) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) EXPECT_EQ(GetParam().check(seed), "") << GetParam().kernel;
}

INSTANTIATE_TEST_SUITE_P(Rows, EmulatedAvx512, ::testing::ValuesIn(emulated_rows()),
                         [](const ::testing::TestParamInfo<kernel_row>& info) {
                           return std::string(info.param.kernel);
                         });

// Every family has AVX-512 rows; a family that lost them (a rename missed in
// the emulation header) would otherwise pass by testing nothing.
TEST(EmulatedAvx512Rows, EveryFamilyHasRows) {
  for (const std::vector<kernel_row>& family :
       {plane_and_packed_writer_rows(), colour_writer_rows(), input_reader_rows(), encoder_packing_rows()}) {
    EXPECT_TRUE(std::any_of(family.begin(), family.end(),
                            [](const kernel_row& r) { return std::string(r.build) == "avx512"; }));
  }
}

// The bits of a dropped band line with inline signs: m + 1 per group with m
// = GCLI - T of 1 to 15, -1 once a group has more, at widths around the
// 64-group blocks, read from just before an inaccessible page.
TEST(EmulatedAvx512DroppedLineBits, EqualTheFormula) {
  if (!cpu_has(isa::avx2)) GTEST_SKIP() << "the emulated AVX-512 count needs AVX2";
  std::mt19937 rng(5);
  for (const u32 width : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 1030u}) {
    for (const u32 T : {0u, 4u, 15u}) {
      for (int round = 0; round < 6; ++round) {
        std::vector<u8> gclis(width);
        for (u8& g : gclis) g = u8(rng() % 3 == 0 ? rng() % (T + 1) : T + rng() % 16);
        if (width > 0 && round % 3 == 2) gclis[rng() % width] = u8(T + 16 + rng() % 8);
        i64 want = 0;
        for (const u8 g : gclis) {
          const i32 m = i32(g) - i32(T);
          if (m > 15) want = -1;
          if (want >= 0 && m >= 1) want += m + 1;
        }
        EXPECT_EQ(coded_bits_avx512(gclis.data(), width, T), want) << "width " << width << ", T " << T;
      }
    }
  }
}

}  // namespace
}  // namespace zorvik::test
