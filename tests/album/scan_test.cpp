/*
 * Checks how the photo folder is derived from a path and how it is scanned into photo entries.
 * Each test builds files in a temporary folder, sometimes under a collation locale set by
 * ScopedLocale, calls ScanPhotoFolder, and compares each entry's Name (the whole name lower-cased
 * and shown as characters) and DiskName (the bytes used to open the file) with expected lists.
 * Together the tests pin down which names count as JPEG, which kinds of entry are left out, the
 * sort order under several locales with ties broken by bytes, and that the album's own zenfo-
 * pictures are passed over.
 */
#include "album/run/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::TempDir;

// Keeps only each entry's Name, in scanned order, so a test checks order and membership without
// the disk names.
std::vector<std::string> Names(const ScannedFolder& folder) {
    std::vector<std::string> names;
    for (const PhotoEntry& p : folder.Photos) names.push_back(p.Name);
    return names;
}

// Runs a test body with a collation locale set (LANG alone, or none when lang is nullptr),
// restoring the environment afterwards.
class ScopedLocale {
  public:
    explicit ScopedLocale(const char* lang) : lang_("LANG", lang) {}

  private:
    // LC_ALL and LC_COLLATE are held with no value for the test's span, because under POSIX either
    // one takes precedence over LANG for collation; lang_ is declared last, so it is set after
    // they are cleared.
    test::ScopedEnv all_{"LC_ALL", std::nullopt};
    test::ScopedEnv collate_{"LC_COLLATE", std::nullopt};
    test::ScopedEnv lang_;
};

// A path that ends in a slash is its own folder, and a bare name has an empty folder. Multibyte
// names split at the byte '/' in the same way.
TEST(ScanPhotoFolder, FolderIsThePathUpToItsLastSlash) {
    EXPECT_EQ(FolderOf("/a/b/c.jpg"), "/a/b/");
    EXPECT_EQ(FolderOf("/a/b/"), "/a/b/");
    EXPECT_EQ(FolderOf("c.jpg"), "");
    EXPECT_EQ(FolderOf("/表/ソ/x.jpg"), "/表/ソ/");
}

TEST(ScanPhotoFolder, ExtensionTest) {
    struct Case {
        const char* name;
        bool jpeg;
    } cases[] = {{"a.jpg", true},      {"a.JPG", true},       {"a.Jpg", true},
                 {"a.jpeg", true},     {"a.jPeG", true},      {"a.b.JPEG", true},
                 {"photo.jpe", false}, {"photo.jfif", false}, {"photo.jpg.txt", false},
                 {"photojpg", false},  {"photo.jpgx", false}, {"photo.", false}};
    for (const Case& c : cases) EXPECT_EQ(HasJpegExtension(c.name), c.jpeg) << c.name;
}

// The C collation keeps the expected order independent of the machine's own locale settings.
TEST(ScanPhotoFolder, ListsRegularJpegFilesLowerCasedInAlbumOrder) {
    ScopedLocale locale("C");
    TempDir dir;
    // Names starting with a dot, such as .hidden.jpg and even .jpg itself, are left out along with
    // every non-JPEG extension.
    for (const char* name : {"IMG_0001.JPG", "b.Jpg", "c.JPEG", "d.jPeG", "photo.jpe", "photo.jfif",
                             "photo.jpg.txt", "noext", ".hidden.jpg", ".jpg", "海.JPG", "ア.jpg"}) {
        test::WriteFileBytes(dir.File(name), "x");
    }
    // A folder, a FIFO, and links that dangle or loop all carry a .jpg name but are not regular
    // files, so the scan drops them. Only link.jpg, which leads to the regular b.Jpg, stays.
    ASSERT_EQ(::mkdir(dir.File("folder.jpg").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.File("pipe.jpg").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("missing", dir.File("dangling.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("b.Jpg", dir.File("link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("loop.jpg", dir.File("loop.jpg").c_str()), 0);

    // The file part of the path is used only to find its folder, so whatever.jpg need not exist.
    ScannedFolder scanned = ScanPhotoFolder(dir.File("whatever.jpg"));
    EXPECT_EQ(scanned.PhotoFolder, dir.Path());
    EXPECT_EQ(Names(scanned), (std::vector<std::string>{"b.jpg", "c.jpeg", "d.jpeg", "img_0001.jpg",
                                                        "link.jpg", "ア.jpg", "海.jpg"}));
    // The name on disk is kept for opening the file where case matters.
    EXPECT_EQ(scanned.Photos[0].DiskName, "b.Jpg");
    EXPECT_EQ(scanned.Photos[3].DiskName, "IMG_0001.JPG");
    EXPECT_EQ(scanned.Photos[6].DiskName, "海.JPG");
}

// Digits compare one character at a time rather than by numeric value, so photo10 sorts before
// photo2 because 1 < 2.
TEST(ScanPhotoFolder, SortsByCollationIgnoringCaseWithDigitsOneAtATime) {
    struct Case {
        const char* locale;
        std::vector<std::string> files;
        std::vector<std::string> order;
    } cases[] = {
        {"C", {"photo2.jpg", "photo10.jpg"}, {"photo10.jpg", "photo2.jpg"}},
        {"C", {"DSC_0002.JPG", "dsc_0001.jpg"}, {"dsc_0001.jpg", "dsc_0002.jpg"}},
        // Case is ignored (bytes would put B before a) and accents sort by letter.
        {"C", {"b.jpg", "A.jpg", "f.jpg", "é.jpg"}, {"a.jpg", "b.jpg", "é.jpg", "f.jpg"}},
        // Word sort: hyphens and apostrophes weigh less than letters.
        {"C", {"a-c.jpg", "ab.jpg", "a'd.jpg"}, {"ab.jpg", "a-c.jpg", "a'd.jpg"}},
        {"en_US.UTF-8",
         {"Zeta.jpg", "alpha.jpg", "Beta.jpg"},
         {"alpha.jpg", "beta.jpg", "zeta.jpg"}},
        {"ja_JP.UTF-8", {"い.jpg", "あ.jpg", "b.jpg"}, {"b.jpg", "あ.jpg", "い.jpg"}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh locale and a fresh folder, so no file or setting carries over to
        // the next case.
        ScopedLocale locale(c.locale);
        TempDir dir;
        for (const std::string& f : c.files) test::WriteFileBytes(dir.File(f), "x");
        EXPECT_EQ(Names(ScanPhotoFolder(dir.Path())), c.order) << c.locale << " " << c.files[0];
    }
}

// A.JPG, A.jpg and a.jpg all lower-case to a.jpg and tie under collation. Their disk bytes break
// the tie, and ASCII capitals come first, giving A.JPG, A.jpg, a.jpg.
TEST(ScanPhotoFolder, NamesThatCompareEqualAreOrderedByTheirBytes) {
    ScopedLocale locale("C");
    TempDir dir;
    for (const char* f : {"a.jpg", "A.JPG", "A.jpg"}) test::WriteFileBytes(dir.File(f), "x");
    ScannedFolder scanned = ScanPhotoFolder(dir.Path());
    ASSERT_EQ(scanned.Photos.size(), 3u);
    EXPECT_EQ(scanned.Photos[0].DiskName, "A.JPG");
    EXPECT_EQ(scanned.Photos[1].DiskName, "A.jpg");
    EXPECT_EQ(scanned.Photos[2].DiskName, "a.jpg");
}

// The name on disk is CP932. Name holds it converted to characters and lower-cased, while DiskName
// keeps the raw bytes needed to open the file.
TEST(ScanPhotoFolder, Cp932NameOnDiskIsShownAsItsCharacters) {
    TempDir dir;
    test::WriteFileBytes(dir.File("\x8A\x43.JPG"), "x");  // 海 in CP932
    ScannedFolder scanned = ScanPhotoFolder(dir.Path());
    ASSERT_EQ(scanned.Photos.size(), 1u);
    EXPECT_EQ(scanned.Photos[0].Name, "海.jpg");
    EXPECT_EQ(scanned.Photos[0].DiskName, "\x8A\x43.JPG");
}

// A missing folder is no error: the folder part is still derived from the path, and the list is
// simply empty.
TEST(ScanPhotoFolder, MissingFolderGivesEmptyListWithFolderSet) {
    TempDir dir;
    ScannedFolder scanned = ScanPhotoFolder(dir.File("nothere/x.jpg"));
    EXPECT_EQ(scanned.PhotoFolder, dir.File("nothere/"));
    EXPECT_TRUE(scanned.Photos.empty());
}

// Nothing carries over between scans: the deletion of a.jpg and the new c.jpg both show on the
// very next scan.
TEST(ScanPhotoFolder, RescanSeesTheFolderAsItIsNow) {
    TempDir dir;
    test::WriteFileBytes(dir.File("a.jpg"), "x");
    test::WriteFileBytes(dir.File("b.jpg"), "x");
    EXPECT_EQ(ScanPhotoFolder(dir.Path()).Photos.size(), 2u);
    ASSERT_EQ(::unlink(dir.File("a.jpg").c_str()), 0);
    test::WriteFileBytes(dir.File("c.jpg"), "x");
    EXPECT_EQ(Names(ScanPhotoFolder(dir.Path())), (std::vector<std::string>{"b.jpg", "c.jpg"}));
}

// The album's own pictures are no photos: "zenfo-" ... ".jpg" in any ASCII case. Near misses are
// photos like any other.
TEST(ScanPhotoFolder, PassesOverTheAlbumsOwnPictures) {
    TempDir dir;
    for (const char* name :
         {"zenfo-s-photo0000.jpg", "zenfo-photo0001.jpg", "ZENFO-S-X.JPG", "Zenfo-.Jpg",
          "zenfo-海.jpg", ".zenfo-tmp.jpg", "zenfo-a.jpeg", "zenfo.jpg", "my-zenfo-a.jpg",
          "zenfo_a.jpg", "zenfo-a.jpg.jpeg", "zenfo-photo0000.html", "index.html"}) {
        test::WriteFileBytes(dir.File(name), "x");
    }
    // In byte order, so that the collation plays no part.
    std::vector<std::string> names = Names(ScanPhotoFolder(dir.Path()));
    // Kept are names where zenfo- is not at the very start, or is spelled without the hyphen, or
    // whose extension is .jpeg. Left out are names starting with zenfo- and ending in .jpg in any
    // case, the dot name .zenfo-tmp.jpg, and the HTML files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"my-zenfo-a.jpg", "zenfo-a.jpeg", "zenfo-a.jpg.jpeg",
                                               "zenfo.jpg", "zenfo_a.jpg"}));
}

}  // namespace
}  // namespace zenfo
