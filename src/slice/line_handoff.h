// Hand-over of look-ahead lines between neighbouring slice jobs.
//
// A slice job below the top decodes its first two precincts, and the job
// above it decodes the same two as its look-ahead, to finish its last lines.
// When both run at once, the lower job keeps what the upper job takes from
// the two precincts (their horizontally synthesised lines, and with 4-line
// precincts the level-1 band lines that wait for the coarser vertical
// level, with the all-zero flags of their band lines) in a buffer from a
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
constexpr u32 kHandoffPrecincts = 2;         // look-ahead precincts handed over
constexpr u32 kHandoffLinesPerPrecinct = 4;  // lines a buffer holds for each
constexpr u32 kHandoffLines = kHandoffPrecincts * kHandoffLinesPerPrecinct;

// One buffer: up to four lines of each of two precincts, from `first_line`.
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

// Line `line` (below kHandoffLinesPerPrecinct) of precinct `precinct` of a
// buffer of `pool`.
inline i32* handoff_line(const handoff_pool* pool, handoff_buffer* buffer, u32 precinct, u32 line) {
  return buffer->lines + static_cast<u64>(kHandoffLinesPerPrecinct * precinct + line) * pool->line_width;
}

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

// A slice job's two ends of the hand-over: the buffer it fills from its
// first precincts for the job above, and the one the job below filled from
// this job's look-ahead precincts, the first of which is record
// `taken_from`. Lines are addressed by record index.
struct job_handoff {
  slice_handoffs words;  // the job's pool and words (a null pool: no hand-over)
  handoff_buffer* to_upper = nullptr;
  handoff_buffer* from_lower = nullptr;
  u32 taken_from = 0;

  // A job starting at `first_line` (below the top) begins keeping its first
  // precincts, unless the job above has already passed its look-ahead or
  // no buffer is free.
  void begin(u32 first_line);
  // At record `index`, the first look-ahead precinct, at picture line
  // `end_line`: what the next job handed over, if it has and it is from its
  // first precincts.
  void take(u32 end_line, u32 index);
  // The kept buffer goes to the job above (back to the pool if that job has
  // passed its look-ahead); the job keeps nothing more.
  void publish();
  // The kept buffer goes back to the pool; the job keeps nothing more.
  void drop_kept();
  // Both buffers back to the pool, at the end of the job.
  void end();

  bool keeping(u32 index) const { return to_upper != nullptr && index < kHandoffPrecincts; }
  bool handed_over(u32 index) const {
    return from_lower != nullptr && index >= taken_from && index - taken_from < kHandoffPrecincts;
  }
  i32* kept_line(u32 index, u32 line) const { return handoff_line(words.pool, to_upper, index, line); }
  i32* handed_line(u32 index, u32 line) const { return handoff_line(words.pool, from_lower, index - taken_from, line); }
  // The all-zero flags of a kept record's band lines, and those of a
  // handed-over record back into the work area's.
  void keep_flags(u32 index, const u8* all_zero) const;
  void restore_flags(u32 index, u8* all_zero) const;
};

// Empties `count` words, returning any buffer still in them (a frame whose
// upper job failed before its look-ahead leaves one).
void handoff_clear(handoff_pool* pool, std::atomic<u32>* words, u64 count, u64 stride);

}  // namespace zorvik
