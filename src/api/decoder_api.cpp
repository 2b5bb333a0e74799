// Exported decoder lifetime and probing.
#include <cstdio>

#include "api/api_lock.h"
#include "base/config_objects.h"
#include "base/diagnostics.h"
#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/probe.h"
#include "decoder/validation.h"
#include "zorvik.h"

namespace zorvik {
namespace {

// Creates and destroys decoders, and probes codestreams into the slot that the next push fills.
// Creation copies the caller's options field by field into the decoder's own settings, while
// release destroys the decoder unless one of its own stripe callbacks asks for it. The probes
// check their pointers first, then take the interface mutex, and look up the slot only once the
// lock was not refused. An exception ends creation with a null handle and a probe with a return
// code.
decoder_settings settings_of(const ctx_options& o) {
  return {.max_width = o.max_width,
          .max_height = o.max_height,
          .default_line_stride = o.default_line_stride,
          .default_height = o.default_height,
          .memory_management_mode = o.memory_management_mode,
          .thread_count = o.thread_count,
          .slot_count = o.slot_count,
          .supported_vector_extensions = o.supported_vector_extensions,
          .v210_sdi_mode = o.v210_sdi_mode};
}

}  // namespace
}  // namespace zorvik

extern "C" {

ZORVIK_API zorvik_decoder* zorvik_init_decoder(const zorvik_ctx_options* options) {
  using namespace zorvik;
  if (options == nullptr) return nullptr;
  try {
    return to_handle(decoder_create(settings_of(*options)));
  } catch (...) {
    // The result is a handle, so there is no room for a return code: a throw gives the same null
    // as missing options.
    return nullptr;
  }
}

ZORVIK_API void zorvik_release_decoder(zorvik_decoder* handle) {
  using namespace zorvik;
  if (handle == nullptr) return;
  // A stripe callback releasing its own decoder would wait for its own
  // thread to end: the decoder is left alone, and the caller told why.
  if (called_from_own_worker(to_decoder(handle))) {
    log_to_stream(stderr,
                  "[!] zorvik_release_decoder called from one of the decoder's own stripe callbacks: the decoder is "
                  "not released\n");
    return;
  }
  // The body returns 0 only because guarded passes a result on; both zeros are dropped, so an
  // exception while destroying goes unreported.
  guarded(0, [&] {
    decoder_destroy(to_decoder(handle));
    return 0;
  });
}

ZORVIK_API int32_t zorvik_dec_probe2_partial(zorvik_decoder* handle, uint64_t total_size, uint64_t readable_bytes,
                                             const uint8_t* codestream, zorvik_image_geometry* geometry) {
  using namespace zorvik;
  if (handle == nullptr || codestream == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return guarded(RC_THREAD_ABORTED, [&]() -> int32_t {
    decoder* d = to_decoder(handle);
    // Held until the lambda returns, so no push can take the slot while the probe is filling it.
    const api_lock lock(d);
    if (lock.refused()) return lock.refusal();
    return dec_probe_slot(d, lock.slot(), total_size, readable_bytes, codestream, geometry);
  });
}

ZORVIK_API int32_t zorvik_dec_probe2(zorvik_decoder* handle, uint64_t size, const uint8_t* codestream,
                                     zorvik_image_geometry* geometry) {
  // The whole codestream is present: a size of 5000 is passed as 5000 total and 5000 readable
  // bytes.
  return zorvik_dec_probe2_partial(handle, size, size, codestream, geometry);
}

ZORVIK_API int32_t zorvik_dec_probe(zorvik_decoder* handle, const zorvik_decode_options* options, uint64_t size,
                                    const uint8_t* codestream, zorvik_image_geometry* geometry,
                                    zorvik_image_geometry* output_geometry) {
  using namespace zorvik;
  if (handle == nullptr || options == nullptr || codestream == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return guarded(RC_THREAD_ABORTED, [&]() -> int32_t {
    decoder* d = to_decoder(handle);
    // The probe and the validation each take the interface mutex for
    // themselves; one count covers both, so that a release started between
    // them frees nothing before the call returns.
    const decoder_call call(d);
    if (call.refused()) return call.refusal();
    {
      // The inner block ends this lock before the next one is made, as the thread must not ask for
      // a mutex it still holds.
      const api_lock lock(d, &call);
      if (lock.refused()) return lock.refusal();
      const ret_code rc = dec_probe_slot(d, lock.slot(), size, size, codestream, geometry);
      if (rc != RC_SUCCESS) return rc;
    }
    const api_lock lock(d, &call);
    // Other calls may have run between the two locks, so refusal is checked again and the slot is
    // asked for anew.
    if (lock.refused()) return lock.refusal();
    // No output format is given to a probe, hence the nullptr where the decode calls pass theirs.
    return dec_validate_output_slot(d, lock.slot(), nullptr, options, geometry, output_geometry);
  });
}

}  // extern "C"
