// The SYSTEM.IDX index.
//
// n subtextures (in name order), P pages (at most 13), every number
// little-endian. Positions recorded in the file count from offset 4: a
// recorded position v means file offset v + 4.
//
//   offset        size       content
//   0             4          8n + 448: length of the first block (offsets 4 to 8n + 451)
//   4             2          20: position of page-name slot 0 (offset 24)
//   6             2          P: number of page-name slots
//   8             4          440: position of the rectangle table (offset 444)
//   12            4          8n + 448: position of the name-list length (offset 8n + 452)
//   16            8          zero
//   24 + 32k      32         slot k (k < P): "/sys/OUTDIR/K.gcz", K hexadecimal, then
//                            zero bytes; at most 31 characters and always one zero
//   24 + 32P      420 - 32P  zero (offsets 440 to 443 lie behind a 13th slot)
//   444 + 8i      8          rectangle i: x, y, width, height, 16 bits each
//   444 + 8n      8          zero: end of the rectangle table
//   8n + 452      4          L: length of the name list in bytes
//   8n + 456      L          name list: for each subtexture i, its name, a zero
//                            byte, then i in 16 bits (name length + 3 bytes)
//
// The file is 8n + 456 + L bytes long. Two subtextures a (100 x 8 at 0, 33)
// and bb (1000 x 32 at 0, 0) in out/ give 481 bytes:
//
//   0    D0 01 00 00  14 00 01 00  B8 01 00 00  D0 01 00 00  8 x 00
//   24   "/sys/out/0.gcz", 18 x 00, then 388 x 00 up to offset 443
//   444  00 00 21 00 64 00 08 00   00 00 00 00 E8 03 20 00   8 x 00
//   468  09 00 00 00  61 00 00 00  62 62 00 01 00

#include <algorithm>
#include <cassert>
#include <cstring>

#include "arrange/arrange.h"
#include "main/byte_order.h"
#include "output/output.h"
#include "output/store_file.h"

namespace texpage {
namespace {

constexpr size_t slot_offset = 24;
constexpr size_t slot_size = 32;
constexpr size_t rectangle_offset = 444;

}  // namespace

std::vector<uint8_t> system_idx_bytes(const std::string& outdir, std::span<const subtexture> subs,
                                      int page_count) {
  assert(page_count >= 0 && page_count <= max_pages);
  assert(subs.size() <= 65535);
  size_t n = subs.size();
  size_t names_length = 0;
  for (const subtexture& sub : subs) names_length += sub.name.size() + 3;
  size_t first_block = 8 * n + 448;
  std::vector<uint8_t> file(8 * n + 456 + names_length);
  uint8_t* bytes = file.data();

  put_le32(bytes + 0, uint32_t(first_block));
  put_le16(bytes + 4, 20);
  put_le16(bytes + 6, uint16_t(page_count));
  put_le32(bytes + 8, 440);
  put_le32(bytes + 12, uint32_t(first_block));

  for (int k = 0; k < page_count; ++k) {
    std::string text = target_path(outdir, k);
    std::memcpy(bytes + slot_offset + slot_size * size_t(k), text.data(),
                std::min(text.size(), slot_size - 1));
  }

  uint8_t* rectangle = bytes + rectangle_offset;
  for (const subtexture& sub : subs) {
    put_le16(rectangle + 0, sub.x);
    put_le16(rectangle + 2, sub.y);
    put_le16(rectangle + 4, sub.width);
    put_le16(rectangle + 6, sub.height);
    rectangle += 8;
  }
  // The terminator's eight zero bytes are already there.

  put_le32(bytes + 8 * n + 452, uint32_t(names_length));
  uint8_t* entry = bytes + 8 * n + 456;
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = subs[i].name;
    std::memcpy(entry, name.data(), name.size());
    entry[name.size()] = 0;
    put_le16(entry + name.size() + 1, uint16_t(i));
    entry += name.size() + 3;
  }
  return file;
}

void write_system_idx(const std::string& outdir, std::vector<subtexture> subs, int page_count,
                      const console& con) {
  std::fputs("Creating SYSTEM.IDX ... ", con.err);
  store_file(outdir + "/SYSTEM.IDX", system_idx_bytes(outdir, subs, page_count),
             "%s: Could not open for writing\n");
  std::fputs("Done\n", con.err);
  subs = std::vector<subtexture>();
}

}  // namespace texpage
