// The builds a decoder can be capped to, as a test parameter: each row names
// the build, the instruction set it needs (as the kernel harness reads the
// processor) and the vector-extensions option that allows it. A suite that
// runs a decoder under each build takes a row as its parameter and skips the
// rows this processor lacks, so that a missing build shows as skipped for
// that build alone and the others pass or fail on their own.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "base/base.h"
#include "support/kernel_harness.h"
#include "zorvik.h"

namespace zorvik::test {

struct build_param {
  const char* name;  // "baseline", "avx2", "avx512"
  isa needs;
  u32 vector_extensions;  // the context option that allows the build
};

inline constexpr build_param kBuildParams[] = {
    {"baseline", isa::base, ZORVIK_VECTOR_BASELINE},
    {"avx2", isa::avx2, ZORVIK_VECTOR_UP_TO_AVX2},
    {"avx512", isa::avx512, ZORVIK_VECTOR_UP_TO_AVX512},
};

inline void PrintTo(const build_param& b, std::ostream* os) { *os << b.name; }

inline std::string build_param_name(const ::testing::TestParamInfo<build_param>& info) { return info.param.name; }

// Skips the running test when the processor lacks the build.
#define ZORVIK_SKIP_UNLESS_CPU_HAS(build)                                                                      \
  do {                                                                                                         \
    if (!::zorvik::test::cpu_has((build).needs)) {                                                             \
      GTEST_SKIP() << "this CPU lacks the " << ::zorvik::test::isa_name((build).needs) << " instruction set; " \
                   << (build).name << " build not tested";                                                     \
    }                                                                                                          \
  } while (0)

}  // namespace zorvik::test
