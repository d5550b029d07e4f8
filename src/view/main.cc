#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "view/html.h"
#include "view/view.h"

int main(int argc, char** argv) {
  // Writes past the file-size limit fail (and are reported) rather than
  // ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // --html=FILE (or --html FILE): the page for a browser, see view/html.h.
  std::vector<const char*> rest;
  std::string html_path;
  bool html = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (i > 0 && arg.starts_with("--html=")) {
      html = true;
      html_path = arg.substr(7);
    } else if (i > 0 && arg == "--html" && i + 1 < argc) {
      html = true;
      html_path = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (html)
    return texpage::view::html_main(html_path, int(rest.size()), rest.data(), stdout, stderr);
  return texpage::view::view_main(argc, argv, stdout, stderr);
}
