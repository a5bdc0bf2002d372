#include "cli/zenfo_make.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "album/errors.h"
#include "album/run.h"
#include "album/scan.h"
#include "album/text.h"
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

// Shows the run's progress as lines on the error stream; the window's controls mean nothing here.
class ConsoleRunWindow : public RunWindow {
  public:
    ConsoleRunWindow(const AlbumSettings& settings, const PhotoList& photos, bool quiet,
                     std::ostream& err)
        : settings_(settings), photos_(photos), quiet_(quiet), err_(err) {}

    AlbumSettings ReadAlbumSettings() override { return settings_; }
    void Show(RunControl) override {}
    void Hide(RunControl) override {}
    void Enable(RunControl) override {}
    void Disable(RunControl) override {}
    void SetText(RunControl control, const std::string& text) override {
        if (quiet_ || control != RunControl::Label5) return;
        std::string shown = bytesName_.empty() ? text : ProgressText(bytesName_);
        // The closing text's leading space lines it up in the window; a line needs none.
        if (prefix_.empty() && !shown.empty() && shown[0] == ' ') shown.erase(0, 1);
        err_ << prefix_ << TerminalText(shown) << std::endl;
        prefix_.clear();
        bytesName_.clear();
    }
    void Repaint() override {}
    void Progress(int photoNumber, int photoCount) override {
        prefix_ = "[" + std::to_string(photoNumber + 1) + "/" + std::to_string(photoCount) + "] ";
        // The window shows a name that is neither UTF-8 nor CP932 with U+FFFD for its bad bytes;
        // here its bytes are shown (escaped), so that the file can be told apart.
        bytesName_.clear();
        if (photoNumber < 0 || static_cast<std::size_t>(photoNumber) >= photos_.size()) return;
        const PhotoEntry& photo = photos_[static_cast<std::size_t>(photoNumber)];
        if (!IsValidUtf8(photo.DiskName) && photo.Name.find("\xEF\xBF\xBD") != std::string::npos) {
            bytesName_ = AsciiLower(photo.DiskName);
        }
    }
    void PreviewChanged(const LoadedPhoto&) override {}
    bool ShowsPreview() const override { return false; }
    void RunFailed() override {}

  private:
    AlbumSettings settings_;
    const PhotoList& photos_;
    bool quiet_;
    std::ostream& err_;
    std::string prefix_;     // "[k/n] " of the photo in hand until its line is printed
    std::string bytesName_;  // its name by its bytes, when the run's text would hide them
};

void ReportError(std::ostream& err, const std::string& message) {
    err << "zenfo-make: " << TerminalText(ErrorReportText(message)) << std::endl;
}

// Shows the pages one every five seconds, then the index; a failed step is reported and the show
// goes on, as the window's timer does, except that a browser that does not answer ends it (the
// step itself stops the show then). Gives up after three failed tries at the index.
bool RunSlideshow(SlideshowState& state, Browser& browser, const std::string& folder,
                  std::ostream& err) {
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
        if (state.Active) std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    return ok;
}

}  // namespace

int RunZenfoMake(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    MakeOptions options;
    try {
        options = ParseMakeOptions(args);
    } catch (const UsageError& e) {
        err << "zenfo-make: " << TerminalText(e.what())
            << " (zenfo-make --help で使い方を表示します)" << std::endl;
        return 2;
    }
    if (options.Help) {
        out << kMakeUsage;
        return 0;
    }

    DisplaySize screen;
    ScannedFolder scanned;
    SlideshowState& slideshow = ProcessSlideshow();
    LoadedPhoto photo(kDefaultDisplayDepth);
    try {
        scanned = ScanPhotoFolder(AlbumPath(options.Target));
        if (options.After != AfterMake::None || !options.ScreenWidthGiven) {
            screen = PrimaryDisplaySize(std::getenv("DISPLAY"));
        }
        if (!options.ScreenWidthGiven) options.Settings.ScreenWidth = screen.Width;
        ConsoleRunWindow window(options.Settings, scanned.Photos, options.Quiet, err);
        RunAlbum({scanned.PhotoFolder, scanned.Photos, photo, slideshow, options.Jobs,
                  options.MemoryLimit},
                 window);
    } catch (const std::exception& e) {
        ReportError(err, e.what());
        return 1;
    }

    if (options.After == AfterMake::None) return 0;
    ChromiumOptions browserOptions;
    browserOptions.DisplayWidth = screen.Width;
    browserOptions.DisplayHeight = screen.Height;
    ChromiumBrowser browser(browserOptions);
    if (options.After == AfterMake::Open) {
        try {
            OpenIndexPage(browser, scanned.PhotoFolder);
        } catch (const ZenfoError& e) {
            ReportError(err, e.what());
            return 1;
        }
        return 0;
    }
    return RunSlideshow(slideshow, browser, scanned.PhotoFolder, err) ? 0 : 1;
}

}  // namespace zenfo
