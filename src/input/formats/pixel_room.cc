// The storage of decoded images, kept from one image to the next.
//
// A thread decodes image after image and converts each to words before the
// next: the storage of one is taken again for the next rather than freed
// and allocated anew. Fresh memory costs a page fault on every 4 KiB first
// touched (and the allocator hands a large block back to the system when it
// is freed), so decoding 52 images of 500 x 500 on one thread into new
// storage each time took 10,800 of a whole run's 11,700 faults.

#include <new>

#include "base/die.h"
#include "input/formats/decode.h"

namespace texpage {
namespace {

// The largest storage the thread gave back and has not taken again.
thread_local std::vector<uint32_t> kept;

}  // namespace

void allocate_pixels(decoded_image& image, const char* path) {
  size_t count = size_t(image.width) * image.height;
  try {
    if (kept.capacity() >= count && image.pixels.capacity() < count) image.pixels.swap(kept);
    image.pixels.assign(count, 0);
  } catch (const std::bad_alloc&) {
    die("%s: Not enough memory for a %u x %u image\n", path, unsigned(image.width),
        unsigned(image.height));
  }
}

void give_back_pixels(decoded_image& image) {
  if (image.pixels.capacity() > kept.capacity()) kept.swap(image.pixels);
  image.pixels = std::vector<uint32_t>();
}

void drop_kept_pixels() {
  kept = std::vector<uint32_t>();
}

}  // namespace texpage
