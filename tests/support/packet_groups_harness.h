// Plain entry points to the packet decoder's reading of one band line's code
// groups (the data, and the signs inline or from the sign sub-packet, under
// either dequantiser), for test code compiled with the baseline flags. Each
// vector build's copy (packet_groups_avx2.cpp, packet_groups_avx512.cpp) is
// compiled with that build's instruction set and is called only on a CPU
// that has it; the baseline copy is instantiated by the test itself.
#pragma once
#include "base/base.h"

namespace zorvik::test {

// How the band line is coded and where its sub-packets lie. The readers are
// opened as the slice decoder opens them: the data reader on data_start up
// to data_end, the sign reader on sign_start up to sign_end; both read zeros
// past their ends when the ends lie on 16-byte boundaries.
struct group_line {
  bool fs;       // signs in the separate sign sub-packet
  bool uniform;  // uniform dequantiser, else deadzone
  i32 shift;     // Fq
  i32 T;
  const u8* gclis;
  u32 width;  // code groups
  const u8* data_start;
  const u8* data_end;
  const u8* sign_start;
  const u8* sign_end;
};

// The result, the data and sign bits consumed (before the packet's byte
// alignment) and the band line's all-zero flag, which holds `all_zero_before`
// when the decode did not set it.
struct group_run {
  i32 rc;
  i64 data_bits;
  i64 sign_bits;
  u8 all_zero;
};

// Decodes the band line into coeffs (4 x width values).
using group_run_fn = group_run (*)(const group_line& line, u8 all_zero_before, i32* coeffs);

group_run packet_groups_run_avx2(const group_line& line, u8 all_zero_before, i32* coeffs);
group_run packet_groups_run_avx512(const group_line& line, u8 all_zero_before, i32* coeffs);

// The data bits per lane of a dropped band line with inline signs, by which
// the packet decoder skips it: -1 when a group has too many bit-planes.
using coded_bits_fn = i64 (*)(const u8* gclis, u32 width, u32 T);

i64 coded_bits_avx2(const u8* gclis, u32 width, u32 T);
i64 coded_bits_avx512(const u8* gclis, u32 width, u32 T);

}  // namespace zorvik::test
