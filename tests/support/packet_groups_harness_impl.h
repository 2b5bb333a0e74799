// The band-line run of packet_groups_harness.h, written once over the build
// tag and instantiated by each build's source with its own flags. The
// template sits in an unnamed namespace, so the linker can never hand one
// build's code to another build's caller.
#pragma once
#include "base/pic_header.h"
#include "slice/bitreader.h"
#include "slice/packet_decoder.h"
#include "slice/plane_reader_family.h"
#include "support/packet_groups_harness.h"

namespace zorvik::test {
namespace {

template <class Build>
group_run run_group_line(const group_line& line, u8 all_zero_before, i32* coeffs) {
  using family = plane_reader_family<Build>;
  packet_job job{};
  job.fs = line.fs ? 1 : 0;
  job.uniform = line.uniform ? 1 : 0;
  job.shift = line.shift;
  packet_readers<Build> r{};
  family::init(&r.data, line.data_start, static_cast<i32>(line.data_end - line.data_start), line.data_end);
  bitreader_init_end_t<Build>(&r.sign, line.sign_start, line.sign_end);
  group_run run{};
  run.all_zero = all_zero_before;
  run.rc = packet_detail::decode_entry_data<Build>(job, &r, line.gclis, line.width, line.T, coeffs, &run.all_zero);
  run.data_bits = family::consumed_bits(&r.data, line.data_start);
  run.sign_bits = bitreader_position_t<Build>(&r.sign, line.sign_start);
  return run;
}

}  // namespace
}  // namespace zorvik::test
