// Main-header parser: the three accepted configurations with the values they
// leave in the record, one table of refusals (one fault per row, and rows
// where two faults meet and the earlier check wins), the edge cases of the
// extension block, CDT and COM handling, and a truncation sweep that parses
// every prefix of a header placed right before an inaccessible page.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/pic_header.h"
#include "decoder/header_parser.h"
#include "support/guard_buffer.h"
#include "support/header_writer.h"

namespace zorvik::test {
namespace {

constexpr u32 kCapacity = 8192;

// A record as the probe holds it: allocated once, reused across parses.
struct record_holder {
  pic_header* rec;
  explicit record_holder(u32 memory_mode = 1, u32 capacity = kCapacity)
      : rec(pic_header_alloc(memory_mode, capacity)) {}
  ~record_holder() { pic_header_free(rec); }
  record_holder(const record_holder&) = delete;
  record_holder& operator=(const record_holder&) = delete;
};

// Parses the first `size` bytes, placed so that the byte after them is the
// first byte of an inaccessible page.
i32 parse_at_guard(pic_header** rec, const std::vector<u8>& bytes, size_t size) {
  guard_buffer buf = guard_buffer::copy_ending_at_guard(bytes.data(), size);
  pic_header_clear_extension_fields(*rec);
  return jxs_parse_main_header(rec, buf.data(), size);
}

i32 parse_at_guard(pic_header** rec, const std::vector<u8>& bytes) { return parse_at_guard(rec, bytes, bytes.size()); }

// WGT as written must land on the bands the layout lists, every other band
// keeps gain 0 and priority 72, and every written priority names its band.
void expect_weights(const pic_header& r, const written_header& w) {
  ASSERT_EQ(r.Nb, w.bands.size());
  std::array<bool, kMaxBands> listed{};
  for (u32 i = 0; i < r.Nb; ++i) {
    const u32 b = r.wgt_band[i];
    ASSERT_LT(b, kMaxBands) << "WGT position " << i;
    listed[b] = true;
    EXPECT_EQ(r.G[b], w.bands[i].G) << "band " << b;
    EXPECT_EQ(r.P[b], w.bands[i].P) << "band " << b;
    EXPECT_EQ(r.band_of_priority[w.bands[i].P], b) << "priority " << int(w.bands[i].P);
  }
  u32 used_priorities = 0;
  for (u32 b = 0; b < kMaxBands; ++b) {
    if (!listed[b]) {
      EXPECT_EQ(r.G[b], 0) << "unlisted band " << b;
      EXPECT_EQ(r.P[b], 72) << "unlisted band " << b;
    }
    if (r.band_of_priority[b] != 0xFF) ++used_priorities;
  }
  EXPECT_EQ(used_priorities, r.Nb);
}

// ---------------------------------------------------------------------------
// Accepted configurations.

TEST(HeaderParserPresets, FixedConfigurationIsAccepted) {
  const header_spec spec = preset_fixed_configuration();
  const written_header w = write_main_header(spec);
  ASSERT_EQ(ext_block_bytes(spec).size(), 13u);  // 2 + 1 + 96 + 3 bits
  record_holder h;
  // Bits the parser must clear or set whatever the record held before.
  h.rec->flags |= PIC_FLAG_S_TRANSFORM | PIC_FLAG_RM;
  h.rec->profile = 7;
  ASSERT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
  const pic_header& r = *h.rec;
  EXPECT_EQ(r.Wf, 1920u);
  EXPECT_EQ(r.Hf, 1080u);
  EXPECT_EQ(r.cfa_pad_lines, 0u);
  EXPECT_EQ(r.Bc, 10u);
  EXPECT_EQ(r.Nc, 3u);
  EXPECT_EQ(r.NLx_plus_1, 6u);
  EXPECT_EQ(r.NLy_plus_1, 2u);
  EXPECT_EQ(r.precinct_height, 2u);
  EXPECT_EQ(r.Ppoc, 1u);
  EXPECT_EQ(r.Bw, 16u);
  EXPECT_EQ(r.Fq, 4u);
  // Rm = 2: only its low bit reaches the flags.
  EXPECT_EQ(r.flags, u32(PIC_FLAG_CHROMA_422 | PIC_FLAG_VERTICAL_PREDICTION | PIC_FLAG_QPIH | PIC_FLAG_FS |
                         PIC_FLAG_LONG_HEADERS | PIC_FLAG_EXT_A5));
  EXPECT_EQ(r.Cpih, 0);
  EXPECT_EQ(r.profile, 0u);
  EXPECT_EQ(r.nlt_present, 0);
  EXPECT_EQ(r.nlt_type, -1);
  EXPECT_EQ(r.nlt_gamma, 1.0);
  EXPECT_EQ(r.nlt_param[0], 0u);
  EXPECT_EQ(r.cfa, 0u);
  EXPECT_EQ(r.cfa_flag1 | r.cfa_flag2 | r.cfa_flag3, 0u);
  EXPECT_EQ(r.Lcod, 1234567u);
  EXPECT_EQ(r.slice_height, 64u);
  EXPECT_EQ(r.Nb, band_count(spec));
  EXPECT_EQ(r.Nb, 24u);
  expect_weights(r, w);
}

TEST(HeaderParserPresets, CfaPictureIsAccepted) {
  const header_spec spec = preset_cfa();
  const written_header w = write_main_header(spec);
  record_holder h;
  ASSERT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
  const pic_header& r = *h.rec;
  EXPECT_EQ(r.Wf, 1920u);  // 3840 halved
  EXPECT_EQ(r.Hf, 1082u);  // (2161 + 3) / 2
  EXPECT_EQ(r.cfa_pad_lines, 3u);
  EXPECT_EQ(r.Bc, 12u);
  EXPECT_EQ(r.Nc, 4u);
  EXPECT_EQ(r.NLx_plus_1, 6u);
  EXPECT_EQ(r.NLy_plus_1, 2u);
  EXPECT_EQ(r.precinct_height, 2u);
  EXPECT_EQ(r.Ppoc, 1u);
  EXPECT_EQ(r.Bw, 16u);  // written 18; a quadratic transform codes 16
  EXPECT_EQ(r.Fq, 6u);
  EXPECT_EQ(r.flags, u32(PIC_FLAG_VERTICAL_PREDICTION | PIC_FLAG_RM));
  EXPECT_EQ(r.Cpih, 0);
  EXPECT_EQ(r.nlt_present, 1);
  EXPECT_EQ(r.nlt_type, 1);
  EXPECT_EQ(r.nlt_param_bits, 12u);
  EXPECT_EQ(r.nlt_bw, 16u);
  EXPECT_EQ(r.nlt_gamma, 2.0);
  // d = 16 - 12 = 4: x loses its low 4 bits.
  const std::array<u32, 7> params{0x1AB0, 0xBEEF, 0, 0x2F00F, 0, 0x1234A, 0};
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(r.nlt_param[i], params[i]) << "nlt_param " << i;
  EXPECT_EQ(r.cfa_flag1, 1u);
  EXPECT_EQ(r.cfa_flag2, 1u);
  EXPECT_EQ(r.cfa_flag3, 1u);
  EXPECT_EQ(r.cfa, 2u);
  const std::array<u32, 4> undecomposed{0, 0, 1, 0};
  for (u32 c = 0; c < 4; ++c) EXPECT_EQ(r.no_decomposition[c], undecomposed[c]) << "component " << c;
  EXPECT_EQ(r.Lcod, 7654321u);
  EXPECT_EQ(r.slice_height, 16u);
  EXPECT_EQ(r.Nb, band_count(spec));
  EXPECT_EQ(r.Nb, 25u);
  expect_weights(r, w);
}

TEST(HeaderParserPresets, NonLinearTransformPictureIsAccepted) {
  const header_spec spec = preset_nlt();
  const written_header w = write_main_header(spec);
  record_holder h;
  ASSERT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
  const pic_header& r = *h.rec;
  EXPECT_EQ(r.Wf, 1920u);
  EXPECT_EQ(r.Hf, 1080u);
  EXPECT_EQ(r.cfa_pad_lines, 0u);
  EXPECT_EQ(r.Bc, 12u);
  EXPECT_EQ(r.Nc, 3u);
  EXPECT_EQ(r.NLx_plus_1, 6u);
  EXPECT_EQ(r.NLy_plus_1, 3u);
  EXPECT_EQ(r.precinct_height, 4u);
  EXPECT_EQ(r.Ppoc, 0u);
  EXPECT_EQ(r.Bw, 20u);
  EXPECT_EQ(r.Fq, 8u);
  // Long-header field 2: its low bit is clear, so no long headers.
  EXPECT_EQ(r.flags, u32(PIC_FLAG_VERTICAL_PREDICTION | PIC_FLAG_QPIH | PIC_FLAG_RM));
  EXPECT_EQ(r.Cpih, 1);
  EXPECT_EQ(r.nlt_present, 1);
  EXPECT_EQ(r.nlt_type, 0);
  EXPECT_EQ(r.nlt_param_bits, 16u);
  EXPECT_EQ(r.nlt_bw, 20u);
  EXPECT_DOUBLE_EQ(r.nlt_gamma, 2.2);
  EXPECT_EQ(r.nlt_param[0], 0x12340u);  // v << (20 - 16)
  EXPECT_EQ(r.cfa, 0u);
  EXPECT_EQ(r.Lcod, 0x01020304u);
  EXPECT_EQ(r.slice_height, 64u);
  EXPECT_EQ(r.Nb, band_count(spec));
  EXPECT_EQ(r.Nb, 30u);
  expect_weights(r, w);
}

// The parameter form of the transform group: what each m makes of x and the
// three thresholds, and the type it gives.
TEST(HeaderParserPresets, TransformParameterFormByM) {
  struct form_case {
    u8 t2, m, param_bits;
    i32 type;
    std::array<u32, 7> params;
  };
  const std::vector<form_case> cases = {
      {1, 0, 12, 2, {0, 0xBEEF, 0, 0x2F00F, 0, 0x1234A, 0}},
      {2, 1, 12, 1, {0x1AB0, 0xBEEF, 0, 0x2F00F, 0, 0x1234A, 0}},
      {1, 2, 12, 2, {0x1AB0, 0xBEEF, 0, 0x2F00F, 0, 0x1234A, 0}},
      {1, 3, 12, 2, {0, 0, 0, 65536, 0, 65536, 0x1AB0}},
      // nlt_bw below nlt_param_bits: the shift count wraps to 28 and clears x.
      {1, 1, 20, 1, {0, 0xBEEF, 0, 0x2F00F, 0, 0x1234A, 0}},
  };
  for (const form_case& fc : cases) {
    SCOPED_TRACE("t2 " + std::to_string(fc.t2) + " m " + std::to_string(fc.m) + " param_bits " +
                 std::to_string(fc.param_bits));
    header_spec spec = preset_cfa();
    spec.ext.nlt.t2 = fc.t2;
    spec.ext.nlt.m = fc.m;
    spec.ext.nlt.param_bits = fc.param_bits;
    const written_header w = write_main_header(spec);
    record_holder h;
    ASSERT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
    EXPECT_EQ(h.rec->nlt_type, fc.type);
    EXPECT_EQ(h.rec->nlt_gamma, 2.0);
    EXPECT_EQ(h.rec->Bw, 16u);
    for (u32 i = 0; i < 7; ++i) EXPECT_EQ(h.rec->nlt_param[i], fc.params[i]) << "nlt_param " << i;
  }
}

// ---------------------------------------------------------------------------
// Refusals: a valid preset with one fault (or two, where the earlier check
// must decide) gives exactly one code.

using mutation = std::function<void(header_spec&)>;
using size_rule = std::function<size_t(const written_header&)>;

struct refusal_case {
  const char* name;
  header_spec (*preset)();
  mutation mutate;
  i32 expected;
  size_rule size = nullptr;  // default: all written bytes
  u32 memory_mode = 1;
  u32 capacity = kCapacity;
};

std::ostream& operator<<(std::ostream& os, const refusal_case& c) { return os << c.name; }

const auto F = preset_fixed_configuration;
const auto C = preset_cfa;
const auto N = preset_nlt;

// Helpers for the rows.
mutation all(std::vector<mutation> steps) {
  return [steps](header_spec& s) {
    for (const mutation& m : steps) m(s);
  };
}
mutation forced_lpih(int delta) {
  return [delta](header_spec& s) { s.pih.lpih = u16(26 + ext_block_bytes(s).size() + delta); };
}
mutation no_extension() {
  return [](header_spec& s) { s.extension = false; };
}
mutation components(u32 n) {
  return [n](header_spec& s) {
    s.pih.Nc = u8(n);
    set_component_count(s, n);
  };
}
// The cfa block reduced to the three flag bits: one byte.
mutation cfa_flags_only() {
  return [](header_spec& s) { s.ext.flags_a = kFlagA0Cfa1; };
}
mutation bands_with(std::function<void(std::vector<band_weight>&)> edit) {
  return [edit](header_spec& s) {
    std::vector<band_weight> bands = default_bands(band_count(s));
    edit(bands);
    s.bands = bands;
  };
}

const std::vector<refusal_case>& refusal_cases() {
  static const std::vector<refusal_case> cases = {
      // Bytes missing.
      {"TruncatedInSoc", F, nullptr, -41232, [](const written_header&) { return size_t(1); }},
      {"TruncatedInLcap", F, nullptr, -41232, [](const written_header&) { return size_t(5); }},
      {"TruncatedBeforeExtensionHeaderEnds", F, nullptr, -41232,
       [](const written_header&) { return size_t(37); }},
      {"TruncatedInPihFields", F, nullptr, -41232,
       [](const written_header& w) { return w.pih_offset + 10; }},
      {"TruncatedInCdtLength", F, nullptr, -41232,
       [](const written_header& w) { return w.cdt_offset + 3; }},
      {"TruncatedInWgtBands", F, nullptr, -41232,
       [](const written_header& w) { return w.wgt_offset + 6; }},
      {"ComLengthBeyondSize", F,
       [](header_spec& s) { s.coms = {{{1, 2, 3, 4}, u16(200)}}; }, -41232},
      {"NoMarkerAfterHeader", F, nullptr, -41232,
       [](const written_header& w) { return w.header_length; }},
      // Start and CAP.
      {"NoSoc", F, [](header_spec& s) { s.soc_marker = 0xFF11; }, -41234},
      {"NoCap", F, [](header_spec& s) { s.cap_marker = 0xFF51; }, -41249},
      {"LcapOne", F, [](header_spec& s) { s.lcap = u16(1); }, -41235},
      {"LcapZero", F, [](header_spec& s) { s.lcap = u16(0); }, -41235},
      {"Lcap3WithNonzeroByte", F,
       all({no_extension(), [](header_spec& s) { s.cap_raw = std::vector<u8>{0x01}; }}), -41250},
      {"Lcap17WithSignaturePart", F,
       all({no_extension(),
            [](header_spec& s) {
              s.cap_raw = std::vector<u8>(s.signature.begin(), s.signature.begin() + 15);
            }}),
       -41250},
      {"SignatureDiffers", F, [](header_spec& s) { s.signature[15] ^= 1; }, -41251},
      {"SignatureFirstByteDiffers", F, [](header_spec& s) { s.signature[0] = 'z'; }, -41251},
      {"ByteBLowBitSet", F, [](header_spec& s) { s.ext.flags_b |= 0x01; }, -41252},
      {"ByteBBit5Set", F, [](header_spec& s) { s.ext.flags_b |= 0x20; }, -41252},
      {"ReservedByteNonzero", F, [](header_spec& s) { s.reserved[13] = 0x80; }, -41252},
      {"Lcap18SignatureOnly", F,
       all({no_extension(),
            [](header_spec& s) {
              s.cap_raw = std::vector<u8>(s.signature.begin(), s.signature.end());
            }}),
       -41252},
      // PIH fields.
      {"NoPih", F, [](header_spec& s) { s.pih_marker = 0xFF13; }, -41253},
      {"CwNonzero", F, [](header_spec& s) { s.pih.Cw = 1; }, -41257},
      {"NgNot4", F, [](header_spec& s) { s.pih.Ng = 3; }, -41257},
      {"SsNot8", F, [](header_spec& s) { s.pih.Ss = 4; }, -41257},
      {"BrNot4", F, [](header_spec& s) { s.pih.Br = 3; }, -41257},
      {"CpihAbove1", F, [](header_spec& s) { s.pih.Cpih = 2; }, -41257},
      {"FslcSet", F, [](header_spec& s) { s.pih.Fslc = 1; }, -41257},
      {"FsAbove1", F, [](header_spec& s) { s.pih.Fs = 2; }, -41257},
      {"LhSet", F, [](header_spec& s) { s.pih.Lh = 1; }, -41257},
      {"RlSet", F, [](header_spec& s) { s.pih.Rl = 1; }, -41257},
      {"QpihAbove1", F, [](header_spec& s) { s.pih.Qpih = 2; }, -41257},
      // Extension block.
      {"PrecinctFieldLowBitSet", C,
       [](header_spec& s) {
         s.ext.flags_a |= kFlagA4PrecinctField;
         s.ext.precinct_field = 1;
       },
       -49345},
      {"PrecinctField3", C,
       [](header_spec& s) {
         s.ext.flags_a |= kFlagA4PrecinctField;
         s.ext.precinct_field = 3;
       },
       -49345},
      {"NltT1Is2", C, [](header_spec& s) { s.ext.nlt.t1 = 2; }, -49348},
      {"NltT1Is1T2Is3", C, [](header_spec& s) { s.ext.nlt.t2 = 3; }, -49348},
      {"CfaFlags101", C, [](header_spec& s) { s.ext.cfa_flag2 = 0; }, -41246},
      {"CfaFlags110ThirdNotSignalled", C, [](header_spec& s) { s.ext.flags_b &= ~kFlagB6Cfa3; },
       -41246},
      {"CfaFlagOnlyFirstSet", F, [](header_spec& s) { s.ext.cfa_flag1 = 1; }, -41246},
      {"OneByteCfaBlockFlags101", C,
       all({cfa_flags_only(), [](header_spec& s) { s.ext.cfa_flag2 = 0; }}), -41246},
      {"LpihOneMore", F, forced_lpih(1), -41240},
      {"LpihWithoutBlock", F, forced_lpih(-13), -41240},
      {"OneByteCfaBlockLpih26", C, all({cfa_flags_only(), forced_lpih(-1)}), -41240},
      {"NltBwDiffersFromBw", N, [](header_spec& s) { s.ext.nlt.bw = 19; }, -49349},
      {"CfaNltBwNot16", C, [](header_spec& s) { s.ext.nlt.bw = 18; }, -49349},
      // Acceptance: each condition of the fixed configuration broken alone.
      {"PlainHeaderWithoutExtension", F, no_extension(), -49344},
      {"AllZeroCapabilityBytes", F,
       all({no_extension(), [](header_spec& s) { s.cap_raw = std::vector<u8>(32, 0); }}), -49344},
      {"FixedLongHeaderFieldLowBitClear", F, [](header_spec& s) { s.ext.long_header_field = 2; },
       -49344},
      {"FixedNoLongHeaderField", F, [](header_spec& s) { s.ext.flags_a &= ~kFlagA7LongHeaders; },
       -49344},
      {"FixedA5Clear", F, [](header_spec& s) { s.ext.flags_a &= ~kFlagA5; }, -49344},
      {"FixedA3Clear", F, [](header_spec& s) { s.ext.flags_a &= ~kFlagA3Bit; }, -49344},
      {"FixedA2Clear", F, [](header_spec& s) { s.ext.flags_a &= ~kFlagA2; }, -49344},
      {"FixedA1Clear", F, [](header_spec& s) { s.ext.flags_a &= ~kFlagA1Nlt; }, -49344},
      {"FixedA0Clear", F, [](header_spec& s) { s.ext.flags_a &= ~kFlagA0Cfa1; }, -49344},
      {"FixedB7Clear", F, [](header_spec& s) { s.ext.flags_b &= ~kFlagB7Cfa2; }, -49344},
      {"FixedB6Clear", F, [](header_spec& s) { s.ext.flags_b &= ~kFlagB6Cfa3; }, -49344},
      {"FixedNLx4", F, [](header_spec& s) { s.pih.NLx = 4; }, -49344},
      {"FixedNLy2", F, [](header_spec& s) { s.pih.NLy = 2; }, -49344},
      {"FixedPpoc0", F, [](header_spec& s) { s.pih.Ppoc = 0; }, -49344},
      {"FixedBw15", F, [](header_spec& s) { s.pih.Bw = 15; }, -49344},
      {"FixedFq5", F, [](header_spec& s) { s.pih.Fq = 5; }, -49344},
      {"FixedQpih0", F, [](header_spec& s) { s.pih.Qpih = 0; }, -49344},
      {"FixedFs0", F, [](header_spec& s) { s.pih.Fs = 0; }, -49344},
      {"FixedSliceHeight32", F, [](header_spec& s) { s.pih.Hsl = 16; }, -49344},
      {"NoTransformGroupSignalsNone", N, [](header_spec& s) { s.ext.nlt.t1 = 0; }, -49344},
      // CDT.
      {"NoCdt", F, [](header_spec& s) { s.cdt_marker = 0xFF14; }, -41254},
      {"LcdtExtendedWithoutFlag", F, [](header_spec& s) { s.lcdt = u16(3 * 3 + 2); }, -41236},
      {"LcdtPlainWithFlag3", C, [](header_spec& s) { s.extended_cdt = false; }, -41236},
      {"OneByteCfaBlockLcdtPlain", C, all({cfa_flags_only(), [](header_spec& s) {
                                             s.lcdt = u16(2 * 4 + 2);
                                           }}),
       -41236},
      {"Component0Sx3", F, [](header_spec& s) { s.components[0].sx = 3; }, -41256},
      {"Component0Sx0", F, [](header_spec& s) { s.components[0].sx = 0; }, -41256},
      // The layout gives component 0 the full width and component 2
      // component 1's.
      {"Component0Sx2", F, [](header_spec& s) { s.components[0].sx = 2; }, -41256},
      {"Component2SubsampledAlone", F, all({[](header_spec& s) { s.components[1].sx = 1; },
                                           [](header_spec& s) { s.components[2].sx = 2; }}),
       -41256},
      {"Component1Sy2", F, [](header_spec& s) { s.components[1].sy = 2; }, -41256},
      {"CfaComponent3SxDiffersFromComponent1", C, [](header_spec& s) { s.components[3].sx = 2; },
       -41256},
      {"FourthComponentSxDiffersFromComponent1", F,
       all({components(4), [](header_spec& s) { s.components[3].sx = 1; }}), -41256},
      {"CfaComponent2Decomposed", C, [](header_spec& s) { s.components[2].e1 = 1; }, -41243},
      {"CfaComponent2SecondLevelSet", C, [](header_spec& s) { s.components[2].e2 = 1; }, -41243},
      {"CfaComponent0E2Differs", C, [](header_spec& s) { s.components[0].e2 = 0; }, -41242},
      {"CfaComponent3E1Differs", C, [](header_spec& s) { s.components[3].e1 = 4; }, -41242},
      {"Component1BitDepthDiffers", F, [](header_spec& s) { s.components[1].B = 8; }, -41238},
      {"Component2BitDepthDiffers", F, [](header_spec& s) { s.components[2].B = 11; }, -41238},
      {"Chroma422Component2NotSubsampled", F, [](header_spec& s) { s.components[2].sx = 1; },
       -41244},
      // Limits.
      {"NcZero", N, components(0), -41239},
      {"NcFive", N, components(5), -41239},
      {"NLx6", N, [](header_spec& s) { s.pih.NLx = 6; }, -41239},
      {"NLx0", N, [](header_spec& s) { s.pih.NLx = 0; }, -41239},
      {"NLy0", N, [](header_spec& s) { s.pih.NLy = 0; }, -41239},
      {"NLy3", N, [](header_spec& s) { s.pih.NLy = 3; }, -41239},
      {"NLxBelowNLy", N, [](header_spec& s) { s.pih.NLx = 1; }, -41239},
      {"SliceHeightZero", N, [](header_spec& s) { s.pih.Hsl = 0; }, -41239},
      {"SliceHeight128", N, [](header_spec& s) { s.pih.Hsl = 32; }, -41239},
      // 0x4010 << 2 is 0x10040: a 16-bit slice height would wrap to 64.
      {"SliceHeightBeyond16Bits", N, [](header_spec& s) { s.pih.Hsl = 0x4010; }, -41239},
      {"BcZero", N, [](header_spec& s) { for (auto& c : s.components) c.B = 0; }, -41239},
      {"Bc17", N,
       [](header_spec& s) {
         for (auto& c : s.components) c.B = 17;
       },
       -41239},
      {"Bw33", N,
       [](header_spec& s) {
         s.pih.Bw = 33;
         s.ext.nlt.bw = 33;
       },
       -41239},
      {"BwBelowBc", N,
       [](header_spec& s) {
         s.pih.Bw = 8;
         s.ext.nlt.bw = 8;
       },
       -41239},
      {"HfEqualsPrecinctHeight", N, [](header_spec& s) { s.pih.Hf = 4; }, -41239},
      {"WfBelowTwoToNLx", N, [](header_spec& s) { s.pih.Wf = 31; }, -41239},
      {"CfaWithThreeComponents", C, components(3), -41239},
      {"CfaWithNLy2", C,
       [](header_spec& s) {
         s.pih.NLy = 2;
         for (u32 c : {0u, 1u, 3u}) s.components[c].e2 = 2;
       },
       -41239},
      {"CfaHalvedWidthBelowTwoToNLx", C, [](header_spec& s) { s.pih.Wf = 63; }, -41239},
      {"CfaHalvedHeightNotAbovePrecinct", C, [](header_spec& s) { s.pih.Hf = 4; }, -41239},
      // Layout.
      {"Ppoc2", N, [](header_spec& s) { s.pih.Ppoc = 2; }, -66},
      {"Ppoc5", N, [](header_spec& s) { s.pih.Ppoc = 5; }, -66},
      {"Ppoc1WithNLy2", N, [](header_spec& s) { s.pih.Ppoc = 1; }, -67},
      {"Ppoc3WithNLy2", N, [](header_spec& s) { s.pih.Ppoc = 3; }, -67},
      {"MemoryMode0SmallTable", F, nullptr, -72, nullptr, 0, 16},
      // WGT.
      {"NoWgt", F, [](header_spec& s) { s.wgt_marker = kMarkerCom; }, -41255},
      {"LwgtTwoMore", F, [](header_spec& s) { s.lwgt = u16(2 * band_count(s) + 4); }, -41237},
      {"WgtOneBandShort", F, [](header_spec& s) { s.bands = default_bands(band_count(s) - 1); },
       -41237},
      {"Priority72", F, bands_with([](auto& b) { b[3].P = 72; }), -41258},
      {"Priority255", F, bands_with([](auto& b) { b.back().P = 255; }), -41258},
      {"TwoBandsWithPriority5", F,
       bands_with([](auto& b) {
         // Band 0 takes priority 5 from its holder, which takes band 0's;
         // the last band then also takes 5, freeing its own.
         for (auto& w : b)
           if (w.P == 5) w.P = b[0].P;
         b[0].P = 5;
         b.back().P = 5;
       }),
       -41259},
      // Two faults: the earlier check decides.
      {"LpihAndCdtMarker", F,
       all({forced_lpih(1), [](header_spec& s) { s.cdt_marker = 0; }}), -41240},
      {"PihFieldAndNoExtension", F,
       all({no_extension(), [](header_spec& s) { s.pih.Cw = 1; }}), -41257},
      {"LcdtAndSx", F,
       all({[](header_spec& s) { s.lcdt = u16(11); },
            [](header_spec& s) { s.components[0].sx = 3; }}),
       -41236},
      {"SignatureAndPihMarker", F,
       all({[](header_spec& s) { s.signature[3] = 0; },
            [](header_spec& s) { s.pih_marker = 0; }}),
       -41251},
      {"PihFieldAndPrecinctField", C,
       all({[](header_spec& s) { s.pih.Ss = 0; },
            [](header_spec& s) {
              s.ext.flags_a |= kFlagA4PrecinctField;
              s.ext.precinct_field = 1;
            }}),
       -41257},
      {"NltTypeAndCfaFlags", C,
       all({[](header_spec& s) { s.ext.nlt.t1 = 2; }, [](header_spec& s) { s.ext.cfa_flag2 = 0; }}),
       -49348},
      {"CfaFlagsAndLpih", C,
       all({[](header_spec& s) { s.ext.cfa_flag2 = 0; }, forced_lpih(1)}), -41246},
      {"LpihAndNltBw", N, all({forced_lpih(1), [](header_spec& s) { s.ext.nlt.bw = 19; }}),
       -41240},
      {"NltBwAndLimit", N,
       all({[](header_spec& s) { s.ext.nlt.bw = 19; }, [](header_spec& s) { s.pih.NLx = 6; }}),
       -49349},
      {"AcceptanceAndCdtMarker", F,
       all({[](header_spec& s) { s.pih.NLx = 4; }, [](header_spec& s) { s.cdt_marker = 0; }}),
       -49344},
      {"AcceptanceAndLimit", F, [](header_spec& s) { s.pih.Hsl = 64; }, -49344},
      {"CdtLevelsBeforeBitDepth", C,
       all({[](header_spec& s) { s.components[1].e1 = 4; },
            [](header_spec& s) { s.components[1].B = 8; }}),
       -41242},
      {"SxBeforeBitDepthSameComponent", F,
       all({[](header_spec& s) { s.components[1].sy = 2; },
            [](header_spec& s) { s.components[1].B = 8; }}),
       -41256},
      {"EarlierComponentDecides", F,
       all({[](header_spec& s) { s.components[1].B = 8; },
            [](header_spec& s) { s.components[2].sx = 3; }}),
       -41238},
      {"CdtBeforeLimits", N,
       all({[](header_spec& s) { s.components[2].sx = 3; }, [](header_spec& s) { s.pih.NLx = 6; }}),
       -41256},
      {"LimitBeforeLayout", N,
       all({[](header_spec& s) { s.pih.NLx = 6; }, [](header_spec& s) { s.pih.Ppoc = 2; }}),
       -41239},
      {"LayoutBeforeWgt", N,
       all({[](header_spec& s) { s.pih.Ppoc = 2; }, [](header_spec& s) { s.wgt_marker = 0; }}),
       -66},
      {"TableGrowthBeforeWgt", F, [](header_spec& s) { s.wgt_marker = 0; }, -72, nullptr, 0, 16},
      {"LwgtAndPriority", F,
       all({[](header_spec& s) { s.lwgt = u16(2 * band_count(s) + 4); },
            bands_with([](auto& b) { b[0].P = 72; })}),
       -41237},
      {"PriorityRangeBeforeSharedPriority", F,
       bands_with([](auto& b) {
         b[1].P = b[0].P;  // shared first in WGT order
         b[10].P = 72;     // out of range later
       }),
       -41258},
  };
  return cases;
}

class HeaderParserRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(HeaderParserRefusal, GivesItsCode) {
  const refusal_case& c = GetParam();
  header_spec spec = c.preset();
  if (c.mutate) c.mutate(spec);
  const written_header w = write_main_header(spec);
  const size_t size = c.size ? c.size(w) : w.bytes.size();
  ASSERT_LE(size, w.bytes.size());
  record_holder h(c.memory_mode, c.capacity);
  ASSERT_NE(h.rec, nullptr);
  EXPECT_EQ(parse_at_guard(&h.rec, w.bytes, size), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderParserRefusal, testing::ValuesIn(refusal_cases()),
                         [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

// The presets themselves must pass, or every row above proves nothing.
TEST(HeaderParserRefusalBase, PresetsPass) {
  for (auto preset : {F, C, N}) {
    const written_header w = write_main_header(preset());
    record_holder h;
    EXPECT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
  }
}

// ---------------------------------------------------------------------------
// Edge cases of the extension, CDT and the segments after WGT.

TEST(HeaderParserEdges, OneByteCfaBlock) {
  header_spec spec = preset_cfa();
  spec.ext.flags_a = kFlagA0Cfa1;  // only the three flag bits
  ASSERT_EQ(ext_block_bytes(spec).size(), 1u);
  const written_header w = write_main_header(spec);
  // Lpih 27 and Lcdt 3 Nc + 2 as written.
  ASSERT_EQ((w.bytes[w.pih_offset + 2] << 8) | w.bytes[w.pih_offset + 3], 27);
  ASSERT_EQ((w.bytes[w.cdt_offset + 2] << 8) | w.bytes[w.cdt_offset + 3], 3 * 4 + 2);
  record_holder h;
  ASSERT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
  EXPECT_EQ(h.rec->cfa, 2u);
  EXPECT_EQ(h.rec->nlt_present, 0);
  EXPECT_EQ(h.rec->Bw, 18u);  // no quadratic transform: Bw as written
  EXPECT_EQ(h.rec->no_decomposition[2], 1u);
}

// A precinct field of 0 is followed by 72 ignored bits; whatever the byte
// alignment of the block's start, the fields after it read correctly.
TEST(HeaderParserEdges, PrecinctFieldZeroConsumes76BitsAtAnyAlignment) {
  for (u32 extra = 0; extra < 4; ++extra) {
    SCOPED_TRACE("extra capability bytes " + std::to_string(extra));
    header_spec spec = preset_cfa();
    spec.ext.flags_a |= kFlagA4PrecinctField;
    spec.ext.precinct_field = 2;  // low bit clear
    spec.ext.precinct_payload.fill(0xFF);
    spec.cap_extra.assign(extra, 0);
    const written_header w = write_main_header(spec);
    record_holder h;
    ASSERT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
    EXPECT_EQ(h.rec->cfa, 2u);
    EXPECT_EQ(h.rec->nlt_type, 1);
    EXPECT_EQ(h.rec->nlt_param[1], 0xBEEFu);
    EXPECT_EQ(h.rec->nlt_param[5], 0x1234Au);
  }
}

TEST(HeaderParserEdges, CfaPadLinesAreRecomputedOnReuse) {
  record_holder h;
  header_spec spec = preset_cfa();
  spec.pih.Wf = 1000;
  spec.pih.Hf = 1001;
  const written_header first = write_main_header(spec);
  ASSERT_EQ(parse_at_guard(&h.rec, first.bytes), i32(first.header_length));
  EXPECT_EQ(h.rec->Wf, 500u);
  EXPECT_EQ(h.rec->Hf, 502u);
  EXPECT_EQ(h.rec->cfa_pad_lines, 3u);

  spec.pih.Hf = 1000;
  const written_header second = write_main_header(spec);
  ASSERT_EQ(parse_at_guard(&h.rec, second.bytes), i32(second.header_length));
  EXPECT_EQ(h.rec->Hf, 500u);
  EXPECT_EQ(h.rec->cfa_pad_lines, 0u);
}

// A record that held a cfa picture and 4:2:2 must not keep either.
TEST(HeaderParserEdges, ReusedRecordKeepsNothingOfTheEarlierPicture) {
  record_holder h;
  const written_header cfa = write_main_header(preset_cfa());
  ASSERT_EQ(parse_at_guard(&h.rec, cfa.bytes), i32(cfa.header_length));
  const written_header nlt = write_main_header(preset_nlt());
  ASSERT_EQ(parse_at_guard(&h.rec, nlt.bytes), i32(nlt.header_length));
  EXPECT_EQ(h.rec->cfa, 0u);
  EXPECT_EQ(h.rec->cfa_pad_lines, 0u);
  for (u32 c = 0; c < 4; ++c) EXPECT_EQ(h.rec->no_decomposition[c], 0u);
  EXPECT_EQ(h.rec->Bw, 20u);
  expect_weights(*h.rec, nlt);
}

TEST(HeaderParserEdges, FourthComponentMatchingComponent1IsAccepted) {
  header_spec spec = preset_fixed_configuration();
  spec.pih.Nc = 4;
  set_component_count(spec, 4);  // component 3 copies sx = 2
  const written_header w = write_main_header(spec);
  record_holder h;
  ASSERT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
  EXPECT_TRUE(h.rec->chroma_422());
  EXPECT_EQ(h.rec->Nc, 4u);
}

TEST(HeaderParserEdges, HeaderEndsAfterComSegments) {
  header_spec spec = preset_fixed_configuration();
  spec.coms = {{{'a', 'b', 'c'}, std::nullopt}, {{}, std::nullopt}};
  const written_header w = write_main_header(spec);
  const size_t after_wgt = w.wgt_offset + 4 + 2 * band_count(spec);
  ASSERT_EQ(w.header_length, after_wgt + 7 + 4);
  record_holder h;
  EXPECT_EQ(parse_at_guard(&h.rec, w.bytes), i32(after_wgt + 11));
}

TEST(HeaderParserEdges, NltMarkerAfterWgtEndsTheHeader) {
  header_spec spec = preset_nlt();
  spec.trailing = {0xFF, 0x16, 0x00, 0x04, 0x01, 0x02, 0xFF, 0x15, 0x00, 0x02};
  const written_header w = write_main_header(spec);
  record_holder h;
  EXPECT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
}

TEST(HeaderParserEdges, ProbeSizedBufferWithZeroFill) {
  header_spec spec = preset_cfa();
  spec.min_size = 232;
  const written_header w = write_main_header(spec);
  ASSERT_EQ(w.bytes.size(), 232u);
  record_holder h;
  EXPECT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
}

TEST(HeaderParserEdges, GrowingModeReplacesSmallRecord) {
  const written_header w = write_main_header(preset_fixed_configuration());
  record_holder h(1, 16);
  ASSERT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
  EXPECT_GE(h.rec->aux_capacity, h.rec->line_width);
  EXPECT_EQ(h.rec->Wf, 1920u);
}

// ---------------------------------------------------------------------------
// Truncation: every prefix of a header fails cleanly, and nothing at or past
// the given size is touched (the byte after the prefix is a guard page).

struct truncation_case {
  const char* name;
  header_spec spec;
};

std::vector<truncation_case> truncation_cases() {
  header_spec with_coms = preset_fixed_configuration();
  with_coms.coms = {{{1, 2, 3, 4, 5}, std::nullopt}, {{9}, std::nullopt}};
  header_spec with_precinct_field = preset_cfa();
  with_precinct_field.ext.flags_a |= kFlagA4PrecinctField;
  return {{"fixed", preset_fixed_configuration()},
          {"cfa", preset_cfa()},
          {"nlt", preset_nlt()},
          {"fixed_with_coms", with_coms},
          {"cfa_with_precinct_field", with_precinct_field},
          {"cfa_block_across_232", with_ext_block_at(preset_cfa(), 232 - 2)},
          {"nlt_block_across_232", with_ext_block_at(preset_nlt(), 232 - 8)},
          {"cfa_cdt_across_232", with_cdt_components_at(preset_cfa(), 232 - 6)}};
}

// A prefix that ends anywhere before the marker after the header (the parser
// reads it to know that no COM segment follows) is reported as truncated,
// never as a faulty header: the probe widens its window on exactly that
// code, so a field read as zeros past the prefix would refuse a valid
// header. The long-CAP rows put the extension block and CDT where a 232-byte
// window ends.
TEST(HeaderParserTruncation, EveryPrefixIsReportedAsTruncated) {
  for (const truncation_case& tc : truncation_cases()) {
    SCOPED_TRACE(tc.name);
    const written_header w = write_main_header(tc.spec);
    record_holder h;
    const size_t with_next_marker = w.header_length + 2;
    ASSERT_LE(with_next_marker, w.bytes.size());
    for (size_t n = 0; n < with_next_marker; ++n) {
      EXPECT_EQ(parse_at_guard(&h.rec, w.bytes, n), -41232) << "prefix of " << n << " bytes";
    }
    EXPECT_EQ(parse_at_guard(&h.rec, w.bytes), i32(w.header_length));
  }
}

TEST(HeaderParserTruncation, HeaderRightAfterAGuardPage) {
  for (const truncation_case& tc : truncation_cases()) {
    SCOPED_TRACE(tc.name);
    const written_header w = write_main_header(tc.spec);
    guard_buffer buf = guard_buffer::copy_starting_after_guard(w.bytes.data(), w.bytes.size());
    record_holder h;
    pic_header_clear_extension_fields(h.rec);
    EXPECT_EQ(jxs_parse_main_header(&h.rec, buf.data(), buf.size()), i32(w.header_length));
  }
}

}  // namespace
}  // namespace zorvik::test
