// Test-side writer of JPEG XS main headers that carry the capability
// extension. Every field of every segment can be set or forced to a wrong
// value, so that a test starts from a valid preset and breaks exactly one
// thing.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/base.h"

namespace zorvik::test {

// Writes bit strings most significant bit first, as the decoder reads them.
class bit_writer {
 public:
  // Appends the low `bits` bits of value (bits 0 to 64), highest first.
  void put(u64 value, unsigned bits);
  // Appends zero bits up to the next byte boundary.
  void pad_to_byte();
  size_t bit_count() const { return bit_count_; }
  const std::vector<u8>& bytes() const { return bytes_; }

 private:
  std::vector<u8> bytes_;
  size_t bit_count_ = 0;
};

constexpr u16 kMarkerSoc = 0xFF10;
constexpr u16 kMarkerCap = 0xFF50;
constexpr u16 kMarkerPih = 0xFF12;
constexpr u16 kMarkerCdt = 0xFF13;
constexpr u16 kMarkerWgt = 0xFF14;
constexpr u16 kMarkerCom = 0xFF15;
constexpr u16 kMarkerNlt = 0xFF16;
constexpr u16 kMarkerSlh = 0xFF20;

// Bits of the extension flag bytes, named by what they add to the block.
constexpr u8 kFlagA7LongHeaders = 0x80;    // 2-bit field, low bit = long headers
constexpr u8 kFlagA6Unused = 0x40;         // 2-bit field, ignored
constexpr u8 kFlagA5 = 0x20;               // no field
constexpr u8 kFlagA4PrecinctField = 0x10;  // 4-bit field + 72 bits
constexpr u8 kFlagA3Bit = 0x08;            // 1 bit, ignored
constexpr u8 kFlagA2 = 0x04;               // no field
constexpr u8 kFlagA1Nlt = 0x02;            // 96-bit non-linear-transform group
constexpr u8 kFlagA0Cfa1 = 0x01;           // 1 bit, cfa flag 1
constexpr u8 kFlagB7Cfa2 = 0x80;           // 1 bit, cfa flag 2
constexpr u8 kFlagB6Cfa3 = 0x40;           // 1 bit, cfa flag 3

// The 96-bit non-linear-transform group. The 72 bits after the first 24 take
// the parameter form when t1 = 1 and t2 is 1 or 2, else the exponent form
// (unless parameter_form forces one of them).
struct nlt_group_spec {
  u8 t1 = 0;  // 4 bits
  u8 t2 = 0;  // 4 bits
  u8 param_bits = 0;
  u8 bw = 0;
  std::optional<bool> parameter_form;
  // Parameter form.
  u16 x = 0;            // 13 bits
  u8 m = 0;             // 2 bits
  u32 p1 = 0;           // 18 bits
  u32 p2 = 0;           // 18 bits
  u16 p3 = 0;           // 16 bits
  u8 param_unused = 0;  // 5 bits
  // Exponent form.
  u8 g = 0;
  u16 v = 0;
  u64 exp_unused = 0;  // 48 bits
};

// The bit-packed extension block that follows the fixed PIH fields. Which
// fields are written follows the flag bytes of the capability extension.
struct ext_block_spec {
  u8 flags_a = 0;
  u8 flags_b = 0;
  u8 long_header_field = 1;              // 2 bits, with A bit 7
  u8 unused_field = 0;                   // 2 bits, with A bit 6
  u8 precinct_field = 0;                 // 4 bits, with A bit 4
  std::array<u8, 9> precinct_payload{};  // the 72 bits after it
  u8 a3_bit = 0;                         // with A bit 3
  nlt_group_spec nlt;                    // with A bit 1
  u8 cfa_flag1 = 0;                      // with A bit 0
  u8 cfa_flag2 = 0;                      // with B bit 7
  u8 cfa_flag3 = 0;                      // with B bit 6
};

struct component_spec {
  u8 B = 8;
  u8 sx = 1;  // 4 bits
  u8 sy = 1;  // 4 bits
  u8 e1 = 0;  // 4 bits, extended CDT only
  u8 e2 = 0;  // 4 bits, extended CDT only
};

struct band_weight {
  u8 G = 0;
  u8 P = 0;
};

struct com_segment {
  std::vector<u8> payload;
  std::optional<u16> lcom;  // forced length; else payload size + 2
};

struct pih_spec {
  std::optional<u16> lpih;  // else 26 + the extension block's bytes
  u32 Lcod = 0;
  u16 Ppih = 0;
  u16 Plev = 0;
  u16 Wf = 0;
  u16 Hf = 0;
  u16 Cw = 0;
  u16 Hsl = 0;
  u8 Nc = 0;
  u8 Ng = 4;
  u8 Ss = 8;
  u8 Bw = 0;
  u8 Fq = 0;    // 4 bits
  u8 Br = 4;    // 4 bits
  u8 Fslc = 0;  // 1 bit
  u8 Ppoc = 0;  // 3 bits
  u8 Cpih = 0;  // 4 bits
  u8 NLx = 0;   // 4 bits
  u8 NLy = 0;   // 4 bits
  u8 Lh = 0;    // 1 bit
  u8 Rl = 0;    // 1 bit
  u8 Qpih = 0;  // 2 bits
  u8 Fs = 0;    // 2 bits
  u8 Rm = 0;    // 2 bits
};

struct header_spec {
  u16 soc_marker = kMarkerSoc;
  u16 cap_marker = kMarkerCap;
  u16 pih_marker = kMarkerPih;
  u16 cdt_marker = kMarkerCdt;
  u16 wgt_marker = kMarkerWgt;

  // CAP. With `extension` the capability bytes are the extension header
  // (signature, byte A, byte B, reserved bytes) followed by cap_extra, and
  // PIH carries the extension block; cap_raw replaces the capability bytes.
  bool extension = true;
  std::optional<u16> lcap;
  std::array<u8, 16> signature{};  // preset: the library's signature
  std::array<u8, 14> reserved{};
  std::vector<u8> cap_extra;
  std::optional<std::vector<u8>> cap_raw;

  pih_spec pih;
  ext_block_spec ext;

  // CDT: one entry per component, written as it stands (pih.Nc is separate
  // so that the two can disagree). extended_cdt defaults to "cfa flag 3 is
  // written as 1".
  std::vector<component_spec> components;
  std::optional<bool> extended_cdt;
  std::optional<u16> lcdt;

  // WGT: the bands in WGT order; when absent, band_count(spec) bands with
  // distinct priorities.
  std::optional<std::vector<band_weight>> bands;
  std::optional<u16> lwgt;

  std::vector<com_segment> coms;

  // Bytes after the header (by default the first slice header's marker),
  // then zeros up to min_size bytes in all.
  std::vector<u8> trailing{0xFF, 0x20};
  size_t min_size = 0;
};

struct written_header {
  std::vector<u8> bytes;
  size_t header_length = 0;  // offset after WGT and the COM segments
  size_t pih_offset = 0;
  size_t ext_block_offset = 0;
  size_t cdt_offset = 0;
  size_t wgt_offset = 0;
  std::vector<band_weight> bands;  // as written
};

// Number of bands the picture has (the count WGT lists), from the header's
// values: per component NLx + 1 + 2 NLy bands with Ppoc 0; with Ppoc 1 or 3
// NLx + 3, or 1 for a component without decomposition.
u32 band_count(const header_spec& spec);

// True when CDT takes three bytes per component.
bool writes_extended_cdt(const header_spec& spec);

// The extension block alone, padded to a byte.
std::vector<u8> ext_block_bytes(const header_spec& spec);

written_header write_main_header(const header_spec& spec);

// Default weights for `count` bands: distinct priorities, varied gains.
std::vector<band_weight> default_bands(u32 count);

// Gives the header n CDT components, copying the last one (or a default).
void set_component_count(header_spec& spec, u32 n);

// The header with filler bytes appended to its capability bytes (kept by the
// decoder as they stand), so that the extension block starts at
// `block_offset`, or the CDT components at `components_offset`; the offset
// must not lie before where the header puts them already.
header_spec with_ext_block_at(header_spec spec, size_t block_offset);
header_spec with_cdt_components_at(header_spec spec, size_t components_offset);

// The fixed configuration that the decoder accepts without a non-linear
// transform or colour-filter array: 1920x1080, 3 components 4:2:2, 10 bits,
// NLx 5, NLy 1, Ppoc 1, Bw 16, Fq 4, slices of 64 lines.
header_spec preset_fixed_configuration();

// Colour-filter-array picture: 4 components, component 2 undecomposed,
// extended CDT, a quadratic non-linear transform (parameter form).
header_spec preset_cfa();

// Three-component picture with an exponent-form non-linear transform,
// NLy 2, Ppoc 0.
header_spec preset_nlt();

}  // namespace zorvik::test
