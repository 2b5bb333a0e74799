// NULL for each pointer argument of every exported function, one at a time,
// through the C interface. A function that returns a code answers -75 for a
// required object or buffer; the getters answer the value zorvik.h documents
// for a NULL object; arguments that zorvik.h lets be NULL (geometries, the end
// callback, the format configuration of the validation) are taken as such.
// Every other argument of a row is valid, so the row's NULL is the only thing
// wrong with the call, and the decoder still decodes afterwards.
//
// Not in the table: the init functions and zorvik_get_version_str,
// zorvik_get_build_date, zorvik_get_default_line_stride_private and the ten
// enumeration-to-string lookups take no pointer; the `user` pointer of the
// callback decodes is the caller's own, which the library hands to the
// callbacks unread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/decoder_session.h"
#include "support/reference_formats.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

// The answer for a NULL where the call needs an object or buffer. Rows spell it as a literal
// rather than take a name from zorvik.h, so a change of the library's numeric value makes these
// rows fail.
constexpr int64_t kNull = -75;
// Expected where the call itself is accepted but the plane memory behind it is NULL, as in
// decode_output and decode2_plane_0. It differs from -75 because the failure comes from asking for
// a line, not from checking the arguments.
constexpr int64_t kBeginReturnedNull = -43949;
// The probe with options and the validation answer this for a NULL geometry, while
// zorvik_dec_probe2 and the decodes accept the same NULL and answer 0. Check which family a new
// function belongs to before copying a row.
constexpr int64_t kGeometryMissing = -40965;
// Expected from a call whose NULL is tolerated and which then reports on the codestream instead.
constexpr int64_t kNoSdiInfo = -41010;
// All 64 bits set, the size answered when a size cannot be computed. Converted to int64_t it would
// read as -1 and look like an error code, so the two rows that use it compare inside the lambda
// and expect 1, meaning the comparison held.
constexpr uint64_t kUnsized = ~uint64_t{0};

// The picture is kept small because each row of the table encodes it afresh and decodes it at
// least once. A change here also changes uncompressed_size(), the capture and the reference
// output, which are all derived from these constants or from the frame.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 16;
// The session, the size formula, the capture and the final reference all have to agree on this
// format. Changing it alone breaks uncompressed_size(), which is written out for three full planes
// of 16-bit samples.
constexpr uint32_t kFormat = ZORVIK_FORMAT_YUV16_PLANAR;

// Encodes a generated picture into the codestream that a row decodes. The generator's arguments
// are fixed, and the frame is returned whole because the test later needs it to compute the
// reference output.
encoded_frame small_frame() {
  const encoder_image image = make_test_image(kWidth, kHeight, 8, 3, false, 11);
  encoder_settings settings;
  settings.NLx = 3;
  settings.NLy = 1;
  // With a picture height of 16 this gives 16 / 8 = 2 slices, so the codestream has more than one
  // slice to decode.
  settings.slice_height = 8;
  encoded_frame frame;
  std::string error;
  // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and so cannot stand
  // in a function that returns a frame. When encoding fails, the test is marked failed with the
  // encoder's message and goes on with whatever the frame holds.
  EXPECT_TRUE(encode_image(image, settings, &frame, &error)) << error;
  return frame;
}

// Valid objects of every kind, a decoder, a codestream and an output buffer
// that a row's call uses wherever its NULL is not.
struct world {
  // Members are built in the order of their declaration, not of this list: session first, then
  // frame, cs, out and capture. cs copies frame.bytes, so frame has to stay declared before it.
  world()
      : frame(small_frame()),
        cs(frame.bytes),
        out(uncompressed_size()),
        capture(line_capture::yuv16_444(kWidth, kHeight)) {
    // The decode2 rows hand over these arrays. Entry 0 spans the whole picture of 6144 bytes and
    // entries 1 to 3 stay zero and NULL, as the rows that expect 0 need plane 0 alone. out must
    // not be resized after this, or planes[0] would dangle.
    planes[0] = out.data();
    sizes[0] = out.size();
  }
  // ctx is the one library object this struct creates itself, so it is the one released here. The
  // objects behind d(), o(), f(), g() and og() belong to session and must not be released by a
  // row.
  ~world() { zorvik_release_ctx_options(ctx); }
  // A copy would release the same ctx twice, and its planes[0] would still point into the out
  // buffer of the original.
  world(const world&) = delete;
  world& operator=(const world&) = delete;

  // Bytes of one decoded picture: a line of 64 samples is 32 pairs of 4 bytes, 128 bytes, times 16
  // lines and 3 planes, which makes 6144. The width is even, so the division loses nothing. It is
  // static because the test body compares the reference size with it.
  static uint64_t uncompressed_size() { return 3ull * (kWidth / 2) * 4 * kHeight; }

  // These accessors are short so that a table row shows its whole argument list, with the one
  // nullptr standing out. They return session's own pointers, valid as long as the world is.
  zorvik_decoder* d() { return session.decoder(); }
  zorvik_decode_options* o() { return session.options(); }
  zorvik_image_format_cfg* f() { return session.cfg(); }
  zorvik_image_geometry* g() { return session.geometry(); }
  zorvik_image_geometry* og() { return session.output_geometry(); }
  // The codestream pointer and its length below come from the same vector, so the two agree unless
  // a row replaces one of them with NULL.
  const uint8_t* c() const { return cs.data(); }
  uint64_t n() const { return cs.size(); }
  // Gives the decoder a codestream and fills g(). Rows call it first when the function under test
  // takes no codestream itself, such as the validation and the no_probe decodes, since without it
  // a valid decoder would have nothing to work on.
  int64_t probe() { return zorvik_dec_probe2(d(), n(), c(), g()); }
  // A push's code; a pushed frame is pulled, so that no row leaves one in
  // flight.
  int64_t pushed(int32_t rc, uint32_t ticket) {
    // A refused push started no frame, so there is nothing to pull and its code goes straight back
    // to the row.
    if (rc == 0) {
      // The pull is checked on its own: a frame that was accepted but then failed to decode fails
      // the test even though the push answered the expected 0.
      EXPECT_EQ(zorvik_decode_pull(d(), ticket), 0);
    }
    // The row compares the code of the push, never that of the pull.
    return rc;
  }
  // Matches the begin callback's signature and forwards to the capture, which supplies the memory
  // for a line. The rows pass &w.capture as user, and the capture is reached through that pointer
  // because a static function has no world to look it up in.
  static uint8_t* begin(uint32_t slot, uint32_t plane, int32_t line, uint64_t size, void* user) {
    return line_capture::begin(slot, plane, line, size, user);
  }
  // Does nothing, but gives the callback rows a valid end function, so that a row testing another
  // argument does not carry a second NULL. The rows named for the end callback pass nullptr in its
  // place.
  static void end(uint32_t, uint32_t, int32_t, uint64_t, uint8_t*, void*) {}

  // Declared first and therefore destroyed last, after capture, out and cs. A frame still in
  // flight when a row ends could touch those freed buffers, which is why a successful push has to
  // be pulled before the row returns.
  decoder_session session{{.threads = 2, .slots = 3}, {.format = kFormat}};
  encoded_frame frame;
  // A copy of the frame's bytes. Decodes read from here, while frame stays as it is for the
  // reference output.
  std::vector<uint8_t> cs;
  std::vector<uint8_t> out;
  line_capture capture;
  // Four entries because the decode2 calls receive arrays of four. The initializer zeroes them,
  // and the constructor fills entry 0.
  uint64_t sizes[4] = {};
  uint8_t* planes[4] = {};
  // Target for the print rows whose object is NULL. It has the full size zorvik.h sets for print
  // buffers, so the NULL object is all that such a call can object to.
  char text[ZORVIK_PRINT_BUFFER_MAX] = {};
  // Valid options for the row that prints into a NULL buffer. The test asserts that this is not
  // NULL, since otherwise that row would pass two NULLs and prove nothing about the buffer.
  zorvik_ctx_options* ctx = zorvik_init_ctx_options();
  // Four separate valid targets for the SDI query, so that each of its rows can replace a single
  // one with NULL and keep the other three.
  zorvik_srcb_info srcb{};
  zorvik_jpvi_info jpvi{};
  zorvik_jxpl_info jxpl{};
  zorvik_colr_info colr{};
  uint32_t ticket = 0;
};

// One call with one NULL. The call receives a fresh world and returns its result widened to
// int64_t, so codes, getter values, sizes and pointer checks are all compared in the same way.
struct null_row {
  // Also becomes the name of the generated test, so it has to be unique in the table and consist
  // of letters, digits and underscores.
  const char* name;  // the function and the argument that is NULL
  std::function<int64_t(world&)> call;
  int64_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// null_row. Without it a failure would print the row as raw bytes instead of its name.
void PrintTo(const null_row& row, std::ostream* os) { *os << row.name; }

// Turns a returned pointer into a number a row can compare: 0 for NULL, 1 for anything else. A row
// that expects 0 therefore demands that the function returned no object.
int64_t pointer_result(const void* p) { return p == nullptr ? 0 : 1; }

// Release functions return nothing; a row passes when they return at all.
template <class Release>
std::function<int64_t(world&)> released(Release release) {
  // The release function is captured by value, so the callable stays valid after released()
  // returns. The world is left unnamed because the call needs nothing but the nullptr.
  return [release](world&) -> int64_t {
    release(nullptr);
    return 0;
  };
}

// The lambdas capture nothing and work on the world they are given, so rows can run alone or in
// any order. The explicit int64_t return type lets functions of different result types share one
// signature. Do not assume that a getter answers 0: get_colour_transformation_mode and
// get_is_bayer, for example, are expected to answer -75. A new exported function needs one row for
// each of its pointer arguments.
const null_row kRows[] = {
    // ------------------------------------------------------------ context options
    {"release_ctx_options", released(zorvik_release_ctx_options), 0},
    {"print_ctx_options_buffer", [](world& w) -> int64_t { return zorvik_print_ctx_options(nullptr, w.ctx); }, kNull},
    {"print_ctx_options_object", [](world& w) -> int64_t { return zorvik_print_ctx_options(w.text, nullptr); }, kNull},
    {"set_max_dimensions", [](world&) -> int64_t { return zorvik_set_max_dimensions(nullptr, 64, 64); }, kNull},
    {"set_default_allocated_image_dimensions",
     [](world&) -> int64_t { return zorvik_set_default_allocated_image_dimensions(nullptr, 64, 64); }, kNull},
    {"set_memory_management_mode", [](world&) -> int64_t { return zorvik_set_memory_management_mode(nullptr, 1); },
     kNull},
    {"set_thread_count", [](world&) -> int64_t { return zorvik_set_thread_count(nullptr, 2); }, kNull},
    {"set_slot_count", [](world&) -> int64_t { return zorvik_set_slot_count(nullptr, 3); }, kNull},
    {"set_encoder_id", [](world&) -> int64_t { return zorvik_set_encoder_id(nullptr, 1); }, kNull},
    {"set_supported_vector_extensions",
     [](world&) -> int64_t { return zorvik_set_supported_vector_extensions(nullptr, 1); }, kNull},
    {"set_v210_sdi_mode", [](world&) -> int64_t { return zorvik_set_v210_sdi_mode(nullptr, 1); }, kNull},
    {"get_max_width", [](world&) -> int64_t { return zorvik_get_max_width(nullptr); }, 0},
    {"get_max_height", [](world&) -> int64_t { return zorvik_get_max_height(nullptr); }, 0},
    {"get_default_allocated_image_line_stride",
     [](world&) -> int64_t { return zorvik_get_default_allocated_image_line_stride(nullptr); }, 0},
    {"get_default_allocated_image_height",
     [](world&) -> int64_t { return zorvik_get_default_allocated_image_height(nullptr); }, 0},
    {"get_memory_management_mode", [](world&) -> int64_t { return zorvik_get_memory_management_mode(nullptr); }, 0},
    {"get_thread_count", [](world&) -> int64_t { return zorvik_get_thread_count(nullptr); }, 0},
    {"get_slot_count", [](world&) -> int64_t { return zorvik_get_slot_count(nullptr); }, 0},
    {"get_encoder_id", [](world&) -> int64_t { return zorvik_get_encoder_id(nullptr); }, 0},
    {"get_supported_vector_extensions",
     [](world&) -> int64_t { return zorvik_get_supported_vector_extensions(nullptr); }, 0},
    {"get_v210_sdi_mode", [](world&) -> int64_t { return zorvik_get_v210_sdi_mode(nullptr); }, 0},

    // ------------------------------------------------------------ image geometry
    {"release_image_geometry", released(zorvik_release_image_geometry), 0},
    {"print_image_geometry_buffer", [](world& w) -> int64_t { return zorvik_print_image_geometry(nullptr, w.g()); },
     kNull},
    {"print_image_geometry_object", [](world& w) -> int64_t { return zorvik_print_image_geometry(w.text, nullptr); },
     kNull},
    {"set_image_dimensions", [](world&) -> int64_t { return zorvik_set_image_dimensions(nullptr, 64, 64); }, kNull},
    {"set_image_depth", [](world&) -> int64_t { return zorvik_set_image_depth(nullptr, 8); }, kNull},
    {"set_image_num_components", [](world&) -> int64_t { return zorvik_set_image_num_components(nullptr, 3); },
     kNull},
    {"set_image_chroma_subsampling",
     [](world&) -> int64_t { return zorvik_set_image_chroma_subsampling(nullptr, 1); }, kNull},
    {"set_colour_transformation_mode",
     [](world&) -> int64_t { return zorvik_set_colour_transformation_mode(nullptr, 1); }, kNull},
    {"set_is_bayer", [](world&) -> int64_t { return zorvik_set_is_bayer(nullptr, 0); }, kNull},
    {"get_image_width", [](world&) -> int64_t { return zorvik_get_image_width(nullptr); }, 0},
    {"get_image_height", [](world&) -> int64_t { return zorvik_get_image_height(nullptr); }, 0},
    {"get_image_depth", [](world&) -> int64_t { return zorvik_get_image_depth(nullptr); }, 0},
    {"get_image_num_components", [](world&) -> int64_t { return zorvik_get_image_num_components(nullptr); }, 0},
    {"get_image_chroma_subsampling", [](world&) -> int64_t { return zorvik_get_image_chroma_subsampling(nullptr); },
     0},
    {"get_colour_transformation_mode",
     [](world&) -> int64_t { return zorvik_get_colour_transformation_mode(nullptr); }, kNull},
    {"get_is_bayer", [](world&) -> int64_t { return zorvik_get_is_bayer(nullptr); }, kNull},

    // ------------------------------------------------------------ image format configuration
    {"release_image_format_cfg", released(zorvik_release_image_format_cfg), 0},
    {"print_image_format_cfg_buffer",
     [](world& w) -> int64_t { return zorvik_print_image_format_cfg(nullptr, w.f()); }, kNull},
    {"print_image_format_cfg_object",
     [](world& w) -> int64_t { return zorvik_print_image_format_cfg(w.text, nullptr); }, kNull},
    {"set_format", [](world&) -> int64_t { return zorvik_set_format(nullptr, 1); }, kNull},
    {"set_endianness", [](world&) -> int64_t { return zorvik_set_endianness(nullptr, 1); }, kNull},
    {"set_data_alignment", [](world&) -> int64_t { return zorvik_set_data_alignment(nullptr, 0); }, kNull},
    {"set_custom_line_stride", [](world&) -> int64_t { return zorvik_set_custom_line_stride(nullptr, 32); }, kNull},
    {"set_colorspace", [](world&) -> int64_t { return zorvik_set_colorspace(nullptr, 1); }, kNull},
    {"get_format", [](world&) -> int64_t { return zorvik_get_format(nullptr); }, 0},
    {"get_endianness", [](world&) -> int64_t { return zorvik_get_endianness(nullptr); }, 0},
    {"get_data_alignment", [](world&) -> int64_t { return zorvik_get_data_alignment(nullptr); }, 0},
    {"get_custom_line_stride", [](world&) -> int64_t { return zorvik_get_custom_line_stride(nullptr); }, 0},
    {"get_colorspace", [](world&) -> int64_t { return zorvik_get_colorspace(nullptr); }, 0},

    // ------------------------------------------------------------ decode options
    {"release_decode_options", released(zorvik_release_decode_options), 0},
    {"print_decode_options_buffer", [](world& w) -> int64_t { return zorvik_print_decode_options(nullptr, w.o()); },
     kNull},
    {"print_decode_options_object", [](world& w) -> int64_t { return zorvik_print_decode_options(w.text, nullptr); },
     kNull},
    {"dec_set_proxy", [](world&) -> int64_t { return zorvik_dec_set_proxy(nullptr, 1, 1); }, kNull},
    {"dec_set_decoder_mode", [](world&) -> int64_t { return zorvik_dec_set_decoder_mode(nullptr, 1); }, kNull},
    {"dec_set_bayer_matrix_type", [](world&) -> int64_t { return zorvik_dec_set_bayer_matrix_type(nullptr, 1); },
     kNull},
    {"dec_get_proxy_w", [](world&) -> int64_t { return zorvik_dec_get_proxy_w(nullptr); }, 0},
    {"dec_get_proxy_h", [](world&) -> int64_t { return zorvik_dec_get_proxy_h(nullptr); }, 0},
    {"dec_get_decoder_mode", [](world&) -> int64_t { return zorvik_dec_get_decoder_mode(nullptr); }, 0},
    {"dec_get_bayer_matrix_type", [](world&) -> int64_t { return zorvik_dec_get_bayer_matrix_type(nullptr); }, 0},

    // ------------------------------------------------------------ buffer sizes
    {"get_default_line_stride", [](world&) -> int64_t { return zorvik_get_default_line_stride(nullptr, 64); }, 0},
    {"get_uncompressed_buffer_size_geometry",
     [](world& w) -> int64_t { return zorvik_get_uncompressed_buffer_size(nullptr, w.f()) == kUnsized; }, 1},
    {"get_uncompressed_buffer_size_cfg",
     [](world& w) -> int64_t { return zorvik_get_uncompressed_buffer_size(w.g(), nullptr) == kUnsized; }, 1},

    // ------------------------------------------------------------ decoder lifetime and probing
    {"init_decoder", [](world&) -> int64_t { return pointer_result(zorvik_init_decoder(nullptr)); }, 0},
    {"release_decoder", released(zorvik_release_decoder), 0},
    {"dec_probe2_partial_decoder",
     [](world& w) -> int64_t { return zorvik_dec_probe2_partial(nullptr, w.n(), w.n(), w.c(), w.g()); }, kNull},
    {"dec_probe2_partial_codestream",
     [](world& w) -> int64_t { return zorvik_dec_probe2_partial(w.d(), w.n(), w.n(), nullptr, w.g()); }, kNull},
    {"dec_probe2_partial_geometry",
     [](world& w) -> int64_t { return zorvik_dec_probe2_partial(w.d(), w.n(), w.n(), w.c(), nullptr); }, 0},
    {"dec_probe2_decoder", [](world& w) -> int64_t { return zorvik_dec_probe2(nullptr, w.n(), w.c(), w.g()); },
     kNull},
    {"dec_probe2_codestream", [](world& w) -> int64_t { return zorvik_dec_probe2(w.d(), w.n(), nullptr, w.g()); },
     kNull},
    {"dec_probe2_geometry", [](world& w) -> int64_t { return zorvik_dec_probe2(w.d(), w.n(), w.c(), nullptr); }, 0},
    {"dec_probe_decoder",
     [](world& w) -> int64_t { return zorvik_dec_probe(nullptr, w.o(), w.n(), w.c(), w.g(), w.og()); }, kNull},
    {"dec_probe_options",
     [](world& w) -> int64_t { return zorvik_dec_probe(w.d(), nullptr, w.n(), w.c(), w.g(), w.og()); }, kNull},
    {"dec_probe_codestream",
     [](world& w) -> int64_t { return zorvik_dec_probe(w.d(), w.o(), w.n(), nullptr, w.g(), w.og()); }, kNull},
    // The validation behind the probe needs the probed geometry.
    {"dec_probe_geometry",
     [](world& w) -> int64_t { return zorvik_dec_probe(w.d(), w.o(), w.n(), w.c(), nullptr, w.og()); },
     kGeometryMissing},
    {"dec_probe_output_geometry",
     [](world& w) -> int64_t { return zorvik_dec_probe(w.d(), w.o(), w.n(), w.c(), w.g(), nullptr); }, 0},
    {"dec_validate_output_config_decoder",
     [](world& w) -> int64_t {
       // No probe comes first, unlike in the other validation rows: a NULL decoder has to be
       // answered before the geometry is of interest.
       return zorvik_dec_validate_output_config(nullptr, w.f(), w.o(), w.g(), w.og());
     },
     kNull},
    {"dec_validate_output_config_cfg",
     [](world& w) -> int64_t {
       // The validation reads the geometry that the probe fills in. The probe is checked
       // separately, so that its failure is not mistaken for the answer of the validation.
       EXPECT_EQ(w.probe(), 0);
       // Here a NULL format configuration is allowed and the answer is 0. The decodes further down
       // refuse the same NULL with -75.
       return zorvik_dec_validate_output_config(w.d(), nullptr, w.o(), w.g(), w.og());
     },
     0},
    {"dec_validate_output_config_options",
     [](world& w) -> int64_t {
       EXPECT_EQ(w.probe(), 0);
       // The options are required although the configuration before them is not, so the two rows
       // differ in their expected value.
       return zorvik_dec_validate_output_config(w.d(), w.f(), nullptr, w.g(), w.og());
     },
     kNull},
    {"dec_validate_output_config_geometry",
     [](world& w) -> int64_t {
       EXPECT_EQ(w.probe(), 0);
       // The decoder has been probed, yet the geometry must still be handed over. The answer is
       // -40965 and not -75, the same as when zorvik_dec_probe gets no geometry.
       return zorvik_dec_validate_output_config(w.d(), w.f(), w.o(), nullptr, w.og());
     },
     kGeometryMissing},
    {"dec_validate_output_config_output_geometry",
     [](world& w) -> int64_t {
       EXPECT_EQ(w.probe(), 0);
       // The output geometry is optional, so leaving it out must not turn a valid configuration
       // into an error.
       return zorvik_dec_validate_output_config(w.d(), w.f(), w.o(), w.g(), nullptr);
     },
     0},

    // ------------------------------------------------------------ progressive input
    {"dec_set_readable_codestream_bytes",
     [](world& w) -> int64_t { return zorvik_dec_set_readable_codestream_bytes(nullptr, 0, int64_t(w.n())); }, kNull},
    {"dec_get_readable_codestream_bytes",
     [](world&) -> int64_t { return zorvik_dec_get_readable_codestream_bytes(nullptr, 0); }, kNull},

    // ------------------------------------------------------------ synchronous buffer decodes
    {"decode_decoder",
     [](world& w) -> int64_t {
       return zorvik_decode(nullptr, w.o(), w.f(), w.n(), w.c(), w.out.size(), w.out.data(), w.g(), w.og());
     },
     kNull},
    {"decode_options",
     [](world& w) -> int64_t {
       return zorvik_decode(w.d(), nullptr, w.f(), w.n(), w.c(), w.out.size(), w.out.data(), w.g(), w.og());
     },
     kNull},
    {"decode_cfg",
     [](world& w) -> int64_t {
       // A decode needs the configuration to know how to write the picture, so this is -75 where
       // the validation answers 0.
       return zorvik_decode(w.d(), w.o(), nullptr, w.n(), w.c(), w.out.size(), w.out.data(), w.g(), w.og());
     },
     kNull},
    {"decode_codestream",
     [](world& w) -> int64_t {
       // The length stays that of the real codestream, so the NULL is not excused by a length of
       // zero.
       return zorvik_decode(w.d(), w.o(), w.f(), w.n(), nullptr, w.out.size(), w.out.data(), w.g(), w.og());
     },
     kNull},
    // The built-in callback hands out no line of a NULL plane: the frame fails.
    {"decode_output",
     [](world& w) -> int64_t {
       // The size still says 6144, so a size check has nothing to object to. This row starts a
       // frame that then fails, which makes the decode at the end of the test also a check that
       // the decoder recovers from a failed frame.
       return zorvik_decode(w.d(), w.o(), w.f(), w.n(), w.c(), w.out.size(), nullptr, w.g(), w.og());
     },
     kBeginReturnedNull},
    {"decode_geometry",
     [](world& w) -> int64_t {
       // The caller may decline to learn the geometry, so this decodes normally, although
       // zorvik_dec_probe answers -40965 for the same NULL.
       return zorvik_decode(w.d(), w.o(), w.f(), w.n(), w.c(), w.out.size(), w.out.data(), nullptr, w.og());
     },
     0},
    {"decode_output_geometry",
     [](world& w) -> int64_t {
       return zorvik_decode(w.d(), w.o(), w.f(), w.n(), w.c(), w.out.size(), w.out.data(), w.g(), nullptr);
     },
     0},
    {"decode2_decoder",
     [](world& w) -> int64_t {
       return zorvik_decode2(nullptr, w.o(), w.f(), w.n(), w.c(), w.sizes, w.planes, w.g(), w.og());
     },
     kNull},
    {"decode2_options",
     [](world& w) -> int64_t {
       return zorvik_decode2(w.d(), nullptr, w.f(), w.n(), w.c(), w.sizes, w.planes, w.g(), w.og());
     },
     kNull},
    {"decode2_cfg",
     [](world& w) -> int64_t {
       return zorvik_decode2(w.d(), w.o(), nullptr, w.n(), w.c(), w.sizes, w.planes, w.g(), w.og());
     },
     kNull},
    {"decode2_codestream",
     [](world& w) -> int64_t {
       return zorvik_decode2(w.d(), w.o(), w.f(), w.n(), nullptr, w.sizes, w.planes, w.g(), w.og());
     },
     kNull},
    {"decode2_plane_sizes",
     [](world& w) -> int64_t {
       // The array of sizes itself is NULL here, not an entry in it, so this is an argument error
       // with -75.
       return zorvik_decode2(w.d(), w.o(), w.f(), w.n(), w.c(), nullptr, w.planes, w.g(), w.og());
     },
     kNull},
    {"decode2_planes",
     [](world& w) -> int64_t {
       return zorvik_decode2(w.d(), w.o(), w.f(), w.n(), w.c(), w.sizes, nullptr, w.g(), w.og());
     },
     kNull},
    {"decode2_plane_0",
     [](world& w) -> int64_t {
       // The array exists but its entries are NULL, which passes the check of the previous row and
       // fails later when a line of plane 0 is wanted. Hence -43949 here and -75 there.
       uint8_t* const planes[4] = {nullptr, nullptr, nullptr, nullptr};
       return zorvik_decode2(w.d(), w.o(), w.f(), w.n(), w.c(), w.sizes, planes, w.g(), w.og());
     },
     kBeginReturnedNull},
    {"decode2_geometry",
     [](world& w) -> int64_t {
       // Succeeds and leaves a complete picture in w.out through planes[0]. The last decode of the
       // test uses another buffer for that reason.
       return zorvik_decode2(w.d(), w.o(), w.f(), w.n(), w.c(), w.sizes, w.planes, nullptr, w.og());
     },
     0},
    {"decode2_output_geometry",
     [](world& w) -> int64_t {
       return zorvik_decode2(w.d(), w.o(), w.f(), w.n(), w.c(), w.sizes, w.planes, w.g(), nullptr);
     },
     0},

    // ------------------------------------------------------------ synchronous callback decodes
    {"decode_with_callback_decoder",
     [](world& w) -> int64_t {
       // The callback rows pass no output buffer or size: line memory comes from world::begin,
       // with w.capture as its user pointer.
       return zorvik_decode_with_callback(nullptr, w.o(), w.f(), w.n(), w.c(), world::begin, world::end, &w.capture,
                                          w.g(), w.og());
     },
     kNull},
    {"decode_with_callback_options",
     [](world& w) -> int64_t {
       return zorvik_decode_with_callback(w.d(), nullptr, w.f(), w.n(), w.c(), world::begin, world::end, &w.capture,
                                          w.g(), w.og());
     },
     kNull},
    {"decode_with_callback_cfg",
     [](world& w) -> int64_t {
       return zorvik_decode_with_callback(w.d(), w.o(), nullptr, w.n(), w.c(), world::begin, world::end, &w.capture,
                                          w.g(), w.og());
     },
     kNull},
    {"decode_with_callback_codestream",
     [](world& w) -> int64_t {
       return zorvik_decode_with_callback(w.d(), w.o(), w.f(), w.n(), nullptr, world::begin, world::end, &w.capture,
                                          w.g(), w.og());
     },
     kNull},
    {"decode_with_callback_begin",
     [](world& w) -> int64_t {
       // Begin is required because it is the sole source of memory for the output lines. The next
       // row shows that end, which merely reports, may be NULL.
       return zorvik_decode_with_callback(w.d(), w.o(), w.f(), w.n(), w.c(), nullptr, world::end, &w.capture, w.g(),
                                          w.og());
     },
     kNull},
    {"decode_with_callback_end",
     [](world& w) -> int64_t {
       // The lines still go to the capture through begin, and the frame must finish with 0 without
       // anyone being told of finished lines.
       return zorvik_decode_with_callback(w.d(), w.o(), w.f(), w.n(), w.c(), world::begin, nullptr, &w.capture, w.g(),
                                          w.og());
     },
     0},
    {"decode_with_callback_geometry",
     [](world& w) -> int64_t {
       return zorvik_decode_with_callback(w.d(), w.o(), w.f(), w.n(), w.c(), world::begin, world::end, &w.capture,
                                          nullptr, w.og());
     },
     0},
    {"decode_with_callback_output_geometry",
     [](world& w) -> int64_t {
       return zorvik_decode_with_callback(w.d(), w.o(), w.f(), w.n(), w.c(), world::begin, world::end, &w.capture,
                                          w.g(), nullptr);
     },
     0},
    {"decode_partial_with_callback_decoder",
     [](world& w) -> int64_t {
       // The partial variants take two lengths. Both are the full codestream here, so no bytes are
       // left to be announced through zorvik_dec_set_readable_codestream_bytes and the call can
       // finish by itself.
       return zorvik_decode_partial_with_callback(nullptr, w.o(), w.f(), w.n(), w.n(), w.c(), world::begin,
                                                  world::end, &w.capture, w.g(), w.og());
     },
     kNull},
    {"decode_partial_with_callback_options",
     [](world& w) -> int64_t {
       return zorvik_decode_partial_with_callback(w.d(), nullptr, w.f(), w.n(), w.n(), w.c(), world::begin,
                                                  world::end, &w.capture, w.g(), w.og());
     },
     kNull},
    {"decode_partial_with_callback_cfg",
     [](world& w) -> int64_t {
       return zorvik_decode_partial_with_callback(w.d(), w.o(), nullptr, w.n(), w.n(), w.c(), world::begin,
                                                  world::end, &w.capture, w.g(), w.og());
     },
     kNull},
    {"decode_partial_with_callback_codestream",
     [](world& w) -> int64_t {
       return zorvik_decode_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), nullptr, world::begin,
                                                  world::end, &w.capture, w.g(), w.og());
     },
     kNull},
    {"decode_partial_with_callback_begin",
     [](world& w) -> int64_t {
       return zorvik_decode_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), w.c(), nullptr, world::end,
                                                  &w.capture, w.g(), w.og());
     },
     kNull},
    {"decode_partial_with_callback_end",
     [](world& w) -> int64_t {
       // Same rule as for the complete codestream: end may be NULL and the frame still decodes
       // with 0.
       return zorvik_decode_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), w.c(), world::begin, nullptr,
                                                  &w.capture, w.g(), w.og());
     },
     0},
    {"decode_partial_with_callback_geometry",
     [](world& w) -> int64_t {
       return zorvik_decode_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), w.c(), world::begin,
                                                  world::end, &w.capture, nullptr, w.og());
     },
     0},
    {"decode_partial_with_callback_output_geometry",
     [](world& w) -> int64_t {
       return zorvik_decode_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), w.c(), world::begin,
                                                  world::end, &w.capture, w.g(), nullptr);
     },
     0},
    {"decode_partial_with_callback_no_probe_decoder",
     [](world& w) -> int64_t {
       // The no_probe form takes no options, codestream or geometry, so its rows cover just the
       // decoder, the configuration and the callbacks.
       return zorvik_decode_partial_with_callback_no_probe(nullptr, w.f(), world::begin, world::end, &w.capture);
     },
     kNull},
    {"decode_partial_with_callback_no_probe_cfg",
     [](world& w) -> int64_t {
       // No probe precedes this call, so the row also expects the NULL to be answered before the
       // decoder's state matters. The begin row below relies on the same order.
       return zorvik_decode_partial_with_callback_no_probe(w.d(), nullptr, world::begin, world::end, &w.capture);
     },
     kNull},
    {"decode_partial_with_callback_no_probe_begin",
     [](world& w) -> int64_t {
       return zorvik_decode_partial_with_callback_no_probe(w.d(), w.f(), nullptr, world::end, &w.capture);
     },
     kNull},
    {"decode_partial_with_callback_no_probe_end",
     [](world& w) -> int64_t {
       // This row expects a real decode, and the call has no codestream argument, so the probe has
       // to supply it first.
       EXPECT_EQ(w.probe(), 0);
       return zorvik_decode_partial_with_callback_no_probe(w.d(), w.f(), world::begin, nullptr, &w.capture);
     },
     0},

    // ------------------------------------------------------------ pushes and the pull
    {"decode_push_with_callback_decoder",
     [](world& w) -> int64_t {
       // Rows that expect a push to be refused return its code directly, without w.pushed(),
       // because no frame is started that would need a pull.
       return zorvik_decode_push_with_callback(nullptr, w.o(), w.f(), w.n(), w.c(), world::begin, world::end,
                                               &w.capture, w.g(), w.og(), &w.ticket);
     },
     kNull},
    {"decode_push_with_callback_options",
     [](world& w) -> int64_t {
       return zorvik_decode_push_with_callback(w.d(), nullptr, w.f(), w.n(), w.c(), world::begin, world::end,
                                               &w.capture, w.g(), w.og(), &w.ticket);
     },
     kNull},
    {"decode_push_with_callback_cfg",
     [](world& w) -> int64_t {
       return zorvik_decode_push_with_callback(w.d(), w.o(), nullptr, w.n(), w.c(), world::begin, world::end,
                                               &w.capture, w.g(), w.og(), &w.ticket);
     },
     kNull},
    {"decode_push_with_callback_codestream",
     [](world& w) -> int64_t {
       return zorvik_decode_push_with_callback(w.d(), w.o(), w.f(), w.n(), nullptr, world::begin, world::end,
                                               &w.capture, w.g(), w.og(), &w.ticket);
     },
     kNull},
    {"decode_push_with_callback_begin",
     [](world& w) -> int64_t {
       return zorvik_decode_push_with_callback(w.d(), w.o(), w.f(), w.n(), w.c(), nullptr, world::end, &w.capture,
                                               w.g(), w.og(), &w.ticket);
     },
     kNull},
    {"decode_push_with_callback_end",
     [](world& w) -> int64_t {
       // A NULL end is accepted, so this push starts a real frame. It goes through w.pushed(),
       // which also checks that the frame finishes without error.
       return w.pushed(zorvik_decode_push_with_callback(w.d(), w.o(), w.f(), w.n(), w.c(), world::begin, nullptr,
                                                        &w.capture, w.g(), w.og(), &w.ticket),
                       w.ticket);
     },
     0},
    {"decode_push_with_callback_geometry",
     [](world& w) -> int64_t {
       return w.pushed(zorvik_decode_push_with_callback(w.d(), w.o(), w.f(), w.n(), w.c(), world::begin, world::end,
                                                        &w.capture, nullptr, w.og(), &w.ticket),
                       w.ticket);
     },
     0},
    {"decode_push_with_callback_output_geometry",
     [](world& w) -> int64_t {
       return w.pushed(zorvik_decode_push_with_callback(w.d(), w.o(), w.f(), w.n(), w.c(), world::begin, world::end,
                                                        &w.capture, w.g(), nullptr, &w.ticket),
                       w.ticket);
     },
     0},
    {"decode_push_with_callback_ticket",
     [](world& w) -> int64_t {
       // The pull identifies a frame by its ticket, so a push without a place to store one must be
       // refused: the caller could never collect the frame.
       return zorvik_decode_push_with_callback(w.d(), w.o(), w.f(), w.n(), w.c(), world::begin, world::end,
                                               &w.capture, w.g(), w.og(), nullptr);
     },
     kNull},
    {"decode_push_partial_with_callback_decoder",
     [](world& w) -> int64_t {
       // As in the synchronous partial rows, both lengths are the full codestream, so a push that
       // is accepted does not wait for further input.
       return zorvik_decode_push_partial_with_callback(nullptr, w.o(), w.f(), w.n(), w.n(), w.c(), world::begin,
                                                       world::end, &w.capture, w.g(), w.og(), &w.ticket);
     },
     kNull},
    {"decode_push_partial_with_callback_options",
     [](world& w) -> int64_t {
       return zorvik_decode_push_partial_with_callback(w.d(), nullptr, w.f(), w.n(), w.n(), w.c(), world::begin,
                                                       world::end, &w.capture, w.g(), w.og(), &w.ticket);
     },
     kNull},
    {"decode_push_partial_with_callback_cfg",
     [](world& w) -> int64_t {
       return zorvik_decode_push_partial_with_callback(w.d(), w.o(), nullptr, w.n(), w.n(), w.c(), world::begin,
                                                       world::end, &w.capture, w.g(), w.og(), &w.ticket);
     },
     kNull},
    {"decode_push_partial_with_callback_codestream",
     [](world& w) -> int64_t {
       return zorvik_decode_push_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), nullptr, world::begin,
                                                       world::end, &w.capture, w.g(), w.og(), &w.ticket);
     },
     kNull},
    {"decode_push_partial_with_callback_begin",
     [](world& w) -> int64_t {
       return zorvik_decode_push_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), w.c(), nullptr, world::end,
                                                       &w.capture, w.g(), w.og(), &w.ticket);
     },
     kNull},
    {"decode_push_partial_with_callback_end",
     [](world& w) -> int64_t {
       return w.pushed(zorvik_decode_push_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), w.c(),
                                                                world::begin, nullptr, &w.capture, w.g(), w.og(),
                                                                &w.ticket),
                       w.ticket);
     },
     0},
    {"decode_push_partial_with_callback_geometry",
     [](world& w) -> int64_t {
       // The geometries are optional for a push too, so this and the next row expect 0 and have a
       // frame to collect.
       return w.pushed(zorvik_decode_push_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), w.c(),
                                                                world::begin, world::end, &w.capture, nullptr, w.og(),
                                                                &w.ticket),
                       w.ticket);
     },
     0},
    {"decode_push_partial_with_callback_output_geometry",
     [](world& w) -> int64_t {
       return w.pushed(zorvik_decode_push_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), w.c(),
                                                                world::begin, world::end, &w.capture, w.g(), nullptr,
                                                                &w.ticket),
                       w.ticket);
     },
     0},
    {"decode_push_partial_with_callback_ticket",
     [](world& w) -> int64_t {
       return zorvik_decode_push_partial_with_callback(w.d(), w.o(), w.f(), w.n(), w.n(), w.c(), world::begin,
                                                       world::end, &w.capture, w.g(), w.og(), nullptr);
     },
     kNull},
    {"decode_push_partial_with_callback_no_probe_decoder",
     [](world& w) -> int64_t {
       // Of the arguments a push normally takes, the no_probe form keeps the configuration, the
       // callbacks, the user pointer and the ticket, so those rows have no counterpart for
       // options, codestream or geometries.
       return zorvik_decode_push_partial_with_callback_no_probe(nullptr, w.f(), world::begin, world::end, &w.capture,
                                                                &w.ticket);
     },
     kNull},
    {"decode_push_partial_with_callback_no_probe_cfg",
     [](world& w) -> int64_t {
       return zorvik_decode_push_partial_with_callback_no_probe(w.d(), nullptr, world::begin, world::end, &w.capture,
                                                                &w.ticket);
     },
     kNull},
    {"decode_push_partial_with_callback_no_probe_begin",
     [](world& w) -> int64_t {
       return zorvik_decode_push_partial_with_callback_no_probe(w.d(), w.f(), nullptr, world::end, &w.capture,
                                                                &w.ticket);
     },
     kNull},
    {"decode_push_partial_with_callback_no_probe_end",
     [](world& w) -> int64_t {
       // Needed for the same reason as in the synchronous no_probe row: the push is expected to
       // succeed and has no other way to get a codestream.
       EXPECT_EQ(w.probe(), 0);
       return w.pushed(zorvik_decode_push_partial_with_callback_no_probe(w.d(), w.f(), world::begin, nullptr,
                                                                         &w.capture, &w.ticket),
                       w.ticket);
     },
     0},
    {"decode_push_partial_with_callback_no_probe_ticket",
     [](world& w) -> int64_t {
       // The ticket is required here as well. The decoder is valid but not probed, so the NULL has
       // to be answered ahead of that.
       return zorvik_decode_push_partial_with_callback_no_probe(w.d(), w.f(), world::begin, world::end, &w.capture,
                                                                nullptr);
     },
     kNull},
    {"decode_pull", [](world&) -> int64_t { return zorvik_decode_pull(nullptr, 0); }, kNull},

    // ------------------------------------------------------------ SDI information
    {"dec_get_sdi_type", [](world&) -> int64_t { return zorvik_dec_get_sdi_type(nullptr); }, kNull},
    {"dec_get_kavo_sdi_infos_decoder",
     [](world& w) -> int64_t { return zorvik_dec_get_kavo_sdi_infos(nullptr, &w.srcb); }, kNull},
    // `infos` is never read.
    {"dec_get_kavo_sdi_infos_infos",
     [](world& w) -> int64_t {
       // The answer expected below is about the codestream, so the decoder must have seen one.
       // Without the probe the row would test an unprobed decoder instead.
       EXPECT_EQ(w.probe(), 0);
       // small_frame() asks the encoder for no SDI information, so -41010 is the regular answer
       // and the NULL plays no part in it. The query with four targets, below, is different: each
       // of its NULLs gives -75.
       return zorvik_dec_get_kavo_sdi_infos(w.d(), nullptr);
     },
     kNoSdiInfo},
    {"dec_get_kavoxs_sdi_infos_decoder",
     [](world& w) -> int64_t { return zorvik_dec_get_kavoxs_sdi_infos(nullptr, &w.srcb, &w.jpvi, &w.jxpl, &w.colr); },
     kNull},
    {"dec_get_kavoxs_sdi_infos_srcb",
     [](world& w) -> int64_t { return zorvik_dec_get_kavoxs_sdi_infos(w.d(), nullptr, &w.jpvi, &w.jxpl, &w.colr); },
     kNull},
    {"dec_get_kavoxs_sdi_infos_jpvi",
     [](world& w) -> int64_t { return zorvik_dec_get_kavoxs_sdi_infos(w.d(), &w.srcb, nullptr, &w.jxpl, &w.colr); },
     kNull},
    {"dec_get_kavoxs_sdi_infos_jxpl",
     [](world& w) -> int64_t { return zorvik_dec_get_kavoxs_sdi_infos(w.d(), &w.srcb, &w.jpvi, nullptr, &w.colr); },
     kNull},
    {"dec_get_kavoxs_sdi_infos_colr",
     [](world& w) -> int64_t { return zorvik_dec_get_kavoxs_sdi_infos(w.d(), &w.srcb, &w.jpvi, &w.jxpl, nullptr); },
     kNull},

    // ------------------------------------------------------------ strings and version
    {"ret_code_to_str", [](world&) -> int64_t { return zorvik_ret_code_to_str(0, nullptr); }, kNull},
    {"ret_code_to_str_unknown_code", [](world&) -> int64_t { return zorvik_ret_code_to_str(-1, nullptr); }, kNull},
    {"get_version", [](world&) -> int64_t { return pointer_result(zorvik_get_version(nullptr)); }, 0},
};

// Carries nothing but the row. The world is built in the test body instead of in the fixture, so
// that it comes after the watchdog.
class NullArgument : public ::testing::TestWithParam<null_row> {};

// Runs a row in three steps: make sure the setup is valid, make the call with its NULL, then
// decode the same codestream properly. The last step catches a call that answered the right code
// but left the decoder damaged or occupied.
TEST_P(NullArgument, AnsweredWithoutHarm) {
  const null_row& row = GetParam();
  // Declared before the world and so destroyed after it, which puts the setup, the call and the
  // teardown of the decoder within its 60 seconds.
  watchdog guard(std::chrono::seconds(60));
  // A new decoder and new buffers for each row, so that what one NULL does cannot change the
  // result of another row.
  world w;
  // These are ASSERTs because an object that could not be created would itself be a NULL argument,
  // and a row expecting -75 could then pass for the wrong reason.
  ASSERT_TRUE(w.session.ready());
  ASSERT_EQ(w.session.settings_code(), 0);
  ASSERT_NE(w.ctx, nullptr);
  // EXPECT and not ASSERT, so that the decoder is still examined below when the code is wrong.
  EXPECT_EQ(row.call(w), row.expected);

  // The decoder still decodes.
  const std::vector<uint8_t> want = reference_output(w.frame, kFormat);
  // A fresh zeroed buffer and not w.out: a row that decoded successfully has already left the
  // right picture there, which would hide a final decode that wrote nothing.
  std::vector<uint8_t> out(want.size());
  // Ties the size formula of the world to the reference: both must be 6144 bytes. If they
  // differed, the rows would have worked with a buffer of the wrong size, so the test stops here.
  ASSERT_EQ(out.size(), world::uncompressed_size());
  // Uses the same decoder, options and configuration objects as the row did, so a lasting change
  // to one of them shows up here.
  EXPECT_EQ(zorvik_decode(w.d(), w.o(), w.f(), w.n(), w.c(), out.size(), out.data(), w.g(), w.og()), 0);
  // A code of 0 alone would not show that the picture is right, so the bytes are compared with the
  // reference as well.
  EXPECT_EQ(out, want);
}

// ValuesIn copies the rows, and the function after it names each test after its row, so a failure
// or a filter refers to the function and argument instead of an index.
INSTANTIATE_TEST_SUITE_P(Interface, NullArgument, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvik::test
