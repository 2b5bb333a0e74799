// Plane reader against a bit-by-bit model of the interleaved stream layout,
// plus the dequantisers, the separate-sign application and the edge cases of
// the first load, the last word, skips and damaged arguments.
#include "slice/plane_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/guard_buffer.h"
#include "support/lane_stream_writer.h"

namespace zorvik {
namespace {

using test::guard_buffer;
using B = build_base;

using test::lane_stream_writer;

// Model of what the reader delivers for a range [start, end) read by the
// decoders (length = end - start): the data's bits while they last; past the
// data the bits of start's first word pair are zero, and every later word is
// the zero-filled copy of the word holding the last data byte (zero when that
// word begins before start, whose bytes before start never show).
class plane_model {
 public:
  plane_model(const u8* start, const u8* end)
      : start_(reinterpret_cast<std::uintptr_t>(start)),
        end_(reinterpret_cast<std::uintptr_t>(end) > start_ ? reinterpret_cast<std::uintptr_t>(end) : start_),
        first_pair_end_((start_ & ~std::uintptr_t(7)) + 16),
        last_word_(end_ & ~std::uintptr_t(7)) {}

  u32 read(int n) {
    u32 value[4];
    read_lanes(n, value);
    return value[0];
  }
  void read_lanes(int n, u32 value[4]) {
    for (int j = 0; j < 4; ++j) {
      value[j] = 0;
      for (int k = 0; k < n; ++k) value[j] = (value[j] << 1) | lane_bit(j, position_ + u64(k));
    }
    position_ += u64(n);
  }
  void skip(u64 n) { position_ += n; }
  void align() { position_ += position_ & 1; }
  // Data bits consumed by all four lanes together.
  i64 consumed() const { return i64(4 * position_); }

 private:
  u32 lane_bit(int lane, u64 p) const {
    const u64 stream_bit = 4 * p + u64(lane);
    const std::uintptr_t byte_at = start_ + std::uintptr_t(stream_bit / 8);
    const u32 shift = 7 - u32(stream_bit % 8);
    if (byte_at < end_) return (byte_of(byte_at) >> shift) & 1;
    if (byte_at < first_pair_end_ || last_word_ < start_) return 0;
    const std::uintptr_t repeated = last_word_ + (byte_at & 7);
    return repeated < end_ ? (byte_of(repeated) >> shift) & 1 : 0;
  }
  u8 byte_of(std::uintptr_t at) const { return *reinterpret_cast<const u8*>(at); }

  std::uintptr_t start_;
  std::uintptr_t end_;
  std::uintptr_t first_pair_end_;
  std::uintptr_t last_word_;
  u64 position_ = 0;
};

void expect_invariants(const plane_reader& r) {
  EXPECT_GE(r.bits, 16);
  EXPECT_LE(r.bits, 32);
  EXPECT_EQ(r.next % 8, 0u);
  for (int j = 0; j < 4; ++j) {
    if (r.bits < 32) {
      EXPECT_EQ(r.lanes[j] << r.bits, 0u) << "lane " << j << " has bits below the valid ones";
    }
  }
}

// Reference dequantisers, from their formulas in 64-bit arithmetic.
u32 deadzone_reference(u32 v, int T, int shift) {
  u64 c = u64(v) << T;
  if (v != 0 && T > 0) c |= u64(1) << (T - 1);
  return u32(c << shift);
}
u32 uniform_reference(u32 v, int m, int T, int shift) {
  const u64 factor = m >= 1 && m <= 15 ? (u64(1) << (17 + m)) / ((u64(1) << (m + 1)) - 1) : 0;
  const u32 product = u32(u64(v) * factor);
  return u32(u64(product >> (16 - T)) << shift);
}
i32 signed_value(u32 magnitude_value, bool negative) {
  return negative ? i32(0u - magnitude_value) : i32(magnitude_value);
}

// Runs random reads of all four kinds, skips and alignments over a range
// that ends at an inaccessible page, comparing every value and the consumed
// bits with the model; many runs go past the data end.
void run_random_ops(const u8* start, const u8* end, std::mt19937& rng, int op_count) {
  SCOPED_TRACE(::testing::Message() << "start mod 8 = " << (reinterpret_cast<std::uintptr_t>(start) & 7) << ", length "
                                    << (end - start));
  plane_reader r;
  plane_reader_init_t<B>(&r, start, i32(end - start), end);
  plane_model model(start, end);
  expect_invariants(r);
  ASSERT_EQ(plane_reader_consumed_bits_t<B>(&r, start), 0);
  for (int op = 0; op < op_count; ++op) {
    const u32 choice = rng() % 20;
    const int T = int(rng() % 16);
    const int shift = int(rng() % 8);
    i32 group[4];
    u32 raw[4];
    if (choice < 12) {
      const bool is_signed = choice >= 6;
      const bool uniform = choice % 2 == 1;
      const int n = is_signed ? 2 + int(rng() % 15) : 1 + int(rng() % 15);
      model.read_lanes(n, raw);
      if (is_signed) {
        (uniform ? plane_read_uniform_signed_t<B> : plane_read_deadzone_signed_t<B>)(&r, group, n, T, shift);
      } else {
        (uniform ? plane_read_uniform_t<B> : plane_read_deadzone_t<B>)(&r, group, n, T, shift);
      }
      for (int j = 0; j < 4; ++j) {
        const int m = is_signed ? n - 1 : n;
        const u32 v = raw[j] & ((1u << m) - 1);
        const bool negative = is_signed && (raw[j] >> m) != 0;
        const u32 c = uniform ? uniform_reference(v, m, T, shift) : deadzone_reference(v, T, shift);
        ASSERT_EQ(group[j], signed_value(c, negative))
            << "op " << op << (uniform ? " uniform" : " deadzone") << (is_signed ? " signed" : "") << " n=" << n
            << " T=" << T << " shift=" << shift << " lane " << j << " raw " << raw[j];
      }
    } else if (choice < 17) {
      // Short skips, and now and then one across the whole range and beyond.
      const u64 n = choice == 16 ? rng() % (u64(2 * (end - start)) + 200) : rng() % 70;
      model.skip(n);
      plane_reader_skip_t<B>(&r, i64(n));
    } else {
      model.align();
      plane_reader_align_t<B>(&r);
    }
    expect_invariants(r);
    ASSERT_EQ(plane_reader_consumed_bits_t<B>(&r, start), model.consumed()) << "op " << op;
  }
}

// Every start alignment (the range ends at the page, so its length sets the
// alignment), lengths from empty to several pages; the bytes before start
// hold ones that must never show.
TEST(PlaneReader, MatchesModelOnRandomStreamsEndingAtGuardPage) {
  std::mt19937 rng(20261227);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 48; ++n) lengths.push_back(n);
  for (std::size_t n : {63, 64, 65, 127, 300, 1001, 4096, 5003}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    const std::size_t before = 8 + rng() % 8;
    guard_buffer buffer = guard_buffer::ending_at_guard(before + length);
    std::memset(buffer.data(), 0xFF, before);
    for (std::size_t i = 0; i < length; ++i) buffer.data()[before + i] = u8(rng());
    for (int run = 0; run < 4; ++run) {
      run_random_ops(buffer.data() + before, buffer.end(), rng, length > 200 ? 600 : 80);
      if (HasFatalFailure()) return;
    }
  }
}

// Groups written by the test-side writer come back group by group, whatever
// the start offset; the alignment at the end lands on the written length.
TEST(PlaneReader, ReadsBackWrittenGroups) {
  std::mt19937 rng(5);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    lane_stream_writer writer;
    std::vector<std::vector<u32>> groups;
    std::vector<int> widths;
    for (int g = 0; g < 200; ++g) {
      const int m = 1 + int(rng() % 15);
      std::vector<u32> v(4);
      for (u32& x : v) x = rng() & ((1u << m) - 1);
      writer.put(v.data(), m);
      groups.push_back(v);
      widths.push_back(m);
    }
    const std::size_t written_bits = writer.bytes().size() * 8;
    std::vector<u8> storage(offset + writer.bytes().size());
    std::memcpy(storage.data() + offset, writer.bytes().data(), writer.bytes().size());
    const u8* start = storage.data() + offset;
    const u8* end = storage.data() + storage.size();
    plane_reader r;
    plane_reader_init_t<B>(&r, start, i32(end - start), end);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      i32 group[4];
      plane_read_deadzone_t<B>(&r, group, widths[g], 0, 0);
      for (int j = 0; j < 4; ++j) ASSERT_EQ(u32(group[j]), groups[g][j]) << "group " << g << " lane " << j;
    }
    plane_reader_align_t<B>(&r);
    EXPECT_EQ(plane_reader_consumed_bits_t<B>(&r, start), i64(written_bits));
  }
}

// Start at an address = 7 (mod 8): only the last byte of the first word is
// data, 18 bits per lane are valid, and lane j's first two bits are bits
// 7 - j and 3 - j of that byte; the next word follows right below.
TEST(PlaneReader, UnalignedStartDealsTheFirstByte) {
  alignas(8) u8 bytes[32] = {};
  bytes[7] = 0xA5;  // 1010 0101
  bytes[8] = 0xF0;  // 1111 0000: every lane gets "1 0"
  for (int i = 0; i < 7; ++i) bytes[i] = 0xFF;
  plane_reader r;
  plane_reader_init_t<B>(&r, bytes + 7, 25, bytes + 32);
  EXPECT_EQ(r.bits, 18);
  i32 group[4];
  plane_read_deadzone_t<B>(&r, group, 2, 0, 0);
  EXPECT_EQ(group[0], 2);  // bits 7, 3: 1 0
  EXPECT_EQ(group[1], 1);  // bits 6, 2: 0 1
  EXPECT_EQ(group[2], 2);  // bits 5, 1: 1 0
  EXPECT_EQ(group[3], 1);  // bits 4, 0: 0 1
  plane_read_deadzone_t<B>(&r, group, 2, 0, 0);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], 2) << j;
  EXPECT_EQ(plane_reader_consumed_bits_t<B>(&r, bytes + 7), 16);
}

// Short ranges that end at an inaccessible page: the first load takes only
// the readable bytes and the lanes read zeros beyond them, for every length
// that keeps the first word pair past the end.
TEST(PlaneReader, ShortRangeAtGuardPageReadsZerosBeyondIt) {
  for (std::size_t length = 1; length <= 15; ++length) {
    SCOPED_TRACE(length);
    std::vector<u8> content(length, 0xFF);
    guard_buffer buffer = guard_buffer::copy_ending_at_guard(content.data(), length);
    plane_reader r;
    plane_reader_init_t<B>(&r, buffer.data(), i32(length), buffer.end());
    i32 group[4];
    // All data bits are ones: 2 bits per lane per byte.
    for (std::size_t k = 0; k < 2 * length; ++k) {
      plane_read_deadzone_t<B>(&r, group, 1, 0, 0);
      for (int j = 0; j < 4; ++j) ASSERT_EQ(group[j], 1) << "lane bit " << k;
    }
    // The rest of the first word pair is zero.
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(buffer.data()) & 7;
    for (std::size_t k = 2 * length; k < 2 * (16 - offset); ++k) {
      plane_read_deadzone_t<B>(&r, group, 1, 0, 0);
      for (int j = 0; j < 4; ++j) ASSERT_EQ(group[j], 0) << "lane bit " << k;
    }
  }
}

// Past the data the reader delivers the zero-filled copy of the last word,
// again and again, with next advancing by 8 on every refill.
TEST(PlaneReader, ReadsPastEndRepeatTheLastWord) {
  alignas(8) u8 bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x00, 0x0F};
  std::memset(bytes + 11, 0xEE, 5);  // readable only through a wrong end
  plane_reader r;
  plane_reader_init_t<B>(&r, bytes, 11, bytes + 11);
  EXPECT_EQ(r.last_word, reinterpret_cast<std::uintptr_t>(bytes + 8));
  EXPECT_EQ(r.last_word_bytes, 3);
  i32 group[4];
  plane_read_deadzone_t<B>(&r, group, 16, 0, 0);  // bytes 0..7
  for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], 0);
  // Bytes 8..15 of the first load: FF 00 0F and zeros. Lane j takes bits
  // 7 - j and 3 - j of each byte: FF -> 11, 00 -> 00, 0F -> 01.
  const i32 last_word_lane = 0b1100010000000000;
  for (int round = 0; round < 5; ++round) {
    const std::uintptr_t next = r.next;
    plane_read_deadzone_t<B>(&r, group, 16, 0, 0);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], last_word_lane) << "round " << round << " lane " << j;
    EXPECT_EQ(r.next, next + 8);
  }
  EXPECT_EQ(plane_reader_consumed_bits_t<B>(&r, bytes), 4 * 16 * 6);
}

// The skip of 56 bits jumps one word unread, then drops 16, 16 and 8 bits;
// the skip of 40 bits jumps nothing. Both end where the reads would.
TEST(PlaneReader, SkipsOf56And40Bits) {
  std::mt19937 rng(56);
  alignas(8) u8 bytes[96];
  for (u8& byte : bytes) byte = u8(rng());
  struct skip_case {
    i64 n;
    int next_words;  // words from start's word to next after the skip
    int bits;
  };
  for (const skip_case& c : {skip_case{56, 5, 24}, skip_case{40, 4, 24}}) {
    SCOPED_TRACE(c.n);
    plane_reader skipped;
    plane_reader_init_t<B>(&skipped, bytes, 96, bytes + 96);
    plane_reader read = skipped;
    plane_reader_skip_t<B>(&skipped, c.n);
    EXPECT_EQ(skipped.next, reinterpret_cast<std::uintptr_t>(bytes) + 8u * u32(c.next_words));
    EXPECT_EQ(skipped.bits, c.bits);
    EXPECT_EQ(plane_reader_consumed_bits_t<B>(&skipped, bytes), 4 * c.n);
    i32 group[4];
    for (i64 k = 0; k < c.n; ++k) plane_read_deadzone_t<B>(&read, group, 1, 0, 0);
    EXPECT_EQ(std::memcmp(skipped.lanes, read.lanes, sizeof read.lanes), 0);
    EXPECT_EQ(skipped.bits, read.bits);
    EXPECT_EQ(skipped.next, read.next);
  }
}

// Skips from every fill level, long and short, agree with single-bit reads;
// a skip of 0 or less changes nothing.
TEST(PlaneReader, SkipEqualsReadsFromEveryFillLevel) {
  std::mt19937 rng(9);
  std::vector<u8> bytes(400);
  for (u8& byte : bytes) byte = u8(rng());
  for (int lead = 0; lead < 40; ++lead) {
    for (i64 n : {i64(-5), i64(0), i64(1), i64(15), i64(16), i64(17), i64(31), i64(32), i64(33), i64(47), i64(48),
                  i64(49), i64(100), i64(777)}) {
      SCOPED_TRACE(::testing::Message() << "lead " << lead << " skip " << n);
      plane_reader skipped;
      plane_reader_init_t<B>(&skipped, bytes.data() + 3, 397, bytes.data() + 400);
      i32 group[4];
      for (int k = 0; k < lead; ++k) plane_read_deadzone_t<B>(&skipped, group, 1, 0, 0);
      plane_reader read = skipped;
      plane_reader_skip_t<B>(&skipped, n);
      for (i64 k = 0; k < n; ++k) plane_read_deadzone_t<B>(&read, group, 1, 0, 0);
      EXPECT_EQ(std::memcmp(skipped.lanes, read.lanes, sizeof read.lanes), 0);
      EXPECT_EQ(skipped.bits, read.bits);
      EXPECT_EQ(skipped.next, read.next);
    }
  }
}

// A huge skip (damaged input) stays well defined: the reader reads the last
// word's bits without touching anything past the range, and its consumption
// stays far above any data length.
TEST(PlaneReader, HugeSkipStaysInRange) {
  std::vector<u8> content(40, 0x5A);
  guard_buffer buffer = guard_buffer::copy_ending_at_guard(content.data(), content.size());
  for (i64 n : {i64(1) << 36, i64(1) << 50, std::numeric_limits<i64>::max()}) {
    plane_reader r;
    plane_reader_init_t<B>(&r, buffer.data(), 40, buffer.end());
    plane_reader_skip_t<B>(&r, n);
    expect_invariants(r);
    i32 group[4];
    plane_read_deadzone_t<B>(&r, group, 16, 0, 0);
    EXPECT_GT(plane_reader_consumed_bits_t<B>(&r, buffer.data()), i64(8) * std::numeric_limits<u32>::max());
  }
}

// Alignment drops one bit per lane when the valid count is odd, nothing
// otherwise, so the lanes together stand on a byte boundary.
TEST(PlaneReader, AlignmentCompletesTheByte) {
  alignas(8) u8 bytes[32] = {};
  for (int read_bits : {0, 1, 2, 3, 15, 16, 17, 30, 33}) {
    SCOPED_TRACE(read_bits);
    plane_reader r;
    plane_reader_init_t<B>(&r, bytes + 1, 31, bytes + 32);
    i32 group[4];
    for (int k = 0; k < read_bits; ++k) plane_read_deadzone_t<B>(&r, group, 1, 0, 0);
    plane_reader_align_t<B>(&r);
    const i64 per_lane = read_bits + (read_bits & 1);
    EXPECT_EQ(plane_reader_consumed_bits_t<B>(&r, bytes + 1), 4 * per_lane);
  }
}

// Empty ranges read zeros and touch nothing: here start lies in an
// inaccessible page, so any load would crash.
TEST(PlaneReader, EmptyRangesReadNothing) {
  guard_buffer nothing = guard_buffer::ending_at_guard(0);
  u8* guard = nothing.data();
  struct empty_case {
    const char* name;
    std::ptrdiff_t start_offset;
    i32 length;
    std::ptrdiff_t end_offset;
  };
  const empty_case cases[] = {
      {"zero length", 0, 0, 0},
      {"zero length, unaligned", 3, 0, 3},
      {"negative length", 5, -7, 200},
      {"end before start", 13, 40, 2},
      {"start past end", 21, 0, 0},
      {"length past end, end at start", 6, 100, 6},
      {"negative length, aligned start", 8, -1, 300},
  };
  for (const empty_case& c : cases) {
    SCOPED_TRACE(c.name);
    const u8* start = guard + c.start_offset;
    plane_reader r;
    plane_reader_init_t<B>(&r, start, c.length, guard + c.end_offset);
    expect_invariants(r);
    EXPECT_EQ(plane_reader_consumed_bits_t<B>(&r, start), 0);
    for (int k = 0; k < 6; ++k) {
      i32 group[4];
      plane_read_deadzone_signed_t<B>(&r, group, 16, 3, 2);
      for (int j = 0; j < 4; ++j) ASSERT_EQ(group[j], 0);
    }
    plane_reader_skip_t<B>(&r, 1000);
    plane_reader_align_t<B>(&r);
    EXPECT_EQ(plane_reader_consumed_bits_t<B>(&r, start), 4 * (6 * 16 + 1000));
  }
}

// Worked examples of the dequantisers, each as a table row: the four lanes'
// coded bits (m or n per lane) and the values they give.
TEST(PlaneReader, DequantiserExamples) {
  enum kind { deadzone, deadzone_signed, uniform, uniform_signed };
  struct example {
    const char* name;
    kind how;
    int bits;  // m, or n = m + 1 for the signed reads
    int T;
    int shift;
    u32 coded[4];
    i32 expected[4];
  };
  const example examples[] = {
      {"deadzone v=1 T=2", deadzone, 1, 2, 0, {1, 0, 1, 0}, {6, 0, 6, 0}},
      {"deadzone T=0 keeps v", deadzone, 3, 0, 0, {7, 0, 5, 1}, {7, 0, 5, 1}},
      {"deadzone with shift", deadzone, 2, 1, 3, {3, 1, 0, 2}, {56, 24, 0, 40}},
      {"deadzone m=15 T=15", deadzone, 15, 15, 0, {1, 0, 0x7FFF, 2}, {0xC000, 0, 0x3FFFC000, 0x14000}},
      {"deadzone signed: sign on top, -0 is 0", deadzone_signed, 3, 1, 0, {0b111, 0b100, 0b010, 0b001}, {-7, 0, 5, 3}},
      {"uniform m=1 v=1 T=2", uniform, 1, 2, 0, {1, 0, 1, 1}, {5, 0, 5, 5}},
      {"uniform m=15 T=0 v=32767", uniform, 15, 0, 0, {32767, 1, 0, 16384}, {32767, 1, 0, 16384}},
      {"uniform m=2 T=3 shift 1",
       uniform,
       2,
       3,
       1,
       {3, 2, 1, 0},
       {(3 * 74898 >> 13) << 1, (2 * 74898 >> 13) << 1, (74898 >> 13) << 1, 0}},
      {"uniform signed uses the factor of n - 1", uniform_signed, 2, 2, 0, {0b11, 0b01, 0b10, 0b00}, {-5, 5, 0, 0}},
      {"uniform signed n=16", uniform_signed, 16, 0, 0, {0xFFFF, 0x7FFF, 0x8001, 0x0001}, {-32767, 32767, -1, 1}},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.name);
    lane_stream_writer writer;
    writer.put(e.coded, e.bits);
    const u32 trailer[4] = {1, 0, 1, 1};
    writer.put(trailer, 1);  // the next group's bits must stay unread
    std::vector<u8> bytes = writer.bytes();
    plane_reader r;
    plane_reader_init_t<B>(&r, bytes.data(), i32(bytes.size()), bytes.data() + bytes.size());
    i32 group[4];
    switch (e.how) {
      case deadzone: plane_read_deadzone_t<B>(&r, group, e.bits, e.T, e.shift); break;
      case deadzone_signed: plane_read_deadzone_signed_t<B>(&r, group, e.bits, e.T, e.shift); break;
      case uniform: plane_read_uniform_t<B>(&r, group, e.bits, e.T, e.shift); break;
      case uniform_signed: plane_read_uniform_signed_t<B>(&r, group, e.bits, e.T, e.shift); break;
    }
    for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], e.expected[j]) << "lane " << j;
    EXPECT_EQ(plane_reader_consumed_bits_t<B>(&r, bytes.data()), 4 * e.bits);
    plane_read_deadzone_t<B>(&r, group, 1, 0, 0);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(u32(group[j]), trailer[j]) << "trailer lane " << j;
  }
}

// Arguments no valid codestream produces keep the arithmetic defined (the
// sanitizer build checks the shifts): 0 bits read nothing and give zeros,
// shifts of 32 or more give 0, too many bits are cut to 16 per lane.
TEST(PlaneReader, DamagedArgumentsStayDefined) {
  alignas(8) u8 bytes[64];
  std::memset(bytes, 0xFF, sizeof bytes);
  using read_fn = void (*)(plane_reader*, i32*, i32, i32, i32);
  const read_fn reads[] = {plane_read_deadzone_t<B>, plane_read_deadzone_signed_t<B>, plane_read_uniform_t<B>,
                           plane_read_uniform_signed_t<B>};
  for (read_fn read : reads) {
    plane_reader r;
    plane_reader_init_t<B>(&r, bytes, 64, bytes + 64);
    i32 group[4] = {9, 9, 9, 9};
    read(&r, group, 0, 3, 1);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], 0);
    EXPECT_EQ(plane_reader_consumed_bits_t<B>(&r, bytes), 0);
    read(&r, group, -4, 3, 1);
    EXPECT_EQ(plane_reader_consumed_bits_t<B>(&r, bytes), 0);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], 0);
    read(&r, group, 4, 40, 0);
    read(&r, group, 4, 3, 32);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], 0);
    read(&r, group, 4, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max());
    read(&r, group, 4, std::numeric_limits<i32>::max(), std::numeric_limits<i32>::min());
    const i64 before = plane_reader_consumed_bits_t<B>(&r, bytes);
    read(&r, group, 1000, 0, 0);
    EXPECT_EQ(plane_reader_consumed_bits_t<B>(&r, bytes), before + 4 * 16);
    expect_invariants(r);
  }
  // The uniform factor of 16 bit-planes and beyond is 0.
  plane_reader r;
  plane_reader_init_t<B>(&r, bytes, 64, bytes + 64);
  i32 group[4];
  plane_read_uniform_t<B>(&r, group, 16, 0, 0);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], 0);
  plane_read_uniform_t<B>(&r, group, 99, 5, 0);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], 0);
}

// Signs from a separate sign sub-packet, as a bitreader over given bytes.
class sign_reader {
 public:
  explicit sign_reader(std::vector<u8> bytes) : bytes_(std::move(bytes)) {
    bitreader_init_t<B>(&reader_, bytes_.data(), i32(bytes_.size()));
  }
  bitreader* get() { return &reader_; }
  i64 consumed() const { return bitreader_position_t<B>(&reader_, bytes_.data()); }

 private:
  std::vector<u8> bytes_;
  bitreader reader_;
};

TEST(PlaneReader, SeparateSignsFollowTheNonzeroLanes) {
  struct sign_case {
    const char* name;
    i32 values[4];
    u8 sign_byte;
    i32 expected[4];
    i64 consumed;
  };
  const sign_case cases[] = {
      {"mask 1101, signs 1 0 1", {1, 0, 1, 1}, 0b10100000, {-1, 0, 1, -1}, 3},
      {"mask 1010, signs 1 0", {0, 7, 0, 9}, 0b10110000, {0, -7, 0, 9}, 2},
      {"no nonzero lane consumes nothing", {0, 0, 0, 0}, 0xFF, {0, 0, 0, 0}, 0},
      {"all four negative", {3, 4, 5, 6}, 0xF0, {-3, -4, -5, -6}, 4},
      {"lanes not above zero become 0", {-5, 2, std::numeric_limits<i32>::min(), 0}, 0x00, {0, 2, 0, 0}, 1},
      {"large magnitudes keep their size", {0x7FFFFFFF, 0, 0, 1}, 0b01000000, {0x7FFFFFFF, 0, 0, -1}, 2},
  };
  for (const sign_case& c : cases) {
    SCOPED_TRACE(c.name);
    sign_reader signs({c.sign_byte, 0xAA});
    i32 group[4];
    std::memcpy(group, c.values, sizeof group);
    plane_apply_signs_t<B>(group, signs.get());
    for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], c.expected[j]) << "lane " << j;
    EXPECT_EQ(signs.consumed(), c.consumed);
  }
}

// The spec's worked group end to end: m = 1, magnitudes (1, 0, 1, 1),
// deadzone T = 0, then separate signs 1, 0, 1.
TEST(PlaneReader, ReadThenApplySigns) {
  lane_stream_writer writer;
  const u32 magnitudes[4] = {1, 0, 1, 1};
  writer.put(magnitudes, 1);
  std::vector<u8> data = writer.bytes();
  plane_reader r;
  plane_reader_init_t<B>(&r, data.data(), i32(data.size()), data.data() + data.size());
  i32 group[4];
  plane_read_deadzone_t<B>(&r, group, 1, 0, 0);
  EXPECT_EQ(group[0], 1);
  EXPECT_EQ(group[1], 0);
  sign_reader signs({0b10100000});
  plane_apply_signs_t<B>(group, signs.get());
  const i32 expected[4] = {-1, 0, 1, -1};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(group[j], expected[j]) << "lane " << j;
  EXPECT_EQ(signs.consumed(), 3);
}

}  // namespace
}  // namespace zorvik
