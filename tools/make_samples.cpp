// zorvik_make_samples <output directory>: writes the benchmark's sample
// codestreams, the standard ones (support/sample_codestreams.h) and then the
// field-like ones (field_samples.h), prints each one's name, size
// and bits per pixel, and checks that the library's probe accepts it. The
// samples are made in parallel, one thread each, and reported in order.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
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

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvik::test;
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
