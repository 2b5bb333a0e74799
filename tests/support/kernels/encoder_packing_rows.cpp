// Harness rows of the quantiser, the GCLI residuals and the three packers:
// every build against reference models written here from the kernels'
// formulas. The packers' models build the expected stream as a list of bits,
// one code at a time, and the kernels' output is compared word for word;
// every packer also runs once more into a buffer half as long that ends at a
// guard page, where it must write the same leading words and nothing past
// the end.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/pic_header.h"
#include "dispatch/dispatch_table.h"
#include "encoder_kernels/bit_writer.h"
#include "slice/slice_records.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"

namespace zorvik::test {
namespace {

using rng = std::mt19937_64;

// Both bounds are inclusive and lo must not exceed hi. The distribution is made anew for each
// call, so the generator is the sole state and a seed replays the same inputs.
u32 uniform_int(rng& r, u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(r); }

// Zero is handled apart because __builtin_clz is undefined for it. A value of 5 gives 3.
u32 bit_length(u32 v) { return v == 0 ? 0 : 32 - static_cast<u32>(__builtin_clz(v)); }

// ------------------------------------------------------------ quantiser

using extract_fn = i32(const i32*, u16*, u8*, i32, i32, i32, i32);

// Block is the number of coefficients a build handles at a time, and it also selects the build
// name. The kernels are expected to process whole blocks and leave the rest: a count of 40 gives
// 32 values both for two blocks of 16 and for one of 32, and a count of 24 gives 16 against none.
template <extract_fn* Fn, u32 Block>
std::string check_extract(std::uint64_t seed) {
  const char* build = Block == 16 ? "baseline" : "avx2";
  rng r(seed);
  for (u32 count : awkward_lengths({16, 32})) {
    // Shifts below 1 must behave like 0, hence the negative one.
    for (i32 shift : {-3, 0, 1, 2, 5, 13}) {
      // The two bits of mode run through the four combinations of the left_align and
      // add_bit_length switches.
      for (i32 mode = 0; mode < 4; ++mode) {
        const i32 left_align = mode & 1;
        const i32 add_bit_length = mode >> 1;
        // Magnitudes after quantisation stay below 2^17: exact bit lengths.
        const i32 s = shift < 1 ? 0 : shift;
        std::vector<i32> x(count);
        for (u32 i = 0; i < count; ++i) {
          const i32 limit = (1 << 17) - 1;
          // A quarter of the draws are 0 and a quarter at most 15, so that groups with short bit
          // lengths and with no magnitude at all occur often.
          const u32 kind = uniform_int(r, 0, 3);
          i32 q = kind == 0   ? 0
                  : kind == 1 ? static_cast<i32>(uniform_int(r, 0, 15))
                              : static_cast<i32>(uniform_int(r, 0, limit));
          if (uniform_int(r, 0, 1)) q = -q;
          // The low s bits are filled at random, so rounding goes both ways: for s = 2, q = 5 with
          // low bits 3 gives 23, which quantises to (23 + 2) >> 2 = 6. With s at most 13 the
          // result stays within 32 bits.
          x[i] = static_cast<i32>(static_cast<i64>(q) * (i64{1} << s)) +
                 static_cast<i32>(uniform_int(r, 0, (1u << s) - 1));
        }
        const u32 blocks = count / Block;
        // Two bytes per value and one GCLI byte per four values, counted for whole blocks, so
        // output for a started block hits the canaries.
        canary_output values(2 * blocks * Block);
        canary_output gclis(blocks * Block / 4);
        Fn(x.data(), reinterpret_cast<u16*>(values.data()), gclis.data(), static_cast<i32>(count), shift, left_align,
           add_bit_length);
        if (!values.intact() || !gclis.intact())
          return harness_failure("gcli_sm_extract", build,
                                 "wrote past its whole blocks, count " + std::to_string(count), seed);
        // Half a quantiser step. Shift 0 is handled apart, as s - 1 would not be a valid shift
        // count.
        const u32 offset = s == 0 ? 0 : 1u << (s - 1);
        for (u32 g = 0; g < blocks * Block / 4; ++g) {
          u32 m[4], sign[4], any = 0;
          for (u32 k = 0; k < 4; ++k) {
            // The sum is shifted with its sign, so halves round upwards for both signs: for s = 2,
            // 6 becomes 2 and -6 becomes -1. Quantising the magnitude instead would give 2 for
            // both.
            const i64 q = (static_cast<i64>(x[4 * g + k]) + offset) >> s;
            // The sign is taken after rounding, so a small negative value that becomes 0 has a
            // clear sign bit: -1 with s = 2 gives (-1 + 2) >> 2 = 0.
            sign[k] = q < 0;
            m[k] = static_cast<u32>(q < 0 ? -q : q);
            any |= m[k];
          }
          // The OR of the four magnitudes has the bit length of the largest: 1, 4, 0 and 2 give 7
          // and so 3.
          const u32 G = bit_length(any);
          if (gclis.data()[g] != G)
            return harness_failure("gcli_sm_extract", build, "GCLI of group " + std::to_string(g), seed);
          for (u32 k = 0; k < 4; ++k) {
            // Left alignment moves the group's top bit to bit 14, just below the sign. With G = 3
            // a magnitude of 5 becomes 5 << 12 = 20480. For G above 15 no such shift exists and
            // the sign alone remains.
            u64 u = left_align ? ((G <= 15 ? u64{m[k]} << (15 - G) : 0) | (sign[k] << 15)) : (m[k] | (sign[k] << 15));
            // The length is merged with OR, not added: 20480 becomes 20483 for the magnitude 5.
            // Where low magnitude bits are already set, the two overlap.
            if (add_bit_length) u |= bit_length(m[k]);
            // Magnitudes without left alignment can need more than 16 bits. They saturate, so
            // 70000 is stored as 65535 rather than losing its upper bits.
            const u16 expect = static_cast<u16>(std::min<u64>(u, 65535));
            u16 got;
            std::memcpy(&got, values.data() + 2 * (4 * g + k), 2);
            if (got != expect)
              return harness_failure("gcli_sm_extract", build,
                                     "value " + std::to_string(4 * g + k) + " count " + std::to_string(count) +
                                         " shift " + std::to_string(shift),
                                     seed);
          }
        }
      }
    }
  }
  return "";
}

using residuals_fn = i32(i32, const u8*, const u8*, u8*, u8*);

// Unlike the quantiser, the residual kernels round the count up to a whole block and fill that
// much output. Block again stands for both the step and the build name.
template <residuals_fn* Fn, u32 Block>
std::string check_residuals(std::uint64_t seed) {
  const char* build = Block == 16 ? "baseline" : "avx2";
  rng r(seed);
  for (u32 count : awkward_lengths({16, 32})) {
    // A count of 17 becomes 32 with either block size, while a count of 33 becomes 48 for blocks
    // of 16 and 64 for blocks of 32.
    const u32 rounded = count == 0 ? 0 : (count + Block - 1) / Block * Block;
    // Both inputs hold exactly the rounded count, so reading one byte further faults.
    guard_buffer above = guard_buffer::ending_at_guard(rounded);
    guard_buffer line = guard_buffer::ending_at_guard(rounded);
    for (u32 i = 0; i < rounded; ++i) {
      above.data()[i] = static_cast<u8>(uniform_int(r, 0, 15));
      line.data()[i] = static_cast<u8>(uniform_int(r, 0, 15));
    }
    canary_output vertical(rounded), horizontal(rounded);
    Fn(static_cast<i32>(count), above.data(), line.data(), vertical.data(), horizontal.data());
    if (!vertical.intact() || !horizontal.intact())
      return harness_failure("gcli_residuals", build, "wrote past the rounded count " + std::to_string(count), seed);
    for (u32 i = 0; i < rounded; ++i) {
      // Differences are kept modulo 256: 2 - 5 is stored as 253, which is -3 when read as i8. The
      // GCLI packer's model reads such residuals back that way.
      const u8 v = static_cast<u8>(line.data()[i] - above.data()[i]);
      // The first byte has no left neighbour and is predicted from 0.
      const u8 h = static_cast<u8>(line.data()[i] - (i == 0 ? 0 : line.data()[i - 1]));
      if (vertical.data()[i] != v || horizontal.data()[i] != h)
        return harness_failure("gcli_residuals", build, "byte " + std::to_string(i) + " count " + std::to_string(count),
                               seed);
    }
  }
  return "";
}

// ------------------------------------------------------------ packers

// One packet of `entries.size()` band lines laid side by side; entry k's
// line above is entry k - 1 (same precinct), entry 0's lies in the previous
// precinct (its partner is itself).
struct packet_layout {
  // Owned by this object and freed in the destructor. Copying is deleted because two copies would
  // free the same header.
  pic_header* header = nullptr;
  u32 total_groups = 0;
  packet_layout() = default;
  packet_layout(const packet_layout&) = delete;
  packet_layout& operator=(const packet_layout&) = delete;
  ~packet_layout() { pic_header_free(header); }
};

// Lays the entries out one after another, entry e as band e, and fills the header fields that the
// packers' checks use. Call it once per layout: it stores a fresh header without freeing one
// already there.
void make_layout(packet_layout* layout, const std::vector<u32>& widths) {
  u32 total = 0;
  for (u32 w : widths) total += w;
  layout->total_groups = total;
  // One group more than needed, so the request is not 0 when every width is 0.
  layout->header = pic_header_alloc(0, total + 1);
  pic_header* h = layout->header;
  h->entry_count = static_cast<u32>(widths.size());
  h->packet_count = 1;
  h->packet_entry_count[0] = static_cast<u32>(widths.size());
  u32 offset = 0;
  for (u32 e = 0; e < widths.size(); ++e) {
    h->packet_entries[0][e] = e;
    h->entry_band[e] = static_cast<u8>(e);
    // The partner is the entry whose line serves as the line above. Entry 0 names itself, which
    // the GCLI model takes as a sign to look in the previous precinct.
    h->entry_partner[e] = static_cast<u8>(e == 0 ? 0 : e - 1);
    // Position in groups, position in coefficients, and width in groups; a group has four
    // coefficients.
    h->entry_pos[e] = {offset, 4 * offset, widths[e]};
    for (u32 i = 0; i < widths[e]; ++i) {
      // Non-zero only at the last GCLI of a significance group, where it holds the group's size. A
      // width of 11 gets 8 at index 7 and 3 at index 10; a width of 16 gets 8 at 7 and at 15.
      u8 size = 0;
      if (i % 8 == 7) size = 8;
      if (i == widths[e] - 1) size = static_cast<u8>(widths[e] % 8 == 0 ? 8 : widths[e] % 8);
      h->sig_group_size[offset + i] = size;
    }
    offset += widths[e];
  }
}

// The models' output, one bit per element. It is slow but has no word boundaries to get wrong, so
// the position of a bit is simply its index until bytes() packs the list.
struct bit_list {
  std::vector<u8> bits;
  // Highest bit first, so put(5, 3) appends 1, 0, 1. Bits of value above n are dropped, and n = 0
  // appends nothing.
  void put(u64 value, u32 n) {
    for (u32 i = n; i-- > 0;) bits.push_back(static_cast<u8>((value >> i) & 1));
  }
  void align(u32 unit) {
    while (bits.size() % unit) bits.push_back(0);
  }
  // Big-endian words, zero-padded to whole words.
  std::vector<u8> bytes() const {
    // The size is rounded up to whole 32-bit words: 33 bits give 8 bytes. Bit 0 of the list
    // becomes the top bit of byte 0.
    std::vector<u8> out((bits.size() + 31) / 32 * 4, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) out[i / 8] |= static_cast<u8>(0x80 >> (i % 8));
    return out;
  }
};

// Writes the magnitude as that many ones, a closing 0 and a sign bit, 1 for negative: -2 gives 1 1
// 0 1. Zero is a single 0 without a sign. At 15, the largest magnitude, the closing 0 is left out
// because no longer run can follow.
void put_signed_unary(bit_list* out, i32 r) {
  const u32 a = static_cast<u32>(r < 0 ? -r : r);
  for (u32 i = 0; i < a; ++i) out->put(1, 1);
  if (a == 0) {
    out->put(0, 1);
  } else if (a < 15) {
    out->put(0, 1);
    out->put(r < 0, 1);
  } else {
    out->put(r < 0, 1);
  }
}

// Folds the signed difference between a GCLI and its prediction into an index from 0 up. Both are
// first raised to the truncation level T, so d cannot go below -theta. Within theta of 0 the signs
// alternate, and beyond it only positive values remain and follow on directly. With T = 2 and p =
// 5, theta is 3: G = 7 gives 4, G = 3 gives 3 and G = 9 gives 4 + 3 = 7.
u32 code_index(i32 T, i32 p, i32 G) {
  const i32 pred = std::max(p, T);
  const i32 d = std::max(G, T) - pred;
  const i32 theta = pred - T;
  return static_cast<u32>(d > theta ? d + theta : d >= 0 ? 2 * d : -2 * d - 1);
}

// Starts a writer on `words` words at `memory` with `lead` bits already
// pending; the first `shared` of them are also in memory, as a writer of
// the previous part left them.
bit_writer start_writer(u8* memory, u32 words, u32 lead, u64 lead_bits, bool share) {
  bit_writer w{reinterpret_cast<u32*>(memory), reinterpret_cast<u32*>(memory) + words, lead_bits,
               static_cast<i32>(lead), share ? static_cast<i32>(lead) : 0};
  // Without room for a word nothing may be stored, as the guard page starts at memory itself.
  if (share && lead > 0 && words > 0) {
    // The pending bits move to the top of the word, and the byte swap then puts the first of them
    // in the lowest address. Eight bits 0xAB become 0xAB000000 and land in memory as AB 00 00 00.
    const u32 top = static_cast<u32>(lead_bits << (32 - lead));
    const u32 be = __builtin_bswap32(top);
    std::memcpy(memory, &be, 4);
  }
  return w;
}

// Pushes every pending bit out (zero-padded to a word).
void finish_writer(bit_writer* w) {
  // Five pending bits are followed by 27 zeros. A count that is already a multiple of 32 gets a
  // whole word of zeros, so the caller must read its bit count before this call.
  if (w->count > 0) bit_writer_put<build_base>(w, 0, 32 - w->count % 32);
  bit_writer_flush32<build_base>(w);
}

// Runs `pack` into a buffer of exactly the expected words and into one of
// half as many, both ending at a guard page; compares with the model.
template <class Pack>
std::string compare_stream(const char* kernel, const char* build, const bit_list& expect, u32 lead, u64 lead_bits,
                           bool share, Pack pack, std::uint64_t seed, const std::string& what) {
  const std::vector<u8> bytes = expect.bytes();
  const u32 words = static_cast<u32>(bytes.size() / 4);
  // The half-size run starts its own writer and buffer, so pack is called twice and must give the
  // same stream both times. A stream of one word is also tried with no room at all.
  for (u32 room : {words, words / 2}) {
    guard_buffer out = guard_buffer::ending_at_guard(4 * room);
    bit_writer w = start_writer(out.data(), room, lead, lead_bits, share);
    pack(&w);
    // Whole words stored plus bits still pending, the lead bits included, as they are at the front
    // of the model's list too. It is taken before finish_writer adds its padding and compared only
    // when there is room for the full stream.
    const u64 written = 32 * static_cast<u64>(w.next - reinterpret_cast<u32*>(out.data())) + static_cast<u64>(w.count);
    if (room == words && written != expect.bits.size())
      return harness_failure(
          kernel, build,
          what + ": wrote " + std::to_string(written) + " bits, model " + std::to_string(expect.bits.size()), seed);
    finish_writer(&w);
    if (w.next > w.end) return harness_failure(kernel, build, what + ": next beyond end", seed);
    // In the short buffer this compares the leading words alone; running out of room must not
    // disturb what was written before.
    if (room > 0 && std::memcmp(out.data(), bytes.data(), 4 * room) != 0)
      return harness_failure(kernel, build, what + ": stream differs (room " + std::to_string(room) + ")", seed);
  }
  return "";
}

using pack_gcli_fn = i32(const pic_header*, bit_writer*, u8*, const u8*, const u8*, const u8*, const u8*, const u8*,
                         band_truncations, const u8*, const packet_record*, u32);

// The GCLI packer's model, code by code.
bit_list model_pack_gcli(const pic_header* h, const u8* previous, const u8* gclis, const u8* hres, const u8* vres,
                         const u8* prev_t, const band_truncations& t, const u8* modes, bool raw) {
  bit_list out;
  // Chooses where residuals come from: with the flag they are formed here from the GCLIs and the
  // truncation levels, without it they are read from hres and vres.
  const bool from_gclis = h->flags & PIC_FLAG_VERTICAL_PREDICTION;
  // The alignment unit in bits, used before the list of codes and at the end of the packet.
  const u32 unit = (h->profile == 1 || h->profile == 2) ? 4 : 8;
  const u32 entries = h->packet_entry_count[0];
  // With horizontal prediction the first GCLI of each entry is sent ahead in 4 bits, and the mode
  // of band 0 decides this for the whole packet. An entry without groups sends its 4 bits as well
  // and reads the element at its offset, which can be one past the last group; the arrays need
  // that spare element.
  if ((modes[0] & 3) == 2) {
    for (u32 k = 0; k < entries; ++k) {
      const u32 e = h->packet_entries[0][k];
      const u32 o = h->entry_pos[e].group_offset;
      const i32 band = h->entry_band[e];
      out.put(from_gclis ? static_cast<u32>(std::max(gclis[o] - t.first[band], 0)) : hres[o], 4);
    }
  }
  // Collected over all entries, because the codes follow the significance flags of the entire
  // packet and not those of their own entry.
  std::vector<u8> codes;
  for (u32 k = 0; k < entries; ++k) {
    const u32 e = h->packet_entries[0][k];
    const u32 o = h->entry_pos[e].group_offset;
    const u32 w = h->entry_pos[e].groups;
    const i32 band = h->entry_band[e];
    // A partner offset below o means that the line above is in this packet. The test compares
    // offsets, not entry numbers, so an entry behind a partner of width 0 also counts as having
    // its line above in the previous precinct.
    const u32 po = h->entry_pos[h->entry_partner[e]].group_offset;
    u32 mode = raw ? 0 : modes[band];
    // Vertical prediction without a previous line falls back by changing the low two bits from 3
    // to 1, so 0x73 becomes 0x71. Modes 3 and 19 become 1 and 17, for which the chain below has no
    // branch and writes nothing.
    if (po >= o && previous == nullptr && (mode & 3) == 3) mode = (mode & ~2u) | 1u;
    const i32 a = t.first[band];
    if (mode == 0) {
      for (u32 i = 0; i < w; ++i) out.put(gclis[o + i], 4);
    } else if (mode == 2 || mode == 18) {
      // Starts at 1, since the first GCLI was sent ahead. Both neighbours are raised to the
      // truncation level first: with a = 3, GCLIs 1 and 5 give 5 - 3 = 2.
      for (u32 i = 1; i < w; ++i)
        put_signed_unary(&out, from_gclis ? std::max<i32>(gclis[o + i], a) - std::max<i32>(gclis[o + i - 1], a)
                                          : static_cast<i8>(hres[o + i]));
    } else if (mode == 3 || mode == 19) {
      // The previous line is raised to the higher of the two precincts' truncation levels, the
      // current line to its own.
      const i32 P = std::max<i32>(a, prev_t[band]);
      for (u32 i = 0; i < w; ++i)
        put_signed_unary(&out, from_gclis ? std::max<i32>(gclis[o + i], a) - std::max<i32>(previous[o + i], P)
                                          : static_cast<i8>(vres[o + i]));
    } else if (mode == 0x71 || mode == 0x73) {
      const i32 T = t.second[band];
      const u8* above = nullptr;
      i32 floor = 0;
      if (mode == 0x73) {
        // The line above is either the partner in this packet, raised to this band's T, or the
        // previous precinct's line, raised to the level that applied there. The fallback above
        // ensures that previous is not null here.
        above = po < o ? gclis + po : previous + po;
        floor = po < o ? T : prev_t[band];
      }
      // Significance groups have eight GCLIs, the last one of an entry possibly fewer. Mode 0x71
      // has no line above and predicts each GCLI from 0.
      for (u32 start = 0; start < w; start += 8) {
        std::vector<u8> group;
        for (u32 i = start; i < std::min(w, start + 8); ++i)
          group.push_back(static_cast<u8>(code_index(T, above ? std::max<i32>(floor, above[i]) : 0, gclis[o + i])));
        // A group whose codes are all 0 is announced by a 1 and sends nothing more; other groups
        // send a 0 here and their codes later.
        const bool insignificant = std::all_of(group.begin(), group.end(), [](u8 n) { return n == 0; });
        out.put(insignificant, 1);
        if (!insignificant) codes.insert(codes.end(), group.begin(), group.end());
      }
    }
  }
  // Without codes the flags are followed directly by the closing alignment. Otherwise each code n
  // is n ones and a 0, so 3 is 1 1 1 0.
  if (!codes.empty()) {
    out.align(unit);
    for (u8 n : codes) {
      for (u32 i = 0; i < n; ++i) out.put(1, 1);
      out.put(0, 1);
    }
  }
  out.align(unit);
  return out;
}

// Keeps only about a quarter of the widths above 200 and redraws the others from 0 to 80, which
// limits the size of the streams while long lines still occur. A width can be 0.
std::vector<u32> random_widths(rng& r, u32 entries) {
  const std::vector<u32> lengths = awkward_lengths({8, 16, 32});
  std::vector<u32> widths;
  for (u32 e = 0; e < entries; ++e) {
    u32 w = lengths[uniform_int(r, 0, static_cast<u32>(lengths.size() - 1))];
    if (w > 200 && uniform_int(r, 0, 3) != 0) w = uniform_int(r, 0, 80);
    widths.push_back(w);
  }
  return widths;
}

// Each round builds a random packet with its own flags, profile, modes and truncation levels, lets
// the model write the expected bits and has compare_stream run the kernel against them. The
// residual arrays are consistent with the GCLIs, so both sources of residuals can be tested with
// the same data.
template <pack_gcli_fn* Fn>
std::string check_pack_gcli(const char* build, std::uint64_t seed) {
  rng r(seed);
  // The first seven modes have a branch in the model. The last four, 0x51, 0x53, 1 and 17, have
  // none and are expected to add no bits.
  const u8 mode_set[] = {0, 2, 3, 18, 19, 0x71, 0x73, 0x51, 0x53, 1, 17};
  for (u32 round = 0; round < 60; ++round) {
    packet_layout layout;
    const u32 entries = uniform_int(r, 1, 6);
    make_layout(&layout, random_widths(r, entries));
    pic_header* h = layout.header;
    h->flags = uniform_int(r, 0, 1) ? u32{PIC_FLAG_VERTICAL_PREDICTION} : 0u;
    h->profile = uniform_int(r, 0, 3);
    // One element beyond the groups, for an entry of width 0 at the very end.
    const u32 n = layout.total_groups + 1;
    std::vector<u8> gclis(n), previous(n), hres(n + 32), vres(n + 32), scratch(n + 32);
    for (u32 i = 0; i < n; ++i) {
      // Zeros are drawn more often than chance would give, so that whole significance groups of
      // zeros turn up.
      gclis[i] = static_cast<u8>(uniform_int(r, 0, 3) == 0 ? 0 : uniform_int(r, 0, 15));
      previous[i] = static_cast<u8>(uniform_int(r, 0, 15));
    }
    for (u32 i = 0; i < n; ++i) {
      vres[i] = static_cast<u8>(gclis[i] - previous[i]);
      hres[i] = static_cast<u8>(gclis[i] - (i == 0 ? 0 : gclis[i - 1]));
    }
    band_truncations t{};
    u8 prev_t[kMaxBands] = {};
    u8 modes[kMaxBands] = {};
    for (u32 b = 0; b < kMaxBands; ++b) {
      // Residuals from the lines keep to -15..15 only with levels of 0.
      t.first[b] = h->flags ? static_cast<u8>(uniform_int(r, 0, 15)) : 0;
      t.second[b] = static_cast<u8>(uniform_int(r, 0, 15));
      prev_t[b] = h->flags ? static_cast<u8>(uniform_int(r, 0, 15)) : 0;
      modes[b] = mode_set[uniform_int(r, 0, sizeof(mode_set) - 1)];
    }
    packet_record packet{};
    packet.raw = uniform_int(r, 0, 4) == 0;
    // Without a previous line in about one round of three, which brings in the fallback from
    // vertical prediction.
    const u8* prev_ptr = uniform_int(r, 0, 2) == 0 ? nullptr : previous.data();
    // Vertical prediction from the GCLIs needs the previous precinct's line
    // even where the line above lies in this precinct.
    if (prev_ptr == nullptr && h->flags != 0)
      for (u8& m : modes)
        if ((m & 3) == 3 && m != 0x73) m = static_cast<u8>(m - 1);
    const bit_list model_body =
        model_pack_gcli(h, prev_ptr, gclis.data(), hres.data(), vres.data(), prev_t, t, modes, packet.raw);
    const u32 unit = (h->profile == 1 || h->profile == 2) ? 4 : 8;
    // The lead is a multiple of the unit, so aligning the body on its own gives the same padding
    // as aligning the complete stream.
    const u32 lead = uniform_int(r, 0, 7) * unit % 32;
    const u64 lead_bits = lead == 0 ? 0 : r() & ((u64{1} << lead) - 1);
    const bool share = uniform_int(r, 0, 1);
    bit_list expect;
    expect.put(lead_bits, lead);
    expect.bits.insert(expect.bits.end(), model_body.bits.begin(), model_body.bits.end());
    const std::string failure = compare_stream(
        "pack_gcli", build, expect, lead, lead_bits, share,
        [&](bit_writer* w) {
          Fn(h, w, scratch.data(), prev_ptr, gclis.data(), hres.data(), vres.data(), prev_t, t, modes, &packet, 0);
        },
        seed, "round " + std::to_string(round));
    if (!failure.empty()) return failure;
  }
  return "";
}

using pack_data_fn = void(const pic_header*, bit_writer*, const u8*, const u16*, band_truncations, u32, bit_writer*);
using pack_signs_fn = u32(const pic_header*, bit_writer*, const i32*, u32);

// Each round tests one combination of quantiser and sign placement. The data stream is compared by
// compare_stream, the sign stream by the lambda itself, since the packer writes to two writers in
// one call.
template <pack_data_fn* Fn>
std::string check_pack_data(const char* build, std::uint64_t seed) {
  rng r(seed);
  for (u32 round = 0; round < 60; ++round) {
    packet_layout layout;
    make_layout(&layout, random_widths(r, uniform_int(r, 1, 6)));
    pic_header* h = layout.header;
    // Two independent choices: the uniform quantiser or a plain shift, and signs in a stream of
    // their own or inline in front of each group.
    const bool uniform = uniform_int(r, 0, 1);
    const bool separate = uniform_int(r, 0, 1);
    h->flags = (uniform ? u32{PIC_FLAG_QPIH} : 0u) | (separate ? u32{PIC_FLAG_FS} : 0u);
    h->profile = uniform_int(r, 0, 3);
    const u32 n = layout.total_groups;
    std::vector<u8> gclis(n + 1);
    std::vector<u16> values(4 * n + 4);
    band_truncations t{};
    for (u32 b = 0; b < kMaxBands; ++b) t.second[b] = static_cast<u8>(uniform_int(r, 0, 8));
    // Plain magnitudes whose group OR has bit length exactly G.
    std::vector<u32> magnitude(4 * n + 4), sign(4 * n + 4);
    for (u32 g = 0; g < n; ++g) {
      const u32 G = uniform_int(r, 0, 15);
      gclis[g] = static_cast<u8>(G);
      for (u32 k = 0; k < 4; ++k) {
        magnitude[4 * g + k] = G == 0 ? 0 : static_cast<u32>(r() & ((1u << G) - 1));
        sign[4 * g + k] = uniform_int(r, 0, 1);
      }
      // Sets the top bit in one of the four magnitudes. Random bits alone could leave the group
      // shorter than its GCLI claims.
      if (G > 0) magnitude[4 * g + uniform_int(r, 0, 3)] |= 1u << (G - 1);
      for (u32 k = 0; k < 4; ++k) {
        const u32 m = magnitude[4 * g + k];
        // The packer expects plain magnitudes when signs are separate and left-aligned ones when
        // they are inline, with the sign in bit 15 in both cases. For G = 3 a magnitude of 5 is
        // stored as 5 or as 20480.
        values[4 * g + k] = static_cast<u16>((separate ? m : m << (15 - G)) | (sign[4 * g + k] << 15));
      }
    }
    bit_list data, signs;
    const u32 unit = (h->profile == 1 || h->profile == 2) ? 4 : 8;
    const u32 lead = uniform_int(r, 0, 7) * unit % 32;
    const u64 lead_bits = lead == 0 ? 0 : r() & ((u64{1} << lead) - 1);
    data.put(lead_bits, lead);
    for (u32 e = 0; e < h->entry_count; ++e) {
      const u32 T = t.second[h->entry_band[e]];
      for (u32 i = 0; i < h->entry_pos[e].groups; ++i) {
        const u32 g = h->entry_pos[e].group_offset + i;
        const u32 G = gclis[g];
        // Groups at or below the truncation level have no bit planes left and send neither data
        // nor signs.
        if (G <= T) continue;
        const u32 bits = G - T;
        u32 q[4];
        for (u32 k = 0; k < 4; ++k) {
          const u64 m = magnitude[4 * g + k];
          // The uniform quantiser rounds where the plain shift truncates. For G = 4, T = 2 and m =
          // 7 it gives (56 - 7 + 16) >> 5 = 2, while 7 >> 2 is 1. The largest magnitude, 15, gives
          // 121 >> 5 = 3, which still fits the two bits available.
          q[k] =
              uniform ? static_cast<u32>(((m << (bits + 1)) - m + (u64{1} << G)) >> (G + 1)) : static_cast<u32>(m >> T);
        }
        // Inline signs are sent for the four coefficients of a group whatever their values, even
        // those quantised to 0.
        if (!separate) {
          for (u32 k = 0; k < 4; ++k) data.put(sign[4 * g + k], 1);
        }
        // Bit planes go from the highest down, one bit of each of the four coefficients per plane.
        for (u32 j = bits; j-- > 0;)
          for (u32 k = 0; k < 4; ++k) data.put((q[k] >> j) & 1, 1);
        // Decided on the quantised value: a coefficient that became 0 sends no sign, even if its
        // magnitude was not 0.
        if (separate)
          for (u32 k = 0; k < 4; ++k)
            if (q[k] != 0) signs.put(sign[4 * g + k], 1);
      }
    }
    data.align(unit);
    const std::vector<u8> sign_bytes = signs.bytes();
    std::string sign_failure;
    const std::string failure = compare_stream(
        "pack_data", build, data, lead, lead_bits, uniform_int(r, 0, 1),
        [&](bit_writer* w) {
          // Made anew inside the lambda because compare_stream calls it twice. The sign buffer
          // keeps its full size in both runs, so the signs must be complete even when the data no
          // longer fits.
          const u32 sign_words = static_cast<u32>(sign_bytes.size() / 4);
          guard_buffer sign_out = guard_buffer::ending_at_guard(4 * sign_words);
          bit_writer sw = start_writer(sign_out.data(), sign_words, 0, 0, false);
          Fn(h, w, gclis.data(), values.data(), t, 0, &sw);
          // Counted before finish_writer pads the stream. The model's sign list is not aligned
          // either, so the two bit counts must match exactly.
          const u64 sign_bits = 32 * static_cast<u64>(sw.next - reinterpret_cast<u32*>(sign_out.data())) + sw.count;
          finish_writer(&sw);
          if (separate &&
              (sign_bits != signs.bits.size() ||
               (!sign_bytes.empty() && std::memcmp(sign_out.data(), sign_bytes.data(), sign_bytes.size()) != 0)))
            sign_failure = "sign stream differs";
          // With inline signs the sign buffer has no room at all, and the writer must still be at
          // its start.
          if (!separate && sign_bits != 0) sign_failure = "inline signs wrote to the sign writer";
        },
        seed, "round " + std::to_string(round));
    if (!failure.empty()) return failure;
    if (!sign_failure.empty())
      return harness_failure("pack_data", build, sign_failure + " round " + std::to_string(round), seed);
  }
  return "";
}

// Tests the packer that writes the signs of a whole packet from an array of -1, 0 and 1. The
// packet may have no entries, in which case nothing but the lead bits is expected.
template <pack_signs_fn* Fn>
std::string check_pack_signs(const char* build, std::uint64_t seed) {
  rng r(seed);
  for (u32 round = 0; round < 60; ++round) {
    packet_layout layout;
    make_layout(&layout, random_widths(r, uniform_int(r, 0, 6)));
    pic_header* h = layout.header;
    std::vector<i32> signs(4 * layout.total_groups + 4);
    // -1 stands for a coefficient without a sign; 0 and 1 are the sign bits to send.
    for (i32& s : signs) s = static_cast<i32>(uniform_int(r, 0, 2)) - 1;
    // Whole bytes, from 0 to 24 bits, because this stream is aligned to bytes whatever the
    // profile.
    const u32 lead = uniform_int(r, 0, 3) * 8;
    const u64 lead_bits = lead == 0 ? 0 : r() & ((u64{1} << lead) - 1);
    bit_list expect;
    expect.put(lead_bits, lead);
    u32 present = 0;
    for (u32 e = 0; e < h->entry_count; ++e)
      for (u32 i = 0; i < 4 * h->entry_pos[e].groups; ++i) {
        const i32 s = signs[4 * h->entry_pos[e].group_offset + i];
        if (s < 0) continue;
        expect.put(static_cast<u32>(s), 1);
        ++present;
      }
    expect.align(8);
    // Overwritten by each of the two runs, so the value tested below comes from the half-size
    // buffer. The packer has to report the full length even when the stream did not fit.
    u32 returned = 0;
    const std::string failure = compare_stream(
        "pack_signs", build, expect, lead, lead_bits, false,
        [&](bit_writer* w) { returned = Fn(h, w, signs.data(), 0); }, seed, "round " + std::to_string(round));
    if (!failure.empty()) return failure;
    // The length is in bits, rounded up to whole bytes and without the lead: 11 signs give 16.
    if (returned != (present + 7) / 8 * 8)
      return harness_failure("pack_signs", build, "returned " + std::to_string(returned), seed);
  }
  return "";
}

// ------------------------------------------------------------ benchmark runs

// One packet of two band lines covering `width` coefficients, prepared once
// per width: GCLIs 0 to 12 over truncation level 2, deadzone quantiser and
// separate signs, with output buffers large enough for every bit.
struct packer_bench_input {
  // Cannot be copied, as it owns a header, so this struct cannot be copied either and the cache
  // holds it by pointer.
  packet_layout layout;
  std::vector<u8> gclis;
  std::vector<u16> values;
  std::vector<i32> signs;
  std::vector<u32> data_out, sign_out;
  band_truncations t{};
};

// The two vectors run in parallel: element i of one belongs to element i of the other. The inputs
// are held by unique_ptr, so references given out earlier remain valid when the cache grows.
packer_bench_input& packer_input(u32 width) {
  static std::vector<std::unique_ptr<packer_bench_input>> cache;
  static std::vector<u32> cached_widths;
  for (std::size_t i = 0; i < cached_widths.size(); ++i)
    if (cached_widths[i] == width) return *cache[i];
  auto in = std::make_unique<packer_bench_input>();
  // At least two groups, so both band lines have one even for very small widths. Five groups are
  // split into 2 and 3.
  const u32 groups = std::max<u32>(width / 4, 2);
  make_layout(&in->layout, {groups / 2, groups - groups / 2});
  in->layout.header->flags = PIC_FLAG_FS;
  in->layout.header->profile = 0;
  rng r(width);
  in->gclis.resize(groups + 1);
  in->values.resize(4 * groups + 4);
  in->signs.resize(4 * groups + 4);
  for (u32 g = 0; g < groups; ++g) {
    const u32 G = uniform_int(r, 0, 12);
    in->gclis[g] = static_cast<u8>(G);
    for (u32 k = 0; k < 4; ++k) {
      const u32 m = G == 0 ? 0 : static_cast<u32>(r() & ((1u << G) - 1));
      const u32 s = uniform_int(r, 0, 1);
      // Plain magnitudes, as the separate-signs flag set above requires.
      in->values[4 * g + k] = static_cast<u16>(m | (s << 15));
      in->signs[4 * g + k] = m == 0 ? -1 : static_cast<i32>(s);
    }
  }
  for (u32 b = 0; b < kMaxBands; ++b) in->t.second[b] = 2;
  // At most 12 - 2 = 10 bit planes of four bits make 40 bits per group, which fits in the two
  // words reserved for it.
  in->data_out.resize(2 * groups + 2);
  // A group has at most four signs, so eight groups fill one word.
  in->sign_out.resize(groups / 8 + 2);
  cached_widths.push_back(width);
  cache.push_back(std::move(in));
  return *cache.back();
}

template <pack_data_fn* Fn>
void run_pack_data(std::uint32_t width) {
  packer_bench_input& in = packer_input(width);
  // New writers on each call start again at the front of the same buffers, so repeated runs do not
  // run out of room.
  bit_writer w{in.data_out.data(), in.data_out.data() + in.data_out.size(), 0, 0, 0};
  bit_writer sw{in.sign_out.data(), in.sign_out.data() + in.sign_out.size(), 0, 0, 0};
  Fn(in.layout.header, &w, in.gclis.data(), in.values.data(), in.t, 0, &sw);
}

// Shares the cached input and its sign buffer with run_pack_data, whose output there is simply
// overwritten.
template <pack_signs_fn* Fn>
void run_pack_signs(std::uint32_t width) {
  packer_bench_input& in = packer_input(width);
  bit_writer sw{in.sign_out.data(), in.sign_out.data() + in.sign_out.size(), 0, 0, 0};
  Fn(in.layout.header, &sw, in.signs.data(), 0);
}

template <extract_fn* Fn>
void run_extract(std::uint32_t width) {
  // Coefficients prepared once per width; output buffers sized for them.
  struct input {
    u32 width;
    std::vector<i32> coefficients;
    std::vector<u16> values;
    std::vector<u8> gclis;
  };
  // A static in a function template exists once per instantiation, so each build has its own cache
  // and pays for preparing it on its first call for a width.
  static std::vector<std::unique_ptr<input>> cache;
  input* in = nullptr;
  for (auto& c : cache)
    if (c->width == width) in = c.get();
  if (in == nullptr) {
    cache.push_back(std::make_unique<input>(
        input{width, std::vector<i32>(width), std::vector<u16>(width + 32), std::vector<u8>(width / 4 + 8)}));
    in = cache.back().get();
    rng r(width);
    // Evenly spread over -8192 to 8192, with the width as seed, so different builds work on the
    // same coefficients.
    for (i32& x : in->coefficients) x = static_cast<i32>(uniform_int(r, 0, 1 << 14)) - (1 << 13);
  }
  // Shift 2 with left alignment and without the added bit length.
  Fn(in->coefficients.data(), in->values.data(), in->gclis.data(), static_cast<i32>(width), 2, 1, 0);
}

// Fills the benchmark slot of kernels that have a check but no timed run. It does no work, so a
// time taken from such a row says nothing about the kernel.
template <class Fn>
void run_nothing(std::uint32_t) {}

}  // namespace

// The number given to check_extract and check_residuals must be 16 for the baseline and 32 for
// avx2, since the checks derive both the block size and the reported build name from it. The
// packers' checks get the name through a lambda instead, which has to agree with the row it stands
// in.
std::vector<kernel_row> encoder_packing_rows() {
  return {
      {"gcli_sm_extract", "baseline", isa::base, check_extract<gcli_sm_extract, 16>, run_extract<gcli_sm_extract>},
      {"gcli_sm_extract", "avx2", isa::avx2, check_extract<gcli_sm_extract_avx2, 32>,
       run_extract<gcli_sm_extract_avx2>},
      {"gcli_residuals", "baseline", isa::base, check_residuals<gcli_residuals, 16>, run_nothing<void>},
      {"gcli_residuals", "avx2", isa::avx2, check_residuals<gcli_residuals_avx2, 32>, run_nothing<void>},
      {"pack_gcli", "baseline", isa::base, [](std::uint64_t s) { return check_pack_gcli<pack_gcli>("baseline", s); },
       run_nothing<void>},
      {"pack_gcli", "avx2", isa::avx2, [](std::uint64_t s) { return check_pack_gcli<pack_gcli_avx2>("avx2", s); },
       run_nothing<void>},
      {"pack_data", "baseline", isa::base, [](std::uint64_t s) { return check_pack_data<pack_data>("baseline", s); },
       run_pack_data<pack_data>},
      {"pack_data", "avx2", isa::avx2, [](std::uint64_t s) { return check_pack_data<pack_data_avx2>("avx2", s); },
       run_pack_data<pack_data_avx2>},
      {"pack_data", "avx512", isa::avx512,
       [](std::uint64_t s) { return check_pack_data<pack_data_avx512>("avx512", s); }, run_pack_data<pack_data_avx512>},
      {"pack_signs", "baseline", isa::base, [](std::uint64_t s) { return check_pack_signs<pack_signs>("baseline", s); },
       run_pack_signs<pack_signs>},
      {"pack_signs", "avx2", isa::avx2, [](std::uint64_t s) { return check_pack_signs<pack_signs_avx2>("avx2", s); },
       run_pack_signs<pack_signs_avx2>},
      {"pack_signs", "avx512", isa::avx512,
       [](std::uint64_t s) { return check_pack_signs<pack_signs_avx512>("avx512", s); },
       run_pack_signs<pack_signs_avx512>},
  };
}

}  // namespace zorvik::test
