// Output validation: one table of (picture, decode options, output format) to
// return code, output geometry and the decode-option fields left in the
// slot's picture header record. Every failing row is followed by a validation
// that passes, and the record must show that the failure left it untouched.
// Then the record re-check the push runs, and the exported entry point.
#include "decoder/validation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ret_codes.h"
#include "decoder/header_parser.h"
#include "support/header_writer.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

// ------------------------------------------------------------------ pictures

enum class picture {
  yuv444_nly2,        // 1920 x 1080, 3 components, colour transform, NLy 2
  yuv444_nly2_w1921,  // the same, 1921 wide
  yuv444_no_cpih,     // the same without colour transform
  yuv444_nly1,        // 4:4:4 with NLy 1
  yuv422_nly1,        // the fixed configuration: 4:2:2, no colour transform, NLy 1
  yuv422_cpih,        // 4:2:2 with colour transform, NLy 2
  mono,               // one component
  two_components,     // two components: the geometry cannot hold the count
  four_components,    // four components, not a colour-filter array
  cfa,                // colour-filter array of 1920 x 1080 samples
};

// Gives the name that probe puts into its failure message. RecordLevelRecheck and the main table
// trace rows by their own case names, so this tells which picture failed to parse.
const char* name_of(picture p) {
  switch (p) {
    case picture::yuv444_nly2: return "yuv444_nly2";
    case picture::yuv444_nly2_w1921: return "yuv444_nly2_w1921";
    case picture::yuv444_no_cpih: return "yuv444_no_cpih";
    case picture::yuv444_nly1: return "yuv444_nly1";
    case picture::yuv422_nly1: return "yuv422_nly1";
    case picture::yuv422_cpih: return "yuv422_cpih";
    case picture::mono: return "mono";
    case picture::two_components: return "two_components";
    case picture::four_components: return "four_components";
    case picture::cfa: return "cfa";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler
  // that warns about unhandled enumerators can point out a picture added without a name.
  return "?";
}

// Starts from preset_nlt and changes only what sets the picture apart, so yuv444_nly2 is the
// preset as it stands. The fixed configuration and the colour-filter array replace the whole spec
// instead, and edits for those two must come after the assignment or they are lost.
header_spec spec_of(picture p) {
  header_spec spec = preset_nlt();
  switch (p) {
    case picture::yuv444_nly2: break;
    case picture::yuv444_nly2_w1921: spec.pih.Wf = 1921; break;
    case picture::yuv444_no_cpih: spec.pih.Cpih = 0; break;
    case picture::yuv444_nly1: spec.pih.NLy = 1; break;
    case picture::yuv422_nly1: spec = preset_fixed_configuration(); break;
    case picture::yuv422_cpih:
      // A horizontal step of 2 on the second and third components makes the picture 4:2:2. The
      // colour transform and NLy 2 stay as the preset has them, which sets this picture apart from
      // yuv422_nly1.
      spec.components[1].sx = 2;
      spec.components[2].sx = 2;
      break;
    case picture::mono:
      // The count is given both to the picture header field and to set_component_count. Keep the
      // two numbers equal in each of the cases below, so that the header and its component list
      // agree.
      spec.pih.Nc = 1;
      set_component_count(spec, 1);
      break;
    case picture::two_components:
      spec.pih.Nc = 2;
      set_component_count(spec, 2);
      break;
    case picture::four_components:
      spec.pih.Nc = 4;
      set_component_count(spec, 4);
      break;
    case picture::cfa:
      spec = preset_cfa();
      // The size is written in samples. The parsed record has to hold half of it in each
      // direction, because fill_probe_geometry doubles Wf and Hf again and the table expects 1920
      // x 1080 back.
      spec.pih.Wf = 1920;
      spec.pih.Hf = 1080;
      break;
  }
  return spec;
}

// The geometry as the probe fills it from the record, through the setters.
void fill_probe_geometry(const pic_header& h, image_geometry* g) {
  // A colour-filter array is coded as components of half the size, but the geometry describes the
  // sample mosaic: one component, doubled dimensions, less the padding lines. A record width of
  // 960 becomes 1920 here.
  if (h.cfa != 0) {
    zorvik_set_image_dimensions(g, 2 * h.Wf, 2 * h.Hf - h.cfa_pad_lines);
    zorvik_set_image_num_components(g, 1);
  } else {
    zorvik_set_image_dimensions(g, h.Wf, h.Hf);
    // A count of two does not get through to the geometry. That is why the two_* rows expect three
    // components in the output while the format rules still refuse them as lacking components.
    zorvik_set_image_num_components(g, static_cast<i32>(h.Nc));
  }
  zorvik_set_image_depth(g, h.Bc);
  zorvik_set_image_chroma_subsampling(g, h.chroma_422() ? 1 : 0);
  zorvik_set_colour_transformation_mode(g, h.Cpih);
  zorvik_set_is_bayer(g, h.cfa != 0 ? 1 : 0);
}

// ------------------------------------------------------------------ fixture

struct option_fields {
  // The order matters: the table rows, kSentinel and fields_of fill this struct by position, and
  // since the members share one type a swap would compile without complaint.
  u32 proxy_w, proxy_h, cfa_half_res, bayer_matrix_type, cut_h, cut_v;
  // The defaulted comparison covers the six members, so one EXPECT_EQ shows both a field that was
  // wrongly written and one that was wrongly left alone.
  bool operator==(const option_fields&) const = default;
};

// Takes a copy of the record's six option fields, in the declaration order of option_fields. A new
// option field has to be added here, in set_fields and in describe, or the tests will not see it.
option_fields fields_of(const pic_header& h) {
  return {h.proxy_w, h.proxy_h, h.cfa_half_res, h.bayer_matrix_type, h.cut_h, h.cut_v};
}

// Writes the option fields straight into the record, past the validation. The tests use it to
// plant kSentinel, and to build combinations of levels that a validation would refuse to store.
void set_fields(pic_header* h, const option_fields& f) {
  h->proxy_w = f.proxy_w;
  h->proxy_h = f.proxy_h;
  h->cfa_half_res = f.cfa_half_res;
  h->bayer_matrix_type = f.bayer_matrix_type;
  h->cut_h = f.cut_h;
  h->cut_v = f.cut_v;
}

// Prints the fields in the same order as the table rows, so a failure message can be compared with
// a row directly. For example, proxy level 1 in both directions reads {1,1,0,0,0,0}.
std::string describe(const option_fields& f) {
  return "{" + std::to_string(f.proxy_w) + "," + std::to_string(f.proxy_h) + "," + std::to_string(f.cfa_half_res) +
         "," + std::to_string(f.bayer_matrix_type) + "," + std::to_string(f.cut_h) + "," + std::to_string(f.cut_v) +
         "}";
}

// What a record holds before a row runs: no validation writes these values.
constexpr option_fields kSentinel{7, 9, 5, 6, 8, 3};

// A decoder built by hand around a worker of two slots, enough for the
// validation and for the exported entry point's lock.
class ValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh worker for each test, so no record carries over from one test to the next. If the
    // assertion fails, the test body is skipped, which matters because record() dereferences the
    // worker.
    handle_.worker = worker_create(1, 2, 1, 0, 0);
    ASSERT_NE(handle_.worker, nullptr);
  }
  // GoogleTest runs this even when the body stopped at a failed ASSERT, so the worker is released
  // on that path too.
  void TearDown() override { worker_destroy(handle_.worker); }

  // The same object as handle(), passed to the internal functions, while handle() goes to the
  // exported ones. Both therefore work on the slots that record() reaches.
  decoder* dec() { return &handle_; }
  zorvik_decoder* handle() { return &handle_; }
  // Returns a reference to the slot's pointer rather than a copy, because the parser takes the
  // address of that pointer in probe().
  pic_header*& record(u32 slot) { return handle_.worker->slots[slot].header; }

  // Parses the picture's header into the slot's record as the probe does and
  // fills `geometry` as the probe would.
  void probe(u32 slot, picture p, image_geometry* geometry) {
    const written_header written = write_main_header(spec_of(p));
    // Has to come before the parse, since the slot may still hold the previous picture's header.
    // The decode-option fields are a different matter: they survive a probe, and
    // RecheckCatchesOptionsLeftForAnotherPicture depends on it.
    pic_header_clear_extension_fields(record(slot));
    const i32 length = jxs_parse_main_header(&record(slot), written.bytes.data(), written.bytes.size());
    // The parser returns a positive length on success. ASSERT macros need a function returning
    // void, so the geometry goes out through the parameter. A failure returns from probe() only,
    // not from the test that called it.
    ASSERT_GT(length, 0) << name_of(p);
    if (geometry != nullptr) fill_probe_geometry(*record(slot), geometry);
  }

  // Value-initialised, so the decoder starts with nothing pushed. The exported entry point then
  // works on slot 0, which its tests count on.
  zorvik_decoder handle_{};
};

// -------------------------------------------------------------------- table

struct options_spec {
  // Filled by position in the table: {0, 0, 2, 0} is decoder mode 2, not a bayer matrix. An empty
  // {} asks for a full decode, as the defaults are zero.
  u32 proxy_w = 0, proxy_h = 0, decoder_mode = 0, bayer = 0;
};

// Holds only the properties that depend on the options and the format. Bit depth, chroma
// subsampling and colour transformation are not listed, because the test compares them with the
// input geometry.
struct output_spec {
  u32 width, height;
  i32 components;
  u8 is_bayer;
};

// Lies outside the format codes in the table, so validate() can turn it into a null format
// pointer. Other values go through unchanged, including code 16, which one row expects to pass.
constexpr i32 kNoFormat = -1;

// One row of the table. The defaulted flags come last so that only the rows that leave out an
// argument have to spell them out.
struct validation_case {
  const char* name;
  picture pic;
  options_spec options;
  i32 format;  // kNoFormat: no format configuration
  ret_code rc;
  // Shows how far a failing validation got. Refused levels and a missing input geometry leave the
  // output alone, so those rows have nullopt. The format rules run after the output geometry has
  // been filled, so a row refused by them still lists its size, unless it passes no output at all.
  std::optional<output_spec> output;  // nullopt: the output geometry stays as it was
  // Read only when rc is 0. Failing rows carry kNone to fill the place, and the test then expects
  // kSentinel instead.
  option_fields fields;               // the record after a success
  bool with_geometry = true;
  bool with_output = true;
};

// The fields of a full-resolution decode. It is also what a validation with default options
// writes, and the test relies on that after each failing row.
constexpr option_fields kNone{0, 0, 0, 0, 0, 0};

// Sizes round up when halved: width 1921 at proxy 1 gives 961, and 1920 x 1080 at proxy 2 gives
// 480 x 270. Decoder mode 2 is stored as cut levels 2 and 2. For a colour-filter array, proxy 1 is
// stored as cfa_half_res 1 with proxy levels 0. Its output depends on the format: UYVY8 gives 960
// x 540 with three components, MONO16 keeps the 1920 x 1080 mosaic with one.
const validation_case kCases[] = {
    // Proxy and cut levels against NLy.
    {"nly2_proxy_2_2",
     picture::yuv444_nly2,
     {2, 2, 0, 0},
     kNoFormat,
     0,
     output_spec{480, 270, 3, 0},
     {2, 2, 0, 0, 0, 0}},
    {"nly2_proxy_1_1",
     picture::yuv444_nly2,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_UYVY8,
     0,
     output_spec{960, 540, 3, 0},
     {1, 1, 0, 0, 0, 0}},
    {"nly2_cut_2",
     picture::yuv444_nly2,
     {0, 0, 2, 0},
     ZORVIK_FORMAT_UYVY8,
     0,
     output_spec{1920, 1080, 3, 0},
     {0, 0, 0, 0, 2, 2}},
    {"nly2_cut_3",
     picture::yuv444_nly2,
     {0, 0, 3, 0},
     ZORVIK_FORMAT_UYVY8,
     RC_INVALID_DECODING_OPTIONS_3,
     std::nullopt,
     kNone},
    {"nly2_bayer_ignored",
     picture::yuv444_nly2,
     {0, 0, 0, 3},
     ZORVIK_FORMAT_UYVY8,
     0,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"nly1_proxy_2_2",
     picture::yuv422_nly1,
     {2, 2, 0, 0},
     kNoFormat,
     RC_INVALID_DECODING_OPTIONS_1,
     std::nullopt,
     kNone},
    {"nly1_proxy_0_2",
     picture::yuv422_nly1,
     {0, 2, 0, 0},
     kNoFormat,
     RC_INVALID_DECODING_OPTIONS_2,
     std::nullopt,
     kNone},
    {"nly1_proxy_2_1",
     picture::yuv444_nly1,
     {2, 1, 0, 0},
     kNoFormat,
     RC_INVALID_DECODING_OPTIONS_1,
     std::nullopt,
     kNone},
    {"nly1_cut_2", picture::yuv444_nly1, {0, 0, 2, 0}, kNoFormat, RC_INVALID_DECODING_OPTIONS_3, std::nullopt, kNone},
    {"nly1_proxy_1_1",
     picture::yuv422_nly1,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_V210_FULL_SCALE,
     0,
     output_spec{960, 540, 3, 0},
     {1, 1, 0, 0, 0, 0}},
    {"width_1921_proxy_1",
     picture::yuv444_nly2_w1921,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_UYVY8,
     0,
     output_spec{961, 540, 3, 0},
     {1, 1, 0, 0, 0, 0}},
    // Unequal proxy levels are refused for every picture.
    {"unequal_1_0", picture::yuv444_nly2, {1, 0, 0, 0}, ZORVIK_FORMAT_UYVY8, RC_VALIDATION_NO_ROW, std::nullopt, kNone},
    {"unequal_1_2", picture::yuv444_nly2, {1, 2, 0, 0}, kNoFormat, RC_VALIDATION_NO_ROW, std::nullopt, kNone},
    {"unequal_0_1_422",
     picture::yuv422_nly1,
     {0, 1, 0, 0},
     ZORVIK_FORMAT_V210_CLIPPED,
     RC_VALIDATION_NO_ROW,
     std::nullopt,
     kNone},
    // Colour-filter-array pictures.
    {"cfa_half_uyvy8",
     picture::cfa,
     {1, 1, 0, 1},
     ZORVIK_FORMAT_UYVY8,
     0,
     output_spec{960, 540, 3, 0},
     {0, 0, 1, 1, 0, 0}},
    {"cfa_half_mono16",
     picture::cfa,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_MONO16,
     0,
     output_spec{1920, 1080, 1, 1},
     {0, 0, 1, 0, 0, 0}},
    // Its component coded without decomposition has no quarter-resolution band.
    {"cfa_quarter_uyvy8",
     picture::cfa,
     {2, 2, 0, 2},
     ZORVIK_FORMAT_UYVY8,
     RC_INVALID_DECODING_OPTIONS_1,
     std::nullopt,
     kNone},
    {"cfa_half_no_format", picture::cfa, {1, 1, 0, 0}, kNoFormat, 0, output_spec{1920, 1080, 1, 0}, {0, 0, 1, 0, 0, 0}},
    {"cfa_unequal_1_0", picture::cfa, {1, 0, 0, 0}, ZORVIK_FORMAT_UYVY8, RC_VALIDATION_NO_ROW, std::nullopt, kNone},
    {"cfa_unequal_2_0", picture::cfa, {2, 0, 0, 0}, kNoFormat, RC_VALIDATION_NO_ROW, std::nullopt, kNone},
    {"cfa_mode_1", picture::cfa, {0, 0, 1, 0}, ZORVIK_FORMAT_UYVY8, 0, output_spec{1920, 1080, 1, 1}, kNone},
    {"cfa_full_argb",
     picture::cfa,
     {0, 0, 0, 0},
     ZORVIK_FORMAT_ARGB,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 1, 1},
     kNone},
    // Written in colour it has three components: buffers sized for three planes.
    {"cfa_half_yuva16",
     picture::cfa,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_YUVA16_PLANAR,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{960, 540, 3, 0},
     kNone},
    {"cfa_half_v210",
     picture::cfa,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_V210_FULL_SCALE,
     RC_OUTPUT_444_NOT_SUPPORTED_FOR_FORMAT,
     output_spec{960, 540, 3, 0},
     kNone},
    // The same without an output geometry: the count that decides the
    // rules is still the one the output would have.
    {"cfa_half_v210_no_output",
     picture::cfa,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_V210_FULL_SCALE,
     RC_OUTPUT_444_NOT_SUPPORTED_FOR_FORMAT,
     std::nullopt,
     kNone,
     true,
     false},
    {"cfa_half_uyvy8_no_output",
     picture::cfa,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_UYVY8,
     0,
     std::nullopt,
     {0, 0, 1, 0, 0, 0},
     true,
     false},
    // Chroma subsampling and colour transformation rules.
    {"444_uyvy10",
     picture::yuv444_nly2,
     {},
     ZORVIK_FORMAT_UYVY10,
     RC_OUTPUT_444_NOT_SUPPORTED_FOR_FORMAT,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"444_v210",
     picture::yuv444_nly2,
     {},
     ZORVIK_FORMAT_V210_FULL_SCALE,
     RC_OUTPUT_444_NOT_SUPPORTED_FOR_FORMAT,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"444_s210",
     picture::yuv444_nly2,
     {},
     ZORVIK_FORMAT_S210,
     RC_OUTPUT_444_NOT_SUPPORTED_FOR_FORMAT,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"444_s410", picture::yuv444_nly2, {}, ZORVIK_FORMAT_S410, 0, output_spec{1920, 1080, 3, 0}, kNone},
    {"444_argb", picture::yuv444_nly2, {}, ZORVIK_FORMAT_ARGB, 0, output_spec{1920, 1080, 3, 0}, kNone},
    {"444_no_cpih_argb",
     picture::yuv444_no_cpih,
     {},
     ZORVIK_FORMAT_ARGB,
     RC_OUTPUT_444_NOT_SUPPORTED_FOR_CODESTREAM,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"444_no_cpih_rgb8",
     picture::yuv444_no_cpih,
     {},
     ZORVIK_FORMAT_RGB8,
     RC_OUTPUT_444_NOT_SUPPORTED_FOR_CODESTREAM,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"444_no_cpih_yuv10",
     picture::yuv444_no_cpih,
     {},
     ZORVIK_FORMAT_YUV10_444,
     0,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"422_no_cpih_bgra",
     picture::yuv422_nly1,
     {},
     ZORVIK_FORMAT_BGRA,
     RC_OUTPUT_444_NOT_SUPPORTED_FOR_CODESTREAM,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"422_cpih_bgra",
     picture::yuv422_cpih,
     {},
     ZORVIK_FORMAT_BGRA,
     RC_OUTPUT_422_NOT_SUPPORTED_FOR_FORMAT,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"422_mono8",
     picture::yuv422_nly1,
     {},
     ZORVIK_FORMAT_MONO8,
     RC_OUTPUT_422_NOT_SUPPORTED_FOR_FORMAT,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"422_uyv10",
     picture::yuv422_nly1,
     {},
     ZORVIK_FORMAT_UYV10_444,
     RC_OUTPUT_422_NOT_SUPPORTED_FOR_FORMAT,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"422_s410",
     picture::yuv422_cpih,
     {},
     ZORVIK_FORMAT_S410,
     RC_OUTPUT_422_NOT_SUPPORTED_FOR_FORMAT,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"422_v210_clipped", picture::yuv422_nly1, {}, ZORVIK_FORMAT_V210_CLIPPED, 0, output_spec{1920, 1080, 3, 0}, kNone},
    {"422_s210", picture::yuv422_nly1, {}, ZORVIK_FORMAT_S210, 0, output_spec{1920, 1080, 3, 0}, kNone},
    {"422_yuv8_planar", picture::yuv422_nly1, {}, ZORVIK_FORMAT_YUV8_PLANAR, 0, output_spec{1920, 1080, 3, 0}, kNone},
    {"422_mono16", picture::yuv422_nly1, {}, ZORVIK_FORMAT_MONO16, 0, output_spec{1920, 1080, 3, 0}, kNone},
    {"format_code_16", picture::yuv444_nly2, {}, 16, 0, output_spec{1920, 1080, 3, 0}, kNone},
    // Formats that read components the picture does not have.
    {"mono_argb",
     picture::mono,
     {},
     ZORVIK_FORMAT_ARGB,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 1, 0},
     kNone},
    {"mono_bgra",
     picture::mono,
     {},
     ZORVIK_FORMAT_BGRA,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 1, 0},
     kNone},
    {"mono_rgb8",
     picture::mono,
     {},
     ZORVIK_FORMAT_RGB8,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 1, 0},
     kNone},
    {"mono_uyvy8",
     picture::mono,
     {},
     ZORVIK_FORMAT_UYVY8,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 1, 0},
     kNone},
    {"mono_v210",
     picture::mono,
     {},
     ZORVIK_FORMAT_V210_FULL_SCALE,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 1, 0},
     kNone},
    {"mono_yuv8_planar",
     picture::mono,
     {},
     ZORVIK_FORMAT_YUV8_PLANAR,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 1, 0},
     kNone},
    {"mono_yuv16_planar",
     picture::mono,
     {},
     ZORVIK_FORMAT_YUV16_PLANAR,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 1, 0},
     kNone},
    {"mono_s410",
     picture::mono,
     {},
     ZORVIK_FORMAT_S410,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 1, 0},
     kNone},
    {"mono_yuva16",
     picture::mono,
     {},
     ZORVIK_FORMAT_YUVA16_PLANAR,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 1, 0},
     kNone},
    {"mono_mono8",
     picture::mono,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_MONO8,
     0,
     output_spec{960, 540, 1, 0},
     {1, 1, 0, 0, 0, 0}},
    {"mono_mono16", picture::mono, {}, ZORVIK_FORMAT_MONO16, 0, output_spec{1920, 1080, 1, 0}, kNone},
    {"two_uyvy8",
     picture::two_components,
     {},
     ZORVIK_FORMAT_UYVY8,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"two_argb",
     picture::two_components,
     {},
     ZORVIK_FORMAT_ARGB,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"two_mono8", picture::two_components, {}, ZORVIK_FORMAT_MONO8, 0, output_spec{1920, 1080, 3, 0}, kNone},
    {"two_mono16", picture::two_components, {}, ZORVIK_FORMAT_MONO16, 0, output_spec{1920, 1080, 3, 0}, kNone},
    {"three_yuva16",
     picture::yuv444_nly2,
     {},
     ZORVIK_FORMAT_YUVA16_PLANAR,
     RC_RGB_OUTPUT_OF_MONOCHROME,
     output_spec{1920, 1080, 3, 0},
     kNone},
    {"four_yuva16", picture::four_components, {}, ZORVIK_FORMAT_YUVA16_PLANAR, 0, output_spec{1920, 1080, 4, 0}, kNone},
    // Missing arguments.
    {"no_geometry",
     picture::yuv444_nly2,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_UYVY8,
     RC_GEOMETRY_NOT_PROBED_2,
     std::nullopt,
     kNone,
     false,
     true},
    {"no_output_geometry",
     picture::yuv444_nly2,
     {1, 1, 0, 0},
     ZORVIK_FORMAT_UYVY8,
     0,
     std::nullopt,
     {1, 1, 0, 0, 0, 0},
     true,
     false},
    {"no_output_geometry_refused",
     picture::yuv444_nly2,
     {},
     ZORVIK_FORMAT_UYVY10,
     RC_OUTPUT_444_NOT_SUPPORTED_FOR_FORMAT,
     std::nullopt,
     kNone,
     true,
     false},
};

// Turns a row into a call. Absent arguments become null pointers, so with with_output false the
// caller's output object is never passed and must still be in its default state afterwards.
ret_code validate(decoder* d, u32 slot, const validation_case& c, const image_geometry* geometry,
                  image_geometry* output) {
  decode_options options;
  options.proxy_w = c.options.proxy_w;
  options.proxy_h = c.options.proxy_h;
  options.decoder_mode = c.options.decoder_mode;
  options.bayer_matrix_type = c.options.bayer;
  image_format_cfg format;
  // Set only for a real format, since casting -1 to unsigned would give a huge code. Without a
  // format the object is not passed at all.
  if (c.format != kNoFormat) format.format = static_cast<u32>(c.format);
  return dec_validate_output_slot(d, slot, c.format != kNoFormat ? &format : nullptr, &options,
                                  c.with_geometry ? geometry : nullptr, c.with_output ? output : nullptr);
}

TEST_F(ValidationTest, TableOfPicturesOptionsAndFormats) {
  // The rows share one slot, so its record lives on from row to row. Each row therefore has to
  // parse its picture and plant the sentinel again before it validates.
  constexpr u32 kSlot = 1;
  for (const validation_case& c : kCases) {
    SCOPED_TRACE(c.name);
    image_geometry geometry;
    probe(kSlot, c.pic, &geometry);
    // Comes after the probe and right before the call, so the values found afterwards can only be
    // the sentinel or what the validation wrote.
    set_fields(record(kSlot), kSentinel);
    image_geometry output;  // fresh: nothing set

    EXPECT_EQ(validate(dec(), kSlot, c, &geometry, &output), c.rc);

    if (c.output) {
      EXPECT_EQ(output.width, c.output->width);
      EXPECT_EQ(output.height, c.output->height);
      EXPECT_EQ(output.num_components, c.output->components);
      EXPECT_EQ(output.is_bayer, c.output->is_bayer);
      // These three pass from the input to the output unchanged, even where the size or the
      // component count differs, as when a colour-filter array is written as three components.
      EXPECT_EQ(output.bit_depth, geometry.bit_depth);
      EXPECT_EQ(output.chroma_subsampling, geometry.chroma_subsampling);
      EXPECT_EQ(output.colour_transformation_mode, geometry.colour_transformation_mode);
    } else {
      // A default-constructed geometry is the reference for an output nobody wrote. Rows that pass
      // no output also end up here.
      const image_geometry untouched;
      EXPECT_EQ(output.width, untouched.width);
      EXPECT_EQ(output.num_components, untouched.num_components);
      EXPECT_EQ(output.is_bayer, untouched.is_bayer);
    }

    // A failure must leave the record exactly as planted, whether the levels or the format rules
    // refused the row. The return code alone decides which of the two expectations applies.
    const option_fields expected = c.rc == 0 ? c.fields : kSentinel;
    EXPECT_EQ(fields_of(*record(kSlot)), expected)
        << "record " << describe(fields_of(*record(kSlot))) << ", expected " << describe(expected);

    if (c.rc != 0) {
      // The next validation of the same slot starts from the record the
      // failure left, and writes all six fields.
      decode_options defaults;
      // Default options ask for no reduction and the null format brings in no format rules, so
      // this passes for each picture in the table. The input geometry is passed even after the row
      // that withheld it.
      EXPECT_EQ(dec_validate_output_slot(dec(), kSlot, nullptr, &defaults, &geometry, nullptr), 0);
      // No sentinel value is zero, so a field the validation skipped would show up here.
      EXPECT_EQ(fields_of(*record(kSlot)), kNone) << describe(fields_of(*record(kSlot)));
    }
  }
}

// The table plants artificial values before each row. This test starts from the fields a real
// validation stored, and checks that two different kinds of refusal both keep them.
TEST_F(ValidationTest, FailureKeepsTheOptionsOfTheLastSuccess) {
  image_geometry geometry;
  probe(0, picture::yuv444_nly2, &geometry);
  decode_options options;
  options.proxy_w = options.proxy_h = 1;
  ASSERT_EQ(dec_validate_output_slot(dec(), 0, nullptr, &options, &geometry, nullptr), 0);
  const option_fields after_success{1, 1, 0, 0, 0, 0};
  ASSERT_EQ(fields_of(*record(0)), after_success);

  // Refused by a level check and by a format rule: the push would still see
  // the options of the validation that passed.
  decode_options too_deep;
  // The picture has two vertical levels, so mode 3 is one too many, and the level check refuses
  // it.
  too_deep.decoder_mode = 3;
  EXPECT_EQ(dec_validate_output_slot(dec(), 0, nullptr, &too_deep, &geometry, nullptr), RC_INVALID_DECODING_OPTIONS_3);
  EXPECT_EQ(fields_of(*record(0)), after_success);
  image_format_cfg v210;
  v210.format = ZORVIK_FORMAT_V210_FULL_SCALE;
  decode_options proxy2;
  // Proxy 2 is allowed for this picture, so the levels pass and only the 4:4:4 rule for V210
  // refuses the call. Had the fields been stored before the format rules ran, the record would now
  // hold 2 instead of 1.
  proxy2.proxy_w = proxy2.proxy_h = 2;
  EXPECT_EQ(dec_validate_output_slot(dec(), 0, &v210, &proxy2, &geometry, nullptr),
            RC_OUTPUT_444_NOT_SUPPORTED_FOR_FORMAT);
  EXPECT_EQ(fields_of(*record(0)), after_success);
  // The kept proxy level 1 is within the picture's two levels, so a push after these refusals
  // would still accept the record.
  EXPECT_EQ(check_decode_levels(*record(0)), 0);
}

TEST_F(ValidationTest, NullDecodeOptionsAreAnArgumentError) {
  image_geometry geometry;
  probe(0, picture::yuv444_nly2, &geometry);
  set_fields(record(0), kSentinel);
  // Null options have their own code, distinct from RC_GEOMETRY_NOT_PROBED_2 for a null input
  // geometry. The record stays untouched here as well.
  EXPECT_EQ(dec_validate_output_slot(dec(), 0, nullptr, nullptr, &geometry, nullptr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(fields_of(*record(0)), kSentinel);
}

// ------------------------------------------------------- the push's re-check

struct record_levels_case {
  // A row sets the record's fields directly and names the code check_decode_levels returns for
  // that picture. No options, format or geometry take part.
  const char* name;
  picture pic;
  option_fields fields;
  ret_code rc;
};

// The code tells which field is too deep: 1 for proxy_w, 2 for proxy_h, 3 for cut_h, 4 for cut_v.
// Depth is checked before equality: with one level, {1, 2} gives code 2, while {1, 0} is within
// the limit and is refused only for being unequal. With cfa_half_res set, no further proxy level
// is accepted.
const record_levels_case kRecordCases[] = {
    {"nly2_levels_2", picture::yuv444_nly2, {2, 2, 0, 0, 2, 2}, 0},
    {"nly2_proxy_w_3", picture::yuv444_nly2, {3, 3, 0, 0, 0, 0}, RC_INVALID_DECODING_OPTIONS_1},
    {"nly1_proxy_2", picture::yuv422_nly1, {2, 2, 0, 0, 0, 0}, RC_INVALID_DECODING_OPTIONS_1},
    {"nly1_proxy_h_2", picture::yuv422_nly1, {1, 2, 0, 0, 0, 0}, RC_INVALID_DECODING_OPTIONS_2},
    {"nly1_cut_h_2", picture::yuv422_nly1, {0, 0, 0, 0, 2, 0}, RC_INVALID_DECODING_OPTIONS_3},
    {"nly1_cut_v_2", picture::yuv422_nly1, {0, 0, 0, 0, 1, 2}, RC_INVALID_DECODING_OPTIONS_4},
    {"nly1_unequal", picture::yuv422_nly1, {1, 0, 0, 0, 0, 0}, RC_VALIDATION_NO_ROW},
    {"nly2_unequal", picture::yuv444_nly2, {2, 1, 0, 0, 0, 0}, RC_VALIDATION_NO_ROW},
    {"cfa_half_quarter", picture::cfa, {1, 1, 1, 0, 0, 0}, RC_INVALID_DECODING_OPTIONS_1},
    {"cfa_proxy_2", picture::cfa, {2, 2, 1, 0, 0, 0}, RC_INVALID_DECODING_OPTIONS_1},
    // Beyond the half-resolution level before the levels are compared.
    {"cfa_unequal", picture::cfa, {0, 1, 1, 0, 0, 0}, RC_INVALID_DECODING_OPTIONS_2},
};

TEST_F(ValidationTest, RecordLevelRecheck) {
  for (const record_levels_case& c : kRecordCases) {
    SCOPED_TRACE(c.name);
    // No geometry is asked for, because the re-check takes nothing but the record.
    probe(0, c.pic, nullptr);
    set_fields(record(0), c.fields);
    EXPECT_EQ(check_decode_levels(*record(0)), c.rc);
  }
}

// A validation of a picture with two vertical levels followed by a probe of
// a picture with one, and no validation: the record keeps levels the new
// picture does not have, and the re-check refuses them.
TEST_F(ValidationTest, RecheckCatchesOptionsLeftForAnotherPicture) {
  image_geometry geometry;
  probe(0, picture::yuv444_nly2, &geometry);
  decode_options options;
  options.proxy_w = options.proxy_h = 2;
  // Stores proxy level 2, the deepest this picture allows, so that the next picture with a single
  // level cannot satisfy it.
  ASSERT_EQ(dec_validate_output_slot(dec(), 0, nullptr, &options, &geometry, nullptr), 0);
  EXPECT_EQ(check_decode_levels(*record(0)), 0);
  EXPECT_EQ(max_decode_level(*record(0)), 2u);

  // Replaces the header but leaves proxy levels 2 and 2 in the record. The limit drops from 2 to
  // 1, and proxy_w is the first field found beyond it.
  probe(0, picture::yuv422_nly1, nullptr);
  EXPECT_EQ(max_decode_level(*record(0)), 1u);
  EXPECT_EQ(check_decode_levels(*record(0)), RC_INVALID_DECODING_OPTIONS_1);
}

// A record that was allocated but never parsed has a limit of 0. Its zero option fields pass, and
// a single cut level is already too deep.
TEST_F(ValidationTest, UnparsedRecordAllowsNoLevel) {
  // This record belongs to the test and not to a slot, so TearDown does not release it. The checks
  // after the allocation use EXPECT, which lets the test run on to pic_header_free.
  pic_header* blank = pic_header_alloc(1, 64);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(max_decode_level(*blank), 0u);
  EXPECT_EQ(check_decode_levels(*blank), 0);
  blank->cut_h = 1;
  EXPECT_EQ(check_decode_levels(*blank), RC_INVALID_DECODING_OPTIONS_3);
  pic_header_free(blank);
}

// ------------------------------------------------------- exported entry point

TEST_F(ValidationTest, ExportedEntryValidatesTheNextPushSlot) {
  // With nothing pushed the next push fills slot 0.
  image_geometry geometry;
  probe(0, picture::yuv444_nly2, &geometry);
  // Planted so that the later comparison shows the entry point really wrote to slot 0.
  set_fields(record(0), kSentinel);
  decode_options options;
  options.proxy_w = options.proxy_h = 1;
  image_format_cfg format;
  format.format = ZORVIK_FORMAT_YUV16_PLANAR;
  image_geometry output;
  EXPECT_EQ(zorvik_dec_validate_output_config(handle(), &format, &options, &geometry, &output), 0);
  EXPECT_EQ(output.width, 960u);
  EXPECT_EQ(output.height, 540u);
  const option_fields expected{1, 1, 0, 0, 0, 0};
  EXPECT_EQ(fields_of(*record(0)), expected);

  // Each way out releases the interface mutex, or the next call would hang.
  EXPECT_EQ(zorvik_dec_validate_output_config(handle(), &format, &options, nullptr, &output), RC_GEOMETRY_NOT_PROBED_2);
  // UYVY10 does not take 4:4:4, so this call leaves through the format rules, later than the
  // missing geometry above. Together with the passing call below, that covers an early refusal, a
  // late refusal and a success.
  format.format = ZORVIK_FORMAT_UYVY10;
  EXPECT_EQ(zorvik_dec_validate_output_config(handle(), &format, &options, &geometry, nullptr),
            RC_OUTPUT_444_NOT_SUPPORTED_FOR_FORMAT);
  EXPECT_EQ(zorvik_dec_validate_output_config(handle(), nullptr, &options, &geometry, nullptr), 0);
  // The two refusals changed nothing, and the last call stored the same proxy levels again, so the
  // record still equals the first result.
  EXPECT_EQ(fields_of(*record(0)), expected);
}

TEST_F(ValidationTest, ExportedEntryRefusesNullDecoderAndOptions) {
  image_geometry geometry;
  probe(0, picture::yuv444_nly2, &geometry);
  decode_options options;
  // A null decoder has to be refused before the mutex is reached, since the mutex is part of the
  // decoder.
  EXPECT_EQ(zorvik_dec_validate_output_config(nullptr, nullptr, &options, &geometry, nullptr),
            RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_validate_output_config(handle(), nullptr, nullptr, &geometry, nullptr),
            RC_NULL_POINTER_ARGUMENT);
  // The mutex was never taken: a call with every argument still goes through.
  EXPECT_EQ(zorvik_dec_validate_output_config(handle(), nullptr, &options, &geometry, nullptr), 0);
}

}  // namespace
}  // namespace zorvik::test
