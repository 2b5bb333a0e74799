// Test-only control of the kernel dispatch table; the library never resets
// an entry.
#pragma once

namespace zorvik::test {

// Puts every entry back to its resolver, so that its next call resolves again
// with the flags of that moment.
void dispatch_reset_table();

}  // namespace zorvik::test
