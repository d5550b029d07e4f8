// Image formats texpage knows by their first bytes but does not read, so
// that such a file is named for what it is rather than refused as a TGA
// file it never was.

#include <cstring>

#include "base/byte_order.h"
#include "input/formats/decode.h"
#include "input/formats/formats.h"
#include "input/formats/readers.h"

namespace texpage {
namespace {

bool starts_with(std::span<const uint8_t> start, const char* magic, size_t length, size_t at = 0) {
  return start.size() >= at + length && std::memcmp(start.data() + at, magic, length) == 0;
}

// An ISO base media file (AVIF, HEIF): a box "ftyp" first, with its brand.
const char* media_file(std::span<const uint8_t> start) {
  if (!starts_with(start, "ftyp", 4, 4) || start.size() < 12) return nullptr;
  for (const char* brand : {"avif", "avis"})
    if (starts_with(start, brand, 4, 8)) return "An AVIF image";
  for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
    if (starts_with(start, brand, 4, 8)) return "A HEIF image";
  return nullptr;
}

// ICO: 0, 1 (an icon), the count of images, then 16 bytes for each: width,
// height, colours, 0, planes (0 or 1), bits a pixel, the image's bytes and
// where they start, past the entries. (A cursor's 0, 2 would be a TGA
// file's start: no colour map, image type 2.)
bool is_ico(std::span<const uint8_t> s) {
  if (s.size() < 22 || get_le16(&s[0]) != 0 || get_le16(&s[2]) != 1) return false;
  uint16_t count = get_le16(&s[4]), planes = get_le16(&s[10]), bits = get_le16(&s[12]);
  return count > 0 && s[9] == 0 && planes <= 1 &&
         (bits == 0 || bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
          bits == 32) &&
         get_le32(&s[18]) >= 6 + 16 * uint32_t(count);
}

// PCX: 0x0A, a version (0, 2 to 5), run-length encoding 1, 1 to 8 bits.
bool is_pcx(std::span<const uint8_t> s) {
  return s.size() >= 4 && s[0] == 0x0A && (s[1] == 0 || (s[1] >= 2 && s[1] <= 5)) && s[2] == 1 &&
         (s[3] == 1 || s[3] == 2 || s[3] == 4 || s[3] == 8);
}

// PBM, PGM, PPM, PAM: "P1" to "P7" and a white space.
bool is_netpbm(std::span<const uint8_t> s) {
  return s.size() >= 3 && s[0] == 'P' && s[1] >= '1' && s[1] <= '7' &&
         (s[2] == ' ' || s[2] == '\t' || s[2] == '\n' || s[2] == '\r');
}

struct signature {
  const char* magic;
  size_t length;
  size_t at;
  const char* what;
};

const signature signatures[] = {
    {"II*\0", 4, 0, "A TIFF image"},
    {"MM\0*", 4, 0, "A TIFF image"},
    {"II+\0", 4, 0, "A TIFF image"},  // BigTIFF
    {"MM\0+", 4, 0, "A TIFF image"},
    {"8BPS", 4, 0, "A PSD image"},
    {"gimp xcf ", 9, 0, "An XCF image"},
    {"qoif", 4, 0, "A QOI image"},
    {"DDS ", 4, 0, "A DDS texture"},
    {"\xABKTX 11\xBB", 8, 0, "A KTX texture"},
    {"\xABKTX 20\xBB", 8, 0, "A KTX2 texture"},
    {"\x76\x2F\x31\x01", 4, 0, "An OpenEXR image"},
    {"\xFF\x0A", 2, 0, "A JPEG XL image"},
    {"\0\0\0\x0CJXL \r\n\x87\n", 12, 0, "A JPEG XL image"},
    {"\0\0\0\x0CjP  \r\n\x87\n", 12, 0, "A JPEG 2000 image"},
    {"\xFF\x4F\xFF\x51", 4, 0, "A JPEG 2000 image"},
    {"#?RADIANCE", 10, 0, "A Radiance HDR image"},
    {"#?RGBE", 6, 0, "A Radiance HDR image"},
    {"ILBM", 4, 8, "An IFF ILBM image"},
    {"PBM ", 4, 8, "An IFF ILBM image"},
};

}  // namespace

const char* unread_format(std::span<const uint8_t> start) {
  for (const signature& s : signatures)
    if (starts_with(start, s.magic, s.length, s.at) && (s.at != 8 || starts_with(start, "FORM", 4)))
      return s.what;
  if (const char* what = media_file(start)) return what;
  if (is_ico(start)) return "An ICO image";
  if (is_pcx(start)) return "A PCX image";
  if (is_netpbm(start)) return "A Netpbm image";
  return nullptr;
}

namespace {

// Every check refuses such content, naming the format.
read_failure refuse_unread(std::span<const uint8_t> bytes, const char* path) {
  return failure(failure_kind::unsupported, "%s: %s, which texpage does not read (it reads %s)\n",
                 path, unread_format(bytes), format_names().c_str());
}
outcome<image_size> unread_header(std::span<const uint8_t> bytes, const char* path,
                                  const size_limits&) {
  return refuse_unread(bytes, path);
}
outcome<decoded_image> unread_decode(std::span<const uint8_t> bytes, const char* path,
                                     const size_limits&, pixel_cache*) {
  return refuse_unread(bytes, path);
}
bool unread_content(std::span<const uint8_t> start) {
  return unread_format(start) != nullptr;
}

}  // namespace

const image_format unread_row = {"unread", {}, unread_content, unread_header, unread_decode, ""};

}  // namespace texpage
