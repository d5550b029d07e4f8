// Pixel words written by hand in tests: 32-bit TGA words (blue in the low
// byte, alpha in the high one), the 16-bit page words they become (the
// opacity bit, then red, green and blue in five bits each) and the TGA words
// texpage-view gives back for them.
#pragma once

#include <cstdint>

namespace texpage::testing {

// A gray level `v` at `alpha`.
constexpr uint32_t gray(uint32_t v, uint32_t alpha = 255) {
  return alpha << 24 | v << 16 | v << 8 | v;
}

// Worked examples, by hand from the page word's layout: a colour byte keeps
// its top five bits (byte / 8); alpha above 127 sets the opacity bit; back
// in eight bits, the five are followed by their own top three; the opacity
// bit is alpha 255.
struct pixel_example {
  uint32_t tga;        // the input pixel
  uint16_t word;       // on the page
  uint32_t extracted;  // what texpage-view writes back
};
constexpr pixel_example pixel_examples[] = {
    {0xFF000000, 0x8000, 0xFF000000},  // opaque black
    {0x7FFFFFFF, 0x7FFF, 0x00FFFFFF},  // alpha 127: white, not opaque
    {0x80FFFFFF, 0xFFFF, 0xFFFFFFFF},  // alpha 128: opaque white
    {0xFF070707, 0x8000, 0xFF000000},  // 7 keeps no bit
    {0xFF080808, 0x8421, 0xFF080808},  // 8 keeps 1 in each channel
    {0xFFF80000, 0xFC00, 0xFFFF0000},  // red 31 alone
    {0xFF00F800, 0x83E0, 0xFF00FF00},  // green 31 alone
    {0xFF0000F8, 0x801F, 0xFF0000FF},  // blue 31 alone
    {0xFF336699, 0x9993, 0xFF31639C},  // 6, 12, 19 widen to 31, 63, 9C
    {0x00123456, 0x08CA, 0x00103152},  // 2, 6, 10, transparent
};

// The same rule for any pixel, for checks over whole images; it gives every
// example above (checked below, when a test is compiled).
constexpr uint16_t page_word_by_hand(uint32_t tga) {
  uint32_t alpha = tga >> 24, red = (tga >> 16) & 0xFF, green = (tga >> 8) & 0xFF;
  uint32_t blue = tga & 0xFF;
  return uint16_t((alpha >= 128 ? 0x8000 : 0) + red / 8 * 1024 + green / 8 * 32 + blue / 8);
}
constexpr uint32_t extracted_by_hand(uint32_t tga) {
  uint16_t word = page_word_by_hand(tga);
  auto widen = [](uint32_t five) { return five * 8 + five / 4; };
  return uint32_t(word >= 0x8000 ? 0xFF000000 : 0) | widen(word / 1024 % 32) << 16 |
         widen(word / 32 % 32) << 8 | widen(word % 32);
}

constexpr bool hand_rule_gives_the_examples() {
  for (const pixel_example& e : pixel_examples)
    if (page_word_by_hand(e.tga) != e.word || extracted_by_hand(e.tga) != e.extracted) return false;
  return true;
}
static_assert(hand_rule_gives_the_examples());

}  // namespace texpage::testing
