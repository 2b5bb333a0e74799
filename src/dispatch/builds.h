// Tag types naming the three builds. Code written once as a template over a
// build tag is instantiated in one source file per build, compiled with that
// build's instruction set only, so no build's copy can reach another build's
// caller.
#pragma once

namespace zorvik {

struct build_base {
  static constexpr const char* name = "baseline";
};
struct build_avx2 {
  static constexpr const char* name = "avx2";
};
struct build_avx512 {
  static constexpr const char* name = "avx512";
};

}  // namespace zorvik
