// What the expansion keeps of each list it read, across the expansions of a
// run (expand.h's kept_lists): the expansion's own, and the tests' that
// check how little of a list it holds.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "input/paths/expand.h"

namespace texpage {

struct closes_file {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct list_line {
  size_t end;     // where the line ends in list_text::paths
  size_t number;  // its line number in the list, for messages
};
struct list_text {
  std::string paths;             // the non-empty lines read, one after the other
  std::vector<list_line> lines;  // where each ends
  std::string buffer;            // bytes read past them from `at` on
  size_t at = 0;
  size_t lines_read = 0;                         // empty ones too
  std::unique_ptr<std::FILE, closes_file> file;  // a list file, until read to its end
  std::FILE* rest = nullptr;                     // what the rest is read from; null at the end
  std::string failure;  // what reading on met, said again when an expansion gets there
};
struct list_texts {
  std::vector<list_text> read;
  size_t next = 0;
};

}  // namespace texpage
