/*
 * Builds the tables a fuzz run draws on and edits the length field of the codestreams made from
 * them. The output cases are derived from the pictures by crossing formats with reductions, so an
 * entry's position decides which selector byte reaches it. The tables are built on first use and
 * live until the process ends, so references into them stay valid. For encoding, a picture
 * supplies the header settings and a body variant supplies the coding, quantisation and seed.
 */
#include "fuzz/fuzz_cases.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "zorvik.h"

namespace zorvik::fuzz {
namespace {

using test::encoder_settings;
using test::gcli_coding;

// Main-header settings of a picture with 4-line precincts.
struct header_settings {
  u32 NLx = 4;
  u32 slice_height = 16;
  u32 Bw = 0;
  u32 Fq = 0;
  bool separate_signs = false;
  bool uniform_quantiser = false;
  bool long_headers = false;
  u32 run_mode = 0;
  bool colour_transform = false;
};

// The coding, Q, seed and quantisation_of keep their defaults here, since encode_picture fills
// them in per body. NLy is 2 for every picture, which gives precincts of 2^2 = 4 lines and leaves
// room for cut level 2.
encoder_settings settings_of(const header_settings& h) {
  encoder_settings s;
  s.NLx = h.NLx;
  s.NLy = 2;
  s.slice_height = h.slice_height;
  s.Bw = h.Bw;
  s.Fq = h.Fq;
  s.separate_signs = h.separate_signs;
  s.uniform_quantiser = h.uniform_quantiser;
  s.long_headers = h.long_headers;
  s.run_mode = h.run_mode;
  s.colour_transform = h.colour_transform;
  return s;
}

// Small pictures, so that one run takes well under a millisecond of decoding.
std::vector<picture_case> make_pictures() {
  // Slice heights are multiples of the 4-line precinct and divide the 32 lines evenly: 8 gives
  // four slices, 16 two and 32 one. Inserting or reordering pictures renumbers the output cases,
  // so stored fuzz inputs would then select other ones.
  return {
      {"422_10b", 64, 32, 10, 3, true, settings_of({.NLx = 4, .slice_height = 16})},
      {"422_10b_signs_uniform_long", 64, 32, 10, 3, true,
       settings_of({.NLx = 5,
                    .slice_height = 8,
                    .Bw = 16,
                    .Fq = 4,
                    .separate_signs = true,
                    .uniform_quantiser = true,
                    .long_headers = true})},
      {"444_8b_rgb_run_mode", 64, 32, 8, 3, false,
       settings_of({.NLx = 3, .slice_height = 8, .run_mode = 1, .colour_transform = true})},
      {"444_8b_4c_signs", 64, 32, 8, 4, false, settings_of({.NLx = 4, .slice_height = 16, .separate_signs = true})},
      {"mono_12b_uniform", 64, 32, 12, 1, false, settings_of({.NLx = 3, .slice_height = 8, .uniform_quantiser = true})},
      {"mono_8b_long_signs_run_mode", 64, 32, 8, 1, false,
       settings_of({.NLx = 5, .slice_height = 32, .separate_signs = true, .long_headers = true, .run_mode = 1})},
  };
}

// The output formats the validation accepts for the picture: the monochrome
// formats for one component; for three or more the formats of its chroma
// subsampling, the RGB formats only with the colour transform and YUVA16
// planar only with four components.
std::vector<u32> formats_of(const picture_case& p) {
  if (p.components == 1) return {ZORVIK_FORMAT_MONO8, ZORVIK_FORMAT_MONO16};
  if (p.chroma_422) {
    return {ZORVIK_FORMAT_UYVY8,        ZORVIK_FORMAT_V210_FULL_SCALE, ZORVIK_FORMAT_MONO16, ZORVIK_FORMAT_YUV16_PLANAR,
            ZORVIK_FORMAT_V210_CLIPPED, ZORVIK_FORMAT_YUV8_PLANAR,     ZORVIK_FORMAT_UYVY10, ZORVIK_FORMAT_S210};
  }
  std::vector<u32> formats = {ZORVIK_FORMAT_UYVY8,        ZORVIK_FORMAT_MONO8,       ZORVIK_FORMAT_MONO16,
                              ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_YUV8_PLANAR, ZORVIK_FORMAT_UYV10_444,
                              ZORVIK_FORMAT_YUV10_444,    ZORVIK_FORMAT_S410};
  if (p.settings.colour_transform) {
    formats.insert(formats.end(), {ZORVIK_FORMAT_ARGB, ZORVIK_FORMAT_BGRA, ZORVIK_FORMAT_RGB8});
  }
  if (p.components == 4) formats.push_back(ZORVIK_FORMAT_YUVA16_PLANAR);
  return formats;
}

struct reduction {
  u32 proxy_level;
  u32 cut_level;
};

// Full resolution, both proxy levels, both cut levels (NLy = 2 allows two).
constexpr reduction kReductions[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}};

// Every format with every reduction; the decode path alternates like a
// checkerboard so that each format and each reduction meets both paths.
std::vector<output_case> make_output_cases() {
  // The nesting order numbers the cases: 40 pairs of picture and format times 5 reductions make
  // 200, and format f with reduction r of picture 0 is case 5 * f + r.
  std::vector<output_case> cases;
  const std::vector<picture_case>& all = pictures();
  for (u32 p = 0; p < all.size(); ++p) {
    const std::vector<u32> formats = formats_of(all[p]);
    for (u32 f = 0; f < formats.size(); ++f) {
      for (u32 r = 0; r < std::size(kReductions); ++r) {
        const decode_path path = (f + r) % 2 == 0 ? decode_path::buffer : decode_path::push_pull;
        cases.push_back({p, formats[f], kReductions[r].proxy_level, kReductions[r].cut_level, path});
      }
    }
  }
  // One byte cannot reach an index above 255, so a table that has outgrown it stops the process
  // when it is built.
  if (cases.size() > 256) {
    std::fprintf(stderr, "fuzz cases: %zu output cases, one selector byte chooses among 256\n", cases.size());
    std::abort();
  }
  return cases;
}

// PIH follows SOC (2 bytes) and CAP (marker, Lcap and Lcap - 2 bytes);
// Lcod is its first field after the marker and Lpih.
constexpr size_t kLcapOffset = 4;
size_t lcod_offset(const std::vector<u8>& codestream) {
  // Too short to hold Lcap: returning the size leaves write_lcod no room, so it changes nothing.
  if (codestream.size() < kLcapOffset + 2) return codestream.size();
  const size_t Lcap = size_t(codestream[kLcapOffset]) << 8 | codestream[kLcapOffset + 1];
  // Lcap counts its own two bytes, so CAP ends at 4 + Lcap, and the PIH marker and Lpih take 4
  // more. With Lcap = 4, Lcod starts at byte 12.
  return Lcap + 8;
}

void write_lcod(std::vector<u8>* codestream, u32 value) {
  const size_t at = lcod_offset(*codestream);
  if (at + 4 > codestream->size()) return;
  // Big-endian: 0x00012345 is stored as 00 01 23 45.
  for (u32 i = 0; i < 4; ++i) (*codestream)[at + i] = u8(value >> (24 - 8 * i));
}

}  // namespace

const std::vector<picture_case>& pictures() {
  static const std::vector<picture_case> all = make_pictures();
  return all;
}

const std::vector<output_case>& output_cases() {
  static const std::vector<output_case> all = make_output_cases();
  return all;
}

const output_case& case_of_selector(u8 selector) {
  const std::vector<output_case>& all = output_cases();
  // The target reduces its first byte the same way, so both agree on the case. With 200 cases,
  // selector 203 wraps round to case 3.
  return all[selector % all.size()];
}

const std::vector<body_variant>& body_variants() {
  // The target encodes its known-good codestreams with the first entry, so the encoder has to
  // accept that one for every picture.
  static const std::vector<body_variant> all = {
      {"raw", gcli_coding::raw, 0, false, true, 1},
      {"unary_noise", gcli_coding::unary, 0, false, false, 2},
      {"unary_lossy", gcli_coding::unary, 6, false, true, 3},
      {"vertical_lossy", gcli_coding::vertical, 3, false, true, 4},
      {"significance", gcli_coding::significance, 0, false, true, 5},
      {"significance_vertical_rows", gcli_coding::significance_vertical, 2, true, true, 6},
      {"mixed_noise", gcli_coding::mixed, 0, false, false, 7},
      {"mixed_rows", gcli_coding::mixed, 4, true, true, 8},
  };
  return all;
}

bool encode_picture(u32 picture, const body_variant& variant, test::encoded_frame* out, std::string* error) {
  const picture_case& p = pictures().at(picture);
  const test::encoder_image image =
      test::make_test_image(p.width, p.height, p.bit_depth, p.components, p.chroma_422, variant.seed, variant.smooth);
  encoder_settings s = p.settings;
  s.coding = variant.coding;
  s.seed = variant.seed;
  s.Q = variant.Q;
  if (variant.varied_rows) {
    const u8 Q = variant.Q;
    // The first value has period 2 and the second period 3, so the pairs repeat after six rows: Q
    // = 2 gives (2,0), (3,1), (2,2), (3,0), (2,1), (3,2). Capturing Q by value keeps the function
    // independent of the variant's lifetime.
    s.quantisation_of = [Q](u32 row) { return test::precinct_quantisation{u8(Q + row % 2), u8(row % 3)}; };
  }
  return test::encode_image(image, s, out, error);
}

std::vector<u8> main_header_of(const test::encoded_frame& frame) {
  std::vector<u8> header(frame.bytes.begin(), frame.bytes.begin() + std::ptrdiff_t(frame.header_length));
  write_lcod(&header, 0);
  return header;
}

void set_codestream_length(std::vector<u8>* codestream) {
  // Lcod is 32 bits wide; a longer input keeps the largest value.
  const u64 size = codestream->size();
  write_lcod(codestream, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(size));
}

std::string describe(const output_case& c) {
  char text[160];
  // A description longer than 159 characters is cut off, not written past the buffer.
  std::snprintf(text, sizeof text, "picture %s, format %u (%s), proxy level %u, cut level %u, %s",
                pictures().at(c.picture).name, c.format, format_to_str(c.format), c.proxy_level, c.cut_level,
                c.path == decode_path::buffer ? "zorvik_decode2" : "push and pull");
  return text;
}

}  // namespace zorvik::fuzz
