// Test-side V210 SDI mapper.
#include "support/sdi_mapper.h"

namespace zorvik::test {

namespace {

// Escaped words reach at most 6 * 128 + 127 = 895, so the offset puts them in 64 to 959.
constexpr u32 kOffset = 64;

u32 digit(u32 pattern, u32 position) { return (pattern >> (3 * position)) & 7; }

}  // namespace

u32 sdi_test_escape(u32 pattern) {
  // Positions of the digits equal to 7, and the remaining digits in rising
  // position order.
  std::vector<u32> at_seven;
  std::vector<u32> rest;
  for (u32 position = 0; position < 4; ++position) {
    if (digit(pattern, position) == 7) {
      at_seven.push_back(position);
    } else {
      rest.push_back(digit(pattern, position));
    }
  }
  // A pattern without a 7 is returned unchanged and an escaped one contains no 7, so the caller
  // detects an escape by comparing. The top digit of an escaped result tells the cases apart: 0 to
  // 3 for one 7, 4 or 5 for two, 6 for three or four.
  if (at_seven.empty()) return pattern;
  // Digits 1, 7, 2, 3 from position 0 up give 512 * 1 + 64 * 3 + 8 * 2 + 1 = 721.
  if (at_seven.size() == 1) return 512 * at_seven[0] + 64 * rest[2] + 8 * rest[1] + rest[0];
  if (at_seven.size() == 2) return 2048 + 256 * at_seven[1] + 64 * at_seven[0] + 8 * rest[1] + rest[0];
  if (at_seven.size() == 3) {
    u32 e = 3072 + rest[0];
    const u32 weight[4] = {8, 16, 64, 128};
    for (u32 position : at_seven) e += weight[position];
    return e;
  }
  // This is 3072 plus all four weights, a sum that three sevens cannot reach.
  return 3288;
}

std::vector<u32> sdi_map_block_samples(const u8* payload80) {
  std::vector<u32> samples(66, kOffset);
  u32 flag_fields[2] = {0, 0};
  for (u32 g = 0; g < 16; ++g) {
    u64 value = 0;
    for (u32 b = 0; b < 5; ++b) value |= static_cast<u64>(payload80[5 * g + b]) << (8 * b);
    u32 words[4];
    u32 pattern = 0;
    for (u32 i = 0; i < 4; ++i) {
      words[i] = static_cast<u32>(value >> (10 * i)) & 1023;
      pattern |= (words[i] >> 7) << (3 * i);
    }
    const u32 escaped = sdi_test_escape(pattern);
    if (escaped != pattern) {
      // The flag is needed because an escaped pattern can equal an ordinary one. Group 0 sets bit
      // 7 of the first field, group 9 bit 6 of the second.
      flag_fields[g / 8] |= 1u << (7 - g % 8);
      for (u32 i = 0; i < 4; ++i) words[i] = (words[i] & 127) | digit(escaped, i) << 7;
    }
    for (u32 i = 0; i < 4; ++i) samples[2 + 4 * g + i] = words[i] + kOffset;
  }
  samples[0] = flag_fields[0] + kOffset;
  samples[1] = flag_fields[1] + kOffset;
  return samples;
}

std::vector<u8> sdi_pack_samples(const std::vector<u32>& samples) {
  std::vector<u8> bytes;
  // One or two samples left over would be dropped; the callers here pass multiples of three.
  for (std::size_t i = 0; i + 2 < samples.size(); i += 3) {
    const u32 word = (samples[i] & 1023) | (samples[i + 1] & 1023) << 10 | (samples[i + 2] & 1023) << 20;
    for (u32 b = 0; b < 4; ++b) bytes.push_back(static_cast<u8>(word >> (8 * b)));
  }
  return bytes;
}

std::vector<u8> sdi_map_blocks(const std::vector<u8>& payload, u8 pad) {
  std::vector<u8> padded = payload;
  while (padded.size() % 80 != 0) padded.push_back(pad);
  std::vector<u8> mapped;
  for (std::size_t at = 0; at < padded.size(); at += 80) {
    const std::vector<u8> block = sdi_pack_samples(sdi_map_block_samples(padded.data() + at));
    mapped.insert(mapped.end(), block.begin(), block.end());
  }
  return mapped;
}

std::vector<u8> sdi_filler_preamble(u32 extra_words) {
  const u32 n = 66 + 3 * extra_words;
  // The braces make a vector of one sample whose value is n, the preamble's own length in samples;
  // the loop then adds the remaining n - 1.
  std::vector<u32> samples{n};
  u32 v = 42;
  while (samples.size() < n) {
    v = (3 * v + 1) % 512;
    // Keeps the filler within 256 to 767, while v itself runs on unshifted.
    samples.push_back(v < 256 ? v + 512 : v);
  }
  return sdi_pack_samples(samples);
}

std::vector<u8> sdi_map_buffer(const std::vector<u8>& payload, bool end_marker, u32 extra_words) {
  std::vector<u8> carried = payload;
  // Added before the padding, so a payload of exactly 80 bytes grows a second block.
  if (end_marker) carried.push_back(0xFF);
  std::vector<u8> buffer = sdi_filler_preamble(extra_words);
  const std::vector<u8> blocks = sdi_map_blocks(carried, 0);
  buffer.insert(buffer.end(), blocks.begin(), blocks.end());
  return buffer;
}

std::vector<u8> storage_box(const char* type, const std::vector<u8>& payload) {
  const u32 length = u32(payload.size() + 8);
  std::vector<u8> out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(u8(length >> shift));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<u8> boxed_payload(const std::vector<u8>& codestream) {
  // jpvs first collects its two inner boxes, 22 + 12 bytes, and is itself boxed below; with srcb
  // and colr, 76 bytes precede the codestream.
  std::vector<u8> jpvs = storage_box("jpvi", std::vector<u8>(14, 1));
  const std::vector<u8> jxpl = storage_box("jxpl", {0, 2, 0, 3});
  jpvs.insert(jpvs.end(), jxpl.begin(), jxpl.end());
  std::vector<u8> out = storage_box("srcb", {0x00, 0xFC, 0x3F, 0x10, 0, 0, 0, 0});
  for (const std::vector<u8>& b : {storage_box("jpvs", jpvs), storage_box("colr", {1, 2, 3, 0, 1, 0, 1, 0, 1, 0})}) {
    out.insert(out.end(), b.begin(), b.end());
  }
  out.insert(out.end(), codestream.begin(), codestream.end());
  return out;
}

}  // namespace zorvik::test
