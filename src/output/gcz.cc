// Writing the page files: each page of the buffer, already in its file form
// (pages/pages.h), through the output set.

#include <cassert>

#include "base/pool.h"
#include "output/output.h"

namespace texpage {

namespace {

const char* const page_open_failure = "Error opening %s for writing\n";

}  // namespace

std::vector<size_t> plan_gcz_files(output_set& set, const page_buffer& pages, int page_count) {
  assert(pages.page_count >= page_count);
  // The buffer holds each page in its file form already: every page file is
  // compared and written straight from its span of the buffer.
  std::vector<size_t> files;
  for (int k = 0; k < page_count; ++k)
    files.push_back(plan_file(set, page_file_name(k), pages.file(k), page_open_failure));
  return files;
}

void write_gcz_files(output_set& set, std::span<const size_t> files, int jobs) {
  // Written on `jobs` threads; their syncs then overlap.
  die_on(
      for_each_in_order(files.size(), jobs, 1, [&](size_t j) { write_temporary(set, files[j]); }));
  finish_files(set, files, jobs);
}

}  // namespace texpage
