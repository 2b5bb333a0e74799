// The exported output validation: applies the decode options to the picture
// probed into the slot that the next push fills.
#include "api/api_lock.h"
#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/validation.h"
#include "zorvik.h"

extern "C" {

ZORVIK_API int32_t zorvik_dec_validate_output_config(zorvik_decoder* handle, const zorvik_image_format_cfg* cfg,
                                                     const zorvik_decode_options* options,
                                                     const zorvik_image_geometry* geometry,
                                                     zorvik_image_geometry* output_geometry) {
  using namespace zorvik;
  if (handle == nullptr || options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return guarded(RC_THREAD_ABORTED, [&]() -> int32_t {
    decoder* d = to_decoder(handle);
    const api_lock lock(d);
    if (lock.refused()) return lock.refusal();
    return dec_validate_output_slot(d, lock.slot(), cfg, options, geometry, output_geometry);
  });
}

}  // extern "C"
