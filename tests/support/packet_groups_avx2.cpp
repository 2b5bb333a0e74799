// The band-line runs of packet_groups_harness.h, AVX2 build: the wide plane
// reader with the paired reads of code groups.
#include "slice/coded_bits.h"
#include "support/packet_groups_harness_impl.h"

namespace zorvik::test {

group_run packet_groups_run_avx2(const group_line& line, u8 all_zero_before, i32* coeffs) {
  return run_group_line<build_avx2>(line, all_zero_before, coeffs);
}

i64 coded_bits_avx2(const u8* gclis, u32 width, u32 T) { return coded_bits_of_groups_t<build_avx2>(gclis, width, T); }

}  // namespace zorvik::test
