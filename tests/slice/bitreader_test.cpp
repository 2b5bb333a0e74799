// Bit reader builds against a plain bit-by-bit reader, plus the edge cases of
// the cache handling and ranges that border inaccessible pages.
#include "slice/bitreader.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <ostream>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/guard_buffer.h"

namespace zorvik {
namespace {

using test::guard_buffer;

// Reference: the range's bytes as a string of bits, most significant bit of
// each byte first, zero past the end.
class model_reader {
 public:
  model_reader(const u8* start, std::size_t length)
      : bytes_(start, start + length), start_bit_mod_32_(8 * (reinterpret_cast<std::uintptr_t>(start) & 3)) {}

  u32 read(u32 n) {
    u32 value = 0;
    for (u32 i = 0; i < n; ++i, ++position_) value = (value << 1) | bit(position_);
    return value;
  }
  void skip(i32 n) {
    if (n > 0) position_ += u64(n);
  }
  // Alignment is to absolute bit addresses, as the reader's words are aligned.
  void align(u32 n) {
    const u64 absolute = start_bit_mod_32_ + position_;
    position_ += (n - absolute % n) % n;
  }
  u64 position() const { return position_; }

 private:
  u32 bit(u64 p) const {
    if (p / 8 >= bytes_.size()) return 0;
    return (bytes_[p / 8] >> (7 - p % 8)) & 1;
  }

  std::vector<u8> bytes_;
  u64 start_bit_mod_32_;
  u64 position_ = 0;
};

// One build of the reader's named functions.
struct build_ops {
  const char* name;
  bool (*supported)();
  void (*init)(bitreader*, const u8*, i32);
  void (*init_end)(bitreader*, const u8*, const u8*);
  u32 (*read)(bitreader*, u32);
  void (*align)(bitreader*, u32);
  void (*skip)(bitreader*, i32);
};

// Names a build in test listings instead of dumping its bytes.
void PrintTo(const build_ops& ops, std::ostream* os) { *os << ops.name; }

bool always() { return true; }
bool cpu_has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"); }

// There is no AVX2 build of the alignment: the AVX2 rows align with the
// baseline function on the same record.
const build_ops builds[] = {
    {"baseline", always, bitreader_init, bitreader_init_end, bitreader_read, bitreader_align, bitreader_skip},
    {"avx2", cpu_has_avx2, bitreader_init_avx2, bitreader_init_end_avx2, bitreader_read_avx2, bitreader_align,
     bitreader_skip_avx2},
};

bool same_state(const bitreader& a, const bitreader& b) {
  return a.cache == b.cache && a.next == b.next && a.end == b.end && a.bits == b.bits && a.begin == b.begin &&
         a.limit == b.limit;
}

std::string describe(const bitreader& r) {
  char text[160];
  std::snprintf(text, sizeof text, "cache=%016llx next=%#llx bits=%d", static_cast<unsigned long long>(r.cache),
                static_cast<unsigned long long>(r.next), r.bits);
  return text;
}

void expect_invariants(const bitreader& r) {
  EXPECT_GE(r.bits, 32);
  EXPECT_LE(r.bits, 64);
  EXPECT_EQ(r.next % 4, 0u);
  // Bits below the valid ones are zero.
  if (r.bits < 64) {
    EXPECT_EQ(r.cache << r.bits, 0u) << describe(r);
  }
}

class bitreader_build_test : public ::testing::TestWithParam<build_ops> {
 protected:
  void SetUp() override {
    if (!GetParam().supported()) GTEST_SKIP() << "CPU lacks AVX2/BMI2; " << GetParam().name << " build skipped";
  }
  const build_ops& ops() const { return GetParam(); }

  void init(bitreader* r, const u8* start, std::size_t length, bool with_end) const {
    if (with_end) {
      ops().init_end(r, start, start + length);
    } else {
      ops().init(r, start, i32(length));
    }
  }

  // Runs random reads, skips and alignments over [start, start + length) and
  // compares every result and position with the model. Skips and reads run
  // well past the end of the range.
  void run_random_ops(const u8* start, std::size_t length, bool with_end, std::mt19937& rng, int op_count) const {
    SCOPED_TRACE(::testing::Message() << ops().name
                                      << " start mod 8 = " << (reinterpret_cast<std::uintptr_t>(start) & 7)
                                      << " length = " << length << (with_end ? " init_end" : " init"));
    bitreader r;
    init(&r, start, length, with_end);
    model_reader model(start, length);
    expect_invariants(r);
    ASSERT_EQ(bitreader_position(&r, start), 0);
    const u32 range_bits = u32(8 * length);
    for (int i = 0; i < op_count; ++i) {
      const u32 choice = rng() % 16;
      if (choice < 10) {
        const u32 n = rng() % 33;
        const u32 expected = model.read(n);
        ASSERT_EQ(ops().read(&r, n), expected) << "op " << i << ": read " << n;
      } else if (choice < 13) {
        // Mostly short skips, some across the whole range and beyond.
        const i32 n = choice == 12 ? i32(rng() % (range_bits + 300)) : i32(rng() % 140);
        model.skip(n);
        ops().skip(&r, n);
      } else {
        const u32 n = 1u << (rng() % 6);
        model.align(n);
        ops().align(&r, n);
      }
      expect_invariants(r);
      ASSERT_EQ(bitreader_position(&r, start), i64(model.position())) << "op " << i;
    }
  }
};

// Random ranges at every start alignment and awkward lengths; the range ends
// exactly at the end of its heap block, so the sanitizer build also catches
// reads past it. The bytes before the range are random and must never show.
TEST_P(bitreader_build_test, matches_model_on_random_ranges) {
  std::mt19937 rng(20261227);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (std::size_t n : {63, 64, 65, 257, 1000, 4099}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      std::vector<u8> storage(offset + length);
      for (u8& byte : storage) byte = u8(rng());
      for (bool with_end : {false, true}) {
        run_random_ops(storage.data() + offset, length, with_end, rng, length > 100 ? 400 : 60);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Each start offset in an 8-byte word gives its own initial cache fill; the
// first bits always come from the byte at start.
TEST_P(bitreader_build_test, initial_fill_per_start_offset) {
  alignas(8) u8 bytes[24];
  for (int i = 0; i < 24; ++i) bytes[i] = u8(0x11 * (i % 15) + 1);
  const i32 expected_bits[8] = {64, 56, 48, 40, 32, 56, 48, 40};
  for (int offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    bitreader r;
    ops().init(&r, bytes + offset, 12);
    EXPECT_EQ(r.bits, expected_bits[offset]);
    EXPECT_EQ(ops().read(&r, 8), bytes[offset]);
    EXPECT_EQ(ops().read(&r, 16), u32(bytes[offset + 1]) << 8 | bytes[offset + 2]);
  }
}

TEST_P(bitreader_build_test, six_byte_range_read_in_words) {
  alignas(8) const u8 bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xff, 0xff};
  bitreader r;
  ops().init(&r, bytes, 6);
  EXPECT_EQ(ops().read(&r, 32), 0x12345678u);
  std::uintptr_t next = r.next;
  EXPECT_EQ(ops().read(&r, 32), 0x9abc0000u);
  EXPECT_EQ(r.next, next + 4);
  for (int i = 0; i < 4; ++i) {
    next = r.next;
    EXPECT_EQ(ops().read(&r, 32), 0u);
    EXPECT_EQ(r.next, next + 4);
  }
}

// Skips from every cache fill level land exactly where single-bit reads do.
TEST_P(bitreader_build_test, skip_equals_reads) {
  std::vector<u8> bytes(64);
  std::mt19937 rng(7);
  for (u8& byte : bytes) byte = u8(rng());
  for (u32 lead = 0; lead < 40; ++lead) {
    for (i32 n : {0, 1, 31, 32, 33, 63, 64, 95, 96, 97, 100, 127, 128, 300}) {
      SCOPED_TRACE(::testing::Message() << "lead " << lead << " skip " << n);
      bitreader skipped, read;
      ops().init(&skipped, bytes.data() + 3, 50);
      ops().read(&skipped, lead < 32 ? lead : 32);
      ops().read(&skipped, lead < 32 ? 0 : lead - 32);
      read = skipped;
      const bitreader before = skipped;
      ops().skip(&skipped, n);
      if (n == 32) {
        ops().read(&read, 32);
      } else {
        for (i32 i = 0; i < n; ++i) ops().read(&read, 1);
      }
      EXPECT_TRUE(same_state(skipped, read)) << describe(skipped) << " vs " << describe(read);
      if (n == 0) {
        EXPECT_TRUE(same_state(skipped, before));
      }
    }
  }
}

TEST_P(bitreader_build_test, align_to_byte) {
  alignas(8) const u8 bytes[8] = {0xa5, 0x3c, 0x0f, 0xf0, 0x11, 0x22, 0x33, 0x44};
  bitreader r;
  ops().init(&r, bytes, 8);
  ops().read(&r, 3);
  ops().align(&r, 8);
  EXPECT_EQ(bitreader_position(&r, bytes), 8);
  EXPECT_EQ(ops().read(&r, 8), 0x3cu);
  const bitreader at_boundary = r;
  ops().align(&r, 8);
  EXPECT_TRUE(same_state(r, at_boundary));
  EXPECT_EQ(ops().read(&r, 8), 0x0fu);
}

TEST_P(bitreader_build_test, init_and_init_end_agree) {
  alignas(8) u8 bytes[32] = {};
  for (int offset = 0; offset < 8; ++offset) {
    for (i32 length = 0; length <= 20; ++length) {
      bitreader a, b;
      ops().init(&a, bytes + offset, length);
      ops().init_end(&b, bytes + offset, bytes + offset + length);
      EXPECT_TRUE(same_state(a, b)) << "offset " << offset << " length " << length;
    }
  }
}

// Empty and degenerate requests: negative lengths and ends before the start
// give empty ranges, a read of 0 bits returns 0 and changes nothing, a
// negative skip does nothing.
TEST_P(bitreader_build_test, degenerate_requests) {
  alignas(8) u8 bytes[16];
  std::memset(bytes, 0xff, sizeof bytes);
  bitreader r;
  ops().init(&r, bytes + 2, -5);
  EXPECT_EQ(ops().read(&r, 32), 0u);
  ops().init_end(&r, bytes + 9, bytes + 3);
  EXPECT_EQ(ops().read(&r, 32), 0u);
  EXPECT_EQ(bitreader_position(&r, bytes + 9), 32);

  ops().init(&r, bytes + 1, 8);
  const bitreader fresh = r;
  EXPECT_EQ(ops().read(&r, 0), 0u);
  EXPECT_TRUE(same_state(r, fresh));
  ops().skip(&r, -1);
  ops().skip(&r, INT32_MIN);
  EXPECT_TRUE(same_state(r, fresh));
  EXPECT_EQ(ops().read(&r, 32), 0xffffffffu);
}

// Bytes next to the range never reach a result, whatever the alignment.
TEST_P(bitreader_build_test, bytes_outside_range_read_as_zero) {
  alignas(16) u8 bytes[48];
  for (int offset = 0; offset < 8; ++offset) {
    for (i32 length = 0; length <= 12; ++length) {
      std::memset(bytes, 0xff, sizeof bytes);
      std::memset(bytes + 16 + offset, 0, std::size_t(length));
      bitreader r;
      ops().init(&r, bytes + 16 + offset, length);
      u32 seen = 0;
      for (int i = 0; i < 6; ++i) seen |= ops().read(&r, 32);
      EXPECT_EQ(seen, 0u) << "offset " << offset << " length " << length;
    }
  }
}

// Ranges whose end is the first byte of an inaccessible page, at every start
// alignment, read and skipped far past their end: any touch past the range
// crashes.
TEST_P(bitreader_build_test, ranges_ending_at_guard_page) {
  std::mt19937 rng(99);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 40; ++n) sizes.push_back(n);
  for (std::size_t n : {100, 4095, 4096, 4097}) sizes.push_back(n);
  for (std::size_t n : sizes) {
    std::vector<u8> content(n);
    for (u8& byte : content) byte = u8(rng());
    guard_buffer buffer = guard_buffer::copy_ending_at_guard(content.data(), n);
    for (std::size_t skip_front = 0; skip_front <= 8 && skip_front <= n; ++skip_front) {
      for (bool with_end : {false, true}) {
        run_random_ops(buffer.data() + skip_front, n - skip_front, with_end, rng, 80);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Ranges whose first byte follows an inaccessible page.
TEST_P(bitreader_build_test, ranges_starting_after_guard_page) {
  std::mt19937 rng(5);
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 13, 31, 100, 4096}) {
    std::vector<u8> content(n);
    for (u8& byte : content) byte = u8(rng());
    guard_buffer buffer = guard_buffer::copy_starting_after_guard(content.data(), n);
    for (std::size_t length = 0; length <= n; length += (n > 16 ? 7 : 1)) {
      for (bool with_end : {false, true}) {
        run_random_ops(buffer.data(), length, with_end, rng, 80);
        if (HasFatalFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(builds, bitreader_build_test, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<build_ops>& info) { return std::string(info.param.name); });

// The guard buffers themselves: placement against the guard and n = 0.
TEST(guard_buffer, places_bytes_against_guard) {
  const long page = sysconf(_SC_PAGESIZE);
  for (std::size_t n : {0, 1, 5, 4096, 5000}) {
    guard_buffer ending = guard_buffer::ending_at_guard(n);
    guard_buffer starting = guard_buffer::starting_after_guard(n);
    EXPECT_EQ(ending.size(), n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ending.data() + n) % page, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(starting.data()) % page, 0u);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(ending.data()[i] | starting.data()[i], 0);
  }
  const u8 bytes[3] = {1, 2, 3};
  guard_buffer copy = guard_buffer::copy_ending_at_guard(bytes, 3);
  guard_buffer moved = std::move(copy);
  EXPECT_EQ(copy.data(), nullptr);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(std::memcmp(moved.data(), bytes, 3), 0);
}

}  // namespace
}  // namespace zorvik
