/*
 * Serialises a header_spec into the bytes of a main header, segment by segment, for tests that
 * need valid headers as well as deliberately odd ones. Lengths and the band table are derived from
 * the spec unless it overrides them, and an override changes what is written without adjusting the
 * rest. write_main_header() also returns the segment offsets, which the with_..._at helpers use to
 * measure a header before shifting it. The presets supply complete specs that take different paths
 * through the optional fields.
 */
#include "support/header_writer.h"

#include <cstring>

#include "decoder/extension_signature.h"

namespace zorvik::test {

// Writes the low `bits` bits of the value, highest first, and starts a new byte when the last is
// full: put(5, 3) on an empty writer leaves 0xA0. Higher bits of the value are ignored, and `bits`
// must not exceed 64.
void bit_writer::put(u64 value, unsigned bits) {
  for (unsigned i = bits; i-- > 0;) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= u8(0x80u >> (bit_count_ % 8));
    ++bit_count_;
  }
}

void bit_writer::pad_to_byte() {
  while (bit_count_ % 8 != 0) put(0, 1);
}

namespace {

// High byte first, as in all multi-byte header fields: 0x1234 becomes 0x12, 0x34.
void put_u16(std::vector<u8>& out, u16 v) {
  out.push_back(u8(v >> 8));
  out.push_back(u8(v));
}

void put_u32(std::vector<u8>& out, u32 v) {
  put_u16(out, u16(v >> 16));
  put_u16(out, u16(v));
}

void append(std::vector<u8>& out, const std::vector<u8>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// An explicit choice in the spec wins, so a test can write a form that contradicts t1 and t2.
bool uses_parameter_form(const nlt_group_spec& nlt) {
  if (nlt.parameter_form) return *nlt.parameter_form;
  return nlt.t1 == 1 && (nlt.t2 == 1 || nlt.t2 == 2);
}

void put_nlt_group(bit_writer& bits, const nlt_group_spec& nlt) {
  bits.put(nlt.t1, 4);
  bits.put(nlt.t2, 4);
  bits.put(nlt.param_bits, 8);
  bits.put(nlt.bw, 8);
  // Both forms take 72 bits after the 24 shared ones, so the group is 96 bits either way and the
  // fields behind it do not move.
  if (uses_parameter_form(nlt)) {
    bits.put(nlt.x, 13);
    bits.put(nlt.m, 2);
    bits.put(nlt.p1, 18);
    bits.put(nlt.p2, 18);
    bits.put(nlt.p3, 16);
    bits.put(nlt.param_unused, 5);
  } else {
    bits.put(nlt.g, 8);
    bits.put(nlt.v, 16);
    bits.put(nlt.exp_unused, 48);
  }
}

// Raw bytes replace everything, even when the extension is on; cap_extra then has no effect.
std::vector<u8> capability_bytes(const header_spec& spec) {
  if (spec.cap_raw) return *spec.cap_raw;
  if (!spec.extension) return {};
  std::vector<u8> out(spec.signature.begin(), spec.signature.end());
  out.push_back(spec.ext.flags_a);
  out.push_back(spec.ext.flags_b);
  out.insert(out.end(), spec.reserved.begin(), spec.reserved.end());
  append(out, spec.cap_extra);
  return out;
}

// Writes exactly 24 bytes, which the segment length in write_main_header() relies on. The masks
// cut oversized values so they cannot spill into a neighbouring field; Fq = 8 with Br = 4 packs to
// 0x84.
void write_pih_fields(std::vector<u8>& out, const pih_spec& pih) {
  put_u32(out, pih.Lcod);
  put_u16(out, pih.Ppih);
  put_u16(out, pih.Plev);
  put_u16(out, pih.Wf);
  put_u16(out, pih.Hf);
  put_u16(out, pih.Cw);
  put_u16(out, pih.Hsl);
  out.push_back(pih.Nc);
  out.push_back(pih.Ng);
  out.push_back(pih.Ss);
  out.push_back(pih.Bw);
  out.push_back(u8((pih.Fq & 15) << 4 | (pih.Br & 15)));
  out.push_back(u8((pih.Fslc & 1) << 7 | (pih.Ppoc & 7) << 4 | (pih.Cpih & 15)));
  out.push_back(u8((pih.NLx & 15) << 4 | (pih.NLy & 15)));
  out.push_back(u8((pih.Lh & 1) << 7 | (pih.Rl & 1) << 6 | (pih.Qpih & 3) << 4 | (pih.Fs & 3) << 2 | (pih.Rm & 3)));
}

// Two bytes per component, or three in the extended form, so no padding is needed. It follows the
// component list, not Nc, and the two may differ.
std::vector<u8> cdt_body(const header_spec& spec) {
  bit_writer bits;
  const bool extended = writes_extended_cdt(spec);
  for (const component_spec& c : spec.components) {
    bits.put(c.B, 8);
    bits.put(c.sx, 4);
    bits.put(c.sy, 4);
    if (extended) {
      bits.put(c.e1, 4);
      bits.put(c.e2, 4);
    }
  }
  return bits.bytes();
}

}  // namespace

bool writes_extended_cdt(const header_spec& spec) {
  if (spec.extended_cdt) return *spec.extended_cdt;
  return spec.extension && (spec.ext.flags_b & kFlagB6Cfa3) && (spec.ext.cfa_flag3 & 1);
}

// For Ppoc other than 1 and 3, three components with NLx = 5 and NLy = 2 give 3 * (5 + 1 + 4) = 30
// bands. Otherwise each component has NLx + 3 whatever NLy is, or a single band when the extended
// table gives it e1 = e2 = 0.
u32 band_count(const header_spec& spec) {
  const u32 nc = spec.pih.Nc, nlx = spec.pih.NLx, nly = spec.pih.NLy;
  if (spec.pih.Ppoc != 1 && spec.pih.Ppoc != 3) return nc * (nlx + 1 + 2 * nly);
  const bool extended = writes_extended_cdt(spec);
  u32 count = 0;
  for (u32 c = 0; c < nc; ++c) {
    // A component beyond the end of the list counts as decomposed.
    const bool undecomposed =
        extended && c < spec.components.size() && spec.components[c].e1 == 0 && spec.components[c].e2 == 0;
    count += undecomposed ? 1 : nlx + 3;
  }
  return count;
}

// The flags decide which fields exist, and the order of these tests is the bit order. For
// preset_fixed_configuration() that is 2 + 1 + 96 + 3 = 102 bits, padded to 13 bytes.
std::vector<u8> ext_block_bytes(const header_spec& spec) {
  const ext_block_spec& e = spec.ext;
  bit_writer bits;
  if (e.flags_a & kFlagA7LongHeaders) bits.put(e.long_header_field, 2);
  if (e.flags_a & kFlagA6Unused) bits.put(e.unused_field, 2);
  if (e.flags_a & kFlagA4PrecinctField) {
    bits.put(e.precinct_field, 4);
    for (u8 b : e.precinct_payload) bits.put(b, 8);
  }
  if (e.flags_a & kFlagA3Bit) bits.put(e.a3_bit, 1);
  if (e.flags_a & kFlagA1Nlt) put_nlt_group(bits, e.nlt);
  if (e.flags_a & kFlagA0Cfa1) bits.put(e.cfa_flag1, 1);
  if (e.flags_b & kFlagB7Cfa2) bits.put(e.cfa_flag2, 1);
  if (e.flags_b & kFlagB6Cfa3) bits.put(e.cfa_flag3, 1);
  bits.pad_to_byte();
  return bits.bytes();
}

// Varied values make a misplaced band visible: G runs 3, 8, 13, 1 and on within 0 to 16, and P
// falls to 0 at the last band, without repeats up to 72 bands.
std::vector<band_weight> default_bands(u32 count) {
  std::vector<band_weight> bands(count);
  for (u32 i = 0; i < count; ++i) {
    bands[i].G = u8((i * 5 + 3) % 17);
    bands[i].P = u8((count - 1 - i) % 72);
  }
  return bands;
}

written_header write_main_header(const header_spec& spec) {
  written_header out;
  std::vector<u8>& b = out.bytes;

  put_u16(b, spec.soc_marker);
  put_u16(b, spec.cap_marker);
  const std::vector<u8> cap = capability_bytes(spec);
  // Segment lengths count their own two bytes but not the marker.
  put_u16(b, spec.lcap ? *spec.lcap : u16(cap.size() + 2));
  append(b, cap);

  out.pih_offset = b.size();
  const std::vector<u8> block = spec.extension ? ext_block_bytes(spec) : std::vector<u8>{};
  put_u16(b, spec.pih_marker);
  // 26 is the length field plus the 24 fixed bytes; a 13-byte extension block makes it 39.
  put_u16(b, spec.pih.lpih ? *spec.pih.lpih : u16(26 + block.size()));
  write_pih_fields(b, spec.pih);
  out.ext_block_offset = b.size();
  append(b, block);

  out.cdt_offset = b.size();
  const std::vector<u8> cdt = cdt_body(spec);
  put_u16(b, spec.cdt_marker);
  put_u16(b, spec.lcdt ? *spec.lcdt : u16(cdt.size() + 2));
  append(b, cdt);

  out.wgt_offset = b.size();
  out.bands = spec.bands ? *spec.bands : default_bands(band_count(spec));
  put_u16(b, spec.wgt_marker);
  put_u16(b, spec.lwgt ? *spec.lwgt : u16(2 * out.bands.size() + 2));
  for (const band_weight& w : out.bands) {
    b.push_back(w.G);
    b.push_back(w.P);
  }

  for (const com_segment& com : spec.coms) {
    put_u16(b, kMarkerCom);
    put_u16(b, com.lcom ? *com.lcom : u16(com.payload.size() + 2));
    append(b, com.payload);
  }
  // Taken before the trailing bytes and zero padding, so it covers the header alone. min_size can
  // only lengthen the result.
  out.header_length = b.size();

  append(b, spec.trailing);
  if (b.size() < spec.min_size) b.resize(spec.min_size, 0);
  return out;
}

// Added components copy the last one. Nc is left alone, so a caller wanting a consistent header
// must set it too.
void set_component_count(header_spec& spec, u32 n) {
  const component_spec last = spec.components.empty() ? component_spec{} : spec.components.back();
  spec.components.resize(n, last);
}

// Every byte added to cap_extra moves the later segments by one. The target must not lie before
// the current offset, as the unsigned difference would wrap, and the spec must use the extension
// without cap_raw.
header_spec with_ext_block_at(header_spec spec, size_t block_offset) {
  const size_t now = write_main_header(spec).ext_block_offset;
  spec.cap_extra.insert(spec.cap_extra.end(), block_offset - now, 0x5A);
  return spec;
}

header_spec with_cdt_components_at(header_spec spec, size_t components_offset) {
  // The components start after the marker and the length, two bytes each.
  const size_t now = write_main_header(spec).cdt_offset + 4;
  spec.cap_extra.insert(spec.cap_extra.end(), components_offset - now, 0x5A);
  return spec;
}

namespace {

header_spec extension_base() {
  header_spec spec;
  std::memcpy(spec.signature.data(), kExtSignature, kExtSignatureLength);
  return spec;
}

}  // namespace

header_spec preset_fixed_configuration() {
  header_spec spec = extension_base();
  ext_block_spec& e = spec.ext;
  // A5 and A2 are set in the flag byte but add no field to the block.
  e.flags_a = kFlagA7LongHeaders | kFlagA5 | kFlagA3Bit | kFlagA2 | kFlagA1Nlt | kFlagA0Cfa1;
  e.flags_b = kFlagB7Cfa2 | kFlagB6Cfa3;
  e.long_header_field = 1;
  e.nlt = {};  // t1 = 0: no transform, exponent form of zeros
  e.cfa_flag1 = e.cfa_flag2 = e.cfa_flag3 = 0;

  pih_spec& p = spec.pih;
  p.Lcod = 1234567;
  p.Ppih = 0x1500;
  p.Plev = 0x2040;
  p.Wf = 1920;
  p.Hf = 1080;
  p.Hsl = 32;
  p.Nc = 3;
  p.Bw = 16;
  p.Fq = 4;
  p.Ppoc = 1;
  p.Cpih = 0;
  p.NLx = 5;
  p.NLy = 1;
  p.Qpih = 1;
  p.Fs = 1;
  p.Rm = 2;  // only the low bit counts

  spec.components = {{10, 1, 1, 0, 0}, {10, 2, 1, 0, 0}, {10, 2, 1, 0, 0}};
  return spec;
}

header_spec preset_cfa() {
  header_spec spec = extension_base();
  ext_block_spec& e = spec.ext;
  e.flags_a = kFlagA1Nlt | kFlagA0Cfa1;
  e.flags_b = kFlagB7Cfa2 | kFlagB6Cfa3;
  // With cfa_flag3 set, the component table takes its extended form.
  e.cfa_flag1 = e.cfa_flag2 = e.cfa_flag3 = 1;
  e.nlt.t1 = 1;
  e.nlt.t2 = 1;
  e.nlt.param_bits = 12;
  e.nlt.bw = 16;
  e.nlt.x = 0x1ABC;
  e.nlt.m = 1;
  e.nlt.p1 = 0x2F00F;
  e.nlt.p2 = 0x1234A;
  e.nlt.p3 = 0xBEEF;

  pih_spec& p = spec.pih;
  p.Lcod = 7654321;
  p.Wf = 3840;
  p.Hf = 2161;
  p.Hsl = 8;
  p.Nc = 4;
  p.Bw = 18;  // a quadratic transform on a cfa picture codes 16 bits
  p.Fq = 6;
  p.Ppoc = 1;
  p.NLx = 5;
  p.NLy = 1;
  p.Rm = 1;

  // The third component is undecomposed, so the band count is 8 + 8 + 1 + 8 = 25.
  spec.components = {{12, 1, 1, 5, 1}, {12, 1, 1, 5, 1}, {12, 1, 1, 0, 0}, {12, 1, 1, 5, 1}};
  return spec;
}

header_spec preset_nlt() {
  header_spec spec = extension_base();
  ext_block_spec& e = spec.ext;
  e.flags_a = kFlagA7LongHeaders | kFlagA6Unused | kFlagA1Nlt;
  e.flags_b = 0;
  e.long_header_field = 2;  // low bit clear: short headers
  e.unused_field = 3;
  e.nlt.t1 = 1;
  // t2 = 0 selects the exponent form, so g, v and exp_unused are what gets written.
  e.nlt.t2 = 0;
  e.nlt.param_bits = 16;
  e.nlt.bw = 20;
  e.nlt.g = 22;
  e.nlt.v = 0x1234;
  e.nlt.exp_unused = 0xFFFFFFFFFFFFull;

  pih_spec& p = spec.pih;
  p.Lcod = 0x01020304;
  p.Wf = 1920;
  p.Hf = 1080;
  p.Hsl = 16;
  p.Nc = 3;
  p.Bw = 20;
  p.Fq = 8;
  p.Ppoc = 0;
  p.Cpih = 1;
  p.NLx = 5;
  p.NLy = 2;
  p.Qpih = 1;
  p.Rm = 3;

  spec.components = {{12, 1, 1, 0, 0}, {12, 1, 1, 0, 0}, {12, 1, 1, 0, 0}};
  return spec;
}

}  // namespace zorvik::test
