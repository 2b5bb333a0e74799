// Detection of the SDI filler preamble.
#include "sdi_payload_detection.h"

namespace zorvik {

namespace {

constexpr u64 kSamplesPerBlock = 66;
constexpr u32 kFillerSeed = 42;

u32 load_le32(const u8* bytes) {
  return static_cast<u32>(bytes[0]) | static_cast<u32>(bytes[1]) << 8 | static_cast<u32>(bytes[2]) << 16 |
         static_cast<u32>(bytes[3]) << 24;
}

// The next filler sample after state v: v becomes (3v + 1) mod 512, and the
// sample is v lifted into 256..767.
u32 next_filler_sample(u32* v) {
  *v = (3 * *v + 1) & 511;
  return *v < 256 ? *v + 512 : *v;
}

}  // namespace

sdi_preamble_size sdi_preamble_for_total(u64 total_size) {
  // floor(3T / 4) without forming 3T.
  const u64 samples = total_size / 4 * 3 + total_size % 4 * 3 / 4;
  const u64 k = samples % kSamplesPerBlock;
  return {kSamplesPerBlock + k, (264 + 4 * k) / 3};
}

i32 sdi_check_preamble_pattern(const u8* words, u64 n, u32 seed) {
  if (n % 3 != 0) return -1;
  u32 triple[3] = {static_cast<u32>(n), 0, 0};
  u32 v = seed;
  for (u64 i = 1; i < n; ++i) {
    triple[i % 3] = next_filler_sample(&v);
    if (i % 3 != 2) continue;
    // The whole word, so that set bits 30-31 count as a difference.
    const u32 expected = triple[0] + (triple[1] << 10) + (triple[2] << 20);
    if (load_le32(words + 4 * (i / 3)) != expected) return -1;
  }
  return 0;
}

i32 sdi_check_preamble(const u8* words, i32 n) {
  if (n < 0) return -1;
  return sdi_check_preamble_pattern(words, static_cast<u64>(n), kFillerSeed);
}

i32 sdi_preamble_matches(const u8* mapped, u64 total_size) {
  if (mapped == nullptr || total_size == 0) return kSdiPayloadNone;
  const sdi_preamble_size preamble = sdi_preamble_for_total(total_size);
  if (preamble.bytes > total_size) return kSdiPayloadNone;
  return sdi_check_preamble(mapped, static_cast<i32>(preamble.samples)) == 0 ? kSdiPayloadBoxed : kSdiPayloadNone;
}

}  // namespace zorvik
