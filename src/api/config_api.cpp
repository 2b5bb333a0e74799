// Creation, printing, setters and getters of the four configuration objects.
#include "base/config_objects.h"

#include <new>

#include "base/diagnostics.h"
#include "base/ret_codes.h"

namespace zorvik {
namespace {

// The print formats take %d; the stored 32-bit values are shown as signed.
int as_int(u32 value) { return static_cast<int>(value); }

// Value-initialises the object, so a member without a default of its own starts at zero in a type
// that declares no constructor. The nothrow form reports exhausted memory as null, which the
// zorvik_init_* functions hand straight to the C caller instead of letting std::bad_alloc cross
// the boundary. The matching release functions use plain delete, so both ends must change
// together.
template <typename T>
T* new_object() {
  return new (std::nothrow) T{};
}

// A field of an object, or 0 for a NULL object, as zorvik.h documents for
// the getters.
template <typename Object, typename Field>
Field field_or_zero(const Object* object, Field Object::*field) {
  // Both arguments deduce Object, so the handle type and the class in the member pointer have to
  // be the same type, and the member must be declared in it directly rather than in a base.
  // Field{} is zero for the integer fields. A caller cannot tell a NULL object from a stored zero
  // by the result.
  return object != nullptr ? object->*field : Field{};
}

// Reads a "not set yet" byte: negative as a signed 8-bit value means unset.
i32 probed_byte_or(u8 byte, ret_code unset) {
  // The sign bit is the marker: 0 to 127 come back unchanged, while 128 to 255 turn negative and
  // give the code. A byte of 1 returns 1; 0xFF becomes -1 and returns `unset`.
  const i8 value = static_cast<i8>(byte);
  return value < 0 ? unset : value;
}

}  // namespace
}  // namespace zorvik

using namespace zorvik;

extern "C" {

// ---------------------------------------------------------------- ctx_options

ZORVIK_API zorvik_ctx_options* zorvik_init_ctx_options(void) { return new_object<ctx_options>(); }

// Takes only a pointer that zorvik_init_ctx_options returned, and only once, since it ends in
// delete. NULL is fine, because deleting a null pointer does nothing.
ZORVIK_API void zorvik_release_ctx_options(zorvik_ctx_options* options) { delete options; }

// No buffer size is passed, so the caller must supply room for the whole text, mode name included.
// The result on valid pointers is whatever print_to_buffer returns.
ZORVIK_API int32_t zorvik_print_ctx_options(char* buffer, const zorvik_ctx_options* options) {
  if (buffer == nullptr || options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  // The arguments are variadic, so their order and types have to follow the conversions exactly; a
  // new line in the text needs its argument at the same position. Values above 2147483647 show as
  // negative, for example 4294967295 as -1, except the encoder id, which stays unsigned for %x.
  // The supported vector extensions are not part of the text.
  return print_to_buffer(buffer,
                         "context options :\n"
                         "max image width = %d\n"
                         "max image height = %d\n"
                         "default allocated image line stride = %d\n"
                         "default allocated image height = %d\n"
                         "memory management mode = %s\n"
                         "number of threads = %d\n"
                         "number of slots = %d\n"
                         "encoder id = 0x%x\n"
                         "is V210 SDI = %s\n",
                         as_int(options->max_width), as_int(options->max_height), as_int(options->default_line_stride),
                         as_int(options->default_height),
                         memory_management_mode_to_str(as_int(options->memory_management_mode)),
                         as_int(options->thread_count), as_int(options->slot_count), options->encoder_id,
                         options->v210_sdi_mode != 0 ? "yes" : "no");
}

// Stores both limits as given, zero included; the only refusal is a NULL object.
// zorvik_set_image_dimensions, in contrast, rejects a zero.
ZORVIK_API int32_t zorvik_set_max_dimensions(zorvik_ctx_options* options, uint32_t width, uint32_t height) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  options->max_width = width;
  options->max_height = height;
  return RC_SUCCESS;
}

// The stride and height are stored without being compared with each other or with the maximum
// dimensions, so the setters can be called in any order.
ZORVIK_API int32_t zorvik_set_default_allocated_image_dimensions(zorvik_ctx_options* options, uint32_t line_stride,
                                                                 uint32_t height) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  options->default_line_stride = line_stride;
  options->default_height = height;
  return RC_SUCCESS;
}

// The mode is not checked against the known ones here; an unknown value is stored and reads back
// unchanged.
ZORVIK_API int32_t zorvik_set_memory_management_mode(zorvik_ctx_options* options, uint32_t mode) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  options->memory_management_mode = mode;
  return RC_SUCCESS;
}

ZORVIK_API int32_t zorvik_set_thread_count(zorvik_ctx_options* options, uint32_t count) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  // Zero is refused before the store, so a failed call keeps the earlier count. There is no upper
  // limit at this point.
  if (count == 0) return RC_INVALID_THREAD_COUNT;
  options->thread_count = count;
  return RC_SUCCESS;
}

ZORVIK_API int32_t zorvik_set_slot_count(zorvik_ctx_options* options, uint32_t count) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  // Both ends of the range are accepted: 2 and ZORVIK_MAX_SLOT_COUNT pass, while 0, 1 and
  // ZORVIK_MAX_SLOT_COUNT + 1 fail and leave the stored count alone.
  if (count < 2 || count > ZORVIK_MAX_SLOT_COUNT) return RC_INVALID_SLOT_COUNT;
  options->slot_count = count;
  return RC_SUCCESS;
}

ZORVIK_API int32_t zorvik_set_encoder_id(zorvik_ctx_options* options, uint32_t id) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  options->encoder_id = id;
  return RC_SUCCESS;
}

// Stores the bits unfiltered; nothing here compares them with what the running processor offers.
ZORVIK_API int32_t zorvik_set_supported_vector_extensions(zorvik_ctx_options* options, uint32_t extensions) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  options->supported_vector_extensions = extensions;
  return RC_SUCCESS;
}

// Keeps the number itself rather than reducing it to 0 or 1: after a call with 2, the print shows
// "yes" and the getter returns 2.
ZORVIK_API int32_t zorvik_set_v210_sdi_mode(zorvik_ctx_options* options, uint32_t mode) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  options->v210_sdi_mode = mode;
  return RC_SUCCESS;
}

// This getter and those after it for the context options go through field_or_zero, so they report
// no error; code that must notice a NULL object has to test the pointer itself.
ZORVIK_API uint32_t zorvik_get_max_width(const zorvik_ctx_options* options) {
  return field_or_zero(options, &ctx_options::max_width);
}
ZORVIK_API uint32_t zorvik_get_max_height(const zorvik_ctx_options* options) {
  return field_or_zero(options, &ctx_options::max_height);
}
ZORVIK_API uint32_t zorvik_get_default_allocated_image_line_stride(const zorvik_ctx_options* options) {
  return field_or_zero(options, &ctx_options::default_line_stride);
}
ZORVIK_API uint32_t zorvik_get_default_allocated_image_height(const zorvik_ctx_options* options) {
  return field_or_zero(options, &ctx_options::default_height);
}
ZORVIK_API uint32_t zorvik_get_memory_management_mode(const zorvik_ctx_options* options) {
  return field_or_zero(options, &ctx_options::memory_management_mode);
}
ZORVIK_API uint32_t zorvik_get_thread_count(const zorvik_ctx_options* options) {
  return field_or_zero(options, &ctx_options::thread_count);
}
// A 0 from here is never a count that zorvik_set_slot_count accepted, since that setter refuses
// anything below 2.
ZORVIK_API uint32_t zorvik_get_slot_count(const zorvik_ctx_options* options) {
  return field_or_zero(options, &ctx_options::slot_count);
}
ZORVIK_API uint32_t zorvik_get_encoder_id(const zorvik_ctx_options* options) {
  return field_or_zero(options, &ctx_options::encoder_id);
}
ZORVIK_API uint32_t zorvik_get_supported_vector_extensions(const zorvik_ctx_options* options) {
  return field_or_zero(options, &ctx_options::supported_vector_extensions);
}
ZORVIK_API uint32_t zorvik_get_v210_sdi_mode(const zorvik_ctx_options* options) {
  return field_or_zero(options, &ctx_options::v210_sdi_mode);
}

// ------------------------------------------------------------- image_geometry

ZORVIK_API zorvik_image_geometry* zorvik_init_image_geometry(void) { return new_object<image_geometry>(); }

// Same ownership rule as for the context options: one release for each object from
// zorvik_init_image_geometry, with NULL ignored.
ZORVIK_API void zorvik_release_image_geometry(zorvik_image_geometry* geometry) { delete geometry; }

ZORVIK_API int32_t zorvik_print_image_geometry(char* buffer, const zorvik_image_geometry* geometry) {
  if (buffer == nullptr || geometry == nullptr) return RC_NULL_POINTER_ARGUMENT;
  // The Bayer byte is tested as a signed value above zero, so an unset 0xFF prints "false" just
  // like 0; only zorvik_get_is_bayer tells the two apart. The buffer size query applies the same
  // test. The colour transformation mode is left out of the text.
  return print_to_buffer(buffer,
                         "image geometry :\nwidth = %d\nheight = %d\nbitdepth = %d\ncomponents = %d\n"
                         "chroma subsampling = %s\nis bayer = %s\n",
                         as_int(geometry->width), as_int(geometry->height), as_int(geometry->bit_depth),
                         geometry->num_components, chroma_subsampling_to_str(as_int(geometry->chroma_subsampling)),
                         static_cast<i8>(geometry->is_bayer) > 0 ? "true" : "false");
}

ZORVIK_API int32_t zorvik_set_image_dimensions(zorvik_image_geometry* geometry, uint32_t width, uint32_t height) {
  if (geometry == nullptr) return RC_NULL_POINTER_ARGUMENT;
  // Both values are checked before either is stored, so a call with 1920 and 0 fails and keeps the
  // old width as well as the old height.
  if (width == 0 || height == 0) return RC_INVALID_IMAGE_DIMENSIONS;
  geometry->width = width;
  geometry->height = height;
  return RC_SUCCESS;
}

// Only zero is refused here; whether a depth suits the chosen format is not looked at.
ZORVIK_API int32_t zorvik_set_image_depth(zorvik_image_geometry* geometry, uint32_t depth) {
  if (geometry == nullptr) return RC_NULL_POINTER_ARGUMENT;
  if (depth == 0) return RC_INVALID_IMAGE_DEPTH;
  geometry->bit_depth = depth;
  return RC_SUCCESS;
}

ZORVIK_API int32_t zorvik_set_image_num_components(zorvik_image_geometry* geometry, int32_t components) {
  if (geometry == nullptr) return RC_NULL_POINTER_ARGUMENT;
  // The parameter is signed, and this list also turns away 2, zero and negative counts.
  if (components != 1 && components != 3 && components != 4) return RC_INVALID_IMAGE_NUM_COMPONENTS;
  geometry->num_components = components;
  return RC_SUCCESS;
}

ZORVIK_API int32_t zorvik_set_image_chroma_subsampling(zorvik_image_geometry* geometry, uint32_t subsampling) {
  if (geometry == nullptr) return RC_NULL_POINTER_ARGUMENT;
  geometry->chroma_subsampling = subsampling;
  return RC_SUCCESS;
}

// The byte is stored whole, but the getter reads it as signed: a mode from 128 to 255, such as
// 255, reads back as RC_GEOMETRY_NOT_PROBED, which puts the field back to unset.
ZORVIK_API int32_t zorvik_set_colour_transformation_mode(zorvik_image_geometry* geometry, uint8_t mode) {
  if (geometry == nullptr) return RC_NULL_POINTER_ARGUMENT;
  geometry->colour_transformation_mode = mode;
  return RC_SUCCESS;
}

// As with the colour transformation mode, a byte of 128 or more counts as unset when read back.
// Zero means no and 1 to 127 mean yes to the print and to the buffer size query.
ZORVIK_API int32_t zorvik_set_is_bayer(zorvik_image_geometry* geometry, uint8_t is_bayer) {
  if (geometry == nullptr) return RC_NULL_POINTER_ARGUMENT;
  geometry->is_bayer = is_bayer;
  return RC_SUCCESS;
}

ZORVIK_API uint32_t zorvik_get_image_width(const zorvik_image_geometry* geometry) {
  return field_or_zero(geometry, &image_geometry::width);
}
ZORVIK_API uint32_t zorvik_get_image_height(const zorvik_image_geometry* geometry) {
  return field_or_zero(geometry, &image_geometry::height);
}
ZORVIK_API uint32_t zorvik_get_image_depth(const zorvik_image_geometry* geometry) {
  return field_or_zero(geometry, &image_geometry::bit_depth);
}
ZORVIK_API int32_t zorvik_get_image_num_components(const zorvik_image_geometry* geometry) {
  return field_or_zero(geometry, &image_geometry::num_components);
}
ZORVIK_API uint32_t zorvik_get_image_chroma_subsampling(const zorvik_image_geometry* geometry) {
  return field_or_zero(geometry, &image_geometry::chroma_subsampling);
}
// Cannot use field_or_zero, because 0 is a real mode here. The signed return type carries either a
// mode from 0 to 127 or a return code, so callers must separate the two before using the value.
ZORVIK_API int32_t zorvik_get_colour_transformation_mode(const zorvik_image_geometry* geometry) {
  if (geometry == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return probed_byte_or(geometry->colour_transformation_mode, RC_GEOMETRY_NOT_PROBED);
}
// Has three outcomes besides the NULL code's own: 0, a positive byte as stored, or
// RC_IS_BAYER_NOT_PROBED. Treating the result as a plain boolean would take the code for an unset
// byte as true if that code is non-zero.
ZORVIK_API int32_t zorvik_get_is_bayer(const zorvik_image_geometry* geometry) {
  if (geometry == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return probed_byte_or(geometry->is_bayer, RC_IS_BAYER_NOT_PROBED);
}

// ----------------------------------------------------------- image_format_cfg

ZORVIK_API zorvik_image_format_cfg* zorvik_init_image_format_cfg(void) { return new_object<image_format_cfg>(); }

ZORVIK_API void zorvik_release_image_format_cfg(zorvik_image_format_cfg* cfg) { delete cfg; }

ZORVIK_API int32_t zorvik_print_image_format_cfg(char* buffer, const zorvik_image_format_cfg* cfg) {
  if (buffer == nullptr || cfg == nullptr) return RC_NULL_POINTER_ARGUMENT;
  // The names are looked up once, ahead of the branch, because both texts below use them.
  const char* format = format_to_str(cfg->format);
  const char* endianness = endianness_to_str(as_int(cfg->endianness));
  const char* alignment = data_alignment_to_str(as_int(cfg->data_alignment));
  const char* colorspace = colorspace_to_str(as_int(cfg->colorspace));
  // A stride of 0 stands for the default, so it is shown as a word. Any other value is printed as
  // a number, and a negative one keeps its sign. The two format strings must otherwise stay alike.
  if (cfg->custom_line_stride == 0) {
    return print_to_buffer(buffer,
                           "image format configuration :\nformat = %s\nendianness = %s\ndata alignment = %s\n"
                           "line stride = default\ncolorspace = %s\n",
                           format, endianness, alignment, colorspace);
  }
  return print_to_buffer(buffer,
                         "image format configuration :\nformat = %s\nendianness = %s\ndata alignment = %s\n"
                         "line stride = %d\ncolorspace = %s\n",
                         format, endianness, alignment, cfg->custom_line_stride, colorspace);
}

// The format is stored unchecked, so success here does not mean that the value is a known format.
// The buffer size query later passes it on as it is.
ZORVIK_API int32_t zorvik_set_format(zorvik_image_format_cfg* cfg, uint32_t format) {
  if (cfg == nullptr) return RC_NULL_POINTER_ARGUMENT;
  cfg->format = format;
  return RC_SUCCESS;
}

ZORVIK_API int32_t zorvik_set_endianness(zorvik_image_format_cfg* cfg, uint32_t endianness) {
  if (cfg == nullptr) return RC_NULL_POINTER_ARGUMENT;
  cfg->endianness = endianness;
  return RC_SUCCESS;
}

ZORVIK_API int32_t zorvik_set_data_alignment(zorvik_image_format_cfg* cfg, uint32_t alignment) {
  if (cfg == nullptr) return RC_NULL_POINTER_ARGUMENT;
  cfg->data_alignment = alignment;
  return RC_SUCCESS;
}

// The stride is signed and kept as given, negative values included. Setting 0 goes back to the
// default stride as the print shows it.
ZORVIK_API int32_t zorvik_set_custom_line_stride(zorvik_image_format_cfg* cfg, int32_t line_stride) {
  if (cfg == nullptr) return RC_NULL_POINTER_ARGUMENT;
  cfg->custom_line_stride = line_stride;
  return RC_SUCCESS;
}

ZORVIK_API int32_t zorvik_set_colorspace(zorvik_image_format_cfg* cfg, uint32_t colorspace) {
  if (cfg == nullptr) return RC_NULL_POINTER_ARGUMENT;
  cfg->colorspace = colorspace;
  return RC_SUCCESS;
}

ZORVIK_API uint32_t zorvik_get_format(const zorvik_image_format_cfg* cfg) {
  return field_or_zero(cfg, &image_format_cfg::format);
}
ZORVIK_API uint32_t zorvik_get_endianness(const zorvik_image_format_cfg* cfg) {
  return field_or_zero(cfg, &image_format_cfg::endianness);
}
ZORVIK_API uint32_t zorvik_get_data_alignment(const zorvik_image_format_cfg* cfg) {
  return field_or_zero(cfg, &image_format_cfg::data_alignment);
}
// NULL gives 0, the same result as a configuration without a custom stride.
ZORVIK_API int32_t zorvik_get_custom_line_stride(const zorvik_image_format_cfg* cfg) {
  return field_or_zero(cfg, &image_format_cfg::custom_line_stride);
}
ZORVIK_API uint32_t zorvik_get_colorspace(const zorvik_image_format_cfg* cfg) {
  return field_or_zero(cfg, &image_format_cfg::colorspace);
}

// ------------------------------------------------------------- decode_options

ZORVIK_API zorvik_decode_options* zorvik_init_decode_options(void) { return new_object<decode_options>(); }

ZORVIK_API void zorvik_release_decode_options(zorvik_decode_options* options) { delete options; }

// Only the two proxy levels are printed; the decoder mode and the Bayer matrix type have to be
// read through their getters.
ZORVIK_API int32_t zorvik_print_decode_options(char* buffer, const zorvik_decode_options* options) {
  if (buffer == nullptr || options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return print_to_buffer(buffer, "decode options :\nproxy width = %d\nproxy height = %d\n", as_int(options->proxy_w),
                         as_int(options->proxy_h));
}

ZORVIK_API int32_t zorvik_dec_set_proxy(zorvik_decode_options* options, uint32_t width_level, uint32_t height_level) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  // max_proxy_level itself is allowed, and the two levels may differ. One bad level rejects the
  // pair before anything is stored, so the old width and height levels stay together.
  if (width_level > max_proxy_level || height_level > max_proxy_level) return RC_INVALID_PROXY;
  options->proxy_w = width_level;
  options->proxy_h = height_level;
  return RC_SUCCESS;
}

// The mode is not validated when it is set, unlike the proxy levels above.
ZORVIK_API int32_t zorvik_dec_set_decoder_mode(zorvik_decode_options* options, uint32_t mode) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  options->decoder_mode = mode;
  return RC_SUCCESS;
}

ZORVIK_API int32_t zorvik_dec_set_bayer_matrix_type(zorvik_decode_options* options, uint32_t type) {
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  options->bayer_matrix_type = type;
  return RC_SUCCESS;
}

// Level 0 is also one that the setter accepts, so a 0 from either proxy getter does not reveal a
// NULL object.
ZORVIK_API uint32_t zorvik_dec_get_proxy_w(const zorvik_decode_options* options) {
  return field_or_zero(options, &decode_options::proxy_w);
}
ZORVIK_API uint32_t zorvik_dec_get_proxy_h(const zorvik_decode_options* options) {
  return field_or_zero(options, &decode_options::proxy_h);
}
ZORVIK_API uint32_t zorvik_dec_get_decoder_mode(const zorvik_decode_options* options) {
  return field_or_zero(options, &decode_options::decoder_mode);
}
ZORVIK_API uint32_t zorvik_dec_get_bayer_matrix_type(const zorvik_decode_options* options) {
  return field_or_zero(options, &decode_options::bayer_matrix_type);
}

}  // extern "C"
