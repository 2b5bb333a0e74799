// The byte-level packet fixtures (packet_fixtures.h) on the baseline build:
// its bit readers, its plane reader of four 32-bit lanes and its packet
// decoders, instantiated here with the baseline flags.
#include <gtest/gtest.h>

#include "packet_fixtures.h"
#include "support/packet_fixtures_runner.h"

namespace zorvik::test {
namespace {

const packet_fixture_build kBaseline = {
    "baseline",
    run_fixture_gclis<build_base>,
    run_fixture_precincts<build_base>,
    run_fixture_packet<build_base>,
};

TEST(PacketFixtures, GcliModes) { check_gcli_modes(kBaseline); }

TEST(PacketFixtures, PrecinctAndPacketHeaders) { check_precinct_and_packet_headers(kBaseline); }

TEST(PacketFixtures, PrecinctOverrunsItsLength) { check_precinct_overruns_its_length(kBaseline); }

TEST(PacketFixtures, DataAndSigns) { check_data_and_signs(kBaseline); }

}  // namespace
}  // namespace zorvik::test
