// The resolver shared by all entries, over a description of one entry:
//
//   struct E {
//     using fn = R(Args...);
//     static constexpr dispatch_builds_wanted wanted = ...;
//     static constexpr std::atomic<fn*>& entry = ...;
//     static constexpr fn* base = ...;    // always present
//     static constexpr bool has_avx2 = ..., has_avx512 = ...;
//     static constexpr fn* avx2 = ...;    // nullptr while the build does not exist
//     static constexpr fn* avx512 = ...;  // likewise
//   };
//
// Included only by the table itself and by tests, all compiled with the
// baseline instruction set; the unnamed namespace keeps every copy private to
// its file.
#pragma once

#include <atomic>
#include <utility>

#include "dispatch/cpu.h"
#include "dispatch/dispatch_table.h"

namespace zorvik {
namespace {

template <class Entry, class Fn = typename Entry::fn>
struct dispatch_resolver;

template <class Entry, class R, class... Args>
struct dispatch_resolver<Entry, R(Args...)> {
  using fn = R(Args...);
  static_assert(!Entry::has_avx2 || Entry::wanted != dispatch_builds_wanted::one_build,
                "a one-build entry has no AVX2 build");
  static_assert(!Entry::has_avx512 || Entry::wanted == dispatch_builds_wanted::three_way,
                "only three-way entries have an AVX-512 build");

  static fn* pick() {
    switch (dispatch_select_build(Entry::wanted, Entry::has_avx2, Entry::has_avx512, cpu_avx2_enabled(),
                                  cpu_avx512_enabled())) {
      case dispatch_build::avx512: return Entry::avx512;
      case dispatch_build::avx2: return Entry::avx2;
      default: return Entry::base;
    }
  }

  // Stores the chosen build, then runs it with the call's arguments. Values
  // passed by value arrive here as the resolver's own copies.
  static R resolve(Args... args) {
    fn* const build = pick();
    Entry::entry.store(build, std::memory_order_relaxed);
    return build(std::forward<Args>(args)...);
  }
};

// The build an entry holds now, by comparing its value with the builds.
template <class Entry>
dispatch_build dispatch_chosen_build_of() {
  typename Entry::fn* const current = Entry::entry.load(std::memory_order_relaxed);
  if (current == Entry::base) return dispatch_build::base;
  if (Entry::has_avx2 && current == Entry::avx2) return dispatch_build::avx2;
  if (Entry::has_avx512 && current == Entry::avx512) return dispatch_build::avx512;
  return dispatch_build::unresolved;
}

}  // namespace
}  // namespace zorvik
