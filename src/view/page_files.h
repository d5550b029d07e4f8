// The browser page's style and script (html.cc), kept as files of their own,
// src/view/page.css and src/view/page.js, and built into the program as they
// are (cmake/embed_bytes.cmake makes a source of each).
#pragma once

#include <string_view>

namespace texpage::view {

// The bytes of page.css: the page's <style> element holds them after a
// line break.
std::string_view page_style();

// The bytes of page.js: the page's last <script> element holds them after a
// line break.
std::string_view page_script();

}  // namespace texpage::view
