// How the window program starts: on a folder or photo named on its command line, else on the
// current folder; --help and --version without a window; and the same window under a Japanese
// locale as under C.
#include "ui/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <filesystem>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/open_dialog.h"
#include "ui/ui_test_util.h"

namespace zenfo::test {
namespace {

using ui::TForm1;
using namespace std::chrono_literals;

// The current folder changed for a scope.
class ScopedCurrentFolder {
  public:
    // old_ is taken in the initializer, before the change, so the destructor can return to it.
    explicit ScopedCurrentFolder(const std::string& folder)
        : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    // Restoring in the destructor means a failed ASSERT that returns early still leaves later
    // tests in their starting folder.
    ~ScopedCurrentFolder() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

// Each row gives the arguments and the Help, Version, Start and Error that ParseWindowArguments
// should produce; {"/a/trip", "/b/other", "c.jpg"} starts on "/a/trip" and drops the rest.
TEST(WindowCommandLine, TheFirstFolderCountsAndOptionsAreKnown) {
    const struct {
        std::vector<std::string> args;
        bool help, version;
        const char* start;
        const char* error;
    } rows[] = {
        {{}, false, false, "", ""},
        {{"trip"}, false, false, "trip", ""},
        {{"/a/trip", "/b/other", "c.jpg"}, false, false, "/a/trip", ""},
        {{"--help"}, true, false, "", ""},
        {{"-h", "trip"}, true, false, "trip", ""},
        {{"--version"}, false, true, "", ""},
        {{"--", "-odd name", "--help"}, false, false, "-odd name", ""},
        {{"--nope", "trip"}, false, false, "trip", "--nope"},
        {{"-"}, false, false, "-", ""},  // a lone dash is a name
    };
    // "--" ends the options, so "-odd name" becomes the start and the later "--help" is only a
    // name; an unknown option fills Error while the folder after it still counts.
    for (const auto& row : rows) {
        std::string joined;
        for (const std::string& arg : row.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const ui::WindowCommandLine line = ui::ParseWindowArguments(row.args);
        EXPECT_EQ(line.Help, row.help);
        EXPECT_EQ(line.Version, row.version);
        EXPECT_EQ(line.Start, row.start);
        EXPECT_EQ(line.Error, row.error);
    }
}

// StartPath resolves relative names against the current folder, which is set to the temporary one
// here.
TEST(WindowCommandLine, StartPathNamesTheFolderItselfOrThePhotosFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("trip"));
    WriteJpeg(dir.File("trip/a.jpg"), 8, 8, Qt::red);
    ScopedCurrentFolder here(dir.Path());
    // A folder gains a trailing "/" whether given with one or not; a photo keeps its name; a
    // missing file is still resolved rather than rejected; "." becomes the folder plus "./", not a
    // normalised path.
    const std::pair<std::string, std::string> rows[] = {
        {dir.File("trip"), dir.File("trip/")},
        {dir.File("trip/"), dir.File("trip/")},
        {"trip", dir.File("trip/")},
        {"trip/a.jpg", dir.File("trip/a.jpg")},
        {"not-there.jpg", dir.File("not-there.jpg")},  // as a typed name in the dialog
        {".", dir.File("./")},
    };
    for (const auto& [given, expected] : rows) {
        EXPECT_EQ(ui::StartPath(given), expected) << given;
    }
}

// The window program itself, for what it answers before any window exists.
QProcess& RunProgram(QProcess& process, const QStringList& args,
                     const std::map<QString, QString>& env) {
    // The program starts from the test's own environment without its locale and display variables,
    // so only env decides the language and display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "DISPLAY", "WAYLAND_DISPLAY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    // No display at all: an answer that needed one would fail.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // env is inserted last, so it overrides the platform chosen above; the "--nope" case switches
    // it to offscreen.
    for (const auto& [name, value] : env) environment.insert(name, value);
    process.setProcessEnvironment(environment);
    // The program's path comes from ZENFO_WINDOW_PROGRAM; it gets 30 seconds to finish.
    process.start(qEnvironmentVariable("ZENFO_WINDOW_PROGRAM"), args);
    EXPECT_TRUE(process.waitForFinished(30000));
    return process;
}

TEST(WindowCommandLine, HelpAndVersionAnswerWithoutAWindow) {
    {
        QProcess process;
        RunProgram(process, {QStringLiteral("--version")}, {});
        EXPECT_EQ(process.exitCode(), 0);
        // Only the prefix is compared, so any version beginning with 0. passes.
        EXPECT_TRUE(process.readAllStandardOutput().startsWith("zenfo 0.")) << "the version";
    }
    const struct {
        const char* lang;
        const char* first;
    } languages[] = {
        {"C.UTF-8", "Usage: zenfo [options] [FOLDER|PHOTO]"},
        {"en_US.UTF-8", "Usage: zenfo [options] [FOLDER|PHOTO]"},
        {"ja_JP.UTF-8", "使い方: zenfo [オプション] [フォルダ|写真]"},
    };
    // C.UTF-8 and en_US.UTF-8 both expect the English usage line, and ja_JP.UTF-8 the Japanese
    // one.
    for (const auto& language : languages) {
        SCOPED_TRACE(language.lang);
        QProcess process;
        // "/tmp" after --help checks that help still answers when a folder is also named.
        RunProgram(process, {QStringLiteral("--help"), QStringLiteral("/tmp")},
                   {{QStringLiteral("LANG"), QString::fromLatin1(language.lang)}});
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QString help = QString::fromUtf8(process.readAllStandardOutput());
        // section with 0, 0 keeps the text before the first newline.
        EXPECT_EQ(help.section(QLatin1Char('\n'), 0, 0).toStdString(), language.first);
        // The folder argument, and that only the first counts.
        EXPECT_TRUE(help.contains(QStringLiteral("first")) ||
                    help.contains(QStringLiteral("最初の一つ")))
            << help.toStdString();
    }
    // An unknown option exits with code 2 and names the option on standard error.
    QProcess bad;
    RunProgram(bad, {QStringLiteral("--nope")},
               {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}});
    EXPECT_EQ(bad.exitCode(), 2);
    const QByteArray said = bad.readAllStandardError();
    EXPECT_TRUE(said.contains("zenfo: unknown option --nope (zenfo --help shows the usage)"))
        << said.toStdString();
}

// With no folder chosen, the window takes the current folder: PhotoFolder and Label2 show it with
// a trailing "/", and its one photo is listed.
TEST(WindowStart, WithoutAFolderTheWindowStartsOnTheCurrentFolder) {
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 8, 8, Qt::red);
    ScopedCurrentFolder here(dir.Path());
    TestWindow window;
    TForm1& form = *window.form;
    EXPECT_EQ(form.PhotoFolder(), dir.Path());
    EXPECT_EQ(form.Label2->text().toStdString(), dir.Path());
    ASSERT_EQ(form.Photos().size(), 1u);
    // Not chosen yet: the generate button waits for a folder choice.
    EXPECT_FALSE(form.MakeThumbNail->isVisibleTo(&form));
    EXPECT_EQ(form.Label1->text().toStdString(), "　写真のあるフォルダを指定してください→");
}

// The folder name holds non-ASCII characters, spaces and "&", so the path must pass through
// StartPath and the window unchanged.
TEST(WindowStart, AFolderOrPhotoOnTheCommandLineIsChosenAsInTheDialog) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("旅 & 海"));
    const std::string trip = dir.File("旅 & 海/");
    WriteJpeg(trip + "b.jpg", 8, 8, Qt::red);
    WriteJpeg(trip + "a.jpg", 8, 8, Qt::blue);
    ScopedCurrentFolder here(dir.Path());
    const struct {
        std::string given;
        QString dialogFolder, dialogSelection;
    } rows[] = {
        {"旅 & 海", QString::fromStdString(trip), QString()},
        {trip + "b.jpg", QString::fromStdString(trip), QString::fromStdString(trip + "b.jpg")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        TestWindow window;
        TForm1& form = *window.form;
        // ChooseAtStart receives StartPath's result, the same path a command line would give it.
        form.ChooseAtStart(ui::StartPath(row.given));
        EXPECT_EQ(form.PhotoFolder(), trip);
        EXPECT_EQ(form.Label2->text().toStdString(), trip);
        ASSERT_EQ(form.Photos().size(), 2u);
        EXPECT_TRUE(form.MakeThumbNail->isVisibleTo(&form));
        EXPECT_EQ(form.Label1->text().toStdString(), "指定したフォルダ　↓");
        // The dialog opens there.
        QString folder, selection;
        // The chooser sees the dialog as it opened; returning nullopt acts as a cancel, and "/" is
        // added to compare with trip.
        form.OpenDialog1->SetChooser([&](QFileDialog& dialog) -> std::optional<QString> {
            folder = dialog.directory().absolutePath() + QLatin1Char('/');
            selection = dialog.selectedFiles().value(0);
            return std::nullopt;
        });
        form.SelectFolder->click();
        EXPECT_EQ(folder, row.dialogFolder);
        // For a folder only the directory is checked, since no file was named.
        if (!row.dialogSelection.isEmpty()) {
            EXPECT_EQ(selection, row.dialogSelection);
        }
        EXPECT_EQ(form.PhotoFolder(), trip) << "a cancelled dialog keeps the folder";
    }
}

// The photos lie in one temporary folder while another is current, so any output written to the
// current folder would show up in elsewhere.
TEST(WindowStart, AFolderOnTheCommandLineMakesItsAlbumWithOneClick) {
    TempDir dir;
    WriteJpeg(dir.File("a.jpg"), 64, 48, Qt::red);
    WriteJpeg(dir.File("b.jpg"), 48, 64, Qt::green);
    TempDir elsewhere;
    ScopedCurrentFolder here(elsewhere.Path());
    std::string folder = dir.Path();
    // Dropping the trailing "/" checks that a folder typed without it still resolves to the
    // folder.
    folder.pop_back();  // as typed: without the trailing "/"
    // Only the first argument counts, so elsewhere.Path() given second must not become the start.
    const ui::WindowCommandLine line = ui::ParseWindowArguments({folder, elsewhere.Path()});

    TestWindow window;
    TForm1& form = *window.form;
    form.ChooseAtStart(ui::StartPath(line.Start));
    form.show();
    form.MakeThumbNail->click();
    Settle(form);
    ASSERT_TRUE(window.errors.empty()) << window.errors.front();
    // The album writes index.html plus one page per photo, numbered from 0000.
    for (const char* name : {"index.html", "zenfo-photo0000.html", "zenfo-photo0001.html"}) {
        EXPECT_TRUE(Exists(dir.File(name))) << name;
    }
    EXPECT_FALSE(Exists(elsewhere.File("index.html")));
    // index.html is expected among the navigations twice but brought to the front only once.
    EXPECT_EQ(window.navigations,
              (std::vector<std::string>{dir.File("index.html"), dir.File("index.html")}));
    EXPECT_EQ(window.fronts, (std::vector<std::string>{dir.File("index.html")}))
        << "the album comes to the front";
}

// Draws the window apart in two separate processes, one per locale, and compares the font, every
// control's report line and every pixel.
TEST(WindowFont, TheWindowUnderAJapaneseLocaleIsTheSamePictureAsUnderC) {
    TempDir locales;
    // MakeJapaneseLocale returns "" on success; its locale reaches the ja process through LOCPATH.
    ASSERT_EQ(MakeJapaneseLocale(locales.Path()), "");
    TempDir home;
    std::filesystem::create_directory(home.File("写真"));
    const std::string folder = home.File("写真");
    const WindowPicture c =
        DrawWindowApart(folder, {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(c.Error, "");
    const WindowPicture ja = DrawWindowApart(
        folder, {{QStringLiteral("LANG"), QStringLiteral("ja_JP.UTF-8")},
                 {QStringLiteral("LOCPATH"), QString::fromStdString(locales.Path())}});
    ASSERT_EQ(ja.Error, "");

    // The same font, by whatever name the locale gives it.
    const QString cFont = c.Report.value(1).section(QLatin1Char(' '), 1, -2);
    const QString jaFont = ja.Report.value(1).section(QLatin1Char(' '), 1, -2);
    EXPECT_TRUE(cFont == QStringLiteral("IPAPGothic") || cFont == QStringLiteral("MS PGothic") ||
                cFont == QStringLiteral("Noto Sans CJK JP"))
        << cFont.toStdString();
    // A Japanese locale may report a localised family name, so jaFont is looked up among
    // FamilyNames of the C name instead of being compared as text.
    EXPECT_TRUE(ui::FamilyNames(cFont).contains(jaFont))
        << jaFont.toStdString() << " is not " << cFont.toStdString();
    // The report lines from index 2 on are joined into one text, so a mismatch prints both layouts
    // whole.
    EXPECT_EQ(ja.Report.mid(2).join(QLatin1Char('\n')).toStdString(),
              c.Report.mid(2).join(QLatin1Char('\n')).toStdString())
        << "every control in the same place";
    // Both sizes are asserted first because the pixel loop reads both pictures by c's size.
    ASSERT_EQ(ja.Picture.size(), QSize(616, 362));
    ASSERT_EQ(c.Picture.size(), QSize(616, 362));
    // Every pixel is compared, and the failure reports how many differ rather than only the first.
    int differing = 0;
    for (int y = 0; y < c.Picture.height(); ++y) {
        for (int x = 0; x < c.Picture.width(); ++x) {
            if (c.Picture.pixel(x, y) != ja.Picture.pixel(x, y)) ++differing;
        }
    }
    EXPECT_EQ(differing, 0) << "pixels differ between C.UTF-8 and ja_JP.UTF-8";
}

}  // namespace
}  // namespace zenfo::test
