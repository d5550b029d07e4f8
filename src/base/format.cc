#include "base/format.h"

#include <charconv>

namespace texpage {

std::string page_file_name(int page) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, page, 16).ptr;
  return std::string(digits, end) + ".gcz";
}

std::string page_file_path(const std::string& outdir, int page) {
  return outdir + "/" + page_file_name(page);
}

std::string index_file_path(const std::string& outdir) { return outdir + "/" + index_file_name; }

std::string target_path(const std::string& outdir, int page) {
  return "/sys/" + page_file_path(outdir, page);
}

}  // namespace texpage
