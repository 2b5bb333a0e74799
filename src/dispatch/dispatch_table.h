// The kernel dispatch table: one atomic function pointer per kernel and per
// slice decoder. Each entry starts out at its resolver, which picks the widest
// build that the capability flags allow and that exists, stores it and passes
// the call on; the first call of an entry fixes its build for the process.
//
// Everything here is generated from dispatch/dispatch_entries.def, the
// per-family lists put together in table order.
#pragma once

#include <atomic>
#include <utility>

#include "base/base.h"
#include "dispatch/kernel_records.h"

namespace zorvik {

// What the signatures only point to, declared here so that the table stays
// below the families that define them.
// Argument record of a slice job; defined with the other job records.
struct slice_job_args;
// Sub-packet record of a packet; defined with the slice records.
struct packet_record;
// Parsed picture header; defined with the decoder's header parser.
struct pic_header;
// The encoder side's bit writer; defined with its helpers.
struct bit_writer;
// Non-linear-transform lookup table of the colour-filter-array kernels.
struct nlt_table;

// Which builds an entry is meant to have, and how its resolver reads the
// flags.
enum class dispatch_builds_wanted : u8 {
  one_build,             // the single build whatever the flags
  two_way,               // AVX2 when the AVX2 flag is set; the AVX-512 flag is not consulted
  avx2_also_for_avx512,  // AVX2 when either flag is set
  three_way,             // AVX-512, else AVX2, else baseline
};

// The build an entry holds.
enum class dispatch_build : u8 { unresolved, base, avx2, avx512 };

// The builds of every entry, declared from the list so that a definition
// with another signature fails to link instead of being called through a
// mismatched pointer. Vector builds live in *_avx2.cpp and *_avx512.cpp.
#define ZORVIK_DISPATCH_DECLARE_base(name, ret, ...) ret name(__VA_ARGS__);
#define ZORVIK_DISPATCH_DECLARE_base_avx2(name, ret, ...) \
  ret name(__VA_ARGS__);                                  \
  ret name##_avx2(__VA_ARGS__);
#define ZORVIK_DISPATCH_DECLARE_base_avx2_avx512(name, ret, ...) \
  ret name(__VA_ARGS__);                                         \
  ret name##_avx2(__VA_ARGS__);                                  \
  ret name##_avx512(__VA_ARGS__);
#define ZORVIK_DISPATCH_ENTRY(name, wanted, exist, ret, ...) ZORVIK_DISPATCH_DECLARE_##exist(name, ret, __VA_ARGS__)
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY

enum class dispatch_entry_id : u32 {
#define ZORVIK_DISPATCH_ENTRY(name, ...) name,
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY
};

// What the list says about one entry.
struct dispatch_entry_info {
  const char* name;
  dispatch_builds_wanted wanted;
  bool has_avx2;    // the AVX2 build exists
  bool has_avx512;  // the AVX-512 build exists
};

#define ZORVIK_DISPATCH_HAS_AVX2_base false
#define ZORVIK_DISPATCH_HAS_AVX2_base_avx2 true
#define ZORVIK_DISPATCH_HAS_AVX2_base_avx2_avx512 true
#define ZORVIK_DISPATCH_HAS_AVX512_base false
#define ZORVIK_DISPATCH_HAS_AVX512_base_avx2 false
#define ZORVIK_DISPATCH_HAS_AVX512_base_avx2_avx512 true

// Indexed by dispatch_entry_id.
inline constexpr dispatch_entry_info dispatch_entries[] = {
#define ZORVIK_DISPATCH_ENTRY(name, wanted, exist, ...) \
  {#name, dispatch_builds_wanted::wanted, ZORVIK_DISPATCH_HAS_AVX2_##exist, ZORVIK_DISPATCH_HAS_AVX512_##exist},
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY
};
inline constexpr u32 dispatch_entry_count = sizeof(dispatch_entries) / sizeof(dispatch_entries[0]);

// The entries. Read and written with relaxed atomic loads and stores: racing
// resolvers with unchanged flags store the same value.
namespace kernel_dispatch_table {
#define ZORVIK_DISPATCH_ENTRY(name, wanted, exist, ret, ...) extern std::atomic<ret (*)(__VA_ARGS__)> name;
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY
}  // namespace kernel_dispatch_table

// Each entry's resolver, the value the entry holds until its first call.
#define ZORVIK_DISPATCH_ENTRY(name, wanted, exist, ret, ...) extern ret (*const name##_resolve)(__VA_ARGS__);
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY

// The build that a resolver picks for an entry with these builds under these
// flags: the widest that the flags allow and that exists.
dispatch_build dispatch_select_build(dispatch_builds_wanted wanted, bool has_avx2, bool has_avx512, u32 avx2_flag,
                                     u32 avx512_flag);

// The build that an entry holds now (unresolved while it holds its resolver).
dispatch_build dispatch_chosen_build(dispatch_entry_id id);

// Call helpers. They sit in an unnamed namespace because vector-build files
// call through the table too: each file keeps its own copy, compiled with its
// own instruction set.
namespace {

// The function a call through the entry runs now; the frame plan stores it
// into its slice jobs.
template <class Fn>
Fn* dispatch_current(const std::atomic<Fn*>& entry) {
  return entry.load(std::memory_order_relaxed);
}

template <class Fn, class... Args>
decltype(auto) dispatch_call(const std::atomic<Fn*>& entry, Args&&... args) {
  return entry.load(std::memory_order_relaxed)(std::forward<Args>(args)...);
}

}  // namespace

}  // namespace zorvik
