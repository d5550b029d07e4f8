// GCZ page files.
//
// Page k of the page buffer goes to "OUTDIR/K.gcz", K being k in lower-case
// hexadecimal without leading zeros (0.gcz ... 9.gcz, a.gcz, ...). Every page
// file is 2359327 bytes, whatever the page holds:
//
//   offset      size  content
//   0           4     exsize: 2097176 (0x00200018), little-endian: 18 00 20 00
//   4 + 9g      1     flag byte of group g, always 0xFF (g = 0 ... 262146)
//   5 + 9g      8     bytes 8g to 8g + 7 of the page image, unchanged
//
// The 262147 groups cover the 2097176-byte page image exactly. Byte b of the
// page image lies at file offset 5 + 9 * (b / 8) + b % 8. The first 32 bytes
// of every page file, groups set apart by bars:
//
//   18 00 20 00 | FF 47 43 20 00 00 20 00 18 | FF 00 00 00 00 04 00 04 00 |
//   FF 00 00 00 00 00 20 00 00 | FF ...

#include <cassert>
#include <charconv>
#include <cstring>

#include "main/byte_order.h"
#include "output/output.h"
#include "output/store_file.h"

namespace texpage {

std::string page_file_name(int page) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, page, 16).ptr;
  return std::string(digits, end) + ".gcz";
}

std::string page_file_path(const std::string& outdir, int page) {
  return outdir + "/" + page_file_name(page);
}

std::string target_path(const std::string& outdir, int page) {
  return "/sys/" + page_file_path(outdir, page);
}

std::vector<uint8_t> gcz_file_bytes(std::span<const uint8_t> page) {
  std::vector<uint8_t> file(gcz_file_size);
  put_le32(file.data(), gcz_exsize);
  uint8_t* group = file.data() + 4;
  for (size_t g = 0; g < gcz_groups; ++g, group += 9) {
    group[0] = 0xFF;
    std::memcpy(group + 1, page.data() + 8 * g, 8);
  }
  return file;
}

void write_gcz_files(const std::string& outdir, page_buffer pages, int page_count,
                     const console& con) {
  std::fputs("Writing out GCZ files ... ", con.err);
  assert(pages.size() >= size_t(page_count) * gc_page_size);
  for (int k = 0; k < page_count; ++k) {
    std::span<const uint8_t> page(pages.data() + size_t(k) * gc_page_size, gc_page_size);
    store_file(page_file_path(outdir, k), gcz_file_bytes(page), "Error opening %s for writing\n");
  }
  pages = page_buffer();
  std::fputs("Done\n", con.err);
}

}  // namespace texpage
