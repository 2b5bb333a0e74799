// The decode calls: probe, validation and push of the slot that the next push
// fills, and for the synchronous ones the wait for the frame.
//
// Every call that takes the interface mutex does so first and holds it in an
// api_lock, so that every way out releases it; the synchronous decodes keep
// it while they wait for their frame, except the no-probe one, which releases
// it before it waits and stays counted inside the decoder until it returns.
// A pull never takes the mutex and is counted for its whole body too. No
// exception leaves a call.
#include <cstdint>

#include "api/api_lock.h"
#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/output_buffers.h"
#include "decoder/output_sizes.h"
#include "decoder/probe.h"
#include "decoder/push.h"
#include "decoder/validation.h"
#include "decoder/worker.h"
#include "zorvik.h"

namespace zorvik {
namespace {

// Code of a call whose body threw: the only thing that can is an allocation.
constexpr ret_code kExceptionCode = RC_DECODER_ALLOCATION_FAILED;

// A geometry argument, or a temporary in its place when the caller gave none;
// the temporary is released with the object.
class geometry_arg {
 public:
  explicit geometry_arg(image_geometry* given)
      : given_(given), owned_(given == nullptr ? zorvik_init_image_geometry() : nullptr) {}
  ~geometry_arg() { zorvik_release_image_geometry(owned_); }
  geometry_arg(const geometry_arg&) = delete;
  geometry_arg& operator=(const geometry_arg&) = delete;

  image_geometry* get() const { return given_ != nullptr ? given_ : owned_; }

 private:
  image_geometry* given_;
  image_geometry* owned_;
};

// The codestream and settings of a decode call with probe.
struct probe_request {
  const decode_options* options;
  const image_format_cfg* format;
  u64 total;
  u64 readable;
  const u8* codestream;
};

// Probe, then validation, of the slot (the interface mutex held).
ret_code probe_and_validate(decoder* d, u32 slot, const probe_request& request, image_geometry* geometry,
                            image_geometry* output) {
  const ret_code rc = dec_probe_slot(d, slot, request.total, request.readable, request.codestream, geometry);
  if (rc != RC_SUCCESS) return rc;
  return dec_validate_output_slot(d, slot, request.format, request.options, geometry, output);
}

bool probe_arguments_present(const probe_request& request) {
  return request.options != nullptr && request.format != nullptr && request.codestream != nullptr;
}

// A codestream whose total size runs past the end of the address space can be
// no caller's buffer: -11 before anything reads it.
ret_code check_codestream_size(const probe_request& request) {
  u64 end = 0;
  const u64 at = reinterpret_cast<std::uintptr_t>(request.codestream);
  return checked_add(at, request.total, &end) ? RC_SUCCESS : RC_INVALID_CODESTREAM_SIZE;
}

// NULL checks, then the codestream's size, of a decode call with probe.
ret_code check_probe_request(const probe_request& request) {
  if (!probe_arguments_present(request)) return RC_NULL_POINTER_ARGUMENT;
  return check_codestream_size(request);
}

// Probe, validation and push with the given callbacks; when `wait` is set,
// also the wait for the frame, still under the interface mutex. The ticket is
// written only when the push succeeded.
ret_code probe_validate_push(decoder* d, const probe_request& request, begin_stripe_fn begin_cb, end_stripe_fn end_cb,
                             void* user, image_geometry* geometry_in, image_geometry* output_in, bool wait,
                             u32* ticket_out) {
  api_lock lock(d);
  if (lock.refused()) return lock.refusal();
  const geometry_arg geometry(geometry_in);
  const geometry_arg output(output_in);
  if (geometry.get() == nullptr || output.get() == nullptr) return RC_DECODER_ALLOCATION_FAILED;

  ret_code rc = probe_and_validate(d, lock.slot(), request, geometry.get(), output.get());
  if (rc != RC_SUCCESS) return rc;
  u32 ticket = 0;
  rc = dec_push_slot(d, lock.slot(), request.format, begin_cb, end_cb, user, &ticket);
  if (rc != RC_SUCCESS) return rc;
  if (ticket_out != nullptr) *ticket_out = ticket;
  return wait ? worker_wait_slot(d->worker, ticket) : RC_SUCCESS;
}

// zorvik_decode2: probe, validation, the caller's planes laid out and sized,
// push with the built-in callback, and the wait, all under the interface
// mutex. The planes record lives here until the frame has retired.
ret_code decode_into_planes(decoder* d, const probe_request& request, const u64 sizes[4], u8* const planes[4],
                            image_geometry* geometry_in, image_geometry* output_in) {
  api_lock lock(d);
  if (lock.refused()) return lock.refusal();
  const geometry_arg geometry(geometry_in);
  const geometry_arg output(output_in);
  if (geometry.get() == nullptr || output.get() == nullptr) return RC_DECODER_ALLOCATION_FAILED;

  const u32 slot = lock.slot();
  ret_code rc = probe_and_validate(d, slot, request, geometry.get(), output.get());
  if (rc != RC_SUCCESS) return rc;

  const pic_header& header = *d->worker->slots[slot].header;
  const image_geometry& out = *output.get();
  const u32 format = request.format->format;
  const output_layout_request layout{
      .format = format,
      .custom_stride = request.format->custom_line_stride,
      .width = out.width,
      .height = out.height,
      .chroma_subsampling = out.chroma_subsampling,
      .components = out.num_components,
      .record_components = header.Nc,
      .mosaic_pairs = header.cfa != 0 && (header.cfa_half_res == 0 || format == OUT_MONO16),
  };
  output_buffers buffers{};
  rc = output_buffers_layout(layout, sizes, planes, &buffers);
  if (rc != RC_SUCCESS) return rc;

  u32 ticket = 0;
  rc = dec_push_slot(d, slot, request.format, default_begin_write_output_stripe, nullptr, &buffers, &ticket);
  if (rc != RC_SUCCESS) return rc;
  return worker_wait_slot(d->worker, ticket);
}

// Push of the slot that the last probe prepared; when `wait` is set the
// interface mutex is released before the wait.
ret_code push_prepared(decoder* d, const image_format_cfg* format, begin_stripe_fn begin_cb, end_stripe_fn end_cb,
                       void* user, bool wait, u32* ticket_out) {
  api_lock lock(d);
  if (lock.refused()) return lock.refusal();
  u32 ticket = 0;
  const ret_code rc = dec_push_slot(d, lock.slot(), format, begin_cb, end_cb, user, &ticket);
  lock.release();
  if (rc != RC_SUCCESS) return rc;
  if (ticket_out != nullptr) *ticket_out = ticket;
  return wait ? worker_wait_slot(d->worker, ticket) : RC_SUCCESS;
}

}  // namespace
}  // namespace zorvik

using namespace zorvik;

extern "C" {

ZORVIK_API int32_t zorvik_decode2(zorvik_decoder* handle, const zorvik_decode_options* options,
                                  const zorvik_image_format_cfg* cfg, uint64_t codestream_size,
                                  const uint8_t* codestream, const uint64_t plane_sizes[4], uint8_t* const planes[4],
                                  zorvik_image_geometry* geometry, zorvik_image_geometry* output_geometry) {
  const probe_request request{options, cfg, codestream_size, codestream_size, codestream};
  if (handle == nullptr || plane_sizes == nullptr || planes == nullptr) return RC_NULL_POINTER_ARGUMENT;
  const ret_code rc = check_probe_request(request);
  if (rc != RC_SUCCESS) return rc;
  return guarded(kExceptionCode, [&] {
    return decode_into_planes(to_decoder(handle), request, plane_sizes, planes, geometry, output_geometry);
  });
}

ZORVIK_API int32_t zorvik_decode(zorvik_decoder* handle, const zorvik_decode_options* options,
                                 const zorvik_image_format_cfg* cfg, uint64_t codestream_size,
                                 const uint8_t* codestream, uint64_t output_size, uint8_t* output,
                                 zorvik_image_geometry* geometry, zorvik_image_geometry* output_geometry) {
  const uint64_t sizes[4] = {output_size, 0, 0, 0};
  uint8_t* const planes[4] = {output, nullptr, nullptr, nullptr};
  return zorvik_decode2(handle, options, cfg, codestream_size, codestream, sizes, planes, geometry, output_geometry);
}

ZORVIK_API int32_t zorvik_decode_partial_with_callback(zorvik_decoder* handle, const zorvik_decode_options* options,
                                                       const zorvik_image_format_cfg* cfg, uint64_t total_size,
                                                       uint64_t readable_bytes, const uint8_t* codestream,
                                                       zorvik_callback_begin_write_output_stripe begin,
                                                       zorvik_callback_end_write_output_stripe end, void* user,
                                                       zorvik_image_geometry* geometry,
                                                       zorvik_image_geometry* output_geometry) {
  const probe_request request{options, cfg, total_size, readable_bytes, codestream};
  if (handle == nullptr || begin == nullptr) return RC_NULL_POINTER_ARGUMENT;
  const ret_code rc = check_probe_request(request);
  if (rc != RC_SUCCESS) return rc;
  return guarded(kExceptionCode, [&] {
    return probe_validate_push(to_decoder(handle), request, begin, end, user, geometry, output_geometry, true, nullptr);
  });
}

ZORVIK_API int32_t zorvik_decode_with_callback(zorvik_decoder* handle, const zorvik_decode_options* options,
                                               const zorvik_image_format_cfg* cfg, uint64_t codestream_size,
                                               const uint8_t* codestream,
                                               zorvik_callback_begin_write_output_stripe begin,
                                               zorvik_callback_end_write_output_stripe end, void* user,
                                               zorvik_image_geometry* geometry,
                                               zorvik_image_geometry* output_geometry) {
  return zorvik_decode_partial_with_callback(handle, options, cfg, codestream_size, codestream_size, codestream, begin,
                                             end, user, geometry, output_geometry);
}

ZORVIK_API int32_t zorvik_decode_partial_with_callback_no_probe(zorvik_decoder* handle,
                                                                const zorvik_image_format_cfg* cfg,
                                                                zorvik_callback_begin_write_output_stripe begin,
                                                                zorvik_callback_end_write_output_stripe end,
                                                                void* user) {
  if (handle == nullptr || cfg == nullptr || begin == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return guarded(kExceptionCode,
                 [&] { return push_prepared(to_decoder(handle), cfg, begin, end, user, true, nullptr); });
}

ZORVIK_API int32_t zorvik_decode_push_partial_with_callback(
    zorvik_decoder* handle, const zorvik_decode_options* options, const zorvik_image_format_cfg* cfg,
    uint64_t total_size, uint64_t readable_bytes, const uint8_t* codestream,
    zorvik_callback_begin_write_output_stripe begin, zorvik_callback_end_write_output_stripe end, void* user,
    zorvik_image_geometry* geometry, zorvik_image_geometry* output_geometry, uint32_t* ticket) {
  const probe_request request{options, cfg, total_size, readable_bytes, codestream};
  if (handle == nullptr || begin == nullptr || ticket == nullptr) return RC_NULL_POINTER_ARGUMENT;
  const ret_code rc = check_probe_request(request);
  if (rc != RC_SUCCESS) return rc;
  return guarded(kExceptionCode, [&] {
    return probe_validate_push(to_decoder(handle), request, begin, end, user, geometry, output_geometry, false, ticket);
  });
}

ZORVIK_API int32_t zorvik_decode_push_with_callback(zorvik_decoder* handle, const zorvik_decode_options* options,
                                                    const zorvik_image_format_cfg* cfg, uint64_t codestream_size,
                                                    const uint8_t* codestream,
                                                    zorvik_callback_begin_write_output_stripe begin,
                                                    zorvik_callback_end_write_output_stripe end, void* user,
                                                    zorvik_image_geometry* geometry,
                                                    zorvik_image_geometry* output_geometry, uint32_t* ticket) {
  return zorvik_decode_push_partial_with_callback(handle, options, cfg, codestream_size, codestream_size, codestream,
                                                  begin, end, user, geometry, output_geometry, ticket);
}

ZORVIK_API int32_t zorvik_decode_push_partial_with_callback_no_probe(zorvik_decoder* handle,
                                                                     const zorvik_image_format_cfg* cfg,
                                                                     zorvik_callback_begin_write_output_stripe begin,
                                                                     zorvik_callback_end_write_output_stripe end,
                                                                     void* user, uint32_t* ticket) {
  if (handle == nullptr || cfg == nullptr || begin == nullptr || ticket == nullptr) {
    return RC_NULL_POINTER_ARGUMENT;
  }
  return guarded(kExceptionCode,
                 [&] { return push_prepared(to_decoder(handle), cfg, begin, end, user, false, ticket); });
}

ZORVIK_API int32_t zorvik_decode_pull(zorvik_decoder* handle, uint32_t ticket) {
  if (handle == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return guarded(kExceptionCode, [&] {
    const decoder_call call(to_decoder(handle));
    if (call.refused()) return call.refusal();
    worker* w = to_decoder(handle)->worker;
    // Only a ticket that a push handed out names a frame (the readable-bytes
    // calls refuse the same values). A frame that retired keeps its result,
    // so a second pull gives the first one's code until a push fills the
    // slot again.
    if (worker_ticket_slot(w, ticket) == nullptr) return RC_INVALID_SLOT_COUNT;
    return worker_wait_slot(w, ticket);
  });
}

}  // extern "C"
