// The three packet-fixture calls (GCLI sub-packets, precinct walks, whole
// packets), written once over the build tag: each opens its readers the way
// the slice decoder opens them, makes the call with that build's readers and
// decoders, and hands back plain results for the checks in
// packet_fixtures.h.
//
// Every build's copy is compiled with that build's instruction set: the
// baseline copy in packet_fixtures_test.cpp, the AVX2 copy in
// packet_fixtures_avx2.cpp. The templates sit in an unnamed
// namespace and use no standard-library templates, so the linker can never
// hand one build's code to another build's caller; only the plain result
// records and the per-build entry points below are shared.
#pragma once
#include <cstdint>

#include "base/base.h"
#include "dispatch/builds.h"
#include "slice/bitreader.h"
#include "slice/packet_decoder.h"
#include "slice/plane_reader_family.h"
#include "slice/precinct_headers.h"
#include "slice/slice_records.h"

namespace zorvik::test {

// decode_gclis on a body of significance then GCLI sub-packet: its return
// code and where each reader stopped, in bits from the body's start.
struct fixture_gcli_run {
  i32 rc;
  i64 sig_bits;
  i64 gcli_bits;
};

// One parse_precinct call of a walk: its return code and the reader's
// position after it, in bits from the start of the data.
struct fixture_precinct_run {
  i32 rc;
  i64 position;
};

// decode_packet on one packet body: its return code and the bits each reader
// consumed from the start of its own sub-packet.
struct fixture_packet_run {
  i32 rc;
  i64 gcli_bits;
  i64 data_bits;
  i64 sign_bits;
};

// Reads the significance sub-packet at body (sig_bytes long) and the GCLI
// sub-packet behind it, body_bytes in all, for packet 0.
using fixture_gclis_fn = fixture_gcli_run (*)(const packet_job& job, const u8* body, u64 sig_bytes, u64 body_bytes,
                                              bool raw);
// Walks `count` precincts one after the other from skip_bits into the data,
// the first numbered first_index, each into *record; runs[k] belongs to the
// k-th call. The walk goes on after a failed call, as a caller may.
using fixture_precincts_fn = void (*)(const pic_header& h, const u8* data, u64 size, i32 skip_bits, u32 first_index,
                                      u32 count, precinct_record* record, fixture_precinct_run* runs);
// Decodes packet 0 (not raw) with sub-packets at gcli_start, data_start and
// sign_start, readable up to end, into the band line at coeffs.
using fixture_packet_fn = fixture_packet_run (*)(const packet_job& job, const u8* gcli_start, const u8* data_start,
                                                 const u8* sign_start, const u8* end, u32 sign_bits, i32* coeffs);

struct packet_fixture_build {
  const char* name;
  fixture_gclis_fn gclis;
  fixture_precincts_fn precincts;
  fixture_packet_fn packet;
};

// The AVX2 build's entry points (packet_fixtures_avx2.cpp); call
// only on a CPU that has AVX2.
fixture_gcli_run packet_fixture_gclis_avx2(const packet_job& job, const u8* body, u64 sig_bytes, u64 body_bytes,
                                           bool raw);
void packet_fixture_precincts_avx2(const pic_header& h, const u8* data, u64 size, i32 skip_bits, u32 first_index,
                                   u32 count, precinct_record* record, fixture_precinct_run* runs);
fixture_packet_run packet_fixture_packet_avx2(const packet_job& job, const u8* gcli_start, const u8* data_start,
                                              const u8* sign_start, const u8* end, u32 sign_bits, i32* coeffs);

namespace {

template <class Build>
fixture_gcli_run run_fixture_gclis(const packet_job& job, const u8* body, u64 sig_bytes, u64 body_bytes, bool raw) {
  // The GCLI reader is the significance reader moved past its bytes.
  bitreader sig;
  bitreader_init_end_t<Build>(&sig, body, body + body_bytes);
  bitreader gcli = sig;
  bitreader_skip_t<Build>(&gcli, static_cast<i32>(8 * sig_bytes));
  fixture_gcli_run run{};
  run.rc = decode_gclis_t<Build>(job, &sig, &gcli, 0, raw);
  run.sig_bits = bitreader_position_t<Build>(&sig, body);
  run.gcli_bits = bitreader_position_t<Build>(&gcli, body);
  return run;
}

template <class Build>
void run_fixture_precincts(const pic_header& h, const u8* data, u64 size, i32 skip_bits, u32 first_index, u32 count,
                           precinct_record* record, fixture_precinct_run* runs) {
  bitreader r;
  bitreader_init_range_t<Build>(&r, data, size);
  bitreader_skip_t<Build>(&r, skip_bits);
  for (u32 k = 0; k < count; ++k) {
    runs[k].rc = parse_precinct_t<Build>(h, &r, data, size, first_index + k, record);
    runs[k].position = bitreader_position_t<Build>(&r, data);
  }
}

template <class Build>
fixture_packet_run run_fixture_packet(const packet_job& job, const u8* gcli_start, const u8* data_start,
                                      const u8* sign_start, const u8* end, u32 sign_bits, i32* coeffs) {
  using family = plane_reader_family<Build>;
  packet_readers<Build> r;
  bitreader_init_end_t<Build>(&r.sig, gcli_start, end);
  r.gcli = r.sig;
  family::init(&r.data, data_start, static_cast<i32>(end - data_start), end);
  bitreader_init_end_t<Build>(&r.sign, sign_start, end);
  const coeff_base base{coeffs, 0};
  fixture_packet_run run{};
  run.rc = decode_packet_t<Build>(job, &r, 0, false, sign_bits, base);
  run.gcli_bits = bitreader_position_t<Build>(&r.gcli, gcli_start);
  run.data_bits = family::consumed_bits(&r.data, data_start);
  run.sign_bits = bitreader_position_t<Build>(&r.sign, sign_start);
  return run;
}

}  // namespace
}  // namespace zorvik::test
