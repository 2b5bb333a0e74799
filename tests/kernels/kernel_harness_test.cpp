// Every build of every kernel the CPU supports against its reference model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "support/kernel_harness.h"

namespace zorvik::test {

// Names a row in test listings instead of dumping its bytes.
void PrintTo(const kernel_row& row, std::ostream* os) { *os << row.kernel << " " << row.build; }

namespace {

std::uint64_t harness_seed() {
  if (const char* fixed = std::getenv("ZORVIK_KERNEL_SEED")) return std::strtoull(fixed, nullptr, 10);
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

class KernelHarness : public ::testing::TestWithParam<kernel_row> {};

TEST_P(KernelHarness, MatchesReferenceModel) {
  const kernel_row& row = GetParam();
  if (!cpu_has(row.needs)) GTEST_SKIP() << "this CPU lacks " << isa_name(row.needs) << " for " << row.kernel;
  const std::uint64_t seed = harness_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set ZORVIK_KERNEL_SEED to repeat)");
  EXPECT_EQ(row.check(seed), "");
}

std::string row_name(const ::testing::TestParamInfo<kernel_row>& info) {
  return std::string(info.param.kernel) + "_" + info.param.build;
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelHarness, ::testing::ValuesIn(all_kernel_rows()), row_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelHarness);

}  // namespace
}  // namespace zorvik::test
