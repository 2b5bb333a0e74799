// The resolvers: the build each kind of entry picks under each pair of flags,
// the fall-back to the widest build that exists, arguments passed through,
// a resolved entry keeping its build, racing first calls, and the slice-decoder
// entries of the table itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <vector>

#include "base/ret_codes.h"
#include "dispatch/cpu.h"
#include "dispatch/dispatch_resolver.h"
#include "dispatch/dispatch_table.h"
#include "support/build_params.h"
#include "support/dispatch_testing.h"

namespace {

using namespace zorvik;

const char* build_name(dispatch_build b) {
  // Unresolved is a state of its own here, not a build; it means that the entry still points at
  // its resolver.
  switch (b) {
    case dispatch_build::unresolved: return "unresolved";
    case dispatch_build::base: return "baseline";
    case dispatch_build::avx2: return "avx2";
    case dispatch_build::avx512: return "avx512";
  }
  return "?";
}

// Restores the process-wide flags after a test that writes them.
class DispatchFlagsFixture : public testing::Test {
 protected:
  // Changing the flags does not move an entry that is already resolved. A test has to put the
  // entry back to its resolver to see the new flags take effect.
  void set_flags(u32 avx2, u32 avx512) {
    cpu_set_avx2_enabled(avx2);
    cpu_set_avx512_enabled(avx512);
  }
  void TearDown() override { set_flags(saved_avx2_, saved_avx512_); }

 private:
  u32 saved_avx2_ = cpu_avx2_enabled();
  u32 saved_avx512_ = cpu_avx512_enabled();
};

// Test entries with a kernel-like signature. The "builds" are all baseline
// code that add a tag naming themselves, so that the output shows which one
// ran and that every argument arrived.
using fake_kernel_fn = void(const i32* in, u16* out, u32 n, u32 shift);

// The tags lie far enough apart that the small results used in these tests cannot be mistaken for
// those of another build.
constexpr u16 TAG_BASE = 0;
constexpr u16 TAG_AVX2 = 1000;
constexpr u16 TAG_AVX512 = 2000;

template <u16 Tag>
void fake_kernel(const i32* in, u16* out, u32 n, u32 shift) {
  // The cast keeps the low 16 bits: with shift 2 and the AVX2 tag, -64 becomes -16 + 1000 = 984,
  // while with the baseline tag it becomes 65520.
  for (u32 i = 0; i < n; ++i) out[i] = static_cast<u16>((in[i] >> shift) + Tag);
}

// Each distinct set of template arguments is a type with its own static entry, so the aliases
// below resolve independently. Two aliases with equal arguments would share one entry.
template <dispatch_builds_wanted Wanted, bool HasAvx2, bool HasAvx512>
struct fake_entry {
  using fn = fake_kernel_fn;
  static constexpr dispatch_builds_wanted wanted = Wanted;
  // Null until reset() runs, so an entry must be reset before its first call.
  static inline std::atomic<fn*> value{nullptr};
  static constexpr std::atomic<fn*>& entry = value;
  static constexpr fn* base = &fake_kernel<TAG_BASE>;
  static constexpr bool has_avx2 = HasAvx2;
  static constexpr bool has_avx512 = HasAvx512;
  // A missing build is a null pointer with its flag false; selection must not store it.
  static constexpr fn* avx2 = HasAvx2 ? &fake_kernel<TAG_AVX2> : nullptr;
  static constexpr fn* avx512 = HasAvx512 ? &fake_kernel<TAG_AVX512> : nullptr;

  // Makes the next call go through the resolver again. Without it, the entry would keep the build
  // that an earlier case had stored.
  static void reset() { value.store(&dispatch_resolver<fake_entry>::resolve); }
};

using three_way_all = fake_entry<dispatch_builds_wanted::three_way, true, true>;
using three_way_no_avx512 = fake_entry<dispatch_builds_wanted::three_way, true, false>;
using three_way_base_only = fake_entry<dispatch_builds_wanted::three_way, false, false>;
using argb16_like = fake_entry<dispatch_builds_wanted::avx2_also_for_avx512, true, false>;
using two_way_all = fake_entry<dispatch_builds_wanted::two_way, true, false>;
using two_way_base_only = fake_entry<dispatch_builds_wanted::two_way, false, false>;
using one_build = fake_entry<dispatch_builds_wanted::one_build, false, false>;

u16 tag_of(dispatch_build b) {
  // Unresolved also maps to the baseline tag, so this alone does not prove that an entry was
  // resolved; the callers compare the build as well.
  return b == dispatch_build::avx512 ? TAG_AVX512 : b == dispatch_build::avx2 ? TAG_AVX2 : TAG_BASE;
}

// Calls an unresolved entry once through the table and reports the build it
// stored; checks that the call's result came from that build.
template <class Entry>
dispatch_build first_call() {
  Entry::reset();
  const i32 in[5] = {64, -64, 1 << 20, 7, 0};
  // The sixth element lies beyond the count of 5 and must keep its marker; a kernel that got a
  // larger count would overwrite it.
  u16 out[6] = {0, 0, 0, 0, 0, 0xbeef};
  dispatch_call(Entry::entry, in, out, 5u, 2u);
  // Read after the call, because it is the call that makes the resolver store its choice.
  const dispatch_build chosen = dispatch_chosen_build_of<Entry>();
  const u16 tag = tag_of(chosen);
  EXPECT_EQ(out[0], 16 + tag);
  EXPECT_EQ(out[1], static_cast<u16>(-16 + tag));
  // 1 << 18 does not fit in 16 bits and truncates to 0, so only the tag remains.
  EXPECT_EQ(out[2], static_cast<u16>((1 << 18) + tag));
  EXPECT_EQ(out[3], 1 + tag);
  EXPECT_EQ(out[4], tag);
  EXPECT_EQ(out[5], 0xbeef) << "the count was not passed on";
  return chosen;
}

class DispatchResolver : public DispatchFlagsFixture {};

TEST_F(DispatchResolver, PicksTheWidestAllowedBuildThatExists) {
  using B = dispatch_build;
  struct resolve_case {
    const char* entry;
    // A pointer to one instantiation of first_call, which lets rows for different entry types
    // share one table.
    dispatch_build (*call)();
    u32 avx2_flag;
    u32 avx512_flag;
    dispatch_build expected;
  };
  // The pair 0/1 tells the kinds apart: three-way follows the AVX-512 flag on its own, the
  // AVX2-also kind answers it with its AVX2 build, and two-way ignores it and stays at the
  // baseline.
  const resolve_case cases[] = {
      {"three-way", first_call<three_way_all>, 0, 0, B::base},
      {"three-way", first_call<three_way_all>, 1, 0, B::avx2},
      {"three-way", first_call<three_way_all>, 1, 1, B::avx512},
      {"three-way", first_call<three_way_all>, 0, 1, B::avx512},
      {"three-way without AVX-512 build", first_call<three_way_no_avx512>, 1, 1, B::avx2},
      {"three-way without AVX-512 build", first_call<three_way_no_avx512>, 1, 0, B::avx2},
      {"three-way without AVX-512 build", first_call<three_way_no_avx512>, 0, 0, B::base},
      {"three-way, baseline only", first_call<three_way_base_only>, 1, 1, B::base},
      {"three-way, baseline only", first_call<three_way_base_only>, 1, 0, B::base},
      {"AVX2 also for AVX-512", first_call<argb16_like>, 1, 1, B::avx2},
      {"AVX2 also for AVX-512", first_call<argb16_like>, 0, 1, B::avx2},
      {"AVX2 also for AVX-512", first_call<argb16_like>, 1, 0, B::avx2},
      {"AVX2 also for AVX-512", first_call<argb16_like>, 0, 0, B::base},
      {"two-way", first_call<two_way_all>, 1, 1, B::avx2},
      {"two-way", first_call<two_way_all>, 1, 0, B::avx2},
      {"two-way", first_call<two_way_all>, 0, 1, B::base},
      {"two-way", first_call<two_way_all>, 0, 0, B::base},
      {"two-way, baseline only", first_call<two_way_base_only>, 1, 1, B::base},
      {"one build", first_call<one_build>, 1, 1, B::base},
      {"one build", first_call<one_build>, 0, 0, B::base},
  };
  for (const resolve_case& c : cases) {
    // The flags have to be in place before the call, which resets the entry and resolves it under
    // them.
    set_flags(c.avx2_flag, c.avx512_flag);
    EXPECT_EQ(c.call(), c.expected) << c.entry << ", flags avx2=" << c.avx2_flag << " avx512=" << c.avx512_flag;
  }
}

TEST_F(DispatchResolver, SelectionFallsBackToBuildsThatExist) {
  using W = dispatch_builds_wanted;
  using B = dispatch_build;
  // An AVX-512 build without an AVX2 build: AVX2 flags alone fall to baseline.
  EXPECT_EQ(dispatch_select_build(W::three_way, false, true, 1, 1), B::avx512);
  // The fall-back only goes down: with AVX-512 switched off, the existing AVX-512 build is not
  // taken in place of the missing AVX2 one.
  EXPECT_EQ(dispatch_select_build(W::three_way, false, true, 1, 0), B::base);
  EXPECT_EQ(dispatch_select_build(W::three_way, false, false, 1, 1), B::base);
  // An entry that wants one build stays at the baseline even when both vector builds exist and are
  // allowed.
  EXPECT_EQ(dispatch_select_build(W::one_build, true, true, 1, 1), B::base);
}

TEST_F(DispatchResolver, ResolvedEntryKeepsItsBuildWhenFlagsAreLowered) {
  set_flags(1, 1);
  EXPECT_EQ(first_call<three_way_all>(), dispatch_build::avx512);
  // Lowered after the first call, so the AVX-512 result below (8 >> 1 = 4, plus 2000) shows that
  // the second call did not consult the flags.
  set_flags(0, 0);
  const i32 in[1] = {8};
  u16 out[1] = {0};
  dispatch_call(three_way_all::entry, in, out, 1u, 1u);
  EXPECT_EQ(out[0], 4 + TAG_AVX512);
  EXPECT_EQ(dispatch_chosen_build_of<three_way_all>(), dispatch_build::avx512);
  EXPECT_EQ(dispatch_current(three_way_all::entry), three_way_all::avx512);
}

TEST_F(DispatchResolver, RacingFirstCallsStoreTheSameBuild) {
  constexpr int threads = 8;
  for (int round = 0; round < 20; ++round) {
    set_flags(1, 1);
    // Done before the threads exist, so all of them may find the resolver in the entry.
    three_way_all::reset();
    std::atomic<bool> go{false};
    // Each thread writes only its own element and the elements are read after the joins, so no
    // lock is needed.
    std::vector<u16> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        // The threads spin until all have been started, which makes their first calls likely to
        // overlap. Overlap is still a matter of chance, hence the repeated rounds.
        while (!go.load(std::memory_order_acquire)) {
        }
        const i32 in[1] = {0};
        u16 out[1] = {0};
        // Input 0 with shift 0 leaves just the tag, so the output names the build that ran, also
        // for a thread that entered the resolver while another was storing.
        dispatch_call(three_way_all::entry, in, out, 1u, 0u);
        seen[t] = out[0];
      });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(seen[t], TAG_AVX512) << "thread " << t << ", round " << round;
    EXPECT_EQ(dispatch_current(three_way_all::entry), three_way_all::avx512);
  }
}

// The slice-decoder entries of the table.
struct slice_entry {
  dispatch_entry_id id;
  // A reference to the live entry, not a copy of its pointer, so resolving and resetting are seen
  // through it.
  const std::atomic<i32 (*)(u32, u32, slice_job_args*)>& entry;
  bool written;  // false while the build is still a placeholder
};
// The order has to match the names in ListEndsWithTheSliceDecoders, which compares both by index.
const slice_entry slice_entries[] = {
    {dispatch_entry_id::slice_decoder_nly2_proxy, kernel_dispatch_table::slice_decoder_nly2_proxy, true},
    {dispatch_entry_id::slice_decoder_nly2_full, kernel_dispatch_table::slice_decoder_nly2_full, true},
    {dispatch_entry_id::slice_decoder_nly1_proxy, kernel_dispatch_table::slice_decoder_nly1_proxy, true},
    {dispatch_entry_id::slice_decoder_nly1_full, kernel_dispatch_table::slice_decoder_nly1_full, true},
    {dispatch_entry_id::slice_decoder_rdd35_proxy, kernel_dispatch_table::slice_decoder_rdd35_proxy, true},
    {dispatch_entry_id::slice_decoder_rdd35_full, kernel_dispatch_table::slice_decoder_rdd35_full, true},
};

// Uses the id as an index, which holds only while the enumeration and the list have the same
// order; ListEndsWithTheSliceDecoders checks that for the slice decoders.
const dispatch_entry_info& info_of(dispatch_entry_id id) { return dispatch_entries[static_cast<u32>(id)]; }

class DispatchTable : public DispatchFlagsFixture {
 protected:
  void SetUp() override { test::dispatch_reset_table(); }
  void TearDown() override {
    // Restoring the flags alone would not be enough: entries resolved under this test's flags
    // would keep their builds for the tests that follow.
    test::dispatch_reset_table();
    DispatchFlagsFixture::TearDown();
  }
};

// The slice decoders close the table, after the kernel entries, and all are
// meant to have three builds.
TEST_F(DispatchTable, ListEndsWithTheSliceDecoders) {
  const char* names[] = {"slice_decoder_nly2_proxy", "slice_decoder_nly2_full",   "slice_decoder_nly1_proxy",
                         "slice_decoder_nly1_full",  "slice_decoder_rdd35_proxy", "slice_decoder_rdd35_full"};
  // Guards the unsigned subtraction below, which would wrap around if the table were shorter than
  // the list of names.
  ASSERT_GE(dispatch_entry_count, std::size(names));
  const u32 first = dispatch_entry_count - static_cast<u32>(std::size(names));
  for (u32 i = 0; i < std::size(names); ++i) {
    EXPECT_STREQ(dispatch_entries[first + i].name, names[i]);
    EXPECT_EQ(static_cast<u32>(slice_entries[i].id), first + i) << names[i];
    EXPECT_EQ(dispatch_entries[first + i].wanted, dispatch_builds_wanted::three_way) << names[i];
  }
}

TEST_F(DispatchTable, EntriesStartAtTheirResolvers) {
  for (const slice_entry& e : slice_entries) {
    EXPECT_EQ(dispatch_chosen_build(e.id), dispatch_build::unresolved) << info_of(e.id).name;
  }
  EXPECT_EQ(dispatch_current(kernel_dispatch_table::slice_decoder_nly2_full), slice_decoder_nly2_full_resolve);
  EXPECT_EQ(dispatch_current(kernel_dispatch_table::slice_decoder_rdd35_proxy), slice_decoder_rdd35_proxy_resolve);
}

// The build each entry should take under the flags: the widest allowed,
// then the widest that exists.
dispatch_build expected_build(const dispatch_entry_info& info, u32 avx2, u32 avx512) {
  // Width 0 is the baseline, 1 is AVX2 and 2 is AVX-512. The lines that follow first limit it to
  // what the kind of entry wants, then to what exists: flags 0/1 start at 2, which a two-way entry
  // turns into 0 and an AVX2-also entry into 1.
  int width = avx512 ? 2 : avx2 ? 1 : 0;
  if (info.wanted == dispatch_builds_wanted::one_build) width = 0;
  if (info.wanted == dispatch_builds_wanted::two_way) width = avx2 ? 1 : 0;
  if (info.wanted == dispatch_builds_wanted::avx2_also_for_avx512) width = width > 0 ? 1 : 0;
  // This step must come before the next one. An entry without either vector build goes from 2 to 1
  // and then to 0; in the other order it would stop at an AVX2 build it does not have.
  if (width == 2 && !info.has_avx512) width = 1;
  if (width == 1 && !info.has_avx2) width = 0;
  return width == 2 ? dispatch_build::avx512 : width == 1 ? dispatch_build::avx2 : dispatch_build::base;
}

// Each build of the flags, as a test parameter: a build this processor lacks
// shows as skipped for that build alone.
class DispatchTableBuilds : public DispatchTable, public ::testing::WithParamInterface<test::build_param> {
 protected:
  void SetUp() override {
    DispatchTable::SetUp();
    // A skip raised in SetUp keeps the test body from running, so no kernel is called that the
    // processor cannot execute.
    ZORVIK_SKIP_UNLESS_CPU_HAS(GetParam());
  }
  // The levels are cumulative: 0 gives the flags 0/0, 1 gives 1/0 and 2 gives 1/1.
  u32 avx2_flag() const { return GetParam().vector_extensions >= 1 ? 1u : 0u; }
  u32 avx512_flag() const { return GetParam().vector_extensions >= 2 ? 1u : 0u; }
};

// The placeholders answer "not implemented"; the written decoders refuse a
// job without arguments instead of touching it.
TEST_P(DispatchTableBuilds, SliceDecodersAnswerThroughTheirBuilds) {
  set_flags(avx2_flag(), avx512_flag());
  test::dispatch_reset_table();
  for (const slice_entry& e : slice_entries) {
    const i32 expected = e.written ? RC_LOCATE_INVALID_2 : RC_NOT_IMPLEMENTED;
    // The first call goes through the resolver, which must hand back the result of the build it
    // picks and not only store it.
    EXPECT_EQ(dispatch_call(e.entry, 0u, 0u, nullptr), expected) << info_of(e.id).name;
    // The resolved build answers the same.
    EXPECT_EQ(dispatch_call(e.entry, 3u, 1u, nullptr), expected) << info_of(e.id).name;
    EXPECT_EQ(dispatch_chosen_build(e.id), expected_build(info_of(e.id), avx2_flag(), avx512_flag()))
        << info_of(e.id).name;
  }
}

TEST_F(DispatchTable, ResetPutsResolvedEntriesBack) {
  // The results do not matter here; the calls only move every entry off its resolver, so that the
  // check after the reset has something to prove.
  for (const slice_entry& e : slice_entries) dispatch_call(e.entry, 0u, 0u, nullptr);
  test::dispatch_reset_table();
  for (const slice_entry& e : slice_entries) {
    EXPECT_EQ(dispatch_chosen_build(e.id), dispatch_build::unresolved) << info_of(e.id).name;
  }
}

// Each entry resolved under each build's flags in a process of its own, so
// that nothing resolved earlier in the test run can stand in for the choice.
TEST_P(DispatchTableBuilds, EachEntryResolvesInItsOwnProcess) {
  // In this style the child starts the test program afresh and runs just this test up to the
  // statement, instead of continuing from a fork of the current process. That also suits a program
  // whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const u32 avx2 = avx2_flag(), avx512 = avx512_flag();
  for (const slice_entry& e : slice_entries) {
    const dispatch_build want = expected_build(info_of(e.id), avx2, avx512);
    // The exit code tells what went wrong: 100 for an unexpected result, 10 plus the build's
    // number for a wrong build, 0 for success. The child leaves through _Exit, which runs no exit
    // handlers or static destructors, and its table and flags are separate from the parent's.
    EXPECT_EXIT(
        {
          test::dispatch_reset_table();
          cpu_set_avx2_enabled(avx2);
          cpu_set_avx512_enabled(avx512);
          const i32 rc = dispatch_call(e.entry, 0u, 0u, nullptr);
          const dispatch_build got = dispatch_chosen_build(e.id);
          if (rc != (e.written ? RC_LOCATE_INVALID_2 : RC_NOT_IMPLEMENTED)) std::_Exit(100);
          std::_Exit(got == want ? 0 : 10 + static_cast<int>(got));
        },
        testing::ExitedWithCode(0), "")
        << info_of(e.id).name << " under " << GetParam().name << " flags should take the " << build_name(want)
        << " build";
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DispatchTableBuilds, ::testing::ValuesIn(test::kBuildParams), test::build_param_name);

TEST_F(DispatchTable, RacingFirstCallsOfTheTableStoreTheSameBuild) {
  constexpr int threads = 8;
  // The real decoders run here, so the AVX2 flag is raised only where the processor has it;
  // AVX-512 stays off throughout.
  set_flags(cpu_detect_avx2() ? 1u : 0u, 0);
  for (int round = 0; round < 20; ++round) {
    test::dispatch_reset_table();
    std::atomic<bool> go{false};
    // One row per thread, with a column per entry: with six entries, thread 2 puts the result of
    // entry 3 at index 15, and 15 % 6 leads back to entry 3 in the check.
    std::vector<i32> results(threads * std::size(slice_entries));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        while (!go.load(std::memory_order_acquire)) {
        }
        // All threads go through the entries in the same order, so they can meet at the resolver
        // of each one and not just the first.
        for (std::size_t i = 0; i < std::size(slice_entries); ++i) {
          results[t * std::size(slice_entries) + i] = dispatch_call(slice_entries[i].entry, u32(t), 0u, nullptr);
        }
      });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& th : pool) th.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
      const slice_entry& e = slice_entries[i % std::size(slice_entries)];
      EXPECT_EQ(results[i], e.written ? RC_LOCATE_INVALID_2 : RC_NOT_IMPLEMENTED) << info_of(e.id).name;
    }
    const bool avx2 = cpu_detect_avx2();
    for (const slice_entry& e : slice_entries) {
      // With the AVX-512 flag at 0, the existence of an AVX-512 build plays no part in what is
      // expected.
      const bool vector_build = info_of(e.id).has_avx2 && avx2;
      EXPECT_EQ(dispatch_chosen_build(e.id), vector_build ? dispatch_build::avx2 : dispatch_build::base)
          << info_of(e.id).name;
    }
  }
}

}  // namespace
