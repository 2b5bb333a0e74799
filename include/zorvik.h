/* Zorvik: a JPEG XS decoder on the CPU.
 *
 * The plain C interface of the shared library. Every exported function starts
 * with zorvik_, except the ten lookups that turn an enumeration value into its
 * text. All results named "ret_code" are 0 for success and negative for
 * failure; zorvik_ret_code_to_str turns a code into one line of text.
 *
 * NULL arguments: a function that returns a code (setters, print functions,
 * zorvik_ret_code_to_str, the decoder calls) refuses a NULL object or buffer
 * with -75 and changes nothing; a getter given a NULL object returns 0 (the
 * two getters that report an unprobed value as a code return -75);
 * zorvik_get_version(NULL) returns NULL; the release functions accept NULL.
 * Where a decode call lets an argument be NULL (geometries, the end
 * callback), it says so.
 *
 * Line strides are counted in 32-bit words throughout the interface;
 * codestream and buffer sizes are 64-bit byte counts. The configuration
 * objects are plain records: no function of theirs takes a lock, and an
 * object may be shared between threads only as long as nobody changes it.
 */
#ifndef ZORVIK_H
#define ZORVIK_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(ZORVIK_BUILDING_LIBRARY)
#    define ZORVIK_API __declspec(dllexport)
#  else
#    define ZORVIK_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define ZORVIK_API __attribute__((visibility("default")))
#else
#  define ZORVIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Buffer sizes of the text functions                                        */
/* ------------------------------------------------------------------------ */

/* None of the text functions takes a buffer size: the caller provides a
 * buffer at least as large as the bound given here (NUL included).
 *
 * zorvik_ret_code_to_str: a known code writes "[%c] %s (code 0x%04x)"; the
 * longest message holds 131 characters and every code in the table negates to
 * at most four hex digits, so 4 + 131 + 9 + 4 + 1 = 149 characters. An unknown
 * code writes "[!] Unknown error (code 0x%04x)" with up to eight hex digits:
 * 35 characters. */
#define ZORVIK_RET_CODE_STR_MAX 150

/* zorvik_print_ctx_options: ten lines; the six numbers printed with %d take
 * at most 11 characters each ("-2147483648"), the encoder id at most eight hex
 * digits, the memory management mode text at most 42 characters: 346
 * characters. */
#define ZORVIK_PRINT_CTX_OPTIONS_MAX 347
/* zorvik_print_image_geometry: width, height and bit depth of at most 11
 * characters each, one digit of components (1, 3 or 4), the chroma
 * subsampling text at most 19 characters, "false": 154 characters. */
#define ZORVIK_PRINT_IMAGE_GEOMETRY_MAX 155
/* zorvik_print_image_format_cfg: format text at most 34 characters,
 * endianness text 13, data alignment text 3, line stride at most 11,
 * colorspace text 19: 180 characters. */
#define ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX 181
/* zorvik_print_decode_options: the two proxy levels are 0 to 2, one digit
 * each: 50 characters. */
#define ZORVIK_PRINT_DECODE_OPTIONS_MAX 51
/* Large enough for every print function and for zorvik_ret_code_to_str. */
#define ZORVIK_PRINT_BUFFER_MAX 347

/* ------------------------------------------------------------------------ */
/* Opaque objects                                                             */
/* ------------------------------------------------------------------------ */

/* One decoder instance with its worker threads and slot ring. */
typedef struct zorvik_decoder zorvik_decoder;
/* Context options: the settings from which a decoder is created. */
typedef struct zorvik_ctx_options zorvik_ctx_options;
/* Image geometry: the probed picture, or the picture that will be written. */
typedef struct zorvik_image_geometry zorvik_image_geometry;
/* Image format configuration: output pixel format and line stride. */
typedef struct zorvik_image_format_cfg zorvik_image_format_cfg;
/* Decode options: reduced (proxy) resolution and related settings. */
typedef struct zorvik_decode_options zorvik_decode_options;

/* ------------------------------------------------------------------------ */
/* Enumerations (the setters and getters carry them as 32-bit integers)     */
/* ------------------------------------------------------------------------ */

typedef enum zorvik_output_format {
  ZORVIK_FORMAT_ARGB = 0,
  ZORVIK_FORMAT_UYVY8 = 1,
  ZORVIK_FORMAT_MONO8 = 2,
  ZORVIK_FORMAT_V210_FULL_SCALE = 3,
  ZORVIK_FORMAT_BGRA = 4,
  ZORVIK_FORMAT_MONO16 = 5,
  ZORVIK_FORMAT_YUV16_PLANAR = 6,
  ZORVIK_FORMAT_V210_CLIPPED = 7,
  ZORVIK_FORMAT_YUV8_PLANAR = 8,
  ZORVIK_FORMAT_UYVY10 = 9,
  ZORVIK_FORMAT_UYV10_444 = 10,
  ZORVIK_FORMAT_YUV10_444 = 11,
  ZORVIK_FORMAT_RGB8 = 12,
  ZORVIK_FORMAT_S210 = 13, /* SMPTE ST 2110-20 4:2:2 10-bit packing */
  ZORVIK_FORMAT_S410 = 14, /* SMPTE ST 2110-20 4:4:4 10-bit packing */
  ZORVIK_FORMAT_YUVA16_PLANAR = 15
} zorvik_output_format;

typedef enum zorvik_chroma_subsampling {
  ZORVIK_CHROMA_444 = 0,
  ZORVIK_CHROMA_422 = 1,
  ZORVIK_CHROMA_420 = 2,
  ZORVIK_CHROMA_DEFAULT_FROM_FORMAT = 8
} zorvik_chroma_subsampling;

typedef enum zorvik_colorspace {
  ZORVIK_COLORSPACE_YCBCR = 0,
  ZORVIK_COLORSPACE_RGB = 1,
  ZORVIK_COLORSPACE_MONO = 2,
  ZORVIK_COLORSPACE_DEFAULT_FROM_FORMAT = 8
} zorvik_colorspace;

typedef enum zorvik_endianness {
  ZORVIK_ENDIANNESS_NOT_APPLICABLE = 0,
  ZORVIK_ENDIANNESS_LITTLE = 1,
  ZORVIK_ENDIANNESS_BIG = 2
} zorvik_endianness;

typedef enum zorvik_data_alignment {
  ZORVIK_DATA_ALIGNMENT_MSB = 0,
  ZORVIK_DATA_ALIGNMENT_LSB = 1
} zorvik_data_alignment;

typedef enum zorvik_memory_management_mode {
  /* Never re-allocate internal memory: needing more fails. */
  ZORVIK_MEMORY_NEVER_REALLOCATE = 0,
  /* Re-allocate only when more memory is needed. */
  ZORVIK_MEMORY_REALLOCATE_IF_NEEDED = 1,
  /* Always re-allocate to the size needed, shrinking too. */
  ZORVIK_MEMORY_ALWAYS_REALLOCATE = 2
} zorvik_memory_management_mode;

typedef enum zorvik_v210_sdi_mode {
  ZORVIK_SDI_NONE = 0,           /* plain codestream */
  ZORVIK_SDI_V210 = 1,           /* codestream mapped onto V210 SDI words */
  ZORVIK_SDI_V210_END_MARKED = 2 /* SDI-mapped, payload end marked */
} zorvik_v210_sdi_mode;

typedef enum zorvik_supported_vector_extensions {
  ZORVIK_VECTOR_BASELINE = 0,    /* baseline build only */
  ZORVIK_VECTOR_UP_TO_AVX2 = 1,  /* up to the AVX2 build */
  ZORVIK_VECTOR_UP_TO_AVX512 = 2 /* any value from 2 on: up to AVX-512 */
} zorvik_supported_vector_extensions;

typedef enum zorvik_profile {
  ZORVIK_PROFILE_NONE = 0,
  ZORVIK_PROFILE_RDD35_PROFILE_1 = 1,
  ZORVIK_PROFILE_RDD35_PROFILE_0 = 2,
  ZORVIK_PROFILE_4 = 4,
  ZORVIK_PROFILE_5 = 5,
  ZORVIK_PROFILE_KAVOXS_RELEASE_0 = 6,
  ZORVIK_PROFILE_KAVOXS_FEATURE_RELEASE = 7,
  ZORVIK_PROFILE_JPEGXS_MAIN = 10,
  ZORVIK_PROFILE_JPEGXS_HIGH = 11,
  ZORVIK_PROFILE_PLENVO = 20,
  ZORVIK_PROFILE_KAVOXS_FEATURE_RELEASE_2 = 70
} zorvik_profile;

/* ------------------------------------------------------------------------ */
/* Records                                                                    */
/* ------------------------------------------------------------------------ */

/* Filled by zorvik_get_version; revision is owned by the library. */
typedef struct zorvik_version_info {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
  const char* revision;
} zorvik_version_info;

/* Output planes of the synchronous buffer decodes. */
typedef struct zorvik_output_buffers {
  uint8_t* planes[4]; /* start of each output plane */
  int64_t strides[4]; /* line stride of each plane, in 32-bit words */
  int32_t height;     /* output lines per plane */
  int32_t flip;       /* nonzero: line n goes to line height - 1 - n */
} zorvik_output_buffers;

/* Storage-box records filled by zorvik_dec_get_kavoxs_sdi_infos. They are
 * packed byte images of the box payloads; multi-byte fields are in host
 * order. */
#pragma pack(push, 1)
typedef struct zorvik_srcb_info {
  uint8_t kind;    /* 0 to 2 */
  uint8_t* values; /* three 6-bit values, allocated with malloc; the caller
                      releases them with free */
} zorvik_srcb_info;

typedef struct zorvik_jpvi_info {
  uint32_t bit_rate;     /* payload bytes 0-3 */
  uint8_t frame_info[2]; /* payload bytes 4 and 5 */
  uint16_t frame_rate;   /* payload bytes 6-7 */
  uint8_t tail[6];       /* payload bytes 8-13 as they stand in the box */
} zorvik_jpvi_info;

typedef struct zorvik_jxpl_info {
  uint16_t profile;
  uint16_t level;
} zorvik_jxpl_info;

typedef struct zorvik_colr_info {
  uint8_t method;
  uint8_t precedence;
  uint8_t approximation;
  uint16_t colour_primaries;
  uint16_t transfer_characteristics;
  uint16_t matrix_coefficients;
  uint8_t full_range; /* the byte that holds the full-range flag */
} zorvik_colr_info;
#pragma pack(pop)

/* ------------------------------------------------------------------------ */
/* Stripe callbacks                                                           */
/* ------------------------------------------------------------------------ */

/* Returns where output line `line` of plane `plane` of the frame in slot
 * `slot` (the ticket) goes; NULL fails the frame with -43949. Runs on the
 * worker threads, several at once for lines of different slices. */
typedef uint8_t* (*zorvik_callback_begin_write_output_stripe)(uint32_t slot, uint32_t plane, int32_t line,
                                                              uint64_t line_size_bytes, void* user);
/* Optional: called after the line that the begin callback placed at
 * `destination` has been written. */
typedef void (*zorvik_callback_end_write_output_stripe)(uint32_t slot, uint32_t plane, int32_t line,
                                                        uint64_t line_size_bytes, uint8_t* destination, void* user);

/* ------------------------------------------------------------------------ */
/* Context options                                                            */
/* ------------------------------------------------------------------------ */

/* A new object with its defaults, or NULL when memory runs out. */
ZORVIK_API zorvik_ctx_options* zorvik_init_ctx_options(void);
/* Frees the object; NULL is accepted. */
ZORVIK_API void zorvik_release_ctx_options(zorvik_ctx_options* options);
/* Characters written (NUL not counted) or -1; see ZORVIK_PRINT_CTX_OPTIONS_MAX. */
ZORVIK_API int32_t zorvik_print_ctx_options(char* buffer, const zorvik_ctx_options* options);

/* 0 for either means 16384 x 8192. */
ZORVIK_API int32_t zorvik_set_max_dimensions(zorvik_ctx_options* options, uint32_t width, uint32_t height);
/* Line stride in 32-bit words and height for which memory is pre-allocated. */
ZORVIK_API int32_t zorvik_set_default_allocated_image_dimensions(zorvik_ctx_options* options, uint32_t line_stride,
                                                                 uint32_t height);
ZORVIK_API int32_t zorvik_set_memory_management_mode(zorvik_ctx_options* options, uint32_t mode);
/* 0 is refused with -15. zorvik_init_decoder returns NULL for more than
 * 1024 threads. */
ZORVIK_API int32_t zorvik_set_thread_count(zorvik_ctx_options* options, uint32_t count);
/* Largest slot count a decoder takes. With S slots, S - 1 pushes return at
 * once; the next one waits until the oldest frame has ended. A video
 * pipeline keeps a few frames in flight (a few dozen at most, more than a
 * second of 50 Hz video in this bound); every slot costs the
 * decoder its records and per-slice rows, so counts far beyond that only
 * exhaust memory. */
#define ZORVIK_MAX_SLOT_COUNT 64
/* Below 2 or above ZORVIK_MAX_SLOT_COUNT is refused with -16. */
ZORVIK_API int32_t zorvik_set_slot_count(zorvik_ctx_options* options, uint32_t count);
ZORVIK_API int32_t zorvik_set_encoder_id(zorvik_ctx_options* options, uint32_t id);
ZORVIK_API int32_t zorvik_set_supported_vector_extensions(zorvik_ctx_options* options, uint32_t extensions);
ZORVIK_API int32_t zorvik_set_v210_sdi_mode(zorvik_ctx_options* options, uint32_t mode);

ZORVIK_API uint32_t zorvik_get_max_width(const zorvik_ctx_options* options);
ZORVIK_API uint32_t zorvik_get_max_height(const zorvik_ctx_options* options);
ZORVIK_API uint32_t zorvik_get_default_allocated_image_line_stride(const zorvik_ctx_options* options);
ZORVIK_API uint32_t zorvik_get_default_allocated_image_height(const zorvik_ctx_options* options);
ZORVIK_API uint32_t zorvik_get_memory_management_mode(const zorvik_ctx_options* options);
ZORVIK_API uint32_t zorvik_get_thread_count(const zorvik_ctx_options* options);
ZORVIK_API uint32_t zorvik_get_slot_count(const zorvik_ctx_options* options);
ZORVIK_API uint32_t zorvik_get_encoder_id(const zorvik_ctx_options* options);
ZORVIK_API uint32_t zorvik_get_supported_vector_extensions(const zorvik_ctx_options* options);
ZORVIK_API uint32_t zorvik_get_v210_sdi_mode(const zorvik_ctx_options* options);

/* ------------------------------------------------------------------------ */
/* Image geometry                                                             */
/* ------------------------------------------------------------------------ */

ZORVIK_API zorvik_image_geometry* zorvik_init_image_geometry(void);
ZORVIK_API void zorvik_release_image_geometry(zorvik_image_geometry* geometry);
/* See ZORVIK_PRINT_IMAGE_GEOMETRY_MAX. */
ZORVIK_API int32_t zorvik_print_image_geometry(char* buffer, const zorvik_image_geometry* geometry);

/* Either 0 is refused with -17. */
ZORVIK_API int32_t zorvik_set_image_dimensions(zorvik_image_geometry* geometry, uint32_t width, uint32_t height);
/* 0 is refused with -18. */
ZORVIK_API int32_t zorvik_set_image_depth(zorvik_image_geometry* geometry, uint32_t depth);
/* Anything but 1, 3 and 4 is refused with -19. */
ZORVIK_API int32_t zorvik_set_image_num_components(zorvik_image_geometry* geometry, int32_t components);
ZORVIK_API int32_t zorvik_set_image_chroma_subsampling(zorvik_image_geometry* geometry, uint32_t subsampling);
ZORVIK_API int32_t zorvik_set_colour_transformation_mode(zorvik_image_geometry* geometry, uint8_t mode);
ZORVIK_API int32_t zorvik_set_is_bayer(zorvik_image_geometry* geometry, uint8_t is_bayer);

ZORVIK_API uint32_t zorvik_get_image_width(const zorvik_image_geometry* geometry);
ZORVIK_API uint32_t zorvik_get_image_height(const zorvik_image_geometry* geometry);
ZORVIK_API uint32_t zorvik_get_image_depth(const zorvik_image_geometry* geometry);
ZORVIK_API int32_t zorvik_get_image_num_components(const zorvik_image_geometry* geometry);
ZORVIK_API uint32_t zorvik_get_image_chroma_subsampling(const zorvik_image_geometry* geometry);
/* The mode (0 or 1), or -40964 while no probe has set it (-75 for NULL). */
ZORVIK_API int32_t zorvik_get_colour_transformation_mode(const zorvik_image_geometry* geometry);
/* 0 or 1, or -40966 while no probe has set it (-75 for NULL). */
ZORVIK_API int32_t zorvik_get_is_bayer(const zorvik_image_geometry* geometry);

/* ------------------------------------------------------------------------ */
/* Image format configuration                                                 */
/* ------------------------------------------------------------------------ */

ZORVIK_API zorvik_image_format_cfg* zorvik_init_image_format_cfg(void);
ZORVIK_API void zorvik_release_image_format_cfg(zorvik_image_format_cfg* cfg);
/* See ZORVIK_PRINT_IMAGE_FORMAT_CFG_MAX. */
ZORVIK_API int32_t zorvik_print_image_format_cfg(char* buffer, const zorvik_image_format_cfg* cfg);

ZORVIK_API int32_t zorvik_set_format(zorvik_image_format_cfg* cfg, uint32_t format);
ZORVIK_API int32_t zorvik_set_endianness(zorvik_image_format_cfg* cfg, uint32_t endianness);
ZORVIK_API int32_t zorvik_set_data_alignment(zorvik_image_format_cfg* cfg, uint32_t alignment);
/* In 32-bit words; 0 is the format's default stride, a negative stride makes
 * the synchronous decodes write lines at descending addresses. */
ZORVIK_API int32_t zorvik_set_custom_line_stride(zorvik_image_format_cfg* cfg, int32_t line_stride);
ZORVIK_API int32_t zorvik_set_colorspace(zorvik_image_format_cfg* cfg, uint32_t colorspace);

ZORVIK_API uint32_t zorvik_get_format(const zorvik_image_format_cfg* cfg);
ZORVIK_API uint32_t zorvik_get_endianness(const zorvik_image_format_cfg* cfg);
ZORVIK_API uint32_t zorvik_get_data_alignment(const zorvik_image_format_cfg* cfg);
ZORVIK_API int32_t zorvik_get_custom_line_stride(const zorvik_image_format_cfg* cfg);
ZORVIK_API uint32_t zorvik_get_colorspace(const zorvik_image_format_cfg* cfg);

/* ------------------------------------------------------------------------ */
/* Decode options                                                             */
/* ------------------------------------------------------------------------ */

ZORVIK_API zorvik_decode_options* zorvik_init_decode_options(void);
ZORVIK_API void zorvik_release_decode_options(zorvik_decode_options* options);
/* See ZORVIK_PRINT_DECODE_OPTIONS_MAX. */
ZORVIK_API int32_t zorvik_print_decode_options(char* buffer, const zorvik_decode_options* options);

/* Levels 0 to 2 halve the output width and height that many times; a level of
 * 3 or more is refused with -10 and neither level is stored. */
ZORVIK_API int32_t zorvik_dec_set_proxy(zorvik_decode_options* options, uint32_t width_level, uint32_t height_level);
/* Resolution levels cut from the synthesis in both directions. */
ZORVIK_API int32_t zorvik_dec_set_decoder_mode(zorvik_decode_options* options, uint32_t mode);
ZORVIK_API int32_t zorvik_dec_set_bayer_matrix_type(zorvik_decode_options* options, uint32_t type);

ZORVIK_API uint32_t zorvik_dec_get_proxy_w(const zorvik_decode_options* options);
ZORVIK_API uint32_t zorvik_dec_get_proxy_h(const zorvik_decode_options* options);
ZORVIK_API uint32_t zorvik_dec_get_decoder_mode(const zorvik_decode_options* options);
ZORVIK_API uint32_t zorvik_dec_get_bayer_matrix_type(const zorvik_decode_options* options);

/* ------------------------------------------------------------------------ */
/* Buffer sizes                                                               */
/* ------------------------------------------------------------------------ */

/* Default line stride, in 32-bit words, of the configured format at a width. */
ZORVIK_API uint32_t zorvik_get_default_line_stride(const zorvik_image_format_cfg* cfg, uint32_t width);
/* The same for an output format code. */
ZORVIK_API uint32_t zorvik_get_default_line_stride_private(uint32_t format, uint32_t width);
/* Bytes of output that a picture of this geometry needs in this format: the
 * size of the one buffer that zorvik_decode needs, and the least that the
 * plane sizes of zorvik_decode2 add up to. The planar formats place every
 * plane in that one buffer by the component count n: n equal shares for
 * 4:4:4, else plane i at (i + 1) / (2n - 2) of it, so that a four-component
 * 4:2:2 picture needs three full planes even in YUV8 or YUV16 planar. All
 * ones (no buffer is large enough) for either object NULL. */
ZORVIK_API uint64_t zorvik_get_uncompressed_buffer_size(const zorvik_image_geometry* geometry,
                                                        const zorvik_image_format_cfg* cfg);

/* ------------------------------------------------------------------------ */
/* Decoder lifetime and probing                                               */
/* ------------------------------------------------------------------------ */

/* A decoder built from the context options, or NULL on failure. */
ZORVIK_API zorvik_decoder* zorvik_init_decoder(const zorvik_ctx_options* options);
/* Releases the decoder, normally once every pushed frame has been pulled;
 * NULL is accepted. Returns also while frames are in flight or wait for
 * bytes that were never made readable: a frame waiting for bytes ends with
 * -4099 and the frames queued behind it with -4098, the threads are joined,
 * and a frame they did not finish ends with -4099. Calls already inside the
 * decoder on other threads when release starts (a pull, a synchronous
 * decode, a probe or push queued behind another call) return before
 * anything is freed: those that would wait with -4099 or their frame's
 * code, and a queued call whose turn comes after the waits were ended with
 * -4099 at once. A call that starts after release has begun may find the
 * decoder freed. Called from one of the decoder's own stripe callbacks it
 * releases nothing and says so on the standard error stream. */
ZORVIK_API void zorvik_release_decoder(zorvik_decoder* decoder);

/* Registers the codestream in the next push slot and fills the geometry
 * (which may be NULL); needs at least 232 readable bytes (-40968).
 * The probe never waits for bytes: it reads only the `readable_bytes` given.
 * When the main header, with the two bytes of the marker that follows it,
 * reaches past them, it returns -40968 at once, leaves nothing registered,
 * and the caller probes again once more bytes are readable. With V210 SDI
 * input the preamble, the storage boxes and the header's blocks must be
 * readable; in V210 SDI mode 2 the whole buffer, whose last block holds the
 * end marker. */
ZORVIK_API int32_t zorvik_dec_probe2_partial(zorvik_decoder* decoder, uint64_t total_size, uint64_t readable_bytes,
                                             const uint8_t* codestream, zorvik_image_geometry* geometry);
/* zorvik_dec_probe2_partial with the whole codestream readable. */
ZORVIK_API int32_t zorvik_dec_probe2(zorvik_decoder* decoder, uint64_t size, const uint8_t* codestream,
                                     zorvik_image_geometry* geometry);
/* Probe of the whole codestream, then the output validation with the decode
 * options and no format configuration. */
ZORVIK_API int32_t zorvik_dec_probe(zorvik_decoder* decoder, const zorvik_decode_options* options, uint64_t size,
                                    const uint8_t* codestream, zorvik_image_geometry* geometry,
                                    zorvik_image_geometry* output_geometry);
/* Applies the decode options to the probed picture of the next push slot,
 * checks the output format (cfg may be NULL) and fills the output geometry
 * (which may be NULL). */
ZORVIK_API int32_t zorvik_dec_validate_output_config(zorvik_decoder* decoder, const zorvik_image_format_cfg* cfg,
                                                     const zorvik_decode_options* options,
                                                     const zorvik_image_geometry* geometry,
                                                     zorvik_image_geometry* output_geometry);

/* ------------------------------------------------------------------------ */
/* Progressive input                                                          */
/* ------------------------------------------------------------------------ */

/* Raises the readable byte count of a pushed slot (a ticket); returns 0. */
ZORVIK_API int32_t zorvik_dec_set_readable_codestream_bytes(zorvik_decoder* decoder, uint32_t slot,
                                                            int64_t readable_bytes);
/* The readable byte count of a slot. */
ZORVIK_API int64_t zorvik_dec_get_readable_codestream_bytes(zorvik_decoder* decoder, uint32_t slot);

/* ------------------------------------------------------------------------ */
/* Decoding                                                                   */
/* Geometry arguments may be NULL. The push calls return the slot index as    */
/* the ticket; zorvik_decode_pull waits for that frame and returns its result.*/
/* ------------------------------------------------------------------------ */

/* Synchronous decode into one caller buffer. A NULL output buffer (or, for
 * zorvik_decode2, a NULL plane that the format writes) gets no line: the frame
 * fails with -43949. */
ZORVIK_API int32_t zorvik_decode(zorvik_decoder* decoder, const zorvik_decode_options* options,
                                 const zorvik_image_format_cfg* cfg, uint64_t codestream_size,
                                 const uint8_t* codestream, uint64_t output_size, uint8_t* output,
                                 zorvik_image_geometry* geometry, zorvik_image_geometry* output_geometry);
/* Synchronous decode into one buffer per plane. */
ZORVIK_API int32_t zorvik_decode2(zorvik_decoder* decoder, const zorvik_decode_options* options,
                                  const zorvik_image_format_cfg* cfg, uint64_t codestream_size,
                                  const uint8_t* codestream, const uint64_t plane_sizes[4], uint8_t* const planes[4],
                                  zorvik_image_geometry* geometry, zorvik_image_geometry* output_geometry);
/* Synchronous decode through the caller's stripe callbacks. */
ZORVIK_API int32_t zorvik_decode_with_callback(zorvik_decoder* decoder, const zorvik_decode_options* options,
                                               const zorvik_image_format_cfg* cfg, uint64_t codestream_size,
                                               const uint8_t* codestream,
                                               zorvik_callback_begin_write_output_stripe begin,
                                               zorvik_callback_end_write_output_stripe end, void* user,
                                               zorvik_image_geometry* geometry, zorvik_image_geometry* output_geometry);
/* As zorvik_decode_with_callback with only `readable_bytes` of `total_size`
 * readable so far. Its probe never waits: a main header that reaches past the
 * readable bytes gives -40968 at once (as zorvik_dec_probe2_partial). */
ZORVIK_API int32_t zorvik_decode_partial_with_callback(zorvik_decoder* decoder, const zorvik_decode_options* options,
                                                       const zorvik_image_format_cfg* cfg, uint64_t total_size,
                                                       uint64_t readable_bytes, const uint8_t* codestream,
                                                       zorvik_callback_begin_write_output_stripe begin,
                                                       zorvik_callback_end_write_output_stripe end, void* user,
                                                       zorvik_image_geometry* geometry,
                                                       zorvik_image_geometry* output_geometry);
/* Synchronous decode of what zorvik_dec_probe2_partial registered. */
ZORVIK_API int32_t zorvik_decode_partial_with_callback_no_probe(zorvik_decoder* decoder,
                                                                const zorvik_image_format_cfg* cfg,
                                                                zorvik_callback_begin_write_output_stripe begin,
                                                                zorvik_callback_end_write_output_stripe end,
                                                                void* user);
/* Asynchronous: probe, validate and push; the ticket comes out last. */
ZORVIK_API int32_t zorvik_decode_push_with_callback(zorvik_decoder* decoder, const zorvik_decode_options* options,
                                                    const zorvik_image_format_cfg* cfg, uint64_t codestream_size,
                                                    const uint8_t* codestream,
                                                    zorvik_callback_begin_write_output_stripe begin,
                                                    zorvik_callback_end_write_output_stripe end, void* user,
                                                    zorvik_image_geometry* geometry,
                                                    zorvik_image_geometry* output_geometry, uint32_t* ticket);
/* Asynchronous with a partly readable codestream. Returns at once with
 * -40968, pushing nothing, while the main header (and the marker after it)
 * is not within the readable bytes (as zorvik_dec_probe2_partial): push
 * again once more bytes are readable. After the push, raise the count with
 * zorvik_dec_set_readable_codestream_bytes and the ticket. */
ZORVIK_API int32_t zorvik_decode_push_partial_with_callback(
    zorvik_decoder* decoder, const zorvik_decode_options* options, const zorvik_image_format_cfg* cfg,
    uint64_t total_size, uint64_t readable_bytes, const uint8_t* codestream,
    zorvik_callback_begin_write_output_stripe begin, zorvik_callback_end_write_output_stripe end, void* user,
    zorvik_image_geometry* geometry, zorvik_image_geometry* output_geometry, uint32_t* ticket);
/* Asynchronous push of what zorvik_dec_probe2_partial registered. */
ZORVIK_API int32_t zorvik_decode_push_partial_with_callback_no_probe(zorvik_decoder* decoder,
                                                                     const zorvik_image_format_cfg* cfg,
                                                                     zorvik_callback_begin_write_output_stripe begin,
                                                                     zorvik_callback_end_write_output_stripe end,
                                                                     void* user, uint32_t* ticket);
/* Waits until the frame of the ticket has retired and returns its result. */
ZORVIK_API int32_t zorvik_decode_pull(zorvik_decoder* decoder, uint32_t ticket);

/* ------------------------------------------------------------------------ */
/* SDI information (between a probe and the push of the same codestream)     */
/* ------------------------------------------------------------------------ */

/* 2 when the probed codestream is a boxed SDI payload, else 0. */
ZORVIK_API int32_t zorvik_dec_get_sdi_type(zorvik_decoder* decoder);
/* No SDI information of the older codec exists: always -40962 (nothing
 * probed) or -41010; `infos` is never read. */
ZORVIK_API int32_t zorvik_dec_get_kavo_sdi_infos(zorvik_decoder* decoder, void* infos);
/* Reads the storage boxes in front of the probed codestream; 0, a ret_code,
 * or -1 when a box reader refused its box. */
ZORVIK_API int32_t zorvik_dec_get_kavoxs_sdi_infos(zorvik_decoder* decoder, zorvik_srcb_info* srcb,
                                                   zorvik_jpvi_info* jpvi, zorvik_jxpl_info* jxpl,
                                                   zorvik_colr_info* colr);

/* ------------------------------------------------------------------------ */
/* Strings and version                                                        */
/* ------------------------------------------------------------------------ */

/* One line for the code into `buffer` (at least ZORVIK_RET_CODE_STR_MAX
 * bytes); characters written (NUL not counted) or -1. */
ZORVIK_API int32_t zorvik_ret_code_to_str(int32_t code, char* buffer);

/* Texts owned by the library. A value outside a lookup's table gives "N/D";
 * format_to_str gives "unknown format" above 15. */
ZORVIK_API const char* boolean_to_str(int32_t value);
ZORVIK_API const char* chroma_subsampling_to_str(int32_t value);
ZORVIK_API const char* colorspace_to_str(int32_t value);
ZORVIK_API const char* data_alignment_to_str(int32_t value);
ZORVIK_API const char* enc_mode_to_str(int32_t value);
ZORVIK_API const char* endianness_to_str(int32_t value);
ZORVIK_API const char* format_to_str(uint32_t format);
ZORVIK_API const char* memory_management_mode_to_str(int32_t value);
ZORVIK_API const char* profile_to_str(int32_t value);
ZORVIK_API const char* ra_opt_to_str(int32_t value);

/* "2.5.2.5c607fa6" */
ZORVIK_API const char* zorvik_get_version_str(void);
/* Fills the record and returns the same pointer; NULL for NULL. */
ZORVIK_API zorvik_version_info* zorvik_get_version(zorvik_version_info* info);
/* The build date as yyyymmdd. */
ZORVIK_API uint32_t zorvik_get_build_date(void);

#ifdef __cplusplus
}
#endif

#endif /* ZORVIK_H */
