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
//
// Under a parallel make (platform/job_server.h) each thread beyond the calling
// one runs on a token of make's job server: the calling thread starts a
// helper whenever it finds a token in the pipe before taking a batch, never
// waiting for one, and each token goes back once its helper has ended. The
// work done and its results are the same whoever does it.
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
#include "platform/job_server.h"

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
// the failures in index order: with `stop` only the first. With a job
// server (by default the run's), threads beyond the first run on its tokens.
template <typename State, typename Work, typename Begin>
std::vector<indexed_failure> for_each_index(size_t count, int threads, size_t batch,
                                            on_failure mode, Work&& work, Begin&& begin,
                                            job_server* server = run_job_server()) {
  batch = std::max<size_t>(batch, 1);
  std::atomic<size_t> next{0};
  std::mutex failure_lock;
  std::vector<indexed_failure> failures;
  std::atomic<size_t> failure_bound{count};
  auto worker = [&](auto&& before_batch) {
    State state;
    for (;;) {
      before_batch();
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
  auto helper_work = [&] { worker([] {}); };
  size_t batches = (count + batch - 1) / batch;
  size_t running = std::max<size_t>(std::min(size_t(std::max(threads, 1)), batches), 1);
  {
    // Each helper is joined before its token goes back.
    struct helper {
      job_token token;
      std::jthread thread;
    };
    std::vector<helper> helpers;
    helpers.reserve(running - 1);
    if (!server)
      for (size_t t = 1; t < running; ++t)
        helpers.push_back({job_token(), std::jthread(helper_work)});
    auto take_tokens = [&] {
      while (server && helpers.size() + 1 < running &&
             next.load(std::memory_order_relaxed) < count) {
        std::optional<job_token> token = try_take_token(*server);
        if (!token) return;
        helpers.push_back({std::move(*token), std::jthread(helper_work)});
      }
    };
    worker(take_tokens);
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
