// zenfo-make over hostile folders: odd and malicious file names, links that loop, photos and
// outputs that cannot be read or written, a full disk, FIFOs. Each gives its exact error or its
// album; nothing is lost; and every page written loads in a real headless Chromium without
// running anything a file name carries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "album/picture/picture.h"
#include "cli/zenfo_make.h"
#include "presentation/chromium_browser.h"
#include "support/child_process.h"
#include "support/chromium.h"
#include "support/files.h"
#include "support/headless_chromium.h"
#include "support/jpeg_maker.h"
#include "support/nothing_lost.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::TempDir;

// A photo of a smooth pattern, or of noise (whose copies are large).
std::string Photo(int width, int height, bool noisy = false) {
    // The seed restarts at 12345 on every call, so photos of the same size and kind get the same
    // samples; the smooth pattern takes i * 5 wrapped to a byte, and the noisy one takes bits 16
    // to 23 of each linear congruential step, which compress poorly.
    std::uint32_t seed = 12345;
    return test::PhotoOfSamples(width, height, [&](std::size_t i) {
        seed = seed * 1103515245 + 12345;
        return static_cast<std::uint8_t>(noisy ? seed >> 16 : i * 5);
    });
}

// Paths of one row's folders: the run is pointed at photos, and both root and photos are handed to
// the guard.
struct Folder {
    std::string root;    // the test's own folder, ending with "/"
    std::string photos;  // root + "photos/"
};

// One hostile case. setup fills the folder, error gives the expected message (null for an album),
// names is checked only when the run succeeds, and child sets the limits of the run's child
// process (its time limit is set per run below).
struct Row {
    const char* what;
    std::function<void(const Folder&)> setup;
    // The message zenfo-make reports (as the window would show it), or empty for an album.
    std::function<std::string(const Folder&)> error;
    // The names row of an album, in any order.
    std::vector<std::string> names;
    test::ChildSetup child;
};

// Names are written exactly as given, so quotes, markup, newlines and non-UTF-8 bytes end up in
// the file name itself.
void Put(const Folder& f, const std::string& name, const std::string& bytes) {
    test::WriteFileBytes(f.photos + name, bytes);
}

// Lets the unprivileged child (when the test runs as root) reach and write the photo folder.
void OpenToEveryone(const Folder& f) {
    ::chmod(f.root.c_str(), 0755);
    ::chmod(f.photos.c_str(), 0777);
}

// Used by the permission rows, since a root child could read a mode-0 file or write into a
// read-only folder and those rows would not fail.
test::ChildSetup Unprivileged() {
    test::ChildSetup setup;
    setup.Unprivileged = true;
    return setup;
}

// Every expected error line starts with the program name and holds the message as ErrorReportText
// formats it.
std::string Report(const std::string& message) {
    return "zenfo-make: " + ErrorReportText(message);
}

TEST(HostileFoldersTest, EachGivesItsErrorOrItsAlbumAndNoPageRunsAFileName) {
    const std::string photo = Photo(24, 16);
    // 251 letters plus ".jpg" make 255 bytes, the Linux NAME_MAX; the assert guards that
    // arithmetic.
    const std::string longName = std::string(251, 'a') + ".jpg";
    ASSERT_EQ(longName.size(), 255u);

    // With files in the child capped at 2048 bytes, writing copies of the noisy 200x150 photo
    // passes the cap and fails with EFBIG, which that row expects as an I/O error.
    test::ChildSetup fileSizeLimit;
    fileSizeLimit.FileSizeLimit = 2048;

    const std::vector<Row> rows = {
        {"names with quotes",
         [&](const Folder& f) {
             // Double quotes, single quotes and both mixed must survive as text and inside
             // attribute values.
             Put(f, "say \"hi\".jpg", photo);
             Put(f, "it's.jpg", photo);
             Put(f, "\"'\"'.jpg", photo);
         },
         nullptr,
         {"say \"hi\".jpg", "it's.jpg", "\"'\"'.jpg"},
         {}},
        {"names that are markup",
         [&](const Folder& f) {
             // Pasted into the page unescaped, each of these names would add a script, an element
             // whose handler sets zenfo_injected, or a new attribute; the page check reads that
             // global and counts scripts and handlers.
             Put(f, "<script>.jpg", photo);
             Put(f, "<img src=x onerror=zenfo_injected=1>.jpg", photo);
             Put(f, "\"><svg onload=zenfo_injected=2>.jpg", photo);
             Put(f, "x' onmouseover='zenfo_injected=3.jpg", photo);
             // Already-escaped entities must come back as these literal characters, so they need
             // escaping again.
             Put(f, "&amp;&lt;.jpg", photo);
         },
         nullptr,
         {"<script>.jpg", "<img src=x onerror=zenfo_injected=1>.jpg",
          "\"><svg onload=zenfo_injected=2>.jpg", "x' onmouseover='zenfo_injected=3.jpg",
          "&amp;&lt;.jpg"},
         {}},
        {"a newline in a name",
         [&](const Folder& f) { Put(f, "line\nbreak.jpg", photo); },
         nullptr,
         {"line\nbreak.jpg"},
         {}},
        {"names that are not UTF-8",
         [&](const Folder& f) {
             Put(f, "\xFF\xFE\xFD.jpg", photo);
             Put(f, "\x8E\xCA\x90\x5E.jpg", photo);  // 写真 in Shift-JIS
         },
         nullptr,
         {"\uFFFD\uFFFD\uFFFD.jpg", "写真.jpg"},
         {}},
        {"a name of 255 bytes",
         [&](const Folder& f) { Put(f, longName, photo); },
         nullptr,
         {longName},
         {}},
        {"symbolic links that loop",
         [&](const Folder& f) {
             // Only real.jpg is a photo; self.jpg, the a/b pair and again.jpg (a link to the
             // folder itself) all loop, and the album must list real.jpg alone without hanging.
             Put(f, "real.jpg", photo);
             fs::create_symlink("self.jpg", f.photos + "self.jpg");
             fs::create_symlink("b.jpg", f.photos + "a.jpg");
             fs::create_symlink("a.jpg", f.photos + "b.jpg");
             fs::create_directory_symlink(".", f.photos + "again.jpg");
         },
         nullptr,
         {"real.jpg"},
         {}},
        {"an unreadable photo",
         [&](const Folder& f) {
             // Mode 0 makes this photo unreadable to the unprivileged child, while the opened
             // folders leave it the only thing that fails.
             Put(f, "locked.jpg", photo);
             ::chmod((f.photos + "locked.jpg").c_str(), 0);
             OpenToEveryone(f);
         },
         [](const Folder& f) {
             // The expected message quotes the full path and holds strerror(EACCES).
             return Report("ファイル \"" + f.photos + "locked.jpg\". " + std::strerror(EACCES) +
                           " は開けません");
         },
         {},
         Unprivileged()},
        {"a read-only output file",
         [&](const Folder& f) {
             Put(f, "photo.jpg", photo);
             // An earlier thumbnail at an output name, made read-only; the expected error is that
             // this name cannot be created, with EACCES.
             Put(f, "zenfo-s-photo0000.jpg", "an earlier thumbnail, kept read-only");
             ::chmod((f.photos + "zenfo-s-photo0000.jpg").c_str(), 0444);
             OpenToEveryone(f);
         },
         [](const Folder& f) {
             return Report("ファイル \"" + f.photos + "zenfo-s-photo0000.jpg\". " +
                           std::strerror(EACCES) + " を作成できません");
         },
         {},
         Unprivileged()},
        {"an output folder made read-only",
         [&](const Folder& f) {
             // With the photos folder at 0555 no output can be created in it; this message carries
             // no path.
             Put(f, "photo.jpg", photo);
             ::chmod(f.root.c_str(), 0755);
             ::chmod(f.photos.c_str(), 0555);
         },
         [](const Folder&) { return Report("ファイルへのアクセスが拒否されました"); },
         {},
         Unprivileged()},
        {"a full disk (file-size limit)",
         [&](const Folder& f) { Put(f, "photo.jpg", Photo(200, 150, true)); },
         [](const Folder&) { return Report("I/O エラー (" + std::to_string(EFBIG) + ")"); },
         {},
         fileSizeLimit},
        {"a link to a device where a thumbnail goes (replaced, the device untouched)",
         [&](const Folder& f) {
             // /dev/full fails every write, so writing through this link would fail; the run must
             // put its thumbnail under the name instead, and the final stat checks the device is
             // still a character device.
             Put(f, "photo.jpg", photo);
             fs::create_symlink("/dev/full", f.photos + "zenfo-s-photo0000.jpg");
         },
         nullptr,
         {"photo.jpg"},
         {}},
        {"a FIFO named x.jpg",
         [&](const Folder& f) {
             // Opening a FIFO for reading blocks until a writer comes, so x.jpg must be skipped;
             // the 60-second time limit catches a hang.
             Put(f, "photo.jpg", photo);
             ASSERT_EQ(::mkfifo((f.photos + "x.jpg").c_str(), 0644), 0);
         },
         nullptr,
         {"photo.jpg"},
         {}},
        {"a FIFO where index.html goes (replaced)",
         [&](const Folder& f) {
             // The real index must take this name; opening the FIFO for writing would block
             // without a reader.
             Put(f, "photo.jpg", photo);
             ASSERT_EQ(::mkfifo((f.photos + "index.html").c_str(), 0644), 0);
         },
         nullptr,
         {"photo.jpg"},
         {}},
    };

    // Checked before the runs so that the last check is made only where /dev/full exists as a
    // character device.
    struct stat device;
    const bool haveFull = ::stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode);
    // Without Chromium the runs and their errors are still checked and only the page checks are
    // skipped; one browser serves every row.
    const bool withBrowser = !test::InstalledChromium().empty();
    if (!withBrowser) std::printf("[ SKIPPED  ] the page checks: chromium is not installed\n");
    TempDir profiles;
    std::unique_ptr<test::HeadlessChromium> pages;
    if (withBrowser) pages = std::make_unique<test::HeadlessChromium>(profiles.Path());

    // Each row is copied so that its child setup can take the time limit, and gets a fresh
    // temporary root.
    for (Row row : rows) {
        SCOPED_TRACE(row.what);
        TempDir root;
        const Folder folder{root.Path(), root.Path() + "photos/"};
        fs::create_directory(folder.photos);
        row.setup(folder);
        // Built after setup and checked after the run, so what it guards includes the files the
        // row put there.
        const test::NothingLost guard(folder.root, folder.photos);

        row.child.TimeLimit = std::chrono::seconds(60);
        // The run happens in a child under the row's limits and hands back its status and error
        // text joined by a newline, split again below.
        const test::ChildOutcome outcome = test::RunInChild(
            [&] {
                std::ostringstream out, err;
                const int status = RunZenfoMake(
                    {"--quiet", "--show-names", "--link", "original", folder.photos}, out, err);
                return std::to_string(status) + "\n" + err.str();
            },
            row.child);
        // A child that did not exit cleanly with code 0 fails the row before its output is read.
        ASSERT_TRUE(outcome.Exited && outcome.ExitCode == 0) << outcome.Describe();
        const std::size_t newline = outcome.Output.find('\n');
        const std::string status = outcome.Output.substr(0, newline);
        // The error text is everything after the first newline less one trailing newline, so a
        // message spanning several lines stays whole.
        std::string err = outcome.Output.substr(newline + 1);
        if (!err.empty() && err.back() == '\n') err.pop_back();
        if (row.error) {
            EXPECT_EQ(status, "1");
            // A failed run says that it left the album as it was.
            EXPECT_EQ(err, row.error(folder) + "\nzenfo-make: アルバムは元のままです。");
        } else {
            EXPECT_EQ(status, "0") << err;
            EXPECT_EQ(err, "");
        }
        EXPECT_TRUE(guard.Check());

        if (!pages) continue;
        // Every page the run wrote, whole or not.
        std::vector<std::string> written;
        // Only regular files ending in .html count, so links and FIFOs are left out even when
        // named so.
        for (const auto& entry : fs::directory_iterator(folder.photos)) {
            const std::string name = entry.path().filename().string();
            std::error_code ec;  // links that loop have no status
            // With the error_code form a looping link counts as not regular instead of throwing.
            if (entry.is_regular_file(ec) && name.size() > 5 &&
                name.compare(name.size() - 5, 5, ".html") == 0) {
                written.push_back(entry.path().string());
            }
        }
        // Sorted so that the pages load in a fixed order.
        std::sort(written.begin(), written.end());
        // A failed run may leave some pages or none, so the count is checked only for albums.
        if (!row.error) {
            ASSERT_EQ(written.size(), row.names.size() + 1);  // the index and one page each
        }
        for (const std::string& page : written) {
            SCOPED_TRACE(page);
            const Json shown = pages->Load(
                page,
                // What ran and what shows: the global an injected handler would set, scripts
                // and event-handler attributes, the natural width of every image, and the text
                // of every cell without an image (the names row).
                "injected: typeof window.zenfo_injected,"
                "scripts: document.scripts.length,"
                "handlers: Array.from(document.querySelectorAll('*')).filter(e =>"
                "  Array.from(e.attributes).some(a => a.name.startsWith('on'))).length,"
                "images: Array.from(document.images).map(i => i.naturalWidth),"
                "names: Array.from(document.querySelectorAll('td')).filter(td => !td.querySelector("
                "  'img')).map(td => td.textContent).filter(t => t.trim() !== '')");
            // Each default fails its check, so a page that never loaded (Load then returns an
            // empty object) fails here.
            EXPECT_EQ(shown.value("injected", ""), "undefined");
            EXPECT_EQ(shown.value("scripts", -1), 0);
            EXPECT_EQ(shown.value("handlers", -1), 0);
            // naturalWidth is 0 for an image that failed to load, which catches a src an odd name
            // broke.
            for (const Json& width : shown.value("images", Json::array())) {
                EXPECT_GT(width.get<int>(), 0) << "an image did not load";
            }
            // Only the index of a successful run holds the names row; its text comes back decoded
            // from HTML, so a wrong escape or a wrong conversion of a non-UTF-8 name shows as a
            // differing string.
            if (!row.error && fs::path(page).filename() == "index.html") {
                std::vector<std::string> names = shown.value("names", std::vector<std::string>{});
                std::vector<std::string> expected = row.names;
                std::sort(names.begin(), names.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(names, expected);
                // The index must show exactly one image per photo.
                EXPECT_EQ(shown.value("images", Json::array()).size(), row.names.size());
            }
        }
    }
    // The device a link led to is still the device.
    if (haveFull) {
        EXPECT_TRUE(::stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode));
    }
}

}  // namespace
}  // namespace zenfo
