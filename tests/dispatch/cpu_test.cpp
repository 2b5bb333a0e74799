// The capability test on injected CPUID and XGETBV values, the order in which
// the registers are read, the flags that the context option gives, and the
// test on the processor running the tests.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/cpu.h"

namespace {

using namespace zorvik;

// A processor with every feature of the AVX-512 build and an operating
// system that saves all vector state.
cpu_registers avx512_machine() {
  // Each field is set so that both the AVX2 and the AVX-512 test pass; the cases below then take
  // away one thing at a time from this full set.
  cpu_registers r;
  r.highest_basic_leaf = 0x0d;
  r.leaf1_ecx = CPUID1_ECX_FMA | CPUID1_ECX_OSXSAVE;
  r.leaf7_ebx = CPUID7_EBX_AVX2 | CPUID7_EBX_BMI2 | CPUID7_EBX_AVX512;
  r.highest_extended_leaf = 0x80000008u;
  r.ext1_ecx = CPUID_EXT1_ECX_LZCNT;
  // 0xe7 is binary 1110 0111: bits 1 and 2 are the SSE and AVX state, bits 5 to 7 the three parts
  // of the AVX-512 state.
  r.xcr0 = 0xe7;
  return r;
}

// Derived from the AVX-512 machine by removing its feature bits and bits 5 to 7 of XCR0 (0xe7
// becomes 0x07), so a feature added there reaches this machine too.
cpu_registers avx2_machine() {
  cpu_registers r = avx512_machine();
  r.leaf7_ebx &= ~CPUID7_EBX_AVX512;
  r.xcr0 = 0x07;
  return r;
}

struct capability_case {
  const char* name;
  cpu_registers registers;
  bool avx2;
  bool avx512;
};

// Works on its own copy of the registers and returns it, so one case cannot leak its change into
// the next.
template <class Edit>
cpu_registers edited(cpu_registers r, Edit edit) {
  edit(r);
  return r;
}

std::vector<capability_case> capability_cases() {
  // Leaf 7 as the highest is refused while 8 is accepted, and -2 must be refused as a signed
  // number: read as unsigned it would pass as a huge leaf. The XCR0 values each clear the bit they
  // name, for example 0xe3 is 0xe7 without bit 2. Losing bit 1 or 2 costs both builds, losing any
  // of bits 5 to 7 only the AVX-512 one.
  return {
      {"avx512 machine", avx512_machine(), true, true},
      {"avx2 machine", avx2_machine(), true, false},
      {"highest leaf 8", edited(avx512_machine(), [](auto& r) { r.highest_basic_leaf = 8; }), true, true},
      {"highest leaf 7", edited(avx512_machine(), [](auto& r) { r.highest_basic_leaf = 7; }), false, false},
      {"highest leaf negative", edited(avx512_machine(), [](auto& r) { r.highest_basic_leaf = -2; }), false, false},
      {"no AVX2", edited(avx2_machine(), [](auto& r) { r.leaf7_ebx &= ~CPUID7_EBX_AVX2; }), false, false},
      {"no BMI2", edited(avx2_machine(), [](auto& r) { r.leaf7_ebx &= ~CPUID7_EBX_BMI2; }), false, false},
      {"no FMA", edited(avx2_machine(), [](auto& r) { r.leaf1_ecx &= ~CPUID1_ECX_FMA; }), false, false},
      {"no LZCNT", edited(avx2_machine(), [](auto& r) { r.ext1_ecx = 0; }), false, false},
      {"no OSXSAVE", edited(avx512_machine(), [](auto& r) { r.leaf1_ecx &= ~CPUID1_ECX_OSXSAVE; }), false, false},
      {"XCR0 without bit 2", edited(avx512_machine(), [](auto& r) { r.xcr0 = 0xe3; }), false, false},
      {"XCR0 without bit 1", edited(avx512_machine(), [](auto& r) { r.xcr0 = 0xe5; }), false, false},
      {"AVX-512 without F", edited(avx512_machine(), [](auto& r) { r.leaf7_ebx &= ~(1u << 16); }), true, false},
      {"AVX-512 without DQ", edited(avx512_machine(), [](auto& r) { r.leaf7_ebx &= ~(1u << 17); }), true, false},
      {"AVX-512 without CD", edited(avx512_machine(), [](auto& r) { r.leaf7_ebx &= ~(1u << 28); }), true, false},
      {"AVX-512 without BW", edited(avx512_machine(), [](auto& r) { r.leaf7_ebx &= ~(1u << 30); }), true, false},
      {"AVX-512 without VL", edited(avx512_machine(), [](auto& r) { r.leaf7_ebx &= ~(1u << 31); }), true, false},
      {"AVX-512 bits without AVX2", edited(avx512_machine(), [](auto& r) { r.leaf7_ebx &= ~CPUID7_EBX_AVX2; }), false,
       false},
      {"AVX-512 bits without FMA", edited(avx512_machine(), [](auto& r) { r.leaf1_ecx &= ~CPUID1_ECX_FMA; }), false,
       false},
      {"XCR0 without bits 5-7", edited(avx512_machine(), [](auto& r) { r.xcr0 = 0x07; }), true, false},
      {"XCR0 without bit 5", edited(avx512_machine(), [](auto& r) { r.xcr0 = 0xc7; }), true, false},
      {"XCR0 without bit 6", edited(avx512_machine(), [](auto& r) { r.xcr0 = 0xa7; }), true, false},
      {"XCR0 without bit 7", edited(avx512_machine(), [](auto& r) { r.xcr0 = 0x67; }), true, false},
      {"nothing", cpu_registers{}, false, false},
  };
}

TEST(DispatchCpu, CapabilityTestOnInjectedRegisters) {
  for (const capability_case& c : capability_cases()) {
    EXPECT_EQ(cpu_supports_avx2_build(c.registers), c.avx2) << c.name;
    EXPECT_EQ(cpu_supports_avx512_build(c.registers), c.avx512) << c.name;
  }
}

TEST(DispatchCpu, OptionCapsTheFlags) {
  for (const capability_case& c : capability_cases()) {
    // 7 lies above the named settings and must act like 2. On the AVX-512 machine the options 0,
    // 1, 2 and 7 give the flag pairs 0/0, 1/0, 1/1 and 1/1.
    for (const u32 option : {0u, 1u, 2u, 7u}) {
      const cpu_capability_flags flags = cpu_flags_for_option(c.registers, option);
      const u32 avx2 = option != 0 && c.avx2 ? 1 : 0;
      const u32 avx512 = option != 0 && option != 1 && c.avx512 ? 1 : 0;
      EXPECT_EQ(flags.avx2, avx2) << c.name << ", option " << option;
      EXPECT_EQ(flags.avx512, avx512) << c.name << ", option " << option;
    }
  }
}

// Restores the process-wide flags after a test that writes them.
class DispatchCpuFlags : public testing::Test {
 protected:
  void TearDown() override {
    cpu_set_avx2_enabled(saved_avx2_);
    cpu_set_avx512_enabled(saved_avx512_);
  }

 private:
  // GoogleTest builds a new fixture object for each test, so these initialisers read the flags
  // before the test body can change them.
  u32 saved_avx2_ = cpu_avx2_enabled();
  u32 saved_avx512_ = cpu_avx512_enabled();
};

TEST_F(DispatchCpuFlags, ApplyingAnOptionWritesBothFlags) {
  struct option_case {
    u32 option;
    cpu_registers registers;
    u32 avx2;
    u32 avx512;
  };
  // An option can only lower what the registers allow: 7 on the AVX2 machine leaves AVX-512 off,
  // and 2 on empty registers leaves both off.
  const option_case cases[] = {
      {0, avx512_machine(), 0, 0}, {1, avx512_machine(), 1, 0}, {2, avx512_machine(), 1, 1},
      {7, avx512_machine(), 1, 1}, {7, avx2_machine(), 1, 0},   {2, cpu_registers{}, 0, 0},
  };
  for (const option_case& c : cases) {
    // Start from the opposite of what is expected, so that a flag left
    // unwritten shows.
    cpu_set_avx2_enabled(1 - c.avx2);
    cpu_set_avx512_enabled(1 - c.avx512);
    cpu_apply_vector_extensions(c.option, c.registers);
    EXPECT_EQ(cpu_avx2_enabled(), c.avx2) << "option " << c.option;
    EXPECT_EQ(cpu_avx512_enabled(), c.avx512) << "option " << c.option;
  }
}

// The two flags are given opposite values, then swapped, so a setter that wrote the other flag, or
// a getter that read it, would show.
TEST_F(DispatchCpuFlags, SettersAndGettersRoundTrip) {
  cpu_set_avx2_enabled(1);
  cpu_set_avx512_enabled(0);
  EXPECT_EQ(cpu_avx2_enabled(), 1u);
  EXPECT_EQ(cpu_avx512_enabled(), 0u);
  cpu_set_avx2_enabled(0);
  cpu_set_avx512_enabled(1);
  EXPECT_EQ(cpu_avx2_enabled(), 0u);
  EXPECT_EQ(cpu_avx512_enabled(), 1u);
}

// A stand-in processor that answers from a table and records what was asked.
struct fake_processor {
  // A leaf missing from this table answers with four zeros.
  std::map<u32, cpuid_leaf> leaves;
  u64 xcr0 = 0;
  // A set, so it tells which leaves were asked for but not how often or in what order.
  std::set<u32> queried;
  int xgetbv_calls = 0;

  // Static, because the register source takes a plain function and a context pointer; the object
  // comes back through that pointer.
  static cpuid_leaf cpuid(void* context, u32 leaf, u32 subleaf) {
    auto* self = static_cast<fake_processor*>(context);
    // Leaf 7 is divided into subleaves and the feature bits tested here are in subleaf 0, so a
    // query with any other subleaf fails the test.
    EXPECT_EQ(subleaf, 0u) << "leaf " << leaf;
    self->queried.insert(leaf);
    const auto found = self->leaves.find(leaf);
    return found == self->leaves.end() ? cpuid_leaf{} : found->second;
  }
  static u64 xgetbv0(void* context) {
    auto* self = static_cast<fake_processor*>(context);
    ++self->xgetbv_calls;
    return self->xcr0;
  }
  cpu_registers read() { return cpu_read_registers(cpu_register_source{cpuid, xgetbv0, this}); }
};

fake_processor avx2_processor() {
  // The four values of a leaf are EAX, EBX, ECX and EDX in that order. EAX of leaves 0 and
  // 0x80000000 gives the highest leaf of its range, which decides whether the later leaves may be
  // asked for.
  fake_processor p;
  p.leaves[0] = {0x0d, 0, 0, 0};
  p.leaves[1] = {0, 0, CPUID1_ECX_FMA | CPUID1_ECX_OSXSAVE, 0};
  p.leaves[7] = {0, CPUID7_EBX_AVX2 | CPUID7_EBX_BMI2, 0, 0};
  p.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
  p.leaves[0x80000001u] = {0, 0, CPUID_EXT1_ECX_LZCNT, 0};
  p.xcr0 = 0x07;
  return p;
}

TEST(DispatchCpu, ReadsTheRegistersOfEachLeaf) {
  fake_processor p = avx2_processor();
  const cpu_registers r = p.read();
  EXPECT_EQ(r.highest_basic_leaf, 0x0d);
  EXPECT_EQ(r.leaf1_ecx, CPUID1_ECX_FMA | CPUID1_ECX_OSXSAVE);
  EXPECT_EQ(r.leaf7_ebx, CPUID7_EBX_AVX2 | CPUID7_EBX_BMI2);
  EXPECT_EQ(r.highest_extended_leaf, 0x80000008u);
  EXPECT_EQ(r.ext1_ecx, CPUID_EXT1_ECX_LZCNT);
  EXPECT_EQ(r.xcr0, 0x07u);
  // One read of XCR0 is enough for both builds, since the value is kept in the registers.
  EXPECT_EQ(p.xgetbv_calls, 1);
  EXPECT_TRUE(cpu_supports_avx2_build(r));
}

// XGETBV raises an invalid-opcode fault when the operating system has not set OSXSAVE, so the
// reader has to look at leaf 1 first.
TEST(DispatchCpu, XgetbvRunsOnlyAfterOsxsave) {
  fake_processor p = avx2_processor();
  p.leaves[1].ecx &= ~CPUID1_ECX_OSXSAVE;
  // A full XCR0 value is planted here, so a read that ignored OSXSAVE would show up as a non-zero
  // field as well as in the call count.
  p.xcr0 = 0xe7;
  const cpu_registers r = p.read();
  EXPECT_EQ(p.xgetbv_calls, 0);
  EXPECT_EQ(r.xcr0, 0u);
  EXPECT_FALSE(cpu_supports_avx2_build(r));
}

TEST(DispatchCpu, LeavesBeyondTheHighestAreNotQueried) {
  fake_processor p = avx2_processor();
  // The entries for leaves 7 and 0x80000001 stay in the table with their feature bits set. Only
  // the lowered maximums, 6 and 0x80000000, can keep those bits out of the result.
  p.leaves[0].eax = 6;
  p.leaves[0x80000000u].eax = 0x80000000u;
  const cpu_registers r = p.read();
  EXPECT_EQ(p.queried.count(7), 0u);
  EXPECT_EQ(p.queried.count(0x80000001u), 0u);
  EXPECT_EQ(r.leaf7_ebx, 0u);
  EXPECT_EQ(r.ext1_ecx, 0u);
  EXPECT_FALSE(cpu_supports_avx2_build(r));

  // Leaf 0 alone: nothing else is asked, not even leaf 1.
  fake_processor bare;
  bare.leaves[0] = {0, 0, 0, 0};
  bare.read();
  // The extended range is probed even here. Leaf 0x80000000 is not in the table, so its maximum
  // reads as zero and the query for 0x80000001 does not follow.
  EXPECT_EQ(bare.queried, (std::set<u32>{0, 0x80000000u}));
  EXPECT_EQ(bare.xgetbv_calls, 0);
}

// The feature flags that the operating system reports for the first
// processor; it hides the vector features whose state it does not save.
std::set<std::string> reported_cpu_flags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line.substr(line.find(':') + 1));
      std::set<std::string> flags;
      for (std::string w; words >> w;) flags.insert(w);
      return flags;
    }
  }
  // Reached when the file cannot be opened or has no such line; the caller takes the empty set as
  // a reason to skip.
  return {};
}

TEST(DispatchCpu, DetectionAgreesWithTheOperatingSystem) {
  const std::set<std::string> flags = reported_cpu_flags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags to compare with";
  auto has_all = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (!flags.count(n)) return false;
    }
    return true;
  };
  // Linux reports LZCNT under the name "abm".
  const bool avx2 = has_all({"avx2", "bmi2", "fma", "abm"});
  // The AVX-512 build also needs everything the AVX2 build needs, so its expectation starts from
  // that result.
  const bool avx512 = avx2 && has_all({"avx512f", "avx512dq", "avx512cd", "avx512bw", "avx512vl"});
  const cpu_registers r = cpu_read_registers();
  EXPECT_EQ(cpu_detect_avx2(), avx2 ? 1 : 0);
  EXPECT_EQ(cpu_supports_avx2_build(r), avx2);
  EXPECT_EQ(cpu_supports_avx512_build(r), avx512);
}

}  // namespace
