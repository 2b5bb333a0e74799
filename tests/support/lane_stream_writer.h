// Test-side writer of the plane readers' stream layout: per code group, m
// bits per lane, the lanes' k-th bits side by side (stream bit 4p + j is bit
// p of lane j), each byte filled from its most significant bit.
#pragma once
#include <cstddef>
#include <vector>

#include "base/base.h"

namespace zorvik::test {

class lane_stream_writer {
 public:
  void put(const u32 v[4], int m) {
    for (int k = m - 1; k >= 0; --k) {
      for (int j = 0; j < 4; ++j) put_bit((v[j] >> k) & 1);
    }
  }
  // Stream bits not tied to groups (padding, trailing bits).
  void put_bit(u32 bit) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= u8(0x80 >> (bit_count_ % 8));
    ++bit_count_;
  }
  const std::vector<u8>& bytes() const { return bytes_; }

 private:
  std::vector<u8> bytes_;
  std::size_t bit_count_ = 0;
};

}  // namespace zorvik::test
