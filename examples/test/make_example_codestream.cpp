// make_example_codestream OUTPUT.jxs: writes a small codestream for the
// example's test: a smooth 256 x 128 4:2:2 10-bit picture with 4-line
// precincts, encoded by the test-side encoder.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/test_encoder.h"

int main(int argc, char** argv) {
  using namespace zorvik::test;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.jxs\n", argv[0]);
    return 2;
  }
  const encoder_image image = make_test_image(256, 128, 10, 3, /*chroma_422=*/true, /*seed=*/7);
  encoder_settings settings;
  settings.NLx = 5;
  settings.NLy = 2;
  settings.slice_height = 16;
  settings.Q = 4;
  encoded_frame frame;
  std::string error;
  if (!encode_image(image, settings, &frame, &error)) {
    std::fprintf(stderr, "the encoder refused the picture: %s\n", error.c_str());
    return 1;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(frame.bytes.data()), std::streamsize(frame.bytes.size()));
  return file ? 0 : 1;
}
