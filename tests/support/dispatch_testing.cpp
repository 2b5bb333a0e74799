#include "support/dispatch_testing.h"

#include "dispatch/dispatch_table.h"

namespace zorvik::test {

void dispatch_reset_table() {
#define ZORVIK_DISPATCH_ENTRY(name, ...) \
  kernel_dispatch_table::name.store(name##_resolve, std::memory_order_relaxed);
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY
}

}  // namespace zorvik::test
