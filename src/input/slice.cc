// Cutting sheets and strips into frames.

#include "input/slice.h"

#include <charconv>

#include "base/die.h"
#include "base/format.h"

namespace texpage {
namespace {

std::optional<uint16_t> parse_side(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 0xFFFFu)
    return std::nullopt;
  return uint16_t(value);
}

subtexture frame_record(const input_file& file, uint32_t input, uint64_t k, uint16_t width,
                        uint16_t height) {
  subtexture frame;
  frame.width = width;
  frame.height = height;
  frame.name = file.name + "_" + std::to_string(k);
  frame.path = file.path.c_str();
  frame.input = input;
  frame.sliced_from = &file.name;
  return frame;
}

}  // namespace

std::optional<slice_rule> parse_slice_rule(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return std::nullopt;
  std::string_view size = text.substr(0, colon);
  size_t x = size.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  std::optional<uint16_t> width = parse_side(size.substr(0, x));
  std::optional<uint16_t> height = parse_side(size.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return slice_rule{*width, *height, std::string(text.substr(colon + 1))};
}

const slice_rule* slice_rule_for(std::span<const slice_rule> rules, const input_file& file) {
  std::string_view relative = std::string_view(file.path).substr(file.below);
  for (const slice_rule& rule : rules)
    if (glob_matches(rule.glob, relative)) return &rule;
  return nullptr;
}

bool check_frame_count(uint64_t count, std::string* err) {
  if (count <= uint64_t(max_inputs)) return true;
  *err = "Too many subtextures: " + std::to_string(count) +
         " with the frames --slice cuts (SYSTEM.IDX numbers at most " + std::to_string(max_inputs) +
         " subtextures)" + split_hint + "\n";
  return false;
}

uint64_t frame_count(const slice_rule& rule, uint32_t width, uint32_t height) {
  return uint64_t(width / rule.width) * (height / rule.height);
}

cut_image cut_sizes(const slice_rule& rule, const input_file& file, uint32_t input, uint32_t width,
                    uint32_t height) {
  cut_image cut;
  uint64_t count = frame_count(rule, width, height);
  cut.frames.reserve(size_t(count));
  const uint32_t across = width / rule.width;
  for (uint64_t k = 0; k < count; ++k) {
    cut.frames.push_back(frame_record(file, input, k, rule.width, rule.height));
    cut.frames.back().frame_x = uint16_t(k % across * rule.width);
    cut.frames.back().frame_y = uint16_t(k / across * rule.height);
  }
  return cut;
}

cut_image cut_frames(const decoded_image& image, const slice_rule& rule, const input_file& file,
                     uint32_t input, const colour_settings& colour, bool measure) {
  cut_image cut = cut_sizes(rule, file, input, image.width, image.height);
  if (measure) cut.quality.resize(cut.frames.size());
  decoded_image piece;
  piece.width = rule.width;
  piece.height = rule.height;
  for (size_t k = 0; k < cut.frames.size(); ++k) {
    cut_frame(image, cut.frames[k].frame_x, cut.frames[k].frame_y, piece);
    convert_to_words(cut.frames[k], piece, colour, measure ? &cut.quality[k] : nullptr);
  }
  return cut;
}

}  // namespace texpage
