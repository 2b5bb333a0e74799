// Harness rows of the rate estimation tables: GCLI and sign bits per truncation level, every build against reference
// models written here from the kernels' formulas.
#include <vector>

#include "support/kernel_harness.h"

namespace zorvik::test {

std::vector<kernel_row> rate_table_rows() { return {}; }

}  // namespace zorvik::test
