// The encoder side's bit writer: most significant bit first, stored as
// big-endian 32-bit words, with a 64-bit accumulator so that codes of up to
// 32 bits go in with one shift and OR. The word at a writer's boundary may be
// shared with the writer of the neighbouring part of the codestream; its bits
// are merged with atomic AND and OR so that each side changes only its own.
//
// The functions are templates over the build tag: each build's file gets its
// own copy, compiled with its own instruction set.
#pragma once
#include <atomic>

#include "base/base.h"
#include "dispatch/builds.h"
// band_truncations, which the packers take beside their bit writers.
#include "dispatch/kernel_records.h"

namespace zorvik {

struct bit_writer {
  u32* next;   // word that the next flush writes; word-aligned
  u32* end;    // first word that may not be written
  u64 acc;     // pending bits in the low `count` bits, oldest most significant
  i32 count;   // pending bits
  i32 shared;  // leading bits of the word at next that belong to another writer
};

// Unnamed namespace: every build's file keeps its own copy of the helpers.
namespace {

namespace bitw {

inline u32 to_big_endian(u32 v) { return __builtin_bswap32(v); }

// Clears the bits of `mask` in the word at `word` and sets those of
// `bits & mask`, atomically on each step so another writer's bits survive.
inline void merge_word(u32* word, u32 bits, u32 mask) {
  std::atomic_ref<u32> memory(*word);
  memory.fetch_and(to_big_endian(~mask), std::memory_order_relaxed);
  memory.fetch_or(to_big_endian(bits & mask), std::memory_order_relaxed);
}

// The first n bits of a word in stream order (n in 0..32).
inline u32 leading_mask(i32 n) { return n <= 0 ? 0u : n >= 32 ? ~0u : ~0u << (32 - n); }

}  // namespace bitw

// Appends the low n bits of `bits` (n at most 32); the caller flushes after.
template <class Build>
inline void bit_writer_append(bit_writer* w, u32 bits, i32 n) {
  if (n <= 0) return;
  const u64 value = n >= 32 ? u64{bits} : (u64{bits} & ((u64{1} << n) - 1));
  w->acc = (w->acc << n) | value;
  w->count += n;
}

// With 32 or more bits pending, writes the oldest 32 as one word. A word at
// or past `end` is dropped and `next` stays where it is, so a writer that ran
// out of room never walks on past its buffer.
template <class Build>
inline void bit_writer_flush32(bit_writer* w) {
  if (w->count < 32) return;
  w->count -= 32;
  const u32 word = static_cast<u32>(w->acc >> w->count);
  if (w->next >= w->end) return;
  if (w->shared > 0) {
    bitw::merge_word(w->next, word, ~bitw::leading_mask(w->shared));
    w->shared = 0;
  } else {
    *w->next = bitw::to_big_endian(word);
  }
  ++w->next;
}

template <class Build>
inline void bit_writer_put(bit_writer* w, u32 bits, i32 n) {
  bit_writer_append<Build>(w, bits, n);
  bit_writer_flush32<Build>(w);
}

// Writes the pending bits (fewer than 32) into the word at next, leaving the
// writer's fields as they were: the bits stay pending and the flush that
// completes the word writes it again.
template <class Build>
inline void bit_writer_merge_partial(bit_writer* w) {
  if (w->next >= w->end || w->count <= 0) return;
  const i32 n = w->count > 32 ? 32 : w->count;
  u32 mask = bitw::leading_mask(n);
  if (w->shared > 0) mask &= ~bitw::leading_mask(w->shared);
  const u32 top = static_cast<u32>((w->acc >> (w->count - n)) << (32 - n));
  bitw::merge_word(w->next, top, mask);
}

// Appends zero bits up to a multiple of 8 bits (of 4 bits when four_bit) and
// flushes.
template <class Build>
inline void bit_writer_align(bit_writer* w, bool four_bit) {
  const i32 pad = (-w->count) & (four_bit ? 3 : 7);
  bit_writer_put<Build>(w, 0, pad);
}

// Profiles 1 and 2 align their sub-packets to 4 bits, all others to 8.
inline bool profile_aligns_to_nibble(u32 profile) { return profile == 1 || profile == 2; }

}  // namespace

}  // namespace zorvik
