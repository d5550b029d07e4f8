// Cutting sheets and strips into frames.

#include "input/slice.h"

#include <algorithm>
#include <charconv>

#include "base/die.h"
#include "base/format.h"

namespace texpage {
namespace {

// For an unsigned value from_chars takes digits only, so a sign or a leading space fails, as do
// empty text and a number past 32 bits. The check of `end` refuses leftovers such as the "x" in
// "32x"; `least` and `most` are themselves allowed.
std::optional<uint32_t> parse_number(std::string_view text, uint32_t least, uint32_t most) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < least || value > most)
    return std::nullopt;
  return value;
}

// How frames lie along one side of an image: `frames` of them, the last
// of which may be cut at the edge (with a count only).
struct frames_along {
  uint32_t frames = 0;
  uint32_t frame = 0;   // a frame's length
  uint32_t start = 0;   // the first frame's offset (the margin)
  uint32_t step = 0;    // from one frame to the next
  uint32_t length = 0;  // the side's
  uint32_t offset(uint32_t k) const { return start + k * step; }
  // Needs k below `frames`: offset(k) is then less than `length`, so the unsigned subtraction
  // cannot wrap.
  uint32_t cut(uint32_t k) const { return std::min(frame, length - offset(k)); }
};

// Along a side of `length` pixels: the whole frames, followed by no more
// than the margin or the spacing; with `cut`, more is one more frame, cut
// at the edge (0 frames where neither holds).
frames_along along(uint32_t length, uint32_t frame, uint32_t margin, uint32_t spacing, bool cut) {
  frames_along side{0, frame, margin, frame + spacing, length};
  if (length <= margin) return side;
  uint64_t room = uint64_t(length) - margin;
  // n frames take n * frame + (n - 1) * spacing, one spacing short of n steps, so adding one
  // spacing to the room makes this a plain division. Length 100, margin 1, frame 32 and spacing 1
  // give (99 + 1) / 33 = 3.
  uint64_t whole = (room + spacing) / side.step;
  // Returning here also keeps `whole - 1` below from wrapping.
  if (whole == 0) {
    side.frames = cut ? 1 : 0;
    return side;
  }
  uint64_t rest = room - (whole * frame + (whole - 1) * spacing);
  // Length 100 and frame 32 without gaps leave 100 - 96 = 4 pixels: with `cut` they are a fourth
  // frame, 4 wide; without it `frames` stays 0 and the image is refused. A cut frame has at least
  // one pixel, since the rest is more than the spacing before it.
  if (rest <= std::max(margin, spacing))
    side.frames = uint32_t(whole);
  else if (cut)
    side.frames = uint32_t(whole + 1);  // it starts `spacing` in from the rest, inside
  return side;
}

struct frame_grid {
  frames_along across, down;
  uint64_t count = 0;  // 0 when the image cannot be cut so
  uint64_t cells() const { return uint64_t(across.frames) * down.frames; }
};

frame_grid grid_of(const frame_size& f, uint32_t width, uint32_t height) {
  bool cut = f.count != 0;
  frame_grid grid{along(width, f.width, f.margin, f.spacing, cut),
                  along(height, f.height, f.margin, f.spacing, cut)};
  // With a count, surplus cells are left out and too few refuse the image. "282x189,count=6" on
  // 800 x 378 pixels gives 3 columns (the last 236 wide) by 2 rows, just the 6 asked for.
  grid.count = cut ? (grid.cells() >= f.count ? f.count : 0) : grid.cells();
  return grid;
}

// `sliced_from` holds the address of the input's name, so `file` must stay in place as long as the
// frame is used.
subtexture frame_record(const input_file& file, uint32_t input, uint64_t k, uint16_t width,
                        uint16_t height) {
  subtexture frame;
  frame.width = width;
  frame.height = height;
  frame.name = file.name + "_" + std::to_string(k);
  frame.path = file.path.c_str();
  frame.input = uint32_t(input);
  frame.sliced_from = &file.name;
  return frame;
}

}  // namespace

// Empty when the image can be cut. It asks the same grid as frame_count, so there is a message
// exactly where that gives 0.
std::string frames_fault(const frame_size& frame, uint32_t width, uint32_t height) {
  frame_grid grid = grid_of(frame, width, height);
  if (grid.count > 0) return {};
  std::string size = std::to_string(frame.width) + " x " + std::to_string(frame.height);
  std::string gaps;
  if (frame.margin) gaps += ", a margin of " + std::to_string(frame.margin);
  if (frame.spacing) gaps += ", a spacing of " + std::to_string(frame.spacing);
  if (frame.count)
    return "room for " + std::to_string(grid.cells()) + " frames of " + size + gaps + ", not " +
           std::to_string(frame.count) + " (--slice)";
  return "not a whole number of " + size + " frames" + gaps + " (--slice)";
}

std::optional<slice_rule> parse_slice_rule(std::string_view text) {
  // The first colon ends the sizes and options, so the glob may hold further colons, and commas
  // too.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return std::nullopt;
  std::string_view form = text.substr(0, colon);
  size_t comma = std::min(form.find(','), form.size());
  std::string_view size = form.substr(0, comma);
  // Splits at the first "x"; a second one lands in the height, which parse_number then refuses.
  size_t x = size.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  std::optional<uint32_t> width = parse_number(size.substr(0, x), 1, 0xFFFF);
  std::optional<uint32_t> height = parse_number(size.substr(x + 1), 1, 0xFFFF);
  if (!width || !height) return std::nullopt;
  slice_rule rule;
  rule.width = uint16_t(*width);
  rule.height = uint16_t(*height);
  bool given[3] = {};
  // `at` stands on the comma before each option, or at the end of the form when none is left. A
  // trailing comma makes an empty part, refused for want of "=".
  for (size_t at = comma; at < form.size();) {
    size_t end = std::min(form.find(',', at + 1), form.size());
    std::string_view part = form.substr(at + 1, end - at - 1);
    at = end;
    size_t equals = part.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view key = part.substr(0, equals);
    int which = key == "count" ? 0 : key == "margin" ? 1 : key == "spacing" ? 2 : -1;
    if (which < 0 || given[which]) return std::nullopt;
    given[which] = true;
    // The least value is 1 for the count and 0 for the other two: a count of 0 stands for no
    // count, so it cannot be given outright.
    std::optional<uint32_t> value = parse_number(part.substr(equals + 1), which == 0, 0xFFFF);
    if (!value) return std::nullopt;
    // The order must match the numbers `which` is given above.
    uint16_t* field[] = {&rule.count, &rule.margin, &rule.spacing};
    *field[which] = uint16_t(*value);
  }
  rule.glob = std::string(text.substr(colon + 1));
  rule.text = std::string(text);
  return rule;
}

const slice_rule* slice_rule_for(std::span<const slice_rule> rules, const input_file& file) {
  std::string_view relative = std::string_view(file.path).substr(file.below);
  for (const slice_rule& rule : rules)
    if (glob_matches(rule.glob, relative)) return &rule;
  return nullptr;
}

std::vector<const slice_rule*> unused_slice_rules(std::span<const slice_rule> rules,
                                                  std::span<const input_file> files) {
  // Marks by position, which the pointer difference gives because slice_rule_for returns a pointer
  // into `rules`. A rule whose files all match an earlier rule counts as unused.
  std::vector<bool> used(rules.size());
  for (const input_file& file : files)
    if (const slice_rule* rule = slice_rule_for(rules, file))
      used[size_t(rule - rules.data())] = true;
  std::vector<const slice_rule*> unused;
  for (size_t k = 0; k < rules.size(); ++k)
    if (!used[k]) unused.push_back(&rules[k]);
  return unused;
}

bool check_frame_count(uint64_t count, std::string* err) {
  if (count <= uint64_t(max_inputs)) return true;
  *err = "Too many subtextures: " + std::to_string(count) +
         " with the frames --slice cuts (SYSTEM.IDX numbers at most " + std::to_string(max_inputs) +
         " subtextures)" + split_hint + "\n";
  return false;
}

uint64_t frame_count(const frame_size& frame, uint32_t width, uint32_t height) {
  return grid_of(frame, width, height).count;
}

uint64_t frames_gapped_area(const frame_size& frame, uint32_t width, uint32_t height) {
  frame_grid grid = grid_of(frame, width, height);
  if (grid.count == 0) return 0;
  // Without a count no frame is cut at the edge, so all have the same area and one product will
  // do.
  if (frame.count == 0) return grid.count * gapped_area(frame.width, frame.height);
  // At most 65535 frames, each as it is cut.
  uint64_t area = 0;
  for (uint64_t k = 0; k < grid.count; ++k) {
    // Frames are numbered along each row, then down. The divisor is not 0, since a count above 0
    // needs at least one column.
    uint32_t column = uint32_t(k % grid.across.frames), row = uint32_t(k / grid.across.frames);
    area += gapped_area(grid.across.cut(column), grid.down.cut(row));
  }
  return area;
}

cut_image cut_sizes(const slice_rule& rule, const input_file& file, uint32_t input, uint32_t width,
                    uint32_t height) {
  cut_image cut;
  // An image that cannot be cut has a count of 0 and gives no frames.
  frame_grid grid = grid_of(rule, width, height);
  cut.frames.reserve(size_t(grid.count));
  for (uint64_t k = 0; k < grid.count; ++k) {
    uint32_t column = uint32_t(k % grid.across.frames), row = uint32_t(k / grid.across.frames);
    cut.frames.push_back(frame_record(file, input, k, uint16_t(grid.across.cut(column)),
                                      uint16_t(grid.down.cut(row))));
    cut.frames.back().frame_x = uint16_t(grid.across.offset(column));
    cut.frames.back().frame_y = uint16_t(grid.down.offset(row));
  }
  return cut;
}

cut_image cut_frames(const decoded_image& image, const slice_rule& rule, const input_file& file,
                     uint32_t input, const colour_settings& colour, bool measure) {
  // Sizes and places come from cut_sizes, so a dry run and a real cut agree on every frame.
  cut_image cut = cut_sizes(rule, file, input, image.width, image.height);
  if (measure) cut.quality.resize(cut.frames.size());
  decoded_image piece;
  for (size_t k = 0; k < cut.frames.size(); ++k) {
    // The piece takes this frame's size before cut_frame is called, which is passed only the
    // offsets besides; edge frames may be smaller than the one before.
    piece.width = cut.frames[k].width;
    piece.height = cut.frames[k].height;
    cut_frame(image, cut.frames[k].frame_x, cut.frames[k].frame_y, piece);
    convert_to_words(cut.frames[k], piece, colour, measure ? &cut.quality[k] : nullptr);
  }
  return cut;
}

}  // namespace texpage
