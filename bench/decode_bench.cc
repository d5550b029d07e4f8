// An uncompressed TGA file's bytes to pixel words with the default
// conversion, two ways: straight from the bytes (decode_tga_words), and the
// plain form, decode_tga then convert_to_words through a 32-bit image.
// - decode_small: 10,000 sprites with sides 4 to 16 (as bench/whole_run.sh
//   makes them), bottom-up as most writers store them.
// - decode_large: 52 images of 500 x 500.
// One thread; each iteration decodes every file of the set from memory.
//   build/texpage_bench --benchmark_filter=decode_ --benchmark_repetitions=9
//     --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <random>

#include "input/input.h"
#include "input/tga_write.h"

namespace {

std::vector<std::vector<uint8_t>> tga_files(size_t n, int low, int high) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> side(low, high);
  std::vector<std::vector<uint8_t>> files(n);
  for (std::vector<uint8_t>& file : files) {
    uint16_t width = uint16_t(side(random)), height = uint16_t(side(random));
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t& pixel : pixels) pixel = uint32_t(random());
    texpage::tga_layout layout;
    layout.bottom_up = true;
    file = texpage::encode_tga(width, height, pixels, layout);
  }
  return files;
}

void decode_set(benchmark::State& state, size_t n, int low, int high) {
  const std::vector<std::vector<uint8_t>> files = tga_files(n, low, high);
  const bool fused = state.range(0) != 0;
  uint64_t pixels = 0;
  for (auto _ : state) {
    for (const std::vector<uint8_t>& file : files) {
      texpage::subtexture sub;
      if (!fused || !texpage::decode_tga_words(file, "bench.tga", sub)) {
        texpage::tga_image image = texpage::decode_tga(file, "bench.tga");
        sub.width = image.width;
        sub.height = image.height;
        texpage::convert_to_words(sub, image);
      }
      benchmark::DoNotOptimize(sub.words.data());
      pixels += sub.words.size();
    }
  }
  state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
  state.SetLabel(fused ? "decode_tga_words" : "decode_tga + convert_to_words");
}

void decode_small(benchmark::State& state) {
  decode_set(state, 10000, 4, 16);
}
void decode_large(benchmark::State& state) {
  decode_set(state, 52, 500, 500);
}

BENCHMARK(decode_small)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_large)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
