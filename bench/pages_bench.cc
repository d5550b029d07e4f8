// Building the pages from placed sprites: page frames, every sprite's words
// stored at its place, the words released.
// - pages_small: random sprites with sides 4 to 16 (as bench/whole_run.sh
//   makes them), at 10,000 and 50,000.
// - pages_large: 52 images of 500 x 500, 13 pages.
// Both on one thread and on 8. Each iteration starts from placed records
// with their words (the copy is not timed).
//   build/texpage_bench --benchmark_filter=pages_

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include "arrange/arrange.h"
#include "testing/pages.h"

namespace {

std::vector<texpage::subtexture> placed(size_t n, int low, int high, int& page_count) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> side(low, high);
  std::vector<texpage::subtexture> subs(n);
  char name[32];
  for (size_t i = 0; i < n; ++i) {
    texpage::subtexture& sub = subs[i];
    sub.width = uint16_t(side(random));
    sub.height = uint16_t(side(random));
    std::snprintf(name, sizeof name, "s%05zu", i);
    sub.name = name;
    sub.input = uint32_t(i);
    sub.words.resize(size_t(sub.width) * sub.height);
    for (uint16_t& word : sub.words) word = uint16_t(random());
  }
  std::FILE* null = std::fopen("/dev/null", "w");
  int maxy = texpage::place_subs(subs, texpage::console{null, null});
  std::fclose(null);
  page_count = texpage::page_count_for(maxy);
  return subs;
}

void build_pages(benchmark::State& state, size_t n, int low, int high) {
  int page_count = 0;
  const std::vector<texpage::subtexture> input = placed(n, low, high, page_count);
  std::vector<texpage::subtexture> subs;
  std::FILE* null = std::fopen("/dev/null", "w");
  const texpage::console con{null, null};
  for (auto _ : state) {
    state.PauseTiming();
    subs = input;
    state.ResumeTiming();
    texpage::testing::page_buffer pages =
        texpage::testing::pack_gc_files(subs, page_count, con, int(state.range(1)));
    benchmark::DoNotOptimize(pages.bytes.get());
  }
  std::fclose(null);
  state.counters["pages"] = page_count;
}

void pages_small(benchmark::State& state) {
  build_pages(state, size_t(state.range(0)), 4, 16);
}
void pages_large(benchmark::State& state) {
  build_pages(state, size_t(state.range(0)), 500, 500);
}

}  // namespace

BENCHMARK(pages_small)
    ->Args({10000, 1})
    ->Args({50000, 1})
    ->Args({50000, 8})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pages_large)->Args({52, 1})->Args({52, 8})->Unit(benchmark::kMillisecond);
