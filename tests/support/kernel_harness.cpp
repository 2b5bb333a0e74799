/*
 * Holds what the kernel families share. all_kernel_rows() calls each family's function in the
 * order listed and joins the results into one table, whose rows name the instruction set that
 * cpu_has() tests for. A family can take its test lengths from awkward_lengths(), watch an output
 * area with canary_output and word its failures through harness_failure().
 */
#include "support/kernel_harness.h"

#include <algorithm>
#include <cstring>

namespace zorvik::test {

bool cpu_has(isa set) {
  __builtin_cpu_init();
  switch (set) {
    case isa::base:
      return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    case isa::avx2:
      // Each set builds on the one below, so avx512 passes only if the avx2 and base features are
      // there too.
      return cpu_has(isa::base) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("fma");
    case isa::avx512:
      return cpu_has(isa::avx2) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  }
  return false;
}

const char* isa_name(isa set) {
  switch (set) {
    case isa::base: return "baseline";
    case isa::avx2: return "avx2";
    case isa::avx512: return "avx512";
  }
  return "?";
}

std::vector<kernel_row> all_kernel_rows() {
  std::vector<kernel_row> rows;
  for (auto family :
       {horizontal_synthesis_rows, vertical_synthesis_rows, plane_and_packed_writer_rows, colour_writer_rows,
        analysis_rows, encoder_packing_rows, cfa_reconstruction_rows, input_reader_rows, rate_table_rows}) {
    const std::vector<kernel_row> part = family();
    rows.insert(rows.end(), part.begin(), part.end());
  }
  return rows;
}

std::vector<std::uint32_t> awkward_lengths(std::initializer_list<std::uint32_t> block_sizes) {
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t n = 0; n <= 9; ++n) lengths.push_back(n);
  for (std::uint32_t b : block_sizes) {
    for (std::uint32_t m : {b, 2 * b}) {
      // Block size 8 adds 7, 8, 9, 15, 16 and 17. For a block size of 0 the unsigned m - 1 would
      // wrap to 4294967295, hence the condition.
      if (m > 0) lengths.push_back(m - 1);
      lengths.push_back(m);
      lengths.push_back(m + 1);
    }
  }
  for (std::uint32_t n : {1920u, 1921u, 3840u}) lengths.push_back(n);
  // std::unique removes adjacent repeats alone, so the sort has to come first.
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

canary_output::canary_output(std::size_t exact, std::uint8_t fill)
    : bytes_(kLead + exact + kTrail, kCanary), exact_(exact) {
  std::memset(bytes_.data() + kLead, fill, exact);
}

bool canary_output::intact() const {
  for (std::size_t i = 0; i < kLead; ++i) {
    if (bytes_[i] != kCanary) return false;
  }
  for (std::size_t i = kLead + exact_; i < bytes_.size(); ++i) {
    if (bytes_[i] != kCanary) return false;
  }
  return true;
}

std::string harness_failure(const char* kernel, const char* build, const std::string& what, std::uint64_t seed) {
  return std::string(kernel) + " " + build + ": " + what + " (seed " + std::to_string(seed) + ")";
}

}  // namespace zorvik::test
