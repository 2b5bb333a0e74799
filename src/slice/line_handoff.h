// Hand-over of look-ahead lines between neighbouring slice jobs.
//
// A slice job below the top decodes its first two precincts, and the job
// above it decodes the same two as its look-ahead, to finish its last lines.
// When both run at once, the lower job keeps the two precincts' synthesised
// lines (and the all-zero flags of their band lines) in a buffer from a
// small pool and hands it to the upper job through the handoff word of its
// own start; the upper job, arriving at its look-ahead, takes the buffer
// instead of decoding the precincts again. Nobody waits: a job that finds
// nothing handed over decodes the precincts itself, and a job that finds
// the word already taken returns its buffer. The lines are the same
// whichever job computes them, so the output does not depend on who does.
//
// A handoff word holds 0 (nothing yet), a buffer's index + 1, or
// kHandoffTaken (the upper job has passed its look-ahead). The locate job
// of a frame clears its slot's words before it releases the slice jobs.
#pragma once
#include <atomic>

#include "base/base.h"
#include "base/pic_header.h"

namespace zorvik {

constexpr u32 kHandoffTaken = 0xFFFFFFFFu;
constexpr u32 kHandoffPrecincts = 2;  // look-ahead precincts handed over
constexpr u32 kHandoffLines = 2 * kHandoffPrecincts;

// One buffer: the lines of two precincts of 2 lines each, from `first_line`.
// The jobs of one slot's frame share its picture header, so the lines are
// of the width the taking job works in.
struct handoff_buffer {
  u32 first_line;  // first picture line of the lower job
  u8 all_zero[kHandoffPrecincts][kMaxEntries];
  i32* lines;  // kHandoffLines lines of the pool's line width
};

// The buffers of one worker, at most 64; `free_mask` has bit i set while
// buffer i is free.
struct handoff_pool {
  handoff_buffer* buffers;
  u32 count;
  u32 line_width;
  std::atomic<u64> free_mask;
};

// What one slice job may hand over and take: the word of its own start
// (null for the picture's first job) and the word of the next job's start
// (null for the last), both of the job's slot.
struct slice_handoffs {
  handoff_pool* pool;  // null: no hand-over
  std::atomic<u32>* start;
  std::atomic<u32>* end;
};

// Buffers for `count` (1 to 64) buffers of `line_width` samples per line;
// false when the memory cannot be had (nothing stays allocated then).
bool handoff_pool_alloc(handoff_pool* pool, u32 count, u32 line_width);
void handoff_pool_free(handoff_pool* pool);

// A free buffer of the pool, now the caller's, or null when none is free.
handoff_buffer* handoff_claim(handoff_pool* pool);
// Gives a claimed buffer back; null is accepted.
void handoff_release(handoff_pool* pool, handoff_buffer* buffer);

// Hands a filled buffer over through `word`; when the upper job has already
// passed its look-ahead, the buffer goes back to the pool.
void handoff_publish(handoff_pool* pool, std::atomic<u32>* word, handoff_buffer* buffer);

// The buffer handed over through `word` if there is one, now the caller's;
// marks the word taken either way, so a later hand-over returns its buffer.
handoff_buffer* handoff_take(handoff_pool* pool, std::atomic<u32>* word);

// Empties `count` words, returning any buffer still in them (a frame whose
// upper job failed before its look-ahead leaves one).
void handoff_clear(handoff_pool* pool, std::atomic<u32>* words, u64 count, u64 stride);

}  // namespace zorvik
