// Pixel selection: which pixel of a photo each pixel of a scaled copy takes. The raster scaler
// (DrawScaled) and the workers' streaming scaler both select through this one rule, so that a
// copy comes out the same to the byte whichever of them made it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zenfo {

// A colour map with an entry for every index a pixel can hold, so that any index is defined
// (entries the photo does not use stay black).
using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

// Nearest neighbour without mixing: copy column x takes photo column x * W / w and copy row y
// photo row y * H / h (W x H the photo, w x h the copy; products in 64 bits, truncating).
class PixelSelection {
  public:
    PixelSelection() = default;
    // For a photo and a copy of positive sizes; std::bad_alloc when its column map cannot be had.
    PixelSelection(int photoWidth, int photoHeight, int width, int height);

    int Width() const { return static_cast<int>(columns_.size()); }
    int Height() const { return height_; }
    // The photo row that copy row y takes.
    int PhotoRow(int y) const { return static_cast<int>(std::int64_t{y} * photoHeight_ / height_); }
    // The photo column that copy column x takes.
    int PhotoColumn(int x) const { return columns_[static_cast<std::size_t>(x)]; }
    // Fills one copy row (Width() pixels of red, green and blue) from the photo row it takes:
    // 3 bytes a pixel, or with a palette one index into it a pixel.
    void SelectRow(const std::uint8_t* photoRow, const Palette* palette, std::uint8_t* out) const;

  private:
    std::vector<int> columns_;  // the photo column of each copy column
    int photoHeight_ = 0;
    int height_ = 0;
};

}  // namespace zenfo
