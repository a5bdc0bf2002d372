// Makes the album's default copies (128 and 512 boxes, a display of 24 bits) of each photo named,
// as a run does without a window, from a whole decode or from one narrowed to the rows the copies
// select, for bench/bench.sh to time; or checks that both give the same copies.
//   zenfo-copy-decode whole|narrowed|check PHOTO...
// check prints, for each photo, whether its copies are the same, the share of its rows skipped and
// the CPU time of each way (best of five), and fails when any copy differs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "album/picture/jpeg_codec.h"
#include "album/picture/picture.h"
#include "album/run/memory_budget.h"

namespace {

using zenfo::BoxSize;
using zenfo::DecodedRaster;
using zenfo::RgbRaster;

struct Copies {
    std::vector<std::vector<std::uint8_t>> Encoded;
    std::size_t Rows = 0;     // the photo's stored rows
    std::size_t Skipped = 0;  // of which the decode skipped
};

// The copies of a photo, made from a raster as the one-thread run makes them; storage is the
// pixels of the previous raster, decoded into again as a run does.
Copies MakeCopies(const std::vector<std::uint8_t>& data, bool narrowed,
                  std::vector<std::uint8_t>& storage) {
    zenfo::detail::PreparedDecode decode(data, zenfo::kDefaultDisplayDepth);
    const zenfo::detail::JpegHeader& header = decode.Header();
    const std::vector<BoxSize> sizes = {zenfo::FitToBox(header.Width, header.Height, 128),
                                        zenfo::FitToBox(header.Width, header.Height, 512)};
    Copies copies;
    copies.Rows = static_cast<std::size_t>(header.Orientation >= 5 ? header.Width : header.Height);
    if (narrowed) copies.Skipped = decode.SelectFor(sizes);
    DecodedRaster raster = decode.Decode(zenfo::DefaultMemoryLimit(), std::move(storage));
    for (const BoxSize& size : sizes) {
        RgbRaster bitmap;
        bitmap.Width = size.Width;
        bitmap.Height = size.Height;
        zenfo::DrawScaled(raster, bitmap);
        copies.Encoded.push_back(zenfo::EncodeJpeg(bitmap));
    }
    storage = std::move(raster.Pixels);
    return copies;
}

// The least CPU time of five runs of work: the machine may be shared.
double Seconds(const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const std::clock_t start = std::clock();
        work();
        best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 3 || (mode != "whole" && mode != "narrowed" && mode != "check")) {
        std::fprintf(stderr, "usage: zenfo-copy-decode whole|narrowed|check PHOTO...\n");
        return 2;
    }
    std::vector<std::uint8_t> storage;
    int differing = 0;
    double wholeTotal = 0;
    double narrowedTotal = 0;
    try {
        for (int i = 2; i < argc; ++i) {
            const std::vector<std::uint8_t> data = zenfo::ReadPhotoFile(argv[i]);
            if (mode != "check") {
                MakeCopies(data, mode == "narrowed", storage);
                continue;
            }
            const Copies whole = MakeCopies(data, false, storage);
            const Copies narrowed = MakeCopies(data, true, storage);
            const bool same = whole.Encoded == narrowed.Encoded;
            if (!same) ++differing;
            const double wholeSeconds = Seconds([&] { MakeCopies(data, false, storage); });
            const double narrowedSeconds = Seconds([&] { MakeCopies(data, true, storage); });
            wholeTotal += wholeSeconds;
            narrowedTotal += narrowedSeconds;
            const char* name = std::strrchr(argv[i], '/');
            std::printf(
                "%-60s %s  skipped %3.0f %%  whole %.3f s  narrowed %.3f s  %.2f\n",
                name ? name + 1 : argv[i], same ? "same" : "DIFFERENT",
                100.0 * static_cast<double>(narrowed.Skipped) / static_cast<double>(narrowed.Rows),
                wholeSeconds, narrowedSeconds, narrowedSeconds / wholeSeconds);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zenfo-copy-decode: %s\n", e.what());
        return 1;
    }
    if (mode == "check") {
        std::printf("%d photos, %d with different copies; whole %.3f s, narrowed %.3f s, %.3f\n",
                    argc - 2, differing, wholeTotal, narrowedTotal, narrowedTotal / wholeTotal);
    }
    return differing == 0 ? 0 : 1;
}
