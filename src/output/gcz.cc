// GCZ page files: every page image stored with plain groups (layout in
// base/format.h).

#include <cassert>
#include <cstring>

#include "base/byte_order.h"
#include "output/output.h"

namespace texpage {

std::vector<uint8_t> gcz_file_bytes(std::span<const uint8_t> page) {
  assert(page.size() == gc_page_size);
  std::vector<uint8_t> file(gcz_file_size);
  put_le32(file.data(), gcz_exsize);
  for (size_t g = 0; g < gcz_groups; ++g) {
    uint8_t* group = file.data() + gcz_flag_offset(g);
    group[0] = gcz_plain_flag;
    std::memcpy(group + 1, page.data() + gcz_group_data * g, gcz_group_data);
  }
  return file;
}

namespace {

const char* const page_open_failure = "Error opening %s for writing\n";

}  // namespace

ahead_files plan_pages_ahead(output_set& set, int page_count, uint64_t index_size) {
  std::vector<std::string> names;
  for (int k = 0; k < page_count; ++k) names.push_back(page_file_name(k));
  return plan_ahead(set, names, gcz_file_size, index_size, page_open_failure);
}

void write_gcz_files(output_set& set, page_buffer pages, int page_count, const console& con,
                     int jobs, ahead_files* ahead) {
  progress(con, "Writing out GCZ files ... ");
  assert(pages.page_count >= page_count);
  if (ahead && ahead->active) {
    stage_ahead(set, *ahead, jobs);
    pages = page_buffer();
    progress(con, "Done\n");
    return;
  }
  // The buffer holds each page in its file form already: every page file is
  // compared and staged straight from its span of the buffer, all compared
  // first, so that the free space is known before the first is written.
  // They are staged on `jobs` threads, whose syncs then overlap.
  std::vector<staged_bytes> files;
  for (int k = 0; k < page_count; ++k)
    files.push_back({plan_file(set, page_file_name(k), pages.file(k), page_open_failure),
                     pages.file(k)});
  stage_files(set, files, jobs);
  pages = page_buffer();
  progress(con, "Done\n");
}

}  // namespace texpage
