// The HTML sketch of the arrangement on standard output.

#include <string>

#include "arrange/arrange.h"

namespace texpage {
namespace {

// A name as HTML text: the five characters that markup gives a meaning are
// written as character references, every other byte as it is.
void put_html_text(const std::string& text, std::FILE* out) {
  for (char c : text) {
    switch (c) {
      case '&': std::fputs("&amp;", out); break;
      case '<': std::fputs("&lt;", out); break;
      case '>': std::fputs("&gt;", out); break;
      case '"': std::fputs("&quot;", out); break;
      case '\'': std::fputs("&#39;", out); break;
      default: std::fputc(c, out);
    }
  }
}

}  // namespace

void write_sketch(std::span<const subtexture> subs, std::FILE* out) {
  std::fputs("<style>div { font-size: 8px; position: absolute; background-color: #77f; }</style>\n",
             out);
  for (const subtexture& s : subs) {
    std::fprintf(out, "<div style='left: %u; top: %u; width: %u; height: %u'>", unsigned(s.x),
                 unsigned(s.y), unsigned(s.width), unsigned(s.height));
    put_html_text(s.name, out);
    std::fputs("</div>\n", out);
  }
}

}  // namespace texpage
