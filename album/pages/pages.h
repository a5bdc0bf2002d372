// Writers of the album's HTML pages: index.html, streamed during a run, and the photo pages.
// Lines end in CR LF; text is written in CP932.
#pragma once

#include <string>
#include <vector>

#include "album/run/output_file.h"
#include "album/settings.h"

namespace zenfo {

// Cells per index table row: ScreenWidth / (ThumbSide / 10 + ThumbSide), at least 1.
int ColumnCount(int screenWidth, int thumbSide);

// Streams index.html into a new file that replaces the name (see ReplacingFile). Errors raise
// EInOutError. FinishIndexPage hands the complete file to the run's batch of outputs (or puts it
// under its name at once without one); a page not finished is dropped and the name keeps what it
// held.
class IndexPageWriter {
  public:
    IndexPageWriter() = default;
    ~IndexPageWriter();
    IndexPageWriter(const IndexPageWriter&) = delete;
    IndexPageWriter& operator=(const IndexPageWriter&) = delete;

    // Starts photoFolder + "index.html", which replaces any file of that name, and writes the head.
    // The finished page goes into batch (under its name at once when batch is nullptr).
    void BeginIndexPage(const std::string& photoFolder, const AlbumSettings& settings,
                        int columnCount, OutputBatch* batch = nullptr);
    // Writes one photo's linked thumbnail cell, opening and closing rows as needed. sourceName
    // is the name shown in the names row.
    void AddIndexCell(const std::string& pageFileName, const std::string& thumbFileName,
                      const std::string& sourceName);
    // Closes a partly filled row, writes the tail and closes the file.
    void FinishIndexPage();

  private:
    void WriteLine(const std::string& cp932Line);
    void WriteNames();

    ReplacingFile file_;  // open from BeginIndexPage to FinishIndexPage
    OutputBatch* batch_ = nullptr;
    int columnCount_ = 1;
    bool showNames_ = false;
    std::vector<std::string> rowNames_;
};

// Writes the eight-line page of one photo at path. pictureName is the bare name of the picture
// it shows (link-escaped on the way out). The complete page goes into batch, or replaces the name
// path at once when batch is nullptr. Errors raise EInOutError.
void WritePhotoPage(const std::string& path, const std::string& pictureName,
                    const std::string& title, OutputBatch* batch = nullptr);

// What stands under a page's name, as the run may treat it.
enum class PageKind { Index, Photo };
// Whether a run may replace what stands at path: nothing, anything that is not a plain file (a
// link, which is replaced as a name), an empty file, a file that has another name (a hard link,
// which keeps its bytes there), or a page of this program's own, known by
// the fixed lines the program writes around the user's text (index.html by its opening, a photo
// page by its opening and its end). Someone's own web page is never replaced.
bool MayReplacePage(const std::string& path, PageKind kind);

}  // namespace zenfo
