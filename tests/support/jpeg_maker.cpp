/*
 * Builds test JPEG files in memory with libjpeg from a JpegRecipe. MakeJpeg sets up the error
 * guard and the compressor, and EncodeBody applies the recipe's colour space, sampling, coding and
 * markers, then asks Pixel for each row just before writing it from one reused row buffer. The
 * remaining functions make recipes or payloads for it: a seeded busy pattern, a photo fed from a
 * sample sequence, a single colour, and an Exif block holding only an orientation.
 */
#include "support/jpeg_maker.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "support/jpeg_guard.h"

namespace zenfo::test {
namespace {

using detail::ErrorJump;
using detail::Guarded;
using detail::InitErrors;

// Pointers only, owned by MakeJpeg's frame, because EncodeBody may be left by longjmp.
struct EncodeJob {
    jpeg_compress_struct* cinfo;
    const JpegRecipe* recipe;
    std::uint8_t* row;  // one row of pixels, made just before the encoder takes it
    unsigned char** out;
    unsigned long* outSize;
};

void EncodeBody(void* context) {
    auto* job = static_cast<EncodeJob*>(context);
    jpeg_compress_struct* cinfo = job->cinfo;
    const JpegRecipe& r = *job->recipe;
    jpeg_mem_dest(cinfo, job->out, job->outSize);
    cinfo->image_width = static_cast<JDIMENSION>(r.Width);
    cinfo->image_height = static_cast<JDIMENSION>(r.Height);
    cinfo->input_components = r.Components;
    // Two components have no JPEG colour space, so they are stored as unknown; any count other
    // than 1, 2 or 4 is treated as RGB.
    cinfo->in_color_space = r.Components == 1   ? JCS_GRAYSCALE
                            : r.Components == 2 ? JCS_UNKNOWN
                            : r.Components == 4 ? JCS_CMYK
                                                : JCS_RGB;
    // jpeg_set_defaults chooses the stored colour space and sampling from in_color_space, so every
    // setting below must come after it or be overwritten.
    jpeg_set_defaults(cinfo);
    if (r.Components == 4) {
        jpeg_set_colorspace(cinfo, r.Ycck ? JCS_YCCK : JCS_CMYK);
        cinfo->write_Adobe_marker = r.AdobeMarker ? TRUE : FALSE;
    }
    jpeg_set_quality(cinfo, r.Quality, TRUE);
    if (r.FloatDct) cinfo->dct_method = JDCT_FLOAT;
    // Setting luma to 1 x 1 matches the chroma components' factors, which gives 4:4:4.
    if (r.FullChroma) {
        cinfo->comp_info[0].h_samp_factor = 1;
        cinfo->comp_info[0].v_samp_factor = 1;
    }
    // Runs after FullChroma, so explicit factors win when both are set.
    if (r.SamplingH > 0 && r.Components >= 3) {
        for (int c = 0; c < r.Components; ++c) {
            cinfo->comp_info[c].h_samp_factor = c == 0 ? r.SamplingH : 1;
            cinfo->comp_info[c].v_samp_factor = c == 0 ? r.SamplingV : 1;
        }
    }
    cinfo->restart_interval = static_cast<unsigned>(r.RestartInterval);
    cinfo->arith_code = r.Arithmetic ? TRUE : FALSE;
    if (r.Progressive) jpeg_simple_progression(cinfo);
    if (r.Optimize) cinfo->optimize_coding = TRUE;
    // Markers may be written only between this call and the first scanline, hence the order below.
    jpeg_start_compress(cinfo, TRUE);
    for (const auto& [code, payload] : r.Markers) {
        jpeg_write_marker(cinfo, code, reinterpret_cast<const JOCTET*>(payload.data()),
                          static_cast<unsigned>(payload.size()));
    }
    // The library splits the profile over as many APP2 markers as it needs, each numbered with the
    // total count.
    if (!r.IccProfile.empty()) {
        jpeg_write_icc_profile(cinfo, reinterpret_cast<const JOCTET*>(r.IccProfile.data()),
                               static_cast<unsigned>(r.IccProfile.size()));
    }
    while (cinfo->next_scanline < cinfo->image_height) {
        const int y = static_cast<int>(cinfo->next_scanline);
        for (int x = 0; x < r.Width; ++x) {
            std::uint8_t* p = job->row + static_cast<std::size_t>(x) * r.Components;
            if (r.Pixel) {
                // Pixel is called once per pixel in strict row order because each row is made just
                // before it is written; PhotoOfSamples depends on this to count its samples.
                r.Pixel(x, y, p);
            } else {
                std::fill(p, p + r.Components, 128);
            }
        }
        JSAMPROW row = job->row;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
}

}  // namespace

std::string MakeJpeg(const JpegRecipe& recipe) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(recipe.Width) * recipe.Components);
    ErrorJump error;
    InitErrors(error);
    jpeg_compress_struct cinfo{};
    cinfo.err = &error.pub;
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    EncodeJob job{&cinfo, &recipe, row.data(), &out, &outSize};
    const bool ok = Guarded(error, EncodeBody, &job);
    jpeg_destroy_compress(&cinfo);
    // On failure the length is taken as 0 so no partial output is copied, and the buffer behind
    // out is freed either way.
    std::string result(reinterpret_cast<const char*>(out), ok ? outSize : 0);
    std::free(out);
    if (!ok) throw std::runtime_error("MakeJpeg: libjpeg failed");
    return result;
}

std::string ExifOrientationPayload(int orientation, bool littleEndian) {
    auto u16 = [&](unsigned v) {
        std::string s(2, '\0');
        s[littleEndian ? 0 : 1] = static_cast<char>(v & 0xFF);
        s[littleEndian ? 1 : 0] = static_cast<char>(v >> 8);
        return s;
    };
    auto u32 = [&](std::uint32_t v) {
        // Joins two halves in the file's byte order; e.g. u32(8) is 08 00 00 00 little-endian and
        // 00 00 00 08 big-endian.
        return littleEndian ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
    };
    std::string payload("Exif\0\0", 6);
    payload += littleEndian ? "II" : "MM";
    // The offset 8 counts from the II or MM bytes, not from the Exif prefix.
    payload += u16(42) + u32(8);                       // IFD0 right after the TIFF header
    payload += u16(2);                                 // two entries
    payload += u16(0x010F) + u16(2) + u32(4) + "zen";  // Make, ASCII "zen\0" inline
    payload += std::string(1, '\0');
    // Type 3 with count 1 is one SHORT, filling the first two of the four value bytes; the zero
    // pads the rest.
    payload += u16(0x0112) + u16(3) + u32(1) + u16(static_cast<unsigned>(orientation)) + u16(0);
    payload += u32(0);  // no next IFD
    return payload;
}

JpegRecipe SeededRecipe(int width, int height, int seed, int components) {
    JpegRecipe recipe;
    recipe.Width = width;
    recipe.Height = height;
    recipe.Components = components;
    recipe.Pixel = [=](int x, int y, std::uint8_t* s) {
        for (int c = 0; c < components; ++c) {
            // XOR with x * y breaks the linear ramps; e.g. seed 0, component 0 at (1, 1): (3 + 5 +
            // 0) ^ 1 = 9.
            s[c] = static_cast<std::uint8_t>((x * (3 + seed) + y * (5 + c) + seed * 40) ^ (x * y));
        }
    };
    return recipe;
}

std::string PhotoOfSamples(int width, int height,
                           const std::function<std::uint8_t(std::size_t i)>& sample) {
    JpegRecipe recipe;
    recipe.Width = width;
    recipe.Height = height;
    recipe.Quality = 90;
    recipe.FloatDct = true;
    // next counts samples across the whole picture, and the lambda captures it and sample by
    // reference, so it is valid only during MakeJpeg.
    std::size_t next = 0;
    recipe.Pixel = [&](int, int, std::uint8_t* samples) {
        for (int c = 0; c < 3; ++c) samples[c] = sample(next++);
    };
    return MakeJpeg(recipe);
}

std::string PhotoBytes(int width, int height, int shade) {
    return PhotoOfSamples(
        width, height, [shade](std::size_t i) { return static_cast<std::uint8_t>(i * 7 + shade); });
}

std::string OneColourPhoto(int width, int height, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue) {
    JpegRecipe recipe;
    recipe.Width = width;
    recipe.Height = height;
    recipe.Pixel = [=](int, int, std::uint8_t* samples) {
        samples[0] = red;
        samples[1] = green;
        samples[2] = blue;
    };
    return MakeJpeg(recipe);
}

}  // namespace zenfo::test
