#include "base/format.h"

#include <charconv>
#include <cstring>
#include <regex>
#include <string_view>

namespace texpage {

std::string page_file_name(int page) {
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

std::optional<temporary_name> split_temporary_file_name(const std::string& name) {
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!name.starts_with(temporary_file_prefix)) return std::nullopt;
  size_t last = name.rfind('.');
  size_t middle =
      last == std::string::npos || last == 0 ? std::string::npos : name.rfind('.', last - 1);
  size_t head = std::strlen(temporary_file_prefix);
  if (middle == std::string::npos || middle <= head) return std::nullopt;
  temporary_name parts{name.substr(head, middle - head), name.substr(middle + 1, last - middle - 1),
                       name.substr(last + 1)};
  if (!digits(parts.pid) || !digits(parts.attempt) ||
      parts.final_name.find('/') != std::string::npos)
    return std::nullopt;
  return parts;
}

bool is_page_file_name(const std::string& name) {
  for (int k = 0; k < max_page_file_names; ++k)
    if (name == page_file_name(k)) return true;
  return false;
}

bool is_temporary_file_name(const std::string& name) {
  if (name.find('/') != std::string::npos) return false;
  if (name.starts_with(temporary_file_prefix))
    return name.size() > std::strlen(temporary_file_prefix);
  static const std::regex earlier(R"(\.(.+)\.tmp-[0-9]+-[0-9]+)");
  std::smatch match;
  return std::regex_match(name, match, earlier) && is_output_file_name(match[1].str());
}

}  // namespace texpage
