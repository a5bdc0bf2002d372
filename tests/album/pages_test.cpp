/*
 * Tests the HTML writers against byte-exact expected output: the index page built with
 * IndexPageWriter, single photo pages from WritePhotoPage, the column count, the Japanese I/O
 * error messages and the CP932 cutting helper. Expected pages are put together from the helpers
 * and constants at the top, so each case lists only the table rows it expects between a shared
 * head and tail. Every index test calls BeginIndexPage, then AddIndexCell once per photo, then
 * FinishIndexPage, and only then reads index.html back. Each case uses a fresh TempDir so no
 * output from one case is seen by another.
 */
#include "album/pages/pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "album/errors.h"
#include "album/pages/text.h"
#include "cp932_util.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::CrLfLines;
using test::NamesIn;
using test::TempDir;

// Fixed head lines copied into every expected index page, with the doctype, Shift_JIS meta and
// table attributes spelled exactly as the writer must emit them.
const std::string kHeadStart =
    "<!doctype html public \"-//w3c//dtd html 4.0 transitional//en\"><html>";
const std::string kMeta =
    "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">";
const std::string kTable =
    "<table bordercolor=\"#006600\" rules=\"all\" cellpadding=5 cellspacing=0>";

// Expected cell markup for photo k, matching the names WriteIndex passes; "000" plus the number
// gives a four-digit stem only for k below 10.
std::string Cell(int k) {
    std::string n = std::to_string(k);
    return "<td align=\"center\" Valign=\"center\"><a href=\"zenfo-photo000" + n +
           ".html\"><img src=\"zenfo-s-photo000" + n + ".jpg\" alt=\"zenfo-s-photo000" + n +
           ".jpg\" border=0 + ></a></td>";
}

// Builds the expected head: each description line becomes its own paragraph line, and one "<br>"
// line follows only when there is at least one description line, so an empty list adds nothing
// between the heading and the table.
std::string Head(const std::string& title, std::initializer_list<std::string> description = {}) {
    std::string head = CrLfLines(
        {kHeadStart, kMeta, "<title>" + title + "</title>", "</head>", "<body bgcolor=\"#006600\">",
         "<br><center><h3><font color=\"#ffff00\">" + title + "</font></h3>"});
    for (const std::string& line : description) head += CrLfLines({"<p>" + line + "</p>"});
    if (description.size() > 0) head += CrLfLines({"<br>"});
    return head + CrLfLines({kTable, "<font size=1>"});
}

// Closing lines every index page ends with, whatever rows come before.
const std::string kTail = CrLfLines({"</table>", "</font>", "</body>", "</html>"});

// Writes an index page of `count` photos a.jpg, b.jpg, ... with stems photo0000 on.
std::string WriteIndex(const TempDir& dir, const AlbumSettings& settings, int columns, int count) {
    // Calls the writer in its required order; the file is read only after FinishIndexPage, since
    // the tail is written there.
    IndexPageWriter writer;
    writer.BeginIndexPage(dir.Path(), settings, columns);
    for (int k = 0; k < count; ++k) {
        std::string n = std::to_string(k);
        writer.AddIndexCell("zenfo-photo000" + n + ".html", "zenfo-s-photo000" + n + ".jpg",
                            std::string(1, static_cast<char>('a' + k)) + ".jpg");
    }
    writer.FinishIndexPage();
    return test::ReadFileBytes(dir.File("index.html"));
}

// With ShowNames left as AlbumSettings sets it, one photo in seven columns gives one short row
// closed by "</tr>" and no names row.
TEST(IndexPage, CellLineIsExactlyAsDesigned) {
    TempDir dir;
    AlbumSettings settings;
    settings.Title = "t";
    EXPECT_EQ(WriteIndex(dir, settings, 7, 1),
              Head("t") +
                  CrLfLines({"<tr>",
                             "<td align=\"center\" Valign=\"center\"><a "
                             "href=\"zenfo-photo0000.html\"><img "
                             "src=\"zenfo-s-photo0000.jpg\" alt=\"zenfo-s-photo0000.jpg\" "
                             "border=0 + ></a></td>",
                             "</tr>"}) +
                  kTail);
}

// With names shown, a full row is followed by its names row and a spacer row of one two-space cell
// per column; a short last row gets only its names row, closed by "</tr>". For 2 columns and 3
// photos that gives cells 0 and 1, names a and b, a spacer, cell 2, then name c.
TEST(IndexPage, TableRowsWithAndWithoutNames) {
    struct Case {
        bool showNames;
        int columns;
        int count;
        std::string table;
    } cases[] = {
        {true, 2, 3,
         CrLfLines({"<tr>", Cell(0), Cell(1), "</tr>", "<tr>", "<td>a.jpg</td>", "<td>b.jpg</td>",
                    "<tr>", "<td>  </td>", "<td>  </td>", "</tr>", "<tr>", Cell(2), "</tr>", "<tr>",
                    "<td>c.jpg</td>", "</tr>"})},
        {false, 2, 3, CrLfLines({"<tr>", Cell(0), Cell(1), "</tr>", "<tr>", Cell(2), "</tr>"})},
        // Exactly one full row: nothing is added before the tail.
        {false, 2, 2, CrLfLines({"<tr>", Cell(0), Cell(1), "</tr>"})},
        {true, 1, 2,
         CrLfLines({"<tr>", Cell(0), "</tr>", "<tr>", "<td>a.jpg</td>", "<tr>", "<td>  </td>",
                    "</tr>", "<tr>", Cell(1), "</tr>", "<tr>", "<td>b.jpg</td>", "<tr>",
                    "<td>  </td>", "</tr>"})},
        // No photo: the table has no rows.
        {true, 7, 0, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        AlbumSettings settings;
        settings.Title = "T";
        settings.ShowNames = c.showNames;
        EXPECT_EQ(WriteIndex(dir, settings, c.columns, c.count), Head("T") + c.table + kTail)
            << "names " << c.showNames << " columns " << c.columns << " count " << c.count;
    }
}

// Thirty columns filled exactly: the check shows the 30th name is written in the names row and the
// spacer row starts right after it.
TEST(IndexPage, MoreThan25CellsInARow) {
    TempDir dir;
    AlbumSettings settings;
    settings.ShowNames = true;
    IndexPageWriter writer;
    writer.BeginIndexPage(dir.Path(), settings, 30);
    for (int k = 0; k < 30; ++k) writer.AddIndexCell("p.html", "t.jpg", "n" + std::to_string(k));
    writer.FinishIndexPage();
    std::string page = test::ReadFileBytes(dir.File("index.html"));
    EXPECT_NE(page.find("<td>n29</td>\r\n<tr>\r\n"), std::string::npos);
}

// Titles and description lines go out as typed, with no HTML escaping, and an empty line still
// gives its own paragraph. Text is written in CP932; a character with no CP932 form, or one whose
// CP932 bytes would read back as another character, becomes a hex character reference, and C1
// controls are dropped.
TEST(IndexPage, HeadWithDescriptionAndTitlesAsTyped) {
    struct Case {
        std::string title;
        std::vector<std::string> description;
        std::string expectedHead;
    } cases[] = {
        {"A<b>&c", {}, Head("A<b>&c")},
        {"x", {"one", "", "<i>three</i>"}, Head("x", {"one", "", "<i>three</i>"})},
        {"", {}, Head("")},
        // Japanese text goes out in CP932.
        {"写真", {"説明"}, Head("\x8E\xCA\x90\x5E", {"\x90\xE0\x96\xBE"})},
        // A character CP932 cannot hold becomes a character reference.
        {"smile \xF0\x9F\x98\x80", {}, Head("smile &#x1F600;")},
        // CP932 maps U+F86F one way only: its bytes would show U+2116.
        {"\xEF\xA1\xAF", {}, Head("&#xF86F;")},
        // C1 controls show as nothing; a reference to one would show a Windows-1252 character.
        {"a\u0080b\u009f", {"\u0085x"}, Head("ab", {"x"})},
    };
    for (const Case& c : cases) {
        TempDir dir;
        AlbumSettings settings;
        settings.Title = c.title;
        settings.DescriptionLines = c.description;
        // Zero photos, so the page is only head and tail whatever the column count.
        EXPECT_EQ(WriteIndex(dir, settings, 3, 0), c.expectedHead + kTail) << c.title;
    }
}

// In href and src, quotes, angle brackets and '#' are percent-encoded. In alt and in the names row
// the same characters are HTML-escaped, '#' stays as it is, and a C1 control is dropped. The last
// check shows no raw tag from a file name reaches the page.
TEST(IndexPage, FileNamesAreEscapedInLinksAndNamesRow) {
    TempDir dir;
    AlbumSettings settings;
    settings.ShowNames = true;
    IndexPageWriter writer;
    writer.BeginIndexPage(dir.Path(), settings, 5);
    writer.AddIndexCell("zenfo-a\"<b>#.html", "zenfo-s-a\"<b>#.jpg", "x&\"<script>.jpg");
    writer.AddIndexCell("zenfo-b.html", "zenfo-s-b.jpg", "c1\u0080.jpg");
    writer.FinishIndexPage();
    std::string page = test::ReadFileBytes(dir.File("index.html"));
    EXPECT_NE(
        page.find("<a href=\"zenfo-a%22%3Cb%3E%23.html\"><img src=\"zenfo-s-a%22%3Cb%3E%23.jpg\" "
                  "alt=\"zenfo-s-a&quot;&lt;b&gt;#.jpg\" border=0 + ></a>"),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("<td>x&amp;&quot;&lt;script&gt;.jpg</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>c1.jpg</td>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos);
}

// The column count from screen width and thumbnail side is always below width divided by side: 640
// at 64 gives 9, not 10. A width too small for one column, such as 100 at 128, or zero, still
// gives one column.
TEST(IndexPage, ColumnCountFromScreenWidth) {
    struct Case {
        int width;
        int side;
        int columns;
    } cases[] = {{640, 64, 9},   {640, 80, 7},   {640, 128, 4},  {800, 64, 11},  {800, 80, 9},
                 {800, 128, 5},  {1024, 64, 14}, {1024, 80, 11}, {1024, 128, 7}, {1280, 64, 18},
                 {1280, 80, 14}, {1280, 128, 9}, {1600, 64, 22}, {1600, 80, 18}, {1600, 128, 11},
                 {3840, 64, 54}, {100, 128, 1},  {0, 64, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(ColumnCount(c.width, c.side), c.columns) << c.width << " " << c.side;
    }
}

TEST(IndexPage, CreationFailuresCarryTheIoMessage) {
    TempDir dir;
    AlbumSettings settings;
    IndexPageWriter writer;
    try {
        // A path into a folder that does not exist gives the message that ENOENT and ENOTDIR share
        // in MessageFollowsErrno.
        writer.BeginIndexPage(dir.File("missing/"), settings, 1);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "ファイル名の指定が間違っています");
    }
    // A folder standing under the name index.html makes the open fail with EISDIR, which has no
    // message of its own, so the generic form with the errno number is expected.
    ASSERT_EQ(::mkdir(dir.File("index.html").c_str(), 0755), 0);
    try {
        writer.BeginIndexPage(dir.Path(), settings, 1);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "I/O エラー (21)");  // EISDIR
    }
}

// A write that fails part-way (a file-size limit stands for a full disk): index.html goes under
// its name as far as it got, without its tail; a photo page is dropped and its name keeps the old
// page; no temporary file stays.
TEST(IndexPage, AWriteThatFailsPartWay) {
    TempDir dir;
    test::WriteFileBytes(dir.File("zenfo-photo0000.html"), "the old page");
    // The file-size limit is set only in a child process, so writes beyond 200 bytes fail with
    // EFBIG there and the test process keeps writing freely.
    test::ChildSetup limit;
    limit.FileSizeLimit = 200;
    const test::ChildOutcome outcome = test::RunInChild(
        [&] {
            std::string result;
            try {
                AlbumSettings settings;
                // A 300-byte description pushes the head past the limit, so BeginIndexPage itself
                // throws and "no error" is never appended.
                settings.DescriptionLines = {std::string(300, 'd')};
                IndexPageWriter writer;
                writer.BeginIndexPage(dir.Path(), settings, 1);
                result += "no error";
            } catch (const EInOutError& e) {
                result += e.what();
            }
            result += ";";
            try {
                // A 300-character title makes the photo page pass the limit in the same way.
                WritePhotoPage(dir.File("zenfo-photo0000.html"), "a.jpg", std::string(300, 't'));
                result += "no error";
            } catch (const EInOutError& e) {
                result += e.what();
            }
            return result;
        },
        limit);
    // EFBIG has no message of its own, so both failures use the generic form built from its
    // number.
    const std::string efbig = "I/O エラー (" + std::to_string(EFBIG) + ")";
    EXPECT_EQ(outcome.Output, efbig + ";" + efbig) << outcome.Describe();
    // Neither page that failed takes its name: the index is not there, the old page stays, and
    // no temporary file is left.
    EXPECT_EQ(test::ReadFileBytes(dir.File("zenfo-photo0000.html")), "the old page");
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"zenfo-photo0000.html"}));
}

// Several errno values share one message: ENOENT with ENOTDIR, EMFILE with ENFILE, and EACCES with
// EPERM and EROFS. Any other value gives the generic form with its number.
TEST(InOutError, MessageFollowsErrno) {
    struct Case {
        int errnum;
        const char* message;
    } cases[] = {{ENOENT, "ファイル名の指定が間違っています"},
                 {ENOTDIR, "ファイル名の指定が間違っています"},
                 {EMFILE, "オープンしたファイルが多すぎます"},
                 {ENFILE, "オープンしたファイルが多すぎます"},
                 {EACCES, "ファイルへのアクセスが拒否されました"},
                 {EPERM, "ファイルへのアクセスが拒否されました"},
                 {EROFS, "ファイルへのアクセスが拒否されました"},
                 {ENOSPC, "I/O エラー (28)"},
                 {EIO, "I/O エラー (5)"}};
    for (const Case& c : cases) EXPECT_STREQ(EInOutError(c.errnum).what(), c.message) << c.errnum;
}

// The cases show a dot added when the last character sorts above '.', including the last byte of a
// multibyte character. Nothing is added after '.' itself, after a character below it such as '!',
// or to an empty message.
TEST(ErrorReport, AppendsADotAfterCharactersAboveDot) {
    struct Case {
        const char* message;
        const char* shown;
    } cases[] = {{"done.", "done."},
                 {"bang!", "bang!"},
                 {"letter", "letter."},
                 {"JPEG エラー #53", "JPEG エラー #53."},
                 {"ファイル名の指定が間違っています", "ファイル名の指定が間違っています."},
                 {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(ErrorReportText(c.message), c.shown) << c.message;
}

// The page is written in CP932, so it is converted back before comparing. The title goes out
// unescaped, and every line, the last included, ends in CRLF.
TEST(PhotoPage, EightLinesExactly) {
    TempDir dir;
    WritePhotoPage(dir.File("zenfo-photo0000.html"), "dsc0001.jpg", "タイトル<&>");
    std::string page = test::ReadFileBytes(dir.File("zenfo-photo0000.html"));
    EXPECT_EQ(test::FromCp932(page),
              CrLfLines({"<html>", "<head>", "<title>タイトル<&></title>", "</head>",
                         "<body><a href=\"index.html\">", "<img src=\"dsc0001.jpg\" border=\"0\">",
                         "</a><p>画像の上で右クリックし、コピーして、<br>使いたいソフトにはりつけ"
                         "ることができます。<br><br>画像の上で左クリックするとサムネイルにもどりま"
                         "す。</p></body>",
                         "</html>"}));
}

// In src, spaces, ':', '\', '&', '#', '%', '?', quotes, angle brackets and control bytes are
// percent-encoded, while an apostrophe stays. Characters CP932 holds go out as raw CP932 bytes.
// Characters it lacks, C1 controls and characters whose CP932 bytes read back differently go as
// percent-encoded UTF-8. A name that is not valid UTF-8 has every byte encoded, the ASCII ".jpg"
// included.
TEST(PhotoPage, PictureNamesAreLinkEscaped) {
    struct Case {
        std::string name;
        std::string src;
    } cases[] = {
        {"IMG_0001.JPG", "IMG_0001.JPG"},
        {"IMG 0001.JPG", "IMG%200001.JPG"},
        {" lead .jpg", "%20lead%20.jpg"},
        {"a:b.jpg", "a%3Ab.jpg"},
        {"http:x.jpg", "http%3Ax.jpg"},
        {"a\\b&c.jpg", "a%5Cb%26c.jpg"},
        {"a#b%c?d.jpg", "a%23b%25c%3Fd.jpg"},
        {"q\"<x>.jpg", "q%22%3Cx%3E.jpg"},
        {"it's&.jpg", "it's%26.jpg"},
        {"海.jpg", "\x8A\x43.jpg"},
        {"\xF0\x9F\x98\x80.jpg", "%F0%9F%98%80.jpg"},
        {"\x8A\x43\xFF.jpg", "%8A%43%FF%2E%6A%70%67"},
        {"a\nb.jpg", "a%0Ab.jpg"},
        {"\t\x01\x1b\x7f.jpg", "%09%01%1B%7F.jpg"},
        {"nel\u0085.jpg", "nel%C2%85.jpg"},
        {"\xEF\xBD\x9E.jpg", "\x81\x60.jpg"},   // U+FF5E in CP932
        {"\xEF\xA1\xAF.jpg", "%EF%A1%AF.jpg"},  // U+F86F: its CP932 bytes read as U+2116
    };
    for (const Case& c : cases) {
        TempDir dir;
        WritePhotoPage(dir.File("p.html"), c.name, "");
        std::string page = test::ReadFileBytes(dir.File("p.html"));
        // The CRLF on both sides makes the search match the whole img line, not just a fragment of
        // it.
        EXPECT_NE(page.find("\r\n<img src=\"" + c.src + "\" border=\"0\">\r\n"), std::string::npos)
            << c.name;
    }
}

// The earlier 5000-byte file is replaced, not overwritten in place: the new page is shorter, so
// leftover bytes would show in its size.
TEST(PhotoPage, ReplacesAnEarlierPageAndFailsInAMissingFolder) {
    TempDir dir;
    test::WriteFileBytes(dir.File("p.html"), std::string(5000, 'x'));
    WritePhotoPage(dir.File("p.html"), "a.jpg", "t");
    EXPECT_EQ(test::ReadFileBytes(dir.File("p.html")).substr(0, 8), "<html>\r\n");
    EXPECT_LT(test::ReadFileBytes(dir.File("p.html")).size(), 5000u);
    EXPECT_THROW(WritePhotoPage(dir.File("no/p.html"), "a.jpg", "t"), EInOutError);
}

// The budget counts CP932 bytes but the result keeps the source text. A two-byte character that
// does not fit is dropped whole: "ab" plus that character fits in 4 bytes but not in 3.
TEST(Cp932Text, CutsNeverInsideACharacter) {
    EXPECT_EQ(CutToCp932Bytes("ab海", 3), "ab");
    EXPECT_EQ(CutToCp932Bytes("ab海", 4), "ab海");
    EXPECT_EQ(CutToCp932Bytes("a\xF0\x9F\x98\x80", 9), "a");  // the reference takes 9 bytes
    EXPECT_EQ(CutToCp932Bytes("a\xF0\x9F\x98\x80", 10), "a\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace zenfo
