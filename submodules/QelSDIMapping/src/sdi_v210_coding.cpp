// The V210 SDI unmapper and its block coding.
#include "sdi_v210_coding.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "base/aligned_alloc.h"
#include "base/diagnostics.h"

namespace zorvik {

namespace {

constexpr u64 kSamplesPerBlock = 66;
constexpr u32 kGroupsPerBlock = 16;
constexpr u32 kSampleOffset = 64;  // every mapped sample carries its value plus 64
constexpr u32 kWordMask = 0x3FF;
constexpr u32 kPatternMask = kSdiUnescapeEntries - 1;
constexpr u32 kEscapeDigit = 7;
constexpr u64 kNoEndYet = 0;  // end_plus_one while no end marker was found

// Digit i (0 to 3) of a 12-bit pattern: the top three bits of word i.
constexpr u32 pattern_digit(u32 pattern, u32 i) { return pattern >> (3 * i) & 7; }

// The escape code: a pattern with a digit 7 gets a pattern whose digits are
// all 6 or less, the case told by its top digit (0-3 one digit 7 at that
// position, 4-5 two, 6 three or four).
constexpr u32 escape_pattern(u32 pattern) {
  pattern &= kPatternMask;
  u32 sevens[4] = {};
  u32 others[4] = {};
  u32 seven_count = 0;
  u32 other_count = 0;
  for (u32 i = 0; i < 4; ++i) {
    const u32 digit = pattern_digit(pattern, i);
    if (digit == kEscapeDigit) {
      sevens[seven_count++] = i;
    } else {
      others[other_count++] = digit;
    }
  }
  switch (seven_count) {
    case 0: return pattern;
    case 1: return 512 * sevens[0] + 64 * others[2] + 8 * others[1] + others[0];
    case 2: return 2048 + 256 * sevens[1] + 64 * sevens[0] + 8 * others[1] + others[0];
    case 3: {
      auto is_seven = [&](u32 i) { return pattern_digit(pattern, i) == kEscapeDigit ? 1u : 0u; };
      return 3072 + 128 * is_seven(3) + 64 * is_seven(2) + 16 * is_seven(1) + 8 * is_seven(0) + others[0];
    }
    default: return 3072 + 128 + 64 + 16 + 8;
  }
}

// XOR mask of an escaped pattern: the digits of (original XOR escaped) placed
// at the top three bits of each of the four 10-bit words.
constexpr u64 unescape_mask(u32 original, u32 escaped) {
  const u32 difference = original ^ escaped;
  u64 mask = 0;
  for (u32 i = 0; i < 4; ++i) mask |= static_cast<u64>(pattern_digit(difference, i)) << (10 * i + 7);
  return mask;
}

constexpr std::array<u64, kSdiUnescapeEntries> build_unescape_table() {
  std::array<u64, kSdiUnescapeEntries> table{};
  for (u32 pattern = 0; pattern < kSdiUnescapeEntries; ++pattern) {
    const u32 escaped = escape_pattern(pattern);
    if (escaped != pattern) table[escaped] = unescape_mask(pattern, escaped);
  }
  return table;
}

// Built by the compiler, so it is ready before any code runs and never written.
constexpr std::array<u64, kSdiUnescapeEntries> unescape_table = build_unescape_table();

u32 load_le32(const u8* bytes) {
  return static_cast<u32>(bytes[0]) | static_cast<u32>(bytes[1]) << 8 | static_cast<u32>(bytes[2]) << 16 |
         static_cast<u32>(bytes[3]) << 24;
}

// The 66 samples of a mapped block, each minus 64, kept to 10 bits.
void block_words(const u8* mapped_block, u32* words) {
  for (u64 i = 0; i < kSamplesPerBlock / 3; ++i) {
    const u32 v210_word = load_le32(mapped_block + 4 * i);
    for (u32 j = 0; j < 3; ++j) words[3 * i + j] = ((v210_word >> (10 * j)) - kSampleOffset) & kWordMask;
  }
}

}  // namespace

u32 sdi_v210_escape_pattern(u32 pattern) { return escape_pattern(pattern); }

const u64* sdi_v210_unescape_table() { return unescape_table.data(); }

void sdi_v210_decode_block(const u8* mapped_block, u8* payload_block) {
  u32 words[kSamplesPerBlock];
  block_words(mapped_block, words);
  // Group g is flagged by bit 15 - g of the two 8-bit flag fields.
  const u32 flags = (words[0] & 0xFF) << 8 | (words[1] & 0xFF);
  for (u32 g = 0; g < kGroupsPerBlock; ++g) {
    const u32* w = words + 2 + 4 * g;
    u64 value = static_cast<u64>(w[0]) | static_cast<u64>(w[1]) << 10 | static_cast<u64>(w[2]) << 20 |
                static_cast<u64>(w[3]) << 30;
    if (flags >> (15 - g) & 1) {
      const u32 pattern = ((w[0] >> 7) | (w[1] >> 7) << 3 | (w[2] >> 7) << 6 | (w[3] >> 7) << 9) & kPatternMask;
      value ^= unescape_table[pattern];
    }
    for (u32 byte = 0; byte < 5; ++byte) payload_block[5 * g + byte] = static_cast<u8>(value >> (8 * byte));
  }
}

struct sdi_unmapper {
  const u8* mapped;
  u64 mapped_size;
  u64 block_count;
  u64 capacity;
  u8* payload;
  // One byte per block, nonzero once its 80 payload bytes are written. Set
  // with release under `unmap_lock`, tested with acquire without it.
  u8* block_done;
  bool end_marker;
  // End-marker mode: payload size + 1 once the marker is found, else 0.
  std::atomic<u64> end_plus_one;
  // Serialises the writers of payload blocks and the end search.
  std::mutex unmap_lock;
};

namespace {

// Block span of a payload range: the first block and the number of blocks
// that hold some byte of it, without overflow for any 64-bit range.
void covering_blocks(u64 offset, u64 length, u64* first, u64* count) {
  *first = offset / kSdiPayloadBlockBytes;
  *count = length / kSdiPayloadBlockBytes +
           (length % kSdiPayloadBlockBytes + offset % kSdiPayloadBlockBytes + kSdiPayloadBlockBytes - 1) /
               kSdiPayloadBlockBytes;
}

u64 blocks_to_mapped_bytes(u64 blocks) {
  u64 bytes = 0;
  return mul_u64(blocks, kSdiMappedBlockBytes, &bytes) ? bytes : std::numeric_limits<u64>::max();
}

// The mapped blocks must start on 8-byte boundaries, the unit in which the
// mapped input is taken; blocks are 88 bytes apart, so all are aligned
// exactly when the first is. Misaligned input is refused with one line.
bool mapped_data_aligned(const sdi_unmapper* unmapper) {
  if (reinterpret_cast<std::uintptr_t>(unmapper->mapped) % 8 == 0) return true;
  log_to_stream(stderr, "sdi-v210-coding input misaligned\n");
  return false;
}

bool block_is_done(const sdi_unmapper* unmapper, u64 block) {
  return std::atomic_ref<u8>(unmapper->block_done[block]).load(std::memory_order_acquire) != 0;
}

// Unmaps block `block` unless it was unmapped already; `unmap_lock` held.
void unmap_block_locked(sdi_unmapper* unmapper, u64 block) {
  std::atomic_ref<u8> done(unmapper->block_done[block]);
  if (done.load(std::memory_order_relaxed) != 0) return;
  sdi_v210_decode_block(unmapper->mapped + block * kSdiMappedBlockBytes,
                        unmapper->payload + block * kSdiPayloadBlockBytes);
  done.store(1, std::memory_order_release);
}

// Unmaps the blocks first .. first + count - 1 that are not unmapped yet;
// false (after the diagnostic line) when the mapped data is misaligned. A
// block already marked is never written again, so a thread reading it is
// undisturbed; the lock is taken only when some block is still to be done.
bool sdi_v210_decode_blocks(sdi_unmapper* unmapper, u64 first, u64 count) {
  if (!mapped_data_aligned(unmapper)) return false;
  std::unique_lock<std::mutex> lock(unmapper->unmap_lock, std::defer_lock);
  for (u64 block = first; block < first + count; ++block) {
    if (block_is_done(unmapper, block)) continue;
    if (!lock.owns_lock()) lock.lock();
    unmap_block_locked(unmapper, block);
  }
  return true;
}

}  // namespace

sdi_unmapper* sdi_unmapper_create(const u8* mapped, u64 mapped_size, u32 end_marker) {
  if (mapped_size == 0 || mapped_size % kSdiMappedBlockBytes != 0) return nullptr;
  const u64 block_count = mapped_size / kSdiMappedBlockBytes;
  void* record = mem_alloc(sizeof(sdi_unmapper));
  if (record == nullptr) return nullptr;
  auto* unmapper = new (record) sdi_unmapper{};
  unmapper->mapped = mapped;
  unmapper->mapped_size = mapped_size;
  unmapper->block_count = block_count;
  unmapper->capacity = block_count * kSdiPayloadBlockBytes;
  unmapper->end_marker = end_marker != 0;
  unmapper->payload = static_cast<u8*>(mem_alloc_aligned(unmapper->capacity));
  unmapper->block_done = static_cast<u8*>(mem_calloc(block_count, 1));
  if (unmapper->payload == nullptr || unmapper->block_done == nullptr) {
    sdi_unmapper_free(unmapper);
    return nullptr;
  }
  return unmapper;
}

void sdi_unmapper_free(sdi_unmapper* unmapper) {
  if (unmapper == nullptr) return;
  mem_free_aligned(unmapper->payload);
  mem_free(unmapper->block_done);
  unmapper->~sdi_unmapper();
  mem_free(unmapper);
}

u8* sdi_unmapper_payload(sdi_unmapper* unmapper) { return unmapper->payload; }

u64 sdi_unmapper_capacity(const sdi_unmapper* unmapper) { return unmapper->capacity; }

void sdi_unmapper_block_range(const sdi_unmapper*, u64 offset, u64 length, u64* mapped_offset, u64* mapped_length) {
  u64 first = 0;
  u64 count = 0;
  covering_blocks(offset, length, &first, &count);
  *mapped_offset = blocks_to_mapped_bytes(first);
  *mapped_length = blocks_to_mapped_bytes(count);
}

u8* sdi_unmapper_read(sdi_unmapper* unmapper, u64 offset, u64 length) {
  u64 first = 0;
  u64 count = 0;
  covering_blocks(offset, length, &first, &count);
  if (first > unmapper->block_count || count > unmapper->block_count - first) return nullptr;
  if (!sdi_v210_decode_blocks(unmapper, first, count)) return nullptr;
  return unmapper->payload + offset;
}

void sdi_unmapper_end_range(const sdi_unmapper* unmapper, u64* mapped_offset, u64* mapped_length) {
  *mapped_offset = (unmapper->block_count - 1) * kSdiMappedBlockBytes;
  *mapped_length = kSdiMappedBlockBytes;
}

u64 sdi_unmapper_find_end(sdi_unmapper* unmapper) {
  if (!unmapper->end_marker) return unmapper->capacity;
  const u64 known = unmapper->end_plus_one.load(std::memory_order_acquire);
  if (known != kNoEndYet) return known - 1;
  const u64 last_block = unmapper->block_count - 1;
  if (!sdi_v210_decode_blocks(unmapper, last_block, 1)) return 0;
  // One search at a time; the block's bytes no longer change.
  std::lock_guard<std::mutex> lock(unmapper->unmap_lock);
  const u64 found_meanwhile = unmapper->end_plus_one.load(std::memory_order_relaxed);
  if (found_meanwhile != kNoEndYet) return found_meanwhile - 1;
  const u8* last = unmapper->payload + last_block * kSdiPayloadBlockBytes;
  for (u64 i = kSdiPayloadBlockBytes; i-- > 0;) {
    if (last[i] != 0xFF) continue;
    const u64 size = last_block * kSdiPayloadBlockBytes + i;
    unmapper->end_plus_one.store(size + 1, std::memory_order_release);
    return size;
  }
  return 0;
}

u64 sdi_unmapper_payload_size(const sdi_unmapper* unmapper) {
  if (!unmapper->end_marker) return unmapper->capacity;
  const u64 known = unmapper->end_plus_one.load(std::memory_order_acquire);
  return known == kNoEndYet ? 0 : known - 1;
}

const u8* sdi_unmapper_payload_end(sdi_unmapper* unmapper) {
  return unmapper->payload + sdi_unmapper_payload_size(unmapper);
}

}  // namespace zorvik
