// Output validation: the decode options are worked out for the slot's picture
// in locals, checked against what the picture allows, the output geometry is
// filled, the output format is checked, and only then are the options stored
// in the slot's picture header record.
#include "decoder/validation.h"

#include "base/diagnostics.h"
#include "base/ret_codes.h"

namespace zorvik {
namespace {

bool is_cfa(const pic_header& h) { return h.cfa != 0; }

// The print formats take %d; the levels are shown as signed values.
int as_int(u32 value) { return static_cast<int>(value); }

// A colour-filter-array picture takes the first proxy level as its
// half-resolution colour reconstruction and ignores the decoder mode; any
// other picture takes the options as they stand. The proxy levels must
// already be equal for a colour-filter-array picture.
pic_decode_options fields_for_picture(const pic_header& h, const decode_options& o) {
  pic_decode_options f{o.proxy_w, o.proxy_h, 0, 0, o.decoder_mode, o.decoder_mode};
  if (is_cfa(h)) {
    f.cfa_half_res = o.proxy_w != 0 ? 1 : 0;
    f.bayer_matrix_type = o.bayer_matrix_type;
    f.proxy_w -= f.cfa_half_res;
    f.proxy_h -= f.cfa_half_res;
    f.cut_h = 0;
    f.cut_v = 0;
  }
  return f;
}

// Unsigned comparisons: a level that wrapped below zero counts as too large.
ret_code check_level_limits(u32 pw, u32 ph, u32 cut_h, u32 cut_v, u32 max_level) {
  const int m = as_int(max_level);
  if (pw > max_level) {
    debug_log("Cannot drop more horizontal levels (h_lvl_drop = %d) than max. resolution (max_res = %d)", as_int(pw),
              m);
    return RC_INVALID_DECODING_OPTIONS_1;
  }
  if (ph > max_level) {
    debug_log("Cannot drop more vertical levels (v_lvl_drop = %d) than max. resolution (max_res = %d)", as_int(ph), m);
    return RC_INVALID_DECODING_OPTIONS_2;
  }
  if (cut_h > max_level) {
    debug_log("Cannot cut more horizontal levels (h_lvl_cut = %d) than max. resolution (max_res = %d)", as_int(cut_h),
              m);
    return RC_INVALID_DECODING_OPTIONS_3;
  }
  if (cut_v > max_level) {
    debug_log("Cannot cut more vertical levels (v_lvl_cut = %d) than max. resolution (max_res = %d)", as_int(cut_v), m);
    return RC_INVALID_DECODING_OPTIONS_4;
  }
  return RC_SUCCESS;
}

// With unequal proxy levels the slice decoders would synthesise rows from
// bands that were never decoded, so every picture needs equal levels.
ret_code check_levels_equal(u32 pw, u32 ph, bool cfa) {
  if (pw == ph) return RC_SUCCESS;
  if (cfa) {
    debug_log("Proxy_W(%d) and Proxy_H(%d) should be the same with RAW image.", as_int(pw), as_int(ph));
  } else {
    debug_log("Proxy_W(%d) and Proxy_H(%d) should be the same.", as_int(pw), as_int(ph));
  }
  return RC_VALIDATION_NO_ROW;
}

ret_code check_levels(const pic_decode_options& f, const pic_header& h) {
  const ret_code rc = check_level_limits(f.proxy_w, f.proxy_h, f.cut_h, f.cut_v, max_decode_level(h));
  if (rc != RC_SUCCESS) return rc;
  return check_levels_equal(f.proxy_w, f.proxy_h, is_cfa(h));
}

// A colour-filter-array picture at half resolution is written in colour,
// except in MONO16, which writes the half-resolution components back as a
// full-size mosaic.
bool written_in_colour(const pic_header& h, const pic_decode_options& f, const image_format_cfg* format) {
  return format != nullptr && is_cfa(h) && f.cfa_half_res != 0 && format->format != ZORVIK_FORMAT_MONO16;
}

// The output is a mosaic: a colour-filter-array picture at full resolution, or
// at half resolution in MONO16.
bool written_as_mosaic(const pic_header& h, const pic_decode_options& f, const image_format_cfg* format) {
  return format != nullptr && is_cfa(h) && (f.cfa_half_res == 0 || format->format == ZORVIK_FORMAT_MONO16);
}

// The component count of the output: the probed geometry's, or three for a
// picture written in colour from a colour-filter array.
i32 output_components(const pic_header& h, const pic_decode_options& f, const image_format_cfg* format,
                      const image_geometry& geometry) {
  return written_in_colour(h, f, format) ? 3 : geometry.num_components;
}

// One output size: the probed size divided by 2^level, rounded up. The cut
// levels leave the size as it is.
u32 reduced_size(u32 size, i64 divisor) { return static_cast<u32>((static_cast<i64>(size) - 1 + divisor) / divisor); }

// Fills the output geometry through the setters, whose refusals (a zero size,
// a component count other than 1, 3 or 4) leave a field as it was.
void fill_output_geometry(const pic_header& h, const pic_decode_options& f, const image_format_cfg* format,
                          const image_geometry& geometry, i32 components, image_geometry* output) {
  i64 dw = i64{1} << f.proxy_w;
  i64 dh = i64{1} << f.proxy_h;
  if (written_in_colour(h, f, format)) {
    dw *= 2;
    dh *= 2;
  }
  zorvik_set_image_dimensions(output, reduced_size(geometry.width, dw), reduced_size(geometry.height, dh));
  zorvik_set_image_depth(output, geometry.bit_depth);
  zorvik_set_image_num_components(output, components);
  zorvik_set_image_chroma_subsampling(output, geometry.chroma_subsampling);
  zorvik_set_colour_transformation_mode(output, geometry.colour_transformation_mode);
  zorvik_set_is_bayer(output, written_as_mosaic(h, f, format) ? 1 : 0);
}

// Components an output format reads: one for the monochrome formats, four for
// YUVA16 planar, three for the other formats; 0 for codes above 15, which the
// output stage refuses itself.
u32 components_read(u32 format) {
  switch (format) {
    case ZORVIK_FORMAT_MONO8:
    case ZORVIK_FORMAT_MONO16: return 1;
    case ZORVIK_FORMAT_YUVA16_PLANAR: return 4;
    default: return format <= ZORVIK_FORMAT_YUVA16_PLANAR ? 3 : 0;
  }
}

bool is_rgb_format(u32 format) {
  return format == ZORVIK_FORMAT_ARGB || format == ZORVIK_FORMAT_BGRA || format == ZORVIK_FORMAT_RGB8;
}

bool is_444_only_format(u32 format) {
  return is_rgb_format(format) || format == ZORVIK_FORMAT_MONO8 || format == ZORVIK_FORMAT_UYV10_444 ||
         format == ZORVIK_FORMAT_YUV10_444 || format == ZORVIK_FORMAT_S410;
}

bool is_422_only_format(u32 format) {
  return format == ZORVIK_FORMAT_V210_FULL_SCALE || format == ZORVIK_FORMAT_V210_CLIPPED ||
         format == ZORVIK_FORMAT_UYVY10 || format == ZORVIK_FORMAT_S210;
}

// `components` is the output's count (the geometry's, or three for a
// colour-filter-array picture written in colour); the writers' needs are
// measured against the picture's own count, Nc of the record (four for
// colour-filter-array pictures), which the geometry cannot always hold.
ret_code check_output_format(const pic_header& h, u32 format, i32 components) {
  if (components == 1 && (format == ZORVIK_FORMAT_ARGB || format == ZORVIK_FORMAT_BGRA)) {
    return RC_RGB_OUTPUT_OF_MONOCHROME;
  }
  // A writer would read component lines the picture does not have.
  if (h.Nc < components_read(format)) return RC_RGB_OUTPUT_OF_MONOCHROME;
  // A colour-filter-array picture written in colour has three output
  // components: buffers are sized and planes derived for three, so a format
  // that writes four planes would find no fourth.
  if (components == 3 && components_read(format) == 4) return RC_RGB_OUTPUT_OF_MONOCHROME;
  if (components == 1) return RC_SUCCESS;
  if (is_rgb_format(format) && h.Cpih == 0) return RC_OUTPUT_444_NOT_SUPPORTED_FOR_CODESTREAM;
  if (is_444_only_format(format) && h.chroma_422()) return RC_OUTPUT_422_NOT_SUPPORTED_FOR_FORMAT;
  if (is_422_only_format(format) && !h.chroma_422()) return RC_OUTPUT_444_NOT_SUPPORTED_FOR_FORMAT;
  return RC_SUCCESS;
}

}  // namespace

u32 max_decode_level(const pic_header& header) {
  // A component coded without decomposition has no band below its own size,
  // so no level beyond the half-resolution colour reconstruction of a
  // colour-filter-array picture can be made from it: the component's lines
  // would reach the writers undecoded.
  for (u32 c = 0; c < header.Nc && c < kMaxComponents; ++c) {
    if (header.no_decomposition[c] != 0) return 0;
  }
  if (header.cfa_flag3 != 0) return 1;
  // A record that was never parsed holds 0 here; it allows no level.
  return header.NLy_plus_1 > 0 ? header.NLy_plus_1 - 1 : 0;
}

ret_code check_decode_levels(const pic_header& header) {
  const ret_code rc =
      check_level_limits(header.proxy_w, header.proxy_h, header.cut_h, header.cut_v, max_decode_level(header));
  if (rc != RC_SUCCESS) return rc;
  return check_levels_equal(header.proxy_w, header.proxy_h, is_cfa(header));
}

ret_code dec_validate_output_slot(decoder* d, u32 slot, const image_format_cfg* format, const decode_options* options,
                                  const image_geometry* geometry, image_geometry* output) {
  if (geometry == nullptr) return RC_GEOMETRY_NOT_PROBED_2;
  if (options == nullptr) return RC_NULL_POINTER_ARGUMENT;
  pic_header* h = d->worker->slots[slot].header;

  // The colour-filter-array reconstruction halves both directions at once.
  if (is_cfa(*h)) {
    const ret_code rc = check_levels_equal(options->proxy_w, options->proxy_h, true);
    if (rc != RC_SUCCESS) return rc;
  }
  const pic_decode_options fields = fields_for_picture(*h, *options);
  const ret_code levels = check_levels(fields, *h);
  if (levels != RC_SUCCESS) return levels;

  const i32 components = output_components(*h, fields, format, *geometry);
  if (output != nullptr) fill_output_geometry(*h, fields, format, *geometry, components, output);
  if (format != nullptr) {
    const ret_code rc = check_output_format(*h, format->format, components);
    if (rc != RC_SUCCESS) return rc;
  }
  pic_header_set_decode_options(h, fields);
  return RC_SUCCESS;
}

}  // namespace zorvik
