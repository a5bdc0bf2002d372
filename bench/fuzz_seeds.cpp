// Writes the seed corpus of fuzz_photo into the folder given: copies made by the album's own
// encoder, and photos made with libjpeg in the kinds a camera or an editor writes (progressive,
// grayscale, CMYK and YCCK, Exif orientations, arithmetic coding, restart markers, other
// samplings, ICC profiles when Debian's are installed), plus damaged variants (truncated, garbage
// after SOI, a huge frame, empty).
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "album/picture/jpeg_codec.h"
#include "album/picture/picture.h"

namespace {

// Settings for one generated seed. The defaults give a 32 x 24 baseline YCbCr file with 2 x 2 luma
// sampling at quality 85; main changes a few fields per seed and resets with o = {} between kinds.
struct Options {
    int width = 32;
    int height = 24;
    int components = 3;  // 1, 3 or 4
    // The colour space stored in the file, passed to jpeg_set_colorspace; the input colour space
    // is derived from components instead.
    J_COLOR_SPACE stored = JCS_YCbCr;
    bool adobe = false;
    bool progressive = false;
    bool arithmetic = false;
    bool optimize = false;
    // The restart interval in MCU rows; 0 writes no restart markers.
    int restartRows = 0;
    int lumaH = 2, lumaV = 2;  // sampling of the first component
    int quality = 85;
    // Pairs of marker code and payload, written in order right after the headers.
    std::vector<std::pair<int, std::string>> markers;
    std::string icc;  // an ICC profile, written with the library's own marker writer
};

// pub must stay the first member: JumpOnError reaches jump by casting the error manager pointer
// libjpeg passes back, and that pointer is &pub.
struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces libjpeg's error_exit, which would otherwise end the process. The jump lands in
// Guarded's setjmp, which then returns false.
void JumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// Everything EncodeBody needs, packed behind one void pointer so Guarded can run it.
struct EncodeJob {
    jpeg_compress_struct* cinfo;
    const Options* options;
    const std::vector<std::uint8_t>* pixels;
    unsigned char** out;
    unsigned long* outSize;
};

// The order follows libjpeg's rules. in_color_space must be set before jpeg_set_defaults.
// jpeg_set_colorspace comes after it and resets the sampling factors, so the luma override must
// follow it. Markers are written after jpeg_start_compress and before the first scanline.
void EncodeBody(void* context) {
    auto* job = static_cast<EncodeJob*>(context);
    jpeg_compress_struct* cinfo = job->cinfo;
    const Options& o = *job->options;
    // With out null, jpeg_mem_dest lets the library allocate the output buffer and report its
    // size; Encoder frees it.
    jpeg_mem_dest(cinfo, job->out, job->outSize);
    cinfo->image_width = static_cast<JDIMENSION>(o.width);
    cinfo->image_height = static_cast<JDIMENSION>(o.height);
    cinfo->input_components = o.components;
    cinfo->in_color_space = o.components == 1   ? JCS_GRAYSCALE
                            : o.components == 4 ? JCS_CMYK
                                                : JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, o.stored);
    cinfo->write_Adobe_marker = o.adobe ? TRUE : FALSE;
    jpeg_set_quality(cinfo, o.quality, TRUE);
    // A grayscale file has one component, so sampling is changed only for three or four
    // components.
    if (o.components >= 3) {
        cinfo->comp_info[0].h_samp_factor = o.lumaH;
        cinfo->comp_info[0].v_samp_factor = o.lumaV;
    }
    if (o.progressive) jpeg_simple_progression(cinfo);
    cinfo->arith_code = o.arithmetic ? TRUE : FALSE;
    cinfo->optimize_coding = o.optimize ? TRUE : FALSE;
    cinfo->restart_in_rows = o.restartRows;
    jpeg_start_compress(cinfo, TRUE);
    for (const auto& [code, payload] : o.markers) {
        jpeg_write_marker(cinfo, code, reinterpret_cast<const JOCTET*>(payload.data()),
                          static_cast<unsigned>(payload.size()));
    }
    if (!o.icc.empty()) {
        jpeg_write_icc_profile(cinfo, reinterpret_cast<const JOCTET*>(o.icc.data()),
                               static_cast<unsigned>(o.icc.size()));
    }
    // Pixels are interleaved, one byte per component, rows top to bottom; a 32-wide RGB picture
    // has 96-byte rows.
    const std::size_t rowBytes = static_cast<std::size_t>(o.width) * o.components;
    while (cinfo->next_scanline < cinfo->image_height) {
        // libjpeg's row type is not const, hence the cast.
        JSAMPROW row = const_cast<JSAMPLE*>(job->pixels->data() + cinfo->next_scanline * rowBytes);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
}

// When a libjpeg call inside body fails, control comes back to this setjmp with a nonzero value
// and the rest of body is skipped.
bool Guarded(ErrorJump& error, void (*body)(void*), void* context) {
    if (setjmp(error.jump) != 0) return false;
    body(context);
    return true;
}

// Owns the compressor and the library's output buffer.
struct Encoder {
    ErrorJump error{};
    jpeg_compress_struct cinfo{};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // The jumping error_exit is installed before the compressor is created.
    Encoder() {
        jpeg_std_error(&error.pub);
        error.pub.error_exit = JumpOnError;
        cinfo.err = &error.pub;
        jpeg_create_compress(&cinfo);
    }
    ~Encoder() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

// Draws a test pattern. Component 1 ramps from 0 at the top to 255 at the bottom; the other
// components ramp from left to right, and component 2 also adds 40 on alternate 4 x 4 cells. With
// width 32, x = 31 gives 31 * 255 / 31 = 255; std::max keeps a one-pixel side from dividing by
// zero.
std::string Make(const Options& o) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(o.width) * o.height * o.components);
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) {
            for (int c = 0; c < o.components; ++c) {
                pixels[(static_cast<std::size_t>(y) * o.width + x) * o.components + c] =
                    static_cast<std::uint8_t>((x * 255 / std::max(o.width - 1, 1)) * (c != 1) +
                                              (y * 255 / std::max(o.height - 1, 1)) * (c == 1) +
                                              ((x / 4 + y / 4) % 2) * 40 * (c == 2));
            }
        }
    }
    Encoder encoder;
    EncodeJob job{&encoder.cinfo, &o, &pixels, &encoder.out, &encoder.outSize};
    // A libjpeg failure ends the program with the library's message code, so no partial seed is
    // written.
    if (!Guarded(encoder.error, EncodeBody, &job)) {
        std::fprintf(stderr, "fuzz_seeds: libjpeg error %d\n", encoder.error.pub.msg_code);
        std::exit(1);
    }
    // The bytes are copied out before Encoder's destructor frees the library's buffer.
    return std::string(reinterpret_cast<const char*>(encoder.out), encoder.outSize);
}

// Builds an APP1 payload: the Exif header and a TIFF block in the chosen byte order. The block
// holds one IFD with a single SHORT entry for tag 0x0112 (orientation), followed by a zero
// next-IFD offset.
std::string ExifOrientation(int orientation, bool little) {
    auto u16 = [&](unsigned v) {
        return little ? std::string{char(v & 0xFF), char(v >> 8)}
                      : std::string{char(v >> 8), char(v & 0xFF)};
    };
    auto u32 = [&](unsigned v) {
        return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
    };
    // Byte order mark, then 42, then offset 8, which points at the IFD right after this 8-byte
    // header.
    std::string tiff = (little ? std::string("II") : std::string("MM")) + u16(42) + u32(8);
    tiff +=
        u16(1) + u16(0x0112) + u16(3) + u32(1) + u16(static_cast<unsigned>(orientation)) + u16(0);
    tiff += u32(0);
    return std::string("Exif\0\0", 6) + tiff;
}

// Makes a seed with the album's own encoder, so the corpus holds files of the kind the album
// writes. Samples are i * 7 mod 251, so neighbouring bytes differ.
std::string AlbumCopy(int width, int height) {
    zenfo::RgbRaster raster;
    raster.Width = width;
    raster.Height = height;
    raster.Pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < raster.Pixels.size(); ++i) {
        raster.Pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    const std::vector<std::uint8_t> bytes = zenfo::EncodeJpeg(raster);
    return std::string(bytes.begin(), bytes.end());
}

// The offset of the first SOF0/SOF1/SOF2 marker's height field, or npos.
std::size_t FrameSizeOffset(const std::string& jpeg) {
    // The search starts after the two-byte SOI. The bound i + 8 < size keeps both the height (i+5,
    // i+6) and the width (i+7, i+8) inside the string.
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
        const auto b = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (b == 0xC0 || b == 0xC1 || b == 0xC2)) {
            // After FF Cn come a two-byte length and a one-byte sample precision, so the height
            // starts five bytes in.
            return i + 5;
        }
    }
    return std::string::npos;
}

// A profile of libgs-common's (small ones), or empty when it is not installed.
std::string InstalledProfile(const std::string& name) {
    // A missing file leaves the stream failed and the string read from it empty, and main then
    // skips that ICC seed.
    std::ifstream in("/usr/share/color/icc/ghostscript/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    int written = 0;
    // put counts every seed it is asked to write.
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + name, std::ios::binary).write(bytes.data(), bytes.size());
        ++written;
    };

    put("album-16x16.jpg", AlbumCopy(16, 16));
    put("album-100x75.jpg", AlbumCopy(100, 75));
    put("album-1x1.jpg", AlbumCopy(1, 1));
    put("album-300x7.jpg", AlbumCopy(300, 7));

    Options o;
    put("baseline-420.jpg", Make(o));
    // The same picture with 1 x 1 luma sampling (4:4:4), then 2 x 1 (4:2:2); the default 2 x 2 is
    // 4:2:0.
    o.lumaH = 1, o.lumaV = 1;
    put("baseline-444.jpg", Make(o));
    o.lumaH = 2, o.lumaV = 1;
    put("baseline-422.jpg", Make(o));
    o = {};
    o.progressive = true;
    // Kept for the truncated progressive seed further down.
    const std::string progressive = Make(o);
    put("progressive.jpg", progressive);
    o = {};
    o.arithmetic = true;
    put("arithmetic.jpg", Make(o));
    // arithmetic is still set, so this seed is both arithmetic and progressive.
    o.progressive = true;
    put("arithmetic-progressive.jpg", Make(o));
    o = {};
    o.restartRows = 1;
    o.optimize = true;
    put("restart-optimized.jpg", Make(o));
    o = {};
    o.components = 1;
    o.stored = JCS_GRAYSCALE;
    put("grayscale.jpg", Make(o));
    o.progressive = true;
    put("grayscale-progressive.jpg", Make(o));
    o = {};
    o.components = 4;
    o.stored = JCS_CMYK;
    o.adobe = true;
    put("cmyk-adobe.jpg", Make(o));
    // Four components and CMYK storage carry over; only the Adobe marker is dropped.
    o.adobe = false;
    put("cmyk-plain.jpg", Make(o));
    o.stored = JCS_YCCK;
    o.adobe = true;
    put("ycck-adobe.jpg", Make(o));
    o = {};
    o.stored = JCS_RGB;
    o.adobe = true;
    put("rgb-stored.jpg", Make(o));
    o = {};
    o.icc = InstalledProfile("a98.icc");
    if (!o.icc.empty()) put("icc-rgb.jpg", Make(o));
    // This continues from the RGB profile's options but switches to YCCK with an Adobe marker and
    // replaces the profile.
    o.components = 4;
    o.stored = JCS_YCCK;
    o.adobe = true;
    o.icc = InstalledProfile("ps_cmyk.icc");
    if (!o.icc.empty()) put("icc-ycck.jpg", Make(o));
    for (int orientation = 2; orientation <= 8; ++orientation) {
        o = {};
        o.width = 20;
        o.height = 12;
        // JPEG_APP0 + 1 is APP1. Even orientations get little-endian TIFF and odd ones big-endian,
        // so both byte orders are seeded.
        o.markers = {{JPEG_APP0 + 1, ExifOrientation(orientation, orientation % 2 == 0)}};
        put("exif-" + std::to_string(orientation) + ".jpg", Make(o));
    }
    o = {};
    o.markers = {{JPEG_COM, "a comment"},
                 {JPEG_APP0 + 1, std::string("Exif\0\0MM\0*\xff\xff\xff\xf0", 14)}};
    put("exif-bad-offset.jpg", Make(o));

    // Damaged variants.
    const std::string baseline = AlbumCopy(64, 48);
    put("truncated-header.jpg", baseline.substr(0, baseline.size() / 5));
    put("truncated-scan.jpg", baseline.substr(0, baseline.size() * 3 / 4));
    put("truncated-progressive.jpg", progressive.substr(0, progressive.size() * 2 / 3));
    put("garbage-after-soi.jpg", std::string("\xff\xd8", 2) + "garbage, not a marker at all");
    std::string huge = baseline;
    if (const std::size_t at = FrameSizeOffset(huge); at != std::string::npos) {
        // Writing 0xFF then 0xDC into both fields makes the height and the width each 0xFFDC =
        // 65500.
        huge[at] = huge[at + 2] = static_cast<char>(0xFF);
        huge[at + 1] = huge[at + 3] = static_cast<char>(0xDC);
        // Written only if a frame marker was found.
        put("frame-65500.jpg", huge);
    }
    put("empty.jpg", "");
    put("text.jpg", "This is a text file, not a photo.\n");
    std::printf("%d seeds written to %s\n", written, argv[1]);
    return 0;
}
