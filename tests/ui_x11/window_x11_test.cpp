// The window on a real X display with a window manager (run through x_session.sh), driven with
// real input events from xdotool: the focus after a run started with the mouse, a browser that
// stops answering during a slideshow, and Qt's own dialog in Japanese. Screenshots go to
// $ZENFO_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "presentation/chromium_browser.h"
#include "presentation/slideshow.h"
#include "support/chromium.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "ui/open_dialog.h"
#include "ui/radio_group.h"
#include "ui/ui_test_util.h"

namespace zenfo::test {
namespace {

using ui::TForm1;
using namespace std::chrono_literals;

// Runs xdotool with args while the window goes on handling its events.
void Xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(process.waitForStarted(5000));
    ASSERT_TRUE(
        WaitHandlingEvents([&] { return process.state() == QProcess::NotRunning; }, 30000ms));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Moves the pointer onto the middle of widget and clicks it with the left button.
void ClickOn(QWidget* widget) {
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
             QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
}

void TypeText(const QString& text) {
    Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

// The whole display into $ZENFO_SCREENSHOT_DIR/name.png, when that is set.
void Screenshot(const char* name) {
    const QString dir = qEnvironmentVariable("ZENFO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

std::vector<QMessageBox*> OpenBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

// Shows window and makes it the active one, as a click on its title would. The first window of a
// fresh machine can take seconds to come up (caches being filled), so the waits are generous; they
// end as soon as the window is there.
void ShowAndActivate(QWidget& window) {
    window.show();
    ASSERT_TRUE(WaitHandlingEvents(
        [&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); },
        30000ms));
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
             QString::number(window.winId())});
    ASSERT_TRUE(WaitHandlingEvents([&] { return window.isActiveWindow(); }, 30000ms));
}

TEST(WindowX11Test, FocusStaysOnTheWindowAfterARunStartedWithTheMouse) {
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 64, 48, Qt::red);
    TestWindow window;
    TForm1& form = *window.form;
    form.OpenDialog1->SetChooser([&](QFileDialog&) -> std::optional<QString> {
        return QString::fromStdString(dir.File("a.jpg"));
    });
    ShowAndActivate(form);
    ClickOn(form.SelectFolder);
    ASSERT_TRUE(WaitHandlingEvents([&] { return form.MakeThumbNail->isVisible(); }, 30000ms));

    ClickOn(form.MakeThumbNail);
    ASSERT_TRUE(WaitHandlingEvents(
        [&] { return form.SelectFolder->isVisible() && !form.BrowserCallPending(); }, 20000ms));
    ASSERT_TRUE(window.errors.empty()) << window.errors.front();
    EXPECT_EQ(window.navigations.size(), 2u) << "the index opened after the run";
    Screenshot("focus-after-run");

    // The next key reaches no text field.
    EXPECT_EQ(QApplication::focusWidget(), &form);
    TypeText(QStringLiteral("x"));
    QCoreApplication::processEvents();
    EXPECT_EQ(form.Edit2->text().toStdString(), "photo");
    EXPECT_EQ(form.Edit1->text().toStdString(), "インデックス");

    // Away to another window (as to the browser) and back: still no text field.
    QWidget other;
    other.resize(200, 100);
    ShowAndActivate(other);
    ShowAndActivate(form);
    TypeText(QStringLiteral("y"));
    QCoreApplication::processEvents();
    EXPECT_EQ(form.Edit2->text().toStdString(), "photo");
    EXPECT_EQ(form.Edit1->text().toStdString(), "インデックス");

    // Tab starts the tab order from its beginning.
    Xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    ASSERT_TRUE(WaitHandlingEvents([&] { return QApplication::focusWidget() != &form; }, 2000ms));
    EXPECT_EQ(QApplication::focusWidget(), form.SelectFolder);
}

TEST(WindowX11Test, AStoppedBrowserDuringASlideshowLeavesTheWindowTakingInput) {
    TempDir dir;
    // A browser that starts but never answers: alive and silent, as a stopped one.
    const std::string silent = dir.File("silent-browser");
    const std::string pidFile = dir.File("silent.pid");
    WriteFileBytes(silent, "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 120\n");
    ::chmod(silent.c_str(), 0755);

    TestWindow window;
    TForm1& form = *window.form;
    form.SetBrowserFactory([&] {
        ChromiumOptions options;
        options.Command = silent;
        options.ProfileRoot = dir.File("profiles");
        // The first call waits the start bound: long enough for the typing below on a loaded
        // machine, far shorter than the default.
        options.TimeoutMs = 5000;
        options.StartTimeoutMs = 8000;
        return std::make_unique<ChromiumBrowser>(options);
    });
    // The window's own error box.
    form.SetErrorBox([](QWidget* owner, const QString& caption, const QString& text) {
        QMessageBox::critical(owner, caption, text);
    });
    ShowAndActivate(form);
    form.Slideshow().Pages = {"p1.html", "p2.html", "p3.html"};
    StartSlideshow(form.Slideshow());
    form.Timer1->setInterval(200);

    // Watches the boxes while they are open (their own event loop runs then), and closes the box
    // with a click on its button after 1.5 s.
    std::size_t mostBoxes = 0;
    QString boxText;
    QElapsedTimer boxOpen;
    bool clicking = false;
    QTimer watcher;
    watcher.setInterval(50);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        const std::vector<QMessageBox*> boxes = OpenBoxes();
        mostBoxes = std::max(mostBoxes, boxes.size());
        if (boxes.empty() || clicking) return;
        if (!boxOpen.isValid()) {
            boxOpen.start();
            boxText = boxes[0]->text();
        }
        if (boxOpen.elapsed() > 1500) {
            clicking = true;
            Screenshot("stopped-browser-box");
            ClickOn(boxes[0]->buttons().value(0));
        }
    });
    watcher.start();

    ASSERT_TRUE(WaitHandlingEvents([&] { return form.BrowserCallPending(); }, 30000ms));

    // While the browser holds the call, a click and typing reach the window at once.
    // The click is handled before the text is selected, or it would put the cursor where it
    // landed. The bound on the typing is well below the browser's 5 s, with room for a busy
    // machine.
    ClickOn(form.Edit1);
    ASSERT_TRUE(WaitHandlingEvents([&] { return form.Edit1->hasFocus(); }, 2500ms));
    QCoreApplication::processEvents();
    form.Edit1->selectAll();
    QElapsedTimer typed;
    TypeText(QStringLiteral("abc"));
    typed.start();
    EXPECT_TRUE(
        WaitHandlingEvents([&] { return form.Edit1->text() == QStringLiteral("abc"); }, 2500ms))
        << form.Edit1->text().toStdString();
    EXPECT_LT(typed.elapsed(), 2500);
    EXPECT_TRUE(form.BrowserCallPending()) << "the input was not taken while the browser held it";
    Screenshot("stopped-browser-typing");

    // One box after the bound; ticks behind it are dropped; the click closes it.
    ASSERT_TRUE(WaitHandlingEvents([&] { return clicking && OpenBoxes().empty(); }, 20000ms));
    EXPECT_EQ(mostBoxes, 1u);
    EXPECT_EQ(boxText.toStdString(), "ブラウザが応答しません.");

    // The slideshow has ended: no further call, no further box.
    QElapsedTimer after;
    after.start();
    WaitHandlingEvents([&] { return after.elapsed() > 1500; }, 3000ms);
    EXPECT_EQ(mostBoxes, 1u);
    EXPECT_FALSE(form.BrowserCallPending());
    EXPECT_FALSE(form.Slideshow().Active);
    watcher.stop();

    std::ifstream pidIn(pidFile);
    pid_t pid = 0;
    if (pidIn >> pid && pid > 0) ::kill(-pid, SIGKILL);
}

TEST(WindowX11Test, TheFolderDialogSpeaksJapanese) {
    TestWindow window;
    TForm1& form = *window.form;
    ShowAndActivate(form);
    QStringList labels;
    form.OpenDialog1->SetChooser([&](QFileDialog& dialog) -> std::optional<QString> {
        dialog.show();
        WaitHandlingEvents([&] { return dialog.isActiveWindow(); }, 30000ms);
        QElapsedTimer painted;
        painted.start();
        WaitHandlingEvents([&] { return painted.elapsed() > 500; }, 1000ms);
        Screenshot("folder-dialog");
        for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
        for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
            labels << button->text();
        }
        dialog.reject();
        return std::nullopt;
    });
    ClickOn(form.SelectFolder);
    ASSERT_TRUE(WaitHandlingEvents([&] { return !labels.isEmpty(); }, 10000ms));
    for (const char* japanese : {"ファイル名(&N):", "ファイルの種類:", "開く(&O)", "キャンセル"}) {
        EXPECT_TRUE(labels.contains(QString::fromUtf8(japanese)))
            << japanese << " among " << labels.join(QStringLiteral(" | ")).toStdString();
    }
}

// The process id of the window that has the focus, as the window manager says.
pid_t ActiveWindowProcess() {
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")});
    if (!process.waitForFinished(10000) || process.exitCode() != 0) return 0;
    return static_cast<pid_t>(process.readAllStandardOutput().trimmed().toLong());
}

TEST(WindowX11Test, TheBrowserComesToTheFrontAfterARunAndWhenASlideshowStarts) {
    const std::string chromium = InstalledChromium();
    if (chromium.empty()) GTEST_SKIP() << "no Chromium installed";
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 64, 48, Qt::red);
    WriteJpeg(dir.File("b.jpg"), 48, 64, Qt::green);
    WriteJpeg(dir.File("c.jpg"), 48, 64, Qt::blue);
    TestWindow window;
    TForm1& form = *window.form;
    // The real browser, in a window of its own under the window manager.
    std::atomic<pid_t> browserPid{0};
    ChromiumBrowser* made = nullptr;
    form.SetBrowserFactory([&] {
        ChromiumOptions options;
        options.Command = chromium;
        options.ProfileRoot = dir.File("profiles");
        options.DisplayWidth = 800;
        options.DisplayHeight = 600;
        auto browser = std::make_unique<ChromiumBrowser>(options);
        made = browser.get();
        return browser;
    });
    form.SetErrorBox([&](QWidget*, const QString&, const QString& text) {
        window.errors.push_back(text.toStdString());
    });
    form.OpenDialog1->SetChooser([&](QFileDialog&) -> std::optional<QString> {
        return QString::fromStdString(dir.File("a.jpg"));
    });
    const auto browserIsActive = [&] {
        return browserPid.load() != 0 && ActiveWindowProcess() == browserPid.load();
    };
    const auto runFromTheWindow = [&] {
        ShowAndActivate(form);
        ClickOn(form.SelectFolder);
        ASSERT_TRUE(WaitHandlingEvents([&] { return form.MakeThumbNail->isVisible(); }, 30000ms));
        ClickOn(form.MakeThumbNail);
        ASSERT_TRUE(WaitHandlingEvents(
            [&] { return form.SelectFolder->isVisible() && !form.BrowserCallPending(); }, 60000ms));
        ASSERT_TRUE(window.errors.empty()) << window.errors.front();
        if (browserPid.load() == 0 && made != nullptr) browserPid = made->ProcessId();
    };

    // The first run opens the browser's window; the second shows the index in it again, and it
    // comes to the front over the window that made the album.
    runFromTheWindow();
    ASSERT_NE(browserPid.load(), 0);
    EXPECT_TRUE(WaitHandlingEvents(browserIsActive, 10000ms)) << "after the first run";
    runFromTheWindow();
    EXPECT_TRUE(WaitHandlingEvents(browserIsActive, 10000ms)) << "after the second run";
    Screenshot("browser-in-front-after-a-run");

    // A slideshow: its first page comes to the front.
    form.RadioGroup6->SetItemIndex(1);
    form.Timer1->setInterval(1500);
    runFromTheWindow();
    ASSERT_TRUE(WaitHandlingEvents([&] { return form.Slideshow().Position >= 1; }, 20000ms));
    EXPECT_TRUE(WaitHandlingEvents(browserIsActive, 10000ms)) << "when the slideshow started";
    Screenshot("browser-in-front-slideshow");

    // Back in the window, typing into the title while the later pages are shown: they leave the
    // focus where the user put it.
    ShowAndActivate(form);
    ClickOn(form.Edit1);
    ASSERT_TRUE(WaitHandlingEvents([&] { return form.Edit1->hasFocus(); }, 5000ms));
    QCoreApplication::processEvents();
    form.Edit1->selectAll();
    TypeText(QStringLiteral("abc"));
    ASSERT_TRUE(WaitHandlingEvents([&] { return form.Slideshow().Position >= 3; }, 20000ms));
    TypeText(QStringLiteral("def"));
    EXPECT_TRUE(
        WaitHandlingEvents([&] { return form.Edit1->text() == QStringLiteral("abcdef"); }, 5000ms))
        << form.Edit1->text().toStdString();
    EXPECT_TRUE(form.isActiveWindow());
    EXPECT_NE(ActiveWindowProcess(), browserPid.load());
    form.Slideshow().Active = false;
    Settle(form);
    ::kill(browserPid.load(), SIGKILL);
}

// Runs xdotool with args without handling the window's events (the window is another process's);
// its output, or empty when it failed.
QByteArray XdotoolOutput(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput().trimmed();
}

// The program itself, started as a terminal or a file manager starts it, without a browser (the
// album is what counts), its window found under the window manager; killed when it goes.
class ProgramWindow {
  public:
    ProgramWindow(const QStringList& args, const std::string& workingFolder = {},
                  const std::string& cacheHome = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENFO_BROWSER"), QStringLiteral("/nonexistent/browser"));
        if (!cacheHome.empty()) {
            environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(cacheHome));
        }
        process.setProcessEnvironment(environment);
        if (!workingFolder.empty()) {
            process.setWorkingDirectory(QString::fromStdString(workingFolder));
        }
        process.start(qEnvironmentVariable("ZENFO_WINDOW_PROGRAM"), args);
        if (!process.waitForStarted(10000)) return;
        // Asked again when xdotool fails at once instead of waiting, as it now and then does
        // right after an earlier test's windows have gone.
        WaitUntil(
            [&] {
                const QByteArray found =
                    XdotoolOutput({QStringLiteral("search"), QStringLiteral("--sync"),
                                   QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                   QString::number(process.processId())});
                if (!found.isEmpty()) id = QString::fromLatin1(found.split('\n').first());
                return !id.isEmpty() || process.state() == QProcess::NotRunning;
            },
            20000ms);
    }
    ~ProgramWindow() {
        process.kill();
        process.waitForFinished(10000);
    }
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    // One click on the generate button, in the middle of its place in the window; whether it was
    // given.
    bool ClickGenerate() {
        return !XdotoolOutput({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id,
                               QStringLiteral("mousemove"), QStringLiteral("--window"), id,
                               QStringLiteral("--sync"), QStringLiteral("416"),
                               QStringLiteral("19"), QStringLiteral("click"), QStringLiteral("1"),
                               QStringLiteral("getactivewindow")})
                    .isEmpty();
    }
    std::string Errors() { return process.readAllStandardError().toStdString(); }

    QProcess process;
    QString id;  // its window; empty when none showed
};

TEST(WindowX11Test, TheProgramStartedOnAFolderMakesItsAlbumWithOneClick) {
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 64, 48, Qt::red);
    WriteJpeg(dir.File("b.jpg"), 48, 64, Qt::green);
    TempDir elsewhere;
    std::string folder = dir.Path();
    folder.pop_back();  // as typed, without the trailing "/"
    // Started elsewhere with the folder (and a second one that does not count).
    ProgramWindow zenfo({QString::fromStdString(folder), QString::fromStdString(elsewhere.Path())},
                        elsewhere.Path());
    ASSERT_FALSE(zenfo.id.isEmpty()) << zenfo.Errors();
    ASSERT_TRUE(zenfo.ClickGenerate());
    EXPECT_TRUE(WaitUntil([&] { return Exists(dir.File("index.html")); }, 30000ms))
        << zenfo.Errors();
    for (const char* name : {"zenfo-s-photo0000.jpg", "zenfo-photo0000.html",
                             "zenfo-s-photo0001.jpg", "zenfo-photo0001.html"}) {
        EXPECT_TRUE(Exists(dir.File(name))) << name;
    }
    EXPECT_FALSE(Exists(elsewhere.File("index.html")));
    Screenshot("started-on-a-folder");
}

// Closing the window from the window manager (Alt+F4) while a run works stops the run: nothing
// is written, no temporary file stays, and the program ends.
TEST(WindowX11Test, ClosingTheWindowDuringARunLeavesTheFolderAsItWas) {
    TempDir dir;
    for (int i = 0; i < 80; ++i) {
        WriteJpeg(dir.File("p" + std::to_string(100 + i) + ".jpg"), 1600, 1200,
                  QColor::fromHsv(i * 4, 200, 200));
    }
    const std::vector<std::string> photos = test::NamesIn(dir.Path());
    TempDir cache;
    ProgramWindow zenfo({QString::fromStdString(dir.Path())}, {}, cache.Path());
    ASSERT_FALSE(zenfo.id.isEmpty()) << zenfo.Errors();
    // The generate button, then the window manager's close key as soon as the run has begun
    // its files (a temporary one shows), however fast the run is.
    zenfo.ClickGenerate();
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const std::string& name : test::NamesIn(dir.Path())) {
                if (name.starts_with(".zenfo-")) return true;
            }
            return false;
        },
        20000ms, [] { std::this_thread::sleep_for(1ms); }))
        << "the run did not begin";
    XdotoolOutput(
        {QStringLiteral("key"), QStringLiteral("alt+F4"), QStringLiteral("getactivewindow")});
    ASSERT_TRUE(zenfo.process.waitForFinished(30000)) << "the window did not close";
    EXPECT_EQ(test::NamesIn(dir.Path()), photos) << "the run wrote into the folder";
}

// Runs xrdb with args and input on its standard input; its output.
QByteArray Xrdb(const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("xrdb"), args);
    EXPECT_TRUE(process.waitForStarted(5000)) << "xrdb (package x11-xserver-utils) is missing";
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(10000));
    return process.readAllStandardOutput();
}

// The X server's resources (where Xft.dpi is read from) changed for a scope, as a desktop's
// settings change them, and put back afterwards.
class ScopedXResources {
  public:
    explicit ScopedXResources(const QByteArray& resources)
        : old_(Xrdb({QStringLiteral("-query")})) {
        Xrdb({QStringLiteral("-merge")}, resources);
    }
    ~ScopedXResources() {
        if (old_.isEmpty()) {
            Xrdb({QStringLiteral("-remove")});
        } else {
            Xrdb({QStringLiteral("-load")}, old_);
        }
    }

  private:
    QByteArray old_;
};

TEST(WindowX11Test, OnATwiceScreenTheWindowIsTwiceAsLargeWithTheSameLayout) {
    TempDir folder;
    const WindowPicture normal = DrawWindowApart(folder.Path(), {});
    ASSERT_EQ(normal.Error, "");
    EXPECT_EQ(normal.Report.value(0).toStdString(), "picture 616x362 factor 1");
    WindowPicture twice;
    {
        ScopedXResources dpi("Xft.dpi: 192\n");
        twice = DrawWindowApart(folder.Path(), {});
    }
    ASSERT_EQ(twice.Error, "");
    EXPECT_EQ(twice.Report.value(0).toStdString(), "picture 1232x724 factor 2");
    EXPECT_EQ(twice.Picture.size(), QSize(1232, 724));
    // The same font at the same logical size, every control in the same logical place, and every
    // check box and radio item with its indicator as large as at 96 dpi and its text beside it:
    // nothing is drawn over anything else that was not so at 96 dpi.
    EXPECT_EQ(twice.Report.mid(1).join(QLatin1Char('\n')).toStdString(),
              normal.Report.mid(1).join(QLatin1Char('\n')).toStdString());
    if (!qEnvironmentVariableIsEmpty("ZENFO_SCREENSHOT_DIR")) {
        twice.Picture.save(qEnvironmentVariable("ZENFO_SCREENSHOT_DIR") +
                           QStringLiteral("/window-at-192-dpi.png"));
    }
}

}  // namespace
}  // namespace zenfo::test
