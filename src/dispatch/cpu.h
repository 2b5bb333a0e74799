// Processor capabilities and the two process-wide flags that decide which
// build each dispatch entry resolves to.
//
// The decision is a pure function of the CPUID and XGETBV values, so that
// tests can hand it any processor; the real detection only reads the
// registers and passes them on.
#pragma once

#include "base/base.h"

namespace zorvik {

// The registers that the capability test looks at. A leaf that the processor
// does not report (beyond its highest leaf) reads as zero, and so does XCR0
// when the operating system has not set OSXSAVE.
struct cpu_registers {
  i32 highest_basic_leaf = 0;     // CPUID 0: EAX, compared as a signed number
  u32 leaf1_ecx = 0;              // CPUID 1: ECX (FMA, OSXSAVE)
  u32 leaf7_ebx = 0;              // CPUID 7, sub-leaf 0: EBX (AVX2, BMI2, AVX-512)
  u32 highest_extended_leaf = 0;  // CPUID 0x80000000: EAX
  u32 ext1_ecx = 0;               // CPUID 0x80000001: ECX (LZCNT)
  u64 xcr0 = 0;                   // XGETBV(0), read only after OSXSAVE is seen
};

// Where the registers come from: the processor, or a test's stand-in.
struct cpuid_leaf {
  u32 eax, ebx, ecx, edx;
};
struct cpu_register_source {
  cpuid_leaf (*cpuid)(void* context, u32 leaf, u32 subleaf);
  u64 (*xgetbv0)(void* context);
  void* context;
};

// Bits of the registers above.
inline constexpr u32 CPUID1_ECX_FMA = 1u << 12;
inline constexpr u32 CPUID1_ECX_OSXSAVE = 1u << 27;
inline constexpr u32 CPUID7_EBX_AVX2 = 1u << 5;
inline constexpr u32 CPUID7_EBX_BMI2 = 1u << 8;
// AVX-512 F (16), DQ (17), CD (28), BW (30) and VL (31).
inline constexpr u32 CPUID7_EBX_AVX512 = 0xd0030000u;
inline constexpr u32 CPUID_EXT1_ECX_LZCNT = 1u << 5;
// XMM and YMM state.
inline constexpr u64 XCR0_AVX_STATE = 0x06;
// XMM, YMM, opmask, upper ZMM and high ZMM state.
inline constexpr u64 XCR0_AVX512_STATE = 0xe6;

// Reads the registers through `source`, in the order the processor allows:
// leaves beyond the highest reported one are not queried, and XGETBV runs
// only when OSXSAVE is set.
cpu_registers cpu_read_registers(const cpu_register_source& source);
// The registers of the processor this code runs on.
cpu_registers cpu_read_registers();

// Whether every instruction of the AVX2 build (AVX2, BMI2, LZCNT, FMA) is
// present and the operating system saves the vector registers.
bool cpu_supports_avx2_build(const cpu_registers& registers);
// Whether the AVX-512 build can run. That build also calls AVX2 code, so the
// AVX2 test must pass too.
bool cpu_supports_avx512_build(const cpu_registers& registers);

struct cpu_capability_flags {
  u32 avx2 = 0;
  u32 avx512 = 0;
};

// The flags that a context option for supported vector extensions gives on
// this processor: 0 baseline only, 1 up to AVX2, any other value up to
// AVX-512.
cpu_capability_flags cpu_flags_for_option(const cpu_registers& registers, u32 supported_vector_extensions);

// 1 when the processor this code runs on supports the AVX2 build, else 0.
i32 cpu_detect_avx2();

// The process-wide flags, 0 at load. Every decoder creation writes them;
// entries already resolved keep their build.
u32 cpu_avx2_enabled();
u32 cpu_avx512_enabled();
void cpu_set_avx2_enabled(u32 enabled);
void cpu_set_avx512_enabled(u32 enabled);

// Sets both flags from the context option, as decoder creation does before
// it allocates anything. The variant with registers serves tests.
void cpu_apply_vector_extensions(u32 supported_vector_extensions);
void cpu_apply_vector_extensions(u32 supported_vector_extensions, const cpu_registers& registers);

}  // namespace zorvik
