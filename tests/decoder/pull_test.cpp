// Which tickets a pull, and the readable-bytes calls, accept: those a push
// handed out, and no other value; a retired slot gives its result again on
// every pull until a later push fills it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/ret_codes.h"
#include "support/decoder_session.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr u32 kSlots = 3;

const encoded_frame& small_frame() {
  static const encoded_frame frame = [] {
    encoder_settings s;
    s.NLx = 3;
    s.NLy = 2;
    s.slice_height = 16;
    encoded_frame f;
    std::string error;
    EXPECT_TRUE(encode_image(make_test_image(32, 32, 8, 3, false, 3), s, &f, &error)) << error;
    return f;
  }();
  return frame;
}

u8* refuse_every_line(u32, u32, i32, u64, void*) { return nullptr; }

struct ticket_case {
  const char* name;
  u32 ticket;
  i32 pull;      // the pull's result, after the frame in slot 0 was pulled once
  i32 readable;  // zorvik_dec_set_readable_codestream_bytes's result
};

std::ostream& operator<<(std::ostream& out, const ticket_case& c) { return out << c.name; }

class PullTickets : public ::testing::TestWithParam<ticket_case> {};

// One frame pushed (ticket 0) and pulled; then the case's value.
TEST_P(PullTickets, OnlyHandedOutTicketsAreAccepted) {
  const ticket_case& c = GetParam();
  watchdog guard(std::chrono::seconds(30));
  decoder_session s({.threads = 2, .slots = kSlots});
  ASSERT_TRUE(s.ready());
  line_capture capture = line_capture::yuv16_444(32, 32);
  u32 ticket = ~0u;
  ASSERT_EQ(s.push(small_frame().bytes, capture.sink(), &ticket), 0);
  ASSERT_EQ(ticket, 0u);
  ASSERT_EQ(s.pull(ticket), 0);

  EXPECT_EQ(s.pull(c.ticket), c.pull);
  EXPECT_EQ(zorvik_dec_set_readable_codestream_bytes(s.decoder(), c.ticket, 10), c.readable);
  const i64 count = zorvik_dec_get_readable_codestream_bytes(s.decoder(), c.ticket);
  if (c.readable == 0) {
    EXPECT_EQ(count, i64(small_frame().bytes.size()));
  } else {
    EXPECT_EQ(count, c.readable);
  }
}

const ticket_case kTicketCases[] = {
    {"pulled_before", 0, 0, 0},
    {"never_pushed_1", 1, RC_INVALID_SLOT_COUNT, RC_INVALID_SLOT_COUNT},
    {"never_pushed_last", kSlots - 1, RC_INVALID_SLOT_COUNT, RC_INVALID_SLOT_COUNT},
    {"slot_count", kSlots, RC_INVALID_SLOT_COUNT, RC_INVALID_SLOT_COUNT},
    {"slot_count_plus_one", kSlots + 1, RC_INVALID_SLOT_COUNT, RC_INVALID_SLOT_COUNT},
    {"twice_slot_count", 2 * kSlots, RC_INVALID_SLOT_COUNT, RC_INVALID_SLOT_COUNT},
    {"all_ones", 0xFFFFFFFFu, RC_INVALID_SLOT_COUNT, RC_INVALID_SLOT_COUNT},
    {"top_bit", 0x80000000u, RC_INVALID_SLOT_COUNT, RC_INVALID_SLOT_COUNT},
};

INSTANTIATE_TEST_SUITE_P(Cases, PullTickets, ::testing::ValuesIn(kTicketCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed frame gives its own code on every pull, and a ticket never
// handed out is refused, not reported as a slot behind the failure.
TEST(PullTicketsFailed, RepeatedPullOfAFailedFrameGivesItsCodeAndOtherSlotsAreRefused) {
  watchdog guard(std::chrono::seconds(30));
  decoder_session s({.threads = 2, .slots = kSlots});
  ASSERT_TRUE(s.ready());
  u32 ticket = ~0u;
  ASSERT_EQ(s.push(small_frame().bytes, {refuse_every_line, nullptr, nullptr}, &ticket), 0);
  EXPECT_EQ(s.pull(ticket), RC_BEGIN_STRIPE_RETURNED_NULL);
  EXPECT_EQ(s.pull(ticket), RC_BEGIN_STRIPE_RETURNED_NULL);
  EXPECT_EQ(s.pull(ticket + 1), RC_INVALID_SLOT_COUNT);
}

// Once the ring has gone round, every slot index is a ticket handed out,
// and the slot count still is not.
TEST(PullTicketsRing, EverySlotIsATicketAfterTheRingWentRound) {
  watchdog guard(std::chrono::seconds(30));
  decoder_session s({.threads = 2, .slots = kSlots});
  ASSERT_TRUE(s.ready());
  line_capture capture = line_capture::yuv16_444(32, 32);
  for (u32 frame = 0; frame < kSlots + 1; ++frame) {
    u32 ticket = ~0u;
    ASSERT_EQ(s.push(small_frame().bytes, capture.sink(), &ticket), 0);
    EXPECT_EQ(ticket, frame % kSlots);
    EXPECT_EQ(s.pull(ticket), 0);
  }
  for (u32 t = 0; t < kSlots; ++t) EXPECT_EQ(s.pull(t), 0) << "ticket " << t;
  EXPECT_EQ(s.pull(kSlots), RC_INVALID_SLOT_COUNT);
}

}  // namespace
}  // namespace zorvik::test
