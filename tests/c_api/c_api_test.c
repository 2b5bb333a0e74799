/* A C99 program that uses only the public header and the shared library:
 * configuration objects, return-code texts and the version. */
#include <stdio.h>
#include <string.h>

#include "zorvik.h"

/* Raised by CHECK in every test and read once at the end of main, which turns it into the exit
   status. */
static int failures = 0;

/* A failed check is reported and counted but does not stop the test, so code that cannot go on
   without the checked value needs its own return. The condition is evaluated exactly once, which
   lets the tests put setter calls inside it, and the do-while form makes the macro a single
   statement. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* The printed length must match the text and stay below the documented
 * buffer size. */
static void check_printed(const char* buffer, int32_t length, int32_t bound) {
  CHECK(length >= 0);
  CHECK((size_t)length == strlen(buffer));
  /* The bound is strict because the length leaves out the terminating zero, which needs a byte of
     the buffer as well. */
  CHECK(length < bound);
}

static void test_ctx_options(void) {
  char buffer[ZORVIK_PRINT_BUFFER_MAX];
  zorvik_ctx_options* options = zorvik_init_ctx_options();
  CHECK(options != NULL);
  /* CHECK has only counted the failure, so without this return the calls below would work on a
     null object. */
  if (options == NULL) return;
  CHECK(zorvik_set_max_dimensions(options, 3840, 2160) == 0);
  CHECK(zorvik_set_default_allocated_image_dimensions(options, 960, 2160) == 0);
  CHECK(zorvik_set_memory_management_mode(options, ZORVIK_MEMORY_NEVER_REALLOCATE) == 0);
  CHECK(zorvik_set_thread_count(options, 4) == 0);
  /* The refused value follows an accepted one on purpose: the getter below still expects 4, so a
     refused call must leave the stored setting alone. The slot count is tested the same way, with
     1 refused after 3. */
  CHECK(zorvik_set_thread_count(options, 0) == -15);
  CHECK(zorvik_set_slot_count(options, 3) == 0);
  CHECK(zorvik_set_slot_count(options, 1) == -16);
  CHECK(zorvik_set_encoder_id(options, 0x12) == 0);
  CHECK(zorvik_set_supported_vector_extensions(options, ZORVIK_VECTOR_UP_TO_AVX2) == 0);
  CHECK(zorvik_set_v210_sdi_mode(options, ZORVIK_SDI_V210) == 0);
  CHECK(zorvik_get_max_width(options) == 3840);
  CHECK(zorvik_get_max_height(options) == 2160);
  /* The width given to the default allocated dimensions comes back as a line stride, here 960. */
  CHECK(zorvik_get_default_allocated_image_line_stride(options) == 960);
  CHECK(zorvik_get_default_allocated_image_height(options) == 2160);
  /* From here several getters are compared with plain numbers although the setters took named
     constants, so renumbering a constant in the public header fails the test. */
  CHECK(zorvik_get_memory_management_mode(options) == 0);
  CHECK(zorvik_get_thread_count(options) == 4);
  CHECK(zorvik_get_slot_count(options) == 3);
  CHECK(zorvik_get_encoder_id(options) == 0x12);
  CHECK(zorvik_get_supported_vector_extensions(options) == 1);
  CHECK(zorvik_get_v210_sdi_mode(options) == 1);
  {
    const int32_t length = zorvik_print_ctx_options(buffer, options);
    check_printed(buffer, length, ZORVIK_PRINT_CTX_OPTIONS_MAX);
    /* The whole text is compared, so a changed label, order or line break fails. The vector
       extension setting was stored above but has no line in this text. */
    CHECK(strcmp(buffer,
                 "context options :\n"
                 "max image width = 3840\n"
                 "max image height = 2160\n"
                 "default allocated image line stride = 960\n"
                 "default allocated image height = 2160\n"
                 "memory management mode = never re-allocate internal memory\n"
                 "number of threads = 4\n"
                 "number of slots = 3\n"
                 "encoder id = 0x12\n"
                 "is V210 SDI = yes\n") == 0);
    fputs(buffer, stdout);
  }
  zorvik_release_ctx_options(options);
  /* Releasing null must be harmless, so callers can release without testing the pointer first. */
  zorvik_release_ctx_options(NULL);
}

static void test_image_geometry(void) {
  char buffer[ZORVIK_PRINT_BUFFER_MAX];
  zorvik_image_geometry* geometry = zorvik_init_image_geometry();
  CHECK(geometry != NULL);
  if (geometry == NULL) return;
  /* These two getters must run before their setters below: on a fresh object they are expected to
     return a negative code, which tells a mode that was never set from one set to 0. */
  CHECK(zorvik_get_colour_transformation_mode(geometry) == -40964);
  CHECK(zorvik_get_is_bayer(geometry) == -40966);
  CHECK(zorvik_set_image_dimensions(geometry, 1920, 1080) == 0);
  /* A zero width is refused for the whole call; the getters below must still see 1920 by 1080. The
     depth and component setters are held to the same rule, keeping 10 and 3. */
  CHECK(zorvik_set_image_dimensions(geometry, 0, 1080) == -17);
  CHECK(zorvik_set_image_depth(geometry, 10) == 0);
  CHECK(zorvik_set_image_depth(geometry, 0) == -18);
  CHECK(zorvik_set_image_num_components(geometry, 3) == 0);
  CHECK(zorvik_set_image_num_components(geometry, 2) == -19);
  CHECK(zorvik_set_image_chroma_subsampling(geometry, ZORVIK_CHROMA_422) == 0);
  CHECK(zorvik_set_colour_transformation_mode(geometry, 0) == 0);
  CHECK(zorvik_set_is_bayer(geometry, 0) == 0);
  CHECK(zorvik_get_image_width(geometry) == 1920);
  CHECK(zorvik_get_image_height(geometry) == 1080);
  CHECK(zorvik_get_image_depth(geometry) == 10);
  CHECK(zorvik_get_image_num_components(geometry) == 3);
  CHECK(zorvik_get_image_chroma_subsampling(geometry) == 1);
  CHECK(zorvik_get_colour_transformation_mode(geometry) == 0);
  CHECK(zorvik_get_is_bayer(geometry) == 0);
  {
    const int32_t length = zorvik_print_image_geometry(buffer, geometry);
    check_printed(buffer, length, ZORVIK_PRINT_IMAGE_GEOMETRY_MAX);
    /* The colour transformation mode was set to 0 above but does not appear in the printed text. */
    CHECK(strcmp(buffer,
                 "image geometry :\nwidth = 1920\nheight = 1080\nbitdepth = 10\ncomponents = 3\n"
                 "chroma subsampling = 4:2:2\nis bayer = false\n") == 0);
    fputs(buffer, stdout);
  }
  zorvik_release_image_geometry(geometry);
  zorvik_release_image_geometry(NULL);
}

static void test_image_format_cfg(void) {
  char buffer[ZORVIK_PRINT_BUFFER_MAX];
  zorvik_image_format_cfg* cfg = zorvik_init_image_format_cfg();
  CHECK(cfg != NULL);
  if (cfg == NULL) return;
  /* Checks the format a new object starts with, so it has to come before the first
     zorvik_set_format. */
  CHECK(zorvik_get_format(cfg) == ZORVIK_FORMAT_UYVY8);
  CHECK(zorvik_set_format(cfg, ZORVIK_FORMAT_V210_CLIPPED) == 0);
  CHECK(zorvik_set_endianness(cfg, ZORVIK_ENDIANNESS_LITTLE) == 0);
  CHECK(zorvik_set_data_alignment(cfg, ZORVIK_DATA_ALIGNMENT_MSB) == 0);
  CHECK(zorvik_set_custom_line_stride(cfg, 1280) == 0);
  CHECK(zorvik_set_colorspace(cfg, ZORVIK_COLORSPACE_YCBCR) == 0);
  CHECK(zorvik_get_format(cfg) == 7);
  CHECK(zorvik_get_endianness(cfg) == 1);
  CHECK(zorvik_get_data_alignment(cfg) == 0);
  CHECK(zorvik_get_custom_line_stride(cfg) == 1280);
  CHECK(zorvik_get_colorspace(cfg) == 0);
  {
    const int32_t length = zorvik_print_image_format_cfg(buffer, cfg);
    check_printed(buffer, length, ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX);
    CHECK(strcmp(buffer,
                 "image format configuration :\nformat = V210 (clipped)\nendianness = Little endian\n"
                 "data alignment = MSB\nline stride = 1280\ncolorspace = YCbCr\n") == 0);
    fputs(buffer, stdout);
  }
  /* A stride of 0 is accepted and means the default, so the second print must show the word and
     not the number. Reusing the object also shows that 0 replaces the earlier 1280. */
  CHECK(zorvik_set_custom_line_stride(cfg, 0) == 0);
  {
    const int32_t length = zorvik_print_image_format_cfg(buffer, cfg);
    check_printed(buffer, length, ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX);
    CHECK(strstr(buffer, "line stride = default\n") != NULL);
  }
  zorvik_release_image_format_cfg(cfg);
  zorvik_release_image_format_cfg(NULL);
}

static void test_decode_options(void) {
  char buffer[ZORVIK_PRINT_BUFFER_MAX];
  zorvik_decode_options* options = zorvik_init_decode_options();
  CHECK(options != NULL);
  if (options == NULL) return;
  CHECK(zorvik_dec_set_proxy(options, 1, 2) == 0);
  /* The pair is refused as a whole: the width getter must still give 1 and the height getter 2, so
     neither half of the refused call may be stored. */
  CHECK(zorvik_dec_set_proxy(options, 2, 3) == -10);
  CHECK(zorvik_dec_get_proxy_w(options) == 1);
  CHECK(zorvik_dec_get_proxy_h(options) == 2);
  CHECK(zorvik_dec_set_decoder_mode(options, 1) == 0);
  CHECK(zorvik_dec_set_bayer_matrix_type(options, 2) == 0);
  CHECK(zorvik_dec_get_decoder_mode(options) == 1);
  CHECK(zorvik_dec_get_bayer_matrix_type(options) == 2);
  {
    const int32_t length = zorvik_print_decode_options(buffer, options);
    check_printed(buffer, length, ZORVIK_PRINT_DECODE_OPTIONS_MAX);
    /* Only the proxy sizes are printed; the decoder mode and matrix type are checked through their
       getters alone. */
    CHECK(strcmp(buffer, "decode options :\nproxy width = 1\nproxy height = 2\n") == 0);
    fputs(buffer, stdout);
  }
  zorvik_release_decode_options(options);
  zorvik_release_decode_options(NULL);
}

static void test_ret_codes(void) {
  /* Every code of the table in its order, then codes without a row. */
  static const int32_t codes[] = {
      0,      -10,    -11,    -12,    -13,    -14,    -15,    -16,    -17,    -18,    -19,    -4098,  -4099,
      -4100,  -4101,  -4102,  -4103,  -4162,  -64,    -66,    -67,    -68,    -70,    -71,    -72,    -73,
      -74,    -75,    -48879, -64206, -57005, -20481, -20482, -20484, -20485, -20486, -20487, -20496, -20497,
      -20498, -20499, -20500, -20502, -20503, -20504, -20505, -20506, -20736, -20738, -20995, -20996, -20997,
      -20998, -20999, -40960, -40961, -40962, -40963, -40964, -40965, -40966, -40967, -40969, -41728, -40970,
      -41729, -40971, -40972, -40968, -40981, -40982, -40983, -40984, -40985, -40986, -40992, -40993, -40994,
      -40995, -40996, -40997, -40998, -40999, -41000, -41001, -41002, -41003, -41004, -41008, -41009, -41010,
      -41011, -41024, -41025, -41026, -41027, -41028, -41029, -41033, -41030, -41031, -41032, -41034, -41035,
      -41216, -41217, -41218, -41219, -41220, -41221, -41222, -41232, -41234, -41235, -41236, -41237, -41238,
      -41239, -41240, -41242, -41243, -41244, -41245, -41246, -41249, -41250, -41251, -41252, -41253, -41254,
      -41255, -41256, -41257, -41258, -41259, -49344, -49345, -49346, -49347, -49348, -49349, -41472, -41473,
      -41474, -41488, -41490, -41491, -41730, -51966, -49354, -48866, -43949, -41036, -1,     1,
  };
  /* The buffer has exactly the size that check_printed uses as its bound, so the longest text of
     the table must fit with its terminator. */
  char buffer[ZORVIK_RET_CODE_STR_MAX];
  size_t i;
  for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
    const int32_t length = zorvik_ret_code_to_str(codes[i], buffer);
    check_printed(buffer, length, ZORVIK_RET_CODE_STR_MAX);
    CHECK(buffer[0] == '[' && buffer[2] == ']');
    /* Only 0 carries the dot. The positive code 1 is marked like an error, so the mark does not
       depend on the sign. */
    CHECK(buffer[1] == (codes[i] == 0 ? '.' : '!'));
    {
      /* Every line ends with the negated code in at least four hex digits. */
      char suffix[32];
      size_t suffix_length;
      /* Negating in unsigned arithmetic is defined for every value: -12 gives 0x000c, while 1
         wraps to 0xffffffff. Four digits are a minimum, not a limit, and the longest suffix takes
         18 characters and a terminator, well inside the 32 bytes. */
      snprintf(suffix, sizeof suffix, " (code 0x%04x)", (unsigned)(0u - (uint32_t)codes[i]));
      suffix_length = strlen(suffix);
      /* The length test comes first because && stops there when it fails; otherwise a short text
         would make the pointer start before the buffer. */
      CHECK((size_t)length > suffix_length && strcmp(buffer + length - suffix_length, suffix) == 0);
    }
    printf("%s\n", buffer);
  }
  /* The returned length is 4 characters of mark and space, 23 of message and 14 of suffix, which
     makes 41 without the terminator. */
  CHECK(zorvik_ret_code_to_str(-12, buffer) == 41);
  CHECK(strcmp(buffer, "[!] Output buffer too small (code 0x000c)") == 0);
  /* A code without a row still yields a full line: the generic message with its own number, 41036
     being 0xa04c. */
  CHECK(zorvik_ret_code_to_str(-41036, buffer) > 0);
  CHECK(strcmp(buffer, "[!] Unknown error (code 0xa04c)") == 0);
}

static void test_strings_and_version(void) {
  zorvik_version_info info;
  /* The call returns the pointer it was given, so its result can be used directly in an
     expression. */
  CHECK(zorvik_get_version(&info) == &info);
  CHECK(info.major == 2 && info.minor == 5 && info.patch == 2);
  CHECK(strcmp(info.revision, "5c607fa6") == 0);
  /* The string must agree with the structure checked above: the three numbers and the revision,
     joined by dots. */
  CHECK(strcmp(zorvik_get_version_str(), "2.5.2.5c607fa6") == 0);
  CHECK(zorvik_get_build_date() == 20210222u);
  /* One past the last format, as the formats run from 0 to 15. This and the other values without a
     name, such as -1 for the colour space, must give a fallback text instead of reading outside a
     table. */
  CHECK(strcmp(format_to_str(16), "unknown format") == 0);
  CHECK(strcmp(chroma_subsampling_to_str(8), "default from format") == 0);
  CHECK(strcmp(profile_to_str(3), "N/D") == 0);
  CHECK(strcmp(boolean_to_str(1), "yes") == 0);
  CHECK(strcmp(colorspace_to_str(-1), "N/D") == 0);
  CHECK(strcmp(data_alignment_to_str(1), "LSB") == 0);
  CHECK(strcmp(enc_mode_to_str(1), "Speed") == 0);
  CHECK(strcmp(endianness_to_str(2), "Big endian") == 0);
  CHECK(strcmp(memory_management_mode_to_str(0), "never re-allocate internal memory") == 0);
  CHECK(strcmp(ra_opt_to_str(0), "PSNR") == 0);
  printf("version %s, built %u\n", zorvik_get_version_str(), (unsigned)zorvik_get_build_date());
}

/* The tests share nothing but the failure count, each creating and releasing its own objects, so
   their order does not matter and a failure in one does not keep the rest from running. */
int main(void) {
  test_ctx_options();
  test_image_geometry();
  test_image_format_cfg();
  test_decode_options();
  test_ret_codes();
  test_strings_and_version();
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("c_api: all checks passed\n");
  return 0;
}
