// Matching --include and --exclude patterns: the matcher against the one
// it replaced (part by part with a recursion at each "**", fnmatch(3)
// within a part), kept here as the floor.
// - filter_nested: "**/a/" K times, then "**/b", on a path of 100 folders
//   "a" and a file: the recursion's time grows as 100 to the power K, the
//   sets of states' as K.
// - filter_common: the patterns of the README on a path of four parts.
//   build/texpage_bench --benchmark_filter=filter_

#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>
#include <vector>

#include "input/paths/expand.h"

namespace {

std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    size_t end = path.find('/', at);
    parts.push_back(path.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

bool old_part_matches(std::string_view pattern, std::string_view part) {
  return ::fnmatch(std::string(pattern).c_str(), std::string(part).c_str(), 0) == 0;
}

bool old_parts_match(const std::vector<std::string_view>& pattern, size_t p,
                     const std::vector<std::string_view>& path, size_t q) {
  for (; p < pattern.size(); ++p, ++q) {
    if (pattern[p] == "**") {
      while (p + 1 < pattern.size() && pattern[p + 1] == "**") ++p;
      if (p + 1 == pattern.size()) return true;
      for (size_t skip = q; skip < path.size(); ++skip)
        if (old_parts_match(pattern, p + 1, path, skip)) return true;
      return false;
    }
    if (q == path.size() || !old_part_matches(pattern[p], path[q])) return false;
  }
  return q == path.size();
}

bool old_glob_matches(std::string_view pattern, std::string_view relative) {
  if (pattern.find('/') == std::string_view::npos) {
    size_t slash = relative.rfind('/');
    return old_part_matches(
        pattern, slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  }
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  std::string whole(pattern);
  if (whole.ends_with('/')) whole += "**";
  return old_parts_match(split_parts(whole), 0, split_parts(relative), 0);
}

std::string nested_pattern(int repeats) {
  std::string pattern;
  for (int k = 0; k < repeats; ++k) pattern += "**/a/";
  return pattern + "**/b";
}

std::string nested_path() {
  std::string path;
  for (int k = 0; k < 100; ++k) path += "a/";
  return path + "x.tga";
}

template <bool old>
void filter_nested(benchmark::State& state) {
  std::string pattern = nested_pattern(int(state.range(0)));
  std::string path = nested_path();
  for (auto _ : state) {
    bool matched = old ? old_glob_matches(pattern, path) : texpage::glob_matches(pattern, path);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(filter_nested<true>)
    ->Name("filter_nested/old")
    ->DenseRange(1, 3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(filter_nested<false>)
    ->Name("filter_nested/new")
    ->DenseRange(1, 8)
    ->Unit(benchmark::kMicrosecond);

template <bool old>
void filter_common(benchmark::State& state) {
  const char* patterns[] = {"**/backup/**", "*_anim.png", "ui/**", "/*", "traps/old/", "balls"};
  std::string path = "chars/hero/walk/hero_walk_0001.png";
  for (auto _ : state)
    for (const char* pattern : patterns) {
      bool matched = old ? old_glob_matches(pattern, path) : texpage::glob_matches(pattern, path);
      benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(filter_common<true>)->Name("filter_common/old");
BENCHMARK(filter_common<false>)->Name("filter_common/new");

}  // namespace
