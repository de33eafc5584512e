// Serving the embedded page files: Brotli decompression of each stored file
// per request, with the stored and served sizes as counters.
#include <benchmark/benchmark.h>

#include "shell/config.h"
#include "shell/page_table.h"

namespace {

void BM_PageFile(benchmark::State& state) {
  const auto& files = qd::embedded_page_files();
  if (static_cast<std::size_t>(state.range(0)) >= files.size()) {
    state.SkipWithError("page file not embedded in this build");
    return;
  }
  const qd::EmbeddedPageFile& file = files[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(file.key));
  for (auto _ : state) {
    auto bytes = qd::page_file(file.key);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["stored_bytes"] = static_cast<double>(file.compressed.size());
  state.counters["served_bytes"] = static_cast<double>(file.size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size));
}
BENCHMARK(BM_PageFile)->DenseRange(0, 2);

void BM_AppConfig(benchmark::State& state) {
  for (auto _ : state) {
    auto config = qd::build_app_config();
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_AppConfig);

}  // namespace

BENCHMARK_MAIN();
