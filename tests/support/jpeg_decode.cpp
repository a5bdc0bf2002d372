/*
 * Decodes an in-memory JPEG with libjpeg in two stages that share one DecodeJob. HeaderBody reads
 * the header and applies the chosen output options, then DecodeForTest sizes the pixel buffer from
 * the computed output dimensions and PixelsBody fills it and copies out any colour map. Each stage
 * runs under Guarded, so a fatal library error ends that stage and yields nullopt, and the
 * decompressor is destroyed on every path.
 */
#include "support/jpeg_decode.h"

#include "support/jpeg_guard.h"

namespace zenfo::test {
namespace {

using detail::ErrorJump;
using detail::Guarded;
using detail::InitErrors;

// Holds pointers only, all into DecodeForTest's frame, because a stage left by longjmp must own
// nothing with a destructor.
struct DecodeJob {
    jpeg_decompress_struct* cinfo;
    const std::string* jpeg;
    const TestDecodeSettings* settings;
    // Header stage results, then the pixel buffer for the second stage.
    std::vector<std::uint8_t>* pixels;
    std::vector<std::array<std::uint8_t, 3>>* colourMap;
};

void HeaderBody(void* context) {
    auto* job = static_cast<DecodeJob*>(context);
    jpeg_decompress_struct* cinfo = job->cinfo;
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(job->jpeg->data()),
                 static_cast<unsigned long>(job->jpeg->size()));
    jpeg_read_header(cinfo, TRUE);
    const TestDecodeSettings& s = *job->settings;
    if (s.AlbumSettings) {
        cinfo->dct_method = JDCT_FLOAT;
        cinfo->do_fancy_upsampling = TRUE;
        cinfo->do_block_smoothing = TRUE;
    }
    if (s.Quantize) {
        cinfo->quantize_colors = TRUE;
        cinfo->desired_number_of_colors = 236;
    }
    if (s.ForceRgb) cinfo->out_color_space = JCS_RGB;
    // Fixes output_width, output_height and output_components before decompression starts, so the
    // caller can size the buffer between the stages.
    jpeg_calc_output_dimensions(cinfo);
}

void PixelsBody(void* context) {
    auto* job = static_cast<DecodeJob*>(context);
    jpeg_decompress_struct* cinfo = job->cinfo;
    jpeg_start_decompress(cinfo);
    const std::size_t rowBytes = std::size_t{cinfo->output_width} * cinfo->output_components;
    while (cinfo->output_scanline < cinfo->output_height) {
        // Each row is written straight into the caller's buffer at scanline times row width; e.g.
        // a 16-pixel RGB row is 48 bytes, so row 2 starts at byte 96.
        JSAMPROW row = job->pixels->data() + cinfo->output_scanline * rowBytes;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    if (cinfo->quantize_colors && job->colourMap != nullptr) {
        for (int i = 0; i < cinfo->actual_number_of_colors; ++i) {
            auto& entry = (*job->colourMap)[static_cast<std::size_t>(i)];
            for (int c = 0; c < 3; ++c) {
                // A grey quantized output has a single colour-map row, so all three entries of
                // each colour repeat it.
                entry[c] = cinfo->colormap[cinfo->out_color_components == 1 ? 0 : c][i];
            }
        }
    }
    jpeg_finish_decompress(cinfo);
}

}  // namespace

std::optional<TestImage> DecodeForTest(const std::string& jpeg, const TestDecodeSettings& settings,
                                       std::vector<std::array<std::uint8_t, 3>>* colourMap) {
    ErrorJump error;
    InitErrors(error);
    jpeg_decompress_struct cinfo{};
    cinfo.err = &error.pub;
    jpeg_create_decompress(&cinfo);
    TestImage image;
    // Preset to 256 entries so PixelsBody may index any colour the library reports; trimmed to the
    // actual count once decoding succeeds.
    if (colourMap != nullptr) colourMap->assign(256, {});
    DecodeJob job{&cinfo, &jpeg, &settings, &image.Pixels, colourMap};
    bool ok = Guarded(error, HeaderBody, &job);
    if (ok) {
        image.Width = static_cast<int>(cinfo.output_width);
        image.Height = static_cast<int>(cinfo.output_height);
        image.Components = cinfo.output_components;
        image.Pixels.resize(static_cast<std::size_t>(image.Width) * image.Height *
                            image.Components);
        ok = Guarded(error, PixelsBody, &job);
        if (ok && colourMap != nullptr) {
            colourMap->resize(static_cast<std::size_t>(cinfo.actual_number_of_colors));
        }
    }
    // Runs whether or not a stage failed, so the library's memory is released either way.
    jpeg_destroy_decompress(&cinfo);
    if (!ok) return std::nullopt;
    return image;
}

}  // namespace zenfo::test
