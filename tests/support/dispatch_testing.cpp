/*
 * Swaps the functions held by the kernel dispatch table. Tests store their own slice decoder into
 * one entry or into all six, and a reset stores every resolver again, which undoes those
 * overrides. The stores are relaxed: each is atomic, but they order no other memory.
 */
#include "support/dispatch_testing.h"

#include "dispatch/dispatch_table.h"

namespace zorvik::test {

void dispatch_reset_table() {
// The list expands this macro once per entry, so an entry added there is reset here too.
#define ZORVIK_DISPATCH_ENTRY(name, ...) kernel_dispatch_table::name.store(name##_resolve, std::memory_order_relaxed);
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY
}

void dispatch_override_slice_decoder(slice_decoder_entry entry, test_slice_decoder fn) {
  namespace table = kernel_dispatch_table;
  switch (entry) {
    case slice_decoder_entry::nly2_proxy: table::slice_decoder_nly2_proxy.store(fn, std::memory_order_relaxed); break;
    case slice_decoder_entry::nly2_full: table::slice_decoder_nly2_full.store(fn, std::memory_order_relaxed); break;
    case slice_decoder_entry::nly1_proxy: table::slice_decoder_nly1_proxy.store(fn, std::memory_order_relaxed); break;
    case slice_decoder_entry::nly1_full: table::slice_decoder_nly1_full.store(fn, std::memory_order_relaxed); break;
    case slice_decoder_entry::rdd35_proxy: table::slice_decoder_rdd35_proxy.store(fn, std::memory_order_relaxed); break;
    case slice_decoder_entry::rdd35_full: table::slice_decoder_rdd35_full.store(fn, std::memory_order_relaxed); break;
  }
}

scoped_slice_decoders::scoped_slice_decoders(test_slice_decoder fn) {
  for (u32 e = 0; e < kSliceDecoderEntries; ++e)
    dispatch_override_slice_decoder(static_cast<slice_decoder_entry>(e), fn);
}

// Resets the whole table instead of restoring what it held, so an override made before this object
// is lost too.
scoped_slice_decoders::~scoped_slice_decoders() { dispatch_reset_table(); }

}  // namespace zorvik::test
