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

void write_gcz_files(output_set& set, page_buffer pages, int page_count, const console& con,
                     int jobs) {
  progress(con, "Writing out GCZ files ... ");
  assert(pages.page_count >= page_count);
  // The buffer holds each page in its file form already: every page file is
  // compared and staged straight from its span of the buffer, all compared
  // first, so that the free space is known before the first is written.
  // They are staged on `jobs` threads, whose syncs then overlap.
  std::vector<staged_bytes> files;
  for (int k = 0; k < page_count; ++k)
    files.push_back({plan_file(set, page_file_name(k), pages.file(k),
                               "Error opening %s for writing\n"),
                     pages.file(k)});
  stage_files(set, files, jobs);
  pages = page_buffer();
  progress(con, "Done\n");
}

}  // namespace texpage
