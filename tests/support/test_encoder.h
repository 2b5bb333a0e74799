// Test-side encoder: turns component planes into a complete codestream (main
// header, slice headers, precinct and packet headers, significance, GCLI,
// data and sign sub-packets) that the decoder must accept, and keeps the
// quantised coefficients it wrote so that the whole-frame reference model
// (support/reference_model.h) can compute the expected decode.
//
// The band and packet layout comes from the encoder's own small tables, not
// from the library's layout derivation, so that a fault in either shows up as
// a disagreement between the two.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/base.h"
#include "support/header_writer.h"

namespace zorvik::test {

// An input picture: one plane per component, samples in the low bit_depth
// bits, plane c holding component_width(c) samples per line.
struct encoder_image {
  u32 width = 0;
  u32 height = 0;
  u32 bit_depth = 8;        // 1 to 16
  u32 components = 3;       // 1 to 4
  bool chroma_422 = false;  // every component but 0 at half width
  // Colour-filter-array picture: four component planes of width x height
  // (height even), component 2 coded without decomposition; the mosaic is
  // 2 width x (2 height - cfa_pad_lines) samples (cfa_pad_lines 0 to 3).
  bool cfa = false;
  u32 cfa_pad_lines = 0;
  std::vector<std::vector<u16>> planes;

  u32 component_width(u32 c) const { return chroma_422 && c > 0 ? (width + 1) / 2 : width; }
  u16& at(u32 c, u32 x, u32 y) { return planes[c][size_t(y) * component_width(c) + x]; }
  u16 at(u32 c, u32 x, u32 y) const { return planes[c][size_t(y) * component_width(c) + x]; }
};

// A picture of the given geometry with pseudo-random samples (seeded), or a
// smooth gradient with a little noise when smooth is set.
encoder_image make_test_image(u32 width, u32 height, u32 bit_depth, u32 components, bool chroma_422, u32 seed,
                              bool smooth = true);

enum class gcli_coding {
  raw,                    // Dr = 1 in every packet header
  unary,                  // band mode 0x51
  vertical,               // 0x53: unary code of the vertical prediction
  significance,           // 0x71: significance flags, unary codes
  significance_vertical,  // 0x73: significance flags, vertical prediction
  mixed,                  // every band and precinct its own mode, from the seed
};

enum class extension_kind {
  automatic,  // the fixed configuration's flags when the settings match it, else nlt
  nlt,        // an exponent-form non-linear-transform group (inert without colour-filter array)
};

struct precinct_quantisation {
  u8 Q = 0;
  u8 R = 0;
};

struct encoder_settings {
  u32 NLx = 5;
  u32 NLy = 1;
  u32 slice_height = 16;  // lines, a multiple of 2^NLy, at most 64
  u32 Ppoc = 0;           // 0, or 1 or 3 (NLy 1 only)
  u32 Bw = 0;             // internal precision; 0: the image's bit depth
  u32 Fq = 0;             // fractional bits of the coefficients
  u8 Q = 0;               // quantisation of every precinct ...
  u8 R = 0;
  // ... unless this gives the pair per precinct row (row from the picture top).
  std::function<precinct_quantisation(u32 row)> quantisation_of;
  // Gains and priorities of the bands in WGT order; absent: gain 0, priority
  // = position in the list.
  std::optional<std::vector<band_weight>> weights;
  bool uniform_quantiser = false;  // Qpih 1
  bool separate_signs = false;     // Fs 1
  bool long_headers = false;       // the extension's long-header switch
  u32 run_mode = 0;                // Rm (low bit used)
  gcli_coding coding = gcli_coding::raw;
  extension_kind extension = extension_kind::automatic;
  u32 seed = 1;  // for gcli_coding::mixed
  // Colour-filter-array pictures only: a quadratic non-linear transform
  // (parameter form) in place of none; the coefficients are then at 16 bits.
  bool cfa_quadratic_nlt = false;
  // Write the data and sign sub-packets with the library's baseline data
  // packer (pack_data) instead of the encoder's own bit writer; the layout
  // fields it reads come from the encoder's tables. Needs every GCLI <= 15.
  bool library_data_packer = false;
  // Write the significance and GCLI sub-packets with the library's GCLI
  // packer (pack_gcli) instead of the encoder's own bit writer. It writes
  // raw packets and the significance modes only (coding raw, significance
  // or significance_vertical), and the latter only with run_mode 0.
  bool library_gcli_packer = false;
  // Cpih 1: components 0 to 2 of the image are R, G and B, and the encoder
  // codes the Y, Cb and Cr of the reversible colour transform in their place
  // (at least three components, 4:4:4, no colour-filter array, Bw up to 30:
  // the colour differences span one bit more than R, G and B).
  bool colour_transform = false;
};

// One band of one component after the forward transform and quantisation:
// rows x width coefficients, row-major (the undecomposed component of a
// colour-filter-array picture is one band (0, 0) covering the whole plane). For every coefficient the encoder
// keeps what the decoder rebuilds it from: the signed quantised magnitude,
// the truncation position T of its precinct and the coded bit-planes m of its
// code group (GCLI - T).
struct coded_band {
  u32 component = 0;
  u32 v = 0;  // vertical level
  u32 t = 0;  // position in the line
  u32 width = 0;
  u32 rows = 0;
  std::vector<i32> value;  // signed quantised magnitude
  std::vector<u8> T;
  std::vector<u8> m;
};

struct encoded_frame {
  std::vector<u8> bytes;
  header_spec spec;
  size_t header_length = 0;
  std::vector<size_t> slice_offsets;
  std::vector<size_t> precinct_offsets;  // precinct headers, rows in picture order
  u32 packets_per_precinct = 0;
  u32 band_count = 0;               // Nb
  std::vector<u32> wgt_bands;       // band index 18c + 6v + t of each band, in WGT order
  std::vector<u32> packet_entries;  // band-line entries per packet
  std::vector<u32> entry_groups;    // width in code groups of each entry, in entry order
  bool short_headers = false;
  // What the reference model needs.
  encoder_settings settings;
  u32 width = 0, height = 0, bit_depth = 0, components = 0, Bw = 0;
  bool chroma_422 = false;
  bool cfa = false;
  u32 cfa_pad_lines = 0;
  std::vector<coded_band> bands;  // every band of every component
  u32 component_width(u32 c) const { return chroma_422 && c > 0 ? (width + 1) / 2 : width; }
  const coded_band* band(u32 c, u32 v, u32 t) const;
};

// The GCLI that code u gives under vertical prediction from the GCLI above
// (top) with truncation T: the prediction max(top, T) first, then alternately
// one below and one above, skipping values outside [T, max(top, T) + 15 - T];
// 255 past the last one.
u32 gcli_vertical_prediction(u32 T, u32 top, u32 u);

// A raw picture in one of the sixteen output formats (format codes as the
// interface gives them), as the decoder writes it with the default line
// stride: lines one after another, each 4 * zorvik_get_default_line_stride_private(format, width)
// bytes; the planar formats plane after plane (Y, Cb, Cr, alpha), every plane
// line at the stride of its own width.
struct packed_picture {
  u32 format = 0;
  u32 width = 0;
  u32 height = 0;
  u32 bit_depth = 16;       // the 16-bit planar formats' depth (1 to 16); the others fix their own
  bool chroma_422 = false;  // the planar YUV formats only; the packed ones fix it
};

// The bytes a raw picture of that description holds; 0 for an unknown
// format or an empty picture.
size_t packed_picture_size(const packed_picture& picture);

// Reads the raw picture back through the library's input readers (called
// through their dispatch entries) into an image of unsigned samples. The
// RGB formats (ARGB, BGRA, RGB8) come back as R, G and B planes, undoing the
// readers' colour transform exactly, ready for settings.colour_transform;
// `rgb` tells which. False with the reason when the format or the size does
// not fit.
bool image_from_packed(const packed_picture& picture, const std::vector<u8>& bytes, encoder_image* out, bool* rgb,
                       std::string* error);

// Encodes the image; on failure (a setting the syntax cannot carry, a value
// that does not fit its field) returns false and says why in error.
bool encode_image(const encoder_image& image, const encoder_settings& settings, encoded_frame* out, std::string* error);

}  // namespace zorvik::test
