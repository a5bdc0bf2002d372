/*
 * Builds JPEG test inputs with libjpeg and reads them back. MakeJpeg encodes a recipe in memory,
 * DecodeForTest decodes with chosen settings, ParseMarkers splits a file into its marker segments,
 * WithScansRepeated appends copies of the last scan, and ExifOrientationPayload builds an Exif
 * segment body. Each libjpeg sequence runs inside Guarded: a fatal library error longjmps back
 * there and makes it return false, after which the caller still destroys its cinfo and reports
 * failure. Decoding runs in two guarded stages, header and then pixels, so the caller can size the
 * pixel buffer between them.
 */
#include "jpeg_fixtures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace zenfo::test {
namespace {

// Fatal library errors jump back to Guarded; nothing between holds a destructor.
struct ErrorJump {
    // Must stay the first member: cinfo->err points at pub, and JumpOnError casts that pointer
    // back to the whole ErrorJump.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Takes the place of libjpeg's default error_exit, which would end the process; it resumes at the
// setjmp in Guarded with value 1.
void JumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}
// Drops warnings and trace messages so test output stays clean.
void Quiet(j_common_ptr, int) {}

void InitErrors(ErrorJump& error) {
    jpeg_std_error(&error.pub);
    error.pub.error_exit = JumpOnError;
    error.pub.emit_message = Quiet;
}

// setjmp returns 0 when first called, so the body runs; it returns nonzero only after a jump, and
// that case reports failure.
bool Guarded(ErrorJump& error, void (*body)(void*), void* context) {
    if (setjmp(error.jump) != 0) return false;
    body(context);
    return true;
}

struct EncodeJob {
    jpeg_compress_struct* cinfo;
    const JpegRecipe* recipe;
    std::uint8_t* row;  // one row of pixels, made just before the encoder takes it
    unsigned char** out;
    unsigned long* outSize;
};

// The input colour space is set before jpeg_set_defaults because the defaults depend on it.
// Quality and the other overrides come after. Markers and the ICC profile are written after
// jpeg_start_compress and before the first scanline, as libjpeg requires.
void EncodeBody(void* context) {
    auto* job = static_cast<EncodeJob*>(context);
    jpeg_compress_struct* cinfo = job->cinfo;
    const JpegRecipe& r = *job->recipe;
    jpeg_mem_dest(cinfo, job->out, job->outSize);
    cinfo->image_width = static_cast<JDIMENSION>(r.Width);
    cinfo->image_height = static_cast<JDIMENSION>(r.Height);
    cinfo->input_components = r.Components;
    // Two components have no standard colour space, so they are passed as JCS_UNKNOWN.
    cinfo->in_color_space = r.Components == 1   ? JCS_GRAYSCALE
                            : r.Components == 2 ? JCS_UNKNOWN
                            : r.Components == 4 ? JCS_CMYK
                                                : JCS_RGB;
    jpeg_set_defaults(cinfo);
    if (r.Components == 4) {
        jpeg_set_colorspace(cinfo, r.Ycck ? JCS_YCCK : JCS_CMYK);
        cinfo->write_Adobe_marker = r.AdobeMarker ? TRUE : FALSE;
    }
    jpeg_set_quality(cinfo, r.Quality, TRUE);
    if (r.FloatDct) cinfo->dct_method = JDCT_FLOAT;
    // Setting luma to 1x1 matches the chroma components, so colour is stored at full resolution
    // instead of subsampled.
    if (r.FullChroma) {
        cinfo->comp_info[0].h_samp_factor = 1;
        cinfo->comp_info[0].v_samp_factor = 1;
    }
    if (r.Progressive) jpeg_simple_progression(cinfo);
    if (r.Optimize) cinfo->optimize_coding = TRUE;
    jpeg_start_compress(cinfo, TRUE);
    for (const auto& [code, payload] : r.Markers) {
        jpeg_write_marker(cinfo, code, reinterpret_cast<const JOCTET*>(payload.data()),
                          static_cast<unsigned>(payload.size()));
    }
    if (!r.IccProfile.empty()) {
        jpeg_write_icc_profile(cinfo, reinterpret_cast<const JOCTET*>(r.IccProfile.data()),
                               static_cast<unsigned>(r.IccProfile.size()));
    }
    // One reused row buffer is filled per scanline; with no Pixel function every component is mid
    // grey, 128.
    while (cinfo->next_scanline < cinfo->image_height) {
        const int y = static_cast<int>(cinfo->next_scanline);
        for (int x = 0; x < r.Width; ++x) {
            std::uint8_t* p = job->row + static_cast<std::size_t>(x) * r.Components;
            if (r.Pixel) {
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

struct DecodeJob {
    jpeg_decompress_struct* cinfo;
    const std::string* jpeg;
    const TestDecodeSettings* settings;
    // Header stage results, then the pixel buffer for the second stage.
    std::vector<std::uint8_t>* pixels;
    std::vector<std::array<std::uint8_t, 3>>* colourMap;
};

// jpeg_calc_output_dimensions runs last so output_width, output_height and output_components
// reflect the settings just applied; DecodeForTest reads them to size the pixel buffer.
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
    jpeg_calc_output_dimensions(cinfo);
}

void PixelsBody(void* context) {
    auto* job = static_cast<DecodeJob*>(context);
    jpeg_decompress_struct* cinfo = job->cinfo;
    jpeg_start_decompress(cinfo);
    // For example, 300 pixels of 3 components give 900 bytes, so row y starts at y * 900.
    const std::size_t rowBytes = std::size_t{cinfo->output_width} * cinfo->output_components;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = job->pixels->data() + cinfo->output_scanline * rowBytes;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    // A greyscale output has one colormap row; that single value is copied into all three entries
    // of the RGB triple.
    if (cinfo->quantize_colors && job->colourMap != nullptr) {
        for (int i = 0; i < cinfo->actual_number_of_colors; ++i) {
            auto& entry = (*job->colourMap)[static_cast<std::size_t>(i)];
            for (int c = 0; c < 3; ++c) {
                entry[c] = cinfo->colormap[cinfo->out_color_components == 1 ? 0 : c][i];
            }
        }
    }
    jpeg_finish_decompress(cinfo);
}

}  // namespace

std::string MakeJpeg(const JpegRecipe& recipe) {
    // One row of Width * Components bytes, reused by EncodeBody for every scanline.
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
    // On failure the partial output is discarded but still freed; jpeg_mem_dest allocated it.
    std::string result(reinterpret_cast<const char*>(out), ok ? outSize : 0);
    std::free(out);
    if (!ok) throw std::runtime_error("MakeJpeg: libjpeg failed");
    return result;
}

// Lays out a TIFF header, then IFD0 at offset 8 with two 12-byte entries. Make is ASCII with count
// 4, so "zen" and its NUL fit inline. Orientation is a SHORT whose value fills the first two bytes
// of the 4-byte value field, padded with zero.
std::string ExifOrientationPayload(int orientation, bool littleEndian) {
    auto u16 = [&](unsigned v) {
        std::string s(2, '\0');
        s[littleEndian ? 0 : 1] = static_cast<char>(v & 0xFF);
        s[littleEndian ? 1 : 0] = static_cast<char>(v >> 8);
        return s;
    };
    auto u32 = [&](std::uint32_t v) {
        // Splits into two 16-bit halves, ordered low half first for little-endian and high half
        // first for big-endian.
        return littleEndian ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
    };
    std::string payload("Exif\0\0", 6);
    payload += littleEndian ? "II" : "MM";
    payload += u16(42) + u32(8);                       // IFD0 right after the TIFF header
    payload += u16(2);                                 // two entries
    payload += u16(0x010F) + u16(2) + u32(4) + "zen";  // Make, ASCII "zen\0" inline
    payload += std::string(1, '\0');
    payload += u16(0x0112) + u16(3) + u32(1) + u16(static_cast<unsigned>(orientation)) + u16(0);
    payload += u32(0);  // no next IFD
    return payload;
}

// Expects SOI, then segments made of FF, a code and a big-endian length that counts its own two
// bytes. For example, length bytes 00 10 give a 14-byte payload, and the next segment starts 18
// bytes later. The parse succeeds only if EOI is the very last two bytes; any malformed segment,
// missing EOI or trailing data gives nullopt.
std::optional<std::vector<Marker>> ParseMarkers(const std::string& jpeg) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    std::vector<Marker> markers;
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    markers.push_back({0xD8, "", 0});
    std::size_t pos = 2;
    while (pos + 1 < jpeg.size()) {
        if (byte(pos) != 0xFF) return std::nullopt;
        const int code = byte(pos + 1);
        if (code == 0xD9) {
            markers.push_back({code, "", pos});
            if (pos + 2 != jpeg.size()) return std::nullopt;
            return markers;
        }
        if (pos + 4 > jpeg.size()) return std::nullopt;
        const std::size_t length = std::size_t{byte(pos + 2)} << 8 | byte(pos + 3);
        if (length < 2 || pos + 2 + length > jpeg.size()) return std::nullopt;
        markers.push_back({code, jpeg.substr(pos + 4, length - 2), pos});
        pos += 2 + length;
        // FF00 (stuffed byte) and FFD0 to FFD7 (restart markers) belong to the scan data, so they
        // are skipped rather than parsed.
        if (code == 0xDA) {
            // Entropy-coded data end at the first marker that is neither a stuffed 0 nor RSTn.
            while (pos + 1 < jpeg.size() && !(byte(pos) == 0xFF && byte(pos + 1) != 0 &&
                                              (byte(pos + 1) < 0xD0 || byte(pos + 1) > 0xD7))) {
                ++pos;
            }
        }
    }
    return std::nullopt;
}

std::optional<TestImage> DecodeForTest(const std::string& jpeg, const TestDecodeSettings& settings,
                                       std::vector<std::array<std::uint8_t, 3>>* colourMap) {
    ErrorJump error;
    InitErrors(error);
    jpeg_decompress_struct cinfo{};
    cinfo.err = &error.pub;
    jpeg_create_decompress(&cinfo);
    TestImage image;
    // The map starts with 256 entries so PixelsBody can fill any index it gets, and is cut to the
    // actual colour count after a successful decode.
    if (colourMap != nullptr) colourMap->assign(256, {});
    DecodeJob job{&cinfo, &jpeg, &settings, &image.Pixels, colourMap};
    bool ok = Guarded(error, HeaderBody, &job);
    if (ok) {
        image.Width = static_cast<int>(cinfo.output_width);
        image.Height = static_cast<int>(cinfo.output_height);
        image.Components = cinfo.output_components;
        // Sized from the output dimensions, for example 300 x 200 x 3 = 180000 bytes; PixelsBody
        // writes into it row by row.
        image.Pixels.resize(static_cast<std::size_t>(image.Width) * image.Height *
                            image.Components);
        ok = Guarded(error, PixelsBody, &job);
        if (ok && colourMap != nullptr) {
            colourMap->resize(static_cast<std::size_t>(cinfo.actual_number_of_colors));
        }
    }
    jpeg_destroy_decompress(&cinfo);
    if (!ok) return std::nullopt;
    return image;
}

// Copies the bytes from the last SOS marker up to EOI and appends them until the file holds scans
// scans. For example, a file with 1 scan and scans = 3 gains two copies. It throws if there is no
// scan or if the file already has more than scans.
std::string WithScansRepeated(const std::string& jpeg, int scans) {
    const auto markers = ParseMarkers(jpeg);
    if (!markers) throw std::invalid_argument("WithScansRepeated: not a JPEG file");
    std::size_t lastScan = 0;
    int count = 0;
    for (const Marker& m : *markers) {
        if (m.Code == 0xDA) {
            lastScan = m.Offset;
            ++count;
        }
    }
    // ParseMarkers succeeds only when EOI is the last segment, so back() is always that marker.
    const std::size_t end = markers->back().Offset;  // the end-of-image marker
    if (count == 0 || count > scans) {
        throw std::invalid_argument("WithScansRepeated: too many scans already");
    }
    const std::string scan = jpeg.substr(lastScan, end - lastScan);
    std::string out = jpeg.substr(0, end);
    out.reserve(jpeg.size() + scan.size() * static_cast<std::size_t>(scans - count));
    for (int i = count; i < scans; ++i) out += scan;
    return out + jpeg.substr(end);
}

}  // namespace zenfo::test
