// One GCLI decoding call per build for the GCLI decoder's build tests
// (gcli_decoder_test.cpp): the band line's readers are opened over the
// significance and GCLI ranges and moved on by a given number of bits, the
// entry is decoded with the build's own readers and decoders, and the
// readers are described afterwards: their positions, whether their state
// equals a fresh reader skipped to that position, and the 64 bits they
// deliver next.
//
// The template sits in an unnamed namespace and uses no standard-library
// templates, so each build's copy is compiled with that build's instruction
// set only: the baseline copy in gcli_decoder_test.cpp, the AVX2 and AVX-512
// copies in gcli_decoder_entries_avx2.cpp and gcli_decoder_entries_avx512.cpp.
#pragma once
#include "base/base.h"
#include "dispatch/builds.h"
#include "slice/bitreader.h"
#include "slice/gcli_decoder.h"
#include "slice/packet_job.h"

namespace zorvik::test {

// A byte range read from `skip` bits past its start.
struct gcli_test_range {
  const u8* start;
  u64 bytes;
  u32 skip;
};

// A reader after the call.
struct gcli_reader_after {
  i64 position;          // bits from the range's start
  bool same_as_skipped;  // cache, valid bits and word address as a fresh reader skipped there
  u32 following[2];      // the next 64 bits it delivers
};

struct gcli_entry_run {
  i32 rc;
  gcli_reader_after sig;
  gcli_reader_after gcli;
};

using gcli_entry_fn = gcli_entry_run (*)(const packet_job& job, gcli_test_range sig, gcli_test_range gcli, u32 entry,
                                         bool raw);

// The vector builds' entry points; call only on a CPU that has the build.
gcli_entry_run gcli_entry_avx2(const packet_job& job, gcli_test_range sig, gcli_test_range gcli, u32 entry, bool raw);
gcli_entry_run gcli_entry_avx512(const packet_job& job, gcli_test_range sig, gcli_test_range gcli, u32 entry, bool raw);

namespace {

template <class Build>
void open_test_reader(bitreader* r, gcli_test_range range) {
  bitreader_init_range_t<Build>(r, range.start, range.bytes);
  bitreader_skip_t<Build>(r, static_cast<i32>(range.skip));
}

template <class Build>
gcli_reader_after describe_reader(const bitreader& r, gcli_test_range range) {
  gcli_reader_after after{};
  after.position = bitreader_position_t<Build>(&r, range.start);
  bitreader skipped;
  bitreader_init_range_t<Build>(&skipped, range.start, range.bytes);
  bitreader_skip_t<Build>(&skipped, static_cast<i32>(after.position));
  after.same_as_skipped = r.cache == skipped.cache && r.bits == skipped.bits && r.next == skipped.next;
  bitreader rest = r;
  after.following[0] = bitreader_read_t<Build>(&rest, 32);
  after.following[1] = bitreader_read_t<Build>(&rest, 32);
  return after;
}

template <class Build>
gcli_entry_run run_gcli_entry(const packet_job& job, gcli_test_range sig, gcli_test_range gcli, u32 entry, bool raw) {
  bitreader sig_reader;
  bitreader gcli_reader;
  open_test_reader<Build>(&sig_reader, sig);
  open_test_reader<Build>(&gcli_reader, gcli);
  gcli_entry_run run{};
  run.rc = decode_entry_gclis_t<Build>(job, &sig_reader, &gcli_reader, entry, raw);
  run.sig = describe_reader<Build>(sig_reader, sig);
  run.gcli = describe_reader<Build>(gcli_reader, gcli);
  return run;
}

}  // namespace
}  // namespace zorvik::test
