// Main-header parser: SOC, CAP (with the capability extension), PIH (with the
// extension block), CDT, WGT and COM segments, checked in a fixed order so
// that the first failing check decides the code.
#include "decoder/header_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/ret_codes.h"
#include "decoder/extension_signature.h"
#include "decoder/layout.h"
#include "slice/bitreader.h"

namespace zorvik {
namespace {

constexpr u16 kMarkerSOC = 0xFF10;
constexpr u16 kMarkerCAP = 0xFF50;
constexpr u16 kMarkerPIH = 0xFF12;
constexpr u16 kMarkerCDT = 0xFF13;
constexpr u16 kMarkerWGT = 0xFF14;
constexpr u16 kMarkerCOM = 0xFF15;

// An offset from the start of the codestream, not a length: the signature begins at byte 6, A is
// byte 22, B is byte 23 and the reserved bytes are 24 to 37.
constexpr u64 kExtensionHeaderEnd = 38;  // signature, bytes A and B, 14 reserved
constexpr u32 kPihFixedBytes = 24;       // PIH fields after Lpih
// Lpih counts its own two bytes, so this is 2 + 24.
constexpr u32 kPihLengthWithoutBlock = 26;
// The part of the group after its first 24 bits (4 + 4 + 8 + 8); both forms read by read_nlt_group
// fill exactly these 72 bits.
constexpr u32 kNltGroupTailBits = 72;
constexpr u32 kNltGroupBits = 96;

// Flag bits of extension byte A and byte B.
constexpr u8 kA_LongHeaders = 0x80;
constexpr u8 kA_Unused2 = 0x40;
// Adds no field to the extension block; it only sets a picture flag.
constexpr u8 kA_Bit5 = 0x20;
constexpr u8 kA_PrecinctField = 0x10;
constexpr u8 kA_Unused1 = 0x08;
constexpr u8 kA_NltGroup = 0x02;
constexpr u8 kA_CfaFlag1 = 0x01;
constexpr u8 kB_CfaFlag2 = 0x80;
constexpr u8 kB_CfaFlag3 = 0x40;
constexpr u8 kB_MustBeZero = 0x3F;

// Byte access that knows how many bytes may be read.
struct byte_range {
  const u8* cs;
  u64 size;

  // Subtracting only after offset <= size is known keeps the test free of wraparound, even for a
  // huge offset or length. The accessors below do not check, so callers ask here first.
  bool holds(u64 offset, u64 length) const { return offset <= size && length <= size - offset; }
  u8 u8_at(u64 offset) const { return cs[offset]; }
  u16 u16_at(u64 offset) const { return static_cast<u16>((cs[offset] << 8) | cs[offset + 1]); }
  u32 u32_at(u64 offset) const { return (static_cast<u32>(u16_at(offset)) << 16) | u16_at(offset + 2); }
  // A bit reader over [offset, size), bounded to `cap` bytes. Past its end it
  // reads zero bits, so callers check with holds() that their fields lie
  // within the range first.
  bitreader bits_from(u64 offset, u64 cap) const {
    bitreader br;
    // An offset beyond the range gives an empty reader placed at the end instead of a wrapped
    // size.
    const u64 available = offset <= size ? size - offset : 0;
    bitreader_init(&br, cs + std::min(offset, size), static_cast<i32>(std::min(available, cap)));
    return br;
  }
};

// Bit reader that counts what it consumes, for fields of any width.
struct counted_bits {
  bitreader br;
  u64 consumed = 0;

  u32 read(u32 n) {
    consumed += n;
    return n == 0 ? 0 : bitreader_read(&br, n);
  }
  void skip(u32 n) {
    // One read delivers at most 32 bits, so 72 bits are skipped as 32, 32 and 8.
    while (n > 0) {
      const u32 step = std::min<u32>(n, 32);
      read(step);
      n -= step;
    }
  }
};

// Stays all zero when the CAP payload is empty or zero, so tests of a and b then see no flags.
struct extension_header {
  bool present = false;
  u8 a = 0;
  u8 b = 0;
};

// Fields of PIH that the later steps need besides what lands in the record.
struct pih_fields {
  u64 offset = 0;  // of the PIH marker
  u32 Lpih = 0;
  u64 Hsl = 0;
  u32 NLx = 0;
  u32 NLy = 0;
};

ret_code check_soc_and_cap(const byte_range& in, u32* Lcap) {
  if (!in.holds(0, 2)) return RC_HEADER_TRUNCATED;
  if (in.u16_at(0) != kMarkerSOC) return RC_NO_SOC;
  if (!in.holds(2, 2)) return RC_HEADER_TRUNCATED;
  if (in.u16_at(2) != kMarkerCAP) return RC_NO_CAP;
  if (!in.holds(4, 2)) return RC_HEADER_TRUNCATED;
  *Lcap = in.u16_at(4);
  // Lcap includes its own two bytes; a smaller value would wrap the subtraction of 2 in
  // read_extension_header.
  if (*Lcap < 2) return RC_BAD_LCAP;
  return 0;
}

ret_code read_extension_header(const byte_range& in, u32 Lcap, extension_header* ext) {
  const u64 cap_bytes = Lcap - 2;
  if (!in.holds(6, cap_bytes)) return RC_HEADER_TRUNCATED;
  bool any_nonzero = false;
  for (u64 i = 0; i < cap_bytes; ++i) any_nonzero |= in.u8_at(6 + i) != 0;
  // An empty or all-zero payload is a valid header without an extension: ext->present stays false
  // and no extension block is read.
  if (!any_nonzero) return 0;

  if (cap_bytes < kExtSignatureLength) return RC_CAPABILITY_TOO_SHORT;
  if (!in.holds(0, kExtensionHeaderEnd)) return RC_HEADER_TRUNCATED;
  if (std::memcmp(in.cs + 6, kExtSignature, kExtSignatureLength) != 0) return RC_BAD_EXT_SIGNATURE;
  ext->present = true;
  ext->a = in.u8_at(22);
  ext->b = in.u8_at(23);
  if (ext->b & kB_MustBeZero) return RC_CAPABILITY_UNSUPPORTED;
  for (u64 i = 24; i < kExtensionHeaderEnd; ++i) {
    if (in.u8_at(i) != 0) return RC_CAPABILITY_UNSUPPORTED;
  }
  return 0;
}

ret_code read_pih(const byte_range& in, u32 Lcap, pic_header* h, pih_fields* pih) {
  // The CAP payload starts at byte 6 and has Lcap - 2 bytes, which puts PIH at Lcap + 4; with Lcap
  // = 34 that is byte 38.
  const u64 p = static_cast<u64>(Lcap) + 4;
  pih->offset = p;
  if (!in.holds(p, 2)) return RC_HEADER_TRUNCATED;
  if (in.u16_at(p) != kMarkerPIH) return RC_NO_PIH;
  if (!in.holds(p + 2, 2)) return RC_HEADER_TRUNCATED;
  pih->Lpih = in.u16_at(p + 2);
  const u64 q = p + 4;
  // This one check covers every fixed field read below, up to q + 23.
  if (!in.holds(q, kPihFixedBytes)) return RC_HEADER_TRUNCATED;

  h->Lcod = in.u32_at(q);
  h->Wf = in.u16_at(q + 8);
  h->Hf = in.u16_at(q + 10);
  const u32 Cw = in.u16_at(q + 12);
  pih->Hsl = in.u16_at(q + 14);
  h->Nc = in.u8_at(q + 16);
  const u32 Ng = in.u8_at(q + 17);
  const u32 Ss = in.u8_at(q + 18);
  h->Bw = in.u8_at(q + 19);
  const u8 fq_br = in.u8_at(q + 20);
  const u8 fslc_ppoc_cpih = in.u8_at(q + 21);
  const u8 levels = in.u8_at(q + 22);
  const u8 coding = in.u8_at(q + 23);

  h->Fq = fq_br >> 4;
  const u32 Br = fq_br & 0x0F;
  const u32 Fslc = fslc_ppoc_cpih >> 7;
  h->Ppoc = (fslc_ppoc_cpih >> 4) & 0x07;
  const u32 Cpih = fslc_ppoc_cpih & 0x0F;
  pih->NLx = levels >> 4;
  pih->NLy = levels & 0x0F;
  // Level counts are stored plus one. They are still unchecked 4-bit values here; check_limits
  // narrows them later, before the layout is derived.
  h->NLx_plus_1 = pih->NLx + 1;
  h->NLy_plus_1 = pih->NLy + 1;
  h->precinct_height = 1u << pih->NLy;
  // Hsl counts precincts, so 32 with NLy = 1 gives 64 lines. Even the largest inputs, 65535 << 15,
  // fit 32 bits.
  h->slice_height = static_cast<u32>(pih->Hsl << pih->NLy);
  const u32 Lh = coding >> 7;
  const u32 Rl = (coding >> 6) & 1;
  const u32 Qpih = (coding >> 4) & 3;
  const u32 Fs = (coding >> 2) & 3;
  const u32 Rm = coding & 3;

  // Rm is absent from this test: any value passes and only its low bit is kept. Fs and Qpih are
  // held to 0 or 1, so the low-bit tests below see their whole value.
  const bool supported =
      Cw == 0 && Ng == 4 && Ss == 8 && Br == 4 && Cpih <= 1 && Fslc == 0 && Fs <= 1 && Lh == 0 && Rl == 0 && Qpih <= 1;
  if (!supported) return RC_PIH_UNSUPPORTED;

  h->Cpih = static_cast<u8>(Cpih);
  h->profile = 0;
  // The bits are only ORed in below, so values left in the record must be cleared first.
  h->flags &= ~(PIC_FLAG_S_TRANSFORM | PIC_FLAG_QPIH | PIC_FLAG_FS | PIC_FLAG_RM);
  h->flags |= PIC_FLAG_VERTICAL_PREDICTION;
  if (Qpih & 1) h->flags |= PIC_FLAG_QPIH;
  if (Fs & 1) h->flags |= PIC_FLAG_FS;
  if (Rm & 1) h->flags |= PIC_FLAG_RM;
  return 0;
}

// The 96-bit non-linear-transform group.
ret_code read_nlt_group(counted_bits* in, pic_header* h) {
  const u32 t1 = in->read(4);
  const u32 t2 = in->read(4);
  h->nlt_param_bits = in->read(8);
  h->nlt_bw = in->read(8);
  // With t1 = 0 there is no transform and t2 may hold anything; with t1 = 1 only types 0 to 2
  // exist.
  if (t1 > 1 || (t1 == 1 && t2 > 2)) return RC_NLT_TYPE_INVALID;
  // The number of low bits between the two precisions: 16 and 10 give d = 6. The mask keeps the
  // shifts below 32 when the difference is negative or large.
  const u32 d = (h->nlt_bw - h->nlt_param_bits) & 31;
  const bool transform = t1 == 1;

  // Types 1 and 2 use the long form of the 72-bit tail: 13 + 2 + 18 + 18 + 16 + 5 bits.
  if (transform && (t2 == 1 || t2 == 2)) {
    const u32 x = in->read(13);
    const u32 m = in->read(2);
    const u32 p1 = in->read(18);
    const u32 p2 = in->read(18);
    const u32 p3 = in->read(16);
    in->skip(5);
    // Clears the low d bits: with d = 6, x = 1000 becomes 960.
    const u32 x_cleared = x & ~((1u << d) - 1u);
    // One row per value of m; as m has two bits, it cannot index outside the table.
    const u32 params[4][7] = {
        {0, p3, 0, p1, 0, p2, 0},
        {x_cleared, p3, 0, p1, 0, p2, 0},
        {x_cleared, p3, 0, p1, 0, p2, 0},
        {0, 0, 0, 65536, 0, 65536, x_cleared},
    };
    std::memcpy(h->nlt_param, params[m], sizeof h->nlt_param);
    // The stored type follows m, not t2: only m = 1 gives type 1.
    h->nlt_type = m == 1 ? 1 : 2;
    h->nlt_gamma = 2.0;
    h->nlt_present = 1;
    return 0;
  }

  // The short form, for type 0 or no transform: 8 + 16 + 48 bits, again 72, so the fields after
  // the group start at the same bit in either form.
  const u32 g = in->read(8);
  const u32 v = in->read(16);
  in->skip(48);
  if (transform) {
    // The gamma is coded in tenths: 22 means 2.2.
    h->nlt_gamma = g / 10.0;
    h->nlt_param[0] = v << d;
    h->nlt_type = static_cast<i32>(t2);
    h->nlt_present = 1;
  } else {
    h->nlt_gamma = 1.0;
    h->nlt_param[0] = 0;
    // No transform. nlt_present is left as it was, which is why the caller must have cleared the
    // extension fields.
    h->nlt_type = -1;
  }
  return 0;
}

// Bits of the extension block: each flag adds a field of fixed width, so the
// block's extent is known before any of it is read.
u32 extension_block_bits(const extension_header& ext) {
  u32 bits = 0;
  if (ext.a & kA_LongHeaders) bits += 2;
  if (ext.a & kA_Unused2) bits += 2;
  if (ext.a & kA_PrecinctField) bits += 4 + kNltGroupTailBits;
  if (ext.a & kA_Unused1) bits += 1;
  if (ext.a & kA_NltGroup) bits += kNltGroupBits;
  if (ext.a & kA_CfaFlag1) bits += 1;
  if (ext.b & kB_CfaFlag2) bits += 1;
  if (ext.b & kB_CfaFlag3) bits += 1;
  return bits;
}

// Reads the extension block after the fixed PIH fields; returns its length in
// whole bytes through block_bytes. The bit reader would read zeros past the
// given bytes, so a block that does not lie wholly within them is reported as
// truncated before any field is read.
ret_code read_extension_block(const byte_range& in, const extension_header& ext, const pih_fields& pih, pic_header* h,
                              u32* block_bytes) {
  const u64 start = pih.offset + 4 + kPihFixedBytes;
  const u64 length = (extension_block_bits(ext) + 7) / 8;
  if (!in.holds(start, length)) return RC_HEADER_TRUNCATED;
  counted_bits bits{in.bits_from(start, length)};
  // The fields carry no tags: their position follows from the flags before them, so the order of
  // these tests is the order in the block.
  if (ext.a & kA_LongHeaders) {
    if (bits.read(2) & 1) h->flags |= PIC_FLAG_LONG_HEADERS;
  }
  if (ext.a & kA_Unused2) bits.skip(2);
  if (ext.a & kA_Bit5) h->flags |= PIC_FLAG_EXT_A5;
  if (ext.a & kA_PrecinctField) {
    if (bits.read(4) & 1) return RC_EXT_PRECINCT_FIELD;
    bits.skip(kNltGroupTailBits);
  }
  if (ext.a & kA_Unused1) bits.skip(1);
  if (ext.a & kA_NltGroup) {
    const ret_code rc = read_nlt_group(&bits, h);
    if (rc < 0) return rc;
  }
  if (ext.a & kA_CfaFlag1) h->cfa_flag1 = bits.read(1);
  if (ext.b & kB_CfaFlag2) h->cfa_flag2 = bits.read(1);
  if (ext.b & kB_CfaFlag3) h->cfa_flag3 = bits.read(1);
  *block_bytes = static_cast<u32>((bits.consumed + 7) / 8);
  return 0;
}

// The three flags must agree, whether they were read from the block or left at their cleared
// value; a mixture is refused.
ret_code check_cfa_flags(pic_header* h) {
  const bool all_zero = h->cfa_flag1 == 0 && h->cfa_flag2 == 0 && h->cfa_flag3 == 0;
  const bool all_one = h->cfa_flag1 == 1 && h->cfa_flag2 == 1 && h->cfa_flag3 == 1;
  if (!all_zero && !all_one) return RC_CFA_FLAGS_MIXED;
  h->cfa = all_one ? 2 : 0;
  return 0;
}

// Outside the non-linear-transform and colour-filter-array pictures only one
// fixed configuration is decoded.
bool is_accepted_configuration(const pic_header& h, const extension_header& ext, const pih_fields& pih) {
  // Pictures of these two kinds skip the fixed configuration, and their sizes and depths are
  // bounded by check_limits instead.
  if (h.nlt_present == 1 || h.cfa != 0) return true;
  return (h.flags & PIC_FLAG_LONG_HEADERS) && (h.flags & PIC_FLAG_EXT_A5) && (ext.a & 0x0F) == 0x0F &&
         (ext.b & 0xC0) == 0xC0 && pih.NLx == 5 && pih.NLy == 1 && h.Ppoc == 1 && h.Bw == 16 && h.Fq == 4 &&
         (h.flags & PIC_FLAG_QPIH) && (h.flags & PIC_FLAG_FS) && h.slice_height == 64;
}

ret_code read_cdt(const byte_range& in, u64 o, const pih_fields& pih, pic_header* h, u32* Lcdt) {
  if (!in.holds(o, 2)) return RC_HEADER_TRUNCATED;
  if (in.u16_at(o) != kMarkerCDT) return RC_NO_CDT;
  if (!in.holds(o + 2, 2)) return RC_HEADER_TRUNCATED;
  *Lcdt = in.u16_at(o + 2);
  // The third byte holds the component's own level counts. For three components Lcdt is 8 without
  // it and 11 with it.
  const u32 bytes_per_component = h->cfa_flag3 ? 3 : 2;
  if (*Lcdt != ((bytes_per_component * h->Nc + 2) & 0xFFFF)) return RC_BAD_LCDT;

  const u64 body_bytes = static_cast<u64>(bytes_per_component) * h->Nc;
  if (!in.holds(o + 4, body_bytes)) return RC_HEADER_TRUNCATED;
  bitreader br = in.bits_from(o + 4, body_bytes);
  u32 sx_of_component1 = 1;
  for (u32 c = 0; c < h->Nc; ++c) {
    const u32 B = bitreader_read(&br, 8);
    const u32 sx = bitreader_read(&br, 4);
    const u32 sy = bitreader_read(&br, 4);
    if (sx < 1 || sx > 2 || sy != 1) return RC_SAMPLING_UNSUPPORTED;
    // The layout gives component 0 the full width, the fourth component
    // component 1's width, and component 2 component 1's width: a factor
    // that says otherwise would be decoded as if it were 1.
    if (c == 0 && sx != 1) return RC_SAMPLING_UNSUPPORTED;
    if (c == 2 && sx_of_component1 == 1 && sx != 1) return RC_SAMPLING_UNSUPPORTED;
    if (c == 3 && sx != sx_of_component1) return RC_SAMPLING_UNSUPPORTED;
    if (h->cfa_flag3) {
      const u32 e1 = bitreader_read(&br, 4);
      const u32 e2 = bitreader_read(&br, 4);
      // Nc is not bounded until check_limits, so more components than the array holds can reach
      // this loop.
      if (c < kMaxComponents) h->no_decomposition[c] = (e1 == 0 && e2 == 0) ? 1 : 0;
      // With per-component levels, component 2 must have none and the others must repeat the
      // counts of PIH.
      if (c == 2) {
        if (e1 != 0 || e2 != 0) return RC_CDT_COMPONENT2_DECOMPOSED;
      } else if (e1 != pih.NLx || e2 != pih.NLy) {
        return RC_CDT_LEVELS_DIFFER;
      }
    }
    if (c == 0) {
      h->Bc = B;
    } else if (B != h->Bc) {
      return RC_BIT_DEPTHS_DIFFER;
    }
    if (c == 1) {
      sx_of_component1 = sx;
      if (sx == 2) h->flags |= PIC_FLAG_CHROMA_422;
    }
    // Comes after the depth check, so a component that fails both reports the differing depth.
    if (c == 2 && sx_of_component1 == 2 && sx != 2) return RC_CHROMA_422_MISMATCH;
  }
  return 0;
}

// Turns the size of the filter-array picture into that of its component planes. The height is
// first padded to a multiple of 4: 1082 gets 2 lines and becomes 542. Limits and layout work on
// the halved size, so this must run before both.
void apply_cfa_geometry(pic_header* h) {
  if (!h->cfa) {
    h->cfa_pad_lines = 0;
    return;
  }
  h->cfa_pad_lines = (4 - h->Hf % 4) % 4;
  h->Hf = (h->Hf + h->cfa_pad_lines) / 2;
  h->Wf = h->Wf / 2;
}

// Bounds what the layout and the slice decoders rely on; it has to pass before
// pic_header_derive_layout is called.
ret_code check_limits(const pic_header& h, const pih_fields& pih) {
  const u64 slice_height = pih.Hsl << pih.NLy;
  const bool cfa = h.cfa != 0;
  if (h.Nc < 1 || h.Nc > 4 || (cfa && h.Nc != 4)) return RC_LIMIT_UNSUPPORTED;
  // With no horizontal level the lines would have no width, and the vertical
  // levels may not outnumber the horizontal ones.
  if (pih.NLx < 1 || pih.NLx > 5) return RC_LIMIT_UNSUPPORTED;
  if (pih.NLy < 1 || pih.NLy > 2 || pih.NLx < pih.NLy) return RC_LIMIT_UNSUPPORTED;
  // The colour-filter-array layout and reconstruction assume 2-line precincts.
  if (cfa && pih.NLy != 1) return RC_LIMIT_UNSUPPORTED;
  if (slice_height < 1 || slice_height > 64) return RC_LIMIT_UNSUPPORTED;
  if (h.Bc < 1 || h.Bc > 16) return RC_LIMIT_UNSUPPORTED;
  if (h.Bw > 32 || h.Bw < h.Bc) return RC_LIMIT_UNSUPPORTED;
  if (h.Fq > 24) return RC_LIMIT_UNSUPPORTED;
  if (slice_height % h.precinct_height != 0) return RC_LIMIT_UNSUPPORTED;
  // The picture must be taller than one precinct.
  if (h.Hf <= h.precinct_height) return RC_LIMIT_UNSUPPORTED;
  // Each level halves the width, so five levels need at least 32 samples.
  if (h.Wf < (1u << pih.NLx)) return RC_LIMIT_UNSUPPORTED;
  return 0;
}

// Needs Nb and wgt_band from the derived layout: the segment has a gain and a priority byte per
// band, in wgt_band order, and no band numbers of its own.
ret_code read_wgt(const byte_range& in, u64 w, pic_header* h) {
  if (!in.holds(w, 2)) return RC_HEADER_TRUNCATED;
  if (in.u16_at(w) != kMarkerWGT) return RC_NO_WGT;
  if (!in.holds(w + 2, 2)) return RC_HEADER_TRUNCATED;
  if (in.u16_at(w + 2) != 2 * h->Nb + 2) return RC_BAD_LWGT;
  std::memset(h->G, 0, sizeof h->G);
  // kMaxBands marks a band without a priority, as valid ones end at kMaxBands - 1.
  std::memset(h->P, kMaxBands, sizeof h->P);
  if (!in.holds(w + 4, 2ull * h->Nb)) return RC_HEADER_TRUNCATED;
  for (u32 i = 0; i < h->Nb; ++i) {
    const u32 b = h->wgt_band[i];
    h->G[b] = in.u8_at(w + 4 + 2 * i);
    h->P[b] = in.u8_at(w + 5 + 2 * i);
    if (h->P[b] > kMaxBands - 1) return RC_PRIORITY_OUT_OF_RANGE;
  }
  // Builds the inverse of P, with 0xFF for a free priority. Every P was range-checked in the loop
  // above, before it serves as an index here, and a slot already taken means two bands share a
  // priority.
  std::memset(h->band_of_priority, 0xFF, sizeof h->band_of_priority);
  for (u32 i = 0; i < h->Nb; ++i) {
    const u32 b = h->wgt_band[i];
    if (h->band_of_priority[h->P[b]] != 0xFF) return RC_PRIORITY_SHARED;
    h->band_of_priority[h->P[b]] = static_cast<u8>(b);
  }
  return 0;
}

// Skips COM segments; returns the offset of the first other marker.
ret_code skip_comments(const byte_range& in, u64* e) {
  for (;;) {
    if (!in.holds(*e, 2)) return RC_HEADER_TRUNCATED;
    if (in.u16_at(*e) != kMarkerCOM) return 0;
    if (!in.holds(*e + 2, 2)) return RC_HEADER_TRUNCATED;
    *e += 2 + static_cast<u64>(in.u16_at(*e + 2));
  }
}

}  // namespace

// Fields are stored as they are read, so after a negative code the record is partly overwritten,
// and *record may already be a new one.
i32 jxs_parse_main_header(pic_header** record, const u8* cs, u64 size) {
  const byte_range in{cs, size};
  pic_header* h = *record;

  u32 Lcap = 0;
  ret_code rc = check_soc_and_cap(in, &Lcap);
  if (rc < 0) return rc;
  extension_header ext;
  if ((rc = read_extension_header(in, Lcap, &ext)) < 0) return rc;

  pih_fields pih;
  if ((rc = read_pih(in, Lcap, h, &pih)) < 0) return rc;
  u32 block_bytes = 0;
  if (ext.present) {
    if ((rc = read_extension_block(in, ext, pih, h, &block_bytes)) < 0) return rc;
  }
  if ((rc = check_cfa_flags(h)) < 0) return rc;
  // Without an extension block_bytes is 0 and Lpih must be exactly 26.
  if (pih.Lpih != kPihLengthWithoutBlock + block_bytes) return RC_BAD_LPIH;
  // Has to precede the comparison below, which then demands nlt_bw = 16 for these pictures.
  if ((h->nlt_type == 1 || h->nlt_type == 2) && h->cfa) h->Bw = 16;
  if (h->nlt_present == 1 && h->nlt_bw != h->Bw) return RC_NLT_BW_MISMATCH;
  if (!is_accepted_configuration(*h, ext, pih)) return RC_CODESTREAM_UNSUPPORTED;

  // Lpih does not count the marker, hence the 2: PIH at 38 with Lpih = 26 puts CDT at 66.
  const u64 cdt_offset = pih.offset + 2 + pih.Lpih;
  u32 Lcdt = 0;
  if ((rc = read_cdt(in, cdt_offset, pih, h, &Lcdt)) < 0) return rc;
  apply_cfa_geometry(h);
  if ((rc = check_limits(*h, pih)) < 0) return rc;

  if ((rc = pic_header_derive_layout(record)) != 0) return rc;
  // The layout step may have freed the old record and put a larger one in its place, so the
  // earlier pointer must not be used from here on.
  h = *record;

  const u64 wgt_offset = cdt_offset + Lcdt + 2;
  if ((rc = read_wgt(in, wgt_offset, h)) < 0) return rc;
  // Marker, length and two bytes per band; read_wgt has checked that Lwgt agrees.
  u64 end = wgt_offset + 4 + 2ull * h->Nb;
  if ((rc = skip_comments(in, &end)) < 0) return rc;
  // The offset is returned as a signed 32-bit value, where a larger one would look like an error
  // code.
  if (end > static_cast<u64>(INT32_MAX)) return RC_HEADER_TRUNCATED;
  return static_cast<i32>(end);
}

}  // namespace zorvik
