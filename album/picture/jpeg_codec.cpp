// JPEG decoding and encoding over libjpeg.
//
// libjpeg reports a fatal error by calling error_exit, which must not return. Here it longjmps
// back to RunGuarded, the only function that calls setjmp; everything between the two (the body
// functions, libjpeg's own frames, the source and destination callbacks and the row sinks' calls)
// holds nothing with a destructor. The owners of the libjpeg structs and of every buffer live in
// the calling C++ frames, which turn the returned message code into an exception once libjpeg is
// left.
//
// Every decompressor has a progress monitor, which the library calls at least once per row of
// blocks decoded and per marker (rows skipped by a narrowed decode are passed without it): it fails
// a file past kMaxScans scans (a few kilobytes of repeated scans would otherwise cost minutes) and
// stops a decode whose cancel flag is set, both through error_exit, as any library error.
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "album/errors.h"
#include "album/picture/colour_profile.h"
#include "album/picture/jpeg_codec.h"
#include "album/run/memory_budget.h"

namespace zenfo {
namespace detail {

const int kInputEmptyCode = JERR_INPUT_EMPTY;
const int kInputEndedCode = JERR_INPUT_EOF;

namespace {

// Set as the message code of a decode stopped by its cancel flag; outside the library's range
// and distinct from zenfo's own EJPEG codes.
constexpr int kCancelledCode = 1199;

// ---- Limits -----------------------------------------------------------------------------------

// Declared size against bytes. A complete Huffman-coded file spends at least one bit on every
// 8 x 8 block of its full-resolution component, so it holds at most 512 pixels per byte (real
// photos, even flat ones, hold under 100). A photo that declares more pixels than that for its
// length, and whose raster would exceed 64 MiB, cannot be complete (or is a decompression bomb,
// as an arithmetic-coded one can be): it fails like a damaged photo as soon as its header is read,
// before anything large is allocated, with the library's own code for an image too big
// ("JPEG エラー #41"). Smaller cut-off photos still decode with the library's grey fill.
constexpr std::uint64_t kMaxPixelsPerByte = 512;
constexpr std::uint64_t kUncheckedRasterBytes = std::uint64_t{64} << 20;
constexpr int kDeclaredTooLarge = JERR_IMAGE_TOO_BIG;

// ---- Error handling ---------------------------------------------------------------------------

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (such as data ending before the image is complete) are neither shown nor recorded;
// decoding goes on with what the library makes of the rest.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

void InitErrorManager(ErrorManager& error) {
    jpeg_std_error(&error.pub);
    error.pub.error_exit = ErrorExit;
    error.pub.emit_message = EmitMessage;
    error.pub.output_message = OutputMessage;
}

// Runs body(context); false when libjpeg reported a fatal error (its code is in error.pub).
bool RunGuarded(ErrorManager& error, void (*body)(void*), void* context) {
    if (setjmp(error.jump) != 0) return false;
    body(context);
    return true;
}

// ---- Progress monitor -------------------------------------------------------------------------

struct ProgressMonitor {
    jpeg_progress_mgr pub;
    CancelFlag cancel;
};

[[noreturn]] void FailWith(j_common_ptr cinfo, int code) {
    cinfo->err->msg_code = code;
    (*cinfo->err->error_exit)(cinfo);
    std::abort();  // error_exit never returns
}

void MonitorProgress(j_common_ptr common) {
    auto* monitor = reinterpret_cast<ProgressMonitor*>(common->progress);
    if (common->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kMaxScans) {
        FailWith(common, kTooManyScansCode);
    }
    if (monitor->cancel != nullptr && monitor->cancel->load(std::memory_order_relaxed)) {
        FailWith(common, kCancelledCode);
    }
}

// ---- Memory source ----------------------------------------------------------------------------

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

struct MemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    std::size_t size;
};

void InitSource(j_decompress_ptr) {}

// Called only once the data are used up: empty data are an error; data that end early get a
// warning and an end-of-image marker, as a file reader does.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<MemorySource*>(cinfo->src);
    if (source->size == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = kFakeEoi;
    source->pub.bytes_in_buffer = sizeof kFakeEoi;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = cinfo->src;
    if (static_cast<unsigned long>(count) > source->bytes_in_buffer) {
        source->next_input_byte += source->bytes_in_buffer;
        source->bytes_in_buffer = 0;
        FillInputBuffer(cinfo);
        return;
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// ---- Vector destination -----------------------------------------------------------------------

struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;  // owned by the caller of the encoder
    bool outOfMemory;
};

bool TryResize(std::vector<std::uint8_t>& bytes, std::size_t size) noexcept {
    try {
        bytes.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

// The whole buffer is full: double it and go on after what was written.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    std::size_t used = dest->out->size();
    if (!TryResize(*dest->out, std::max<std::size_t>(used * 2, 4096))) {
        dest->outOfMemory = true;
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // Shrinking never allocates.
    TryResize(*dest->out, dest->out->size() - dest->pub.free_in_buffer);
}

// ---- Owners -----------------------------------------------------------------------------------

// The libjpeg structs, destroyed with their owner also when its constructor fails part way.
// Destroying a struct that was never created (all zero) does nothing.
struct DecompressStruct {
    jpeg_decompress_struct cinfo{};
    ~DecompressStruct() { jpeg_destroy_decompress(&cinfo); }
};
struct CompressStruct {
    jpeg_compress_struct cinfo{};
    ~CompressStruct() { jpeg_destroy_compress(&cinfo); }
};

// Owns a decompressor reading from memory; the data must outlive it.
class Decompressor {
  public:
    explicit Decompressor(const std::vector<std::uint8_t>& data) {
        InitErrorManager(error_);
        cinfo_.err = &error_.pub;
        progress_.pub.progress_monitor = MonitorProgress;
        progress_.cancel = nullptr;
        source_.pub.init_source = InitSource;
        source_.pub.fill_input_buffer = FillInputBuffer;
        source_.pub.skip_input_data = SkipInputData;
        source_.pub.resync_to_restart = jpeg_resync_to_restart;
        source_.pub.term_source = TermSource;
        source_.pub.next_input_byte = data.data();
        source_.pub.bytes_in_buffer = data.size();
        source_.data = data.data();
        source_.size = data.size();
        Run(Create, this);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Runs body under the error guard; on a fatal error EOutOfResources when the library ran
    // out of memory (as a raster that cannot be had), DecodeCancelled when stopped, else EJPEG
    // with the library's code.
    void Run(void (*body)(void*), void* context) {
        if (RunGuarded(error_, body, context)) return;
        const int code = error_.pub.msg_code;
        if (code == JERR_OUT_OF_MEMORY) throw EOutOfResources();
        if (code == kCancelledCode) throw DecodeCancelled();
        throw EJPEG(code);
    }
    jpeg_decompress_struct* Get() { return &cinfo_; }
    // From now on a set cancel flag stops it.
    void SetCancel(CancelFlag cancel) { progress_.cancel = cancel; }

    // After the header is read: EJPEG when the photo declares more pixels than its bytes can
    // hold and a raster too large to be made on trust (see kDeclaredTooLarge). The raster is
    // the one a colour display decodes into: one byte a pixel for grey, three for the rest.
    void CheckDeclaredSize() const {
        const std::uint64_t pixels = std::uint64_t{cinfo_.image_width} * cinfo_.image_height;
        const std::uint64_t raster = pixels * (cinfo_.num_components == 1 ? 1 : 3);
        if (pixels > kMaxPixelsPerByte * source_.size && raster > kUncheckedRasterBytes) {
            throw EJPEG(kDeclaredTooLarge);
        }
    }

  private:
    static void Create(void* self) {
        auto* d = static_cast<Decompressor*>(self);
        jpeg_create_decompress(&d->cinfo_);
        d->cinfo_.src = &d->source_.pub;
        d->cinfo_.progress = &d->progress_.pub;
    }

    ErrorManager error_{};
    MemorySource source_{};
    ProgressMonitor progress_{};
    DecompressStruct owned_;
    jpeg_decompress_struct& cinfo_ = owned_.cinfo;
};

// Owns a compressor writing into out, which must outlive it.
class Compressor {
  public:
    explicit Compressor(std::vector<std::uint8_t>& out) {
        InitErrorManager(error_);
        cinfo_.err = &error_.pub;
        dest_.pub.init_destination = InitDestination;
        dest_.pub.empty_output_buffer = EmptyOutputBuffer;
        dest_.pub.term_destination = TermDestination;
        dest_.out = &out;
        dest_.outOfMemory = false;
        Run(Create, this);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Runs body under the error guard; EOutOfResources when the output could not grow or the
    // library ran out of memory, else EJPEG with the library's code on a fatal error.
    void Run(void (*body)(void*), void* context) {
        if (RunGuarded(error_, body, context)) return;
        if (dest_.outOfMemory || error_.pub.msg_code == JERR_OUT_OF_MEMORY) {
            throw EOutOfResources();
        }
        throw EJPEG(error_.pub.msg_code);
    }
    jpeg_compress_struct* Get() { return &cinfo_; }

  private:
    static void Create(void* self) {
        auto* c = static_cast<Compressor*>(self);
        jpeg_create_compress(&c->cinfo_);
        c->cinfo_.dest = &c->dest_.pub;
    }

    ErrorManager error_{};
    VectorDestination dest_{};
    CompressStruct owned_;
    jpeg_compress_struct& cinfo_ = owned_.cinfo;
};

// ---- Header -----------------------------------------------------------------------------------

// The orientation of the first Exif APP1 marker that the header read saved.
int SavedOrientation(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            return ExifOrientation(m->data, m->data_length);
        }
    }
    return 1;
}

bool SwapsSides(int orientation) {
    return orientation >= 5;
}

// ---- Preparation ------------------------------------------------------------------------------

struct PrepareJob {
    jpeg_decompress_struct* cinfo;
    int displayDepth;
    bool multipleScans;
};

// Reads the header and sets the decoding parameters; all others keep the library's defaults.
void PrepareBody(void* context) {
    auto* job = static_cast<PrepareJob*>(context);
    jpeg_decompress_struct* cinfo = job->cinfo;
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);  // Exif
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profiles
    jpeg_read_header(cinfo, TRUE);
    // Full stored size, always: reduced-size decoding would change the pixels of the copies.
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    cinfo->dct_method = JDCT_FLOAT;
    cinfo->do_fancy_upsampling = TRUE;
    cinfo->do_block_smoothing = TRUE;
    cinfo->buffered_image = FALSE;
    const bool fourComponents =
        cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    if (fourComponents) {
        // Decoded to CMYK and converted to RGB here; the library cannot quantize that.
        cinfo->out_color_space = JCS_CMYK;
        cinfo->quantize_colors = FALSE;
    } else if (cinfo->jpeg_color_space == JCS_GRAYSCALE || job->displayDepth <= 8) {
        cinfo->quantize_colors = TRUE;
        // 236, not 256: a palette display keeps 20 colours for the system, and the copies of
        // grey photos have always been drawn through this palette, so their bytes depend on it.
        cinfo->desired_number_of_colors = 236;
    }
    jpeg_calc_output_dimensions(cinfo);
    job->multipleScans = jpeg_has_multiple_scans(cinfo) != 0;
}

// Bytes the library itself needs for the whole image: the coefficients of a file of several
// scans (progressive ones) and the pixels kept for the second pass of two-pass quantization.
std::uint64_t LibraryImageBytes(const jpeg_decompress_struct& cinfo, bool multipleScans) {
    std::uint64_t bytes = 0;
    if (multipleScans) {
        for (int i = 0; i < cinfo.num_components; ++i) {
            const jpeg_component_info& c = cinfo.comp_info[i];
            const std::uint64_t hs = std::max(c.h_samp_factor, 1);
            const std::uint64_t vs = std::max(c.v_samp_factor, 1);
            const std::uint64_t across = (c.width_in_blocks + hs - 1) / hs * hs;
            const std::uint64_t down = (c.height_in_blocks + vs - 1) / vs * vs;
            bytes += across * down * sizeof(JBLOCK);
        }
    }
    if (cinfo.quantize_colors && cinfo.out_color_components == 3) {
        bytes += std::uint64_t{cinfo.output_width} * cinfo.output_height * 3;
    }
    return bytes;
}

// What the library's output samples are, and so how they become a raster's pixels.
enum class ColourPath {
    Indexed,      // one index into the colour map a pixel (grey photos, palette displays)
    Rgb,          // red, green and blue
    Cmyk,         // four inks, converted to RGB here
    Unsupported,  // neither (a file of two or five components, say): the decode fails
};

ColourPath ColourPathOf(const jpeg_decompress_struct& cinfo) {
    if (cinfo.quantize_colors) return ColourPath::Indexed;
    if (cinfo.out_color_space == JCS_CMYK) return ColourPath::Cmyk;
    if (cinfo.out_color_components == 3) return ColourPath::Rgb;
    return ColourPath::Unsupported;
}

// ---- The row reader -----------------------------------------------------------------------------

struct ReadJob {
    jpeg_decompress_struct* cinfo;
    RowSink* sink;
    Palette* colourMap;  // the caller's, filled when the output is indexed
    // For each stored row, 0 when it is skipped; null: none is. The last row is wanted, and a
    // run of rows skipped starts on the first row of a row group (see Impl::SelectFor).
    const std::uint8_t* wanted;
};

// Skips the rows from the decode's next one up to the next wanted one, if it is not wanted.
bool SkipUnwanted(const ReadJob& job) {
    jpeg_decompress_struct* cinfo = job.cinfo;
    const JDIMENSION first = cinfo->output_scanline;
    if (job.wanted == nullptr || job.wanted[first] != 0) return false;
    JDIMENSION end = first + 1;
    while (job.wanted[end] == 0) ++end;
    jpeg_skip_scanlines(cinfo, end - first);
    return true;
}

// How many of at most limit rows, from the decode's next one, are wanted.
JDIMENSION WantedRows(const ReadJob& job, JDIMENSION limit) {
    const jpeg_decompress_struct* cinfo = job.cinfo;
    const JDIMENSION first = cinfo->output_scanline;
    const JDIMENSION end = std::min(cinfo->output_height, first + limit);
    if (job.wanted == nullptr) return end - first;
    JDIMENSION y = first;
    while (y < end && job.wanted[y] != 0) ++y;
    return y - first;
}

// Decodes the rows into the job's sink: straight into the places the sink gives, or through a
// strip of the library's rows handed over one by one; rows the job may skip are skipped.
void ReadRowsBody(void* context) {
    auto* job = static_cast<ReadJob*>(context);
    jpeg_decompress_struct* cinfo = job->cinfo;
    jpeg_start_decompress(cinfo);
    // Either quantizer has its map once decompression has started. The map lives in the
    // library's image pool, which finishing releases: the sink gets a copy.
    int colours = 0;
    if (cinfo->quantize_colors) {
        colours = std::min(cinfo->actual_number_of_colors, 256);
        const bool grey = cinfo->out_color_components == 1;
        for (int i = 0; i < colours; ++i) {
            for (int c = 0; c < 3; ++c) {
                (*job->colourMap)[i][c] = cinfo->colormap[grey ? 0 : c][i];
            }
        }
    }
    RowSink& sink = *job->sink;
    sink.Begin(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height),
               *job->colourMap, colours);
    const JDIMENSION height = cinfo->output_height;
    if (height > 0 && sink.RowInPlace(0) != nullptr) {
        constexpr JDIMENSION kBatch = 16;
        JSAMPROW rows[kBatch];
        while (cinfo->output_scanline < height) {
            if (SkipUnwanted(*job)) continue;
            const JDIMENSION first = cinfo->output_scanline;
            const JDIMENSION count = WantedRows(*job, kBatch);
            for (JDIMENSION i = 0; i < count; ++i) {
                rows[i] = sink.RowInPlace(static_cast<int>(first + i));
            }
            jpeg_read_scanlines(cinfo, rows, count);
        }
    } else {
        const JDIMENSION batch = static_cast<JDIMENSION>(cinfo->rec_outbuf_height);
        JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
            cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components), batch);
        while (cinfo->output_scanline < height) {
            if (SkipUnwanted(*job)) continue;
            const JDIMENSION first = cinfo->output_scanline;
            const JDIMENSION got = jpeg_read_scanlines(cinfo, buffer, WantedRows(*job, batch));
            for (JDIMENSION i = 0; i < got; ++i) sink.Row(buffer[i], static_cast<int>(first + i));
        }
    }
    jpeg_finish_decompress(cinfo);
}

// ---- The raster -------------------------------------------------------------------------------

// Where the decoded rows go: stored pixel (x, y) lands at pixel origin + x * dx + y * dy of the
// upright raster.
struct Placement {
    std::ptrdiff_t origin;
    std::ptrdiff_t dx;
    std::ptrdiff_t dy;
};

Placement PlacementFor(int orientation, std::ptrdiff_t w, std::ptrdiff_t h) {
    // w and h are the stored size; the upright width is h for orientations 5-8.
    switch (orientation) {
        case 2:  // mirrored left to right
            return {w - 1, -1, w};
        case 3:  // turned half round
            return {(h - 1) * w + w - 1, -1, -w};
        case 4:  // mirrored top to bottom
            return {(h - 1) * w, 1, -w};
        case 5:  // mirrored along the main diagonal
            return {0, h, 1};
        case 6:  // to be turned a quarter clockwise
            return {h - 1, h, -1};
        case 7:  // mirrored along the other diagonal
            return {(w - 1) * h + h - 1, -h, -1};
        case 8:  // to be turned a quarter anticlockwise
            return {(w - 1) * h, -h, 1};
        default:
            return {0, 1, w};
    }
}

inline std::uint8_t Product255(unsigned a, unsigned b) {
    return static_cast<std::uint8_t>((a * b + 127) / 255);
}

// Puts the decoded rows into an upright raster allocated by the caller: straight in when the
// stored rows are its upright rows and need no conversion, else pixel by pixel, turned as the
// Exif orientation says and, for CMYK, converted to RGB.
class RasterSink final : public RowSink {
  public:
    struct Layout {
        std::uint8_t* pixels;          // the upright raster
        std::size_t pixelBytes;        // 1 (indexed) or 3 (RGB)
        std::ptrdiff_t storedWidth;    // of the library's rows
        int orientation;               // Exif, 1-8
        bool cmyk;                     // the rows are CMYK
        bool adobeInverted;            // CMYK values stored inverted (Adobe)
        const CmykToSrgb* conversion;  // CMYK through the photo's profile; nullptr: the plain one
        std::uint8_t* converted;       // a row of RGB pixels for that conversion
        Placement placement;
    };
    explicit RasterSink(const Layout& layout) : layout_(layout) {}

    void Profile(const ColourProfile&) noexcept override {}
    void Begin(int, int, const Palette&, int colours) noexcept override { colours_ = colours; }

    std::uint8_t* RowInPlace(int y) noexcept override {
        if (layout_.orientation != 1 || layout_.cmyk) return nullptr;
        return layout_.pixels + static_cast<std::size_t>(y) *
                                    static_cast<std::size_t>(layout_.storedWidth) *
                                    layout_.pixelBytes;
    }

    void Row(const std::uint8_t* row, int y) noexcept override {
        const Layout& l = layout_;
        const std::ptrdiff_t width = l.storedWidth;
        const std::ptrdiff_t pixelBytes = static_cast<std::ptrdiff_t>(l.pixelBytes);
        const std::ptrdiff_t step = l.placement.dx * pixelBytes;
        std::uint8_t* out =
            l.pixels + (l.placement.origin + l.placement.dy * std::ptrdiff_t{y}) * pixelBytes;
        if (l.cmyk && l.conversion != nullptr) {
            l.conversion->Convert(row, l.converted, static_cast<std::size_t>(width));
            const std::uint8_t* in = l.converted;
            for (std::ptrdiff_t x = 0; x < width; ++x, in += 3, out += step) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        } else if (l.cmyk) {
            for (std::ptrdiff_t x = 0; x < width; ++x, row += 4, out += step) {
                unsigned c = row[0], m = row[1], yellow = row[2], k = row[3];
                if (!l.adobeInverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yellow = 255 - yellow;
                    k = 255 - k;
                }
                // Inverted values are the amounts of light left: red = (1 - C)(1 - K), and so on.
                out[0] = Product255(c, k);
                out[1] = Product255(m, k);
                out[2] = Product255(yellow, k);
            }
        } else if (pixelBytes == 3) {
            for (std::ptrdiff_t x = 0; x < width; ++x, row += 3, out += step) {
                out[0] = row[0];
                out[1] = row[1];
                out[2] = row[2];
            }
        } else {
            for (std::ptrdiff_t x = 0; x < width; ++x, ++row, out += step) *out = *row;
        }
    }

    // The colours of the map in use, once the decode has begun.
    int Colours() const { return colours_; }

  private:
    Layout layout_;
    int colours_ = 0;
};

// ---- Colour profiles --------------------------------------------------------------------------

struct IccJob {
    jpeg_decompress_struct* cinfo;
    JOCTET* data;  // allocated by the library with malloc
    unsigned int size;
};

void ReadIccBody(void* context) {
    auto* job = static_cast<IccJob*>(context);
    if (!jpeg_read_icc_profile(job->cinfo, &job->data, &job->size)) {
        job->data = nullptr;
        job->size = 0;
    }
}

// The ICC profile the photo's saved APP2 markers make up, whole, or empty when there is none or
// its markers do not make one whole profile (one missing, numbered twice or out of range).
std::vector<std::uint8_t> EmbeddedProfile(Decompressor& decompressor) {
    IccJob job{decompressor.Get(), nullptr, 0};
    decompressor.Run(ReadIccBody, &job);
    const std::unique_ptr<JOCTET, decltype(&std::free)> owned(job.data, &std::free);
    try {
        return std::vector<std::uint8_t>(job.data, job.data + job.size);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
}

// The profile that the copies of a colour photo decoded to RGB carry: its own RGB profile when it
// has a usable one, else null. Grey and CMYK photos carry none.
ColourProfile CarriedProfile(Decompressor& decompressor) {
    const jpeg_decompress_struct& cinfo = *decompressor.Get();
    if (cinfo.num_components != 3 || cinfo.out_color_space != JCS_RGB) return nullptr;
    std::vector<std::uint8_t> profile = EmbeddedProfile(decompressor);
    if (profile.empty() || !UsableProfile(profile.data(), profile.size(), ProfileSpace::Rgb)) {
        return nullptr;
    }
    try {
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(profile));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
}

// The conversion of a CMYK or YCCK photo's decoded samples through its CMYK profile, or nullptr
// when it has no usable one (the plain conversion then stays).
std::unique_ptr<CmykToSrgb> CmykConversion(Decompressor& decompressor) {
    const std::vector<std::uint8_t> profile = EmbeddedProfile(decompressor);
    if (profile.empty()) return nullptr;
    return CmykToSrgb::Create(profile.data(), profile.size(),
                              decompressor.Get()->saw_Adobe_marker != 0);
}

}  // namespace

// ---- Exif -------------------------------------------------------------------------------------

int ExifOrientation(const std::uint8_t* payload, std::size_t size) {
    constexpr std::size_t kExifHeader = 6;  // "Exif\0\0"
    if (size < kExifHeader + 8 || std::memcmp(payload, "Exif\0\0", kExifHeader) != 0) return 1;
    const std::uint8_t* tiff = payload + kExifHeader;
    const std::size_t length = size - kExifHeader;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        little = true;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        little = false;
    } else {
        return 1;
    }
    auto u16 = [&](std::size_t at) -> unsigned {
        return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16
                      : std::uint32_t{u16(at)} << 16 | std::uint32_t{u16(at + 2)};
    };
    if (u16(2) != 42) return 1;
    const std::size_t ifd = u32(4);
    if (ifd > length || length - ifd < 2) return 1;
    const std::size_t entries = u16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > length) break;
        if (u16(entry) != 0x0112) continue;
        // One SHORT, stored in the first two bytes of the value field.
        if (u16(entry + 2) != 3 || u32(entry + 4) < 1) return 1;
        const unsigned value = u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

// ---- Prepared decodes -------------------------------------------------------------------------

// The decompressor of a prepared decode and what its header fixed.
class PreparedDecode::Impl {
  public:
    Impl(const std::vector<std::uint8_t>& data, int displayDepth)
        : decompressor_(data), dataBytes_(data.size()) {
        jpeg_decompress_struct& cinfo = *decompressor_.Get();
        PrepareJob prepare{&cinfo, displayDepth, false};
        decompressor_.Run(PrepareBody, &prepare);
        decompressor_.CheckDeclaredSize();
        path_ = ColourPathOf(cinfo);
        orientation_ = SavedOrientation(cinfo);
        rasterBytes_ = std::uint64_t{cinfo.output_width} * cinfo.output_height *
                       (path_ == ColourPath::Indexed ? 1 : 3);
        libraryBytes_ = LibraryImageBytes(cinfo, prepare.multipleScans);
    }

    JpegHeader Header() {
        const jpeg_decompress_struct& cinfo = *decompressor_.Get();
        JpegHeader header;
        header.Orientation = orientation_;
        header.Width = static_cast<int>(cinfo.image_width);
        header.Height = static_cast<int>(cinfo.image_height);
        if (SwapsSides(orientation_)) std::swap(header.Width, header.Height);
        return header;
    }

    DecodeMemory Memory() const {
        if (path_ == ColourPath::Unsupported) return {};
        return {rasterBytes_, libraryBytes_, RowsUpright()};
    }

    bool RowsUpright() const { return orientation_ == 1 && path_ != ColourPath::Cmyk; }

    std::size_t SelectFor(const std::vector<BoxSize>& copies) {
        wanted_.clear();
        // A quantized decode needs every row: its dithering carries errors from row to row (and
        // the library cannot skip rows under two-pass quantization at all).
        if (path_ != ColourPath::Rgb && path_ != ColourPath::Cmyk) return 0;
        const jpeg_decompress_struct& cinfo = *decompressor_.Get();
        const std::size_t storedHeight = cinfo.output_height;
        if (storedHeight == 0) return 0;
        const JpegHeader upright = Header();
        // The stored rows are the upright rows (upside down for orientations 3 and 4), or for the
        // turning orientations its columns (from the right for 6 and 7).
        const bool turned = SwapsSides(orientation_);
        const bool reversed =
            orientation_ == 3 || orientation_ == 4 || orientation_ == 6 || orientation_ == 7;
        std::vector<std::uint8_t> wanted;
        try {
            wanted.assign(storedHeight, 0);
            for (const BoxSize& copy : copies) {
                if (copy.Width <= 0 || copy.Height <= 0) continue;
                const PixelSelection selection(upright.Width, upright.Height, copy.Width,
                                               copy.Height);
                const int lines = turned ? copy.Width : copy.Height;
                for (int i = 0; i < lines; ++i) {
                    const int line = turned ? selection.PhotoColumn(i) : selection.PhotoRow(i);
                    const std::size_t row = static_cast<std::size_t>(line);
                    wanted[reversed ? storedHeight - 1 - row : row] = 1;
                }
            }
        } catch (const std::bad_alloc&) {
            throw EOutOfResources();
        }
        // A skip starts only on a row group's first row: after a skip that starts inside one
        // (whose max_v_samp_factor rows are upsampled together) the library hands over rows
        // from before the skip. So the rest of a group whose row is wanted is decoded too.
        const auto group = static_cast<std::size_t>(std::max(cinfo.max_v_samp_factor, 1));
        for (std::size_t row = 0; row + 1 < storedHeight; ++row) {
            if (wanted[row] != 0 && (row + 1) % group != 0) wanted[row + 1] = 1;
        }
        wanted.back() = 1;
        const auto skipped = static_cast<std::size_t>(std::count(wanted.begin(), wanted.end(), 0));
        if (skipped > 0) wanted_ = std::move(wanted);
        return skipped;
    }

    // The checks of every decode before anything large is allocated, in this order. The photo's
    // bytes count in the memory limit with the decode's buffers.
    void Check(std::uint64_t memoryLimit) const {
        if (path_ == ColourPath::Unsupported) throw EJPEG(JERR_CONVERSION_NOTIMPL);
        if (rasterBytes_ + libraryBytes_ + dataBytes_ > memoryLimit ||
            rasterBytes_ > std::numeric_limits<std::size_t>::max()) {
            throw EOutOfResources();
        }
    }

    DecodedRaster Decode(std::vector<std::uint8_t> storage, CancelFlag cancel) {
        jpeg_decompress_struct& cinfo = *decompressor_.Get();
        const bool cmyk = path_ == ColourPath::Cmyk;
        std::unique_ptr<CmykToSrgb> conversion;
        DecodedRaster raster;
        if (cmyk) {
            conversion = CmykConversion(decompressor_);
        } else {
            raster.Profile = CarriedProfile(decompressor_);
        }
        const std::ptrdiff_t storedWidth = cinfo.output_width;
        const std::ptrdiff_t storedHeight = cinfo.output_height;
        const bool swaps = SwapsSides(orientation_);
        raster.Width = static_cast<int>(swaps ? storedHeight : storedWidth);
        raster.Height = static_cast<int>(swaps ? storedWidth : storedHeight);
        raster.Indexed = path_ == ColourPath::Indexed;
        // Storage too small is given back first rather than grown, which would copy it. Every
        // pixel is written by the decode, or by a narrowed one every pixel its copies select, so
        // what reused storage held plays no part.
        if (storage.capacity() < rasterBytes_) std::vector<std::uint8_t>().swap(storage);
        raster.Pixels = std::move(storage);
        std::vector<std::uint8_t> converted;
        try {
            raster.Pixels.resize(static_cast<std::size_t>(rasterBytes_));
            if (conversion) converted.resize(static_cast<std::size_t>(storedWidth) * 3);
        } catch (const std::bad_alloc&) {
            throw EOutOfResources();
        }
        RasterSink sink({raster.Pixels.data(), raster.Indexed ? std::size_t{1} : std::size_t{3},
                         storedWidth, orientation_, cmyk, cinfo.saw_Adobe_marker != 0,
                         conversion.get(), converted.data(),
                         PlacementFor(orientation_, storedWidth, storedHeight)});
        Palette colourMap{};
        Read(sink, colourMap, cancel);
        if (raster.Indexed)
            raster.ColourMap.assign(colourMap.begin(), colourMap.begin() + sink.Colours());
        return raster;
    }

    void DecodeRows(RowSink& sink, CancelFlag cancel) {
        sink.Profile(CarriedProfile(decompressor_));
        Palette colourMap{};
        Read(sink, colourMap, cancel);
    }

  private:
    void Read(RowSink& sink, Palette& colourMap, CancelFlag cancel) {
        decompressor_.SetCancel(cancel);
        ReadJob job{decompressor_.Get(), &sink, &colourMap,
                    wanted_.empty() ? nullptr : wanted_.data()};
        decompressor_.Run(ReadRowsBody, &job);
    }

    Decompressor decompressor_;
    ColourPath path_ = ColourPath::Unsupported;
    int orientation_ = 1;
    std::uint64_t rasterBytes_ = 0;     // of the raster the decode fills
    std::uint64_t libraryBytes_ = 0;    // of the library's whole-image buffers
    std::uint64_t dataBytes_ = 0;       // of the photo file, which the decode reads from memory
    std::vector<std::uint8_t> wanted_;  // the stored rows not to skip; empty: no row is skipped
};

PreparedDecode::PreparedDecode(const std::vector<std::uint8_t>& data, int displayDepth)
    : impl_(std::make_unique<Impl>(data, displayDepth)),
      header_(impl_->Header()),
      memory_(impl_->Memory()) {}

PreparedDecode::~PreparedDecode() = default;

std::size_t PreparedDecode::SelectFor(const std::vector<BoxSize>& copies) {
    if (!impl_) throw std::logic_error("PreparedDecode: decoded already");
    return impl_->SelectFor(copies);
}

// Each decode takes the decompressor out first, so that it is destroyed, and the library's
// memory with it, however the decode ends.
std::unique_ptr<PreparedDecode::Impl> PreparedDecode::Take() {
    if (!impl_) throw std::logic_error("PreparedDecode: decoded already");
    return std::move(impl_);
}

DecodedRaster PreparedDecode::Decode(std::uint64_t memoryLimit, std::vector<std::uint8_t> storage,
                                     CancelFlag cancel) {
    const std::unique_ptr<Impl> impl = Take();
    impl->Check(memoryLimit);
    return impl->Decode(std::move(storage), cancel);
}

void PreparedDecode::DecodeRows(std::uint64_t memoryLimit, RowSink& sink, CancelFlag cancel) {
    if (!memory_.RowsUpright) throw std::logic_error("PreparedDecode: rows are not upright");
    const std::unique_ptr<Impl> impl = Take();
    impl->Check(memoryLimit);
    impl->DecodeRows(sink, cancel);
}

DecodedRaster DecodeJpegWithin(const std::vector<std::uint8_t>& data, int displayDepth,
                               std::uint64_t memoryLimit, std::vector<std::uint8_t> storage,
                               CancelFlag cancel) {
    return PreparedDecode(data, displayDepth).Decode(memoryLimit, std::move(storage), cancel);
}

// ---- Encoding ---------------------------------------------------------------------------------

namespace {

// The encoder's settings; CodecIdentity names them.
constexpr int kQuality = 90;
constexpr J_DCT_METHOD kEncodeDct = JDCT_FLOAT;

struct EncodeJob {
    jpeg_compress_struct* cinfo;
    const RgbRaster* raster;
};

void EncodeBody(void* context) {
    auto* job = static_cast<EncodeJob*>(context);
    jpeg_compress_struct* cinfo = job->cinfo;
    const RgbRaster& raster = *job->raster;
    cinfo->image_width = static_cast<JDIMENSION>(raster.Width);
    cinfo->image_height = static_cast<JDIMENSION>(raster.Height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, kQuality, TRUE);
    cinfo->dct_method = kEncodeDct;
    jpeg_start_compress(cinfo, TRUE);
    if (raster.Profile && !raster.Profile->empty()) {
        jpeg_write_icc_profile(cinfo, raster.Profile->data(),
                               static_cast<unsigned int>(raster.Profile->size()));
    }
    const std::size_t rowBytes = static_cast<std::size_t>(raster.Width) * 3;
    // libjpeg takes non-const rows but only reads them.
    auto* pixels = const_cast<JSAMPLE*>(raster.Pixels.data());
    const JDIMENSION height = cinfo->image_height;
    constexpr JDIMENSION kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo->next_scanline < height) {
        const JDIMENSION first = cinfo->next_scanline;
        const JDIMENSION count = std::min(kBatch, height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + (first + i) * rowBytes;
        jpeg_write_scanlines(cinfo, rows, count);
    }
    jpeg_finish_compress(cinfo);
}

}  // namespace

std::string CodecIdentity() {
    std::string id = "libjpeg " + std::to_string(JPEG_LIB_VERSION);
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
    id += " turbo " + std::to_string(LIBJPEG_TURBO_VERSION_NUMBER);
#endif
    id += "; baseline JFIF, quality " + std::to_string(kQuality) + ", DCT " +
          std::to_string(static_cast<int>(kEncodeDct)) + "; decode DCT " +
          std::to_string(static_cast<int>(JDCT_FLOAT));
#if defined(__x86_64__)
    id += "; x86-64";
#elif defined(__aarch64__)
    id += "; aarch64";
#elif defined(__i386__)
    id += "; i386";
#else
    id += "; other";
#endif
    // The floating-point DCT may round differently in the library's plain C and SIMD code, which
    // these variables choose between.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "JSIMD_", 6) == 0) {
            id += "; ";
            id += *entry;
        }
    }
    return id;
}

}  // namespace detail

DecodedRaster DecodeJpeg(const std::vector<std::uint8_t>& data, int displayDepth,
                         std::vector<std::uint8_t> storage) {
    return detail::DecodeJpegWithin(data, displayDepth, DefaultMemoryLimit(), std::move(storage));
}

std::vector<std::uint8_t> EncodeJpeg(const RgbRaster& raster) {
    std::vector<std::uint8_t> out;
    if (raster.Width <= 0 || raster.Height <= 0) return out;
    const std::size_t pixelBytes = static_cast<std::size_t>(raster.Width) * raster.Height * 3;
    if (raster.Pixels.size() < pixelBytes) {
        throw std::invalid_argument("EncodeJpeg: raster has fewer pixels than its size");
    }
    // A first guess that fits most copies at quality 90; the destination doubles it if not.
    if (!detail::TryResize(out, pixelBytes / 4 + 2048)) throw EOutOfResources();
    detail::Compressor compressor(out);
    detail::EncodeJob job{compressor.Get(), &raster};
    compressor.Run(detail::EncodeBody, &job);
    return out;
}

}  // namespace zenfo
