#include "base/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace texpage {
namespace {

// Large and small pixel words side by side, made on several threads and
// released in another order: every piece keeps its own contents (pieces
// carved from one block must never overlap), and blocks come and go as
// their last pieces are released, so that a second round finds no stale
// state.
TEST(PieceAllocator, PiecesKeepTheirContentsWhateverTheOrderOfRelease) {
  const size_t threshold_words = large_piece / sizeof(uint16_t);
  const size_t sizes[] = {1,
                          100,
                          threshold_words - 1,
                          threshold_words,
                          threshold_words + 1,
                          250000,
                          size_t(17) << 20};  // more bytes than a block
  // Every word of the small pieces, every 97th of the large ones: any
  // overlap of two pieces spans many of those.
  auto step = [](size_t size) { return size < (size_t(1) << 20) ? size_t(1) : size_t(97); };
  for (int round = 0; round < 2; ++round) {
    std::vector<pixel_words> words(4 * std::size(sizes));
    {
      std::vector<std::jthread> makers;
      for (size_t t = 0; t < 4; ++t)
        makers.emplace_back([&, t] {
          for (size_t j = t; j < words.size(); j += 4) {
            words[j].resize(sizes[j % std::size(sizes)]);
            for (size_t k = 0; k < words[j].size(); k += step(words[j].size()))
              words[j][k] = uint16_t(j * 31 + k);
          }
        });
    }
    std::vector<size_t> order(words.size());
    for (size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(round)));
    for (size_t j : order) {
      for (size_t k = 0; k < words[j].size(); k += step(words[j].size()))
        ASSERT_EQ(words[j][k], uint16_t(j * 31 + k)) << j << " " << k;
      words[j] = pixel_words();
    }
  }
}

}  // namespace
}  // namespace texpage
