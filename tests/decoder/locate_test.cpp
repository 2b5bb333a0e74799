// The locate job on pushed frames: where each slice job's bytes lie, the
// refusals of broken slice structure, progressive input through the
// readable-bytes calls, and SDI-mapped input whose payload ends at a marker.
#include "decoder/locate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "decoder/frame_harness.h"
#include "sdi_v210_coding.h"
#include "support/sdi_mapper.h"

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Precinct lengths that vary from row to row, zero included.
u32 varied_lprc(u32 row) { return (row * 37 + 11) % 61; }

struct layout_case {
  const char* name;
  u8 nly;   // 2: 4-line precincts, 1: 2-line precincts
  u16 hf;   // picture height
  u16 hsl;  // slice height in precinct rows
};

header_spec spec_of(const layout_case& c) {
  header_spec spec = small_nly2_spec();
  spec.pih.NLy = c.nly;
  spec.pih.Hf = c.hf;
  spec.pih.Hsl = c.hsl;
  return spec;
}

// Where a slice job's bytes must lie, from the writer's own offsets: from
// just after the slice header of its first line to the end of the precinct
// row that ends its look-ahead (two rows after its own lines, within the
// picture).
struct expected_range {
  size_t begin;
  size_t end;
};
expected_range expected_for(const written_codestream& cs, const pic_header& h, u32 first_line, u32 line_count) {
  const u32 ph = h.precinct_height;
  const u32 walk_end = std::min(first_line + line_count + 2 * ph, h.Hf);
  const u32 last_row = (walk_end + ph - 1) / ph - 1;
  return {cs.slice_offsets[first_line / h.slice_height] + 6, cs.precinct_ends[last_row]};
}

class LocateRows : public ::testing::TestWithParam<layout_case> {};

TEST_P(LocateRows, EveryJobGetsItsSliceAndLookAhead) {
  const layout_case c = GetParam();
  const written_codestream cs = codestream_of(spec_of(c), varied_lprc);
  frame_harness f;
  f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  ASSERT_EQ(f.pull(pushed.ticket), 0);

  const pic_header& h = *f.w->slots[pushed.ticket].header;
  std::vector<slice_run> runs = f.recorder.take();
  std::sort(runs.begin(), runs.end(),
            [](const slice_run& a, const slice_run& b) { return a.first_line < b.first_line; });
  ASSERT_FALSE(runs.empty());
  u32 next_line = 0;
  for (const slice_run& run : runs) {
    SCOPED_TRACE("job at line " + std::to_string(run.first_line));
    EXPECT_EQ(run.first_line, next_line);  // the jobs tile the picture
    next_line = run.first_line + run.line_count;
    const expected_range want = expected_for(cs, h, run.first_line, run.line_count);
    EXPECT_EQ(run.data, cs.bytes.data() + want.begin);
    EXPECT_EQ(run.size, want.end - want.begin);
  }
  EXPECT_EQ(next_line, h.Hf);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LocateRows,
    ::testing::Values(layout_case{"FourLineRowsEightLineSlices", 2, 40, 2},
                      layout_case{"SlicesOfOneRow", 2, 40, 1},        // look-ahead holds two slice headers
                      layout_case{"ShortLastSliceFolded", 2, 44, 2},  // 44 = 5 x 8 + 4: the last job has 12 lines
                      layout_case{"ShortLastSliceOwnJob", 2, 46, 2},  // 46 = 5 x 8 + 6, last row half full
                      layout_case{"TwoLineRows", 1, 40, 2}),
    [](const ::testing::TestParamInfo<layout_case>& info) { return std::string(info.param.name); });

// One way of breaking the slice structure and the code the frame ends with.
struct broken_case {
  const char* name;
  ret_code expected;
  // Breaks the codestream; returns the total size to push (0: all of it).
  size_t (*mutate)(written_codestream& cs);
};

const broken_case kBrokenCases[] = {
    {"TotalEndsInsideSecondSliceHeader", RC_LOCATE_INVALID_1,
     [](written_codestream& cs) { return cs.slice_offsets[1] + 3; }},
    {"TotalEndsInsideAPrecinctLength", RC_LOCATE_INVALID_3,
     [](written_codestream& cs) { return cs.precinct_offsets[1] + 2; }},
    {"TotalEndsInsideTheLastPrecinct", RC_LOCATE_INVALID_5,
     [](written_codestream& cs) { return cs.precinct_ends.back() - 1; }},
    {"OtherMarkerWhereFirstSliceHeaderBelongs", RC_LOCATE_INVALID_2,
     [](written_codestream& cs) {
       put_be16(cs.bytes, cs.slice_offsets[0], kMarkerNlt);
       return size_t{0};
     }},
    {"WrongMarkerOfALaterSlice", RC_LOCATE_INVALID_2,
     [](written_codestream& cs) {
       put_be16(cs.bytes, cs.slice_offsets[2], 0xFF21);
       return size_t{0};
     }},
    {"SliceHeaderLengthFive", RC_LOCATE_INVALID_2,
     [](written_codestream& cs) {
       put_be16(cs.bytes, cs.slice_offsets[1] + 2, 5);
       return size_t{0};
     }},
    {"SliceIndicesOutOfOrder", RC_LOCATE_INVALID_2,
     [](written_codestream& cs) {
       put_be16(cs.bytes, cs.slice_offsets[1] + 4, 2);
       put_be16(cs.bytes, cs.slice_offsets[2] + 4, 1);
       return size_t{0};
     }},
    {"PrecinctLengthPastTheEnd", RC_LOCATE_INVALID_3,
     [](written_codestream& cs) {
       put_be24(cs.bytes, cs.precinct_offsets[0], 0xFFFFFF);
       return size_t{0};
     }},
};

class LocateBroken : public ::testing::TestWithParam<broken_case> {};

TEST_P(LocateBroken, FrameFailsWithTheWalksCodeWithoutWaiting) {
  const broken_case c = GetParam();
  written_codestream cs = codestream_of(small_nly2_spec(), varied_lprc);
  const size_t cut = c.mutate(cs);
  const size_t total = cut != 0 ? cut : cs.bytes.size();
  frame_harness f;
  // Everything up to the total is readable: a range past it must fail at
  // once rather than wait for bytes that never come.
  f.prepare(cs.bytes, static_cast<i64>(total), static_cast<i64>(total));
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  EXPECT_EQ(f.pull(pushed.ticket), c.expected);

  // The decoder stays usable: the intact codestream decodes next.
  const written_codestream good = codestream_of(small_nly2_spec(), varied_lprc);
  f.recorder.take();
  f.prepare(good.bytes, static_cast<i64>(good.bytes.size()));
  const pushed_frame next = f.push();
  ASSERT_EQ(next.rc, 0);
  EXPECT_EQ(f.pull(next.ticket), 0);
  EXPECT_EQ(f.recorder.take().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocateBroken, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<broken_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(LocateRelease, JobPastTheFaultIsNeverReleased) {
  const written_codestream cs = codestream_of(small_nly2_spec(), varied_lprc);
  // Cut inside the last precinct: jobs 0 to 3 are complete, job 4 is not.
  const size_t total = cs.precinct_ends.back() - 1;
  frame_harness f;
  f.prepare(cs.bytes, static_cast<i64>(total), static_cast<i64>(total));
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  EXPECT_EQ(f.pull(pushed.ticket), RC_LOCATE_INVALID_5);
  // Released jobs that had not started when the frame failed are dropped by
  // the pool; the unreleased one never runs.
  const std::vector<slice_run> runs = f.recorder.take();
  EXPECT_LE(runs.size(), 4u);
  for (const slice_run& run : runs) EXPECT_LT(run.first_line, 32u);
}

TEST(LocateOffsets, SumsThatWouldWrapAreRefused) {
  const written_codestream cs = codestream_of(small_nly2_spec(), varied_lprc);
  frame_harness f;
  const u32 s = f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  // A first slice header so far out that offset + length does not fit.
  f.w->slots[s].header_length = INT64_MAX;
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  EXPECT_EQ(f.pull(pushed.ticket), RC_LOCATE_INVALID_1);
  EXPECT_TRUE(f.recorder.take().empty());
}

TEST(LocateProfile, Rdd35FamilyIsRefusedBeforeAnySliceJob) {
  const written_codestream cs = codestream_of(small_nly2_spec(), varied_lprc);
  for (u32 profile : {1u, 2u}) {
    frame_harness f;
    const u32 s = f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
    f.w->slots[s].header->profile = profile;
    const pushed_frame pushed = f.push();
    ASSERT_EQ(pushed.rc, 0);
    EXPECT_EQ(f.pull(pushed.ticket), RC_LOCATE_UNSUPPORTED_PROFILE) << "profile " << profile;
    EXPECT_TRUE(f.recorder.take().empty());
  }
}

// A feeder raises the readable count through the interface in random steps
// while the pushed frame's locate job waits; every slice job must find all of
// its bytes readable when it runs.
TEST(LocateProgressive, RandomRaisesReleaseEachJobOnlyOnceItsBytesAreReadable) {
  const written_codestream cs = codestream_of(small_nly2_spec(), varied_lprc);
  const i64 total = static_cast<i64>(cs.bytes.size());
  for (u32 seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    frame_harness f(3, 3);
    auto* handle = static_cast<zorvik_decoder*>(&f.dec);
    const i64 start = static_cast<i64>(cs.header_length);
    const u32 s = f.prepare(cs.bytes, start, total);
    const pushed_frame pushed = f.push();
    ASSERT_EQ(pushed.rc, 0);
    ASSERT_EQ(pushed.ticket, s);
    std::thread feeder([&] {
      std::mt19937 random(seed);
      for (i64 readable = start; readable < total;) {
        readable = std::min<i64>(total, readable + 1 + random() % 40);
        EXPECT_EQ(zorvik_dec_set_readable_codestream_bytes(handle, pushed.ticket, readable), 0);
        if (random() % 4 == 0) std::this_thread::sleep_for(200us);
      }
    });
    const ret_code rc = f.pull(pushed.ticket);
    feeder.join();
    EXPECT_EQ(rc, 0);
    const std::vector<slice_run> runs = f.recorder.take();
    EXPECT_EQ(runs.size(), 5u);
    for (const slice_run& run : runs) {
      EXPECT_GE(run.readable, run.data + run.size - run.codestream) << "job at line " << run.first_line;
    }
  }
}

TEST(LocateProgressive, RaisingPastTheTotalIsAcceptedAndWaitsStopAtIt) {
  const written_codestream cs = codestream_of(small_nly2_spec(), varied_lprc);
  const i64 total = static_cast<i64>(cs.precinct_ends.back() - 1);  // the last precinct is cut
  frame_harness f;
  auto* handle = static_cast<zorvik_decoder*>(&f.dec);
  f.prepare(cs.bytes, static_cast<i64>(cs.header_length), total);
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  EXPECT_EQ(zorvik_dec_set_readable_codestream_bytes(handle, pushed.ticket, total + 1000), 0);
  EXPECT_EQ(zorvik_dec_get_readable_codestream_bytes(handle, pushed.ticket), total + 1000);
  EXPECT_EQ(f.pull(pushed.ticket), RC_LOCATE_INVALID_5);
}

TEST(ReadableBytesApi, ArgumentsAreChecked) {
  frame_harness f;
  auto* handle = static_cast<zorvik_decoder*>(&f.dec);
  EXPECT_EQ(zorvik_dec_set_readable_codestream_bytes(nullptr, 0, 10), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_get_readable_codestream_bytes(nullptr, 0), RC_NULL_POINTER_ARGUMENT);
  const u32 beyond = f.w->slot_count;
  EXPECT_EQ(zorvik_dec_set_readable_codestream_bytes(handle, beyond, 10), RC_INVALID_SLOT_COUNT);
  EXPECT_EQ(zorvik_dec_get_readable_codestream_bytes(handle, beyond), RC_INVALID_SLOT_COUNT);
  EXPECT_EQ(zorvik_dec_get_readable_codestream_bytes(handle, 0xFFFFFFFFu), RC_INVALID_SLOT_COUNT);
}

// The count of a pushed frame only grows; a slot no push has filled yet
// is not a ticket.
TEST(ReadableBytesApi, CountOnlyGrows) {
  const written_codestream cs = codestream_of(small_nly2_spec(), varied_lprc);
  const i64 start = static_cast<i64>(cs.header_length);
  frame_harness f;
  auto* handle = static_cast<zorvik_decoder*>(&f.dec);
  f.prepare(cs.bytes, start);
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  EXPECT_EQ(zorvik_dec_set_readable_codestream_bytes(handle, pushed.ticket, start + 50), 0);
  EXPECT_EQ(zorvik_dec_set_readable_codestream_bytes(handle, pushed.ticket, start + 10), 0);
  EXPECT_EQ(zorvik_dec_get_readable_codestream_bytes(handle, pushed.ticket), start + 50);
  const u32 never_pushed = pushed.ticket + 1;
  EXPECT_EQ(zorvik_dec_set_readable_codestream_bytes(handle, never_pushed, 500), RC_INVALID_SLOT_COUNT);
  EXPECT_EQ(zorvik_dec_get_readable_codestream_bytes(handle, never_pushed), RC_INVALID_SLOT_COUNT);
  EXPECT_EQ(zorvik_dec_set_readable_codestream_bytes(handle, pushed.ticket, static_cast<i64>(cs.bytes.size())), 0);
  EXPECT_EQ(f.pull(pushed.ticket), 0);
}

// SDI-mapped input whose payload ends at an end marker. The payload is a
// lead of filler bytes (standing for the storage boxes) and then the
// codestream up to a chosen end, placed so that the end falls 10 bytes into
// an 80-byte block: the payload buffer then holds 69 bytes past the marker.
class LocateSdiEndMarker : public ::testing::Test {
 protected:
  static constexpr size_t kEndInBlock = 10;

  // Fills the next slot as the probe does, with the payload end found.
  u32 prepare_sdi(frame_harness& f, const written_codestream& cs, size_t end) {
    lead = (kEndInBlock + kSdiPayloadBlockBytes - end % kSdiPayloadBlockBytes) % kSdiPayloadBlockBytes;
    std::vector<u8> payload(lead, 0x5A);
    payload.insert(payload.end(), cs.bytes.begin(), cs.bytes.begin() + static_cast<std::ptrdiff_t>(end));
    mapped = sdi_map_buffer(payload, true);
    const u32 s = f.prepare(cs.bytes, 0);
    slot_record& slot = f.w->slots[s];
    const u64 pre = sdi_preamble_bytes_for(0);
    slot_set_codestream(&slot, mapped.data(), static_cast<i64>(mapped.size()), static_cast<i64>(mapped.size()));
    slot_set_unmapper(&slot, sdi_unmapper_create(mapped.data() + pre, mapped.size() - pre, 1));
    EXPECT_EQ(sdi_unmapper_find_end(slot.unmapper), payload.size());
    EXPECT_EQ(sdi_unmapper_capacity(slot.unmapper) - payload.size(), kSdiPayloadBlockBytes - kEndInBlock);
    slot.header_length += static_cast<i64>(lead);
    return s;
  }
  std::vector<u8> mapped;
  size_t lead = 0;
};

TEST_F(LocateSdiEndMarker, RangesWithinThePayloadPointIntoTheUnmappedBuffer) {
  const written_codestream cs = codestream_of(small_nly2_spec(), varied_lprc);
  frame_harness f(2, 3, 1, 2);
  const u32 s = prepare_sdi(f, cs, cs.bytes.size());
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  ASSERT_EQ(f.pull(pushed.ticket), 0);
  const u8* payload = sdi_unmapper_payload(f.w->slots[s].unmapper);
  const pic_header& h = *f.w->slots[s].header;
  const std::vector<slice_run> runs = f.recorder.take();
  EXPECT_EQ(runs.size(), 5u);
  for (const slice_run& run : runs) {
    const expected_range want = expected_for(cs, h, run.first_line, run.line_count);
    EXPECT_EQ(run.data, payload + lead + want.begin);
    EXPECT_EQ(run.size, want.end - want.begin);
    EXPECT_EQ(std::memcmp(run.data, cs.bytes.data() + want.begin, run.size), 0);
  }
}

// The payload ends before the slices do, but the payload buffer reaches past
// the marker: the walk must stop at the marker, not at the buffer's end.
TEST_F(LocateSdiEndMarker, RangesPastTheMarkerAreRefused) {
  struct cut_case {
    const char* name;
    size_t (*payload_end)(const written_codestream& cs);
    ret_code expected;
  };
  const cut_case cases[] = {
      {"InsideLastPrecinct", [](const written_codestream& cs) { return cs.precinct_ends.back() - 2; },
       RC_LOCATE_INVALID_5},
      {"InsideLastSliceHeader", [](const written_codestream& cs) { return cs.slice_offsets.back() + 2; },
       RC_LOCATE_INVALID_1},
      {"InsideLastPrecinctLength", [](const written_codestream& cs) { return cs.precinct_offsets.back() + 1; },
       RC_LOCATE_INVALID_3},
  };
  const written_codestream cs = codestream_of(small_nly2_spec(), varied_lprc);
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_harness f(2, 3, 1, 2);
    const u32 s = prepare_sdi(f, cs, c.payload_end(cs));
    const pushed_frame pushed = f.push();
    ASSERT_EQ(pushed.rc, 0);
    EXPECT_EQ(f.pull(pushed.ticket), c.expected);
    for (const slice_run& run : f.recorder.take()) {
      EXPECT_LE(run.data + run.size, sdi_unmapper_payload_end(f.w->slots[s].unmapper));
    }
  }
}

}  // namespace
}  // namespace zorvik
