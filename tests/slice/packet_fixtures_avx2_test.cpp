// The byte-level packet fixtures (packet_fixtures.h) on the AVX2 build: the
// same rows through its bit readers, its wide plane reader (with the paired
// reads under the uniform dequantiser and separate signs) and its packet
// decoders.
//
// This file is compiled with the baseline flags; it reaches the AVX2 build
// through the plain entry points of support/packet_fixtures_avx2.cpp,
// compiled with the AVX2 flags, and skips the build when the CPU lacks it.
#include <gtest/gtest.h>

#include "packet_fixtures.h"
#include "support/kernel_harness.h"
#include "support/packet_fixtures_runner.h"

namespace zorvik::test {
namespace {

struct vector_build {
  isa needs;
  packet_fixture_build calls;
};

const vector_build kVectorBuilds[] = {
    {isa::avx2, {"avx2", packet_fixture_gclis_avx2, packet_fixture_precincts_avx2, packet_fixture_packet_avx2}},
};

void PrintTo(const vector_build& build, std::ostream* os) { *os << build.calls.name; }

class PacketFixturesVector : public ::testing::TestWithParam<vector_build> {
 public:
  void SetUp() override {
    if (!cpu_has(GetParam().needs)) {
      GTEST_SKIP() << "this CPU lacks the " << isa_name(GetParam().needs) << " instruction set; "
                   << GetParam().calls.name << " build not tested";
    }
  }
};

TEST_P(PacketFixturesVector, GcliModes) { check_gcli_modes(GetParam().calls); }

TEST_P(PacketFixturesVector, PrecinctAndPacketHeaders) { check_precinct_and_packet_headers(GetParam().calls); }

TEST_P(PacketFixturesVector, PrecinctOverrunsItsLength) { check_precinct_overruns_its_length(GetParam().calls); }

TEST_P(PacketFixturesVector, DataAndSigns) { check_data_and_signs(GetParam().calls); }

INSTANTIATE_TEST_SUITE_P(Builds, PacketFixturesVector, ::testing::ValuesIn(kVectorBuilds),
                         [](const ::testing::TestParamInfo<vector_build>& info) {
                           return std::string(info.param.calls.name);
                         });

}  // namespace
}  // namespace zorvik::test
