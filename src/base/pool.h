// The one thread pool of a run: reading the inputs, building the pages and
// staging the page files all go through for_each_index (for_each_in_order
// where only the first failure matters).
//
// Work is taken in index order, `batch` consecutive indices at a time, on up
// to `threads` threads (the calling thread among them). A piece of work that
// dies (throws fatal_error) stops its thread; the other threads still finish
// every index before the first failure found so far and skip those after it.
// So the failure returned is the one with the smallest index: the one a
// single thread working in order would have met first, whatever the timing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/die.h"

namespace texpage {

struct indexed_failure {
  size_t index = 0;
  std::string message;  // the fatal_error's text
};

// What a failing piece of work does to the rest: `stop` as above, or with
// `go_on` every index is still worked on and every failure is kept.
enum class on_failure { stop, go_on };

// Runs work(i, state) for every i below `count`. Each thread has a State of
// its own, default-constructed (buffers it reuses from one index to the
// next), and calls begin(first, end, state) as it takes each batch. Returns
// the failures in index order: with `stop` only the first.
template <typename State, typename Work, typename Begin>
std::vector<indexed_failure> for_each_index(size_t count, int threads, size_t batch,
                                            on_failure mode, Work&& work, Begin&& begin) {
  batch = std::max<size_t>(batch, 1);
  std::atomic<size_t> next{0};
  std::mutex failure_lock;
  std::vector<indexed_failure> failures;
  std::atomic<size_t> failure_bound{count};
  auto worker = [&] {
    State state;
    for (;;) {
      size_t first = next.fetch_add(batch);
      if (first >= count || first > failure_bound.load(std::memory_order_relaxed)) return;
      size_t end = std::min(first + batch, count);
      begin(first, end, state);
      for (size_t i = first; i < end; ++i) {
        if (i > failure_bound.load(std::memory_order_relaxed)) return;
        try {
          work(i, state);
        } catch (const fatal_error& error) {
          std::lock_guard<std::mutex> hold(failure_lock);
          if (mode == on_failure::go_on) {
            failures.push_back({i, error.what()});
            continue;
          }
          if (failures.empty() || i < failures[0].index) {
            failures.assign(1, indexed_failure{i, error.what()});
            failure_bound.store(i, std::memory_order_relaxed);
          }
          return;
        }
      }
    }
  };
  size_t batches = (count + batch - 1) / batch;
  size_t running = std::min(size_t(std::max(threads, 1)), batches);
  {
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < running; ++t) helpers.emplace_back(worker);
    worker();
  }
  std::sort(failures.begin(), failures.end(),
            [](const indexed_failure& a, const indexed_failure& b) { return a.index < b.index; });
  return failures;
}

// The same stopping at the first failure, which it returns.
template <typename State, typename Work, typename Begin>
std::optional<indexed_failure> for_each_in_order(size_t count, int threads, size_t batch,
                                                 Work&& work, Begin&& begin) {
  std::vector<indexed_failure> failures =
      for_each_index<State>(count, threads, batch, on_failure::stop, work, begin);
  if (failures.empty()) return std::nullopt;
  return std::move(failures[0]);
}

struct no_state {};

// The same with no state and no batch callback.
template <typename Work>
std::optional<indexed_failure> for_each_in_order(size_t count, int threads, size_t batch,
                                                 Work&& work) {
  return for_each_in_order<no_state>(
      count, threads, batch, [&](size_t i, no_state&) { work(i); },
      [](size_t, size_t, no_state&) {});
}

// Dies with the failure's message, if there is one.
inline void die_on(const std::optional<indexed_failure>& failure) {
  if (failure) throw fatal_error(failure->message);
}

// Dies with the first failure's message, if there is one.
inline void die_on(const std::vector<indexed_failure>& failures) {
  if (!failures.empty()) throw fatal_error(failures[0].message);
}

}  // namespace texpage
