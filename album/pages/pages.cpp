#include "album/pages/pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>

#include "album/errors.h"
#include "album/pages/text.h"
#include "album/run/output_file.h"

namespace zenfo {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Starts a page that replaces the name path, raising the I/O error of its errno.
ReplacingFile CreatePage(const std::string& path) {
    ReplacingFile file;
    if (!file.Open(path)) throw EInOutError(errno);
    return file;
}

// Writes bytes into the page; a full file system may first drop the run's cache for room.
void WritePageBytes(ReplacingFile& file, const std::string& bytes, OutputBatch* batch) {
    if (!file.Write(bytes.data(), bytes.size(),
                    batch != nullptr ? batch->RoomMaker() : std::function<bool()>())) {
        throw EInOutError(errno);
    }
}

void WritePageLine(ReplacingFile& file, const std::string& line, OutputBatch* batch) {
    WritePageBytes(file, line + kLineEnd, batch);
}

// Puts the finished page under its name, or into the run's batch of outputs.
void ClosePage(ReplacingFile& file, OutputBatch* batch) {
    if (batch == nullptr) {
        if (!file.Commit()) throw EInOutError(errno);
        return;
    }
    if (!file.Finish()) throw EInOutError(errno);
    batch->Add(file);
}

// The lines of index.html before the title, and of a photo page around its title and picture:
// the same in every album, whatever the user typed.
constexpr std::string_view kIndexOpening =
    "<!doctype html public \"-//w3c//dtd html 4.0 transitional//en\"><html>\r\n"
    "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">\r\n"
    "<title>";
constexpr std::string_view kPhotoPageOpening = "<html>\r\n<head>\r\n<title>";
constexpr std::string_view kPhotoPageMiddle =
    "</title>\r\n</head>\r\n<body><a href=\"index.html\">\r\n<img src=\"";
constexpr char kPhotoPageNote[] =
    "</a><p>画像の上で右クリックし、コピーして、<br>使いたいソフトに"
    "はりつけることができます。<br><br>画像の上で左クリックすると"
    "サムネイルにもどります。</p></body>";

// The photo page's fixed end, in CP932: made once, for every page written and checked.
const std::string& PhotoPageTail() {
    static const std::string kTail = ToCp932Text(kPhotoPageNote) + "\r\n</html>\r\n";
    return kTail;
}

// Reads the first bytes of the file at path, up to limit and one more, so that a longer file shows
// as longer; false when it cannot be opened or read.
bool ReadStart(const std::string& path, std::size_t limit, std::string& content) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) return false;
    content.clear();
    char buffer[8192];
    while (content.size() <= limit) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int ColumnCount(int screenWidth, int thumbSide) {
    int divisor = thumbSide / 10 + thumbSide;
    if (divisor <= 0) return 1;
    int columns = screenWidth / divisor;
    return columns < 1 ? 1 : columns;
}

// A page not finished is dropped with its temporary file: the name keeps what it held.
IndexPageWriter::~IndexPageWriter() = default;

void IndexPageWriter::WriteLine(const std::string& cp932Line) {
    WritePageLine(file_, cp932Line, batch_);
}

void IndexPageWriter::BeginIndexPage(const std::string& photoFolder, const AlbumSettings& settings,
                                     int columnCount, OutputBatch* batch) {
    file_ = CreatePage(photoFolder + "index.html");
    batch_ = batch;
    columnCount_ = columnCount < 1 ? 1 : columnCount;
    showNames_ = settings.ShowNames;
    rowNames_.clear();

    const std::string title = ToCp932Text(settings.Title);
    WriteLine("<!doctype html public \"-//w3c//dtd html 4.0 transitional//en\"><html>");
    WriteLine("<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">");
    WriteLine("<title>" + title + "</title>");
    WriteLine("</head>");
    WriteLine("<body bgcolor=\"#006600\">");
    WriteLine("<br><center><h3><font color=\"#ffff00\">" + title + "</font></h3>");
    for (const std::string& line : settings.DescriptionLines) {
        WriteLine("<p>" + ToCp932Text(line) + "</p>");
    }
    if (!settings.DescriptionLines.empty()) WriteLine("<br>");
    WriteLine("<table bordercolor=\"#006600\" rules=\"all\" cellpadding=5 cellspacing=0>");
    WriteLine("<font size=1>");
}

void IndexPageWriter::WriteNames() {
    for (const std::string& name : rowNames_)
        WriteLine("<td>" + ToCp932EscapedText(name) + "</td>");
}

void IndexPageWriter::AddIndexCell(const std::string& pageFileName,
                                   const std::string& thumbFileName,
                                   const std::string& sourceName) {
    rowNames_.push_back(sourceName);
    if (rowNames_.size() == 1) WriteLine("<tr>");
    // The stray "+" in "border=0 + >" is part of the published index format: browsers ignore it
    // as an attribute without a value, and albums made before compare byte for byte only if it
    // stays.
    WriteLine("<td align=\"center\" Valign=\"center\"><a href=\"" + ToCp932Link(pageFileName) +
              "\"><img src=\"" + ToCp932Link(thumbFileName) + "\" alt=\"" +
              ToCp932EscapedText(thumbFileName) + "\" border=0 + ></a></td>");
    if (static_cast<int>(rowNames_.size()) == columnCount_) {
        WriteLine("</tr>");
        if (showNames_) {
            // A full row's names row has no end tag of its own; a spacer row follows it.
            WriteLine("<tr>");
            WriteNames();
            WriteLine("<tr>");
            for (std::size_t i = 0; i < rowNames_.size(); ++i) WriteLine("<td>  </td>");
            WriteLine("</tr>");
        }
        rowNames_.clear();
    }
}

void IndexPageWriter::FinishIndexPage() {
    if (!rowNames_.empty()) {
        WriteLine("</tr>");
        if (showNames_) {
            WriteLine("<tr>");
            WriteNames();
            WriteLine("</tr>");
        }
        rowNames_.clear();
    }
    WriteLine("</table>");
    WriteLine("</font>");
    WriteLine("</body>");
    WriteLine("</html>");
    ClosePage(file_, batch_);
}

void WritePhotoPage(const std::string& path, const std::string& pictureName,
                    const std::string& title, OutputBatch* batch) {
    // A page that fails part-way is dropped: its name keeps what it had.
    ReplacingFile page = CreatePage(path);
    std::string lines = "<html>\r\n<head>\r\n<title>" + ToCp932Text(title) + "</title>\r\n";
    lines += "</head>\r\n<body><a href=\"index.html\">\r\n";
    // border="0" keeps the link from framing the picture in older browsers; the page's bytes are
    // the album's published format, so it stays.
    lines += "<img src=\"" + ToCp932Link(pictureName) + "\" border=\"0\">\r\n";
    lines += PhotoPageTail();
    WritePageBytes(page, lines, batch);
    ClosePage(page, batch);
}

bool MayReplacePage(const std::string& path, PageKind kind) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
    // A file with another name (a hard link of a photo) keeps its bytes under that name.
    if (st.st_nlink > 1) return true;
    // A page of this program's is as long as the user's title and picture name make it; a page
    // far longer than any of them is someone else's. One that cannot be read cannot be told.
    const std::size_t limit = kind == PageKind::Index ? kIndexOpening.size() : (1u << 20);
    std::string content;
    if (!ReadStart(path, limit, content)) return errno == ENOENT;
    if (kind == PageKind::Index) return std::string_view(content).starts_with(kIndexOpening);
    const std::string& tail = PhotoPageTail();
    const std::string_view page = content;
    if (page.size() > limit || !page.starts_with(kPhotoPageOpening) || !page.ends_with(tail)) {
        return false;
    }
    const std::size_t middle = page.find(kPhotoPageMiddle, kPhotoPageOpening.size());
    if (middle == std::string_view::npos) return false;
    const std::string_view picture =
        page.substr(middle + kPhotoPageMiddle.size(),
                    page.size() - tail.size() - middle - kPhotoPageMiddle.size());
    return picture.ends_with("\" border=\"0\">\r\n");
}

}  // namespace zenfo
