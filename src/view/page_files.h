// The browser page's style and scripts (html.cc), kept as files of their own,
// src/view/page.css, page.js and sets.js, and built into the program as they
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

// The bytes of sets.js: the chooser of a collection's page, in a <script>
// element of its own before the page's script.
std::string_view sets_script();

}  // namespace texpage::view
