#include "support/test_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/pic_header.h"
#include "dispatch/builds.h"
#include "dispatch/dispatch_table.h"
#include "encoder_kernels/bit_writer.h"
#include "slice/slice_records.h"
#include "zorvik.h"

namespace zorvik::test {

namespace {

// ---------------------------------------------------------------------------
// Forward reversible 5/3 of one sequence through the library's baseline
// analysis kernel (symmetric extension; one sample is its own low band).
void forward_53(const std::vector<i32>& x, std::vector<i32>& low, std::vector<i32>& high) {
  const size_t n = x.size();
  low.assign((n + 1) / 2, 0);
  high.assign(n / 2 + 1, 0);  // room for the kernel even when n = 1
  fdwt53_h_scalar(low.data(), high.data(), x.data(), i32(n));
  high.resize(n / 2);
}

// A 2-D array of coefficients, row-major.
struct grid {
  u32 width = 0, rows = 0;
  std::vector<i32> data;
  grid() = default;
  grid(u32 w, u32 h) : width(w), rows(h), data(size_t(w) * h, 0) {}
  i32& at(u32 x, u32 y) { return data[size_t(y) * width + x]; }
  i32 at(u32 x, u32 y) const { return data[size_t(y) * width + x]; }
};

// Vertical split of every column: low rows, high rows.
void split_vertical(const grid& in, grid& low, grid& high) {
  low = grid(in.width, (in.rows + 1) / 2);
  high = grid(in.width, in.rows / 2);
  std::vector<i32> column(in.rows), l, h;
  for (u32 x = 0; x < in.width; ++x) {
    for (u32 y = 0; y < in.rows; ++y) column[y] = in.at(x, y);
    forward_53(column, l, h);
    for (u32 y = 0; y < low.rows; ++y) low.at(x, y) = l[y];
    for (u32 y = 0; y < high.rows; ++y) high.at(x, y) = h[y];
  }
}

// Horizontal split of every row: low columns, high columns.
void split_horizontal(const grid& in, grid& low, grid& high) {
  low = grid((in.width + 1) / 2, in.rows);
  high = grid(in.width / 2, in.rows);
  std::vector<i32> row(in.width), l, h;
  for (u32 y = 0; y < in.rows; ++y) {
    for (u32 x = 0; x < in.width; ++x) row[x] = in.at(x, y);
    forward_53(row, l, h);
    for (u32 x = 0; x < low.width; ++x) low.at(x, y) = l[x];
    for (u32 x = 0; x < high.width; ++x) high.at(x, y) = h[x];
  }
}

struct band_key {
  u32 v, t;
};

// The bands of one component after the whole-frame analysis: first the
// vertical, then the horizontal split of each 2-D level (NLy of them), then
// horizontal splits of the low band up to NLx levels.
std::vector<std::pair<band_key, grid>> analyse_component(const grid& picture, u32 NLx, u32 NLy, bool undecomposed) {
  std::vector<std::pair<band_key, grid>> bands;
  if (undecomposed) {
    bands.push_back({{0, 0}, picture});
    return bands;
  }
  grid L, H, LL, HL, LH, HH;
  split_vertical(picture, L, H);
  split_horizontal(H, LH, HH);
  split_horizontal(L, LL, HL);
  if (NLy == 1) {
    bands.push_back({{1, 0}, LH});
    bands.push_back({{1, 1}, HH});
    bands.push_back({{0, NLx}, HL});
  } else {
    bands.push_back({{2, 0}, LH});
    bands.push_back({{2, 1}, HH});
    bands.push_back({{0, NLx}, HL});
    grid L2, H2, LH2, HH2, HL2, LL2;
    split_vertical(LL, L2, H2);
    split_horizontal(H2, LH2, HH2);
    split_horizontal(L2, LL2, HL2);
    bands.push_back({{1, 0}, LH2});
    bands.push_back({{1, 1}, HH2});
    bands.push_back({{0, NLx - 1}, HL2});
    LL = LL2;
  }
  for (u32 t = NLx - NLy; t >= 1; --t) {
    grid low, high;
    split_horizontal(LL, low, high);
    bands.push_back({{0, t}, high});
    LL = low;
  }
  bands.push_back({{0, 0}, LL});
  return bands;
}

// ---------------------------------------------------------------------------
// Packet layout tables.

struct entry_desc {
  u32 c, v, t, q;  // component, band, line of the band within the precinct
  u32 packet;
  u32 wgt_index;  // the band's place in the WGT list
  i32 partner;    // entry whose GCLIs predict this one's
  u32 groups;     // width in code groups
  bool undecomposed;
};

struct layout {
  std::vector<entry_desc> entries;
  std::vector<std::vector<u32>> packets;  // entry numbers per packet
  std::vector<band_key> wgt_bands;        // with component in c_of_wgt
  std::vector<u32> wgt_component;
};

u32 band_width_samples(u32 w, u32 v, u32 t, u32 NLx, u32 NLy) {
  const u32 k = v == 0 ? NLx : NLy + 1 - v;
  u32 x = w;
  for (u32 pos = k; pos >= 1; --pos) {
    if (pos == t) return x >> 1;
    x = (x + 1) >> 1;
  }
  return x;  // position 0
}

// Rows of a band when the picture has h lines.
u32 band_rows(u32 h, u32 v, u32 t, u32 NLx, u32 NLy, bool undecomposed) {
  if (undecomposed) return h;
  const u32 half = (h + 1) / 2;
  if (NLy == 1) return v == 0 ? half : h / 2;
  if (v == 2) return h / 2;
  if (v == 0 && t == NLx) return half;
  return v == 0 ? (half + 1) / 2 : half / 2;
}

// Band rows per precinct row: 2 for the level-1 bands of 4-line precincts.
u32 band_row_of(u32 precinct_row, const entry_desc& e, u32 NLx, u32 NLy) {
  if (e.undecomposed) return 2 * precinct_row + e.q;
  const bool doubled = NLy == 2 && (e.v == 2 || (e.v == 0 && e.t == NLx));
  return doubled ? 2 * precinct_row + e.q : precinct_row;
}

// undecomposed_component: the colour-filter-array component without
// decomposition, or Nc when there is none.
layout make_layout(const encoder_settings& s, u32 Nc, const std::vector<u32>& widths, u32 undecomposed_component) {
  layout out;
  auto wgt_of = [&](u32 c, u32 v, u32 t) -> u32 {
    for (u32 i = 0; i < out.wgt_bands.size(); ++i)
      if (out.wgt_component[i] == c && out.wgt_bands[i].v == v && out.wgt_bands[i].t == t) return i;
    out.wgt_bands.push_back({v, t});
    out.wgt_component.push_back(c);
    return u32(out.wgt_bands.size() - 1);
  };
  auto add = [&](u32 c, u32 v, u32 t, u32 q) {
    entry_desc e{};
    e.c = c, e.v = v, e.t = t, e.q = q;
    e.packet = u32(out.packets.size() - 1);
    e.wgt_index = wgt_of(c, v, t);
    e.partner = i32(out.entries.size());
    e.undecomposed = c == undecomposed_component;
    e.groups = ((e.undecomposed ? widths[c] : band_width_samples(widths[c], v, t, s.NLx, s.NLy)) + 3) / 4;
    out.packets.back().push_back(u32(out.entries.size()));
    out.entries.push_back(e);
  };
  auto packet = [&](std::vector<band_key> bands, u32 q) {
    out.packets.emplace_back();
    for (const band_key& b : bands)
      for (u32 c = 0; c < Nc; ++c) add(c, b.v, b.t, q);
  };
  const u32 X = s.NLx;
  if (s.Ppoc == 0 && s.NLy == 1) {
    std::vector<band_key> first;
    for (u32 t = 0; t < X; ++t) first.push_back({0, t});
    packet(first, 0);
    packet({{0, X}}, 0);
    packet({{1, 0}}, 0);
    packet({{1, 1}}, 0);
  } else if (s.Ppoc == 0) {
    std::vector<band_key> first;
    for (u32 t = 0; t + 1 < X; ++t) first.push_back({0, t});
    packet(first, 0);
    packet({{0, X - 1}}, 0);
    packet({{1, 0}}, 0);
    packet({{1, 1}}, 0);
    packet({{0, X}}, 0);
    packet({{2, 0}}, 0);
    packet({{2, 1}}, 0);
    packet({{0, X}}, 1);
    packet({{2, 0}}, 1);
    packet({{2, 1}}, 1);
    // Second lines predict from the first line of their band.
    for (size_t i = 0; i < out.entries.size(); ++i) {
      if (out.entries[i].q == 1) {
        out.entries[i].partner = i32(i) - i32(3 * Nc);
        out.entries[size_t(out.entries[i].partner)].partner = i32(i);
      }
    }
  } else {
    // Ppoc 1: a packet per component of each line; Ppoc 3: a packet per line.
    for (u32 line = 0; line < 2; ++line) {
      if (s.Ppoc == 3) out.packets.emplace_back();
      for (u32 c = 0; c < Nc; ++c) {
        if (s.Ppoc == 1) out.packets.emplace_back();
        if (c == undecomposed_component) {
          add(c, 0, 0, line);  // its one band, a line in each precinct line
          continue;
        }
        const u32 last = line == 0 ? X : 1;
        for (u32 t = 0; t <= last; ++t) add(c, line, t, 0);
      }
    }
    // The two lines of the undecomposed band predict from each other.
    i32 first = -1;
    for (size_t i = 0; i < out.entries.size(); ++i) {
      if (!out.entries[i].undecomposed) continue;
      if (first < 0) {
        first = i32(i);
      } else {
        out.entries[i].partner = first;
        out.entries[size_t(first)].partner = i32(i);
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// GCLI codes.

}  // namespace

u32 gcli_vertical_prediction(u32 T, u32 top, u32 u) {
  const i32 p = i32(std::max(top, T)), hi = p + 15 - i32(T);
  u32 code = 0;
  if (code == u) return u32(p);
  for (i32 step = 1; step <= 32; ++step) {
    for (i32 value : {p - step, p + step}) {
      if (value < i32(T) || value > hi) continue;
      if (++code == u) return u32(value);
    }
  }
  return 255;
}

namespace {

bool vertical_code_of(u32 T, u32 top, u32 g, u32* u) {
  for (u32 code = 0; code < 32; ++code) {
    if (gcli_vertical_prediction(T, top, code) == g) {
      *u = code;
      return true;
    }
  }
  return false;
}

void put_unary(bit_writer& w, u32 u) {
  for (u32 i = 0; i < u; ++i) w.put(1, 1);
  w.put(0, 1);
}

u32 bit_length(u64 v) {
  u32 n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

u32 mix(u32 a, u32 b, u32 c) {
  u32 h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

constexpr u8 kModeUnary = 0x51, kModeVertical = 0x53, kModeSignificance = 0x71, kModeSigVertical = 0x73;

u8 mode_of(gcli_coding coding, u32 seed, u32 row, u32 band) {
  switch (coding) {
    case gcli_coding::raw:
    case gcli_coding::unary: return kModeUnary;
    case gcli_coding::vertical: return kModeVertical;
    case gcli_coding::significance: return kModeSignificance;
    case gcli_coding::significance_vertical: return kModeSigVertical;
    case gcli_coding::mixed: break;
  }
  static constexpr u8 modes[4] = {kModeUnary, kModeVertical, kModeSignificance, kModeSigVertical};
  return modes[mix(seed, row, band) % 4];
}

bool packet_is_raw(gcli_coding coding, u32 seed, u32 row, u32 packet) {
  if (coding == gcli_coding::raw) return true;
  if (coding == gcli_coding::mixed) return mix(seed + 77, row, packet) % 5 == 0;
  return false;
}

struct packet_bits {
  bit_writer sig, gcli, data, sign;
  u64 lane_bits = 0;
};

struct fail {
  std::string* error;
  bool operator()(const std::string& why) const {
    if (error) *error = why;
    return false;
  }
};

bool fixed_configuration(const encoder_settings& s, u32 Bw) {
  return s.NLx == 5 && s.NLy == 1 && s.Ppoc == 1 && Bw == 16 && s.Fq == 4 && s.uniform_quantiser && s.separate_signs &&
         s.slice_height == 64 && s.long_headers;
}

header_spec make_header_spec(const encoder_image& img, const encoder_settings& s, u32 Bw,
                             const std::vector<band_weight>& weights) {
  header_spec spec;
  if (img.cfa) {
    spec = preset_cfa();
    if (!s.cfa_quadratic_nlt) spec.ext.flags_a = kFlagA0Cfa1;
    spec.ext.nlt.bw = 16;
    spec.pih.Qpih = s.uniform_quantiser ? 1 : 0;
    spec.pih.Fs = s.separate_signs ? 1 : 0;
  } else if (s.extension == extension_kind::automatic && fixed_configuration(s, Bw)) {
    spec = preset_fixed_configuration();
  } else {
    spec = preset_nlt();
    spec.ext.flags_a = kFlagA1Nlt | (s.long_headers ? kFlagA7LongHeaders : 0);
    spec.ext.flags_b = 0;
    spec.ext.long_header_field = 1;
    spec.ext.nlt = {};
    spec.ext.nlt.t1 = 1;
    spec.ext.nlt.t2 = 0;
    spec.ext.nlt.param_bits = u8(Bw);
    spec.ext.nlt.bw = u8(Bw);
    spec.ext.nlt.g = 10;
    spec.pih.Qpih = s.uniform_quantiser ? 1 : 0;
    spec.pih.Fs = s.separate_signs ? 1 : 0;
    spec.pih.Cpih = 0;
  }
  pih_spec& p = spec.pih;
  p.Wf = u16(img.cfa ? 2 * img.width : img.width);
  p.Hf = u16(img.cfa ? 2 * img.height - img.cfa_pad_lines : img.height);
  p.Hsl = u16(s.slice_height >> s.NLy);
  p.Nc = u8(img.components);
  p.Bw = u8(Bw);
  p.Fq = u8(s.Fq);
  p.Ppoc = u8(s.Ppoc);
  p.NLx = u8(s.NLx);
  p.NLy = u8(s.NLy);
  p.Rm = u8(s.run_mode & 1);
  if (s.colour_transform) p.Cpih = 1;
  spec.components.clear();
  for (u32 c = 0; c < img.components; ++c) {
    const bool decomposed = !img.cfa || c != 2;
    spec.components.push_back({u8(img.bit_depth), u8(img.chroma_422 && c > 0 ? 2 : 1), 1,
                               u8(img.cfa && decomposed ? s.NLx : 0), u8(img.cfa && decomposed ? s.NLy : 0)});
  }
  spec.extended_cdt = img.cfa;
  spec.bands = weights;
  spec.trailing.clear();
  return spec;
}

void put_be(std::vector<u8>& out, u64 v, u32 bytes) {
  for (u32 i = bytes; i-- > 0;) out.push_back(u8(v >> (8 * i)));
}

// The inputs of one packet for the library's data packer, laid out by the
// encoder's own tables: the packet's entries one after the other.
struct packer_packet {
  std::vector<u8> gclis;
  std::vector<u16> values;  // sign-magnitude, left-aligned with inline signs
  std::vector<entry_position> positions;
  std::vector<u8> bands;
};

// Bytes of a bit writer's stream after its last flush: whole words in
// memory, then the pending bits merged into the word at next.
std::vector<u8> written_bytes(const std::vector<u32>& words, zorvik::bit_writer* w) {
  bit_writer_merge_partial<build_base>(w);
  const size_t bytes = size_t(w->next - words.data()) * 4 + size_t(w->count) / 8;
  std::vector<u8> out(bytes);
  if (bytes > 0) std::memcpy(out.data(), words.data(), bytes);
  return out;
}

// Data and sign sub-packets of one packet through pack_data.
void library_pack(pic_header* header, const packer_packet& packet, const std::vector<u8>& truncation_of_band,
                  std::vector<u8>* data, std::vector<u8>* sign) {
  const size_t groups = packet.gclis.size();
  std::vector<u32> data_words(groups * 5 / 2 + 16, 0), sign_words(groups + 16, 0);
  zorvik::bit_writer dw{data_words.data(), data_words.data() + data_words.size(), 0, 0, 0};
  zorvik::bit_writer sw{sign_words.data(), sign_words.data() + sign_words.size(), 0, 0, 0};
  band_truncations truncations{};
  for (size_t e = 0; e < packet.positions.size(); ++e) {
    header->packet_entries[0][e] = u32(e);
    header->entry_pos[e] = packet.positions[e];
    header->entry_band[e] = packet.bands[e];
    truncations.second[packet.bands[e]] = truncation_of_band[e];
    truncations.first[packet.bands[e]] = truncation_of_band[e];
  }
  header->packet_entries[0][packet.positions.size()] = ~0u;
  header->packet_entry_count[0] = u32(packet.positions.size());
  zorvik::pack_data(header, &dw, packet.gclis.data(), packet.values.data(), truncations, 0, &sw);
  bit_writer_align<build_base>(&sw, false);
  *data = written_bytes(data_words, &dw);
  *sign = written_bytes(sign_words, &sw);
}

// The library's GCLI packer over one precinct, its entries at consecutive
// code-group offsets in the encoder's entry order.
struct gcli_packer {
  std::unique_ptr<pic_header, void (*)(pic_header*)> header{nullptr, pic_header_free};
  std::vector<u32> offsets;  // per entry
  std::vector<u8> gclis, previous;
  u32 groups = 0;
};

bool make_gcli_packer(const layout& lay, gcli_packer* out) {
  for (const entry_desc& e : lay.entries) {
    out->offsets.push_back(out->groups);
    out->groups += e.groups;
  }
  out->header.reset(pic_header_alloc(1, out->groups));
  if (!out->header) return false;
  pic_header* h = out->header.get();
  h->flags = 0;
  h->profile = 0;
  for (size_t e = 0; e < lay.entries.size(); ++e) {
    const entry_desc& d = lay.entries[e];
    const u32 o = out->offsets[e];
    h->entry_pos[e] = {o, 4 * o, d.groups};
    h->entry_band[e] = u8(18 * d.c + 6 * d.v + d.t);
    h->entry_partner[e] = u8(d.partner);
    // A significance group ends after every eighth GCLI and at the line's end.
    for (u32 i = 0; i < d.groups; ++i)
      h->sig_group_size[o + i] = u8(i % 8 == 7 ? 8 : i + 1 == d.groups ? d.groups % 8 : 0);
  }
  for (size_t p = 0; p < lay.packets.size(); ++p) {
    for (size_t k = 0; k < lay.packets[p].size(); ++k) h->packet_entries[p][k] = lay.packets[p][k];
    h->packet_entries[p][lay.packets[p].size()] = ~0u;
    h->packet_entry_count[p] = u32(lay.packets[p].size());
  }
  out->gclis.assign(out->groups, 0);
  out->previous.assign(out->groups, 0);
  return true;
}

// Significance and GCLI sub-packets of packet p through pack_gcli: one
// stream, the flags first and byte-aligned, then the codes; sig_length is
// where the encoder's tables say the flags end.
void library_gcli_pack(gcli_packer& packer, u32 p, bool raw, bool slice_start, const std::vector<u8>& T,
                       const std::vector<u8>& previous_T, const std::vector<u8>& mode, const layout& lay,
                       size_t sig_length, std::vector<u8>* sig, std::vector<u8>* gcli) {
  band_truncations truncations{};
  u8 previous_truncations[kMaxBands] = {}, band_modes[kMaxBands] = {};
  for (const entry_desc& e : lay.entries) {
    const u32 band = 18 * e.c + 6 * e.v + e.t;
    truncations.first[band] = truncations.second[band] = T[e.wgt_index];
    previous_truncations[band] = previous_T[e.wgt_index];
    band_modes[band] = mode[e.wgt_index];
  }
  packet_record packets[kMaxPackets] = {};
  packets[p].raw = raw ? 1 : 0;
  std::vector<u8> scratch(packer.groups + 32, 0);
  std::vector<u32> words(packer.groups + 16, 0);
  zorvik::bit_writer w{words.data(), words.data() + words.size(), 0, 0, 0};
  zorvik::pack_gcli(packer.header.get(), &w, scratch.data(), slice_start ? nullptr : packer.previous.data(),
                    packer.gclis.data(), nullptr, nullptr, previous_truncations, truncations, band_modes, packets, p);
  const std::vector<u8> stream = written_bytes(words, &w);
  const size_t split = std::min(sig_length, stream.size());
  sig->assign(stream.begin(), stream.begin() + i64(split));
  gcli->assign(stream.begin() + i64(split), stream.end());
}

}  // namespace

const coded_band* encoded_frame::band(u32 c, u32 v, u32 t) const {
  for (const coded_band& b : bands)
    if (b.component == c && b.v == v && b.t == t) return &b;
  return nullptr;
}

encoder_image make_test_image(u32 width, u32 height, u32 bit_depth, u32 components, bool chroma_422, u32 seed,
                              bool smooth) {
  encoder_image img;
  img.width = width;
  img.height = height;
  img.bit_depth = bit_depth;
  img.components = components;
  img.chroma_422 = chroma_422;
  img.planes.resize(components);
  const u32 max = (1u << bit_depth) - 1;
  u32 state = seed * 2654435761u + 12345;
  for (u32 c = 0; c < components; ++c) {
    const u32 w = img.component_width(c);
    img.planes[c].resize(size_t(w) * height);
    for (u32 y = 0; y < height; ++y) {
      for (u32 x = 0; x < w; ++x) {
        state = state * 1664525u + 1013904223u;
        u32 value;
        if (smooth) {
          const u64 ramp = (u64(x) * 7 + u64(y) * 5 + c * 31) * (max + 1) / (7 * u64(w) + 5 * u64(height) + 100);
          const i64 noise = i64((state >> 24) % 9) - 4;
          value = u32(std::clamp<i64>(i64(ramp) + noise * i64(max > 255 ? max / 255 : 1), 0, max));
        } else {
          value = (state >> 8) & max;
        }
        img.at(c, x, y) = u16(value);
      }
    }
  }
  return img;
}

bool encode_image(const encoder_image& img, const encoder_settings& s, encoded_frame* out, std::string* error) {
  const fail failed{error};
  const u32 Nc = img.components;
  // A quadratic transform on a colour-filter-array picture codes 16 bits,
  // whatever Bw the header states.
  const u32 Bw = img.cfa && s.cfa_quadratic_nlt ? 16 : s.Bw ? s.Bw : img.bit_depth;
  if (img.cfa) {
    if (Nc != 4 || img.chroma_422 || (s.Ppoc != 1 && s.Ppoc != 3) || s.NLy != 1)
      return failed("colour-filter array: 4 components, Ppoc 1 or 3, NLy 1");
    if (img.height % 2 || img.cfa_pad_lines > 3) return failed("colour-filter array: even height, pad lines 0 to 3");
  }
  const u32 undecomposed = img.cfa ? 2 : Nc;
  if (Nc < 1 || Nc > 4) return failed("components must be 1 to 4");
  if (img.bit_depth < 1 || img.bit_depth > 16) return failed("bit depth must be 1 to 16");
  if (Bw < img.bit_depth || Bw > 32) return failed("Bw must lie in [bit depth, 32]");
  if (s.NLy < 1 || s.NLy > 2 || s.NLx < s.NLy || s.NLx > 5) return failed("unsupported NLx, NLy");
  if (s.Ppoc != 0 && !((s.Ppoc == 1 || s.Ppoc == 3) && s.NLy == 1))
    return failed("Ppoc must be 0, or 1 or 3 with NLy 1");
  if (s.library_gcli_packer) {
    if (s.coding != gcli_coding::raw && s.coding != gcli_coding::significance &&
        s.coding != gcli_coding::significance_vertical)
      return failed("the library's GCLI packer writes raw and significance codings only");
    if (s.coding == gcli_coding::significance_vertical && (s.run_mode & 1))
      return failed("the library's GCLI packer writes vertical significance with run mode 0 only");
  }
  if (s.colour_transform && (Nc < 3 || img.chroma_422 || img.cfa))
    return failed("the colour transform needs three or more components, 4:4:4, no colour-filter array");
  // The colour differences take one bit more than Bw; keep them in 32 bits.
  if (s.colour_transform && Bw > 30) return failed("the colour transform needs Bw up to 30");
  const u32 ph = 1u << s.NLy;
  if (s.slice_height == 0 || s.slice_height % ph || s.slice_height > 64) return failed("bad slice height");
  if (img.height <= ph || img.width < (1u << s.NLx) || img.width > 32767 || img.height > 32767)
    return failed("bad picture size");
  if (img.planes.size() != Nc) return failed("one plane per component");
  for (u32 c = 0; c < Nc; ++c)
    if (img.planes[c].size() != size_t(img.component_width(c)) * img.height) return failed("plane size");

  *out = encoded_frame{};
  out->settings = s;
  out->width = img.width;
  out->height = img.height;
  out->bit_depth = img.bit_depth;
  out->components = Nc;
  out->Bw = Bw;
  out->chroma_422 = img.chroma_422;
  out->cfa = img.cfa;
  out->cfa_pad_lines = img.cfa_pad_lines;

  // Samples at the internal precision, centred on zero; with the colour
  // transform components 0 to 2 become Y, Cb and Cr of the shifted R, G, B.
  std::vector<u32> widths(Nc);
  std::vector<grid> pictures;
  pictures.reserve(Nc);
  const i32 mid = i32(1u << (img.bit_depth - 1));
  for (u32 c = 0; c < Nc; ++c) {
    widths[c] = img.component_width(c);
    grid& picture = pictures.emplace_back(widths[c], img.height);
    for (u32 y = 0; y < img.height; ++y)
      for (u32 x = 0; x < widths[c]; ++x)
        picture.at(x, y) = i32(u32(i32(img.at(c, x, y)) - mid) << (Bw - img.bit_depth));
  }
  if (s.colour_transform) {
    for (u32 y = 0; y < img.height; ++y) {
      for (u32 x = 0; x < img.width; ++x) {
        const i32 R = pictures[0].at(x, y), G = pictures[1].at(x, y), B = pictures[2].at(x, y);
        pictures[0].at(x, y) = (R + 2 * G + B) >> 2;
        pictures[1].at(x, y) = B - G;
        pictures[2].at(x, y) = R - G;
      }
    }
  }

  // Forward transform of every component.
  std::vector<std::vector<std::pair<band_key, grid>>> analysed(Nc);
  for (u32 c = 0; c < Nc; ++c) {
    analysed[c] = analyse_component(pictures[c], s.NLx, s.NLy, c == undecomposed);
    for (auto& [key, g] : analysed[c]) {
      coded_band b;
      b.component = c, b.v = key.v, b.t = key.t, b.width = g.width, b.rows = g.rows;
      b.value.assign(g.data.size(), 0);
      b.T.assign(g.data.size(), 0);
      b.m.assign(g.data.size(), 0);
      out->bands.push_back(std::move(b));
    }
  }
  auto band_grid = [&](u32 c, u32 v, u32 t) -> const grid& {
    for (auto& [key, g] : analysed[c])
      if (key.v == v && key.t == t) return g;
    std::abort();
  };
  auto coded = [&](u32 c, u32 v, u32 t) -> coded_band& {
    for (coded_band& b : out->bands)
      if (b.component == c && b.v == v && b.t == t) return b;
    std::abort();
  };

  const layout lay = make_layout(s, Nc, widths, undecomposed);
  const u32 Nb = u32(lay.wgt_bands.size());
  for (u32 i = 0; i < Nb; ++i) {
    const band_key& k = lay.wgt_bands[i];
    const u32 c = lay.wgt_component[i];
    const grid& g = band_grid(c, k.v, k.t);
    const u32 width = c == undecomposed ? widths[c] : band_width_samples(widths[c], k.v, k.t, s.NLx, s.NLy);
    if (band_rows(img.height, k.v, k.t, s.NLx, s.NLy, c == undecomposed) != g.rows || width != g.width)
      return failed("band table disagrees with the analysis");
  }
  std::vector<band_weight> weights(Nb);
  for (u32 i = 0; i < Nb; ++i) weights[i] = {0, u8(i)};
  if (s.weights) {
    if (s.weights->size() != Nb) return failed("weights must list every band");
    weights = *s.weights;
  }
  out->spec = make_header_spec(img, s, Bw, weights);
  out->band_count = Nb;
  for (u32 i = 0; i < Nb; ++i)
    out->wgt_bands.push_back(18 * lay.wgt_component[i] + 6 * lay.wgt_bands[i].v + lay.wgt_bands[i].t);
  for (const std::vector<u32>& entries : lay.packets) out->packet_entries.push_back(u32(entries.size()));
  for (const entry_desc& e : lay.entries) out->entry_groups.push_back(e.groups);
  out->packets_per_precinct = u32(lay.packets.size());
  out->short_headers = u64(Nc) * img.width < 32768 && !s.long_headers && s.Ppoc == 0;
  const u32 ldat_bits = out->short_headers ? 15 : 20;
  const u32 lcnt_bits = out->short_headers ? 13 : 20;
  const u32 ls_bits = out->short_headers ? 11 : 15;

  const written_header header = write_main_header(out->spec);
  std::vector<u8>& bytes = out->bytes;
  bytes.assign(header.bytes.begin(), header.bytes.begin() + i64(header.header_length));
  out->header_length = header.header_length;

  std::unique_ptr<pic_header, void (*)(pic_header*)> packer_header(nullptr, pic_header_free);
  if (s.library_data_packer) {
    packer_header.reset(pic_header_alloc(1, 64));
    if (!packer_header) return failed("out of memory");
    packer_header->flags = (s.uniform_quantiser ? u32{PIC_FLAG_QPIH} : 0u) | (s.separate_signs ? u32{PIC_FLAG_FS} : 0u);
    packer_header->profile = 0;
  }

  gcli_packer library_gclis;
  if (s.library_gcli_packer && !make_gcli_packer(lay, &library_gclis)) return failed("out of memory");
  std::vector<u8> previous_T(Nb, 0);

  const u32 precinct_rows = (img.height + ph - 1) / ph;
  const u32 rows_per_slice = s.slice_height / ph;
  std::vector<std::vector<u8>> previous_gclis(lay.entries.size());
  for (size_t e = 0; e < lay.entries.size(); ++e) previous_gclis[e].assign(lay.entries[e].groups, 0);

  for (u32 row = 0; row < precinct_rows; ++row) {
    if (row % rows_per_slice == 0) {
      out->slice_offsets.push_back(bytes.size());
      put_be(bytes, 0xFF20, 2);
      put_be(bytes, 4, 2);
      put_be(bytes, row / rows_per_slice, 2);
    }
    const bool slice_start = row % rows_per_slice == 0;
    precinct_quantisation qr{s.Q, s.R};
    if (s.quantisation_of) qr = s.quantisation_of(row);

    std::vector<u8> T(Nb), mode(Nb);
    for (u32 i = 0; i < Nb; ++i) {
      const i32 d = i32(qr.Q) - i32(weights[i].G);
      const u32 r = weights[i].P < qr.R ? 1 : 0;
      T[i] = d >= 1 ? u8(std::min<i32>(d - i32(r), 15)) : 0;
      mode[i] = mode_of(s.coding, s.seed, row, i);
    }

    std::vector<std::vector<u8>> gclis(lay.entries.size());
    std::vector<u8> body;
    for (u32 p = 0; p < lay.packets.size(); ++p) {
      const bool raw = packet_is_raw(s.coding, s.seed, row, p);
      packet_bits pb;
      packer_packet library;
      std::vector<u8> library_truncations;
      for (u32 e_index : lay.packets[p]) {
        const entry_desc& e = lay.entries[e_index];
        const u32 Tb = T[e.wgt_index];
        const grid& g = band_grid(e.c, e.v, e.t);
        coded_band& cb = coded(e.c, e.v, e.t);
        const u32 band_row = band_row_of(row, e, s.NLx, s.NLy);
        const bool real_row = band_row < g.rows;

        // Magnitudes at the coded precision and the GCLI each group needs.
        std::vector<u64> magnitude(size_t(e.groups) * 4, 0);
        std::vector<u8> negative(size_t(e.groups) * 4, 0);
        std::vector<u32> needed(e.groups, Tb);
        for (u32 i = 0; i < e.groups; ++i) {
          u64 any = 0;
          for (u32 k = 0; k < 4; ++k) {
            const u32 x = 4 * i + k;
            if (!real_row || x >= g.width) continue;
            const i64 value = g.at(x, band_row);
            magnitude[4 * i + k] = u64(value < 0 ? -value : value) >> s.Fq;
            negative[4 * i + k] = value < 0;
            any |= magnitude[4 * i + k] >> Tb;
          }
          const u32 planes = bit_length(any);
          if (planes > 15) return failed("a code group needs more than 15 bit-planes");
          needed[i] = Tb + planes;
        }

        // Mode, with the fall-back at a slice start when the reference would
        // be the previous precinct.
        u8 m = raw ? 0 : mode[e.wgt_index];
        const bool from_previous = e.partner >= i32(e_index);
        if (slice_start && (m & 3) == 3 && from_previous) m = u8((m & ~2) | 1);
        const std::vector<u8>& top_source =
            from_previous ? previous_gclis[size_t(e.partner)] : gclis[size_t(e.partner)];
        auto top = [&](u32 i) -> u32 { return i < top_source.size() ? top_source[i] : 0; };

        std::vector<u8> final_gcli(e.groups);
        if (m == 0) {
          for (u32 i = 0; i < e.groups; ++i) {
            if (needed[i] > 15) return failed("raw GCLI above 15");
            final_gcli[i] = u8(needed[i]);
            pb.gcli.put(needed[i], 4);
          }
        } else if (m == kModeUnary) {
          for (u32 i = 0; i < e.groups; ++i) {
            final_gcli[i] = u8(needed[i]);
            put_unary(pb.gcli, needed[i] - Tb);
          }
        } else if (m == kModeVertical) {
          for (u32 i = 0; i < e.groups; ++i) {
            u32 u;
            if (!vertical_code_of(Tb, top(i), needed[i], &u)) return failed("GCLI outside the prediction range");
            final_gcli[i] = u8(needed[i]);
            put_unary(pb.gcli, u);
          }
        } else {
          const bool vertical = m == kModeSigVertical;
          const bool run_zero = (s.run_mode & 1) != 0;
          for (u32 first = 0; first < e.groups; first += 8) {
            const u32 last = std::min(first + 8, e.groups);
            auto predicted = [&](u32 i) -> u32 { return !vertical || run_zero ? Tb : std::max(top(i), Tb); };
            bool flag = true;
            for (u32 i = first; i < last; ++i) flag = flag && needed[i] <= predicted(i);
            pb.sig.put(flag ? 1 : 0, 1);
            for (u32 i = first; i < last; ++i) {
              if (flag) {
                final_gcli[i] = u8(predicted(i));
              } else if (vertical) {
                u32 u;
                if (!vertical_code_of(Tb, top(i), needed[i], &u)) return failed("GCLI outside the prediction range");
                final_gcli[i] = u8(needed[i]);
                put_unary(pb.gcli, u);
              } else {
                final_gcli[i] = u8(needed[i]);
                put_unary(pb.gcli, needed[i] - Tb);
              }
            }
          }
        }

        // Magnitudes and signs.
        for (u32 i = 0; i < e.groups; ++i) {
          const u32 gcli = final_gcli[i];
          const u32 planes = gcli > Tb ? gcli - Tb : 0;
          if (planes > 15) return failed("a code group needs more than 15 bit-planes");
          u32 v[4] = {0, 0, 0, 0};
          for (u32 k = 0; k < 4 && planes > 0; ++k) {
            const u64 a = magnitude[4 * i + k];
            if (s.uniform_quantiser) {
              const u64 q = (a * ((u64{2} << planes) - 1) + (u64{1} << gcli)) >> (gcli + 1);
              v[k] = u32(std::min<u64>(q, (u64{1} << planes) - 1));
            } else {
              v[k] = u32(a >> Tb);
            }
          }
          if (planes > 0) {
            const u32 n = s.separate_signs ? planes : planes + 1;
            for (u32 bit = 0; bit < n; ++bit) {
              for (u32 k = 0; k < 4; ++k) {
                const bool sign_bit = !s.separate_signs && bit == 0;
                const u32 value = sign_bit ? (v[k] != 0 && negative[4 * i + k]) : (v[k] >> (n - 1 - bit)) & 1;
                pb.data.put(value, 1);
              }
            }
            pb.lane_bits += n;
            if (s.separate_signs)
              for (u32 k = 0; k < 4; ++k)
                if (v[k] != 0) pb.sign.put(negative[4 * i + k], 1);
          }
          if (s.library_data_packer) {
            if (gcli > 15) return failed("the data packer takes GCLIs up to 15");
            for (u32 k = 0; k < 4; ++k) {
              const u32 a = u32(magnitude[4 * i + k]);
              const u32 sign = v[k] != 0 && negative[4 * i + k] ? 0x8000u : 0u;
              const u32 form = s.separate_signs ? a : gcli > 0 ? (a << (15 - gcli)) & 0x7FFF : 0;
              library.values.push_back(u16(sign | form));
            }
            library.gclis.push_back(u8(gcli));
          }
          for (u32 k = 0; k < 4; ++k) {
            const u32 x = 4 * i + k;
            if (!real_row || x >= g.width) continue;
            const size_t at = size_t(band_row) * g.width + x;
            cb.value[at] = negative[4 * i + k] ? -i32(v[k]) : i32(v[k]);
            cb.T[at] = u8(Tb);
            cb.m[at] = u8(planes);
          }
        }
        gclis[e_index] = final_gcli;
        if (s.library_data_packer) {
          const u32 offset = u32(library.gclis.size()) - e.groups;
          library.positions.push_back({offset, 4 * offset, e.groups});
          library.bands.push_back(u8(18 * e.c + 6 * e.v + e.t));
          library_truncations.push_back(u8(Tb));
        }
      }
      if (pb.lane_bits % 2) pb.data.put(0, 4);
      pb.sig.pad_to_byte();
      pb.gcli.pad_to_byte();
      pb.data.pad_to_byte();
      pb.sign.pad_to_byte();
      std::vector<u8> data_bytes = pb.data.bytes(), sign_bytes = pb.sign.bytes();
      if (s.library_data_packer)
        library_pack(packer_header.get(), library, library_truncations, &data_bytes, &sign_bytes);
      std::vector<u8> sig_bytes = pb.sig.bytes(), gcli_bytes = pb.gcli.bytes();
      if (s.library_gcli_packer) {
        for (u32 e_index : lay.packets[p])
          std::copy(gclis[e_index].begin(), gclis[e_index].end(),
                    library_gclis.gclis.begin() + i64(library_gclis.offsets[e_index]));
        library_gcli_pack(library_gclis, p, raw, slice_start, T, previous_T, mode, lay, sig_bytes.size(), &sig_bytes,
                          &gcli_bytes);
      }
      const u64 ldat = data_bytes.size(), lcnt = gcli_bytes.size(), ls = sign_bytes.size();
      if (ldat >> ldat_bits || lcnt >> lcnt_bits || ls >> ls_bits)
        return failed("a sub-packet too long for its header field");
      bit_writer head;
      head.put(raw ? 1 : 0, 1);
      head.put(ldat, ldat_bits);
      head.put(lcnt, lcnt_bits);
      head.put(ls, ls_bits);
      head.pad_to_byte();
      const std::vector<u8>* parts[] = {&head.bytes(), &sig_bytes, &gcli_bytes, &data_bytes, &sign_bytes};
      for (const std::vector<u8>* part : parts) body.insert(body.end(), part->begin(), part->end());
    }
    previous_gclis = gclis;
    previous_T = T;
    if (s.library_gcli_packer) std::swap(library_gclis.previous, library_gclis.gclis);

    if (body.size() >= (1u << 24)) return failed("precinct too long");
    out->precinct_offsets.push_back(bytes.size());
    bit_writer precinct;
    precinct.put(body.size(), 24);
    precinct.put(qr.Q, 8);
    precinct.put(qr.R, 8);
    for (u32 i = 0; i < Nb; ++i) {
      const u8 m = mode[i];
      precinct.put((m & 0x20) ? 1 : 0, 1);
      precinct.put((m & 0x02) ? 1 : 0, 1);
    }
    precinct.pad_to_byte();
    bytes.insert(bytes.end(), precinct.bytes().begin(), precinct.bytes().end());
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
  put_be(bytes, 0xFF11, 2);  // end of codestream

  // Lcod: the codestream's length, in the first field after Lpih.
  const size_t lcod = header.pih_offset + 4;
  for (u32 i = 0; i < 4; ++i) bytes[lcod + i] = u8(bytes.size() >> (24 - 8 * i));
  out->spec.pih.Lcod = u32(bytes.size());
  return true;
}

}  // namespace zorvik::test

namespace zorvik::test {
namespace {

enum class raw_kind { plane8, plane16, uyvy8, v210, uyvy10, s210, yuv444, uyv444, s410, argb, bgra, rgb8 };

struct raw_format {
  raw_kind kind;
  u32 components;  // 0: planar YUV, 3 or 4 planes by format
  u32 bit_depth;   // 0: the picture's
  bool chroma_422;
};

// The sixteen output formats by code.
bool raw_format_of(u32 format, raw_format* f) {
  static const raw_format table[16] = {
      {raw_kind::argb, 3, 8, false},    {raw_kind::uyvy8, 3, 8, true},    {raw_kind::plane8, 1, 8, false},
      {raw_kind::v210, 3, 10, true},    {raw_kind::bgra, 3, 8, false},    {raw_kind::plane16, 1, 0, false},
      {raw_kind::plane16, 3, 0, false}, {raw_kind::v210, 3, 10, true},    {raw_kind::plane8, 3, 8, false},
      {raw_kind::uyvy10, 3, 10, true},  {raw_kind::uyv444, 3, 10, false}, {raw_kind::yuv444, 3, 10, false},
      {raw_kind::rgb8, 3, 8, false},    {raw_kind::s210, 3, 10, true},    {raw_kind::s410, 3, 10, false},
      {raw_kind::plane16, 4, 0, false},
  };
  if (format >= 16) return false;
  *f = table[format];
  return true;
}

bool planar(raw_kind k) { return k == raw_kind::plane8 || k == raw_kind::plane16; }
bool rgb_kind(raw_kind k) { return k == raw_kind::argb || k == raw_kind::bgra || k == raw_kind::rgb8; }

u64 line_bytes(u32 format, u32 width) { return 4 * u64{zorvik_get_default_line_stride_private(format, width)}; }

// Width of plane c of a planar picture.
u32 plane_width(const packed_picture& p, u32 c) { return p.chroma_422 && c > 0 && c < 3 ? (p.width + 1) / 2 : p.width; }

}  // namespace

size_t packed_picture_size(const packed_picture& p) {
  raw_format f;
  if (!raw_format_of(p.format, &f) || p.width == 0 || p.height == 0) return 0;
  if (!planar(f.kind)) return size_t(line_bytes(p.format, p.width) * p.height);
  u64 size = 0;
  for (u32 c = 0; c < f.components; ++c) size += line_bytes(p.format, plane_width(p, c)) * p.height;
  return size_t(size);
}

bool image_from_packed(const packed_picture& p, const std::vector<u8>& bytes, encoder_image* out, bool* rgb,
                       std::string* error) {
  raw_format f;
  if (!raw_format_of(p.format, &f)) {
    *error = "unknown format code " + std::to_string(p.format);
    return false;
  }
  const size_t size = packed_picture_size(p);
  if (size == 0 || bytes.size() != size) {
    *error = "the picture holds " + std::to_string(bytes.size()) + " bytes, the format needs " + std::to_string(size);
    return false;
  }
  const u32 depth = f.bit_depth != 0 ? f.bit_depth : p.bit_depth;
  if (depth < 1 || depth > 16) {
    *error = "bit depth " + std::to_string(depth) + " outside 1 to 16";
    return false;
  }
  encoder_image img;
  img.width = p.width;
  img.height = p.height;
  img.bit_depth = depth;
  img.components = f.components;
  img.chroma_422 = planar(f.kind) ? p.chroma_422 && f.components >= 3 : f.chroma_422;
  img.planes.resize(img.components);
  for (u32 c = 0; c < img.components; ++c) img.planes[c].resize(size_t(img.component_width(c)) * p.height);
  const i32 mid = i32{1} << (depth - 1);
  // Unsigned samples again: the readers' mid-level added back (shift 0).
  const auto store = [&](u32 c, u32 y, const std::vector<i32>& line, u32 n) {
    for (u32 x = 0; x < n; ++x) img.at(c, x, y) = u16(line[x] + mid);
  };
  const u32 w = p.width;
  std::vector<i32> line[3] = {std::vector<i32>(w + 16), std::vector<i32>(w + 16), std::vector<i32>(w + 16)};
  i32* lines[3] = {line[0].data(), line[1].data(), line[2].data()};
  if (planar(f.kind)) {
    const u8* plane = bytes.data();
    for (u32 c = 0; c < f.components; ++c) {
      const u32 pw = plane_width(p, c);
      const u64 stride = line_bytes(p.format, pw);
      for (u32 y = 0; y < p.height; ++y) {
        const u8* src = plane + stride * y;
        if (f.kind == raw_kind::plane8) {
          dispatch_call(kernel_dispatch_table::read_plane_u8, lines[0], src, 0u, i32(pw));
        } else {
          dispatch_call(kernel_dispatch_table::read_plane_u16, lines[0], reinterpret_cast<const u16*>(src), 0u, i32(pw),
                        depth);
        }
        store(c, y, line[0], pw);
      }
      plane += stride * p.height;
    }
  } else {
    const u64 stride = line_bytes(p.format, w);
    for (u32 y = 0; y < p.height; ++y) {
      const u8* src = bytes.data() + stride * y;
      switch (f.kind) {
        case raw_kind::uyvy8: dispatch_call(kernel_dispatch_table::read_uyvy8, lines, src, 0u, i32(w)); break;
        case raw_kind::v210: dispatch_call(kernel_dispatch_table::read_v210, lines, src, 0u, i32(w)); break;
        case raw_kind::uyvy10: dispatch_call(kernel_dispatch_table::read_uyvy10, lines, src, 0u, i32(w)); break;
        case raw_kind::s210: dispatch_call(kernel_dispatch_table::read_s210, lines, src, 0u, i32(w)); break;
        case raw_kind::yuv444: dispatch_call(kernel_dispatch_table::read_yuv10_444, lines, src, 0u, i32(w), 0); break;
        case raw_kind::uyv444: dispatch_call(kernel_dispatch_table::read_yuv10_444, lines, src, 0u, i32(w), 1); break;
        case raw_kind::s410: dispatch_call(kernel_dispatch_table::read_s410, lines, src, 0u, i32(w)); break;
        case raw_kind::argb: dispatch_call(kernel_dispatch_table::read_argb, lines, src, 0u, i32(w), 0); break;
        case raw_kind::bgra: dispatch_call(kernel_dispatch_table::read_argb, lines, src, 0u, i32(w), 1); break;
        case raw_kind::rgb8: dispatch_call(kernel_dispatch_table::read_rgb8, lines, src, 0u, i32(w)); break;
        default: break;
      }
      if (rgb_kind(f.kind)) {
        // The inverse of the readers' reversible colour transform, exact.
        for (u32 x = 0; x < w; ++x) {
          const i32 g = line[0][x] - ((line[1][x] + line[2][x]) >> 2);
          img.at(0, x, y) = u16(line[2][x] + g + mid);
          img.at(1, x, y) = u16(g + mid);
          img.at(2, x, y) = u16(line[1][x] + g + mid);
        }
        continue;
      }
      // An odd last pixel of the pair packings is not read: it repeats its
      // left neighbour (V210 reads it, with its Cb).
      const u32 luma = f.kind == raw_kind::v210 || !img.chroma_422 ? w : w / 2 * 2;
      // (A line of one pixel has no neighbour: mid-grey.)
      if (luma < w) line[0][w - 1] = w > 1 ? line[0][w - 2] : 0;
      if (img.chroma_422 && f.kind != raw_kind::v210 && w % 2 != 0) {
        line[1][w / 2] = w > 1 ? line[1][w / 2 - 1] : 0;
        line[2][w / 2] = w > 1 ? line[2][w / 2 - 1] : 0;
      }
      if (f.kind == raw_kind::v210 && w % 2 != 0) line[2][w / 2] = w > 1 ? line[2][w / 2 - 1] : 0;
      for (u32 c = 0; c < 3; ++c) store(c, y, line[c], img.component_width(c));
    }
  }
  if (rgb != nullptr) *rgb = rgb_kind(f.kind);
  *out = std::move(img);
  return true;
}

}  // namespace zorvik::test
