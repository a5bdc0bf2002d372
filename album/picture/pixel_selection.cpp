/*
 * Maps each copy pixel to one photo pixel: the constructor fixes the photo column of every copy
 * column once, and SelectRow copies three bytes per column from the photo row the caller picks,
 * looking each index up in the palette when one is given.
 */
#include "album/picture/pixel_selection.h"

#include <cstddef>

namespace zenfo {

PixelSelection::PixelSelection(int photoWidth, int photoHeight, int width, int height)
    : columns_(static_cast<std::size_t>(width)), photoHeight_(photoHeight), height_(height) {
    for (int x = 0; x < width; ++x) {
        // The product is taken in 64 bits, then truncated; for a 1000-pixel photo column and
        // 300-pixel copy, x = 299 gives 996, so every column stays below photoWidth.
        columns_[x] = static_cast<int>(std::int64_t{x} * photoWidth / width);
    }
}

void PixelSelection::SelectRow(const std::uint8_t* photoRow, const Palette* palette,
                               std::uint8_t* out) const {
    if (palette != nullptr) {
        for (int column : columns_) {
            // Any byte indexes one of the palette's 256 entries.
            const auto& colour = (*palette)[photoRow[column]];
            out[0] = colour[0];
            out[1] = colour[1];
            out[2] = colour[2];
            out += 3;
        }
    } else {
        for (int column : columns_) {
            const std::uint8_t* pixel =
                photoRow + std::size_t{3} * static_cast<std::size_t>(column);
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
            out += 3;
        }
    }
}

}  // namespace zenfo
