// The fixed inputs of the decoding fuzz target, shared with its seed-corpus
// tool: a few small pictures whose main headers the test-side encoder writes,
// the output cases that the first byte of a fuzz input chooses between, and
// the encoder settings that give the seed corpus its valid bodies.
//
// A fuzz input is one selector byte followed by the codestream body (slice
// headers, precincts, end marker) that the target appends to the chosen
// picture's main header.
#pragma once
#include <string>
#include <vector>

#include "base/base.h"
#include "support/test_encoder.h"

namespace zorvik::fuzz {

// A picture the target decodes. The settings fix every main-header field
// (precision, decomposition, slice height, separate signs, uniform quantiser,
// run mode, long headers, colour transform); the coding modes and the
// quantisation, which live in the precinct headers, vary per body.
struct picture_case {
  const char* name;
  u32 width;
  u32 height;
  u32 bit_depth;
  u32 components;
  bool chroma_422;
  test::encoder_settings settings;
};

// How the target hands the frame to the library.
enum class decode_path {
  buffer,     // zorvik_decode2 into one buffer of exactly the queried size
  push_pull,  // zorvik_decode_push_with_callback, lines of exact size, then zorvik_decode_pull
};

// One output the picture can be decoded to: a format with a proxy level
// (equal in both directions) or a cut level (decoder mode), never both, as
// only those combinations have a defined output.
struct output_case {
  u32 picture;  // index into pictures()
  u32 format;
  u32 proxy_level;
  u32 cut_level;
  decode_path path;
};

// What one body of the seed corpus varies.
struct body_variant {
  const char* name;
  test::gcli_coding coding;
  u8 Q;              // 0: lossless
  bool varied_rows;  // Q and R change from precinct row to row
  bool smooth;       // smooth picture content, else noise
  u32 seed;          // picture content and the mixed coding's choices
};

const std::vector<picture_case>& pictures();

// Every valid output case of every picture, at most 256 of them.
const std::vector<output_case>& output_cases();

// The case that a first input byte chooses.
const output_case& case_of_selector(u8 selector);

const std::vector<body_variant>& body_variants();

// Encodes picture `picture` with the body variant; false with the reason in
// error when the encoder refuses.
bool encode_picture(u32 picture, const body_variant& variant, test::encoded_frame* out, std::string* error);

// The frame's main header with its codestream length field (Lcod) zeroed: the
// same bytes for every body variant of one picture.
std::vector<u8> main_header_of(const test::encoded_frame& frame);

// Writes the codestream's length into the Lcod field of its main header, as
// an encoder would for a codestream of that length.
void set_codestream_length(std::vector<u8>* codestream);

// Printable description of a case, for failure messages.
std::string describe(const output_case& c);

}  // namespace zorvik::fuzz
