// Text put into HTML, the sketch's and the viewer's page alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace texpage {

// Appends `text` as HTML text or as the value of a quoted attribute: the
// five characters that markup gives a meaning (& < > " ') as character
// references, every other byte as it is; with `control_references`, also
// the control characters 00-1F and 7F, as "&#13;": a raw one is an error in
// HTML, and a raw CR would be read as LF.
inline void append_html_text(std::string& out, std::string_view text,
                             bool control_references = false) {
  auto is_control = [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; };
  size_t at = 0;
  while (at < text.size()) {
    size_t plain = at;
    for (; plain < text.size(); ++plain) {
      char c = text[plain];
      if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' ||
          (control_references && is_control(c)))
        break;
    }
    out.append(text, at, plain - at);
    if (plain == text.size()) return;
    switch (char c = text[plain]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += "&#" + std::to_string(int(c)) + ";";
    }
    at = plain + 1;
  }
}

}  // namespace texpage
