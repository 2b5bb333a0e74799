// The SDI information queries: one table of what the three queries answer
// before a probe, after a plain probe and after SDI probes of several payload
// heads, the storage-box records they fill, the unmapper they leave behind for
// the push, and the interface mutex free again after every answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/slot_wait.h"
#include "pool/thread_pool.h"
#include "sdi_v210_coding.h"
#include "support/header_writer.h"
#include "support/sdi_mapper.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

// Builds one length-prefixed box: a 32-bit size, most significant byte first, four type
// characters, then the payload. The size counts its own eight header bytes, so the 8-byte payload
// of kSrcb gives 16, written 00 00 00 10. Exactly four characters of type are read, so a shorter
// string must not be passed.
std::vector<u8> box(const char* type, const std::vector<u8>& payload) {
  const u32 length = static_cast<u32>(payload.size() + 8);
  std::vector<u8> out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<u8>(length >> shift));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(type[i]));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Joins parts in the order given. It also nests boxes: the result of one call becomes the payload
// of an outer box, whose size then covers the sub-boxes with their headers.
std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<u8> kSrcb = box("srcb", {0x00, 0xFC, 0x3F, 0x10, 0, 0, 0, 0});  // kind 1: 0, 63, 63
// Apart from the zeros in some records, the payload bytes differ from each other so that a field
// read from the wrong offset gives a wrong value. The 14 bytes here become a 22-byte box, the four
// of kJxpl a 12-byte one and the ten of kColr an 18-byte one.
const std::vector<u8> kJpvi = box("jpvi", {0x01, 0x02, 0x03, 0x04, 5, 6, 0x07, 0x08, 9, 10, 11, 12, 13, 14});
const std::vector<u8> kJxpl = box("jxpl", {0x15, 0x00, 0x20, 0x40});
const std::vector<u8> kColr = box("colr", {1, 2, 3, 0x00, 0x01, 0x00, 0x0E, 0x00, 0x09, 0x80});

// Built afresh on each call. The unmapper test adds the size of a second call to the head's size,
// so two calls must give codestreams of equal length.
std::vector<u8> codestream() {
  header_spec spec = preset_nlt();
  spec.min_size = 300;
  return write_main_header(spec).bytes;
}

// Payload heads, each followed by the codestream.
std::vector<u8> standard_head() { return cat({kSrcb, box("jpvs", cat({kJpvi, kJxpl})), kColr}); }
// The same three boxes as the standard head, 76 bytes in all, with only the order changed: the row
// that uses it expects -1, so the order itself matters to the query.
std::vector<u8> head_without_srcb() { return cat({box("jpvs", cat({kJpvi, kJxpl})), kSrcb, kColr}); }
// A container claiming 120 bytes: its end, and the "colr" box, lie beyond the
// 128 readable head bytes (the walk ends there and the codestream follows).
std::vector<u8> head_with_long_container() {
  std::vector<u8> inner = cat({kJpvi, kJxpl});
  // The two sub-boxes take 22 + 12 = 34 bytes; zeros fill the payload up to 112, which makes the
  // box 120 bytes. It starts behind the 16 bytes of kSrcb and so ends at 136, past the 128 head
  // bytes.
  inner.resize(112, 0);
  return cat({kSrcb, box("jpvs", inner)});
}
// A container too short for its "jxpl" sub-box.
std::vector<u8> head_with_short_container() { return cat({kSrcb, box("jpvs", kJpvi), kColr}); }
// A well-formed box of another type stands where "colr" belongs, so the query meets the wrong box
// rather than the end of the boxes.
std::vector<u8> head_without_colr() { return cat({kSrcb, box("jpvs", cat({kJpvi, kJxpl})), box("uinf", {0, 0})}); }

// An 8-byte-aligned mapped buffer of head + codestream.
class mapped_buffer {
 public:
  mapped_buffer(const std::vector<u8>& head, bool end_marker) {
    const std::vector<u8> bytes = sdi_map_buffer(cat({head, codestream()}), end_marker, 0);
    // Elements of 64 bits give the alignment. Dividing by 8 and adding one always leaves room for
    // a remainder: 20 bytes need three words, and 20 / 8 + 1 is 3. size_ keeps the exact byte
    // count, so the spare bytes are never reported as data.
    storage_.resize(bytes.size() / 8 + 1);
    std::memcpy(storage_.data(), bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  const u8* data() const { return reinterpret_cast<const u8*>(storage_.data()); }
  u64 size() const { return size_; }

 private:
  std::vector<u64> storage_;
  u64 size_ = 0;
};

// Owns one decoder for the length of a test. The options are released as soon as the decoder
// exists. Copying is deleted because two fixtures with one handle would release it twice.
class decoder_fixture {
 public:
  explicit decoder_fixture(u32 sdi_mode) {
    zorvik_ctx_options* options = zorvik_init_ctx_options();
    zorvik_set_v210_sdi_mode(options, sdi_mode);
    handle = zorvik_init_decoder(options);
    zorvik_release_ctx_options(options);
  }
  ~decoder_fixture() { zorvik_release_decoder(handle); }
  decoder_fixture(const decoder_fixture&) = delete;
  decoder_fixture& operator=(const decoder_fixture&) = delete;

  // Reaches past the public interface to the slot the pool names as next, where the tests expect a
  // probe's registration to be. The reference points into the decoder's worker, so it must not
  // outlive the fixture.
  slot_record& next_slot() {
    worker* w = to_decoder(handle)->worker;
    return w->slots[thread_pool_next_slot(w->pool)];
  }

  zorvik_decoder* handle = nullptr;
};

// The four output records, filled with 0xEE so that a write by a query can be noticed.
struct records {
  zorvik_srcb_info srcb;
  zorvik_jpvi_info jpvi;
  zorvik_jxpl_info jxpl;
  zorvik_colr_info colr;
  records() {
    std::memset(&srcb, 0xEE, sizeof srcb);
    std::memset(&jpvi, 0xEE, sizeof jpvi);
    std::memset(&jxpl, 0xEE, sizeof jxpl);
    std::memset(&colr, 0xEE, sizeof colr);
    // Must follow the fill: the destructor passes this pointer to free, which accepts null but not
    // a pointer made of 0xEE bytes. When a query does set it, the destructor releases that array.
    srcb.values = nullptr;
  }
  ~records() { std::free(srcb.values); }
  records(const records&) = delete;
  records& operator=(const records&) = delete;
  // True only if every byte still has the fill value. It cannot be used on srcb, whose pointer the
  // constructor has already overwritten with null.
  bool untouched(const void* record, size_t size) const {
    const u8* bytes = static_cast<const u8*>(record);
    for (size_t i = 0; i < size; ++i) {
      if (bytes[i] != 0xEE) return false;
    }
    return true;
  }
};

// What is probed before the queries.
enum class probed { nothing, plain, sdi, sdi_then_failed_probe };

// One row of the table. A null head means that the row probes no mapped buffer; the test then maps
// the standard head, which goes unused. kavoxs and kavo are the return codes expected from the two
// queries of those names.
struct query_case {
  const char* name;
  u32 sdi_mode;
  probed what;
  std::vector<u8> (*head)();
  i32 sdi_type;
  i32 kavoxs;
  i32 kavo;
  bool records_filled;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of its bytes.
void PrintTo(const query_case& c, std::ostream* os) { *os << c.name; }

class SdiInfoQueries : public ::testing::TestWithParam<query_case> {};

TEST_P(SdiInfoQueries, AnswersAndRecords) {
  const query_case& c = GetParam();
  decoder_fixture f(c.sdi_mode);
  // Needed by every row, since the closing probe feeds it in as well. A decoder in mode 0 accepts
  // it, and one in an SDI mode must answer RC_PROBE_INVALID_CODESTREAM_2.
  const std::vector<u8> plain = codestream();
  const mapped_buffer mapped(c.head != nullptr ? c.head() : standard_head(), c.sdi_mode == 2);
  switch (c.what) {
    case probed::nothing: break;
    case probed::plain: ASSERT_EQ(zorvik_dec_probe2(f.handle, plain.size(), plain.data(), nullptr), 0); break;
    case probed::sdi: ASSERT_EQ(zorvik_dec_probe2(f.handle, mapped.size(), mapped.data(), nullptr), 0); break;
    case probed::sdi_then_failed_probe:
      // The first probe has to succeed, so that the failing one has a registration to clear: the
      // row then expects type 0 and RC_SDI_NOT_PROBED, as if nothing had been probed.
      ASSERT_EQ(zorvik_dec_probe2(f.handle, mapped.size(), mapped.data(), nullptr), 0);
      // 100 bytes: a preamble of 100 bytes and no block behind it.
      ASSERT_EQ(zorvik_dec_probe2_partial(f.handle, 100, 232, mapped.data(), nullptr), RC_SDI_INVALID_PAYLOAD);
      break;
  }

  records r;
  EXPECT_EQ(zorvik_dec_get_sdi_type(f.handle), c.sdi_type);
  EXPECT_EQ(zorvik_dec_get_kavoxs_sdi_infos(f.handle, &r.srcb, &r.jpvi, &r.jxpl, &r.colr), c.kavoxs);
  // Each row expects either RC_SDI_NOT_PROBED or RC_SDI_INVALID_CODESTREAM here, even where the
  // other query succeeds. The null record is not what is refused, as neither code is the
  // null-pointer one.
  EXPECT_EQ(zorvik_dec_get_kavo_sdi_infos(f.handle, nullptr), c.kavo);

  if (c.records_filled) {
    // The records are packed: compare copies, never references into them.
    const auto value_of = [](auto field) { return field; };
    EXPECT_EQ(value_of(r.srcb.kind), 1);
    const u8* values = r.srcb.values;
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 63);
    EXPECT_EQ(values[2], 63);
    // Multi-byte fields are expected in host order: payload bytes 01 02 03 04 become 0x01020304,
    // and 07 08 become 0x0708. tail[5] is the last of the 14 payload bytes, which pins the
    // record's full length.
    EXPECT_EQ(value_of(r.jpvi.bit_rate), 0x01020304u);
    EXPECT_EQ(value_of(r.jpvi.frame_info[0]), 5);
    EXPECT_EQ(value_of(r.jpvi.frame_rate), 0x0708);
    EXPECT_EQ(value_of(r.jpvi.tail[5]), 14);
    EXPECT_EQ(value_of(r.jxpl.profile), 0x1500);
    EXPECT_EQ(value_of(r.jxpl.level), 0x2040);
    EXPECT_EQ(value_of(r.colr.method), 1);
    EXPECT_EQ(value_of(r.colr.colour_primaries), 1);
    // From the pair 00 0E, behind the method byte, two unchecked bytes and the primaries.
    EXPECT_EQ(value_of(r.colr.transfer_characteristics), 14);
    EXPECT_EQ(value_of(r.colr.matrix_coefficients), 9);
    // The whole byte is expected, not a flag reduced to 0 or 1.
    EXPECT_EQ(value_of(r.colr.full_range), 0x80);
  }
  // Compares function pointers, so just the row with that head enters. The other refused rows
  // assert nothing about what was written before the refusal.
  if (c.head == head_with_long_container) {
    EXPECT_TRUE(r.untouched(&r.jpvi, sizeof r.jpvi)) << "nothing read behind a container that leaves the head";
    EXPECT_TRUE(r.untouched(&r.jxpl, sizeof r.jxpl));
    EXPECT_TRUE(r.untouched(&r.colr, sizeof r.colr));
  }

  // Every answer released the interface mutex: a probe goes through.
  EXPECT_EQ(zorvik_dec_probe2(f.handle, plain.size(), plain.data(), nullptr),
            c.sdi_mode == 0 ? 0 : RC_PROBE_INVALID_CODESTREAM_2);
}

// A successful SDI probe gives type 2 even in the rows where the storage-box query answers -1, so
// the type does not depend on the boxes. The lambda at the end turns the row names into test
// names, which must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SdiInfoQueries,
    ::testing::Values(query_case{"nothing_probed_plain_decoder", 0, probed::nothing, nullptr, 0, RC_SDI_NOT_PROBED,
                                 RC_SDI_NOT_PROBED, false},
                      query_case{"nothing_probed_sdi_decoder", 1, probed::nothing, nullptr, 0, RC_SDI_NOT_PROBED,
                                 RC_SDI_NOT_PROBED, false},
                      query_case{"plain_probe", 0, probed::plain, nullptr, 0, RC_SDI_INVALID_CODESTREAM,
                                 RC_SDI_INVALID_CODESTREAM, false},
                      query_case{"sdi_mode_1", 1, probed::sdi, standard_head, 2, 0, RC_SDI_INVALID_CODESTREAM, true},
                      query_case{"sdi_mode_2", 2, probed::sdi, standard_head, 2, 0, RC_SDI_INVALID_CODESTREAM, true},
                      query_case{"failed_probe_after_sdi_probe", 1, probed::sdi_then_failed_probe, standard_head, 0,
                                 RC_SDI_NOT_PROBED, RC_SDI_NOT_PROBED, false},
                      query_case{"first_box_not_srcb", 1, probed::sdi, head_without_srcb, 2, -1,
                                 RC_SDI_INVALID_CODESTREAM, false},
                      query_case{"container_beyond_head", 1, probed::sdi, head_with_long_container, 2, -1,
                                 RC_SDI_INVALID_CODESTREAM, false},
                      query_case{"container_without_jxpl", 2, probed::sdi, head_with_short_container, 2, -1,
                                 RC_SDI_INVALID_CODESTREAM, false},
                      query_case{"no_colr_behind_container", 1, probed::sdi, head_without_colr, 2, -1,
                                 RC_SDI_INVALID_CODESTREAM, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The storage-box query replaces the slot's unmapper; the new one ends where
// the probe's did, so the push that follows reads the same payload: the
// whole capacity in mode 1, the end marker in mode 2.
TEST(SdiInfoUnmapper, ReplacementKeepsThePayloadEnd) {
  for (u32 mode : {1u, 2u}) {
    decoder_fixture f(mode);
    const mapped_buffer mapped(standard_head(), mode == 2);
    ASSERT_EQ(zorvik_dec_probe2(f.handle, mapped.size(), mapped.data(), nullptr), 0);
    slot_record& slot = f.next_slot();
    const sdi_unmapper* probed = slot.unmapper;
    const u64 probed_size = sdi_unmapper_payload_size(slot.unmapper);
    // Worked out before the query runs, because the query replaces the unmapper and the old
    // pointer must not be read after that. In mode 2 the end is the 76 head bytes plus the
    // codestream.
    const u64 expected = mode == 2 ? standard_head().size() + codestream().size() : sdi_unmapper_capacity(probed);
    EXPECT_EQ(probed_size, expected) << "mode " << mode;

    records r;
    ASSERT_EQ(zorvik_dec_get_kavoxs_sdi_infos(f.handle, &r.srcb, &r.jpvi, &r.jxpl, &r.colr), 0);
    ASSERT_NE(slot.unmapper, nullptr);
    EXPECT_EQ(sdi_unmapper_payload_size(slot.unmapper), expected) << "mode " << mode;
    EXPECT_EQ(slot.codestream, mapped.data()) << "the registration stays";
  }
}

// The query's own checks on what a slot holds, reached by registering
// buffers in the slot directly.
struct registered_case {
  const char* name;
  u32 sdi_mode;
  std::vector<u8> (*buffer)();
  ret_code expected;
};

void PrintTo(const registered_case& c, std::ostream* os) { *os << c.name; }

class SdiInfoRegistered : public ::testing::TestWithParam<registered_case> {};

// No probe runs here: the buffer goes straight into the slot, so the query meets contents that a
// probe might have turned away. The three buffers not made by the mapper, of 0, 264 and 40 bytes,
// also expect type 0 at the end.
TEST_P(SdiInfoRegistered, StorageBoxQueryRefuses) {
  const registered_case& c = GetParam();
  decoder_fixture f(c.sdi_mode);
  std::vector<u64> storage(64);
  const std::vector<u8> bytes = c.buffer();
  ASSERT_LE(bytes.size(), storage.size() * 8);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(storage.data(), bytes.data(), bytes.size());
  const u8* data = reinterpret_cast<const u8*>(storage.data());
  slot_set_codestream(&f.next_slot(), data, static_cast<i64>(bytes.size()), static_cast<i64>(bytes.size()));

  records r;
  EXPECT_EQ(zorvik_dec_get_kavoxs_sdi_infos(f.handle, &r.srcb, &r.jpvi, &r.jxpl, &r.colr), c.expected);
  EXPECT_TRUE(r.untouched(&r.jpvi, sizeof r.jpvi));
  // The mutex is free again.
  EXPECT_EQ(zorvik_dec_get_sdi_type(f.handle), bytes.size() >= 88 && c.expected != RC_SDI_INVALID_PREAMBLE ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SdiInfoRegistered,
    ::testing::Values(
        registered_case{"total_zero", 1, [] { return std::vector<u8>{}; }, RC_SDI_INVALID_CODESTREAM},
        registered_case{"no_filler_preamble", 1, [] { return std::vector<u8>(264, 0x40); }, RC_SDI_INVALID_PREAMBLE},
        registered_case{"preamble_beyond_total", 1, [] { return std::vector<u8>(40, 0x40); }, RC_SDI_INVALID_PREAMBLE},
        // One mapped block: 80 payload bytes, fewer than the 128 the query reads.
        registered_case{"one_block", 1, [] { return sdi_map_buffer(standard_head(), false, 0); },
                        RC_SDI_INVALID_PAYLOAD},
        registered_case{"one_block_mode_2", 2, [] { return sdi_map_buffer(std::vector<u8>(40, 1), true, 0); },
                        RC_SDI_INVALID_PAYLOAD}),
    [](const auto& info) { return std::string(info.param.name); });

// Passes null for one required argument at a time. The decoder has not been probed, yet the
// expected code is the null-pointer one and not RC_SDI_NOT_PROBED, so the argument checks must
// come before the look at the slot.
TEST(SdiInfoArguments, NullPointers) {
  decoder_fixture f(1);
  records r;
  EXPECT_EQ(zorvik_dec_get_sdi_type(nullptr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_get_kavo_sdi_infos(nullptr, nullptr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_get_kavoxs_sdi_infos(nullptr, &r.srcb, &r.jpvi, &r.jxpl, &r.colr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_get_kavoxs_sdi_infos(f.handle, nullptr, &r.jpvi, &r.jxpl, &r.colr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_get_kavoxs_sdi_infos(f.handle, &r.srcb, nullptr, &r.jxpl, &r.colr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_get_kavoxs_sdi_infos(f.handle, &r.srcb, &r.jpvi, nullptr, &r.colr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_get_kavoxs_sdi_infos(f.handle, &r.srcb, &r.jpvi, &r.jxpl, nullptr), RC_NULL_POINTER_ARGUMENT);
}

}  // namespace
}  // namespace zorvik::test
