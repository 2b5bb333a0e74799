// Test-only control of the kernel dispatch table; the library never resets
// an entry.
#pragma once
#include "base/base.h"

namespace zorvik {
struct slice_job_args;
}

namespace zorvik::test {

// Puts every entry back to its resolver, so that its next call resolves again
// with the flags of that moment.
void dispatch_reset_table();

// The six slice-decoder entries, in the order of the dispatch list.
enum class slice_decoder_entry : u32 {
  nly2_proxy,
  nly2_full,
  nly1_proxy,
  nly1_full,
  rdd35_proxy,
  rdd35_full,
};
inline constexpr u32 kSliceDecoderEntries = 6;

using test_slice_decoder = i32 (*)(u32 thread_index, u32 slot_index, slice_job_args* args);

// Stores a test function into one slice-decoder entry, so that slice jobs run
// it in place of a decoder, until dispatch_reset_table.
void dispatch_override_slice_decoder(slice_decoder_entry entry, test_slice_decoder fn);

// Stores `fn` into all six slice-decoder entries for the life of the object,
// then puts every entry back to its resolver.
class scoped_slice_decoders {
 public:
  explicit scoped_slice_decoders(test_slice_decoder fn);
  ~scoped_slice_decoders();
  scoped_slice_decoders(const scoped_slice_decoders&) = delete;
  scoped_slice_decoders& operator=(const scoped_slice_decoders&) = delete;
};

}  // namespace zorvik::test
