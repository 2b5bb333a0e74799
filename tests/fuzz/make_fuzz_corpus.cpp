// Writes the seed corpus of the decoding fuzz target into a directory: for
// every output case one input (its selector byte, then the body of a valid
// codestream of the case's picture), the bodies taking turns through the
// encoder settings of body_variants(), so that every case and every setting
// (coding modes, quantisation, separate signs, uniform quantiser, run mode,
// long headers) starts from a valid codestream.
//
//   zorvik_fuzz_corpus DIR
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_cases.h"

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

bool write_input(const std::filesystem::path& path, u8 selector, const std::vector<u8>& body) {
  std::ofstream file(path, std::ios::binary);
  file.put(char(selector));
  file.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
  return bool(file);
}

int write_corpus(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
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

}  // namespace
}  // namespace zorvik::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  return zorvik::fuzz::write_corpus(argv[1]);
}
