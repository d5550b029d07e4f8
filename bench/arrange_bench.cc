// Arranging sprite sets. Random sprites have sides 4 to 16 pixels; tall
// strips are 1 to 4 wide and 200 to 1000 tall.
// - fast, within_pages, reference: the arrangement alone on random sprites in
//   height order, fast (and fast within pages, --within-pages) at 1,000 to
//   50,000 records, the plain reference at 1,000 and 2,000.
// - arrange_random, arrange_strips: the arrangement alone at 3,000 records,
//   random sprites against tall strips.
// - sorts_arrange_*: both sorts and the arrangement (sort by height,
//   arrange, sort by name) on records in input order, as placement gets them.
// - place_subs_*: the whole placement stage, the sketch and the progress
//   lines written to /dev/null.
//   build/texpage_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "arrange/arrange.h"
#include "testing/reference_arrange.h"
#include "testing/reference_sorts.h"

namespace {

// Records as the image input gives them: in input order, named s00000,
// s00001, ... as the files of bench/whole_run.sh are, so name order is
// input order.
void name_in_order(std::vector<texpage::subtexture>& subs) {
  char name[32];
  for (size_t i = 0; i < subs.size(); ++i) {
    std::snprintf(name, sizeof name, "s%05zu", i);
    subs[i].name = name;
  }
}

std::vector<texpage::subtexture> random_sprites(size_t n) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> side(4, 16);
  std::vector<texpage::subtexture> subs(n);
  for (texpage::subtexture& sub : subs) {
    sub.width = uint16_t(side(random));
    sub.height = uint16_t(side(random));
  }
  name_in_order(subs);
  return subs;
}

std::vector<texpage::subtexture> tall_strips(size_t n) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> width(1, 4);
  std::uniform_int_distribution<int> height(200, 1000);
  std::vector<texpage::subtexture> subs(n);
  for (texpage::subtexture& sub : subs) {
    sub.width = uint16_t(width(random));
    sub.height = uint16_t(height(random));
  }
  name_in_order(subs);
  return subs;
}

std::vector<texpage::subtexture> sprites(size_t n) {
  std::vector<texpage::subtexture> subs = random_sprites(n);
  texpage::testing::sort_stable(subs, texpage::testing::height_pred);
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

int fast_arrange(std::span<texpage::subtexture> subs, std::FILE* err) {
  return texpage::testing::arrange(subs, err);
}
int fast_within_pages(std::span<texpage::subtexture> subs, std::FILE* err) {
  return texpage::testing::arrange(subs, err, {.within_pages = true});
}
int reference_arrange(std::span<texpage::subtexture> subs, std::FILE* err) {
  return texpage::testing::reference_arrange(subs, err);
}

void fast(benchmark::State& state) {
  arrange_sprites<fast_arrange>(state);
}
void within_pages(benchmark::State& state) {
  arrange_sprites<fast_within_pages>(state);
}
void reference(benchmark::State& state) {
  arrange_sprites<reference_arrange>(state);
}

// The arrangement alone, on records already in height order.
template <std::vector<texpage::subtexture> (*make)(size_t)>
void arrange_only(benchmark::State& state) {
  std::vector<texpage::subtexture> subs = make(size_t(state.range(0)));
  texpage::testing::sort_stable(subs, texpage::testing::height_pred);
  std::FILE* null = std::fopen("/dev/null", "w");
  int maxy = 0;
  for (auto _ : state) {
    maxy = fast_arrange(subs, null);
    benchmark::DoNotOptimize(maxy);
  }
  std::fclose(null);
  state.counters["maxy"] = maxy;
}

// The whole stage.
int place_subs(std::span<texpage::subtexture> subs, const texpage::console& con) {
  return texpage::place_subs(subs, con);
}

// The stage without its sketch.
int sorts_and_arrange(std::span<texpage::subtexture> subs, const texpage::console& con) {
  return texpage::place_subs(subs, texpage::console{nullptr, con.err});
}

// Every iteration starts from a fresh copy of the records in input order;
// the copy is not timed.
template <std::vector<texpage::subtexture> (*make)(size_t),
          int (*stage)(std::span<texpage::subtexture>, const texpage::console&)>
void from_input_order(benchmark::State& state) {
  const std::vector<texpage::subtexture> input = make(size_t(state.range(0)));
  std::vector<texpage::subtexture> subs;
  std::FILE* null = std::fopen("/dev/null", "w");
  const texpage::console con{null, null};
  int maxy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    subs = input;
    state.ResumeTiming();
    maxy = stage(subs, con);
    benchmark::DoNotOptimize(maxy);
  }
  std::fclose(null);
  state.counters["maxy"] = maxy;
}

void arrange_random(benchmark::State& state) {
  arrange_only<random_sprites>(state);
}
void arrange_strips(benchmark::State& state) {
  arrange_only<tall_strips>(state);
}
void sorts_arrange_random(benchmark::State& state) {
  from_input_order<random_sprites, sorts_and_arrange>(state);
}
void sorts_arrange_strips(benchmark::State& state) {
  from_input_order<tall_strips, sorts_and_arrange>(state);
}
void place_subs_random(benchmark::State& state) {
  from_input_order<random_sprites, place_subs>(state);
}
void place_subs_strips(benchmark::State& state) {
  from_input_order<tall_strips, place_subs>(state);
}

BENCHMARK(fast)->Arg(1000)->Arg(2000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(within_pages)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(reference)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(arrange_random)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(arrange_strips)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(sorts_arrange_random)->Arg(3000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(sorts_arrange_strips)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(place_subs_random)->Arg(3000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(place_subs_strips)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
