// The wide plane reader's test entry points, AVX-512 build.
#include "support/plane_reader_wide_harness_impl.h"

namespace zorvik::test {

wide_reader_snapshot plane_reader_wide_run_avx512(const u8* start, i32 length, const u8* end, const wide_step* steps,
                                                  std::size_t count, wide_step_result* results) {
  return run_script<build_avx512>(start, length, end, steps, count, results);
}

void plane_apply_signs_pair_avx512(i32 groups[8], bitreader* signs) {
  plane_apply_signs_pair_t<build_avx512>(groups, signs);
}

}  // namespace zorvik::test
