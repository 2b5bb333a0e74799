/* decode INPUT.jxs OUTPUT.raw [FORMAT] [THREADS]
 *
 * Decodes one JPEG XS codestream file into a raw picture file, the way a
 * video application calls the library: create a decoder, probe the
 * codestream for its geometry, check the chosen output format against it,
 * ask the library how large the output buffer must be, decode into that
 * buffer and release everything.
 *
 * FORMAT is an output format name (see kFormats below) or its number; the
 * default is v210. THREADS is the number of worker threads (default 4).
 * The planar formats write their planes one after another: Y, then Cb, then
 * Cr (and A).
 *
 * Exit status: 0 on success, 1 when the library or a file operation fails,
 * 2 for a wrong command line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zorvik.h"

struct format_name {
  const char* name;
  uint32_t format;
};

static const struct format_name kFormats[] = {
    {"argb", ZORVIK_FORMAT_ARGB},           {"uyvy8", ZORVIK_FORMAT_UYVY8},
    {"mono8", ZORVIK_FORMAT_MONO8},         {"v210", ZORVIK_FORMAT_V210_FULL_SCALE},
    {"bgra", ZORVIK_FORMAT_BGRA},           {"mono16", ZORVIK_FORMAT_MONO16},
    {"yuv16", ZORVIK_FORMAT_YUV16_PLANAR},  {"v210clipped", ZORVIK_FORMAT_V210_CLIPPED},
    {"yuv8", ZORVIK_FORMAT_YUV8_PLANAR},    {"uyvy10", ZORVIK_FORMAT_UYVY10},
    {"uyv10_444", ZORVIK_FORMAT_UYV10_444}, {"yuv10_444", ZORVIK_FORMAT_YUV10_444},
    {"rgb8", ZORVIK_FORMAT_RGB8},           {"s210", ZORVIK_FORMAT_S210},
    {"s410", ZORVIK_FORMAT_S410},           {"yuva16", ZORVIK_FORMAT_YUVA16_PLANAR},
};

static void usage(void) {
  size_t i;
  fprintf(stderr, "usage: decode INPUT.jxs OUTPUT.raw [FORMAT] [THREADS]\nformats:");
  for (i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i) fprintf(stderr, " %s", kFormats[i].name);
  fprintf(stderr, " (or 0 to 15); default v210\n");
}

/* A whole decimal number in [min, max]; 0 when `text` is not one. */
static int parse_number(const char* text, unsigned long min, unsigned long max, unsigned long* value) {
  char* end = NULL;
  unsigned long v;
  if (text[0] < '0' || text[0] > '9') return 0;
  v = strtoul(text, &end, 10);
  if (*end != '\0' || v < min || v > max) return 0;
  *value = v;
  return 1;
}

/* An output format by name or number; 0 when it is neither. */
static int parse_format(const char* text, uint32_t* format) {
  unsigned long number;
  size_t i;
  for (i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i) {
    if (strcmp(text, kFormats[i].name) == 0) {
      *format = kFormats[i].format;
      return 1;
    }
  }
  if (!parse_number(text, 0, 15, &number)) return 0;
  *format = (uint32_t)number;
  return 1;
}

/* Prints "decode: what: [!] message (code 0x....)" and returns NULL. */
static uint8_t* fail(const char* what, int32_t code) {
  char text[ZORVIK_RET_CODE_STR_MAX];
  if (zorvik_ret_code_to_str(code, text) < 0) strcpy(text, "(no message)");
  fprintf(stderr, "decode: %s: %s\n", what, text);
  return NULL;
}

/* The whole file in a malloc block, or NULL. */
static uint8_t* read_file(const char* path, uint64_t* size) {
  uint8_t* bytes = NULL;
  long length;
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = (uint8_t*)malloc((size_t)length);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
    *size = (uint64_t)length;
  }
  fclose(file);
  return bytes;
}

/* 1 when the whole buffer was written; a partly written file is removed. */
static int write_file(const char* path, const uint8_t* bytes, uint64_t size) {
  FILE* file = fopen(path, "wb");
  int ok;
  if (file == NULL) return 0;
  ok = fwrite(bytes, 1, (size_t)size, file) == (size_t)size;
  if (fclose(file) != 0) ok = 0;
  if (!ok) remove(path);
  return ok;
}

/* The library objects of one decode, released together. */
struct session {
  zorvik_ctx_options* ctx;
  zorvik_decoder* decoder;
  zorvik_image_geometry* geometry;        /* the codestream's picture */
  zorvik_image_geometry* output_geometry; /* the picture as written */
  zorvik_image_format_cfg* cfg;
  zorvik_decode_options* options;
};

static void release_session(struct session* s) {
  zorvik_release_decoder(s->decoder);
  zorvik_release_ctx_options(s->ctx);
  zorvik_release_image_geometry(s->geometry);
  zorvik_release_image_geometry(s->output_geometry);
  zorvik_release_image_format_cfg(s->cfg);
  zorvik_release_decode_options(s->options);
}

/* Decodes `codestream` into a new buffer of *output_size bytes; NULL after
 * reporting the failure. */
static uint8_t* decode(struct session* s, const uint8_t* codestream, uint64_t size, uint32_t format, uint32_t threads,
                       uint64_t* output_size) {
  int32_t rc;
  uint8_t* output;
  uint8_t* planes[4] = {NULL, NULL, NULL, NULL};
  uint64_t plane_sizes[4] = {0, 0, 0, 0};

  s->ctx = zorvik_init_ctx_options();
  s->geometry = zorvik_init_image_geometry();
  s->output_geometry = zorvik_init_image_geometry();
  s->cfg = zorvik_init_image_format_cfg();
  s->options = zorvik_init_decode_options();
  if (!s->ctx || !s->geometry || !s->output_geometry || !s->cfg || !s->options) {
    fprintf(stderr, "decode: out of memory\n");
    return NULL;
  }
  if ((rc = zorvik_set_thread_count(s->ctx, threads)) != 0) return fail("thread count", rc);
  s->decoder = zorvik_init_decoder(s->ctx);
  if (s->decoder == NULL) {
    fprintf(stderr, "decode: cannot create the decoder\n");
    return NULL;
  }

  /* The probe reads the main header and reports the picture. */
  if ((rc = zorvik_dec_probe2(s->decoder, size, codestream, s->geometry)) != 0) return fail("probe", rc);
  printf("codestream: %u x %u, %u bits, %d components, %s\n", zorvik_get_image_width(s->geometry),
         zorvik_get_image_height(s->geometry), zorvik_get_image_depth(s->geometry),
         zorvik_get_image_num_components(s->geometry),
         chroma_subsampling_to_str((int32_t)zorvik_get_image_chroma_subsampling(s->geometry)));

  /* The output format must suit the picture (V210 wants 4:2:2, for one). */
  if ((rc = zorvik_set_format(s->cfg, format)) != 0) return fail("output format", rc);
  rc = zorvik_dec_validate_output_config(s->decoder, s->cfg, s->options, s->geometry, s->output_geometry);
  if (rc != 0) return fail(format_to_str(format), rc);

  /* The library's own arithmetic gives the buffer size, so the decode
   * accepts exactly this buffer. */
  *output_size = zorvik_get_uncompressed_buffer_size(s->output_geometry, s->cfg);
  printf("output: %s, %u x %u, line stride %u words, %llu bytes\n", format_to_str(format),
         zorvik_get_image_width(s->output_geometry), zorvik_get_image_height(s->output_geometry),
         zorvik_get_default_line_stride(s->cfg, zorvik_get_image_width(s->output_geometry)),
         (unsigned long long)*output_size);
  if (*output_size == UINT64_MAX || *output_size > (uint64_t)(size_t)-1 ||
      (output = (uint8_t*)malloc((size_t)*output_size)) == NULL) {
    fprintf(stderr, "decode: cannot allocate the output buffer\n");
    return NULL;
  }

  /* One buffer: a planar format takes its planes from it in turn. */
  planes[0] = output;
  plane_sizes[0] = *output_size;
  rc = zorvik_decode2(s->decoder, s->options, s->cfg, size, codestream, plane_sizes, planes, NULL, NULL);
  if (rc != 0) {
    free(output);
    return fail("frame", rc);
  }
  return output;
}

int main(int argc, char** argv) {
  uint32_t format = ZORVIK_FORMAT_V210_FULL_SCALE;
  unsigned long threads = 4;
  uint64_t size = 0, output_size = 0;
  uint8_t* codestream;
  uint8_t* output;
  struct session session = {NULL, NULL, NULL, NULL, NULL, NULL};
  int ok = 0;

  if (argc < 3 || argc > 5 || (argc > 3 && !parse_format(argv[3], &format)) ||
      (argc > 4 && !parse_number(argv[4], 1, 1024, &threads))) {
    usage();
    return 2;
  }
  codestream = read_file(argv[1], &size);
  if (codestream == NULL) {
    fprintf(stderr, "decode: cannot read %s\n", argv[1]);
    return 1;
  }
  output = decode(&session, codestream, size, format, (uint32_t)threads, &output_size);
  if (output != NULL) {
    ok = write_file(argv[2], output, output_size);
    if (!ok) fprintf(stderr, "decode: cannot write %s\n", argv[2]);
  }
  release_session(&session);
  free(output);
  free(codestream);
  return ok ? 0 : 1;
}
