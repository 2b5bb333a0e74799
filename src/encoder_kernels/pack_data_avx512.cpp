// AVX-512 builds of the data and sign packers: the vector bodies.
#include "encoder_kernels/pack_data_vector.h"

#include "dispatch/dispatch_table.h"

namespace zorvik {

// Runs the vector packing bodies on the caller's writers, which those bodies copy locally and
// write back only once the whole packet is done.
void pack_data_avx512(const pic_header* header, bit_writer* data_writer, const u8* gclis, const u16* values,
                      band_truncations truncations, u32 packet, bit_writer* sign_writer) {
  data_pack_vector::pack_data_vector_body<build_avx512>(header, data_writer, gclis, values, &truncations, packet,
                                                        sign_writer);
}

u32 pack_signs_avx512(const pic_header* header, bit_writer* sign_writer, const i32* signs, u32 packet) {
  // The result is in bits, rounded up to whole bytes: 9 present signs give (9 + 7) & ~7 = 16.
  return data_pack_vector::pack_signs_vector_body<build_avx512>(header, sign_writer, signs, packet);
}

}  // namespace zorvik
