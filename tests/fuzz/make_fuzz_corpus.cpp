// Writes the seed corpus of a fuzz target into a directory.
//
// decode (zorvik_decode_fuzz): for every output case one input (its selector
// byte, then the body of a valid codestream of the case's picture), the
// bodies taking turns through the encoder settings of body_variants(), so
// that every case and every setting (coding modes, quantisation, separate
// signs, uniform quantiser, run mode, long headers) starts from a valid
// codestream.
//
// codestream (zorvik_codestream_fuzz): for every configuration of
// stream_configs() (4-line and 2-line precincts, colour-filter-array pictures
// with and without a non-linear transform, 4:4:4, 4:2:2, monochrome and four
// components, long and short packet headers, COM segments) inputs whose
// options take turns through the formats and reductions the picture allows
// and through every entry point, most of them plain codestreams, some of them
// behind storage boxes for the target to map onto SDI words, and one already
// mapped.
//
//   zorvik_fuzz_corpus [decode|codestream] DIR   (decode when only DIR is given)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/codestream_cases.h"
#include "fuzz/fuzz_cases.h"
#include "support/sdi_mapper.h"

namespace zorvik::fuzz {
namespace {

struct picture_bodies {
  std::vector<u8> header;
  std::vector<std::vector<u8>> bodies;  // one per body variant
};

// Encodes every body variant of the picture; each must share the main header
// that the fuzz target puts in front of its inputs.
bool encode_bodies(u32 picture, picture_bodies* out) {
  const std::vector<body_variant>& variants = body_variants();
  for (const body_variant& v : variants) {
    test::encoded_frame frame;
    std::string error;
    if (!encode_picture(picture, v, &frame, &error)) {
      std::fprintf(stderr, "%s, %s: the encoder refuses: %s\n", pictures()[picture].name, v.name, error.c_str());
      return false;
    }
    const std::vector<u8> header = main_header_of(frame);
    if (out->bodies.empty()) {
      out->header = header;
    } else if (header != out->header) {
      std::fprintf(stderr, "%s, %s: the main header differs from the fixed one\n", pictures()[picture].name,
                   v.name);
      return false;
    }
    out->bodies.emplace_back(frame.bytes.begin() + std::ptrdiff_t(frame.header_length), frame.bytes.end());
  }
  return true;
}

std::string file_name(const output_case& c, const body_variant& v) {
  return std::string(pictures()[c.picture].name) + "_f" + std::to_string(c.format) + "_p" +
         std::to_string(c.proxy_level) + "c" + std::to_string(c.cut_level) + "_" + v.name;
}

bool write_file(const std::filesystem::path& path, const u8* head, size_t head_size, const std::vector<u8>& body) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(head), std::streamsize(head_size));
  file.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
  return bool(file);
}

bool write_input(const std::filesystem::path& path, u8 selector, const std::vector<u8>& body) {
  return write_file(path, &selector, 1, body);
}

bool make_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
  return !ec;
}

int write_decode_corpus(const std::filesystem::path& dir) {
  if (!make_directory(dir)) return 1;
  const std::vector<output_case>& cases = output_cases();
  const std::vector<body_variant>& variants = body_variants();
  size_t written = 0;
  for (u32 p = 0; p < pictures().size(); ++p) {
    picture_bodies bodies;
    if (!encode_bodies(p, &bodies)) return 1;
    std::vector<u32> selectors;  // the picture's cases, by selector byte
    for (u32 i = 0; i < cases.size(); ++i) {
      if (cases[i].picture == p) selectors.push_back(i);
    }
    const size_t inputs = std::max(selectors.size(), variants.size());
    for (size_t j = 0; j < inputs; ++j) {
      const u32 selector = selectors[j % selectors.size()];
      const size_t v = j % variants.size();
      if (!write_input(dir / file_name(cases[selector], variants[v]), u8(selector), bodies.bodies[v])) {
        std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
      }
      ++written;
    }
  }
  std::printf("%zu seed inputs in %s\n", written, dir.c_str());
  return 0;
}

// The seeds of one configuration: `count` inputs, the j-th with format j,
// reduction 3j + 1 and entry point i + j of the configuration's lists (the
// reduction taken at full resolution where the format needs it), a plain
// codestream except that every fourth input (j mod 4 = 3) is boxed for the
// target to map in one of the SDI modes, and input 5 is mapped already.
struct seed_input {
  input_options options;
  bool boxed = false;       // storage boxes in front; mapped by the target unless pre_mapped
  bool pre_mapped = false;  // the mapped buffer itself
};

seed_input seed_of(const stream_config& c, u32 i, u32 j) {
  const std::vector<u32> formats = formats_of(c);
  const std::vector<output_choice> reductions = reductions_of(c);
  seed_input s;
  s.options.output = reductions[(3 * j + 1) % reductions.size()];
  s.options.output.format = formats[j % formats.size()];
  if (c.cfa && s.options.output.format != ZORVIK_FORMAT_MONO16 && s.options.output.proxy_w == 0) {
    s.options.output.proxy_w = s.options.output.proxy_h = 1;  // the colour formats need the half resolution
  }
  s.options.entry = entry_point((i + j) % kEntryPoints);
  s.options.readable_share = j % 3 == 2 ? 128 : 255;
  if (j % 4 == 3) {
    s.boxed = true;
    s.options.kind = j % 8 == 3 ? input_kind::mapped : input_kind::mapped_end_marked;
    s.options.extra_words = (i + j) % (kMaxExtraWords + 1);
  } else if (j == 5) {
    s.boxed = s.pre_mapped = true;
    s.options.kind = i % 2 == 0 ? input_kind::as_mapped : input_kind::as_mapped_end_marked;
  }
  return s;
}

std::vector<u8> seed_data(const seed_input& s, const std::vector<u8>& codestream) {
  if (!s.boxed) return codestream;
  const std::vector<u8> payload = test::boxed_payload(codestream);
  if (!s.pre_mapped) return payload;
  return test::sdi_map_buffer(payload, s.options.kind == input_kind::as_mapped_end_marked, 0);
}

constexpr u32 kSeedsPerConfig = 10;

int write_codestream_corpus(const std::filesystem::path& dir) {
  if (!make_directory(dir)) return 1;
  const std::vector<stream_config>& configs = stream_configs();
  size_t written = 0;
  for (u32 i = 0; i < configs.size(); ++i) {
    std::vector<u8> codestream;
    std::string error;
    if (!encode_stream(configs[i], &codestream, &error)) {
      std::fprintf(stderr, "%s: the encoder refuses: %s\n", configs[i].name, error.c_str());
      return 1;
    }
    for (u32 j = 0; j < kSeedsPerConfig; ++j) {
      const seed_input s = seed_of(configs[i], i, j);
      const std::array<u8, kOptionBytes> head = option_bytes(s.options);
      const std::string name = std::string(configs[i].name) + "_" + std::to_string(j);
      if (!write_file(dir / name, head.data(), head.size(), seed_data(s, codestream))) {
        std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
      }
      ++written;
    }
  }
  std::printf("%zu seed inputs in %s\n", written, dir.c_str());
  return 0;
}

}  // namespace
}  // namespace zorvik::fuzz

int main(int argc, char** argv) {
  const std::string target = argc == 3 ? argv[1] : "decode";
  if ((argc != 2 && argc != 3) || (target != "decode" && target != "codestream")) {
    std::fprintf(stderr, "usage: %s [decode|codestream] DIR\n", argv[0]);
    return 2;
  }
  const char* dir = argv[argc - 1];
  return target == "decode" ? zorvik::fuzz::write_decode_corpus(dir) : zorvik::fuzz::write_codestream_corpus(dir);
}
