// The JPEG and WebP readers' fuzz checks and their seeds (written with the
// libraries' own encoders).

#include <memory>
#include <optional>

#include "base/die.h"
#include "checks.h"
#include "input/formats/decode.h"
#include "testing/encoders.h"

namespace texpage::fuzz {
namespace {

using header_check = image_size (*)(std::span<const uint8_t>, const char*);
using decoder = decoded_image (*)(std::span<const uint8_t>, const char*);

std::optional<image_size> header_of(header_check check, std::span<const uint8_t> bytes) {
  try {
    return check(bytes, "fuzz");
  } catch (const fatal_error&) {
    return std::nullopt;
  }
}

bool same(const std::optional<image_size>& a, const std::optional<image_size>& b) {
  return a.has_value() == b.has_value() && (!a || (a->width == b->width && a->height == b->height));
}

// The header check and the decoder agree; the check on the start a header
// pass reads (4 KiB, or on as far as `needs` asks) agrees with the check on
// the whole file.
std::string check_coded(std::span<const uint8_t> bytes, header_check check, decoder decode,
                        size_t (*needs)(std::span<const uint8_t>)) {
  exact_copy copy(bytes);
  std::span<const uint8_t> file = copy.bytes();
  std::optional<image_size> size = header_of(check, file);
  std::span<const uint8_t> start = file.first(std::min<size_t>(file.size(), 4096));
  while (needs && start.size() < file.size()) {
    size_t more = needs(start);
    if (more <= start.size()) break;
    start = file.first(std::min(file.size(), std::max(more, 2 * start.size())));
  }
  if (!same(header_of(check, start), size)) return "the start's header differs from the file's";
  decoded_image image;
  try {
    image = decode(file, "fuzz");
  } catch (const fatal_error&) {
    return "";  // refused; the header may still be sound
  }
  if (std::string fault =
          check_decoded_size(size ? &size->width : nullptr, size ? &size->height : nullptr, image);
      !fault.empty())
    return fault;
  return "";
}

}  // namespace

std::string check_jpeg(std::span<const uint8_t> bytes) {
  return check_coded(bytes, check_jpeg_header, decode_jpeg, jpeg_header_needs);
}

std::string check_webp(std::span<const uint8_t> bytes) {
  return check_coded(bytes, check_webp_header, decode_webp, nullptr);
}

std::vector<std::vector<uint8_t>> jpeg_seeds() {
  testing::words_image picture = testing::test_picture(9, 7, false);
  std::vector<std::vector<uint8_t>> seeds;
  for (const testing::jpeg_options& options : std::initializer_list<testing::jpeg_options>{
           {}, {.grey = true}, {.progressive = true}, {.cmyk = true}, {.arithmetic = true}})
    seeds.push_back(testing::encode_jpeg(picture, options));
  return seeds;
}

std::vector<std::vector<uint8_t>> webp_seeds() {
  testing::words_image picture = testing::test_picture(9, 7, true);
  return {testing::encode_webp(testing::test_picture(9, 7, false), false),
          testing::encode_webp(picture, false), testing::encode_webp(picture, true),
          testing::encode_webp_animation({picture, testing::test_picture(9, 7, false)})};
}

}  // namespace texpage::fuzz
