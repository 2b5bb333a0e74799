// The storage-box walk and the box readers.
#include "storage_boxes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/guard_buffer.h"

namespace zorvik {
namespace {

using bytes = std::vector<u8>;

// The shift runs 24, 16, 8, 0, so the most significant byte is appended first: 0x01020304 becomes
// 01 02 03 04 whatever the host's byte order.
void put_be32(bytes& out, u32 v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<u8>(v >> s));
}
// The high half goes out first, which keeps all eight bytes big-endian.
void put_be64(bytes& out, u64 v) {
  put_be32(out, static_cast<u32>(v >> 32));
  put_be32(out, static_cast<u32>(v));
}

// A box with an 8-byte header (the length field may be forced).
bytes box(const char* type, const bytes& payload, std::optional<u32> length = std::nullopt) {
  bytes out;
  // By default the length counts the 8 header bytes too, so a 10-byte payload gives 18. A forced
  // value changes only this field; the payload is still appended whole, which lets tests build
  // boxes whose length disagrees with their bytes.
  put_be32(out, length.value_or(static_cast<u32>(payload.size() + 8)));
  // Exactly four characters are copied and no terminator, so type must hold at least four.
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A box with L = 1 and the given extended length.
bytes extended_box(const char* type, const bytes& payload, u64 extended_length) {
  bytes out;
  put_be32(out, 1);
  out.insert(out.end(), type, type + 4);
  // The length is written as given, not computed. A consistent box needs the 16 header bytes
  // counted in: 24 for an 8-byte payload.
  put_be64(out, extended_length);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The first bytes of a JPEG XS codestream (SOC, then the CAP marker).
const bytes codestream_start = {0xFF, 0x10, 0xFF, 0x50, 0x00, 0x04, 0x00, 0x00, 0xFF, 0x12, 0x00, 0x1A};

// Consecutive values make each byte identify its own position, so a field read from the wrong
// offset or in the wrong byte order shows up. Values wrap modulo 256.
bytes filled(std::size_t n, u8 start) {
  bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<u8>(start + i);
  return out;
}

// Unlike the box header, the word w is stored least significant byte first: 0x103FFC00 becomes 00
// FC 3F 10. The whole box is 16 bytes.
bytes srcb_box(u32 w) { return box("srcb", {u8(w), u8(w >> 8), u8(w >> 16), u8(w >> 24), 0, 0, 0, 0}); }
// Sizes the tests rely on: jpvi is 22 bytes and jxpl 12, so with the container header the short
// form is 42. Adding bmdm (14) and dmon (36) makes it 92.
bytes jpvs_box(bool with_hdr_boxes) {
  bytes inner = cat({box("jpvi", filled(14, 1)), box("jxpl", {0x00, 0x02, 0x00, 0x03})});
  if (with_hdr_boxes) inner = cat({inner, box("bmdm", filled(6, 0x40)), box("dmon", filled(28, 0x60))});
  return box("jpvs", inner);
}
// Ten payload bytes, 18 with the header: three single bytes, three big-endian 16-bit fields (1,
// 14, 0x0102) and a last byte.
bytes colr_box() { return box("colr", {1, 2, 3, 0x00, 0x01, 0x00, 0x0E, 0x01, 0x02, 0x80}); }

u64 walk(const bytes& payload, u64 available = kBoxWalkWindow) {
  bytes padded = payload;
  // Zero padding guarantees that the copy below has enough source bytes. It also means a header
  // read past the payload has length 0, which ends the walk. A payload longer than available is
  // cut, because only that many bytes are copied.
  padded.resize(std::max<std::size_t>(padded.size(), available), 0);
  // The walk gets exactly `available` bytes, ending at a guard page.
  test::guard_buffer in = test::guard_buffer::copy_ending_at_guard(padded.data(), available);
  return skip_leading_boxes(in.data(), available);
}

std::string stdout_of_walk(const bytes& payload, u64* offset) {
  ::testing::internal::CaptureStdout();
  *offset = walk(payload);
  // Fetching the text also ends the capture, so it holds only what the walk printed.
  return ::testing::internal::GetCapturedStdout();
}

TEST(SdiBoxWalk, WorkedPayloadHeads) {
  u64 offset = 0;
  EXPECT_EQ(stdout_of_walk(cat({srcb_box(0x103FFC00), jpvs_box(false), colr_box(), codestream_start}), &offset), "");
  // 16 (srcb) + 42 (jpvs) + 18 (colr) = 76. The codestream bytes found there form no known box
  // type, so the walk stops without printing.
  EXPECT_EQ(offset, 76u);
  EXPECT_EQ(stdout_of_walk(cat({srcb_box(0x103FFC00), jpvs_box(true), colr_box(), codestream_start}), &offset), "");
  // The long jpvs gives 16 + 92 + 18 = 126. A header there would end at 134, beyond the 128-byte
  // limit.
  EXPECT_EQ(offset, 126u);
  EXPECT_EQ(stdout_of_walk(codestream_start, &offset), "");
  EXPECT_EQ(offset, 0u);
}

TEST(SdiBoxWalk, EveryWalkedOverTypeIsSkipped) {
  for (const char* type :
       {"ihdr", "jp2h", "dmon", "JXS ", "bmdm", "colr", "uinf", "jptp", "jpvi", "jpvs", "jxpl", "srcb"}) {
    u64 offset = 0;
    EXPECT_EQ(stdout_of_walk(cat({box(type, filled(4, 0)), codestream_start}), &offset), "") << type;
    // 8 header bytes plus 4 of payload. Container types such as jpvs are stepped over by their
    // length too; their zero payload here holds no valid sub-boxes.
    EXPECT_EQ(offset, 12u) << type;
  }
}

TEST(SdiBoxWalk, RefusedTypesPrintTheLineAndStop) {
  for (const char* type : {"jp2i", "ftyp", "jp2c", "Exif", "cdef", "ulst", "url ", "uuid", "xml "}) {
    u64 offset = 1;
    EXPECT_EQ(stdout_of_walk(box(type, filled(8, 0)), &offset), "[!] Unsupported box found!\n") << type;
    EXPECT_EQ(offset, 0u) << type;
    // The same type behind a 16-byte srcb box: the offset stays at the start of the refused box,
    // not after it.
    EXPECT_EQ(stdout_of_walk(cat({srcb_box(0), box(type, filled(8, 0))}), &offset), "[!] Unsupported box found!\n");
    EXPECT_EQ(offset, 16u) << type;
  }
}

TEST(SdiBoxWalk, UnknownTypeStopsSilently) {
  u64 offset = 0;
  EXPECT_EQ(stdout_of_walk(cat({colr_box(), box("abcd", filled(8, 0)), colr_box()}), &offset), "");
  // The walk ends at the unknown box, so the second colr box behind it is not reached.
  EXPECT_EQ(offset, 18u);
}

TEST(SdiBoxWalk, LengthsThatCannotAdvanceEndTheWalkAtTheirBox) {
  struct row {
    const char* name;
    bytes head;
    u64 expected;
  };
  // All ones, used for the wrapping rows. The box sits at 18, and max - 17 is 2^64 - 18, so adding
  // it would give offset 0; max - 16 would give 1.
  const u64 max = ~u64{0};
  // A length must cover at least its own header, 8 bytes or 16 in the extended form. Anything
  // smaller leaves the offset at that box, while a large length may carry it past the bytes given.
  const row rows[] = {
      {"L = 0 first", box("colr", filled(8, 0), 0), 0},
      {"L = 0 after a box", cat({colr_box(), box("jpvi", filled(8, 0), 0)}), 18},
      {"L = 2", cat({colr_box(), box("jpvi", filled(8, 0), 2)}), 18},
      {"L = 7", box("jpvi", filled(8, 0), 7), 0},
      {"L = 8 steps over its header", cat({box("jpvi", {}, 8), codestream_start}), 8},
      {"extended 24", cat({extended_box("jpvi", filled(8, 0), 24), codestream_start}), 24},
      {"extended 16", cat({extended_box("jpvi", {}, 16), codestream_start}), 16},
      {"extended below 16", cat({colr_box(), extended_box("jpvi", filled(8, 0), 15)}), 18},
      {"extended 0", extended_box("jpvi", filled(8, 0), 0), 0},
      // A length that would wrap the offset back to a box already walked.
      {"extended wraps to 0", cat({colr_box(), extended_box("jpvi", filled(8, 0), max - 17)}), 18},
      {"extended wraps to 1", cat({colr_box(), extended_box("jpvi", filled(8, 0), max - 16)}), 18},
      {"extended maximum", cat({colr_box(), extended_box("jpvi", filled(8, 0), max)}), 18},
      // A long box is stepped over: the codestream lies beyond the window.
      {"extended 1000", cat({colr_box(), extended_box("jpvi", filled(8, 0), 1000)}), 1018},
      {"L beyond window", cat({colr_box(), box("uinf", filled(8, 0), 200)}), 218},
  };
  for (const row& r : rows) EXPECT_EQ(walk(r.head), r.expected) << r.name;
}

// The walk reads nothing beyond the bytes it is given (nor beyond 128).
TEST(SdiBoxWalk, StaysWithinTheGivenBytes) {
  // Boxes start at 0, 16 and 58, and the codestream at 76. Each limit below falls just before or
  // just after the end of a header.
  const bytes head = cat({srcb_box(0), jpvs_box(false), colr_box(), codestream_start});
  EXPECT_EQ(walk(head, 0), 0u);
  EXPECT_EQ(walk(head, 7), 0u);
  EXPECT_EQ(walk(head, 16), 16u);  // the next header would not fit
  EXPECT_EQ(walk(head, 23), 16u);
  EXPECT_EQ(walk(head, 24), 58u);  // header at 16 read; 58 needs 8 more bytes
  // The colr header at 58 fits and leads to 76, where 8 more bytes would end at 84.
  EXPECT_EQ(walk(head, 80), 76u);
  // An extended length field beyond the given bytes is not read.
  const bytes ext = cat({colr_box(), extended_box("jpvi", filled(8, 0), 24)});
  // The plain header at 18 fits, but its extended length occupies bytes 26 to 33 and only 30 bytes
  // are given. With 34 it can be read, and 18 + 24 = 42.
  EXPECT_EQ(walk(ext, 18 + 12), 18u);
  EXPECT_EQ(walk(ext, 18 + 16), 42u);
  // Boxes that reach 124: the header there would end beyond 128.
  // Boxes up to 120, then one whose length is shorter than its header.
  bytes hops;
  for (int i = 0; i < 15; ++i) hops = cat({hops, box("uinf", {}, 8)});
  hops = cat({hops, box("uinf", {0, 0, 0, 0}, 4)});
  // The header at 120 ends exactly at 128, so it is still read; its length of 4 then stops the
  // walk.
  EXPECT_EQ(walk(hops, 200), 120u);
  bytes reach124;
  for (int i = 0; i < 14; ++i) reach124 = cat({reach124, box("uinf", {}, 8)});  // 112
  reach124 = cat({reach124, box("uinf", filled(4, 0))});                        // 12 bytes: 124
  reach124 = cat({reach124, box("uinf", {})});
  // The box at 124 is valid and would lead to 132, so it is the 128-byte limit that stops the
  // walk, although 300 bytes are given.
  EXPECT_EQ(walk(reach124, 300), 124u);
}

TEST(SdiBoxRead, ColrFieldsInHostOrder) {
  const bytes b = colr_box();
  zorvik_colr_info colr{};
  ASSERT_EQ(box_read_colr(b.data(), b.size(), &colr), 0);
  // The unary plus turns the field into a temporary int, so the macro binds no reference to the
  // record's field, and byte values print as numbers.
  EXPECT_EQ(+colr.method, 1);
  EXPECT_EQ(+colr.precedence, 2);
  EXPECT_EQ(+colr.approximation, 3);
  EXPECT_EQ(+colr.colour_primaries, 1);
  EXPECT_EQ(+colr.transfer_characteristics, 14);
  EXPECT_EQ(+colr.matrix_coefficients, 0x0102);
  EXPECT_EQ(+colr.full_range, 0x80);
  // The extended-length form carries the same payload.
  const bytes ext = extended_box("colr", bytes(b.begin() + 8, b.end()), 26);
  zorvik_colr_info again{};
  ASSERT_EQ(box_read_colr(ext.data(), ext.size(), &again), 0);
  EXPECT_EQ(std::memcmp(&again, &colr, sizeof colr), 0);
}

TEST(SdiBoxRead, MismatchesLeaveTheRecordUntouched) {
  struct row {
    const char* name;
    bytes b;
    u64 available;
  };
  const bytes good = colr_box();
  // The reader accepts a total of exactly 18 bytes, or 26 in the extended form. Each row breaks
  // one condition: type, length or available bytes.
  const row rows[] = {
      {"wrong type", box("colx", bytes(good.begin() + 8, good.end())), 18},
      {"too long", box("colr", filled(11, 0)), 19},
      {"too short", box("colr", filled(9, 0)), 17},
      {"extended length off by one", extended_box("colr", filled(10, 0), 27), 26},
      {"beyond the given bytes", good, 17},
      {"header beyond the given bytes", good, 7},
  };
  for (const row& r : rows) {
    test::guard_buffer in = test::guard_buffer::copy_ending_at_guard(r.b.data(), r.available);
    zorvik_colr_info colr;
    // The 0xEE fill marks the record, so that a write made before the failure is detected.
    std::memset(&colr, 0xEE, sizeof colr);
    EXPECT_EQ(box_read_colr(in.data(), r.available, &colr), -1) << r.name;
    for (u32 i = 0; i < sizeof colr; ++i) EXPECT_EQ(reinterpret_cast<u8*>(&colr)[i], 0xEE) << r.name;
  }
}

struct video_records {
  zorvik_jpvi_info jpvi;
  zorvik_jxpl_info jxpl;
  u8 bmdm[6];
  u8 dmon[28];
  // Fills the whole object, so its members must stay plain data; a member with its own constructor
  // would be overwritten.
  video_records() { std::memset(this, 0xEE, sizeof *this); }
  static bool untouched(const void* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (static_cast<const u8*>(p)[i] != 0xEE) return false;
    return true;
  }
};

TEST(SdiBoxRead, VideoBoxesFillAllFourRecords) {
  const bytes c = jpvs_box(true);
  // 8 + 22 + 12 + 14 + 36.
  ASSERT_EQ(c.size(), 92u);
  video_records r;
  ASSERT_EQ(box_read_video_boxes(c.data(), c.size(), &r.jpvi, &r.jxpl, r.bmdm, r.dmon), 0);
  EXPECT_EQ(+r.jpvi.bit_rate, 0x01020304u);
  EXPECT_EQ(+r.jpvi.frame_info[0], 5);
  EXPECT_EQ(+r.jpvi.frame_info[1], 6);
  EXPECT_EQ(+r.jpvi.frame_rate, 0x0708);
  EXPECT_EQ(+r.jpvi.tail[0], 9);
  EXPECT_EQ(+r.jxpl.profile, 2);
  EXPECT_EQ(+r.jxpl.level, 3);
  u16 v16 = 0;
  std::memcpy(&v16, r.bmdm + 2, 2);
  // Payload bytes 2 and 3 are 0x42 and 0x43, now one host-order value. The copy through memcpy
  // avoids an unaligned access.
  EXPECT_EQ(v16, 0x4243);
  EXPECT_EQ(+r.bmdm[0], 0x40);
  std::memcpy(&v16, r.dmon + 26, 2);
  EXPECT_EQ(v16, 0x7A7B);
  u32 v32 = 0;
  std::memcpy(&v32, r.dmon + 16, 4);
  EXPECT_EQ(v32, 0x70717273u);
  std::memcpy(&v16, r.dmon, 2);
  EXPECT_EQ(v16, 0x6061);
}

TEST(SdiBoxRead, VideoBoxesContainerLengths) {
  // Length h + 34: jpvi and jxpl, the others untouched.
  const bytes short_c = jpvs_box(false);
  ASSERT_EQ(short_c.size(), 42u);
  video_records r;
  EXPECT_EQ(box_read_video_boxes(short_c.data(), short_c.size(), &r.jpvi, &r.jxpl, r.bmdm, r.dmon), 0);
  EXPECT_EQ(+r.jxpl.level, 3);
  EXPECT_TRUE(video_records::untouched(r.bmdm, 6));
  EXPECT_TRUE(video_records::untouched(r.dmon, 28));
  // Length h + 30: -1 after filling jpvi.
  bytes cut = short_c;
  // Only the low byte of the container's length changes, from 42 to 38; all 42 bytes are still
  // passed. The 30 bytes inside hold jpvi (22) but not jxpl, which would need 34.
  cut[3] = 38;
  video_records r2;
  EXPECT_EQ(box_read_video_boxes(cut.data(), cut.size(), &r2.jpvi, &r2.jxpl, nullptr, nullptr), -1);
  EXPECT_EQ(+r2.jpvi.bit_rate, 0x01020304u);
  EXPECT_TRUE(video_records::untouched(&r2.jxpl, 4));
  // Below h + 22: -1 before anything.
  cut[3] = 20;
  video_records r3;
  EXPECT_EQ(box_read_video_boxes(cut.data(), cut.size(), &r3.jpvi, &r3.jxpl, nullptr, nullptr), -1);
  EXPECT_TRUE(video_records::untouched(&r3.jpvi, 14));
  // A container that claims more bytes than are given: the sub-boxes beyond
  // them are left untouched, nothing is read past the given bytes.
  const bytes full = jpvs_box(true);
  test::guard_buffer in = test::guard_buffer::copy_ending_at_guard(full.data(), 50);
  video_records r4;
  // The 50 bytes include jpvi, jxpl and the bmdm header, but none of its payload. The result is
  // still 0, so success does not prove that all records were filled.
  EXPECT_EQ(box_read_video_boxes(in.data(), 50, &r4.jpvi, &r4.jxpl, r4.bmdm, r4.dmon), 0);
  EXPECT_EQ(+r4.jxpl.profile, 2);
  EXPECT_TRUE(video_records::untouched(r4.bmdm, 6));
  EXPECT_TRUE(video_records::untouched(r4.dmon, 28));
  // A sub-box of the wrong type leaves its record untouched.
  bytes wrong = short_c;
  // Offset 12 is the first type character of jpvi, after the container header and the sub-box's
  // length. The jxpl box behind it is still read.
  wrong[8 + 4] = 'x';
  video_records r5;
  EXPECT_EQ(box_read_video_boxes(wrong.data(), wrong.size(), &r5.jpvi, &r5.jxpl, nullptr, nullptr), 0);
  EXPECT_TRUE(video_records::untouched(&r5.jpvi, 14));
  EXPECT_EQ(+r5.jxpl.profile, 2);
}

TEST(SdiBoxRead, Srcb) {
  zorvik_srcb_info s{};
  const bytes good = box("srcb", {0x00, 0xFC, 0x3F, 0x10, 9, 9, 9, 9});
  ASSERT_EQ(box_read_srcb(good.data(), good.size(), &s), 0);
  EXPECT_EQ(+s.kind, 1);
  ASSERT_NE(+s.values, nullptr);
  EXPECT_EQ(+s.values[0], 0);
  // Bits 10 to 21 of the word 0x103FFC00 are set, twelve in all, and come out as two values of 63.
  EXPECT_EQ(+s.values[1], 63);
  EXPECT_EQ(+s.values[2], 63);
  // The reader allocates the array and the caller releases it with free.
  std::free(s.values);

  zorvik_srcb_info k3{};
  const bytes kind3 = box("srcb", {0x00, 0x00, 0x00, 0x30, 0, 0, 0, 0});
  EXPECT_EQ(box_read_srcb(kind3.data(), kind3.size(), &k3), -1);
  // The kind is stored even though the call fails, so a filled kind does not mean that values
  // exists.
  EXPECT_EQ(+k3.kind, 3);
  EXPECT_EQ(+k3.values, nullptr);

  zorvik_srcb_info wrong{};
  const bytes colr = colr_box();
  EXPECT_EQ(box_read_srcb(colr.data(), colr.size(), &wrong), -1);
  EXPECT_EQ(+wrong.values, nullptr);

  // A wrong length fails after the array is handed to the caller.
  zorvik_srcb_info longer{};
  const bytes b20 = box("srcb", {0x00, 0xFC, 0x3F, 0x10, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(box_read_srcb(b20.data(), b20.size(), &longer), -1);
  EXPECT_NE(+longer.values, nullptr);
  // The caller must release the array after this failure too; checking only the return value would
  // leak it.
  std::free(longer.values);

  // Not enough bytes given for the field: nothing read, nothing allocated.
  test::guard_buffer in = test::guard_buffer::copy_ending_at_guard(good.data(), 11);
  zorvik_srcb_info cut{};
  // Eleven bytes hold the header and three of the four bytes of the word.
  EXPECT_EQ(box_read_srcb(in.data(), 11, &cut), -1);
  EXPECT_EQ(+cut.values, nullptr);
}

TEST(SdiBoxRead, BoxLength) {
  const bytes b = colr_box();
  EXPECT_EQ(box_length(b.data(), b.size()), 18u);
  const bytes e = extended_box("jpvi", {}, 0x123456789ull);
  // The length is reported as the box states it, even though it far exceeds the 16 bytes given.
  EXPECT_EQ(box_length(e.data(), e.size()), 0x123456789ull);
  // One byte short of the extended header gives 0, the same result as a stored length of 0, so
  // callers cannot tell the two apart.
  EXPECT_EQ(box_length(e.data(), 15), 0u);
  const bytes zero = box("jpvi", {}, 0);
  EXPECT_EQ(box_length(zero.data(), zero.size()), 0u);
}

}  // namespace
}  // namespace zorvik
