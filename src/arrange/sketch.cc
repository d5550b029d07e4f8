// The HTML sketch of the arrangement on standard output.

#include <string>
#include <string_view>

#include "arrange/arrange.h"
#include "base/html_text.h"

namespace texpage {
namespace {

void append_number(std::string& text, unsigned value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text += digits[--count];
}

// The sketch, handed to `put` in pieces of about 64 KiB.
template <typename Put>
void make_sketch(std::span<const subtexture> subs, std::span<const uint32_t> order, Put&& put) {
  put(std::string_view(
      "<style>div { font-size: 8px; position: absolute; background-color: #77f; }</style>\n"));
  // Each line is
  //   <div style='left: X; top: Y; width: W; height: H'>NAME</div>
  // gathered and written in large pieces.
  std::string text;
  // The records come in height order, scattered over memory: each is
  // fetched a few lines ahead.
  constexpr size_t ahead = 8;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + ahead < order.size()) __builtin_prefetch(&subs[order[i + ahead]]);
    const subtexture& s = subs[order[i]];
    text += "<div style='left: ";
    append_number(text, s.x);
    text += "; top: ";
    append_number(text, s.y);
    text += "; width: ";
    append_number(text, s.width);
    text += "; height: ";
    append_number(text, s.height);
    text += "'>";
    // The name up to its first zero byte, as a C string prints.
    append_html_text(text, std::string_view(s.name.c_str()));
    text += "</div>\n";
    if (text.size() >= (size_t(1) << 16)) {
      put(std::string_view(text));
      text.clear();
    }
  }
  put(std::string_view(text));
}

}  // namespace

void write_sketch(std::span<const subtexture> subs, std::span<const uint32_t> order,
                  std::FILE* out) {
  make_sketch(subs, order,
              [&](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), out); });
}

std::string sketch_text(std::span<const subtexture> subs, std::span<const uint32_t> order) {
  std::string text;
  make_sketch(subs, order, [&](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace texpage
