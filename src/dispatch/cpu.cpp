// Capability test and the process-wide capability flags.
#include "dispatch/cpu.h"

#include <cpuid.h>

#include <atomic>

namespace zorvik {
namespace {

// Reads CPUID and XCR0 into a plain record, decides from that record which vector builds can run,
// and keeps the answer in two process-wide flags. cpu_apply_vector_extensions drives this:
// registers first, then cpu_flags_for_option, then the two setters. The dispatch resolvers load
// the flags later. Both are separate relaxed atomics, so a reader running beside a writer may see
// one new and one old value.
constexpr u32 EXTENDED_LEAF_BASE = 0x80000000u;

std::atomic<u32> avx2_flag{0};
std::atomic<u32> avx512_flag{0};

cpuid_leaf processor_cpuid(void*, u32 leaf, u32 subleaf) {
  cpuid_leaf r{};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

// XGETBV through its encoding, so that this file needs no XSAVE compiler
// flag; only ever reached after OSXSAVE has been seen.
u64 processor_xgetbv0(void*) {
  u32 low = 0;
  u32 high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return (u64{high} << 32) | low;
}

// Needs the whole mask, not just an overlap: XCR0 of 0x02 shares a bit with XCR0_AVX_STATE (0x06)
// but fails.
bool all_set(u64 value, u64 mask) { return (value & mask) == mask; }

}  // namespace

cpu_registers cpu_read_registers(const cpu_register_source& source) {
  cpu_registers r;
  // An EAX of 0x80000000 or more turns negative here, so leaves 1 and 7 are skipped and stay zero.
  r.highest_basic_leaf = static_cast<i32>(source.cpuid(source.context, 0, 0).eax);
  if (r.highest_basic_leaf >= 1) {
    r.leaf1_ecx = source.cpuid(source.context, 1, 0).ecx;
  }
  if (r.highest_basic_leaf >= 7) {
    r.leaf7_ebx = source.cpuid(source.context, 7, 0).ebx;
  }
  r.highest_extended_leaf = source.cpuid(source.context, EXTENDED_LEAF_BASE, 0).eax;
  // If this fails, ext1_ecx stays zero, the LZCNT test fails and both vector builds are ruled out.
  if (r.highest_extended_leaf >= EXTENDED_LEAF_BASE + 1) {
    r.ext1_ecx = source.cpuid(source.context, EXTENDED_LEAF_BASE + 1, 0).ecx;
  }
  // XGETBV faults when the operating system has not enabled it.
  if (r.leaf1_ecx & CPUID1_ECX_OSXSAVE) {
    r.xcr0 = source.xgetbv0(source.context);
  }
  return r;
}

cpu_registers cpu_read_registers() {
  return cpu_read_registers(cpu_register_source{processor_cpuid, processor_xgetbv0, nullptr});
}

bool cpu_supports_avx2_build(const cpu_registers& r) {
  // A highest basic leaf of 8 is required, not merely 7.
  return r.highest_basic_leaf >= 8 && all_set(r.leaf7_ebx, CPUID7_EBX_AVX2 | CPUID7_EBX_BMI2) &&
         all_set(r.leaf1_ecx, CPUID1_ECX_FMA | CPUID1_ECX_OSXSAVE) && all_set(r.ext1_ecx, CPUID_EXT1_ECX_LZCNT) &&
         all_set(r.xcr0, XCR0_AVX_STATE);
}

bool cpu_supports_avx512_build(const cpu_registers& r) {
  // XCR0 of 0x07 passes the AVX2 test, yet 0x07 & 0xe6 is 0x06, so AVX-512 is refused.
  return cpu_supports_avx2_build(r) && all_set(r.leaf7_ebx, CPUID7_EBX_AVX512) && all_set(r.xcr0, XCR0_AVX512_STATE);
}

cpu_capability_flags cpu_flags_for_option(const cpu_registers& registers, u32 supported_vector_extensions) {
  cpu_capability_flags flags;
  if (supported_vector_extensions == 0) {
    return flags;
  }
  flags.avx2 = cpu_supports_avx2_build(registers) ? 1 : 0;
  if (supported_vector_extensions != 1) {
    flags.avx512 = cpu_supports_avx512_build(registers) ? 1 : 0;
  }
  return flags;
}

i32 cpu_detect_avx2() { return cpu_supports_avx2_build(cpu_read_registers()) ? 1 : 0; }

u32 cpu_avx2_enabled() { return avx2_flag.load(std::memory_order_relaxed); }
u32 cpu_avx512_enabled() { return avx512_flag.load(std::memory_order_relaxed); }
void cpu_set_avx2_enabled(u32 enabled) { avx2_flag.store(enabled, std::memory_order_relaxed); }
void cpu_set_avx512_enabled(u32 enabled) { avx512_flag.store(enabled, std::memory_order_relaxed); }

void cpu_apply_vector_extensions(u32 supported_vector_extensions, const cpu_registers& registers) {
  const cpu_capability_flags flags = cpu_flags_for_option(registers, supported_vector_extensions);
  // Both flags are written even when 0, so a later call with a lower option clears what an earlier
  // one set.
  cpu_set_avx2_enabled(flags.avx2);
  cpu_set_avx512_enabled(flags.avx512);
}

void cpu_apply_vector_extensions(u32 supported_vector_extensions) {
  // Option 0 needs no look at the processor.
  const cpu_registers registers = supported_vector_extensions == 0 ? cpu_registers{} : cpu_read_registers();
  cpu_apply_vector_extensions(supported_vector_extensions, registers);
}

}  // namespace zorvik
