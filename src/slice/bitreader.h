// MSB-first bit reader over a byte range.
//
// The reader keeps the next 32 to 64 bits of the stream in a 64-bit cache
// (next bit in bit 63, the bits below the valid ones zero) and refills it one
// big-endian 32-bit word at a time. It never fails: past the end of its range
// it delivers zero bits, and callers detect overruns by comparing the bits
// they consumed with the lengths the codestream signals.
//
// It never reads a byte outside [start, start + length): words that lie
// wholly inside the range are loaded with one aligned 32-bit load, the first
// word and the words that straddle the range's end are built from the bytes
// inside the range only, and the bytes past the end count as zero.
//
// The read position, counted in bits from a byte address A at or before the
// range's start, is 8 * (next - A) - bits (bitreader_position_t).
//
// The operations are written once as templates over a build tag
// (dispatch/builds.h). Code compiled for one build instantiates them with its
// own tag only, so that the linker can never hand a wider build's copy to a
// narrower caller: baseline code uses build_base (or the named baseline
// functions below), AVX2 code build_avx2, AVX-512 code build_avx512.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/base.h"
#include "dispatch/builds.h"

namespace zorvik {

struct bitreader {
  // The next bits of the stream, the next bit in bit 63.
  u64 cache;
  // Address of the next 32-bit word to fetch, always a multiple of 4. Held as
  // an integer because long skips move it past the end of the range.
  std::uintptr_t next;
  // End of the range rounded up to a multiple of 4: words at or after it
  // read as zero.
  std::uintptr_t end;
  // Number of valid bits in cache, 32 to 64 after every operation.
  i32 bits;
  // First byte of the range; every byte the reader loads is addressed from it.
  const u8* begin;
  // Exact end of the range (one past its last byte).
  std::uintptr_t limit;
};

// Building blocks. Callers that consume bits by operating on the fields
// directly use bitreader_drop_t / bitreader_refill_t and keep 32 <= bits.
// The fetch, the refill and the drops are forced inline: the GCLI and sign
// readers call them once per code, and the compiler's growth limits for a
// source file holding several slice decoders would otherwise leave them
// calls.

// The 32-bit big-endian word at address `at`, with bytes outside the range
// taken as zero. Slow path, used only for words that straddle the range's
// bounds or lie outside it.
template <class Build>
inline u32 bitreader_fetch_edge_word_t(const bitreader* r, std::uintptr_t at) {
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(r->begin);
  if (at >= r->limit || at + 4 <= first) return 0;
  u32 word = 0;
  for (u32 k = 0; k < 4; ++k) {
    const std::uintptr_t byte_at = at + k;
    if (byte_at >= first && byte_at < r->limit) {
      word |= u32(r->begin[byte_at - first]) << (24 - 8 * k);
    }
  }
  return word;
}

// The word at `next`. After initialisation `next` lies past the range's first
// byte, so a word that ends at or before the limit lies wholly in the range.
template <class Build>
[[gnu::always_inline]] inline u32 bitreader_fetch_word_t(const bitreader* r) {
  if (r->next + 4 <= r->limit) [[likely]] {
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(r->begin);
    u32 word;
    std::memcpy(&word, r->begin + (r->next - first), sizeof word);
    return __builtin_bswap32(word);
  }
  return bitreader_fetch_edge_word_t<Build>(r, r->next);
}

// When fewer than 32 bits are valid, appends the next word right below them.
// The word address advances even when the word read as zero.
template <class Build>
[[gnu::always_inline]] inline void bitreader_refill_t(bitreader* r) {
  if (r->bits < 32) {
    r->cache |= u64(bitreader_fetch_word_t<Build>(r)) << (32 - r->bits);
    r->next += 4;
    r->bits += 32;
  }
}

// Drops n bits (0 to 32) from the cache, then refills.
template <class Build>
[[gnu::always_inline]] inline void bitreader_drop_t(bitreader* r, u32 n) {
  r->cache <<= n;
  r->bits -= i32(n);
  bitreader_refill_t<Build>(r);
}

// Drops n of the cache's valid bits (0 up to all of them, so at most 64),
// then refills. At least 0 valid bits remain, so one refill restores 32; the
// reader ends where drops of at most 32 bits each would leave it.
template <class Build>
[[gnu::always_inline]] inline void bitreader_drop_cached_t(bitreader* r, u32 n) {
  r->cache = n < 64 ? r->cache << n : 0;
  r->bits -= i32(n);
  bitreader_refill_t<Build>(r);
}

// Reader over [start, start + byte_count).
template <class Build>
inline void bitreader_init_range_t(bitreader* r, const u8* start, std::uintptr_t byte_count) {
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t offset = first & 7;  // position of start in its 8-byte word
  r->begin = start;
  r->limit = first + byte_count;
  r->end = (r->limit + 3) & ~std::uintptr_t(3);
  r->next = first - offset + 8;
  r->bits = 64 - 8 * i32(offset);
  // The cache holds the bytes from start to the end of start's aligned
  // 8-byte word, start's byte in the top byte, zero below.
  if (byte_count >= 8) {
    u64 word;
    std::memcpy(&word, start, sizeof word);
    r->cache = __builtin_bswap64(word) & (~u64(0) << (8 * offset));
    bitreader_refill_t<Build>(r);
  } else {
    const std::uintptr_t count = byte_count < 8 - offset ? byte_count : 8 - offset;
    u64 cache = 0;
    for (std::uintptr_t k = 0; k < count; ++k) cache |= u64(start[k]) << (56 - 8 * k);
    r->cache = cache;
    // A range this short is read byte by byte throughout: the first refill
    // takes the in-range bytes of its word, which is the word a whole load
    // would give when it lies in the range.
    if (r->bits < 32) {
      r->cache |= u64(bitreader_fetch_edge_word_t<Build>(r, r->next)) << (32 - r->bits);
      r->next += 4;
      r->bits += 32;
    }
  }
}

// Reader over [start, start + length); a negative length gives an empty range.
template <class Build>
inline void bitreader_init_t(bitreader* r, const u8* start, i32 length) {
  bitreader_init_range_t<Build>(r, start, length > 0 ? std::uintptr_t(length) : 0);
}

// Reader over [start, end); an end before start gives an empty range.
template <class Build>
inline void bitreader_init_end_t(bitreader* r, const u8* start, const u8* end) {
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end);
  bitreader_init_range_t<Build>(r, start, last > first ? last - first : 0);
}

// The next n bits (0 to 32) as an unsigned number, the first bit read most
// significant; a read of 0 bits returns 0 and leaves the reader as it was.
template <class Build>
inline u32 bitreader_read_t(bitreader* r, u32 n) {
  // Two shifts so that n = 0 never shifts by 64.
  const u32 value = u32((r->cache >> 1) >> (63 - n));
  bitreader_drop_t<Build>(r, n);
  return value;
}

// Drops bits mod n bits, n a power of two from 1 to 32; with n = 8 the reader
// then stands at the next byte boundary (it stays put when already there).
template <class Build>
inline void bitreader_align_t(bitreader* r, u32 n) {
  bitreader_drop_t<Build>(r, u32(r->bits) & (n - 1) & 31);
}

// Moves the reader on by n bits, as n one-bit reads would; n <= 0 does
// nothing. Long skips jump over whole words without fetching them.
template <class Build>
inline void bitreader_skip_t(bitreader* r, i32 n) {
  if (n <= 0) return;
  u32 remaining = u32(n);
  if (remaining >= 96) {
    // The cache's valid bits precede the word at next, so jumping w words
    // removes w * 32 bits after the cache; the two drops of 32 that follow
    // consume the cache and the rest of the first word after the jump.
    const u32 jumped_words = remaining / 32 - 2;
    r->next += 4 * std::uintptr_t(jumped_words);
    remaining -= 32 * jumped_words;
  }
  while (remaining >= 32) {
    bitreader_drop_t<Build>(r, 32);
    remaining -= 32;
  }
  bitreader_drop_t<Build>(r, remaining);
}

// Bits consumed since byte address origin (at or before the range's start).
template <class Build>
inline i64 bitreader_position_t(const bitreader* r, const u8* origin) {
  return 8 * i64(r->next - reinterpret_cast<std::uintptr_t>(origin)) - r->bits;
}

// Named out-of-line builds. The header parser and the baseline slice decoders
// call the baseline ones; the AVX2 ones are compiled with BMI2.
void bitreader_init(bitreader* r, const u8* start, i32 length);
void bitreader_init_end(bitreader* r, const u8* start, const u8* end);
u32 bitreader_read(bitreader* r, u32 n);
void bitreader_align(bitreader* r, u32 n);
void bitreader_skip(bitreader* r, i32 n);
i64 bitreader_position(const bitreader* r, const u8* origin);

void bitreader_init_avx2(bitreader* r, const u8* start, i32 length);
void bitreader_init_end_avx2(bitreader* r, const u8* start, const u8* end);
u32 bitreader_read_avx2(bitreader* r, u32 n);
void bitreader_skip_avx2(bitreader* r, i32 n);

}  // namespace zorvik
