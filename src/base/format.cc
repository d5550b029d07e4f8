/*
 * Builds the names of the output files and recognises them by spelling out each candidate and
 * comparing, so A.gcz or 0a.gcz does not pass for a.gcz.
 */
#include "base/format.h"

#include <charconv>

namespace texpage {

std::string page_file_name(int page) {
  // Room for any 32-bit int in base 16, sign included, so to_chars cannot run out of space; page
  // 10 gives "a".
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, page, 16).ptr;
  return std::string(digits, end) + ".gcz";
}

std::string page_file_path(const std::string& outdir, int page) {
  return outdir + "/" + page_file_name(page);
}

std::string index_file_path(const std::string& outdir) {
  return outdir + "/" + index_file_name;
}

std::string target_path(const std::string& outdir, int page) {
  return "/sys/" + page_file_path(outdir, page);
}

bool is_output_file_name(const std::string& name) {
  if (name == index_file_name) return true;
  for (int k = 0; k < max_pages; ++k)
    if (name == page_file_name(k)) return true;
  return false;
}

bool is_page_file_name(const std::string& name) {
  for (int k = 0; k < max_page_file_names; ++k)
    if (name == page_file_name(k)) return true;
  return false;
}

}  // namespace texpage
