// Output lines for the stripe callbacks that hold exactly the bytes each
// begin call announces: every line sits in a mapping of its own and ends at
// an inaccessible page, so a store past the announced size faults at once,
// whatever kind of store it is. Non-temporal stores bypass AddressSanitizer's
// instrumentation; the page catches them in every build.
//
// A line starts `alignment` bytes aligned (4 by default: line sizes are whole
// 32-bit words, and the buffer decodes place lines at whole-word strides, so
// that is all a caller's buffer promises the writers). When a size is not a
// multiple of the alignment the line ends a few bytes short of the page; those
// bytes, and 64 bytes in front of the line, hold a canary that problems()
// checks, so nothing written outside the line goes unnoticed either way.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/base.h"
#include "support/decoder_session.h"
#include "support/guard_buffer.h"

namespace zorvik::test {

class guard_lines {
 public:
  // What every byte of a line holds when it is handed out.
  static constexpr u8 kFill = 0xCD;

  // Room for lines 0 .. lines-1 of planes 0 .. planes-1; a begin call for
  // any other line or plane gets NULL and is counted as a problem.
  guard_lines(u32 planes, u32 lines, std::size_t alignment = 4);
  guard_lines(const guard_lines&) = delete;
  guard_lines& operator=(const guard_lines&) = delete;

  static u8* begin(u32 slot, u32 plane, i32 line, u64 size, void* user);
  static void end(u32 slot, u32 plane, i32 line, u64 size, u8* destination, void* user);
  // Both callbacks, or only the begin callback.
  stripe_sink sink() { return {begin, end, this}; }
  stripe_sink begin_only() { return {begin, nullptr, this}; }

  // Empty when every line of every plane was begun exactly once (and, with
  // `ends_expected`, ended exactly once with the size and destination its
  // begin call had), every call named the same slot, and every canary is
  // intact; else what went wrong, at most a few lines of it.
  std::string problems(bool ends_expected = true) const;

  // The line handed out for (plane, line), or NULL when none was; its size
  // as announced.
  const u8* line(u32 plane, u32 y) const;
  u64 size(u32 plane, u32 y) const;
  // Begin calls made, refused ones included.
  u32 calls() const;
  // End calls with a null destination for a line never begun (not counted
  // as problems).
  u32 null_ends() const;

 private:
  struct entry {
    guard_buffer mapping;
    u8* line = nullptr;
    u64 size = 0;
    std::size_t gap = 0;  // canary bytes between the line's end and the page
    u32 begins = 0;
    u32 ends = 0;
    u64 end_size = 0;
    const u8* end_destination = nullptr;
    explicit entry(guard_buffer m) : mapping(std::move(m)) {}
  };

  static constexpr std::size_t kLead = 64;
  static constexpr u8 kCanary = 0xA5;

  u8* hand_out(u32 slot, u32 plane, i32 line, u64 size);
  void note_end(u32 slot, u32 plane, i32 line, u64 size, u8* destination);
  void note_problem(const std::string& what);
  bool canaries_intact(const entry& e) const;
  const entry* find(u32 plane, u32 y) const;

  u32 planes_, lines_;
  std::size_t alignment_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<entry>> entries_;  // plane-major
  std::vector<std::string> call_problems_;
  u32 calls_ = 0;
  u32 null_ends_ = 0;
  bool slot_seen_ = false;
  u32 slot_ = 0;
};

}  // namespace zorvik::test
