// Baseline build of the GCLI packer: significance steps of 16 GCLIs.
#include "encoder_kernels/pack_gcli.h"

#include "dispatch/dispatch_table.h"

namespace zorvik {

// Packs one packet's GCLIs by band mode, holding the unary codes of significant groups in
// code_scratch until the flags of every entry are written.
i32 pack_gcli(const pic_header* header, bit_writer* writer, u8* code_scratch, const u8* gclis_previous, const u8* gclis,
              const u8* horizontal_residuals, const u8* vertical_residuals, const u8* previous_truncations,
              band_truncations truncations, const u8* band_modes, const packet_record* packets, u32 packet) {
  // With a step of 16, a width of 20 ends groups at GCLIs 7 and 15, and the group-size table
  // decides for 16 to 19.
  return gcli_pack::pack_gcli_body<build_base, 16>(header, writer, code_scratch, gclis_previous, gclis,
                                                   horizontal_residuals, vertical_residuals, previous_truncations,
                                                   &truncations, band_modes, packets, packet);
}

}  // namespace zorvik
