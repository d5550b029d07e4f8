// Arranging random sprite sets (sides 4 to 16 pixels): the fast arrangement
// at 1,000 to 50,000 records, the plain reference at 1,000 and 2,000.
//   build/texpage_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "arrange/arrange.h"
#include "testing/reference_arrange.h"

namespace {

std::vector<texpage::subtexture> sprites(size_t n) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> side(4, 16);
  std::vector<texpage::subtexture> subs(n);
  for (texpage::subtexture& sub : subs) {
    sub.width = uint16_t(side(random));
    sub.height = uint16_t(side(random));
  }
  texpage::sort_stable(subs, texpage::height_pred);
  return subs;
}

template <int (*arranger)(std::span<texpage::subtexture>, std::FILE*)>
void arrange_sprites(benchmark::State& state) {
  std::vector<texpage::subtexture> subs = sprites(size_t(state.range(0)));
  std::FILE* null = std::fopen("/dev/null", "w");
  int maxy = 0;
  for (auto _ : state) {
    maxy = arranger(subs, null);
    benchmark::DoNotOptimize(maxy);
  }
  std::fclose(null);
  state.counters["maxy"] = maxy;
  state.SetComplexityN(state.range(0));
}

void fast(benchmark::State& state) {
  arrange_sprites<texpage::arrange>(state);
}
void reference(benchmark::State& state) {
  arrange_sprites<texpage::testing::reference_arrange>(state);
}

BENCHMARK(fast)->Arg(1000)->Arg(2000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(reference)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
