// The probe through the interface: the readable-bytes and total-size
// boundaries, the header cache, headers longer than the cache that arrive
// progressively, SDI-mapped input in every preamble class and both SDI modes
// against the plain probe of the same codestream, and the geometry reported
// for the three kinds of picture. Decoder creation and release with every
// creation failure injected.
#include "decoder/probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/alloc_failure_hook.h"
#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/slot_wait.h"
#include "dispatch/cpu.h"
#include "pool/thread_pool.h"
#include "sdi_v210_coding.h"
#include "support/header_writer.h"
#include "support/sdi_mapper.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr u64 kBoxPrefix = 76;  // srcb 16 + jpvs 42 + colr 18

// A decoder made through the interface, released at the end of the scope.
class decoder_fixture {
 public:
  explicit decoder_fixture(u32 sdi_mode = 0, u32 memory_mode = 1) {
    zorvik_ctx_options* options = zorvik_init_ctx_options();
    zorvik_set_v210_sdi_mode(options, sdi_mode);
    zorvik_set_memory_management_mode(options, memory_mode);
    handle_ = zorvik_init_decoder(options);
    zorvik_release_ctx_options(options);
    geometry_ = zorvik_init_image_geometry();
  }
  ~decoder_fixture() {
    zorvik_release_image_geometry(geometry_);
    zorvik_release_decoder(handle_);
  }
  decoder_fixture(const decoder_fixture&) = delete;
  decoder_fixture& operator=(const decoder_fixture&) = delete;

  zorvik_decoder* handle() { return handle_; }
  decoder* d() { return to_decoder(handle_); }
  zorvik_image_geometry* geometry() { return geometry_; }
  slot_record& next_slot() { return d()->worker->slots[thread_pool_next_slot(d()->worker->pool)]; }

  i32 probe(const u8* data, u64 total, u64 readable) {
    return zorvik_dec_probe2_partial(handle_, total, readable, data, geometry_);
  }
  i32 probe(const std::vector<u8>& cs) { return probe(cs.data(), cs.size(), cs.size()); }

 private:
  zorvik_decoder* handle_ = nullptr;
  zorvik_image_geometry* geometry_ = nullptr;
};

// A main header followed by an SLH marker and zeros up to `min_size` bytes.
written_header codestream(header_spec spec, size_t min_size = 232) {
  spec.min_size = min_size;
  return write_main_header(spec);
}

// The fixed configuration with two COM segments after WGT: the first
// crosses byte 232, the second lies wholly behind it, so a parse that read
// unreadable (zero) bytes would end the header after the first.
header_spec long_header_spec() {
  header_spec spec = preset_fixed_configuration();
  spec.coms = {{std::vector<u8>(180, 'a'), std::nullopt}, {std::vector<u8>(90, 'b'), std::nullopt}};
  return spec;
}

// A mapped buffer placed so that its blocks start on an 8-byte boundary (as
// the unmapper requires), or 4 bytes off it when `misaligned`.
class mapped_buffer {
 public:
  mapped_buffer(const std::vector<u8>& bytes, u32 extra_words, bool misaligned = false)
      : source_(bytes), storage_(bytes.size() / 8 + 2) {
    const size_t preamble = sdi_preamble_bytes_for(extra_words);
    const size_t offset = (preamble % 8) ^ (misaligned ? 4 : 0);
    data_ = reinterpret_cast<u8*>(storage_.data()) + offset;
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  u8* data() { return data_; }
  u64 size() const { return source_.size(); }
  const std::vector<u8>& source() const { return source_; }

 private:
  std::vector<u8> source_;
  std::vector<u64> storage_;
  u8* data_;
};

struct geometry_values {
  u32 width, height, depth;
  i32 components;
  u32 chroma;
  i32 cpih, bayer;
  bool operator==(const geometry_values&) const = default;
};

geometry_values values_of(const zorvik_image_geometry* g) {
  return {zorvik_get_image_width(g),
          zorvik_get_image_height(g),
          zorvik_get_image_depth(g),
          zorvik_get_image_num_components(g),
          zorvik_get_image_chroma_subsampling(g),
          zorvik_get_colour_transformation_mode(g),
          zorvik_get_is_bayer(g)};
}

std::ostream& operator<<(std::ostream& os, const geometry_values& v) {
  return os << v.width << "x" << v.height << " depth " << v.depth << " comps " << v.components << " chroma " << v.chroma
            << " cpih " << v.cpih << " bayer " << v.bayer;
}

// --------------------------------------------------------------------------
// Boundaries of the readable count and the total size.

struct boundary_case {
  const char* name;
  i64 total;     // bytes of the codestream; negative: its whole length
  u64 readable;  // 0: the total
  bool long_header;
  bool break_soc;
  ret_code expected;
};

void PrintTo(const boundary_case& c, std::ostream* os) { *os << c.name; }

class ProbeBoundaries : public ::testing::TestWithParam<boundary_case> {};

TEST_P(ProbeBoundaries, ResultAndSlotRegistration) {
  const boundary_case& c = GetParam();
  decoder_fixture f;
  // An earlier probe registers another codestream, so that the table can
  // tell "left as it was" from "cleared".
  const written_header earlier = codestream(preset_nlt());
  ASSERT_EQ(f.probe(earlier.bytes), 0);

  written_header w = codestream(c.long_header ? long_header_spec() : preset_fixed_configuration());
  if (c.break_soc) w.bytes[1] = 0x11;
  const u64 total = c.total < 0 ? w.bytes.size() : static_cast<u64>(c.total);
  const u64 readable = c.readable == 0 ? total : c.readable;
  EXPECT_EQ(f.probe(w.bytes.data(), total, readable), c.expected);

  slot_record& slot = f.next_slot();
  if (c.expected == 0) {
    EXPECT_EQ(slot.codestream, w.bytes.data());
    EXPECT_EQ(slot.header_length, static_cast<i64>(w.header_length));
    EXPECT_EQ(zorvik_get_image_depth(f.geometry()), 10u);
  } else if (c.expected == RC_TOO_FEW_READABLE_BYTES) {
    EXPECT_EQ(slot.codestream, earlier.bytes.data()) << "a refused readable count leaves the slot as it was";
    EXPECT_EQ(zorvik_get_image_depth(f.geometry()), 12u) << "the geometry keeps the earlier picture";
  } else {
    EXPECT_EQ(slot.codestream, nullptr) << "a failed probe leaves the slot unprobed";
  }
}

constexpr u64 kU64Max = std::numeric_limits<u64>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeBoundaries,
    ::testing::Values(boundary_case{"readable_231", -1, 231, false, false, RC_TOO_FEW_READABLE_BYTES},
                      boundary_case{"readable_1", -1, 1, false, false, RC_TOO_FEW_READABLE_BYTES},
                      boundary_case{"readable_232", -1, 232, false, false, 0},
                      boundary_case{"readable_beyond_total", -1, 100000, false, false, 0},
                      boundary_case{"readable_u64_max", -1, kU64Max, false, false, 0},
                      boundary_case{"total_231", 231, 232, false, false, RC_PROBE_INVALID_CODESTREAM_3},
                      boundary_case{"total_0", 0, 232, false, false, RC_PROBE_INVALID_CODESTREAM_3},
                      boundary_case{"long_header_beyond_total", 300, 0, true, false, RC_HEADER_TRUNCATED},
                      boundary_case{"long_header_whole", -1, 0, true, false, 0},
                      boundary_case{"refused_header", -1, 0, false, true, RC_NO_SOC}),
    [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------------------
// Header cache.

TEST(ProbeHeaderCache, EmptyUntilTheFirstShortHeader) {
  decoder_fixture f;
  EXPECT_EQ(f.d()->header_cache_length, 0);
  ASSERT_EQ(f.probe(codestream(long_header_spec()).bytes), 0);
  EXPECT_EQ(f.d()->header_cache_length, 0) << "a header beyond the cache's size is not cached";
  const written_header w = codestream(preset_nlt());
  ASSERT_EQ(f.probe(w.bytes), 0);
  ASSERT_EQ(f.d()->header_cache_length, static_cast<i64>(w.header_length));
  EXPECT_EQ(std::memcmp(f.d()->header_cache, w.bytes.data(), w.header_length), 0);
}

// A hit copies the cached record without parsing: a mark placed in the
// cached record shows up in the slot and the geometry.
TEST(ProbeHeaderCache, HitCopiesTheCachedParse) {
  decoder_fixture f;
  const written_header w = codestream(preset_nlt());
  ASSERT_EQ(f.probe(w.bytes), 0);
  f.d()->cached_header->Wf = 1234;
  ASSERT_EQ(f.probe(w.bytes), 0);
  EXPECT_EQ(zorvik_get_image_width(f.geometry()), 1234u);
  EXPECT_EQ(f.next_slot().header->Wf, 1234u);
  EXPECT_EQ(f.next_slot().header_length, static_cast<i64>(w.header_length));
}

// The cache also serves a copy of the header at another address with other
// bytes behind the header.
TEST(ProbeHeaderCache, HitDependsOnlyOnTheHeaderBytes) {
  decoder_fixture f;
  const written_header w = codestream(preset_nlt());
  ASSERT_EQ(f.probe(w.bytes), 0);
  f.d()->cached_header->Wf = 1234;
  std::vector<u8> other = w.bytes;
  other.resize(1000, 0x5A);
  ASSERT_EQ(f.probe(other), 0);
  EXPECT_EQ(zorvik_get_image_width(f.geometry()), 1234u);
}

struct cache_miss_case {
  const char* name;
  void (*second)(header_spec&);  // how the second codestream differs
};

void PrintTo(const cache_miss_case& c, std::ostream* os) { *os << c.name; }

class ProbeHeaderCacheMiss : public ::testing::TestWithParam<cache_miss_case> {};

// The second codestream is parsed (the mark in the cached record does not
// reach it) and replaces the cache when its header fits.
TEST_P(ProbeHeaderCacheMiss, SecondHeaderIsParsed) {
  decoder_fixture f;
  const written_header first = codestream(preset_nlt());
  ASSERT_EQ(f.probe(first.bytes), 0);
  f.d()->cached_header->Wf = 1234;

  header_spec spec = preset_nlt();
  GetParam().second(spec);
  const written_header second = codestream(spec);
  ASSERT_EQ(f.probe(second.bytes), 0);
  EXPECT_EQ(zorvik_get_image_width(f.geometry()), spec.pih.Wf);
  EXPECT_EQ(f.next_slot().header_length, static_cast<i64>(second.header_length));
  if (second.header_length <= 232) {
    EXPECT_EQ(f.d()->header_cache_length, static_cast<i64>(second.header_length));
    EXPECT_EQ(std::memcmp(f.d()->header_cache, second.bytes.data(), second.header_length), 0);
  } else {
    EXPECT_EQ(f.d()->header_cache_length, static_cast<i64>(first.header_length)) << "the cache keeps its header";
    EXPECT_EQ(f.d()->cached_header->Wf, 1234u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeHeaderCacheMiss,
                         ::testing::Values(
                             // Same length, one field different.
                             cache_miss_case{"same_length_other_width", [](header_spec& s) { s.pih.Wf = 1280; }},
                             // The cached bytes followed by a COM segment: a longer header.
                             cache_miss_case{"cached_bytes_then_com",
                                             [](header_spec& s) {
                                               s.coms = {{{'c', 'o', 'm'}, std::nullopt}};
                                             }},
                             // Longer than the cache, parsed and not cached.
                             cache_miss_case{"longer_than_cache",
                                             [](header_spec& s) {
                                               s.coms = {{std::vector<u8>(250, 'x'), std::nullopt}};
                                             }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A COM length of 0 or 1 ends the parse inside that segment's length field,
// so the two bytes behind the parsed header decided where it ended. A later
// header that starts with the same bytes but carries a sound COM length is
// parsed for itself, rather than cut short by the cache for every frame to
// come.
TEST(ProbeHeaderCache, CommentLengthBelowTwoServesNoLaterHeader) {
  header_spec good = preset_nlt();
  good.coms = {{{'a', 'b', 'c', 'd', 'e'}, std::nullopt}};
  const written_header sound = codestream(good);
  for (const u16 lcom : {0, 1}) {
    SCOPED_TRACE(lcom);
    decoder_fixture f;
    header_spec damaged = good;
    damaged.coms[0].lcom = lcom;
    (void)f.probe(codestream(damaged).bytes);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(f.probe(sound.bytes), 0);
      EXPECT_EQ(f.next_slot().header_length, static_cast<i64>(sound.header_length));
    }
  }
}

// A long header is parsed again on every probe.
TEST(ProbeHeaderCache, LongHeaderParsedEveryTime) {
  decoder_fixture f;
  ASSERT_EQ(f.probe(codestream(preset_nlt()).bytes), 0);
  f.d()->cached_header->Wf = 1234;
  const written_header w = codestream(long_header_spec());
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(f.probe(w.bytes), 0);
    EXPECT_EQ(zorvik_get_image_width(f.geometry()), 1920u);
    EXPECT_EQ(f.next_slot().header_length, static_cast<i64>(w.header_length));
  }
}

// --------------------------------------------------------------------------
// Progressive input: the probe takes what is readable and never waits. No
// ticket exists while it runs, so the caller could not raise the count for
// it; a header that reaches past the readable bytes gives -40968 at once and
// the caller probes again with more bytes readable.

// Probes on a thread of its own. A probe that has not returned within the
// limit waits for bytes: the slot's readable count is raised to the whole
// codestream until it returns, and the test fails (rather than hangs).
i32 probe_without_waiting(decoder_fixture& f, const u8* data, u64 total, u64 readable) {
  slot_record& slot = f.next_slot();
  auto probe = std::async(std::launch::async, [&] { return f.probe(data, total, readable); });
  if (probe.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "the probe waits for bytes beyond the " << readable << " readable ones";
    while (probe.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout) {
      slot_raise_readable(&slot, static_cast<i64>(total));
    }
  }
  return probe.get();
}

// The fixed configuration with COM segments after WGT that make the header
// `length` bytes long (one segment, or two of about equal size).
header_spec header_of_length(size_t length, u32 segments = 1) {
  header_spec spec = preset_fixed_configuration();
  const size_t bare = codestream(spec).header_length;
  const size_t payload = length - bare - 4 * segments;
  for (u32 i = 0; i < segments; ++i) {
    const size_t share = payload / segments + (i == 0 ? payload % segments : 0);
    spec.coms.push_back({std::vector<u8>(share, static_cast<u8>('a' + i)), std::nullopt});
  }
  return spec;
}

struct progressive_case {
  const char* name;
  header_spec (*spec)();
  u64 readable;  // 0: the header and the marker after it
  ret_code expected;
};

void PrintTo(const progressive_case& c, std::ostream* os) { *os << c.name; }

class ProbeProgressive : public ::testing::TestWithParam<progressive_case> {};

// The bytes past the readable count are zeros while the first probe runs, so
// a probe that read them would see another header. A refused probe leaves
// the slot unprobed and the cache as it was; probing again with the header
// and the marker after it readable gives what the probe of the whole
// codestream gives.
TEST_P(ProbeProgressive, TakesOnlyReadableBytes) {
  const progressive_case& c = GetParam();
  const written_header w = codestream(c.spec(), 1200);
  decoder_fixture whole;
  ASSERT_EQ(whole.probe(w.bytes), 0);
  const geometry_values expected = values_of(whole.geometry());

  decoder_fixture f;
  const written_header cached = codestream(preset_nlt());
  ASSERT_EQ(f.probe(cached.bytes), 0);
  const u64 needed = w.header_length + 2;
  const u64 readable = c.readable != 0 ? c.readable : needed;
  std::vector<u8> buffer(w.bytes.size(), 0);
  std::memcpy(buffer.data(), w.bytes.data(), readable);

  EXPECT_EQ(probe_without_waiting(f, buffer.data(), buffer.size(), readable), c.expected);
  if (c.expected == 0) {
    EXPECT_EQ(f.next_slot().header_length, static_cast<i64>(w.header_length));
    EXPECT_EQ(values_of(f.geometry()), expected);
    return;
  }
  EXPECT_EQ(f.next_slot().codestream, nullptr) << "a refused probe leaves the slot unprobed";
  EXPECT_EQ(f.d()->header_cache_length, static_cast<i64>(cached.header_length));
  EXPECT_EQ(zorvik_get_image_width(f.geometry()), 1920u);
  EXPECT_EQ(zorvik_get_image_depth(f.geometry()), 12u) << "the geometry keeps the earlier picture";

  std::memcpy(buffer.data(), w.bytes.data(), needed);
  ASSERT_EQ(probe_without_waiting(f, buffer.data(), buffer.size(), needed), 0);
  EXPECT_EQ(f.next_slot().header_length, static_cast<i64>(w.header_length));
  EXPECT_EQ(values_of(f.geometry()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeProgressive,
    ::testing::Values(progressive_case{"ends_inside", [] { return header_of_length(200); }, 232, 0},
                      // The marker after the header takes the last two readable bytes.
                      progressive_case{"marker_ends_at_readable", [] { return header_of_length(230); }, 232, 0},
                      // The parser cannot tell whether a COM segment follows.
                      progressive_case{"marker_straddles_readable", [] { return header_of_length(231); }, 232,
                                       RC_TOO_FEW_READABLE_BYTES},
                      progressive_case{"ends_at_readable", [] { return header_of_length(232); }, 232,
                                       RC_TOO_FEW_READABLE_BYTES},
                      progressive_case{"ends_after_readable", [] { return header_of_length(260, 2); }, 232,
                                       RC_TOO_FEW_READABLE_BYTES},
                      progressive_case{"ends_one_byte_short", [] { return header_of_length(260, 2); }, 261,
                                       RC_TOO_FEW_READABLE_BYTES},
                      progressive_case{"long_header_with_its_marker", [] { return header_of_length(260, 2); }, 0, 0},
                      // A long CAP segment puts the extension block, or the CDT
                      // components, across the readable count.
                      progressive_case{"ext_block_across_readable", [] { return with_ext_block_at(preset_cfa(), 226); },
                                       232, RC_TOO_FEW_READABLE_BYTES},
                      progressive_case{"nlt_block_across_readable", [] { return with_ext_block_at(preset_nlt(), 230); },
                                       232, RC_TOO_FEW_READABLE_BYTES},
                      progressive_case{"cdt_across_readable", [] { return with_cdt_components_at(preset_cfa(), 228); },
                                       232, RC_TOO_FEW_READABLE_BYTES}),
    [](const auto& info) { return std::string(info.param.name); });

// A header that ends within the readable bytes is not held up by the rest.
TEST(ProbeProgressiveShort, NeedsOnly232Bytes) {
  decoder_fixture f;
  const written_header w = codestream(preset_nlt(), 5000);
  EXPECT_EQ(probe_without_waiting(f, w.bytes.data(), w.bytes.size(), 232), 0);
  EXPECT_EQ(slot_readable(&f.next_slot()), 232);
}

struct sdi_progressive_case {
  const char* name;
  u32 mode;
  header_spec (*spec)();
};

void PrintTo(const sdi_progressive_case& c, std::ostream* os) { *os << c.name; }

class ProbeSdiProgressive : public ::testing::TestWithParam<sdi_progressive_case> {};

// With SDI-mapped input the probe needs the preamble, the blocks of the
// storage boxes and of the header, at least 232 bytes of it as with plain
// input (and in end-marker mode the last block,
// where the payload's end is found) readable. Probed with readable counts
// growing by a block, each probe returns at once: -40968 until those bytes
// are readable, then the geometry of the plain probe.
TEST_P(ProbeSdiProgressive, ReturnsAtOnceUntilTheHeaderIsReadable) {
  const sdi_progressive_case& c = GetParam();
  const written_header w = codestream(c.spec(), 1500);
  decoder_fixture plain;
  ASSERT_EQ(plain.probe(w.bytes), 0);
  const geometry_values expected = values_of(plain.geometry());

  const std::vector<u8> full = sdi_map_buffer(boxed_payload(w.bytes), c.mode == 2, 0);
  mapped_buffer buffer(full, 0);
  const u64 preamble = sdi_preamble_bytes_for(0);
  const u64 header_bytes = std::max<u64>(w.header_length + 2, 232);
  const u64 header_blocks = (kBoxPrefix + header_bytes + 79) / 80;
  const u64 needed = c.mode == 2 ? full.size() : preamble + 88 * header_blocks;
  decoder_fixture f(c.mode);
  for (u64 readable = 232; readable < full.size(); readable += 88) {
    std::memset(buffer.data() + readable, 0, full.size() - readable);
    const i32 rc = probe_without_waiting(f, buffer.data(), buffer.size(), readable);
    std::memcpy(buffer.data(), full.data(), full.size());
    if (readable < needed) {
      EXPECT_EQ(rc, RC_TOO_FEW_READABLE_BYTES) << readable << " readable bytes";
      EXPECT_EQ(f.next_slot().codestream, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0) << readable << " readable bytes";
    EXPECT_EQ(values_of(f.geometry()), expected);
    EXPECT_EQ(f.next_slot().header_length, static_cast<i64>(w.header_length + kBoxPrefix));
    return;
  }
  ASSERT_EQ(f.probe(buffer.data(), buffer.size(), buffer.size()), 0);
  EXPECT_EQ(values_of(f.geometry()), expected);
  EXPECT_EQ(needed, full.size()) << "only end-marker mode needs the whole buffer";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeSdiProgressive,
    ::testing::Values(sdi_progressive_case{"mode_1_short_header", 1, preset_nlt},
                      sdi_progressive_case{"mode_1_header_of_260", 1, [] { return header_of_length(260, 2); }},
                      sdi_progressive_case{"mode_1_header_of_600", 1, [] { return header_of_length(600, 2); }},
                      sdi_progressive_case{"mode_1_ext_block_across_232", 1,
                                           [] { return with_ext_block_at(preset_cfa(), 226); }},
                      sdi_progressive_case{"mode_2_short_header", 2, preset_nlt},
                      sdi_progressive_case{"mode_2_header_of_260", 2, [] { return header_of_length(260, 2); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------------------
// SDI-mapped input.

struct sdi_case {
  u32 mode;
  u32 extra_words;  // preamble of 88 + 4 x extra_words bytes
};

void PrintTo(const sdi_case& c, std::ostream* os) { *os << "mode " << c.mode << ", extra words " << c.extra_words; }

class ProbeSdi : public ::testing::TestWithParam<sdi_case> {};

// The same codestream probed plain and mapped gives the same geometry, and the
// mapped probe's header length counts the storage boxes in.
TEST_P(ProbeSdi, SameGeometryAsThePlainProbe) {
  const sdi_case& c = GetParam();
  // The long-CAP headers put the extension block or the CDT components across
  // the first 232 unmapped bytes behind the boxes, where the probe parses
  // first.
  for (const header_spec& spec : {preset_fixed_configuration(), preset_cfa(), preset_nlt(), long_header_spec(),
                                  with_ext_block_at(preset_cfa(), 226), with_ext_block_at(preset_nlt(), 230),
                                  with_cdt_components_at(preset_cfa(), 228)}) {
    const written_header w = codestream(spec, 600);
    decoder_fixture plain;
    ASSERT_EQ(plain.probe(w.bytes), 0);
    const geometry_values expected = values_of(plain.geometry());

    mapped_buffer buffer(sdi_map_buffer(boxed_payload(w.bytes), c.mode == 2, c.extra_words), c.extra_words);
    decoder_fixture f(c.mode);
    ASSERT_EQ(f.probe(buffer.data(), buffer.size(), buffer.size()), 0);
    EXPECT_EQ(values_of(f.geometry()), expected);
    slot_record& slot = f.next_slot();
    EXPECT_EQ(slot.header_length, static_cast<i64>(w.header_length + kBoxPrefix));
    EXPECT_EQ(sdi_detect_payload_type(f.d(), thread_pool_next_slot(f.d()->worker->pool)), 2);
    ASSERT_NE(slot.unmapper, nullptr);
    if (c.mode == 2) {
      EXPECT_EQ(sdi_unmapper_payload_size(slot.unmapper), kBoxPrefix + w.bytes.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PreambleClasses, ProbeSdi,
                         ::testing::Values(sdi_case{1, 0}, sdi_case{1, 8}, sdi_case{1, 21}, sdi_case{2, 0},
                                           sdi_case{2, 8}, sdi_case{2, 21}),
                         [](const auto& info) {
                           return "mode" + std::to_string(info.param.mode) + "_preamble" +
                                  std::to_string(sdi_preamble_bytes_for(info.param.extra_words));
                         });

struct sdi_failure_case {
  const char* name;
  u32 mode;
  std::vector<u8> (*buffer)();
  bool misaligned;
  ret_code expected;
};

std::vector<u8> sdi_buffer(bool end_marker) {
  return sdi_map_buffer(boxed_payload(codestream(preset_nlt(), 300).bytes), end_marker, 0);
}

void PrintTo(const sdi_failure_case& c, std::ostream* os) { *os << c.name; }

class ProbeSdiFailures : public ::testing::TestWithParam<sdi_failure_case> {};

TEST_P(ProbeSdiFailures, RefusedWithItsCode) {
  const sdi_failure_case& c = GetParam();
  decoder_fixture f(c.mode);
  mapped_buffer buffer(c.buffer(), 0, c.misaligned);
  EXPECT_EQ(f.probe(buffer.data(), buffer.size(), buffer.size()), c.expected);
  EXPECT_EQ(f.next_slot().codestream, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeSdiFailures,
                         ::testing::Values(
                             // A plain codestream of 232 bytes: 144 preamble bytes and one block,
                             // but no filler sequence.
                             sdi_failure_case{"no_preamble", 1, [] { return codestream(preset_nlt()).bytes; }, false,
                                              RC_PROBE_INVALID_CODESTREAM_2},
                             // Two more bytes: the blocks behind the preamble are no longer a
                             // whole number of 88 bytes.
                             sdi_failure_case{"not_whole_blocks", 1,
                                              [] {
                                                std::vector<u8> b = sdi_buffer(false);
                                                b.resize(b.size() + 2, 0);
                                                return b;
                                              },
                                              false, RC_SDI_INVALID_PAYLOAD},
                             sdi_failure_case{"mode_2_without_end_marker", 2, [] { return sdi_buffer(false); }, false,
                                              RC_PROBE_INVALID_CODESTREAM},
                             // Blocks off an 8-byte boundary cannot be unmapped.
                             sdi_failure_case{"misaligned_blocks", 1, [] { return sdi_buffer(false); }, true,
                                              RC_PROBE_INVALID_CODESTREAM_2},
                             // A payload too short for 232 header bytes behind the boxes.
                             sdi_failure_case{"payload_too_short", 1,
                                              [] {
                                                std::vector<u8> cs = codestream(preset_nlt(), 0).bytes;
                                                cs.resize(100);
                                                return sdi_map_buffer(boxed_payload(cs), false, 0);
                                              },
                                              false, RC_PROBE_INVALID_CODESTREAM_3},
                             // The payload ends (at its marker) inside the header.
                             sdi_failure_case{"payload_ends_in_header", 2,
                                              [] {
                                                const written_header w = codestream(long_header_spec(), 0);
                                                const std::vector<u8> cut(w.bytes.begin(),
                                                                          w.bytes.begin() + w.header_length - 20);
                                                return sdi_map_buffer(boxed_payload(cut), true, 0);
                                              },
                                              false, RC_HEADER_TRUNCATED}),
                         [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------------------
// Geometry.

struct geometry_case {
  const char* name;
  header_spec (*spec)();
  geometry_values expected;
};

void PrintTo(const geometry_case& c, std::ostream* os) { *os << c.name; }

class ProbeGeometry : public ::testing::TestWithParam<geometry_case> {};

TEST_P(ProbeGeometry, FilledFromTheHeader) {
  decoder_fixture f;
  ASSERT_EQ(f.probe(codestream(GetParam().spec()).bytes), 0);
  EXPECT_EQ(values_of(f.geometry()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ProbeGeometry,
                         ::testing::Values(geometry_case{"plain_444", preset_nlt, {1920, 1080, 12, 3, 0, 1, 0}},
                                           geometry_case{
                                               "chroma_422", preset_fixed_configuration, {1920, 1080, 10, 3, 1, 0, 0}},
                                           // Planes of 1920 x 2162 / 2 samples with 3 lines added.
                                           geometry_case{"cfa_3840x2161", preset_cfa, {3840, 2161, 12, 1, 0, 0, 1}},
                                           // Planes of 960 x 540 with 2 lines added.
                                           geometry_case{"cfa_1920x1078",
                                                         [] {
                                                           header_spec s = preset_cfa();
                                                           s.pih.Wf = 1920;
                                                           s.pih.Hf = 1078;
                                                           return s;
                                                         },
                                                         {1920, 1078, 12, 1, 0, 0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeGeometry, NullGeometryIsAccepted) {
  decoder_fixture f;
  const written_header w = codestream(preset_nlt());
  EXPECT_EQ(zorvik_dec_probe2(f.handle(), w.bytes.size(), w.bytes.data(), nullptr), 0);
  EXPECT_EQ(f.next_slot().header_length, static_cast<i64>(w.header_length));
}

TEST(ProbeEntryPoints, ArgumentErrors) {
  decoder_fixture f;
  const written_header w = codestream(preset_nlt());
  zorvik_decode_options* options = zorvik_init_decode_options();
  EXPECT_EQ(zorvik_dec_probe2_partial(nullptr, 232, 232, w.bytes.data(), nullptr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_probe2_partial(f.handle(), 232, 232, nullptr, nullptr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_probe2(nullptr, 232, w.bytes.data(), nullptr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_probe(nullptr, options, 232, w.bytes.data(), f.geometry(), nullptr), RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(zorvik_dec_probe(f.handle(), nullptr, 232, w.bytes.data(), f.geometry(), nullptr),
            RC_NULL_POINTER_ARGUMENT);
  EXPECT_EQ(f.next_slot().codestream, nullptr) << "nothing was probed";
  zorvik_release_decode_options(options);
}

// zorvik_dec_probe: the probe's refusal comes back without a validation;
// a probed picture is validated with the decode options.
TEST(ProbeEntryPoints, ProbeThenValidate) {
  decoder_fixture f;
  zorvik_decode_options* options = zorvik_init_decode_options();
  zorvik_image_geometry* output = zorvik_init_image_geometry();
  const written_header w = codestream(preset_nlt());
  EXPECT_EQ(zorvik_dec_probe(f.handle(), options, 231, w.bytes.data(), f.geometry(), output),
            RC_TOO_FEW_READABLE_BYTES);
  EXPECT_EQ(zorvik_dec_probe(f.handle(), options, w.bytes.size(), w.bytes.data(), f.geometry(), output), 0);
  EXPECT_EQ(zorvik_get_image_width(output), 1920u);
  EXPECT_EQ(zorvik_get_image_height(output), 1080u);
  zorvik_release_image_geometry(output);
  zorvik_release_decode_options(options);
}

// --------------------------------------------------------------------------
// Decoder creation and release.

struct limits_case {
  u32 width, height, expected_width, expected_height;
};

TEST(DecoderLifetime, CreatedFromTheOptions) {
  for (const limits_case& c : {limits_case{0, 0, 16384, 8192}, limits_case{4096, 0, 16384, 8192},
                               limits_case{0, 2048, 16384, 8192}, limits_case{4096, 2048, 4096, 2048}}) {
    zorvik_ctx_options* options = zorvik_init_ctx_options();
    zorvik_set_max_dimensions(options, c.width, c.height);
    zorvik_set_v210_sdi_mode(options, 2);
    zorvik_set_slot_count(options, 3);
    zorvik_decoder* handle = zorvik_init_decoder(options);
    ASSERT_NE(handle, nullptr);
    const decoder* d = to_decoder(handle);
    EXPECT_EQ(d->max_width, c.expected_width);
    EXPECT_EQ(d->max_height, c.expected_height);
    EXPECT_EQ(d->sdi_mode, 2u);
    EXPECT_EQ(d->header_cache_length, 0);
    ASSERT_NE(d->worker, nullptr);
    EXPECT_EQ(d->worker->slot_count, 3u);
    EXPECT_NE(d->header_cache, nullptr);
    EXPECT_NE(d->cached_header, nullptr);
    zorvik_release_decoder(handle);
    zorvik_release_ctx_options(options);
  }
  zorvik_release_decoder(nullptr);
  EXPECT_EQ(zorvik_init_decoder(nullptr), nullptr);
}

// The records are created with four times the default line stride.
TEST(DecoderLifetime, HeaderRecordsSizedFromTheDefaultStride) {
  zorvik_ctx_options* options = zorvik_init_ctx_options();
  zorvik_set_default_allocated_image_dimensions(options, 1000, 16);
  zorvik_set_memory_management_mode(options, 2);
  zorvik_decoder* handle = zorvik_init_decoder(options);
  ASSERT_NE(handle, nullptr);
  const decoder* d = to_decoder(handle);
  EXPECT_EQ(d->cached_header->aux_capacity, 4000u);
  EXPECT_EQ(d->cached_header->memory_mode, 2u);
  EXPECT_EQ(d->worker->slots[0].header->aux_capacity, 4000u);
  zorvik_release_decoder(handle);
  zorvik_release_ctx_options(options);
}

TEST(DecoderLifetime, VectorExtensionOptionSetsTheFlags) {
  const u32 avx2 = cpu_avx2_enabled();
  const u32 avx512 = cpu_avx512_enabled();
  for (u32 option : {0u, 1u}) {
    zorvik_ctx_options* options = zorvik_init_ctx_options();
    zorvik_set_supported_vector_extensions(options, option);
    zorvik_decoder* handle = zorvik_init_decoder(options);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(cpu_avx2_enabled(), option == 0 ? 0u : static_cast<u32>(cpu_detect_avx2())) << option;
    EXPECT_EQ(cpu_avx512_enabled(), 0u) << option;
    zorvik_release_decoder(handle);
    zorvik_release_ctx_options(options);
  }
  cpu_set_avx2_enabled(avx2);
  cpu_set_avx512_enabled(avx512);
}

// Every allocation of a creation fails once: NULL, one "[!] " line naming the
// part that failed, nothing left allocated (the sanitizer build checks).
TEST(DecoderLifetime, EveryCreationFailureReturnsNull) {
  const std::string structure = "[!] Initialization of the decoder structure failed\n";
  const std::string worker_line = "[!] Initialization of the decoder worker failed\n";
  const std::string memory = "[!] Initialization some decoder internal memory failed\n";
  for (u32 mode : {0u, 1u, 2u}) {
    zorvik_ctx_options* options = zorvik_init_ctx_options();
    zorvik_set_memory_management_mode(options, mode);
    zorvik_set_default_allocated_image_dimensions(options, 256, 32);
    std::vector<std::string> lines;
    for (u64 k = 1;; ++k) {
      ::testing::internal::CaptureStderr();
      alloc_fail_at(k);
      zorvik_decoder* handle = zorvik_init_decoder(options);
      const u64 made = alloc_count();
      alloc_hook_reset();
      const std::string err = ::testing::internal::GetCapturedStderr();
      if (made < k) {
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(err, "");
        zorvik_release_decoder(handle);
        break;
      }
      EXPECT_EQ(handle, nullptr) << "mode " << mode << ", allocation " << k;
      zorvik_release_decoder(handle);
      lines.push_back(err);
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), structure);
    // The header cache comes last.
    EXPECT_EQ(lines.back(), memory);
    for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], worker_line) << i;
    zorvik_release_ctx_options(options);
  }
}

}  // namespace
}  // namespace zorvik::test
