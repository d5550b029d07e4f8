// Loading alone (load_inputs: the header pass, the area check and the
// decoding) of the PNG files listed one a line in the file that
// TEXPAGE_PNG_LIST names (bench/png_sprites.sh writes the 451 of
// pingus-data it times), on 1, 4, 8 and 15 threads, in real time. Skipped
// without the list.
//   TEXPAGE_PNG_LIST=list.txt build/texpage_bench --benchmark_filter=load_pngs

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "input/load.h"

namespace {

void load_pngs(benchmark::State& state) {
  const char* list = std::getenv("TEXPAGE_PNG_LIST");
  std::vector<texpage::input_file> files;
  if (list) {
    std::ifstream paths(list);
    for (std::string line; std::getline(paths, line);)
      if (!line.empty()) files.push_back({line, line});
  }
  if (files.empty()) {
    state.SkipWithError("TEXPAGE_PNG_LIST names no list of PNG files");
    return;
  }
  int jobs = int(state.range(0));
  for (auto _ : state) {
    texpage::loading load(files, texpage::colour_settings{}, false);
    texpage::load_failures failed = texpage::load_inputs(load, jobs, texpage::on_failure::stop,
                                                         [](const auto&) { return true; });
    if (!failed.inputs.empty() || !failed.area.empty()) {
      state.SkipWithError("the list does not load");
      return;
    }
    benchmark::DoNotOptimize(load.subs.data());
  }
}
BENCHMARK(load_pngs)->Arg(1)->Arg(4)->Arg(8)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
