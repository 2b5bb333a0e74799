/*
 * Hands out output lines through the stripe callbacks and records what each call said, so that a
 * test can check the whole exchange afterwards. A begin call creates the line's entry with its own
 * guarded mapping, an end call adds its size and destination, and problems() compares the two and
 * inspects the canaries. One mutex covers the entries and counters, since the callbacks and the
 * queries share them. Entries are kept until the object dies, so line pointers stay valid that
 * long.
 */
#include "support/guard_lines.h"

#include <cstring>
#include <exception>
#include <sstream>

namespace zorvik::test {

namespace {

constexpr std::size_t kMaxReported = 8;

}  // namespace

// An alignment of 0 becomes 1, because hand_out() divides by it.
guard_lines::guard_lines(u32 planes, u32 lines, std::size_t alignment)
    : planes_(planes), lines_(lines), alignment_(alignment == 0 ? 1 : alignment), entries_(size_t(planes) * lines) {}

u8* guard_lines::begin(u32 slot, u32 plane, i32 line, u64 size, void* user) {
  return static_cast<guard_lines*>(user)->hand_out(slot, plane, line, size);
}

void guard_lines::end(u32 slot, u32 plane, i32 line, u64 size, u8* destination, void* user) {
  static_cast<guard_lines*>(user)->note_end(slot, plane, line, size, destination);
}

// Called with the mutex held. Messages after the eighth are dropped here and do not count towards
// the "more" figure of problems().
void guard_lines::note_problem(const std::string& what) {
  if (call_problems_.size() < kMaxReported) call_problems_.push_back(what);
}

u8* guard_lines::hand_out(u32 slot, u32 plane, i32 line, u64 size) {
  std::lock_guard lock(mutex_);
  ++calls_;
  // Compares with the slot of the latest begin, not the first: slots 0, 1, 1 give one message,
  // while 0, 1, 0 give two.
  if (slot_seen_ && slot != slot_) note_problem("begin of line " + std::to_string(line) + " names another slot");
  slot_seen_ = true;
  slot_ = slot;
  if (plane >= planes_ || line < 0 || u32(line) >= lines_) {
    note_problem("begin outside the picture: plane " + std::to_string(plane) + " line " + std::to_string(line));
    return nullptr;
  }
  std::unique_ptr<entry>& slot_entry = entries_[size_t(plane) * lines_ + u32(line)];
  if (slot_entry) {
    // A second begin of the same line gets the first one's bytes when they
    // are enough; problems() reports it either way.
    ++slot_entry->begins;
    return size <= slot_entry->size ? slot_entry->line : nullptr;
  }
  // The line ends at the page, or the fewest bytes short of it that keep its
  // start aligned.
  const std::size_t gap = (alignment_ - size % alignment_) % alignment_;
  // Built aside and stored only when complete, so a failed allocation leaves the slot empty and a
  // later begin of the line can try again.
  std::unique_ptr<entry> e;
  try {
    // The callback runs inside the library: nothing may be thrown from it.
    e = std::make_unique<entry>(guard_buffer::ending_at_guard(kLead + size + gap));
  } catch (const std::exception&) {
    note_problem("no memory for a line of " + std::to_string(size) + " bytes");
    return nullptr;
  }
  // The canary goes over the whole mapping first; the fill below then replaces it in the line
  // alone, leaving it in the lead and the gap.
  std::memset(e->mapping.data(), kCanary, e->mapping.size());
  e->line = e->mapping.data() + kLead;
  e->size = size;
  e->gap = gap;
  e->begins = 1;
  std::memset(e->line, kFill, size);
  slot_entry = std::move(e);
  return slot_entry->line;
}

void guard_lines::note_end(u32 slot, u32 plane, i32 line, u64 size, u8* destination) {
  std::lock_guard lock(mutex_);
  if (slot_seen_ && slot != slot_) note_problem("end of line " + std::to_string(line) + " names another slot");
  if (plane >= planes_ || line < 0 || u32(line) >= lines_ || !entries_[size_t(plane) * lines_ + u32(line)]) {
    // The whole-frame jobs of colour-filter-array pictures end the component
    // rows below the mosaic, which were never begun, with a null destination.
    if (destination == nullptr) {
      ++null_ends_;
    } else {
      note_problem("end without begin: plane " + std::to_string(plane) + " line " + std::to_string(line));
    }
    return;
  }
  entry& e = *entries_[size_t(plane) * lines_ + u32(line)];
  // A repeated end overwrites the size and destination; problems() then reports the count and does
  // not compare them.
  ++e.ends;
  e.end_size = size;
  e.end_destination = destination;
}

bool guard_lines::canaries_intact(const entry& e) const {
  const u8* lead = e.mapping.data();
  for (std::size_t i = 0; i < kLead; ++i)
    if (lead[i] != kCanary) return false;
  // The tail check stops after the gap, because the next byte is on the inaccessible page.
  const u8* tail = e.line + e.size;
  for (std::size_t i = 0; i < e.gap; ++i)
    if (tail[i] != kCanary) return false;
  return true;
}

std::string guard_lines::problems(bool ends_expected) const {
  std::lock_guard lock(mutex_);
  std::ostringstream why;
  std::size_t reported = 0;
  // Counts every problem but writes out only the first eight, so eleven problems give eight texts
  // and "3 more".
  auto report = [&](const std::string& what) {
    if (reported++ < kMaxReported) why << what << "; ";
  };
  for (const std::string& p : call_problems_) report(p);
  for (u32 p = 0; p < planes_; ++p) {
    for (u32 y = 0; y < lines_; ++y) {
      const std::string where = "plane " + std::to_string(p) + " line " + std::to_string(y);
      const entry* e = entries_[size_t(p) * lines_ + y].get();
      if (e == nullptr) {
        report(where + ": never handed out");
        continue;
      }
      if (e->begins != 1) report(where + ": " + std::to_string(e->begins) + " begin calls");
      if (!canaries_intact(*e)) report(where + ": written outside its " + std::to_string(e->size) + " bytes");
      if (!ends_expected) continue;
      if (e->ends != 1) {
        report(where + ": " + std::to_string(e->ends) + " end calls");
      } else if (e->end_size != e->size) {
        report(where + ": begin told " + std::to_string(e->size) + " bytes, end " + std::to_string(e->end_size));
      } else if (e->end_destination != e->line) {
        report(where + ": end names another destination");
      }
    }
  }
  if (reported > kMaxReported) why << reported - kMaxReported << " more";
  return why.str();
}

// Takes no lock itself: its callers already hold the mutex, which is not recursive.
const guard_lines::entry* guard_lines::find(u32 plane, u32 y) const {
  if (plane >= planes_ || y >= lines_) return nullptr;
  return entries_[size_t(plane) * lines_ + y].get();
}

const u8* guard_lines::line(u32 plane, u32 y) const {
  std::lock_guard lock(mutex_);
  const entry* e = find(plane, y);
  return e == nullptr ? nullptr : e->line;
}

u64 guard_lines::size(u32 plane, u32 y) const {
  std::lock_guard lock(mutex_);
  const entry* e = find(plane, y);
  return e == nullptr ? 0 : e->size;
}

u32 guard_lines::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

u32 guard_lines::null_ends() const {
  std::lock_guard lock(mutex_);
  return null_ends_;
}

}  // namespace zorvik::test
