// The slice decoders' build as the context option chooses it: a decoder
// created with the option capped at a build decodes its frames through that
// build (checked in a process of its own, since the first call of an entry
// fixes its build for the process).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dispatch/cpu.h"
#include "dispatch/dispatch_table.h"
#include "support/dispatch_testing.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik {
namespace {

std::vector<u8> small_codestream(u32 NLy) {
  const test::encoder_image image = test::make_test_image(64, 32, 10, 3, false, 9, true);
  test::encoder_settings s;
  s.NLx = 3;
  s.NLy = NLy;
  s.slice_height = 8;
  s.coding = test::gcli_coding::significance;
  test::encoded_frame frame;
  std::string error;
  EXPECT_TRUE(test::encode_image(image, s, &frame, &error)) << error;
  return frame.bytes;
}

// Creates a decoder with the option, decodes one frame of each precinct
// height at full resolution and each again at proxy level 1, and exits with 0
// when all four slice decoders took `want`.
void decode_with_option_and_exit(u32 option, dispatch_build want) {
  test::dispatch_reset_table();
  zorvik_ctx_options* options = zorvik_init_ctx_options();
  zorvik_set_supported_vector_extensions(options, option);
  zorvik_set_thread_count(options, 2);
  zorvik_decoder* dec = zorvik_init_decoder(options);
  zorvik_release_ctx_options(options);
  zorvik_image_format_cfg* cfg = zorvik_init_image_format_cfg();
  zorvik_set_format(cfg, ZORVIK_FORMAT_YUV16_PLANAR);
  zorvik_decode_options* decode_options = zorvik_init_decode_options();
  std::vector<u8> out(64 * 32 * 2 * 3);
  int status = 0;
  for (const u32 proxy : {0u, 1u}) {
    zorvik_dec_set_proxy(decode_options, proxy, proxy);
    for (const u32 nly : {1u, 2u}) {
      const std::vector<u8> bytes = small_codestream(nly);
      if (zorvik_decode(dec, decode_options, cfg, bytes.size(), bytes.data(), out.size(), out.data(), nullptr,
                        nullptr) != 0) {
        status = 100;
      }
    }
  }
  const dispatch_entry_id entries[] = {
      dispatch_entry_id::slice_decoder_nly1_full, dispatch_entry_id::slice_decoder_nly2_full,
      dispatch_entry_id::slice_decoder_nly1_proxy, dispatch_entry_id::slice_decoder_nly2_proxy};
  for (u32 i = 0; i < 4; ++i) {
    // 10 + 4 * entry + the build it took.
    if (status == 0 && dispatch_chosen_build(entries[i]) != want) {
      status = 10 + 4 * static_cast<int>(i) + static_cast<int>(dispatch_chosen_build(entries[i]));
    }
  }
  zorvik_release_decode_options(decode_options);
  zorvik_release_image_format_cfg(cfg);
  zorvik_release_decoder(dec);
  std::_Exit(status);
}

TEST(SliceDecoderChoice, ContextOptionChoosesTheBuildInItsOwnProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(decode_with_option_and_exit(0, dispatch_build::base), testing::ExitedWithCode(0), "")
      << "option 0 should decode through the baseline build";
  if (!cpu_detect_avx2()) {
    std::printf("skipped: this processor lacks the avx2 build\n");
    GTEST_SKIP() << "the AVX2 build needs a processor with AVX2";
  }
  EXPECT_EXIT(decode_with_option_and_exit(1, dispatch_build::avx2), testing::ExitedWithCode(0), "")
      << "option 1 should decode through the AVX2 build";
  if (!cpu_supports_avx512_build(cpu_read_registers())) {
    // Without AVX-512 the widest build the processor has serves option 2.
    EXPECT_EXIT(decode_with_option_and_exit(2, dispatch_build::avx2), testing::ExitedWithCode(0), "")
        << "option 2 should decode through the AVX2 build on a processor without AVX-512";
    std::printf("skipped: this processor lacks the avx512 build\n");
    GTEST_SKIP() << "the AVX-512 build needs a processor with AVX-512";
  }
  EXPECT_EXIT(decode_with_option_and_exit(2, dispatch_build::avx512), testing::ExitedWithCode(0), "")
      << "option 2 should decode through the AVX-512 build";
}

}  // namespace
}  // namespace zorvik
