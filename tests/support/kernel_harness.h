// The kernel harness: one table of (kernel, build, instruction set it needs),
// each row able to check its build against a reference model written from the
// kernels' formulas, and to run it for the benchmark. The test walks the table
// and checks every row the CPU supports; bench/ times every row.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace zorvik::test {

enum class isa { base, avx2, avx512 };

// Whether this CPU (and OS) can run code built for `set`.
bool cpu_has(isa set);
const char* isa_name(isa set);

struct kernel_row {
  const char* kernel;  // e.g. "write_v210"
  const char* build;   // "baseline", "avx2" or "avx512"
  isa needs;
  // Runs the build over every length, shift and value class that matters,
  // against the family's reference model; "" when all agree, else a message
  // that names the failing case (and the seed).
  std::string (*check)(std::uint64_t seed);
  // Runs the build once on prepared input of `width` samples (benchmark).
  void (*run)(std::uint32_t width);
};

// The whole table, family by family.
std::vector<kernel_row> all_kernel_rows();

// Each kernel family contributes its rows (tests/support/kernels/*.cpp).
std::vector<kernel_row> horizontal_synthesis_rows();
std::vector<kernel_row> vertical_synthesis_rows();
std::vector<kernel_row> plane_and_packed_writer_rows();
std::vector<kernel_row> colour_writer_rows();
std::vector<kernel_row> analysis_rows();
std::vector<kernel_row> encoder_packing_rows();
std::vector<kernel_row> cfa_reconstruction_rows();
std::vector<kernel_row> input_reader_rows();
std::vector<kernel_row> rate_table_rows();

// Lengths 0 to 9, one below, at and above every block size and its double,
// and the video widths 1920, 1921 and 3840; sorted, without repeats.
std::vector<std::uint32_t> awkward_lengths(std::initializer_list<std::uint32_t> block_sizes);

// An output area of `exact` bytes followed by canary bytes: a kernel may write
// exactly `exact` bytes, and intact() tells whether it wrote beyond them.
class canary_output {
 public:
  explicit canary_output(std::size_t exact, std::uint8_t fill = 0);
  std::uint8_t* data() { return bytes_.data() + kLead; }
  std::size_t size() const { return exact_; }
  bool intact() const;

 private:
  static constexpr std::size_t kLead = 64;  // canaries before the area too
  static constexpr std::size_t kTrail = 64;
  static constexpr std::uint8_t kCanary = 0xA5;
  std::vector<std::uint8_t> bytes_;
  std::size_t exact_;
};

// Formats "kernel build: what (seed N)" for failure messages.
std::string harness_failure(const char* kernel, const char* build, const std::string& what, std::uint64_t seed);

}  // namespace zorvik::test
