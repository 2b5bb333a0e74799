/*
 * Supplies the test streams and input decoding for the codestream fuzzer. One part is a fixed
 * table of small pictures with encoder settings; a table entry becomes a codestream by drawing a
 * test image, encoding it and, if the entry lists COM sizes, replacing its main header. The other
 * part splits the leading option bytes into choices, packs choices back into bytes, and maps the
 * remaining data onto SDI words when the chosen kind asks for it. The tables are built on first
 * use and then shared read-only.
 */
#include "fuzz/codestream_cases.h"

#include <cstring>

#include "support/header_writer.h"
#include "support/sdi_mapper.h"

namespace zorvik::fuzz {
namespace {

using test::encoder_settings;
using test::gcli_coding;

encoder_settings settings(u32 NLx, u32 NLy, u32 slice_height, gcli_coding coding) {
  encoder_settings s;
  s.NLx = NLx;
  s.NLy = NLy;
  s.slice_height = slice_height;
  s.coding = coding;
  return s;
}

// The fixed configuration the decoder accepts without a non-linear transform
// or colour-filter array (long packet headers, 64-line slices).
encoder_settings fixed_configuration() {
  encoder_settings s = settings(5, 1, 64, gcli_coding::significance);
  s.Ppoc = 1;
  s.Bw = 16;
  s.Fq = 4;
  s.uniform_quantiser = true;
  s.separate_signs = true;
  s.long_headers = true;
  s.Q = 4;
  return s;
}

// Q is the quantisation before the adjustment for the quadratic transform: cfa_quadratic_pad1
// passes 0 and is encoded with 2, while cfa_ppoc3_pad3 passes 2 and keeps it.
encoder_settings cfa_settings(u32 Ppoc, u32 slice_height, bool quadratic, u8 Q) {
  encoder_settings s = settings(3, 1, slice_height, gcli_coding::mixed);
  s.Ppoc = Ppoc;
  s.cfa_quadratic_nlt = quadratic;
  // Coded at 16 bits, a transformed picture needs a little quantisation to
  // keep every code group within 15 bit-planes.
  s.Q = quadratic ? u8(Q + 2) : Q;
  return s;
}

// Takes the settings by value and returns the changed copy, so a table entry can adjust single
// fields inside its initialiser.
template <typename F>
encoder_settings with(encoder_settings s, F change) {
  change(s);
  return s;
}

// Small pictures, so that a frame decodes in well under a millisecond.
std::vector<stream_config> make_configs() {
  // Entries are positional, in the field order of stream_config. The two neighbouring flags are
  // chroma_422, then cfa; swapping them still compiles. Names are lookup keys: renaming one that
  // known_good_cases uses makes stream_config_named fail when the fuzz target starts.
  return {
      {"422_10b_nly2",
       64,
       32,
       10,
       3,
       true,
       false,
       0,
       with(settings(4, 2, 16, gcli_coding::mixed), [](encoder_settings& s) { s.separate_signs = true; }),
       {}},
      {"422_10b_nly1_uniform",
       64,
       32,
       10,
       3,
       true,
       false,
       0,
       with(settings(5, 1, 8, gcli_coding::significance),
            [](encoder_settings& s) {
              s.uniform_quantiser = true;
              s.Q = 3;
            }),
       {}},
      {"422_10b_nly1_ppoc1",
       64,
       32,
       10,
       3,
       true,
       false,
       0,
       with(settings(5, 1, 16, gcli_coding::vertical), [](encoder_settings& s) { s.Ppoc = 1; }),
       {}},
      {"422_8b_nly2_long_rows",
       64,
       32,
       8,
       3,
       true,
       false,
       0,
       with(settings(3, 2, 8, gcli_coding::mixed),
            [](encoder_settings& s) {
              s.long_headers = true;
              // Varies both values from row to row with different periods: rows 0 to 5 give (2,0),
              // (3,1), (2,2), (3,0), (2,1), (3,2), then the pattern repeats.
              s.quantisation_of = [](u32 row) { return test::precinct_quantisation{u8(2 + row % 2), u8(row % 3)}; };
            }),
       {}},
      {"444_8b_rgb_run_mode",
       64,
       32,
       8,
       3,
       false,
       false,
       0,
       with(settings(3, 2, 8, gcli_coding::unary),
            [](encoder_settings& s) {
              s.colour_transform = true;
              s.run_mode = 1;
            }),
       {}},
      {"444_8b_4c_ppoc3",
       64,
       32,
       8,
       4,
       false,
       false,
       0,
       with(settings(4, 1, 8, gcli_coding::significance_vertical), [](encoder_settings& s) { s.Ppoc = 3; }),
       {}},
      {"444_10b_nly2_signs",
       64,
       32,
       10,
       3,
       false,
       false,
       0,
       with(settings(4, 2, 16, gcli_coding::raw), [](encoder_settings& s) { s.separate_signs = true; }),
       {}},
      {"mono_12b_nly1_uniform",
       64,
       32,
       12,
       1,
       false,
       false,
       0,
       with(settings(3, 1, 8, gcli_coding::raw), [](encoder_settings& s) { s.uniform_quantiser = true; }),
       {}},
      {"mono_16b_nly2_long",
       64,
       32,
       16,
       1,
       false,
       false,
       0,
       with(settings(5, 2, 32, gcli_coding::mixed),
            [](encoder_settings& s) {
              s.long_headers = true;
              s.Q = 5;
            }),
       {}},
      {"fixed_configuration_422", 64, 64, 10, 3, true, false, 0, fixed_configuration(), {}},
      // 32 slices of one precinct row: with two threads the jobs after the
      // first two are divided by the bytes of their slices.
      {"422_10b_nly2_many_slices", 32, 128, 10, 3, true, false, 0, settings(3, 2, 4, gcli_coding::significance), {}},
      {"cfa", 32, 16, 12, 4, false, true, 0, cfa_settings(1, 8, false, 0), {}},
      {"cfa_quadratic_pad1", 32, 16, 12, 4, false, true, 1, cfa_settings(1, 8, true, 0), {}},
      {"cfa_ppoc3_pad3", 32, 24, 10, 4, false, true, 3, cfa_settings(3, 16, false, 2), {}},
      {"422_10b_two_coms", 64, 32, 10, 3, true, false, 0, settings(4, 2, 16, gcli_coding::unary), {5, 12}},
      {"444_8b_long_com", 64, 32, 8, 3, false, false, 0, settings(3, 1, 8, gcli_coding::significance), {300}},
  };
}

// The main header of `frame` written again with COM segments of the given
// payload sizes, the rest of the codestream behind it as it stands.
std::vector<u8> with_com_segments(const test::encoded_frame& frame, const std::vector<u32>& com_sizes) {
  test::header_spec spec = frame.spec;
  for (size_t i = 0; i < com_sizes.size(); ++i) {
    test::com_segment com;
    com.payload.resize(com_sizes[i]);
    // Each segment starts one letter later than the one before, so two payloads differ from their
    // first byte: "abc..." and then "bcd...". Payloads over 26 bytes wrap round the alphabet.
    for (u32 j = 0; j < com_sizes[i]; ++j) com.payload[j] = u8('a' + (i + j) % 26);
    spec.coms.push_back(std::move(com));
  }
  spec.trailing.clear();
  const test::written_header header = test::write_main_header(spec);
  // Only the first header_length bytes of the new header are taken. The old stream is then joined
  // from its own header_length, because the added segments move the point where the header ends.
  std::vector<u8> out(header.bytes.begin(), header.bytes.begin() + std::ptrdiff_t(header.header_length));
  out.insert(out.end(), frame.bytes.begin() + std::ptrdiff_t(frame.header_length), frame.bytes.end());
  return out;
}

}  // namespace

// Reads five bytes without a length check, so the caller must have tested the size against
// kOptionBytes. The modulo operations make every byte value valid. For example, byte 0 = 45 gives
// kind 3 and 7 extra words, and byte 2 = 41 gives proxy_w 2, proxy_h 1, cut 1, bayer 1.
input_options parse_options(const u8* bytes) {
  input_options o;
  o.kind = input_kind(bytes[0] % kInputKinds);
  o.extra_words = bytes[0] / kInputKinds % (kMaxExtraWords + 1);
  o.output.format = bytes[1] % 16;
  o.output.proxy_w = bytes[2] % 3;
  o.output.proxy_h = bytes[2] / 3 % 3;
  o.output.cut = bytes[2] / 9 % 3;
  o.output.bayer = bytes[2] / 27 % 2;
  o.entry = entry_point(bytes[3] % kEntryPoints);
  o.readable_share = bytes[4];
  return o;
}

// The inverse holds only for fields within the ranges parse_options produces. A larger value
// carries into the next field: proxy_w 3 would be read back as proxy_h 1. The largest packed
// values, 5 + 6 x 21 = 131 and 2 + 6 + 18 + 27 = 53, fit in a byte.
std::array<u8, kOptionBytes> option_bytes(const input_options& o) {
  return {u8(u32(o.kind) + kInputKinds * o.extra_words), u8(o.output.format),
          u8(o.output.proxy_w + 3 * o.output.proxy_h + 9 * o.output.cut + 27 * o.output.bayer), u8(o.entry),
          o.readable_share};
}

u32 sdi_mode_of(input_kind kind) {
  switch (kind) {
    case input_kind::plain: return ZORVIK_SDI_NONE;
    case input_kind::mapped:
    case input_kind::as_mapped: return ZORVIK_SDI_V210;
    case input_kind::mapped_end_marked:
    case input_kind::mapped_without_marker:
    case input_kind::as_mapped_end_marked: return ZORVIK_SDI_V210_END_MARKED;
  }
  return ZORVIK_SDI_NONE;
}

// The fuzz target takes the readable count from this answer, and the callback decodes also use it
// to decide whether to start the thread that raises the count. A new partial entry point left out
// here would be called with the whole stream readable.
bool is_partial(entry_point entry) {
  return entry == entry_point::decode_partial || entry == entry_point::push_partial_pull ||
         entry == entry_point::probe_decode_no_probe || entry == entry_point::probe_push_no_probe;
}

std::vector<u8> decoder_input(const input_options& o, const u8* data, size_t size) {
  const std::vector<u8> bytes(data, data + size);
  switch (o.kind) {
    // Both kinds are mapped without the end marker; they differ only in the decoder that
    // sdi_mode_of picks.
    case input_kind::mapped:
    case input_kind::mapped_without_marker: return test::sdi_map_buffer(bytes, false, o.extra_words);
    case input_kind::mapped_end_marked: return test::sdi_map_buffer(bytes, true, o.extra_words);
    // These kinds pass the data through unchanged and ignore extra_words.
    case input_kind::plain:
    case input_kind::as_mapped:
    case input_kind::as_mapped_end_marked: break;
  }
  return bytes;
}

// Multiplies before dividing, so a share of 255 gives exactly the total; other shares round down,
// as 1000 bytes at 128 give 501.
u64 readable_bytes(const input_options& o, u64 total) { return total * o.readable_share / 255; }

const std::vector<stream_config>& stream_configs() {
  static const std::vector<stream_config> all = make_configs();
  return all;
}

bool encode_stream(const stream_config& c, std::vector<u8>* codestream, std::string* error) {
  test::encoder_image image =
      test::make_test_image(c.width, c.height, c.bit_depth, c.components, c.chroma_422, c.settings.seed);
  image.cfa = c.cfa;
  image.cfa_pad_lines = c.cfa_pad_lines;
  test::encoded_frame frame;
  // When the encoder refuses, the caller's codestream is left untouched.
  if (!test::encode_image(image, c.settings, &frame, error)) return false;
  *codestream = c.com_sizes.empty() ? frame.bytes : with_com_segments(frame, c.com_sizes);
  return true;
}

// The colour-filter-array test must come first, since those configurations have four components
// and would otherwise reach the four-component case at the end.
std::vector<u32> formats_of(const stream_config& c) {
  // Written in colour at half resolution, a colour-filter-array picture has
  // three components without a colour transform; MONO16 keeps the mosaic.
  if (c.cfa) {
    return {ZORVIK_FORMAT_MONO16,      ZORVIK_FORMAT_UYVY8,     ZORVIK_FORMAT_YUV16_PLANAR,
            ZORVIK_FORMAT_YUV8_PLANAR, ZORVIK_FORMAT_UYV10_444, ZORVIK_FORMAT_S410};
  }
  if (c.components == 1) return {ZORVIK_FORMAT_MONO8, ZORVIK_FORMAT_MONO16};
  if (c.chroma_422) {
    return {ZORVIK_FORMAT_V210_FULL_SCALE, ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_UYVY8,
            ZORVIK_FORMAT_YUV8_PLANAR,     ZORVIK_FORMAT_UYVY10,       ZORVIK_FORMAT_S210,
            ZORVIK_FORMAT_V210_CLIPPED,    ZORVIK_FORMAT_MONO16};
  }
  std::vector<u32> formats = {ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_UYV10_444, ZORVIK_FORMAT_S410,
                              ZORVIK_FORMAT_YUV8_PLANAR,  ZORVIK_FORMAT_MONO8,     ZORVIK_FORMAT_YUV10_444,
                              ZORVIK_FORMAT_UYVY8,        ZORVIK_FORMAT_MONO16};
  if (c.settings.colour_transform) {
    formats.insert(formats.begin(), {ZORVIK_FORMAT_ARGB, ZORVIK_FORMAT_RGB8, ZORVIK_FORMAT_BGRA});
  }
  if (c.components == 4) formats.insert(formats.begin(), ZORVIK_FORMAT_YUVA16_PLANAR);
  return formats;
}

std::vector<output_choice> reductions_of(const stream_config& c) {
  // Colour-filter-array pictures: the first proxy level is the half-resolution
  // colour reconstruction, the cut levels are ignored. Proxy levels are equal
  // in both directions, as the validation requires.
  if (c.cfa) {
    return {{.proxy_w = 0, .proxy_h = 0}, {.proxy_w = 1, .proxy_h = 1}, {.proxy_w = 1, .proxy_h = 1, .bayer = 1}};
  }
  std::vector<output_choice> out = {{}, {.proxy_w = 1, .proxy_h = 1}, {.cut = 1}};
  // Second levels need two vertical decompositions, so 422_10b_nly2 gets five choices and the
  // configurations with NLy 1 get three.
  if (c.settings.NLy == 2) out.insert(out.end(), {{.proxy_w = 2, .proxy_h = 2}, {.cut = 2}});
  return out;
}

// The fuzz target decodes each case once per SDI mode at start-up, then picks one after a failed
// call by the format byte modulo the list size: byte 7 picks cfa_quadratic_pad1. The list must
// therefore not be empty.
const std::vector<known_good_case>& known_good_cases() {
  static const std::vector<known_good_case> all = {
      {"422_10b_nly2", {.format = ZORVIK_FORMAT_YUV16_PLANAR}},
      {"cfa_quadratic_pad1", {.format = ZORVIK_FORMAT_MONO16}},
      {"444_8b_4c_ppoc3", {.format = ZORVIK_FORMAT_UYVY8, .proxy_w = 1, .proxy_h = 1}},
  };
  return all;
}

// The reference points into the static table and stays valid until the program exits.
const stream_config& stream_config_named(const char* name) {
  for (const stream_config& c : stream_configs()) {
    if (std::strcmp(c.name, name) == 0) return c;
  }
  fail(std::string("no stream configuration named ") + name);
}

}  // namespace zorvik::fuzz
