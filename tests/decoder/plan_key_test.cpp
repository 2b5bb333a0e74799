// The plan key, its job counts, the rows of whole-frame jobs and the cache
// size that bounds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/pic_header.h"
#include "decoder/plan_key.h"
#include "slice/slice_records.h"

namespace zorvik {
namespace {

// ---------------------------------------------------------------------------
// Job counts.

struct count_case {
  const char* name;
  u32 height, slice_height, precinct_height, band_rows, pad_lines;
  bool cfa_full;
  u32 slices, pass, output;
  u32 last_slice_lines;  // lines of the last slice job (height - its first line)
};

void PrintTo(const count_case& c, std::ostream* os) { *os << c.name; }

plan_key key_for(const count_case& c) {
  plan_key key{};
  key.height = c.height;
  key.slice_height = c.slice_height;
  key.precinct_height = c.precinct_height;
  key.frame_job_rows = c.band_rows;
  key.pad_lines = c.pad_lines;
  key.cfa = c.cfa_full ? 1 : 0;
  key.cfa_full = c.cfa_full ? 1 : 0;
  return key;
}

class PlanKeyJobCounts : public testing::TestWithParam<count_case> {};

TEST_P(PlanKeyJobCounts, CountsRowsAndLastSlice) {
  const count_case& c = GetParam();
  u32 counts[JOB_KIND_COUNT];
  u32 rows[JOB_KIND_COUNT];
  const u64 total = worker_count_jobs(key_for(c), counts, rows);
  const u32 locate = c.height != 0 ? 1 : 0;
  EXPECT_EQ(counts[JOB_KIND_LOCATE], locate);
  EXPECT_EQ(counts[JOB_KIND_SLICE], c.slices);
  EXPECT_EQ(counts[JOB_KIND_PASS], c.pass);
  EXPECT_EQ(counts[JOB_KIND_OUTPUT], c.output);
  EXPECT_EQ(total, u64{locate} + c.slices + c.pass + c.output);
  EXPECT_EQ(rows[JOB_KIND_LOCATE], c.height);
  EXPECT_EQ(rows[JOB_KIND_SLICE], c.slice_height);
  EXPECT_EQ(rows[JOB_KIND_PASS], c.band_rows);
  EXPECT_EQ(rows[JOB_KIND_OUTPUT], c.band_rows);
  if (c.slices > 0) {
    const u32 last_lines = c.height - (c.slices - 1) * c.slice_height;
    EXPECT_EQ(last_lines, c.last_slice_lines);
    // The last slice job covers more than one precinct row, unless it is
    // the only one (or slices are thinner than precincts).
    if (c.slices > 1 && c.slice_height >= c.precinct_height) {
      EXPECT_GT(last_lines, c.precinct_height);
    }
  }
}

const count_case kCountCases[] = {
    // name, H, slice h, precinct h, R, pad, cfa_full, slices, pass, output, last
    {"Remainder8Of16", 1080, 16, 4, 16, 0, false, 68, 0, 0, 8},
    {"Remainder12Of16", 1084, 16, 4, 16, 0, false, 68, 0, 0, 12},
    {"Remainder4FoldsInto20", 1076, 16, 4, 16, 0, false, 67, 0, 0, 20},
    {"Remainder1Folds", 1073, 16, 4, 16, 0, false, 67, 0, 0, 17},
    {"Remainder5Stays", 1077, 16, 4, 16, 0, false, 68, 0, 0, 5},
    {"MultipleOfSliceHeight", 1088, 16, 4, 16, 0, false, 68, 0, 0, 16},
    {"TwoLinePrecinctsRemainder2Folds", 1090, 16, 2, 16, 0, false, 68, 0, 0, 18},
    // Slice height equal to the precinct height: the last slice is always
    // one precinct row and is taken over by the job before it.
    {"SliceEqualsPrecinct4Multiple", 1080, 4, 4, 4, 0, false, 269, 0, 0, 8},
    {"SliceEqualsPrecinct4Remainder", 1081, 4, 4, 4, 0, false, 270, 0, 0, 5},
    {"SliceEqualsPrecinct2Multiple", 1082, 2, 2, 2, 0, false, 540, 0, 0, 4},
    {"SliceEqualsPrecinct2Remainder", 1083, 2, 2, 2, 0, false, 541, 0, 0, 3},
    {"SliceEqualsPrecinctTwoSlices", 8, 4, 4, 4, 0, false, 1, 0, 0, 8},
    // Pictures of one or two slices.
    {"OnePrecinctRowPicture", 4, 16, 4, 4, 0, false, 1, 0, 0, 4},
    {"ShorterThanOnePrecinctRow", 3, 16, 4, 4, 0, false, 1, 0, 0, 3},
    {"OnePrecinctRowOfTwoLines", 2, 2, 2, 2, 0, false, 1, 0, 0, 2},
    {"OneSliceAndOneRow", 20, 16, 4, 16, 0, false, 1, 0, 0, 20},
    {"SingleFullSlice", 16, 16, 4, 16, 0, false, 1, 0, 0, 16},
    // The worker's worst case: slice height 1 under 4-line precincts.
    {"WorstCaseSliceHeightOne", 1080, 1, 4, 4, 0, false, 1080, 0, 0, 1},
    // Empty and degenerate keys.
    {"NoLines", 0, 16, 4, 16, 0, true, 0, 0, 0, 0},
    {"NoSliceHeight", 1080, 0, 4, 0, 0, false, 0, 0, 0, 0},
    // Colour-filter-array pictures at full resolution add whole-frame jobs.
    {"CfaBandsOf8", 540, 16, 4, 8, 0, true, 34, 68, 68, 12},
    {"CfaPad2ShortensOutput", 541, 16, 4, 4, 2, true, 34, 136, 135, 13},
    {"CfaPad3ShortensOutput", 541, 16, 4, 4, 3, true, 34, 136, 135, 13},
    {"CfaPad1KeepsOutput", 541, 16, 4, 4, 1, true, 34, 136, 136, 13},
    {"CfaOneBand", 540, 64, 4, 540, 0, true, 9, 1, 1, 28},
    {"CfaNoBandRows", 540, 16, 4, 0, 0, true, 34, 0, 0, 12},
    {"CfaHalfResolutionHasNoWholeFrameJobs", 540, 16, 4, 16, 2, false, 34, 0, 0, 12},
    {"CfaPadLongerThanPicture", 1, 16, 4, 4, 3, true, 1, 1, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(PlanKey, PlanKeyJobCounts, testing::ValuesIn(kCountCases),
                         [](const testing::TestParamInfo<count_case>& info) { return std::string(info.param.name); });

TEST(PlanKeyJobCountsCfa, KeyFromHeaderWithInjectedCacheSize) {
  // A 4K colour-filter-array picture, 16-line slices of 4-line precincts,
  // and a 1 MiB level-2 cache: 1048576 / (4 x 4096) = 64 rows fit, so the
  // whole-frame jobs take one slice height.
  plan_key key{};
  key.height = 1080;
  key.line_width = 4096;
  key.slice_height = 16;
  key.precinct_height = 4;
  key.cfa = key.cfa_full = 1;
  key.pad_lines = 2;
  key.frame_job_rows = static_cast<u32>(rows_per_job(4, 16, 4096, 1 << 20));
  ASSERT_EQ(key.frame_job_rows, 16u);
  u32 counts[JOB_KIND_COUNT], rows[JOB_KIND_COUNT];
  EXPECT_EQ(worker_count_jobs(key, counts, rows), 1u + 68u + 68u + 68u);
  EXPECT_EQ(counts[JOB_KIND_OUTPUT], 68u);  // ceil(1079 / 16)

  // A 256 KiB cache holds only 16 rows of 4096 x 4 bytes: 4 x 4 rows.
  key.frame_job_rows = static_cast<u32>(rows_per_job(4, 16, 4096, 256 << 10));
  ASSERT_EQ(key.frame_job_rows, 16u);
  key.frame_job_rows = static_cast<u32>(rows_per_job(4, 16, 4096, 128 << 10));
  ASSERT_EQ(key.frame_job_rows, 8u);
  EXPECT_EQ(worker_count_jobs(key, counts, rows), 1u + 68u + 135u + 135u);
}

// ---------------------------------------------------------------------------
// Rows per whole-frame job.

struct rows_case {
  const char* name;
  i32 precinct_height, slice_height, line_width;
  i64 l2_bytes;
  i32 expected;
};

void PrintTo(const rows_case& c, std::ostream* os) { *os << c.name; }

class PlanKeyRowsPerJob : public testing::TestWithParam<rows_case> {};

TEST_P(PlanKeyRowsPerJob, Rows) {
  const rows_case& c = GetParam();
  EXPECT_EQ(rows_per_job(c.precinct_height, c.slice_height, c.line_width, c.l2_bytes), c.expected);
}

const rows_case kRowsCases[] = {
    {"UnknownCacheGivesSliceHeight", 4, 16, 4096, -1, 16},
    {"UnknownCacheRoundsToPrecinctRows", 4, 6, 4096, -1, 4},
    {"LargeCacheGivesSliceHeight", 4, 16, 4096, 1 << 20, 16},
    {"CacheBoundsBelowSliceHeight", 4, 64, 7680, 256 << 10, 8},
    {"CacheBoundRoundsDown", 4, 64, 6553, 256 << 10, 8},       // 262144 / 26212 = 10 -> 8
    {"TinyCacheGivesOnePrecinctRow", 4, 64, 7680, 100000, 4},  // 3 rows fit
    {"ZeroCacheGivesOnePrecinctRow", 2, 64, 7680, 0, 2},
    {"TwoLinePrecincts", 2, 32, 1024, 40000, 8},         // 40000 / 4096 = 9 -> 8
    {"WidestLine", 4, 64, INT32_MAX, i64{1} << 40, 64},  // (2^40) / (4 (2^31 - 1)) = 128
    {"ZeroPrecinctHeight", 0, 16, 4096, -1, 0},
    {"ZeroSliceHeight", 4, 0, 4096, -1, 0},
    {"ZeroLineWidth", 4, 16, 0, -1, 0},
    {"NegativeLineWidth", 4, 16, -4, -1, 0},
};

INSTANTIATE_TEST_SUITE_P(PlanKey, PlanKeyRowsPerJob, testing::ValuesIn(kRowsCases),
                         [](const testing::TestParamInfo<rows_case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The cache size.

constexpr const char* kMissingCacheLine = "GetLogicalProcessorInformation is not supported\n";

TEST(PlanKeyCacheSize, AnswerThatCannotBeHadGivesUnknownAndOneLine) {
  for (long answer : {0L, -1L}) {
    testing::internal::CaptureStderr();
    const i64 size = cache_size_from_query(answer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kMissingCacheLine) << "answer " << answer;
    EXPECT_EQ(size, -1);
    // An unknown size bounds nothing: rows = the slice height.
    EXPECT_EQ(rows_per_job(4, 16, 1920, size), 16);
  }
}

TEST(PlanKeyCacheSize, KnownAnswerIsKeptSilently) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(cache_size_from_query(2 << 20), 2 << 20);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PlanKeyCacheSize, UnknownLevelsHaveNoSize) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(cache_size_of_level(0), -1);
  EXPECT_EQ(cache_size_of_level(5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PlanKeyCacheSize, ProcessValueIsQueriedOnceAndUsedByRowsPerJob) {
  const i64 first = l2_cache_size();
  EXPECT_TRUE(first == -1 || first > 0) << first;
  // Later calls neither query nor print again.
  testing::internal::CaptureStderr();
  EXPECT_EQ(l2_cache_size(), first);
  EXPECT_EQ(rows_per_job(4, 64, 7680), rows_per_job(4, 64, 7680, first));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PlanKeyCacheSize, ConcurrentCallersSeeOneValue) {
  std::vector<i64> seen(8, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = l2_cache_size(); });
  for (std::thread& t : threads) t.join();
  for (i64 value : seen) EXPECT_EQ(value, seen[0]);
}

// ---------------------------------------------------------------------------
// Building and comparing keys.

u8* begin_a(u32, u32, i32, u64, void*) { return nullptr; }
u8* begin_b(u32, u32, i32, u64, void*) { return nullptr; }
void end_a(u32, u32, i32, u64, u8*, void*) {}

struct owned_header {
  pic_header* ptr = pic_header_alloc(1, 0);
  owned_header() {
    ptr->Hf = 540;
    ptr->line_width = 4096;
    ptr->cfa_pad_lines = 2;
    ptr->slice_height = 16;
    ptr->precinct_height = 4;
    ptr->profile = 0;
    ptr->cfa = 2;
    ptr->nlt_present = 1;
    ptr->nlt_type = 1;
    ptr->nlt_param_bits = 12;
    ptr->nlt_bw = 16;
    ptr->nlt_gamma = 2.0;
    ptr->nlt_param[0] = 512;
    ptr->nlt_param[1] = 20000;
  }
  ~owned_header() { pic_header_free(ptr); }
  owned_header(const owned_header&) = delete;
  owned_header& operator=(const owned_header&) = delete;
};

TEST(PlanKeyMake, TakesHeaderPushAndDecoderValues) {
  owned_header h;
  int user = 0;
  const plan_key key = plan_key_make(*h.ptr, 1, begin_a, end_a, &user);
  EXPECT_EQ(key.sdi_mode, 1u);
  EXPECT_EQ(key.line_width, 4096u);
  EXPECT_EQ(key.height, 540u);
  EXPECT_EQ(key.pad_lines, 2u);
  EXPECT_EQ(key.slice_height, 16u);
  EXPECT_EQ(key.precinct_height, 4u);
  EXPECT_EQ(key.frame_job_rows, static_cast<u32>(rows_per_job(4, 16, 4096)));
  EXPECT_EQ(key.jpeg_xs_family, 1u);
  EXPECT_EQ(key.cfa, 1u);
  EXPECT_EQ(key.cfa_full, 1u);
  EXPECT_EQ(key.reduced, 0u);
  EXPECT_TRUE(plan_key_uses_nlt(key));
  EXPECT_EQ(key.nlt_params.type, 1);
  EXPECT_EQ(key.nlt_params.param[1], 20000u);
  EXPECT_EQ(key.begin_cb, &begin_a);
  EXPECT_EQ(key.end_cb, &end_a);
  EXPECT_EQ(key.user, &user);
}

TEST(PlanKeyMake, FlagsFollowProfileResolutionAndHalfResolution) {
  struct flag_case {
    const char* name;
    std::function<void(pic_header*)> change;
    u32 family, cfa, cfa_full, reduced;
  };
  const flag_case cases[] = {
      {"Plain", [](pic_header*) {}, 1, 1, 1, 0},
      {"Profile1", [](pic_header* h) { h->profile = 1; }, 0, 1, 1, 0},
      {"Profile2", [](pic_header* h) { h->profile = 2; }, 0, 1, 1, 0},
      {"Profile3", [](pic_header* h) { h->profile = 3; }, 1, 1, 1, 0},
      {"HalfResolution", [](pic_header* h) { h->cfa_half_res = 1; }, 1, 1, 0, 0},
      {"HalfResolutionWithProxy",
       [](pic_header* h) {
         h->cfa_half_res = 1;
         h->proxy_w = 1;
       },
       1, 1, 0, 1},
      {"NotCfa", [](pic_header* h) { h->cfa = 0; }, 1, 0, 0, 0},
      {"ProxyWidth", [](pic_header* h) { h->proxy_w = 1; }, 1, 1, 1, 1},
      {"ProxyHeight", [](pic_header* h) { h->proxy_h = 2; }, 1, 1, 1, 1},
      {"CutH", [](pic_header* h) { h->cut_h = 1; }, 1, 1, 1, 1},
      {"CutV", [](pic_header* h) { h->cut_v = 1; }, 1, 1, 1, 1},
  };
  for (const flag_case& c : cases) {
    owned_header h;
    c.change(h.ptr);
    const plan_key key = plan_key_make(*h.ptr, 0, begin_a, nullptr, nullptr);
    EXPECT_EQ(key.jpeg_xs_family, c.family) << c.name;
    EXPECT_EQ(key.cfa, c.cfa) << c.name;
    EXPECT_EQ(key.cfa_full, c.cfa_full) << c.name;
    EXPECT_EQ(key.reduced, c.reduced) << c.name;
  }
}

TEST(PlanKeyEqual, EqualHeadersAndPushesGiveEqualKeys) {
  owned_header h1, h2;
  int user = 0;
  EXPECT_TRUE(plan_key_equal(plan_key_make(*h1.ptr, 0, begin_a, end_a, &user),
                             plan_key_make(*h2.ptr, 0, begin_a, end_a, &user)));
}

TEST(PlanKeyEqual, EveryFieldTakesPart) {
  owned_header h;
  int user = 0, other_user = 0;
  const plan_key base = plan_key_make(*h.ptr, 0, begin_a, end_a, &user);
  struct field_case {
    const char* name;
    std::function<void(plan_key&)> change;
  };
  const field_case cases[] = {
      {"sdi_mode", [](plan_key& k) { k.sdi_mode = 2; }},
      {"line_width", [](plan_key& k) { k.line_width += 32; }},
      {"height", [](plan_key& k) { k.height += 1; }},
      {"pad_lines", [](plan_key& k) { k.pad_lines = 3; }},
      {"slice_height", [](plan_key& k) { k.slice_height = 32; }},
      {"frame_job_rows", [](plan_key& k) { k.frame_job_rows += 4; }},
      {"precinct_height", [](plan_key& k) { k.precinct_height = 2; }},
      {"jpeg_xs_family", [](plan_key& k) { k.jpeg_xs_family = 0; }},
      {"cfa", [](plan_key& k) { k.cfa = 0; }},
      {"cfa_full", [](plan_key& k) { k.cfa_full = 0; }},
      {"reduced", [](plan_key& k) { k.reduced = 1; }},
      {"nlt_present", [](plan_key& k) { k.nlt_params.present = 0; }},
      {"nlt_type", [](plan_key& k) { k.nlt_params.type = 2; }},
      {"nlt_param_bits", [](plan_key& k) { k.nlt_params.param_bits = 10; }},
      {"nlt_bw", [](plan_key& k) { k.nlt_params.bw = 15; }},
      {"nlt_gamma", [](plan_key& k) { k.nlt_params.gamma = 2.2; }},
      {"nlt_param6", [](plan_key& k) { k.nlt_params.param[6] = 1; }},
      {"begin_cb", [](plan_key& k) { k.begin_cb = begin_b; }},
      {"end_cb_null", [](plan_key& k) { k.end_cb = nullptr; }},
      {"user", [&other_user](plan_key& k) { k.user = &other_user; }},
      {"threads", [](plan_key& k) { k.threads = 8; }},
      {"whole_codestream", [](plan_key& k) { k.whole_codestream = 1; }},
  };
  EXPECT_TRUE(plan_key_equal(base, base));
  for (const field_case& c : cases) {
    plan_key changed = base;
    c.change(changed);
    EXPECT_FALSE(plan_key_equal(base, changed)) << c.name;
    EXPECT_FALSE(plan_key_equal(changed, base)) << c.name;
  }
}

TEST(PlanKeyEqual, OnlyTheJobDivisionFieldsAreLeftOutOfTheShapeComparison) {
  owned_header h;
  int user = 0;
  const plan_key base = plan_key_make(*h.ptr, 0, begin_a, end_a, &user);
  plan_key division = base;
  division.threads = 8;
  division.whole_codestream = 1;
  EXPECT_FALSE(plan_key_equal(base, division));
  EXPECT_TRUE(plan_key_equal_but_division(base, division));
  plan_key taller = division;
  taller.height += 4;
  EXPECT_FALSE(plan_key_equal_but_division(base, taller));
  plan_key other_user_key = division;
  other_user_key.user = nullptr;
  EXPECT_FALSE(plan_key_equal_but_division(base, other_user_key));
}

// ---------------------------------------------------------------------------
// How slice jobs divide the picture.

struct division_case {
  const char* name;
  u32 height, slice_height, precinct_height, threads;
  bool whole;
  u32 jobs;               // expected job count, worked out by hand
  u32 longest_job_lines;  // lines of the longest job
};

void PrintTo(const division_case& c, std::ostream* os) { *os << c.name; }

class PlanKeySliceDivision : public testing::TestWithParam<division_case> {};

// The jobs are consecutive, start at slice boundaries, cover the picture
// once, never grow by more than a slice from one job to the next (the last
// one may also carry the folded short slice), the last holds more than one
// precinct row unless alone, and none needs more precinct records than a
// work area holds.
TEST_P(PlanKeySliceDivision, JobsCoverThePictureOnceAtSliceBoundaries) {
  const division_case& c = GetParam();
  plan_key key{};
  key.height = c.height;
  key.slice_height = c.slice_height;
  key.precinct_height = c.precinct_height;
  key.threads = c.threads;
  key.whole_codestream = c.whole ? 1 : 0;
  const job_bands bands = slice_bands_of(key);
  ASSERT_EQ(bands.count, c.jobs);
  u32 counts[JOB_KIND_COUNT], rows[JOB_KIND_COUNT];
  worker_count_jobs(key, counts, rows);
  EXPECT_EQ(counts[JOB_KIND_SLICE], c.jobs);
  u32 next = 0, longest = 0, previous = UINT32_MAX;
  for (u32 k = 0; k < bands.count; ++k) {
    SCOPED_TRACE("job " + std::to_string(k));
    const u32 first = bands.first(k), lines = bands.rows(k);
    EXPECT_EQ(first, next);
    EXPECT_EQ(first % c.slice_height, 0u);
    if (bands.count > 1 && k + 1 == bands.count) EXPECT_GT(lines, c.precinct_height);
    if (k > 0 && k + 1 < bands.count) EXPECT_LE(lines, previous + c.slice_height);
    // The slice decoder's own bound: its rows and two of look-ahead, for
    // every job when one slice fits.
    const bool slice_fits = (c.slice_height + 3 * c.precinct_height - 1) / c.precinct_height <= kPrecinctRecordCapacity;
    if (slice_fits) EXPECT_LE((lines + 3 * c.precinct_height - 1) / c.precinct_height, kPrecinctRecordCapacity);
    EXPECT_EQ(bands.band_of_row(first), k);
    EXPECT_EQ(bands.band_of_row(first + lines - 1), k);
    longest = std::max(longest, lines);
    previous = lines;
    next = first + lines;
  }
  EXPECT_EQ(next, c.height);
  EXPECT_EQ(longest, c.longest_job_lines);
}

const division_case kDivisionCases[] = {
    // name, H, slice h, precinct h, threads, whole, jobs, longest
    // 4K field pictures: 135 slices of 16 lines.
    {"FieldOneThreadOneJob", 2160, 16, 2, 1, true, 1, 2160},
    {"FieldEightThreads", 2160, 16, 2, 8, true, 32, 112},
    {"FieldFifteenThreads", 2160, 16, 2, 15, true, 60, 64},
    {"FieldProgressiveOneJobPerSlice", 2160, 16, 2, 8, false, 135, 16},
    {"FieldOneThreadProgressive", 2160, 16, 2, 1, false, 135, 16},
    {"NoThreadsCountedOneJobPerSlice", 2160, 16, 2, 0, true, 135, 16},
    // More jobs wanted than there are slices: one per slice.
    {"FewSlices", 40, 8, 4, 4, true, 5, 8},
    // A last short slice (one precinct row) folded into the last job.
    {"ShortLastSliceFolded", 1076, 16, 4, 1, true, 1, 1076},
    {"ShortLastSliceFoldedTwoThreads", 1076, 16, 4, 2, true, 8, 224},
    {"ShortLastSliceKept", 1080, 16, 4, 3, true, 12, 160},
    // Slices of one precinct row.
    {"OneRowSlices", 200, 4, 4, 2, true, 8, 40},
    {"OneRowSlicesTwoLines", 202, 2, 2, 5, true, 20, 18},
    // The work area's records bound the job: 2589 precinct rows of own lines;
    // tapered jobs would start beyond, so the jobs are equal.
    {"TallestPictureOneThread", 65534, 2, 2, 1, true, 13, 5044},
    {"TallPictureFourLineRows", 65532, 64, 4, 1, true, 7, 9408},
    // A slice taller than the work area holds: one job per slice still.
    {"SliceBeyondTheRecords", 60000, 20000, 4, 1, true, 3, 20000},
};

INSTANTIATE_TEST_SUITE_P(PlanKey, PlanKeySliceDivision, testing::ValuesIn(kDivisionCases),
                         [](const testing::TestParamInfo<division_case>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Division of a wholly readable frame's later jobs by the cost of their units.

// Job sizes, in units, that the divider gives `costs`.
std::vector<u32> divided_sizes(const std::vector<double>& costs, u32 jobs, u32 most_units) {
  double total = 0;
  for (double c : costs) total += c;
  tail_divider divider{total, jobs, static_cast<u32>(costs.size()), most_units};
  std::vector<u32> sizes;
  u32 taken = 0;
  for (double c : costs) {
    ++taken;
    if (divider.take(c)) {
      sizes.push_back(taken);
      taken = 0;
    }
  }
  if (taken != 0) sizes.push_back(taken);  // units no job ended with
  return sizes;
}

std::vector<double> costs_of(std::initializer_list<std::pair<u32, double>> runs) {
  std::vector<double> costs;
  for (const auto& [count, cost] : runs) costs.insert(costs.end(), count, cost);
  return costs;
}

struct tail_case {
  const char* name;
  std::vector<double> costs;
  u32 jobs, most_units;
  std::vector<u32> sizes;
};

// The first k of n jobs end where k (2n - k) / n^2 of the cost lies, each
// unit going to the job its middle falls in: equal units over 4 jobs end at
// 7, 12, 15 and 16 sixteenths.
TEST(TailDivider, JobsTakeTheirTaperedShareOfTheCost) {
  const tail_case cases[] = {
      {"equal_units", costs_of({{16, 1.0}}), 4, 100, {7, 5, 3, 1}},
      // Cheap units first: the first job takes every cheap one and the
      // first dear one (32 of 92 reaches its share of 40.25 with the next
      // unit's middle); the dear ones left get a job each.
      {"dear_units_at_the_end", costs_of({{12, 1.0}, {4, 20.0}}), 4, 100, {13, 1, 1, 1}},
      // Dear units first: each passes its job's share (of 54: 23.6, then
      // 40.5), and the cheap ones go to the last two jobs up to 50.6 and 54.
      {"dear_units_first", costs_of({{2, 20.0}, {14, 1.0}}), 4, 100, {1, 1, 11, 3}},
      {"as_many_jobs_as_units", costs_of({{5, 3.0}}), 5, 100, {1, 1, 1, 1, 1}},
      {"one_job_takes_all", costs_of({{6, 1.0}}), 1, 100, {6}},
      // No job takes more than most_units, even where its share is larger.
      {"bounded_by_the_records", costs_of({{16, 1.0}}), 4, 5, {5, 5, 5, 1}},
      // The bound leaves the later jobs room: after a first job of one unit
      // the three others could not hold 15 units of at most 4 each, so the
      // first job takes 4 although its share is reached with 1.
      {"later_jobs_need_room", costs_of({{1, 100.0}, {15, 1.0}}), 4, 4, {4, 4, 4, 4}},
  };
  for (const tail_case& c : cases) {
    EXPECT_EQ(divided_sizes(c.costs, c.jobs, c.most_units), c.sizes) << c.name;
  }
}

// Whatever the costs, the jobs are exactly `jobs`, each of one to most_units
// units, together every unit once.
TEST(TailDivider, EveryJobGetsOneToMostUnitsAndTheUnitsAreCoveredOnce) {
  u32 seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 500; ++round) {
    const u32 jobs = 1 + next() % 12;
    const u32 most_units = 1 + next() % 9;
    const u32 units = jobs + next() % (jobs * most_units - jobs + 1);
    std::vector<double> costs(units);
    for (double& c : costs) c = (next() >> 8) % 3 == 0 ? 1 + (next() >> 8) % 5000 : (next() >> 8) % 3;
    const std::vector<u32> sizes = divided_sizes(costs, jobs, most_units);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(sizes.size(), jobs);
    u32 sum = 0;
    for (u32 size : sizes) {
      EXPECT_GE(size, 1u);
      EXPECT_LE(size, most_units);
      sum += size;
    }
    EXPECT_EQ(sum, units);
  }
}

// Only a wholly readable frame of tapered jobs without whole-frame jobs and
// with more jobs than threads is divided, from the job after one per thread.
TEST(SliceTailPlan, DividedOnlyWhereTheJobsAreTaperedAndNothingFollowsThem) {
  plan_key key{};
  key.height = 2160;
  key.slice_height = 16;
  key.precinct_height = 2;
  key.threads = 8;
  key.whole_codestream = 1;
  const job_bands bands = slice_bands_of(key);
  ASSERT_EQ(bands.taper, 1u);
  const slice_tail_plan tail = slice_tail_of(key, bands);
  EXPECT_EQ(tail.fixed_jobs, 8u);
  // 2589 precinct rows of own lines, 2 lines each, 16-line slices.
  EXPECT_EQ(tail.most_units, (kPrecinctRecordCapacity - 3) * 2 / 16);

  plan_key progressive = key;
  progressive.whole_codestream = 0;
  EXPECT_EQ(slice_tail_of(progressive, slice_bands_of(progressive)).fixed_jobs, slice_bands_of(progressive).count);
  plan_key cfa = key;
  cfa.cfa = cfa.cfa_full = 1;
  EXPECT_EQ(slice_tail_of(cfa, bands).fixed_jobs, bands.count);
  job_bands untapered = bands;
  untapered.taper = 0;
  EXPECT_EQ(slice_tail_of(key, untapered).fixed_jobs, bands.count);
  plan_key one_thread = key;
  one_thread.threads = 1;
  EXPECT_EQ(slice_tail_of(one_thread, slice_bands_of(one_thread)).fixed_jobs, 1u);
}

}  // namespace
}  // namespace zorvik
