// The buffer-size queries: default line strides and the bytes an output
// picture needs. The synchronous buffer decodes check the caller's buffers
// with the same computation (output_buffer_size in decoder/output_sizes.h).
#include "base/config_objects.h"
#include "decoder/output_sizes.h"
#include "zorvik.h"

using namespace zorvik;

extern "C" {

ZORVIK_API uint32_t zorvik_get_default_line_stride_private(uint32_t format, uint32_t width) {
  return default_line_stride_words(format, width);
}

ZORVIK_API uint32_t zorvik_get_default_line_stride(const zorvik_image_format_cfg* cfg, uint32_t width) {
  if (cfg == nullptr) return 0;  // as an unrecognised format
  return default_line_stride_words(cfg->format, width);
}

ZORVIK_API uint64_t zorvik_get_uncompressed_buffer_size(const zorvik_image_geometry* geometry,
                                                        const zorvik_image_format_cfg* cfg) {
  if (geometry == nullptr || cfg == nullptr) return kSizeUnknown;
  return output_buffer_size({
      .format = cfg->format,
      .custom_stride = cfg->custom_line_stride,
      .width = geometry->width,
      .height = geometry->height,
      .chroma_subsampling = geometry->chroma_subsampling,
      .components = geometry->num_components,
      .mosaic = static_cast<i8>(geometry->is_bayer) > 0,
  });
}

}  // extern "C"
