// The packet fixtures' entry points, AVX2 build: the calls of
// packet_fixtures_runner.h instantiated with build_avx2, so that they run the
// wide plane reader, the paired reads and the AVX2 bit readers. The checks
// live in tests/slice/packet_fixtures_avx2_test.cpp, compiled with the baseline flags,
// which calls these only on a CPU that has AVX2.
//
// It holds no test registration and no other code that runs before a test
// calls it.
#include "support/packet_fixtures_runner.h"

namespace zorvik::test {

fixture_gcli_run packet_fixture_gclis_avx2(const packet_job& job, const u8* body, u64 sig_bytes, u64 body_bytes,
                                           bool raw) {
  return run_fixture_gclis<build_avx2>(job, body, sig_bytes, body_bytes, raw);
}

void packet_fixture_precincts_avx2(const pic_header& h, const u8* data, u64 size, i32 skip_bits, u32 first_index,
                                   u32 count, precinct_record* record, fixture_precinct_run* runs) {
  run_fixture_precincts<build_avx2>(h, data, size, skip_bits, first_index, count, record, runs);
}

fixture_packet_run packet_fixture_packet_avx2(const packet_job& job, const u8* gcli_start, const u8* data_start,
                                              const u8* sign_start, const u8* end, u32 sign_bits, i32* coeffs) {
  return run_fixture_packet<build_avx2>(job, gcli_start, data_start, sign_start, end, sign_bits, coeffs);
}

}  // namespace zorvik::test
