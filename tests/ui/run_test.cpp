// The generate button: a whole run from the window, its after-run action, a failed run, and the
// slideshow timer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "presentation/slideshow.h"
#include "support/files.h"
#include "support/nothing_lost.h"
#include "support/temp_dir.h"
#include "ui/open_dialog.h"
#include "ui/preview_image.h"
#include "ui/radio_group.h"
#include "ui/ui_test_util.h"

namespace zenfo::test {
namespace {

using ui::LazyBrowser;
using ui::TForm1;
using namespace std::chrono_literals;

const char* const kStartText = "　写真のあるフォルダを指定してください→";

// Chooses the folder of path in the dialog, as the user would.
void ChooseFolder(TForm1& form, const std::string& path) {
    form.OpenDialog1->SetChooser(
        [path](QFileDialog&) -> std::optional<QString> { return QString::fromStdString(path); });
    form.SelectFolder->click();
}

struct Visibility {
    bool selectFolder, makeThumbNail, image1, label4, memo1, label5;
};

void ExpectVisibility(TForm1& form, Visibility expected) {
    EXPECT_EQ(form.SelectFolder->isVisibleTo(&form), expected.selectFolder);
    EXPECT_EQ(form.MakeThumbNail->isVisibleTo(&form), expected.makeThumbNail);
    EXPECT_EQ(form.Image1->isVisibleTo(&form), expected.image1);
    EXPECT_EQ(form.Label4->isVisibleTo(&form), expected.label4);
    EXPECT_EQ(form.Memo1->isVisibleTo(&form), expected.memo1);
    EXPECT_EQ(form.Label5->isVisibleTo(&form), expected.label5);
}

TEST(RunTest, GenerateWritesTheAlbumAndOpensTheIndex) {
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 64, 48, Qt::red);
    WriteJpeg(dir.File("B.JPG"), 48, 64, Qt::green);
    WriteJpeg(dir.File("s_c.jpg"), 16, 16, Qt::blue);
    TestWindow window;
    TForm1& form = *window.form;
    form.show();
    form.Memo1->setPlainText(QStringLiteral("説明"));
    ChooseFolder(form, dir.File("a.jpg"));
    ASSERT_TRUE(form.MakeThumbNail->isVisibleTo(&form));

    form.MakeThumbNail->click();
    Settle(form);

    EXPECT_TRUE(window.errors.empty()) << window.errors.front();
    for (const char* name : {"index.html", "zenfo-s-photo0000.jpg", "zenfo-photo0000.html",
                             "zenfo-s-photo0001.jpg", "zenfo-photo0001.html"}) {
        EXPECT_TRUE(Exists(dir.File(name))) << name;
    }
    EXPECT_FALSE(Exists(dir.File("zenfo-s-photo0002.jpg"))) << "s_c.jpg is passed over";
    EXPECT_FALSE(Exists(dir.File("zenfo-photo0000.jpg"))) << "no enlarged picture for the original";
    EXPECT_NE(ReadFileBytes(dir.File("index.html")).find("</html>"), std::string::npos);

    // The after-run action: the index page, shown twice in a browser made on first use.
    EXPECT_EQ(window.browsersMade, 1);
    EXPECT_EQ(window.navigations,
              (std::vector<std::string>{dir.File("index.html"), dir.File("index.html")}));

    // The window after a run: ready for a further folder choice.
    ExpectVisibility(form, {true, false, false, true, true, true});
    EXPECT_TRUE(form.MakeThumbNail->isEnabled());
    EXPECT_EQ(form.Label5->text().toStdString(), " サムネイルの作成が終了しました。");
    EXPECT_GE(form.Label5->width(),
              QFontMetrics(form.Label5->font()).horizontalAdvance(form.Label5->text()));
    EXPECT_EQ(form.Label1->text().toStdString(), kStartText);
    EXPECT_EQ(form.Label2->text().toStdString(), dir.Path());
    EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "説明");
    EXPECT_EQ(form.Slideshow().Pages,
              (std::vector<std::string>{"zenfo-photo0000.html", "zenfo-photo0001.html"}));
    EXPECT_FALSE(form.Slideshow().Active);

    // The preview keeps the last photo, stretched over its whole area.
    const QImage preview = form.Image1->Picture();
    ASSERT_FALSE(preview.isNull());
    EXPECT_EQ(preview.size(), QSize(239, 185));
    const QColor centre = preview.pixelColor(119, 92);
    EXPECT_GT(centre.green(), 200);
    EXPECT_LT(centre.red(), 60);

    // A second run after a new folder choice navigates the same browser again.
    ChooseFolder(form, dir.File("a.jpg"));
    form.RadioGroup6->SetItemIndex(2);  // ＮＯ
    form.MakeThumbNail->click();
    Settle(form);
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(window.navigations.size(), 2u);
    EXPECT_EQ(window.browsersMade, 1);
    // Its copies came from the cache of copies; the preview still shows the photo itself.
    const QImage again = form.Image1->Picture();
    ASSERT_FALSE(again.isNull());
    EXPECT_GT(again.pixelColor(119, 92).green(), 200);
}

TEST(RunTest, SlideshowAfterTheRunStepsOnEachTick) {
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 32, 24, Qt::red);
    WriteJpeg(dir.File("b.jpg"), 32, 24, Qt::blue);
    TestWindow window;
    TForm1& form = *window.form;
    ChooseFolder(form, dir.File("a.jpg"));
    form.RadioGroup3->SetItemIndex(0);  // 作成ファイル: enlarged pictures too
    form.RadioGroup6->SetItemIndex(1);  // SLID
    form.MakeThumbNail->click();

    ASSERT_TRUE(window.errors.empty()) << window.errors.front();
    EXPECT_TRUE(Exists(dir.File("zenfo-photo0000.jpg")));
    EXPECT_TRUE(Exists(dir.File("zenfo-photo0001.jpg")));
    EXPECT_TRUE(form.Slideshow().Active);
    EXPECT_TRUE(window.navigations.empty()) << "the first page waits for the next tick";
    EXPECT_EQ(window.browsersMade, 0);

    for (int tick = 0; tick < 4; ++tick) {
        form.Timer1Timer();
        Settle(form);
    }
    EXPECT_EQ(window.navigations,
              (std::vector<std::string>{dir.File("zenfo-photo0000.html"),
                                        dir.File("zenfo-photo0001.html"), dir.File("index.html")}));
    EXPECT_FALSE(form.Slideshow().Active);
}

TEST(RunTest, FailedRunReportsAndGivesTheWindowBack) {
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 32, 24, Qt::red);
    WriteFileBytes(dir.File("x.jpg"), "this is not a photo\n");
    TestWindow window;
    TForm1& form = *window.form;
    form.show();
    ChooseFolder(form, dir.File("a.jpg"));
    form.MakeThumbNail->click();

    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors[0], "JPEG エラー #53.");
    EXPECT_EQ(window.captions[0], "ゼンフォ");
    EXPECT_TRUE(window.navigations.empty()) << "no after-run action after a failure";
    EXPECT_EQ(window.browsersMade, 0);

    // Given back for a new folder choice, keeping the progress text of the failing photo.
    ExpectVisibility(form, {true, false, false, true, true, true});
    EXPECT_TRUE(form.MakeThumbNail->isEnabled());
    EXPECT_EQ(form.Label5->text().toStdString(), "x.jpgを処理しています");
    EXPECT_EQ(form.Label1->text().toStdString(), kStartText);
    EXPECT_FALSE(Exists(dir.File("zenfo-s-photo0000.jpg"))) << "a failed run writes nothing";

    // The next folder choice and run work again.
    std::filesystem::remove(dir.File("x.jpg"));
    ChooseFolder(form, dir.File("a.jpg"));
    form.MakeThumbNail->click();
    Settle(form);
    EXPECT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.navigations.size(), 2u);
}

// Links at the output names are replaced, never written through; a sliver gets a picture; and a
// second run over the folder, now holding its album, writes the same files.
TEST(RunTest, LinksAtOutputNamesAndASecondRunOverTheAlbum) {
    TempDir root;
    const std::string photos = root.File("photos/");
    std::filesystem::create_directory(photos);
    const std::string outside = root.File("outside.txt");
    WriteFileBytes(outside, "the user's own file");
    WriteJpeg(photos + "a.jpg", 64, 48, Qt::red);
    WriteJpeg(photos + "b.jpg", 7, 900, Qt::green);
    std::filesystem::create_symlink(outside, photos + "index.html");
    std::filesystem::create_hard_link(photos + "a.jpg", photos + "zenfo-s-photo0001.jpg");
    std::filesystem::create_symlink("a.jpg", photos + "zenfo-photo0000.html");
    std::filesystem::create_symlink(root.File("nowhere"), photos + "zenfo-photo0001.jpg");
    const NothingLost guard(root.Path(), photos);

    TestWindow window;
    TForm1& form = *window.form;
    form.RadioGroup3->SetItemIndex(0);  // 作成ファイル: enlarged pictures too
    form.RadioGroup6->SetItemIndex(2);  // ＮＯ
    std::map<std::string, std::string> first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        ChooseFolder(form, photos + "a.jpg");
        form.MakeThumbNail->click();
        ASSERT_TRUE(window.errors.empty()) << window.errors.front();
        EXPECT_TRUE(guard.Check());
        EXPECT_EQ(form.Slideshow().Pages,
                  (std::vector<std::string>{"zenfo-photo0000.html", "zenfo-photo0001.html"}));
        const std::map<std::string, std::string> files = FilesOf(photos);
        for (const auto& [name, bytes] : files) EXPECT_NE(bytes, "(link)") << name;
        EXPECT_EQ(files.size(), 9u);  // two photos, index.html, three files each
        if (run == 0) {
            first = files;
        } else {
            EXPECT_TRUE(files == first) << "the second run wrote other files";
        }
    }
    // The sliver's thumbnail: one pixel wide.
    const QImage thumb(QString::fromStdString(photos + "zenfo-s-photo0001.jpg"));
    EXPECT_EQ(thumb.size(), QSize(1, 128));
}

TEST(RunTest, RunInAMissingFolderFailsAtTheIndex) {
    TempDir dir;
    TestWindow window;
    TForm1& form = *window.form;
    ChooseFolder(form, dir.File("missing/typed.jpg"));
    ASSERT_EQ(form.PhotoFolder(), dir.File("missing/"));
    form.MakeThumbNail->click();
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors[0], "ファイル名の指定が間違っています.");
    ExpectVisibility(form, {true, false, false, true, true, true});
    EXPECT_EQ(form.Label5->text().toStdString(), "") << "before the first photo the text stays";
}

// Clicks the folder button and presses Enter while the run repaints, as an impatient user would.
class ImpatientUserForm : public TForm1 {
  public:
    void Repaint() override {
        const QPointF centre = QRectF(SelectFolder->rect()).center();
        const QPointF global = SelectFolder->mapToGlobal(centre);
        QCoreApplication::postEvent(
            SelectFolder, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                          Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(SelectFolder,
                                    new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            SelectFolder,
            new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
        QCoreApplication::postEvent(
            SelectFolder,
            new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
        TForm1::Repaint();
    }
};

TEST(RunTest, InputGivenDuringTheRunIsDropped) {
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 32, 24, Qt::red);
    TestWindow window([] { return std::make_unique<ImpatientUserForm>(); });
    TForm1& form = *window.form;
    form.show();
    ChooseFolder(form, dir.File("a.jpg"));
    int dialogs = 0;
    form.OpenDialog1->SetChooser([&](QFileDialog&) -> std::optional<QString> {
        ++dialogs;
        return std::nullopt;
    });
    form.RadioGroup6->SetItemIndex(2);
    form.MakeThumbNail->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(dialogs, 0) << "a click given during the run opened the dialog afterwards";

    // Input after the run reaches the window as usual.
    form.SelectFolder->click();
    EXPECT_EQ(dialogs, 1);
}

// Closes the window while the run works on its first photo, as a user would from the title bar.
class ClosingUserForm : public TForm1 {
  public:
    void Repaint() override {
        if (!closed_) {
            closed_ = true;
            QCoreApplication::postEvent(this, new QCloseEvent);
        }
        TForm1::Repaint();
    }

  private:
    bool closed_ = false;
};

// Closing the window during a run stops the run: the album of the run before stays exactly as it
// was, no error box is shown and the window closes once the run has stopped.
TEST(RunTest, ClosingTheWindowDuringARunStopsItAndKeepsTheAlbum) {
    TempDir dir;
    for (int i = 0; i < 4; ++i) {
        WriteJpeg(dir.File("p" + std::to_string(i) + ".jpg"), 40 + i, 30, Qt::blue);
    }
    {
        TestWindow first;
        first.form->show();
        ChooseFolder(*first.form, dir.File("p0.jpg"));
        first.form->RadioGroup6->SetItemIndex(2);  // no after-run action
        first.form->MakeThumbNail->click();
        Settle(*first.form);
        ASSERT_TRUE(first.errors.empty());
    }
    const std::map<std::string, std::string> before = test::FilesOf(dir.Path());
    ASSERT_TRUE(before.count("index.html"));

    TestWindow window([] { return std::make_unique<ClosingUserForm>(); });
    TForm1& form = *window.form;
    form.show();
    ChooseFolder(form, dir.File("p0.jpg"));
    form.RadioGroup6->SetItemIndex(2);
    form.Edit1->setText(QStringLiteral("another title"));
    form.MakeThumbNail->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.errors.empty());
    EXPECT_FALSE(form.isVisible()) << "the window stays open";
    EXPECT_TRUE(test::FilesOf(dir.Path()) == before) << "the album changed";
}

// A second run on a folder that another run holds gets a message box naming the folder, writes
// nothing, and gives the window back for the next try.
TEST(RunTest, AFolderThatAnotherRunHoldsGetsAMessageBox) {
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 32, 24, Qt::red);
    TestWindow window;
    TForm1& form = *window.form;
    form.show();
    ChooseFolder(form, dir.File("a.jpg"));
    form.RadioGroup6->SetItemIndex(2);
    const int held = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    form.MakeThumbNail->click();
    Settle(form);
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors[0],
              "フォルダ \"" + dir.Path() + "\" では別のアルバムの作成が進行中です.");
    EXPECT_EQ(test::NamesIn(dir.Path()), std::vector<std::string>{"a.jpg"});
    ::close(held);
    ChooseFolder(form, dir.File("a.jpg"));
    form.MakeThumbNail->click();
    Settle(form);
    EXPECT_EQ(window.errors.size(), 1u);
    EXPECT_TRUE(Exists(dir.File("index.html")));
}

// A browser that holds each navigation until the test lets it go.
struct HeldBrowser : Browser {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
    std::vector<std::string> log;
    void Navigate(const std::string& localPath) override {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        log.push_back(localPath);
        changed.wait(lock, [this] { return released; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    int Started() {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }
};

// Makes browsers that pass every navigation on to held.
LazyBrowser::Factory HeldFactory(std::shared_ptr<HeldBrowser> held) {
    struct Shared : Browser {
        std::shared_ptr<HeldBrowser> browser;
        void Navigate(const std::string& path) override { browser->Navigate(path); }
    };
    return [held] {
        auto browser = std::make_unique<Shared>();
        browser->browser = held;
        return browser;
    };
}

void WaitUntilStarted(HeldBrowser& held, int calls) {
    WaitHandlingEvents([&] { return held.Started() >= calls; }, 10s);
    ASSERT_EQ(held.Started(), calls);
}

TEST(RunTest, TicksWhileTheBrowserHasNotAnsweredAreDroppedAndTheWindowGoesOn) {
    TestWindow window;
    TForm1& form = *window.form;
    auto held = std::make_shared<HeldBrowser>();
    form.SetBrowserFactory(HeldFactory(held));
    form.Slideshow().Pages = {"p1.html", "p2.html"};
    StartSlideshow(form.Slideshow());

    form.Timer1Timer();  // returns at once: the browser has the call
    EXPECT_TRUE(form.BrowserCallPending());
    WaitUntilStarted(*held, 1);
    for (int tick = 0; tick < 5; ++tick) {
        form.Timer1Timer();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(form.Slideshow().Position, 1) << "a tick behind the pending call moved on";

    // The open-index call after a run waits for the call in progress instead of being dropped.
    form.Button1Click();
    held->Release();
    Settle(form);
    EXPECT_EQ(held->log, (std::vector<std::string>{form.PhotoFolder() + "p1.html",
                                                   form.PhotoFolder() + "index.html",
                                                   form.PhotoFolder() + "index.html"}));
    form.Timer1Timer();
    Settle(form);
    EXPECT_EQ(held->log.back(), form.PhotoFolder() + "p2.html");
    EXPECT_TRUE(window.errors.empty());
}

TEST(RunTest, TheIndexOfAnEarlierSlideshowDoesNotEndANewOne) {
    TestWindow window;
    TForm1& form = *window.form;
    auto held = std::make_shared<HeldBrowser>();
    form.SetBrowserFactory(HeldFactory(held));
    form.Slideshow().Pages = {};
    form.Button2Click();
    form.Timer1Timer();  // the index: once shown, it ends that slideshow
    WaitUntilStarted(*held, 1);
    form.Button2Click();  // a new slideshow starts before the browser has answered
    held->Release();
    Settle(form);
    EXPECT_TRUE(form.Slideshow().Active);
    EXPECT_TRUE(window.errors.empty());
}

TEST(RunTest, AtMostOneErrorBoxAndTicksBehindItAreDropped) {
    TestWindow window;
    TForm1& form = *window.form;
    int attempts = 0;
    form.SetBrowserFactory([&]() -> std::unique_ptr<Browser> {
        ++attempts;
        throw BrowserError("ブラウザが起動できません");
    });
    form.Slideshow().Pages = {"p1.html", "p2.html", "p3.html", "p4.html", "p5.html"};
    StartSlideshow(form.Slideshow());
    form.Timer1->setInterval(10);

    // Each box stays open for a while; the timer goes on ticking behind it, and a further report
    // comes while the first box is open.
    int open = 0;
    int nested = 0;
    window.onErrorBox = [&] {
        if (open > 0) ++nested;
        ++open;
        if (window.errors.size() == 1) form.ReportError("二つ目");
        QEventLoop box;
        QTimer::singleShot(300, &box, &QEventLoop::quit);
        box.exec();
        --open;
    };
    form.Timer1Timer();
    QEventLoop loop;
    QTimer::singleShot(450, &loop, &QEventLoop::quit);
    loop.exec();
    form.Timer1->stop();
    Settle(form);

    EXPECT_EQ(nested, 0);
    ASSERT_GE(window.errors.size(), 1u);
    EXPECT_EQ(window.errors[0], "ブラウザが起動できません.");
    EXPECT_EQ(window.captions[0], "ゼンフォ");
    // 450 ms at 10 ms ticks with boxes of 300 ms: the ticks behind a box were dropped, so only
    // a tick between boxes tried a page; a failed creation is tried again at each such tick.
    EXPECT_LE(window.errors.size(), 3u);
    EXPECT_EQ(std::count(window.errors.begin(), window.errors.end(), "二つ目"), 0);
    EXPECT_EQ(attempts, static_cast<int>(window.errors.size()));
    EXPECT_EQ(form.Slideshow().Position, attempts);
    EXPECT_TRUE(form.Slideshow().Active) << "a browser that failed to start ends nothing";
}

TEST(RunTest, ABrowserThatDoesNotAnswerEndsTheSlideshowWithOneReport) {
    TestWindow window;
    TForm1& form = *window.form;
    int calls = 0;
    struct Silent : Browser {
        int& calls;
        explicit Silent(int& c) : calls(c) {}
        void Navigate(const std::string&) override {
            ++calls;
            throw BrowserNotAnswering();
        }
    };
    form.SetBrowserFactory([&] { return std::make_unique<Silent>(calls); });
    form.Slideshow().Pages = {"p1.html", "p2.html"};
    StartSlideshow(form.Slideshow());
    for (int tick = 0; tick < 4; ++tick) {
        form.Timer1Timer();
        Settle(form);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(window.errors, (std::vector<std::string>{"ブラウザが応答しません."}));
    EXPECT_FALSE(form.Slideshow().Active);

    // A new slideshow tries the browser again.
    form.Button2Click();
    form.Timer1Timer();
    Settle(form);
    EXPECT_EQ(calls, 2);
}

// Holds each repaint of the run until the browser's thread has failed its call and posted the
// answer, so that the answer waits in the queue when the run ends.
class SlowRunForm : public TForm1 {
  public:
    std::atomic<bool>* failed = nullptr;
    void Repaint() override {
        while (failed != nullptr && !failed->load()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        TForm1::Repaint();
    }
};

TEST(RunTest, ABrowserErrorThatComesBackDuringARunGetsABoxThatTakesInput) {
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 32, 24, Qt::red);
    std::atomic<bool> failed{false};
    TestWindow window([&] {
        auto form = std::make_unique<SlowRunForm>();
        form->failed = &failed;
        return form;
    });
    TForm1& form = *window.form;
    struct Failing : Browser {
        std::atomic<bool>& failed;
        explicit Failing(std::atomic<bool>& f) : failed(f) {}
        void Navigate(const std::string&) override {
            failed = true;
            throw BrowserError("ブラウザの操作に失敗しました");
        }
    };
    form.SetBrowserFactory([&] { return std::make_unique<Failing>(failed); });
    form.show();
    ChooseFolder(form, dir.File("a.jpg"));
    form.RadioGroup6->SetItemIndex(2);  // ＮＯ
    // A slideshow tick of an earlier album is with the browser when the run starts.
    form.Slideshow().Pages = {"old.html"};
    StartSlideshow(form.Slideshow());
    form.Timer1Timer();
    // Whatever the box is shown inside, a key reaches the window's fields.
    std::string typedInBox;
    window.onErrorBox = [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
        QCoreApplication::sendEvent(form.Edit2, &key);
        typedInBox = form.Edit2->text().toStdString();
    };
    form.MakeThumbNail->click();
    Settle(form);
    ASSERT_EQ(window.errors, (std::vector<std::string>{"ブラウザの操作に失敗しました."}));
    EXPECT_EQ(typedInBox, "photoz") << "the box was shown while input was being dropped";
}

// Notes what the window shows each time the run paints it, and once the run is over.
class PaintNotingForm : public TForm1 {
  public:
    void Repaint() override {
        painted.push_back(Shown());
        TForm1::Repaint();
    }

    // The controls a run changes, with the texts and the colour the preview draws.
    std::string Shown() {
        auto state = [this](const char* name, QWidget* control) {
            return std::string(name) + (control->isVisibleTo(this) ? " shown" : " hidden") +
                   (control->isEnabled() ? "" : " disabled");
        };
        const QImage picture = Image1->Picture();
        std::string drawn = "nothing";
        if (!picture.isNull()) {
            const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
            drawn = centre.red() > 200 && centre.green() < 60   ? "red"
                    : centre.green() > 200 && centre.red() < 60 ? "green"
                                                                : "another colour";
        }
        return state("SelectFolder", SelectFolder) + ", " + state("MakeThumbNail", MakeThumbNail) +
               ", " + state("Image1", Image1) + " drawing " + drawn + ", " +
               state("Label4", Label4) + ", " + state("Memo1", Memo1) + ", " +
               state("Label5", Label5) + " '" + Label5->text().toStdString() + "', Label1 '" +
               Label1->text().toStdString() + "', Label2 '" + Label2->text().toStdString() + "'";
    }

    std::vector<std::string> painted;
};

// What the window shows at each of the run's paintings and after the run, finished or failed:
// each photo's name with the photo before it in the preview, and then the window given back
// (keeping the failing photo's name).
TEST(RunTest, WhatTheWindowShowsThroughARun) {
    const std::string chosen = "Label1 '指定したフォルダ　↓'";
    const std::string start = "Label1 '" + std::string(kStartText) + "'";
    const std::string working =
        "SelectFolder hidden, MakeThumbNail shown disabled, Image1 shown drawing ";
    const std::string given = "SelectFolder shown, MakeThumbNail hidden, Image1 hidden drawing ";
    const std::string noDescription = ", Label4 hidden, Memo1 hidden, Label5 shown '";
    const std::string description = ", Label4 shown, Memo1 shown, Label5 shown '";
    struct Case {
        const char* label;
        bool secondIsAPhoto;
        std::vector<std::string> painted;
        std::string after;
    } cases[] = {
        {"finished",
         true,
         {working + "nothing" + noDescription + "a.jpgを処理しています', " + chosen,
          working + "red" + noDescription + "b.jpgを処理しています', " + chosen},
         given + "green" + description + " サムネイルの作成が終了しました。', " + start},
        {"failed",
         false,
         {working + "nothing" + noDescription + "a.jpgを処理しています', " + chosen,
          working + "red" + noDescription + "b.jpgを処理しています', " + chosen},
         given + "red" + description + "b.jpgを処理しています', " + start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteJpeg(dir.File("a.jpg"), 32, 24, Qt::red);
        if (c.secondIsAPhoto) {
            WriteJpeg(dir.File("b.jpg"), 24, 32, Qt::green);
        } else {
            WriteFileBytes(dir.File("b.jpg"), "this is not a photo\n");
        }
        TestWindow window([] { return std::make_unique<PaintNotingForm>(); });
        auto& form = static_cast<PaintNotingForm&>(*window.form);
        form.show();
        form.RadioGroup6->SetItemIndex(2);  // ＮＯ
        ChooseFolder(form, dir.File("a.jpg"));
        form.MakeThumbNail->click();
        Settle(form);
        const std::string folder = ", Label2 '" + dir.Path() + "'";
        std::vector<std::string> expected;
        for (const std::string& shown : c.painted) expected.push_back(shown + folder);
        EXPECT_EQ(form.painted, expected);
        EXPECT_EQ(form.Shown(), c.after + folder);
        EXPECT_EQ(window.errors.size(), c.secondIsAPhoto ? 0u : 1u);
    }
}

}  // namespace
}  // namespace zenfo::test
