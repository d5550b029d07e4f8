// GCZ page files: every page image stored with plain groups (layout in
// base/format.h).

#include <cassert>
#include <cstring>

#include "base/byte_order.h"
#include "base/files.h"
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

void write_gcz_files(const std::string& outdir, page_buffer pages, int page_count,
                     const console& con) {
  progress(con, "Writing out GCZ files ... ");
  assert(pages.size() >= size_t(page_count) * gc_page_size);
  for (int k = 0; k < page_count; ++k) {
    std::span<const uint8_t> page(pages.data() + size_t(k) * gc_page_size, gc_page_size);
    store_file(page_file_path(outdir, k), gcz_file_bytes(page), "Error opening %s for writing\n");
  }
  pages = page_buffer();
  progress(con, "Done\n");
}

}  // namespace texpage
