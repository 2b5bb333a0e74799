// The inputs of the whole-codestream fuzz target, shared with its seed-corpus
// tool: how the leading option bytes of an input choose the decoder, the
// output and the entry point, how the rest becomes the buffer the decoder is
// given, and the codestreams of the seed corpus and of the known-good checks.
//
// An input is kOptionBytes option bytes followed by the data:
//   byte 0  input kind (value % 6) and, for the kinds the target maps, the
//           filler preamble's extra words (value / 6 % 22)
//   byte 1  output format (value % 16)
//   byte 2  proxy width level (value % 3), proxy height level (value / 3 % 3),
//           decoder mode (value / 9 % 3), bayer matrix type (value / 27 % 2)
//   byte 3  entry point (value % 8)
//   byte 4  for the partial entry points, the share of the codestream that is
//           readable at the call: total x value / 255 bytes
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "base/base.h"
#include "fuzz/fuzz_support.h"
#include "support/test_encoder.h"

namespace zorvik::fuzz {

constexpr size_t kOptionBytes = 5;

// What the data is and which decoder takes it.
enum class input_kind : u8 {
  plain,                  // a codestream, to a plain decoder
  mapped,                 // storage boxes and codestream, mapped by the target, to SDI mode 1
  mapped_end_marked,      // the same with the end marker, to SDI mode 2
  mapped_without_marker,  // mapped without the end marker, to SDI mode 2
  as_mapped,              // a mapped buffer as it stands, to SDI mode 1
  as_mapped_end_marked,   // a mapped buffer as it stands, to SDI mode 2
};
constexpr u32 kInputKinds = 6;
constexpr u32 kMaxExtraWords = 21;

// The decode call the target makes.
enum class entry_point : u8 {
  decode,                 // zorvik_decode into one buffer of the queried size
  decode2,                // zorvik_decode2, planar formats into one buffer per plane
  decode_with_callback,   // zorvik_decode_with_callback
  decode_partial,         // zorvik_decode_partial_with_callback
  push_pull,              // zorvik_decode_push_with_callback, then zorvik_decode_pull
  push_partial_pull,      // zorvik_decode_push_partial_with_callback, readable raised, pull
  probe_decode_no_probe,  // zorvik_dec_probe2_partial, validation, zorvik_decode_partial_with_callback_no_probe
  probe_push_no_probe,    // zorvik_dec_probe2_partial, validation, zorvik_decode_push_partial_..._no_probe, pull
};
constexpr u32 kEntryPoints = 8;

struct input_options {
  input_kind kind = input_kind::plain;
  u32 extra_words = 0;  // 0 to 21
  output_choice output;
  entry_point entry = entry_point::decode;
  u8 readable_share = 255;
};

// The options that the first kOptionBytes bytes choose.
input_options parse_options(const u8* bytes);

// Option bytes that parse_options reads back as `options`.
std::array<u8, kOptionBytes> option_bytes(const input_options& options);

// The V210 SDI mode of the decoder that takes input of this kind.
u32 sdi_mode_of(input_kind kind);

// Whether the entry point hands the library a partly readable codestream.
bool is_partial(entry_point entry);

// The buffer the decoder is given: the data as it stands, or mapped onto V210
// SDI words behind a filler preamble of the options' extra words.
std::vector<u8> decoder_input(const input_options& options, const u8* data, size_t size);

// The readable byte count of a partial call on `total` bytes.
u64 readable_bytes(const input_options& options, u64 total);

// A codestream configuration of the seed corpus: a picture and the encoder
// settings, optionally with COM segments in the main header.
struct stream_config {
  const char* name;
  u32 width;  // of the picture, or of the component planes of a colour-filter-array picture
  u32 height;
  u32 bit_depth;
  u32 components;
  bool chroma_422;
  bool cfa;
  u32 cfa_pad_lines;
  test::encoder_settings settings;
  std::vector<u32> com_sizes;  // payload bytes of each COM segment
};

const std::vector<stream_config>& stream_configs();

// Encodes the configuration (its COM segments written into the main header);
// false with the reason in error when the encoder refuses.
bool encode_stream(const stream_config& config, std::vector<u8>* codestream, std::string* error);

// The output formats the validation accepts for the configuration.
std::vector<u32> formats_of(const stream_config& config);

// The proxy and cut levels the configuration allows, full resolution first.
std::vector<output_choice> reductions_of(const stream_config& config);

// The known-good decodes of one decoder kind: names of configurations with
// the output each is decoded to.
struct known_good_case {
  const char* config;
  output_choice output;
};
const std::vector<known_good_case>& known_good_cases();

// The configuration of that name; aborts when there is none.
const stream_config& stream_config_named(const char* name);

}  // namespace zorvik::fuzz
