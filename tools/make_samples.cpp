// zorvik_make_samples <output directory>: writes the benchmark's sample
// codestreams, the standard ones (support/sample_codestreams.h) and then the
// field-like ones (field_samples.h), prints each one's name, size
// and bits per pixel, and checks that the library's probe accepts it. The
// samples are made in parallel, one thread each, and reported in order.
//
// zorvik_make_samples --raw <picture> <format> <width> <height> <output.jxs>
//     [--depth D] [--422] [--field] [--Q q] [--R r]:
// makes one codestream from a raw picture in any of the sixteen output
// formats (format code 0 to 15, laid out as the decoder writes it with the
// default line stride; support/test_encoder.h), read through the library's
// input readers. --depth gives the depth of the 16-bit planar formats
// (default 16), --422 halves the chroma planes of the planar YUV formats,
// --field codes with the field-like settings in place of the encoder's
// defaults, --Q and --R set the quantisation (default 0 and 0). RGB formats
// are coded with the reversible colour transform.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "field_samples.h"
#include "support/sample_codestreams.h"

namespace {

bool write_file(const std::filesystem::path& path, const std::vector<zorvik::u8>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(file);
}

bool read_file(const std::filesystem::path& path, std::vector<zorvik::u8>* bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

bool parse_u32(const char* text, zorvik::u32* value) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != 0 || v > 0xFFFFFFFFul) return false;
  *value = static_cast<zorvik::u32>(v);
  return true;
}

int raw_usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s --raw <picture> <format 0-15> <width> <height> <output.jxs> [--depth D] [--422] [--field] "
               "[--Q q] [--R r]\n",
               program);
  return 2;
}

// The --raw mode: one codestream from one raw picture.
int make_from_raw(int argc, char** argv) {
  using namespace zorvik::test;
  if (argc < 7) return raw_usage(argv[0]);
  packed_picture picture;
  if (!parse_u32(argv[3], &picture.format) || !parse_u32(argv[4], &picture.width) ||
      !parse_u32(argv[5], &picture.height)) {
    return raw_usage(argv[0]);
  }
  const std::filesystem::path output = argv[6];
  bool field = false;
  zorvik::u32 Q = 0, R = 0;
  for (int i = 7; i < argc; ++i) {
    const std::string option = argv[i];
    const bool has_value = i + 1 < argc;
    if (option == "--422") {
      picture.chroma_422 = true;
    } else if (option == "--field") {
      field = true;
    } else if (option == "--depth" && has_value && parse_u32(argv[i + 1], &picture.bit_depth)) {
      ++i;
    } else if (option == "--Q" && has_value && parse_u32(argv[i + 1], &Q) && Q < 256) {
      ++i;
    } else if (option == "--R" && has_value && parse_u32(argv[i + 1], &R) && R < 256) {
      ++i;
    } else {
      return raw_usage(argv[0]);
    }
  }
  std::vector<zorvik::u8> bytes;
  if (!read_file(argv[2], &bytes)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  encoder_image image;
  bool rgb = false;
  std::string error;
  if (!image_from_packed(picture, bytes, &image, &rgb, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  encoder_settings settings = field ? field_settings(1) : encoder_settings{};
  settings.colour_transform = rgb;
  settings.Q = static_cast<zorvik::u8>(Q);
  settings.R = static_cast<zorvik::u8>(R);
  encoded_frame frame;
  if (!encode_image(image, settings, &frame, &error)) {
    std::fprintf(stderr, "%s: the encoder refused it: %s\n", argv[2], error.c_str());
    return 1;
  }
  const zorvik::i32 probe = probe_sample(frame.bytes);
  if (probe != 0) {
    std::fprintf(stderr, "%s: the probe refused it with %d\n", output.c_str(), probe);
    return 1;
  }
  if (!write_file(output, frame.bytes)) {
    std::fprintf(stderr, "cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("%-44s %10zu bytes  %5.2f bpp\n", output.filename().c_str(), frame.bytes.size(),
              8.0 * double(frame.bytes.size()) / (double(picture.width) * double(picture.height)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvik::test;
  if (argc >= 2 && std::string(argv[1]) == "--raw") return make_from_raw(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", directory.c_str(), ec.message().c_str());
    return 1;
  }
  struct made_sample {
    sample_codestream sample;
    bool encoded = false;
    std::string error;
    zorvik::i32 probe = 0;
  };
  struct named_spec {
    sample_spec spec;
    std::string name;
  };
  std::vector<named_spec> specs;
  for (const sample_spec& spec : standard_samples()) specs.push_back({spec, sample_file_name(spec)});
  for (const sample_spec& spec : field_samples()) specs.push_back({spec, field_sample_file_name(spec)});
  std::vector<std::future<made_sample>> pending;
  for (const named_spec& entry : specs) {
    pending.push_back(std::async(std::launch::async, [&entry] {
      made_sample made;
      made.encoded = make_sample(entry.spec, &made.sample, &made.error);
      if (made.encoded) made.probe = probe_sample(made.sample.bytes);
      return made;
    }));
  }
  for (size_t i = 0; i < specs.size(); ++i) {
    const auto& [spec, name] = specs[i];
    const made_sample made = pending[i].get();
    const sample_codestream& sample = made.sample;
    if (!made.encoded) {
      std::fprintf(stderr, "%s: the encoder refused it: %s\n", name.c_str(), made.error.c_str());
      return 1;
    }
    if (made.probe != 0) {
      std::fprintf(stderr, "%s: the probe refused it with %d\n", name.c_str(), made.probe);
      return 1;
    }
    // Written to a temporary name first, so that an interrupted run never
    // leaves a truncated sample behind under the real name.
    const std::filesystem::path path = directory / name;
    const std::filesystem::path partial = directory / (name + ".part");
    if (!write_file(partial, sample.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", partial.c_str());
      return 1;
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) {
      std::fprintf(stderr, "cannot rename %s: %s\n", partial.c_str(), ec.message().c_str());
      return 1;
    }
    std::printf("%-44s %10zu bytes  %5.2f bpp (target %g, Q %u R %u)\n", name.c_str(), sample.bytes.size(), sample.bpp,
                spec.target_bpp, unsigned(sample.Q), unsigned(sample.R));
    std::fflush(stdout);
  }
  return 0;
}
