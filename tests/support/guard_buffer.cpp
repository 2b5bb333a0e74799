/*
 * Builds byte buffers straight from page mappings so that one side of the data touches a page
 * without access. All four factories go through place(), which reserves the mapping and opens its
 * middle; the copying ones then fill it. Each object owns one mapping, handed on by moves and
 * unmapped once.
 */
#include "support/guard_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace zorvik::test {

// The mapping is one inaccessible page, the data pages, and another
// inaccessible page; the bytes sit at the end or at the start of the data
// pages, so they border a guard on that side.
guard_buffer guard_buffer::place(std::size_t n, bool at_end) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages. With 4096-byte pages and n = 5000 the data takes 8192 bytes and the
  // mapping 16384; placed at the end, the data starts at offset 4096 + 8192 - 5000 = 7288.
  const std::size_t data_pages_size = (n + page - 1) / page * page;
  const std::size_t mapping_size = data_pages_size + 2 * page;
  void* mapping = mmap(nullptr, mapping_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  u8* data_pages = static_cast<u8*>(mapping) + page;
  // The mapping starts without access, so only the middle is opened. With n = 0 there is no middle
  // and the two guard pages meet.
  if (data_pages_size > 0 && mprotect(data_pages, data_pages_size, PROT_READ | PROT_WRITE) != 0) {
    munmap(mapping, mapping_size);
    throw std::bad_alloc();
  }
  u8* data = at_end ? data_pages + data_pages_size - n : data_pages;
  return guard_buffer(mapping, mapping_size, data, n);
}

guard_buffer guard_buffer::ending_at_guard(std::size_t n) { return place(n, true); }

guard_buffer guard_buffer::starting_after_guard(std::size_t n) { return place(n, false); }

guard_buffer guard_buffer::copy_ending_at_guard(const void* bytes, std::size_t n) {
  guard_buffer buffer = place(n, true);
  if (n > 0) std::memcpy(buffer.data(), bytes, n);
  return buffer;
}

guard_buffer guard_buffer::copy_starting_after_guard(const void* bytes, std::size_t n) {
  guard_buffer buffer = place(n, false);
  if (n > 0) std::memcpy(buffer.data(), bytes, n);
  return buffer;
}

guard_buffer::guard_buffer(guard_buffer&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

guard_buffer& guard_buffer::operator=(guard_buffer&& other) noexcept {
  if (this != &other) {
    // The old mapping must go before its pointer is overwritten, or it would leak.
    release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_size_ = std::exchange(other.mapping_size_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

guard_buffer::~guard_buffer() { release(); }

void guard_buffer::release() {
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
  // A null mapping marks an object that owns nothing, as after a move.
  mapping_ = nullptr;
}

}  // namespace zorvik::test
