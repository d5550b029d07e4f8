// The storage of decoded images, kept from one image to the next.
//
// A thread decodes image after image and converts each to words before the
// next: the storage of one is taken again for the next rather than freed
// and allocated anew. Fresh memory costs a page fault on every 4 KiB first
// touched (and the allocator hands a large block back to the system when it
// is freed), so decoding 52 images of 500 x 500 on one thread into new
// storage each time took 10,800 of a whole run's 11,700 faults.

#include <new>

#include "input/formats/decode.h"

namespace texpage {

maybe_failure allocate_pixels(decoded_image& image, const char* path, pixel_cache* cache) {
  size_t count = size_t(image.width) * image.height;
  try {
    if (cache && cache->kept.capacity() >= count && image.pixels.capacity() < count)
      image.pixels.swap(cache->kept);
    image.pixels.assign(count, 0);
  } catch (const std::bad_alloc&) {
    return no_memory_for(path, image.width, image.height);
  }
  return std::nullopt;
}

void give_back_pixels(decoded_image& image, pixel_cache& cache) {
  if (image.pixels.capacity() > cache.kept.capacity()) cache.kept.swap(image.pixels);
  image.pixels = std::vector<uint32_t>();
}

}  // namespace texpage
