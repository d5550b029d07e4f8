// A PNG writer for pictures too large for one thread (--png's atlas): the
// rows are cut into bands of png_band_rows, and each band is filtered and
// deflated on a thread of its own, as parallel gzip tools compress a file.
//
// Each band is a raw deflate stream of its own (no dictionary carried over)
// ended on a byte boundary with a sync flush, the last band with the final
// block; joined, they are the one zlib stream of the image data, whose
// Adler-32 is that of every band's combined. Every band is its own IDAT
// chunk. The filter of each row is chosen as libpng chooses it (the least
// sum of the filtered bytes taken as signed), from the row above in the
// picture whichever band it lies in, so the pixels and filters are those
// of a one-thread encode; only the deflate streams differ. The bytes are
// the same for every number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "view/pictures.h"

namespace texpage::view {

constexpr size_t png_band_rows = 128;

// The PNG file of `p` (8-bit RGBA, with an sRGB chunk as libpng's
// simplified writer gives) encoded on `jobs` threads; nothing when zlib
// fails or there is no memory for it (`why` then says why).
std::optional<std::vector<uint8_t>> encode_png_in_bands(const picture& p, int jobs,
                                                        std::string* why = nullptr);

}  // namespace texpage::view
