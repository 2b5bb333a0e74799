// AVX2 builds of the quantiser and the GCLI residuals: 32 per block.
#include "encoder_kernels/quantise.h"

#include "dispatch/dispatch_table.h"

namespace zorvik {

i32 gcli_sm_extract_avx2(const i32* coefficients, u16* values, u8* gclis, i32 count, i32 shift, i32 left_align,
                         i32 add_bit_length) {
  return quant::gcli_sm_extract_blocks<32>(coefficients, values, gclis, count, shift, left_align, add_bit_length,
                                           "gcli_sm_extract: length is not multiple of 32");
}

i32 gcli_residuals_avx2(i32 count, const u8* gclis_above, const u8* gclis, u8* vertical, u8* horizontal) {
  return quant::gcli_residuals_blocks<32>(count, gclis_above, gclis, vertical, horizontal);
}

}  // namespace zorvik
