/*
 * Encodes a test image into RDD35 slices and keeps the quantised values, truncation positions and
 * plane counts a decoder should arrive at. rdd35_encode transforms all precinct rows into bands
 * first, then codes them in order, because vertical prediction needs the GCLIs chosen for the row
 * before. Each packet is built in separate bit writers, since its length fields precede data whose
 * size is known only afterwards. rdd35_fill_header then describes the same frame to the decoder.
 */
#include "support/rdd35_writer.h"

#include <algorithm>
#include <cstdlib>

#include "decoder/layout.h"

namespace zorvik::test {

namespace {

// MSB-first bit writer.
struct bits_out {
  std::vector<u8> bytes;
  size_t count = 0;  // bits written
  // Writes the low n bits of value, highest first, and opens a zeroed byte at each byte boundary.
  // put(5, 3) on an empty writer leaves 10100000.
  void put(u64 value, u32 n) {
    for (u32 i = n; i-- > 0;) {
      if (count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= u8(0x80u >> (count % 8));
      ++count;
    }
  }
  // Copies bit by bit, because this writer may stand in the middle of a byte. Unused bits in the
  // other's last byte are not copied.
  void append(const bits_out& other) {
    for (size_t i = 0; i < other.count; ++i) put((other.bytes[i / 8] >> (7 - i % 8)) & 1, 1);
  }
  void pad_to(u32 multiple) {
    while (count % multiple != 0) put(0, 1);
  }
};

// One level of forward 5/3 analysis of x (n samples): low ceil(n / 2), high
// floor(n / 2), symmetric extension at both ends.
void analyse(const std::vector<i32>& x, std::vector<i32>& low, std::vector<i32>& high) {
  const i64 n = static_cast<i64>(x.size());
  // Mirrors about the end samples without repeating them: index -1 reads 1, and index n reads n -
  // 2.
  auto at = [&](i64 i) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return x[size_t(i)];
  };
  high.assign(size_t(n / 2), 0);
  low.assign(size_t((n + 1) / 2), 0);
  for (i64 i = 0; i < n / 2; ++i) high[size_t(i)] = at(2 * i + 1) - ((at(2 * i) + at(2 * i + 2)) >> 1);
  // Here the edge value is repeated: -1 reads 0, and m reads m - 1. A one-sample line has no high
  // band, and the zero returned leaves its sample unchanged.
  auto h = [&](i64 i) {
    const i64 m = static_cast<i64>(high.size());
    if (m == 0) return 0;
    if (i < 0) i = -i - 1;
    if (i >= m) i = 2 * m - 1 - i;
    return high[size_t(i)];
  };
  for (i64 i = 0; i < (n + 1) / 2; ++i) low[size_t(i)] = at(2 * i) + ((h(i - 1) + h(i) + 2) >> 2);
}

// NLx levels of one line: band 0 the coarsest low band, then the high bands
// from the coarsest to the finest.
std::vector<std::vector<i32>> analyse_line(std::vector<i32> x, u32 NLx) {
  std::vector<std::vector<i32>> bands(NLx + 1);
  // Works from the finest level down, each round splitting the low band of the last. Eight samples
  // at NLx 2 leave bands of 2, 2 and 4.
  for (u32 level = NLx; level >= 1; --level) {
    std::vector<i32> low, high;
    analyse(x, low, high);
    bands[level] = high;
    x = low;
  }
  bands[0] = x;
  return bands;
}

u32 bit_length(u64 v) {
  u32 n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Writes |d| ones, a closing zero and a sign bit, so -2 becomes 1101. Zero has no sign bit and 15
// no closing zero; callers keep |d| within 15.
void put_signed_unary(bits_out& w, i32 d) {
  const u32 k = u32(d < 0 ? -d : d);
  if (k == 0) {
    w.put(0, 1);
    return;
  }
  for (u32 i = 0; i < k; ++i) w.put(1, 1);
  if (k < 15) w.put(0, 1);
  w.put(d < 0 ? 1 : 0, 1);
}

// The packets of the progression and their levels.
void make_packets(rdd35_frame& f) {
  const rdd35_settings& s = f.settings;
  const u32 NLx = s.NLx, Nc = f.components;
  auto entry = [&](u32 c, u32 line, u32 t, u32 level) { return rdd35_entry{c, line, t, 18 * c + 6 * line + t, level}; };
  f.packets.clear();
  f.packet_level.clear();
  // Four packets result: for each line, the positions below NLx and then position NLx alone, with
  // the components interleaved inside each position. Only the first packet has level 0.
  if (s.Ppoc == 0) {
    for (u32 line = 0; line < 2; ++line) {
      for (u32 part = 0; part < 2; ++part) {
        const u32 level = line == 0 && part == 0 ? 0 : 1;
        std::vector<rdd35_entry> p;
        const u32 first = part == 0 ? 0 : NLx, last = part == 0 ? NLx - 1 : NLx;
        for (u32 t = first; t <= last; ++t)
          for (u32 c = 0; c < Nc; ++c) p.push_back(entry(c, line, t, level));
        f.packets.push_back(p);
        f.packet_level.push_back(level);
      }
    }
    return;
  }
  for (u32 line = 0; line < 2; ++line) {
    std::vector<rdd35_entry> p;
    for (u32 c = 0; c < Nc; ++c) {
      for (u32 t = 0; t <= NLx; ++t) p.push_back(entry(c, line, t, line == 1 || t == NLx ? 1 : 0));
      if (s.Ppoc == 1) {
        f.packets.push_back(p);
        f.packet_level.push_back(line);
        p.clear();
      }
    }
    if (s.Ppoc == 3) {
      f.packets.push_back(p);
      f.packet_level.push_back(line);
    }
  }
}

u8 gain_of(const rdd35_settings& s, u32 b) { return b < s.gains.size() ? s.gains[b] : 0; }
u8 priority_of(const rdd35_settings& s, u32 b) { return b < s.priorities.size() ? s.priorities[b] : u8(b); }

// GCLIs of a band line under horizontal prediction from `start`: each at
// least what its group needs and within 15 of the one before. False when the
// second group cannot be reached from the start value.
bool predicted_gclis(const std::vector<u32>& needed, u32 start, std::vector<u32>& out) {
  const size_t n = needed.size();
  std::vector<i64> floor(n);
  // Walks backwards so that a large need raises the groups before it early enough. Needs of 0, 5,
  // 30 give floors of 0, 15, 30, which steps of 15 can climb from a start of 0.
  for (size_t i = n; i-- > 0;) {
    floor[i] = needed[i];
    if (i + 1 < n) floor[i] = std::max<i64>(floor[i], floor[i + 1] - 15);
  }
  out.assign(n, 0);
  if (n == 0) return true;
  // The first group takes the start value whatever it needs, and the caller writes no code for it.
  out[0] = start;
  for (size_t i = 1; i < n; ++i) {
    const i64 v = std::max<i64>(floor[i], i64(out[i - 1]) - 15);
    // Can fail only at the second group, as the floors already keep later rises within 15.
    if (v > i64(out[i - 1]) + 15) return false;
    out[i] = u32(v);
  }
  return true;
}

}  // namespace

// Follows the same halving as analyse: the high band gets the rounded-down half, and the
// rounded-up half goes on. A width of 7 at NLx 2 gives 2, 2 and 3 samples for t = 0, 1, 2, which
// add up to 7.
u32 rdd35_band_samples(u32 w, u32 NLx, u32 t) {
  u32 x = w;
  for (u32 level = NLx; level >= 1; --level) {
    if (level == t) return x / 2;
    x = (x + 1) / 2;
  }
  return x;
}

// Works on a local frame and moves it out only at the end, so *out is untouched when false is
// returned. error may be null.
bool rdd35_encode(const encoder_image& img, const rdd35_settings& s, rdd35_frame* out, std::string* error) {
  auto failed = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (s.NLx < 1 || s.NLx > 5) return failed("NLx out of range");
  if (s.slice_height == 0 || s.slice_height % 2 != 0) return failed("slice height");
  rdd35_frame f;
  f.settings = s;
  f.width = img.width;
  f.height = img.height;
  f.bit_depth = img.bit_depth;
  f.components = img.components;
  f.chroma_422 = img.chroma_422;
  f.Bw = s.Bw != 0 ? s.Bw : img.bit_depth;
  make_packets(f);
  const u32 rows = f.precinct_rows();
  const u32 Nc = f.components;

  // The two lines of every precinct row of every component, centred at the
  // internal precision, S-transformed when asked, then analysed.
  // bands[row][c][line][t]
  std::vector<std::vector<std::vector<std::vector<std::vector<i32>>>>> bands(rows);
  for (u32 row = 0; row < rows; ++row) {
    bands[row].resize(Nc);
    for (u32 c = 0; c < Nc; ++c) {
      const u32 w = f.component_width(c);
      std::vector<i32> line[2];
      for (u32 k = 0; k < 2; ++k) {
        const u32 y = std::min(2 * row + k, f.height - 1);
        line[k].resize(w);
        for (u32 x = 0; x < w; ++x) {
          const i32 centred = i32(img.at(c, x, y)) - (1 << (img.bit_depth - 1));
          // Multiplies instead of shifting because centred can be negative. Bw must not be less
          // than the bit depth.
          line[k][x] = centred * (1 << (f.Bw - img.bit_depth));
        }
      }
      if (s.s_transform) {
        for (u32 x = 0; x < w; ++x) {
          const i32 a = line[0][x], b = line[1][x];
          // The second line becomes the difference and the first the average rounded down: 7 and 4
          // give d = 3 and 4 - ((1 - 3) >> 1) = 5.
          const i32 d = a - b;
          line[0][x] = b - ((1 - d) >> 1);
          line[1][x] = d;
        }
      }
      for (u32 k = 0; k < 2; ++k) bands[row][c].push_back(analyse_line(line[k], s.NLx));
    }
  }

  f.coded.assign(rows, {});
  // GCLIs of each entry in the previous precinct of the slice, for vertical prediction.
  std::vector<std::vector<std::vector<u32>>> previous(f.packets.size());
  std::vector<u8> slice_bytes;
  bits_out slice;
  for (u32 row = 0; row < rows; ++row) {
    const bool slice_start = (2 * row) % s.slice_height == 0;
    // A new slice closes the one before it, padded to whole bytes; the last slice is closed after
    // the loop.
    if (slice_start && row > 0) {
      slice.pad_to(8);
      f.slices.push_back(slice.bytes);
      slice = bits_out{};
    }
    rdd35_precinct_choice choice = s.choice_of ? s.choice_of(row) : rdd35_precinct_choice{};
    // The first precinct of a slice must not predict from the slice above, whose GCLIs are still
    // held in previous. The changed M is also the one written to the precinct header.
    if (slice_start && choice.M == 3) choice.M = 2;
    u32 mode = choice.M;
    if (s.prediction_flag && mode != 0) mode += 16;
    if (choice.Q > 15) return failed("Q above 15");
    if (choice.M > 15) return failed("M above 15");
    f.coded[row].resize(f.packets.size());
    bits_out packets_out;
    for (size_t p = 0; p < f.packets.size(); ++p) {
      bits_out gcli_bits, data_bits;
      u64 lane_bits = 0;
      previous[p].resize(f.packets[p].size());
      for (size_t i = 0; i < f.packets[p].size(); ++i) {
        const rdd35_entry& e = f.packets[p][i];
        const std::vector<i32>& band = bands[row][e.component][e.line][e.position];
        const u32 samples = u32(band.size());
        const u32 groups = (samples + 3) / 4;
        const u32 G = gain_of(s, e.band), P = priority_of(s, e.band);
        // T2 is the truncation used for coding, and T1 is the floor for prediction. With Q 8, G 2
        // and R 5, a band of priority 3 gets T1 = T2 = 5, while priority 7 gets T2 = 6. A gain of
        // Q or more gives 0 for both.
        const u32 T1 = choice.Q > G ? std::min<u32>(choice.Q - G - 1, 15) : 0;
        const u32 T2 = choice.Q > G ? std::min<u32>(choice.Q - G - (P < choice.R ? 1 : 0), 15) : 0;
        std::vector<u64> magnitude(size_t(groups) * 4, 0);
        std::vector<u8> negative(size_t(groups) * 4, 0);
        std::vector<u32> needed(groups, T2);
        for (u32 g = 0; g < groups; ++g) {
          u64 any = 0;
          for (u32 k = 0; k < 4; ++k) {
            const u32 x = 4 * g + k;
            if (x >= samples) continue;
            const i64 v = band[x];
            magnitude[4 * g + k] = u64(v < 0 ? -v : v) >> s.Fq;
            negative[4 * g + k] = v < 0;
            any |= magnitude[4 * g + k] >> T2;
          }
          // One plane count covers all four samples, so it follows their OR. With T2 = 2,
          // magnitudes 5, 0, 19, 1 shift to 1, 0, 4, 0, which needs 3 planes and a GCLI of 5.
          const u32 planes = bit_length(any);
          if (planes > 15) return failed("a code group needs more than 15 bit-planes");
          needed[g] = T2 + planes;
        }
        std::vector<u32> gcli(groups, 0);
        std::vector<u32>& above = previous[p][i];
        const u32 base_mode = mode & 15;
        if (mode == 0) {
          for (u32 g = 0; g < groups; ++g) {
            if (needed[g] > 15) return failed("raw GCLI above 15");
            gcli[g] = needed[g];
            gcli_bits.put(needed[g], 4);
          }
        } else if (base_mode == 2) {
          // Start value 0; under flag bit 2 the GCLIs run above T1.
          const u32 floor = mode == 18 ? T1 : 0;
          std::vector<u32> relative(groups);
          for (u32 g = 0; g < groups; ++g) relative[g] = needed[g] > floor ? needed[g] - floor : 0;
          std::vector<u32> chosen;
          if (!predicted_gclis(relative, 0, chosen)) return failed("horizontal prediction cannot reach a GCLI");
          for (u32 g = 0; g < groups; ++g) {
            gcli[g] = floor + chosen[g];
            if (g > 0) put_signed_unary(gcli_bits, i32(chosen[g]) - i32(chosen[g - 1]));
          }
        } else if (base_mode == 3) {
          if (above.size() != groups) return failed("vertical prediction without a precinct above");
          for (u32 g = 0; g < groups; ++g) {
            const u32 top = mode == 19 ? std::max(T1, above[g]) : above[g];
            // A GCLI can fall by at most 15 per precinct, so it may stay above the need: with 20
            // above and a need of 0 it becomes 5, coded as -15.
            const i64 v = std::max<i64>(needed[g], i64(top) - 15);
            if (v > i64(top) + 15) return failed("vertical prediction cannot reach a GCLI");
            gcli[g] = u32(v);
            put_signed_unary(gcli_bits, i32(v) - i32(top));
          }
        } else {
          return failed("a coding mode without a rule");
        }
        // Keeps the GCLIs actually coded, not those needed, since they are what a decoder has for
        // predicting the next precinct.
        above = gcli;

        rdd35_coded_line coded;
        coded.value.assign(samples, 0);
        coded.T.assign(samples, u8(T2));
        coded.m.assign(samples, 0);
        for (u32 g = 0; g < groups; ++g) {
          const u32 planes = gcli[g] > T2 ? gcli[g] - T2 : 0;
          if (planes > 15) return failed("a code group with more than 15 bit-planes");
          if (planes == 0) continue;
          u32 v[4] = {0, 0, 0, 0};
          for (u32 k = 0; k < 4; ++k) {
            const u64 a = magnitude[4 * g + k];
            if (s.uniform_quantiser) {
              // Rounds to the nearest of the uniform steps, limited to what the planes can hold.
              // For a = 15, GCLI 5 and 3 planes this is (15 * 15 + 32) >> 6 = 4, where the
              // deadzone branch gives 15 >> 2 = 3.
              const u64 q = (a * ((u64{2} << planes) - 1) + (u64{1} << gcli[g])) >> (gcli[g] + 1);
              v[k] = u32(std::min<u64>(q, (u64{1} << planes) - 1));
            } else {
              v[k] = u32(a >> T2);
            }
          }
          const u32 n = planes + 1;
          for (u32 bit = 0; bit < n; ++bit) {
            for (u32 k = 0; k < 4; ++k) {
              // The sign plane goes first, then the magnitude planes from the top, one bit per
              // sample in turn. Values -4, 0, 1, 0 in 3 planes give 1000 1000 0000 0010. A value
              // quantised to zero gets sign 0.
              const u32 value = bit == 0 ? (v[k] != 0 && negative[4 * g + k]) : (v[k] >> (n - 1 - bit)) & 1;
              data_bits.put(value, 1);
            }
          }
          // Counts bits per lane, a quarter of the bits in data_bits; L2 is written in this unit.
          lane_bits += n;
          for (u32 k = 0; k < 4; ++k) {
            const u32 x = 4 * g + k;
            // Padding samples of the last group are coded as zeros but are not recorded as
            // expected values.
            if (x >= samples) continue;
            coded.value[x] = negative[x] ? -i32(v[k]) : i32(v[k]);
            coded.m[x] = u8(planes);
          }
        }
        f.coded[row][p].push_back(coded);
      }
      // L1 counts units of 4 bits, so 10 bits of codes are padded to 12 and give L1 = 3.
      gcli_bits.pad_to(4);
      const u64 L1 = gcli_bits.count / 4;
      if (L1 >= (u64{1} << 16)) return failed("L1 does not fit 16 bits");
      if (lane_bits >= (u64{1} << 20)) return failed("L2 does not fit 20 bits");
      packets_out.put(L1, 16);
      packets_out.append(gcli_bits);
      packets_out.put(lane_bits, 20);
      packets_out.append(data_bits);
    }
    for (u32 i = 0; i < s.filler_units; ++i) packets_out.put(0xA, 4);
    // The precinct header takes 40 bits, and S counts the 4-bit units after its own 20. One empty
    // packet of 36 bits gives (76 - 20) / 4 = 14. Filler units are included.
    const u64 total = 40 + packets_out.count;
    const u64 S = (total - 20) / 4;
    if (S >= (u64{1} << 20)) return failed("S does not fit 20 bits");
    // The offset is in bits from the start of the slice, not of the frame.
    f.precinct_offsets.push_back(slice.count);
    slice.put(S, 20);
    slice.put(choice.Q, 4);
    slice.put(choice.R, 8);
    slice.put(choice.M, 4);
    slice.put(0, 4);
    slice.append(packets_out);
  }
  slice.pad_to(8);
  f.slices.push_back(slice.bytes);
  *out = std::move(f);
  return true;
}

ret_code rdd35_fill_header(const rdd35_frame& f, pic_header** record) {
  pic_header& h = **record;
  const rdd35_settings& s = f.settings;
  h.Wf = f.width;
  h.Hf = f.height;
  h.cfa_pad_lines = 0;
  h.Bc = f.bit_depth;
  h.Nc = f.components;
  h.NLx_plus_1 = s.NLx + 1;
  h.NLy_plus_1 = 2;
  h.precinct_height = 2;
  h.Ppoc = s.Ppoc;
  h.Bw = f.Bw;
  h.Fq = s.Fq;
  h.flags = (f.chroma_422 ? u32{PIC_FLAG_CHROMA_422} : 0u) | (s.s_transform ? u32{PIC_FLAG_S_TRANSFORM} : 0u) |
            (s.prediction_flag ? u32{PIC_FLAG_VERTICAL_PREDICTION} : 0u) |
            (s.uniform_quantiser ? u32{PIC_FLAG_QPIH} : 0u);
  h.profile = s.profile;
  h.cfa = s.cfa ? 2 : 0;
  h.slice_height = s.slice_height;
  // Uses the same helpers as the encoder, so bands missing from the settings get the same defaults
  // on both sides: gain 0, and the band number as priority.
  for (u32 b = 0; b < kMaxBands; ++b) {
    h.G[b] = gain_of(s, b);
    h.P[b] = priority_of(s, b);
  }
  for (u32& flag : h.no_decomposition) flag = 0;
  return pic_header_derive_layout(record);
}

}  // namespace zorvik::test
