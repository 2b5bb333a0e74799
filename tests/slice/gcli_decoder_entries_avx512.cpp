// The GCLI decoder's test entry point, AVX-512 build (gcli_decoder_runner.h). It
// holds no test registration and no code that runs before a test calls it.
#include "gcli_decoder_runner.h"

namespace zorvik::test {

gcli_entry_run gcli_entry_avx512(const packet_job& job, gcli_test_range sig, gcli_test_range gcli, u32 entry,
                                 bool raw) {
  return run_gcli_entry<build_avx512>(job, sig, gcli, entry, raw);
}

}  // namespace zorvik::test
