// Writing the page files: each page of the buffer, already in its file form
// (pages/pages.h), through the output set.

#include <cassert>

#include "base/pool.h"
#include "output/output.h"

namespace texpage {

namespace {

const char* const page_open_failure = "Error opening %s for writing\n";

}  // namespace

void write_gcz_files(output_set& set, page_buffer pages, int page_count, const console& con,
                     int jobs) {
  progress(con, "Writing out GCZ files ... ");
  assert(pages.page_count >= page_count);
  // The buffer holds each page in its file form already: every page file is
  // compared and written straight from its span of the buffer, all compared
  // first, so that the free space is known before the first is written.
  // They are written on `jobs` threads, and their syncs then overlap.
  std::vector<size_t> files;
  for (int k = 0; k < page_count; ++k)
    files.push_back(plan_file(set, page_file_name(k), pages.file(k), page_open_failure));
  die_on(
      for_each_in_order(files.size(), jobs, 1, [&](size_t j) { write_temporary(set, files[j]); }));
  finish_files(set, files, jobs);
  pages = page_buffer();
  progress(con, "Done\n");
}

}  // namespace texpage
