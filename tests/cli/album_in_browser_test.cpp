// An album made by zenfo-make, loaded in a real headless Chromium: every picture loads and every
// link reaches the file it names, whatever characters the photos' names and the prefix hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "album/pages/names.h"
#include "album/picture/picture.h"
#include "album/run/scan.h"
#include "cli/zenfo_make.h"
#include "support/files.h"
#include "support/headless_chromium.h"
#include "support/jpeg_maker.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::TempDir;

// Turns each %XX into the byte it encodes, so "100%25.jpg" gives "100%.jpg". A '%' without two
// characters after it is copied as it stands.
std::string PercentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool FileExists(const std::string& fileUrl) {
    const std::string scheme = "file://";
    if (fileUrl.rfind(scheme, 0) != 0) return false;
    std::string path = PercentDecode(fileUrl.substr(scheme.size()));
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What a page holds: its images with their natural widths, and its links.
const char* const kPageContents =
    "images: Array.from(document.images).map(i => ({src: i.src, width: i.naturalWidth})),"
    "links: Array.from(document.links).map(a => a.href)";

TEST(AlbumInBrowser, EveryPictureLoadsAndEveryLinkResolves) {
    // Each name holds something that a URL or HTML treats specially: capitals, non-ASCII, '&',
    // '#', '%', quotes, an apostrophe or '?'.
    const char* names[] = {"Capital IMG.JPG", "海の写真.jpg",   "a & b.jpg", "no#1.jpg",
                           "100%.jpg",        "say \"hi\".jpg", "it's.jpg",  "q?x.jpeg"};
    // Both link modes are tried, each with fresh folders.
    for (const char* link : {"original", "created"}) {
        TempDir photos;
        // A separate folder for the browser profile, so that the photos folder holds only the
        // album.
        TempDir profiles;
        for (const char* name : names)
            test::WriteFileBytes(photos.File(name), test::PhotoBytes(24, 16));
        std::ostringstream out, err;
        ASSERT_EQ(
            RunZenfoMake({"--quiet", "--show-names", "--link", link, photos.Path()}, out, err), 0)
            << err.str();

        test::HeadlessChromium browser(profiles.Path());
        nlohmann::json index = browser.Load(photos.File("index.html"), kPageContents);
        // The index holds one thumbnail and one link for each photo.
        ASSERT_EQ(index["images"].size(), std::size(names)) << link;
        ASSERT_EQ(index["links"].size(), std::size(names)) << link;
        for (const auto& image : index["images"]) {
            // A natural width of 0 means the image did not load.
            EXPECT_GT(image["width"].get<int>(), 0) << link << " " << image["src"];
        }
        for (const auto& href : index["links"]) {
            std::string url = href.get<std::string>();
            EXPECT_TRUE(FileExists(url)) << link << " " << url;
            nlohmann::json page = browser.Load(PercentDecode(url.substr(7)), kPageContents);
            // Each photo page shows one picture and has one link.
            ASSERT_EQ(page["images"].size(), 1u) << url;
            EXPECT_GT(page["images"][0]["width"].get<int>(), 0)
                << link << " " << page["images"][0]["src"];
            ASSERT_EQ(page["links"].size(), 1u) << url;
            // The page's one link must reach an existing file.
            EXPECT_TRUE(FileExists(page["links"][0].get<std::string>())) << url;
        }
    }
}

// The pieces of a file: URL's path as bytes; empty for another kind of URL.
std::string FilePath(const std::string& url) {
    const std::string scheme = "file://";
    // An empty result for any other scheme means the comparison with the expected path fails
    // instead of matching by chance.
    return url.rfind(scheme, 0) == 0 ? PercentDecode(url.substr(scheme.size())) : std::string();
}

// Names that a browser reads as something else when they stand in a link as they are. A decoy is
// the file a misread link would reach instead.
struct LinkName {
    const char* name;
    const char* what;
};
// The decoys exist on disk, so a link that is misread still reaches a real file. FileExists would
// pass for it; only the exact path comparison in the test below catches it.
const LinkName kLinkNames[] = {
    {"a:b.jpg", "a URL scheme"},
    {"http:x.jpg", "a scheme that goes to the network"},
    {"file:x.jpg", "a scheme that names another photo"},
    {"C:x.jpg", "a drive letter"},
    {"c|x.jpg", "an old-style drive letter"},
    {"x.jpg", "decoy: what the schemes would reach"},
    {" lead.jpg", "a leading space"},
    {"lead.jpg", "decoy: the name without its leading space"},
    {"trail .jpg", "a space before the extension"},
    {"tab\there.jpg", "a tab"},
    {"line\nbreak.jpg", "a line break"},
    {"ctl\x01\x1b\x7f.jpg", "control bytes"},
    {"a&b.jpg", "an ampersand"},
    {"&amp;.jpg", "a character reference"},
    {"back\\slash.jpg", "a backslash, a path separator to URL parsers"},
    {"no#1.jpg", "a fragment"},
    {"q?x.jpg", "a query"},
    {"100%.jpg", "a lone percent sign"},
    {"%41.jpg", "a percent escape"},
    {"A.jpg", "decoy: what the percent escape means"},
    {"\"<b>'.jpg", "quotes and markup"},
    {"~=;,+@$[]{}^`!.jpg", "other punctuation"},
    {"Capital.JPG", "capitals"},
    {"海の写真.jpg", "CP932"},
    {"～波.jpg", "CP932 (U+FF5E)"},
    {"\xF0\x9F\x98\x80.jpg", "not in CP932 (emoji)"},
    {"\xC3\xA9t\xC3\xA9.jpg", "not in CP932 (Latin)"},
    {"nel\u0085.jpg", "a C1 control"},
    {"\xEF\xA1\xAF.jpg", "U+F86F: CP932 holds it one way only"},
    {"\xE2\x84\x96.jpg", "decoy: U+2116, what the CP932 bytes of U+F86F read as"},
    {"\xFF\xFE.jpg", "not UTF-8"},
    {"\x8E\xCA\x90\x5E.jpg", "not UTF-8: 写真 in Shift-JIS"},
};

// The prefixes put a colon, a space and then '%', '#', '&', '?', a backslash and a non-UTF-8 byte
// into every file name the album makes.
TEST(AlbumInBrowser, EveryLinkLeadsToTheFileOfItsName) {
    struct Row {
        const char* link;
        const char* prefix;
    } rows[] = {{"original", "x:"}, {"created", "a b"}, {"created", "%23&?\\:\xFF"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.link) + " --prefix " + row.prefix);
        TempDir photos;
        TempDir profiles;
        // The width grows by one for each photo, from 8 up to 39 across the table, so that no two
        // photos have the same bytes.
        int width = 8;
        for (const LinkName& n : kLinkNames) {
            test::WriteFileBytes(photos.File(n.name), test::PhotoBytes(width++, 8));
        }
        // The scan gives the order the album uses, and every name in the table has to be taken as
        // a photo, control bytes and capitals included.
        const PhotoList album = ScanPhotoFolder(photos.Path()).Photos;
        ASSERT_EQ(album.size(), std::size(kLinkNames));
        std::ostringstream out, err;
        ASSERT_EQ(RunZenfoMake({"--quiet", "--show-names", "--link", row.link, "--prefix",
                                row.prefix, photos.Path()},
                               out, err),
                  0)
            << err.str();

        test::HeadlessChromium browser(profiles.Path());
        const nlohmann::json index = browser.Load(photos.File("index.html"), kPageContents);
        ASSERT_EQ(index["images"].size(), album.size());
        ASSERT_EQ(index["links"].size(), album.size());
        for (std::size_t k = 0; k < album.size(); ++k) {
            SCOPED_TRACE(album[k].DiskName);
            // The k-th photo's created files are all named from this stem.
            const std::string stem = PhotoStem(row.prefix, static_cast<int>(k));
            const nlohmann::json& thumb = index["images"][k];
            // The thumbnail's URL must decode to exactly the thumbnail's path, not merely to some
            // file that exists.
            EXPECT_EQ(FilePath(thumb["src"]), photos.File(ThumbFileName(stem)));
            EXPECT_GT(thumb["width"].get<int>(), 0);
            const std::string page = photos.File(PageFileName(stem));
            EXPECT_EQ(FilePath(index["links"][k]), page);

            const nlohmann::json shown = browser.Load(page, kPageContents);
            // Skips to the next photo before the [0] lookups, which would otherwise index a page
            // of the wrong shape.
            if (shown["images"].size() != 1u || shown["links"].size() != 1u) {
                ADD_FAILURE() << "a photo page without its one picture and one link";
                continue;
            }
            const std::string picture =
                std::string(row.link) == "created" ? BodyFileName(stem) : album[k].DiskName;
            EXPECT_EQ(FilePath(shown["images"][0]["src"]), photos.File(picture));
            EXPECT_GT(shown["images"][0]["width"].get<int>(), 0);
            // The photo page's one link leads back to the index.
            EXPECT_EQ(FilePath(shown["links"][0]), photos.File("index.html"));
        }
    }
}

}  // namespace
}  // namespace zenfo
