// Harness rows of this kernel family; filled in as its builds are written.
#include "support/kernel_harness.h"

namespace zorvik::test {

std::vector<kernel_row> analysis_rows() { return {}; }

}  // namespace zorvik::test
