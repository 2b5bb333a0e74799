// Test buffers whose bytes border an inaccessible page, so that a read or a
// write just outside them crashes the test instead of passing unnoticed.
#pragma once
#include <cstddef>

#include "base/base.h"

namespace zorvik::test {

class guard_buffer {
 public:
  // n zero bytes whose end is the first byte of an inaccessible page.
  static guard_buffer ending_at_guard(std::size_t n);
  // n zero bytes whose first byte follows an inaccessible page.
  static guard_buffer starting_after_guard(std::size_t n);
  // Copies of n given bytes placed as above.
  static guard_buffer copy_ending_at_guard(const void* bytes, std::size_t n);
  static guard_buffer copy_starting_after_guard(const void* bytes, std::size_t n);

  guard_buffer(guard_buffer&& other) noexcept;
  guard_buffer& operator=(guard_buffer&& other) noexcept;
  guard_buffer(const guard_buffer&) = delete;
  guard_buffer& operator=(const guard_buffer&) = delete;
  ~guard_buffer();

  // With n = 0 data() points at the guard boundary itself.
  u8* data() { return data_; }
  const u8* data() const { return data_; }
  std::size_t size() const { return size_; }
  // One past the last byte.
  u8* end() { return data_ + size_; }

 private:
  guard_buffer(void* mapping, std::size_t mapping_size, u8* data, std::size_t size)
      : mapping_(mapping), mapping_size_(mapping_size), data_(data), size_(size) {}
  static guard_buffer place(std::size_t n, bool at_end);
  void release();

  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  u8* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zorvik::test
