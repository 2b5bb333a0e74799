// Speed of every build of every kernel, from the same table the harness test
// checks: a slow build shows at once beside its siblings.
#include <benchmark/benchmark.h>

#include <string>

#include "support/kernel_harness.h"

namespace {

void register_kernel_benchmarks() {
  for (const zorvik::test::kernel_row& row : zorvik::test::all_kernel_rows()) {
    if (!zorvik::test::cpu_has(row.needs)) continue;
    for (std::uint32_t width : {1920u, 3840u}) {
      const std::string name = std::string(row.kernel) + "/" + row.build + "/" + std::to_string(width);
      benchmark::RegisterBenchmark(name.c_str(), [run = row.run, width](benchmark::State& state) {
        for (auto _ : state) run(width);
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width);
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_kernel_benchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
