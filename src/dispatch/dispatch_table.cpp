// The entries of the kernel dispatch table and their resolvers, generated
// from dispatch/dispatch_entries.def.
#include "dispatch/dispatch_table.h"

#include "dispatch/dispatch_resolver.h"

namespace zorvik {

// Turns the entry list into working dispatch slots and chooses the build for each. The list is
// expanded repeatedly: into a description per entry, a resolver pointer, an atomic slot that
// starts at that resolver, and a switch case that reports the build held. A first call through a
// slot lands in its resolver, which passes the current flags to this function, stores the chosen
// pointer and forwards the call. Selection finds the widest build the flags allow, then steps down
// to one that exists.
dispatch_build dispatch_select_build(dispatch_builds_wanted wanted, bool has_avx2, bool has_avx512, u32 avx2_flag,
                                     u32 avx512_flag) {
  dispatch_build allowed = dispatch_build::base;
  switch (wanted) {
    case dispatch_builds_wanted::three_way:
      allowed = avx512_flag != 0 ? dispatch_build::avx512
                : avx2_flag != 0 ? dispatch_build::avx2
                                 : dispatch_build::base;
      break;
    case dispatch_builds_wanted::avx2_also_for_avx512:
      allowed = (avx512_flag != 0 || avx2_flag != 0) ? dispatch_build::avx2 : dispatch_build::base;
      break;
    case dispatch_builds_wanted::two_way: allowed = avx2_flag != 0 ? dispatch_build::avx2 : dispatch_build::base; break;
    case dispatch_builds_wanted::one_build: break;
  }
  // A wider build that is still to be written falls back to the widest one
  // that exists.
  if (allowed == dispatch_build::avx512 && !has_avx512) allowed = dispatch_build::avx2;
  // Must follow the AVX-512 test so that a choice can fall twice: a three_way entry with
  // avx512_flag 1 and no vector build goes from avx512 to avx2 to base.
  if (allowed == dispatch_build::avx2 && !has_avx2) allowed = dispatch_build::base;
  return allowed;
}

// The list's exist column is pasted onto these names, so an absent build becomes nullptr without
// naming an undeclared function.
#define ZORVIK_DISPATCH_AVX2_PTR_base(name) nullptr
#define ZORVIK_DISPATCH_AVX2_PTR_base_avx2(name) &::zorvik::name##_avx2
#define ZORVIK_DISPATCH_AVX2_PTR_base_avx2_avx512(name) &::zorvik::name##_avx2
#define ZORVIK_DISPATCH_AVX512_PTR_base(name) nullptr
#define ZORVIK_DISPATCH_AVX512_PTR_base_avx2(name) nullptr
#define ZORVIK_DISPATCH_AVX512_PTR_base_avx2_avx512(name) &::zorvik::name##_avx512

// One description per entry, for the resolver template.
namespace {
// The trailing underscores matter: a parameter called wanted would also replace the member name
// wanted in the struct.
#define ZORVIK_DISPATCH_ENTRY(name_, wanted_, exist_, ret_, ...)                      \
  struct name_##_entry {                                                              \
    using fn = ret_(__VA_ARGS__);                                                     \
    static constexpr dispatch_builds_wanted wanted = dispatch_builds_wanted::wanted_; \
    static constexpr std::atomic<fn*>& entry = kernel_dispatch_table::name_;          \
    static constexpr fn* base = &::zorvik::name_;                                     \
    static constexpr bool has_avx2 = ZORVIK_DISPATCH_HAS_AVX2_##exist_;               \
    static constexpr bool has_avx512 = ZORVIK_DISPATCH_HAS_AVX512_##exist_;           \
    static constexpr fn* avx2 = ZORVIK_DISPATCH_AVX2_PTR_##exist_(name_);             \
    static constexpr fn* avx512 = ZORVIK_DISPATCH_AVX512_PTR_##exist_(name_);         \
  };
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY
}  // namespace

// The header's extern declaration gives these const pointers external linkage; without it they
// would be private to this file.
#define ZORVIK_DISPATCH_ENTRY(name, wanted, exist, ret, ...) \
  ret (*const name##_resolve)(__VA_ARGS__) = &dispatch_resolver<name##_entry>::resolve;
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY

namespace kernel_dispatch_table {
// constinit makes each slot hold its resolver before dynamic initialisation starts, so even a call
// from another file's static constructor finds a valid pointer.
#define ZORVIK_DISPATCH_ENTRY(name, wanted, exist, ret, ...) \
  constinit std::atomic<ret (*)(__VA_ARGS__)> name{&dispatch_resolver<name##_entry>::resolve};
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY
}  // namespace kernel_dispatch_table

dispatch_build dispatch_chosen_build(dispatch_entry_id id) {
  switch (id) {
#define ZORVIK_DISPATCH_ENTRY(name, ...) \
  case dispatch_entry_id::name:          \
    return dispatch_chosen_build_of<name##_entry>();
#include "dispatch/dispatch_entries.def"
#undef ZORVIK_DISPATCH_ENTRY
  }
  // Reached only when id matches no entry, such as a number cast to the enum.
  return dispatch_build::unresolved;
}

}  // namespace zorvik
