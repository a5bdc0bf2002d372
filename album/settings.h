// The user's choices for one album run, with their option tables and defaults.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zenfo {

// Each number is the index of the radio item that selects the value.
enum class SizeChoice { Small = 0, Medium = 1, Large = 2 };
enum class DepthChoice { Depth8 = 0, Depth24 = 1 };
enum class LinkChoice { CreatedFile = 0, OriginalFile = 1 };
enum class AfterRunChoice { OpenIndex = 0, RunSlideshow = 1, NoAction = 2 };

// The record a run reads once at its start; strings are UTF-8 exactly as typed. Each default is
// what the window shows at start.
struct AlbumSettings {
    // Heading and <title> of index.html and the title of every photo page; "インデックス".
    std::string Title = "インデックス";
    // Paragraphs under the index's heading, one per line (SplitDescription); none.
    std::vector<std::string> DescriptionLines;
    // Put before each photo's number in its output names (PhotoStem); "photo".
    std::string NamePrefix = "photo";
    // Box of the thumbnails (ThumbSide); Large, 128.
    SizeChoice ThumbSize = SizeChoice::Large;
    // Box of the enlarged pictures (BodySide); Medium, 512.
    SizeChoice BodySize = SizeChoice::Medium;
    // Pixel format of the thumbnails' encoder, which writes the same bytes with either
    // (JpegObject); 24 bits.
    DepthChoice ThumbDepth = DepthChoice::Depth24;
    // Pixel format of the enlarged pictures' encoder, likewise; 8 bits.
    DepthChoice BodyDepth = DepthChoice::Depth8;
    // A row of photo names under each row of thumbnails in index.html; off.
    bool ShowNames = false;
    // What a photo page shows: the enlarged picture the run makes, or the photo itself; the photo.
    LinkChoice LinkTarget = LinkChoice::OriginalFile;
    // What follows a finished run in the window; index.html opened in the browser.
    AfterRunChoice AfterRun = AfterRunChoice::OpenIndex;
    // Screen width in pixels, which sets the thumbnails per index row (ColumnCount); 1024 when no
    // screen says otherwise.
    int ScreenWidth = 1024;

    bool operator==(const AlbumSettings&) const = default;
};

// Box side of the thumbnail: Small 64, Medium 80, Large 128.
int ThumbSide(const AlbumSettings& settings);
// Box side of the enlarged picture: Small 320, Medium 512, Large 800.
int BodySide(const AlbumSettings& settings);

// The longest a description line may be, in bytes of its CP932 form.
inline constexpr std::size_t kMaxDescriptionLineBytes = 4096;

// Splits the text of the description field into lines as the field divides them: at CR LF, LF
// or CR; a single empty line at the very end does not count, every other empty line does; each
// line is cut at kMaxDescriptionLineBytes bytes of its CP932 form, never inside a character.
std::vector<std::string> SplitDescription(std::string_view text);

}  // namespace zenfo
