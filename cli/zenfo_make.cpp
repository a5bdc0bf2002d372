#include "cli/zenfo_make.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "album/errors.h"
#include "album/pages/run_texts.h"
#include "album/pages/text.h"
#include "album/run/interruption.h"
#include "album/run/run.h"
#include "album/run/scan.h"
#include "cli/display_size.h"
#include "cli/make_options.h"
#include "cli/terminal_text.h"
#include "presentation/chromium_browser.h"
#include "presentation/slideshow.h"

namespace zenfo {

namespace {

// The folder the album is made in, ending with "/": a folder stands for itself, a file for its
// folder. A path that names nothing fails with the I/O error of its errno ("ファイル名の指定が
// 間違っています" for a missing one), so that a mistyped folder makes no album of its parent.
std::string AlbumPath(const std::string& target) {
    std::string path = target;
    if (path.front() != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw EInOutError(errno);
    if (S_ISDIR(st.st_mode) && path.back() != '/') path += "/";
    return path;
}

// Shows the run's progress on the error stream: a line for each photo as it starts, and the
// closing text when the run has finished.
class ConsoleRunWindow : public RunWindow {
  public:
    ConsoleRunWindow(const AlbumSettings& settings, bool quiet, std::ostream& err)
        : settings_(settings), quiet_(quiet), err_(err) {}

    AlbumSettings ReadAlbumSettings() override { return settings_; }
    void PhotoStarted(int photoNumber, int photoCount, const PhotoEntry& photo) override {
        if (quiet_) return;
        err_ << "[" + std::to_string(photoNumber + 1) + "/" + std::to_string(photoCount) + "] "
             << TerminalText(ProgressText(ShownName(photo))) << std::endl;
    }
    void RunFinished() override {
        if (quiet_) return;
        // The closing text's leading space lines it up in the window; a line needs none.
        std::string_view text = kRunFinishedText;
        text.remove_prefix(1);
        err_ << TerminalText(text) << std::endl;
    }
    bool ShowsPreview() const override { return false; }

  private:
    // The window shows a name that is neither UTF-8 nor CP932 with U+FFFD for its bad bytes;
    // here its bytes are shown (escaped), so that the file can be told apart.
    static std::string ShownName(const PhotoEntry& photo) {
        if (!IsValidUtf8(photo.DiskName) && photo.Name.find("\xEF\xBF\xBD") != std::string::npos) {
            return AsciiLower(photo.DiskName);
        }
        return photo.Name;
    }

    AlbumSettings settings_;
    bool quiet_;
    std::ostream& err_;
};

// Said after a failed run: it put none of its files under their names.
constexpr char kAlbumKeptText[] = "アルバムは元のままです。";

void ReportError(std::ostream& err, const std::string& message) {
    err << "zenfo-make: " << TerminalText(ErrorReportText(message)) << std::endl;
}

// Shows the pages one every kSlideshowInterval by clock, then the index; a failed step is
// reported and the show goes on, as the window's timer does, except that a browser that does not
// answer ends it (the step itself stops the show then). Gives up after three failed tries at the
// index.
bool RunSlideshow(SlideshowState& state, Browser& browser, const std::string& folder,
                  SlideshowClock& clock, std::ostream& err) {
    StartSlideshow(state);
    bool ok = true;
    int indexFailures = 0;
    while (state.Active) {
        try {
            SlideshowStep(state, browser, folder);
        } catch (const ZenfoError& e) {
            ReportError(err, e.what());
            ok = false;
            if (state.Entry(state.Position).empty() && ++indexFailures >= 3) break;
        }
        if (state.Active) clock.Wait(kSlideshowInterval);
    }
    return ok;
}

}  // namespace

int RunZenfoMake(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    SleepingClock clock;
    const auto chromium = [](const DisplaySize& screen) -> std::unique_ptr<Browser> {
        ChromiumOptions options;
        options.DisplayWidth = screen.Width;
        options.DisplayHeight = screen.Height;
        return std::make_unique<ChromiumBrowser>(options);
    };
    return RunZenfoMake(args, out, err, AlbumShow{chromium, clock});
}

int RunZenfoMake(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const AlbumShow& show) {
    // Usage and help speak the user's language, Japanese or English, never a mix.
    const MessageLanguage language = UserMessageLanguage();
    MakeOptions options;
    try {
        options = ParseMakeOptions(args, language);
    } catch (const UsageError& e) {
        err << "zenfo-make: " << TerminalText(e.what()) << " (" << MakeUsageHint(language) << ")"
            << std::endl;
        return 2;
    }
    if (options.Help) {
        out << MakeUsage(language);
        return 0;
    }
    if (options.Version) {
        out << "zenfo-make " ZENFO_VERSION "\n";
        return 0;
    }

    DisplaySize screen;
    ScannedFolder scanned;
    SlideshowState slideshow;
    LoadedPhoto photo(kDefaultDisplayDepth);
    std::optional<CopyCache> cache;
    if (options.UseCache) cache.emplace(CopyCache::DefaultFolder());
    try {
        scanned = ScanPhotoFolder(AlbumPath(options.Target));
        if (options.After != AfterMake::None || !options.ScreenWidthGiven) {
            screen = PrimaryDisplaySize(std::getenv("DISPLAY"));
        }
        if (!options.ScreenWidthGiven) options.Settings.ScreenWidth = screen.Width;
    } catch (const std::exception& e) {
        ReportError(err, e.what());
        return 1;
    }
    {
        // Ctrl-C, SIGTERM or SIGHUP stop the run, which leaves the album as it was; then the
        // program ends by that signal.
        SignalInterruption interruption;
        try {
            ConsoleRunWindow window(options.Settings, options.Quiet, err);
            RunAlbum({scanned.PhotoFolder, scanned.Photos, photo, slideshow, options.Jobs,
                      options.MemoryLimit, cache ? &*cache : nullptr, interruption.Flag()},
                     window);
        } catch (const std::exception& e) {
            ReportError(err, e.what());
            err << "zenfo-make: " << kAlbumKeptText << std::endl;
            return 1;
        }
    }

    if (options.After == AfterMake::None) return 0;
    const std::unique_ptr<Browser> browser = show.MakeBrowser(screen);
    if (options.After == AfterMake::Open) {
        try {
            OpenIndexPage(*browser, scanned.PhotoFolder);
        } catch (const ZenfoError& e) {
            ReportError(err, e.what());
            return 1;
        }
        return 0;
    }
    return RunSlideshow(slideshow, *browser, scanned.PhotoFolder, show.Clock, err) ? 0 : 1;
}

}  // namespace zenfo
