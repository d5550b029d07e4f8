// FNV-1a, the 64-bit hash of bytes: for finding candidates (alias.cc) and
// checking that a short text is whole (the output set's journal), never
// for anything an adversary chooses to collide.
#pragma once

#include <cstdint>
#include <string_view>

namespace texpage {

constexpr uint64_t fnv_start = 0xcbf29ce484222325u;

// The hash so far, `hash`, with one more byte.
constexpr uint64_t fnv_add(uint64_t hash, uint8_t byte) {
  return (hash ^ byte) * 0x100000001b3u;
}

constexpr uint64_t fnv1a(std::string_view text, uint64_t hash = fnv_start) {
  for (unsigned char c : text) hash = fnv_add(hash, c);
  return hash;
}

}  // namespace texpage
