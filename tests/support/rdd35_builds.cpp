// The RDD35 decoders of every build (rdd35_run.h). A file of its own, so that
// the emulated AVX-512 test program can compile it again over the emulated
// intrinsics and point its AVX-512 row at the emulated decoders.
#include "dispatch/cpu.h"
#include "dispatch/dispatch_table.h"
#include "support/rdd35_run.h"

namespace zorvik::test {

namespace {
bool always() { return true; }
bool avx2_usable() { return cpu_supports_avx2_build(cpu_read_registers()); }
bool avx512_usable() { return cpu_supports_avx512_build(cpu_read_registers()); }
}  // namespace

const std::vector<rdd35_build>& rdd35_builds() {
  static const std::vector<rdd35_build> builds = {
      {"baseline", always, slice_decoder_rdd35_proxy, slice_decoder_rdd35_full},
      {"avx2", avx2_usable, slice_decoder_rdd35_proxy_avx2, slice_decoder_rdd35_full_avx2},
      {"avx512", avx512_usable, slice_decoder_rdd35_proxy_avx512, slice_decoder_rdd35_full_avx512},
  };
  return builds;
}

}  // namespace zorvik::test
