// The main window at start: components, attributes, the settings it gives a run, the folder
// choice and the error report.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <filesystem>

#include "support/settings_print.h"
#include "support/temp_dir.h"
#include "ui/open_dialog.h"
#include "ui/preview_image.h"
#include "ui/radio_group.h"
#include "ui/ui_test_util.h"

namespace zenfo::test {
namespace {

using ui::RadioGroup;
using ui::TForm1;

// Tries each kind of text-bearing control in turn and returns the first text found. Any other
// object, such as the preview image, gives an empty string, which is why such rows expect "".
QString TextOf(const QObject* object) {
    if (auto* label = qobject_cast<const QLabel*>(object)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(object)) return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(object)) return edit->text();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(object)) return memo->toPlainText();
    if (auto* group = qobject_cast<const QGroupBox*>(object)) return group->title();
    return QString();
}

// One control of the window as it stands at program start. A width of 0 marks a label sized to
// its text; tab -1 marks a control outside the tab order.
struct ComponentRow {
    // The object name that findChild looks up.
    const char* name;
    // Checked with inherits(), so a subclass of the named class also passes.
    const char* kind;
    QRect geometry;
    // nullptr stands for the process's current folder with a trailing "/", which Label2 shows at
    // start.
    const char* text;
    // Compared with isVisibleTo(form), so the row holds even while the window itself is not shown.
    bool visible;
    // Only the order of the numbers matters. Hidden controls keep their number but are left out of
    // the expected Tab walk.
    int tab;
};

// Eleven rows are both visible and have a tab number: SelectFolder 0 through RadioGroup6 12.
// MakeThumbNail (4), Button1 (10) and Button2 (13) start hidden. Label5 and Label6 have width 0,
// so only their position and a size that fits their text are checked.
const ComponentRow kComponents[] = {
    {"Label1", "QLabel", {12, 6, 244, 19}, "　写真のあるフォルダを指定してください→", true, -1},
    {"SelectFolder", "QPushButton", {230, 6, 120, 27}, "フォルダの選択", true, 0},
    {"MakeThumbNail", "QPushButton", {356, 6, 120, 27}, "サムネイル作成 ", false, 4},
    {"Label2", "QLabel", {19, 32, 510, 26}, nullptr, true, -1},  // the current folder
    {"RadioGroup1",
     "QGroupBox",
     {20, 56, 320, 36},
     "サムネイルの画像の大きさ（小・中・大）",
     true,
     1},
    {"Label5", "QLabel", {360, 56, 0, 0}, "", false, -1},
    {"RadioGroup2", "QGroupBox", {20, 100, 320, 36}, "本体の画像の大きさ（小・中・大）", true, 6},
    {"Image1", "zenfo::ui::PreviewImage", {362, 120, 239, 185}, "", false, -1},
    {"Label4", "QLabel", {365, 126, 236, 17}, "写真の説明（HTML文書に書き込みます）", true, -1},
    {"RadioGroup5", "QGroupBox", {20, 144, 320, 36}, "サムネイルの画像のピクセル形式", true, 11},
    {"Memo1", "QPlainTextEdit", {360, 150, 241, 155}, "", true, 3},
    {"RadioGroup4", "QGroupBox", {20, 188, 320, 36}, "本体の画像のピクセル形式", true, 9},
    {"Label3",
     "QLabel",
     {21, 229, 268, 17},
     "写真一覧のタイトル（HTML文書に書き込みます）",
     true,
     -1},
    {"Edit1", "QLineEdit", {20, 245, 320, 20}, "インデックス", true, 2},
    {"Label6", "QLabel", {24, 272, 0, 0}, "写真のファイル名の前半（後に番号がつきます）", true, -1},
    {"Button1", "QPushButton", {400, 272, 75, 25}, "", false, 10},
    {"Button2", "QPushButton", {488, 272, 75, 25}, "", false, 13},
    {"Edit2", "QLineEdit", {20, 288, 121, 20}, "photo", true, 5},
    {"CheckBox1", "QCheckBox", {152, 288, 185, 17}, "サムネイルにファイル名を表示", true, 7},
    {"RadioGroup3", "QGroupBox", {20, 312, 181, 33}, "リンク先", true, 8},
    {"RadioGroup6", "QGroupBox", {408, 312, 193, 33}, "作成後ＨＴＭＬファイルを開く", true, 12},
};

// One radio group: its column count, its item texts in order, and the index selected at start.
struct RadioRow {
    const char* name;
    int columns;
    std::vector<const char*> items;
    int selected;
};

// In every row the column count equals the item count, so each group lays its items out in a
// single row. For example, RadioGroup6 has three columns, three items, and starts on item 0.
const RadioRow kRadioGroups[] = {
    {"RadioGroup1", 3, {" 64x48 ﾋﾟｸｾﾙ", " 80x60 ﾋﾟｸｾﾙ", "128x96 ﾋﾟｸｾﾙ"}, 2},
    {"RadioGroup2", 3, {"320x240 ﾋﾟｸｾﾙ", "512x384 ﾋﾟｸｾﾙ", "800x600 ﾋﾟｸｾﾙ"}, 1},
    {"RadioGroup5", 2, {"８ビットイメージ", "２４ビットイメージ"}, 1},
    {"RadioGroup4", 2, {"８ビットイメージ", "２４ビットイメージ"}, 0},
    {"RadioGroup3", 2, {"作成ファイル", "元ファイル"}, 1},
    {"RadioGroup6", 3, {"ＹＥＳ", "SLID", "ＮＯ"}, 0},
};

// Uses "/" as the separator, so this matches Label2 only where paths are written that way.
std::string CurrentFolder() {
    return std::filesystem::current_path().string() + "/";
}

// The control that holds the focus: a radio item stands for its group.
std::string FocusedControl(TForm1& form) {
    // focusWidget() can be null when nothing has taken the focus, hence the "(none)" entry.
    QWidget* focused = form.focusWidget();
    if (focused == nullptr) return "(none)";
    // Focus lands on a button inside a radio group. Mapping it to its parent lets the walk name
    // the group, as the tab numbers in kComponents do.
    if (qobject_cast<QRadioButton*>(focused)) focused = focused->parentWidget();
    return focused->objectName().toStdString();
}

// Presses Tab count times from SelectFolder and gives the controls the focus passed through.
std::vector<std::string> TabWalk(TForm1& form, int count) {
    // Starting from SelectFolder, tab stop 0, makes the walk independent of wherever the focus was
    // before.
    form.SelectFolder->setFocus();
    std::vector<std::string> walk{FocusedControl(form)};
    for (int i = 0; i < count; ++i) {
        // The Tab press goes to the widget holding the focus, as a real key would. sendEvent
        // delivers it at once, so the next FocusedControl call sees where the focus moved. The
        // walk has count + 1 entries.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(form.focusWidget(), &tab);
        walk.push_back(FocusedControl(form));
    }
    return walk;
}

// Checks each row of kComponents, then the dialog and the timer, then the Tab order with
// MakeThumbNail hidden and shown.
TEST(WindowTest, ComponentsStandAsLaidOut) {
    TestWindow window;
    TForm1& form = *window.form;
    std::vector<std::pair<int, std::string>> tabStops;
    for (const ComponentRow& row : kComponents) {
        SCOPED_TRACE(row.name);
        auto* widget = form.findChild<QWidget*>(QString::fromLatin1(row.name));
        // ASSERT leaves the whole test, not just this row, because a missing control makes every
        // later check meaningless.
        ASSERT_NE(widget, nullptr);
        // Every control must be a direct child of the form, with no container in between.
        EXPECT_EQ(widget->parentWidget(), &form);
        EXPECT_TRUE(widget->inherits(row.kind)) << widget->metaObject()->className();
        const std::string expectedText = row.text ? row.text : CurrentFolder();
        EXPECT_EQ(TextOf(widget).toStdString(), expectedText);
        EXPECT_EQ(widget->isVisibleTo(&form), row.visible);
        // Rows with a positive width must match exactly. Width-0 rows only fix the top-left
        // corner.
        if (row.geometry.width() > 0) {
            EXPECT_EQ(widget->geometry(), row.geometry);
        } else {
            // Sized to its text: the whole text fits, growing to the right of its position.
            const QFontMetrics metrics(widget->font());
            EXPECT_EQ(widget->pos(), row.geometry.topLeft());
            EXPECT_GE(widget->width(), metrics.horizontalAdvance(TextOf(widget)));
            EXPECT_GE(widget->height(), metrics.height());
        }
        // The pair sorts first by tab number, so the name only breaks ties.
        if (row.tab >= 0 && row.visible) tabStops.emplace_back(row.tab, row.name);
    }
    EXPECT_NE(form.findChild<ui::OpenDialog*>(QStringLiteral("OpenDialog1")), nullptr);
    auto* timer = form.findChild<QTimer*>(QStringLiteral("Timer1"));
    ASSERT_NE(timer, nullptr);
    // A repeating 5-second timer that is already running when the window is built.
    EXPECT_EQ(timer->interval(), 5000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());

    // Tab runs through the visible stops in their order and wraps round to the first.
    std::sort(tabStops.begin(), tabStops.end());
    std::vector<std::string> expected;
    for (const auto& stop : tabStops) expected.push_back(stop.second);
    // After the last stop, one more Tab returns to SelectFolder. The eleven presses therefore give
    // twelve names, the last one repeating the first.
    expected.push_back(expected.front());
    EXPECT_EQ(TabWalk(form, static_cast<int>(tabStops.size())), expected);

    // The generate button takes its place in the order once it is shown.
    form.MakeThumbNail->show();
    const std::vector<std::string> walk = TabWalk(form, 5);
    EXPECT_EQ(walk[3], "Memo1");
    EXPECT_EQ(walk[4], "MakeThumbNail");
    EXPECT_EQ(walk[5], "Edit2");
}

// Checks every group in kRadioGroups for its column count, starting selection, item texts and
// single-row layout, then checks that only one item stays selected after a click.
TEST(WindowTest, RadioItemsStandInColumnsOfOneRow) {
    TestWindow window;
    for (const RadioRow& row : kRadioGroups) {
        SCOPED_TRACE(row.name);
        auto* group = window.form->findChild<RadioGroup*>(QString::fromLatin1(row.name));
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->Columns(), row.columns);
        EXPECT_EQ(group->ItemIndex(), row.selected);
        // Sizes must match before row.items is indexed by i below.
        ASSERT_EQ(group->Items().size(), static_cast<qsizetype>(row.items.size()));
        // Holds one past the right edge of the previous item, so each item must start at or after
        // it. Items therefore run left to right without overlapping.
        int nextLeft = 0;
        for (qsizetype i = 0; i < group->Items().size(); ++i) {
            const QRadioButton* item = group->Items()[i];
            EXPECT_EQ(item->text().toStdString(), row.items[static_cast<std::size_t>(i)]);
            EXPECT_EQ(item->isChecked(), i == row.selected);
            // Every item shares item 0's top, which is what keeps the group in one row.
            EXPECT_EQ(item->y(), group->Items()[0]->y()) << "item " << i;
            EXPECT_GE(item->x(), nextLeft) << "item " << i;
            // right() is x + width - 1, so width - 1 is the last pixel still inside the group.
            EXPECT_LE(item->geometry().right(), group->width() - 1) << "item " << i;
            // Keeps items clear of the group title drawn across the top of the box.
            EXPECT_GT(item->y(), QFontMetrics(group->font()).height() / 2) << "below the title";
            nextLeft = item->geometry().right() + 1;
        }
        // Choosing another item clears the one before: one selected item at all times.
        group->Items().back()->click();
        EXPECT_EQ(group->ItemIndex(), static_cast<int>(row.items.size()) - 1);
        int selected = 0;
        for (const QRadioButton* item : group->Items()) selected += item->isChecked() ? 1 : 0;
        EXPECT_EQ(selected, 1);
    }
}

// Checks the title, the fixed size and title-bar buttons, the colours and fonts, the icon and the
// centred position.
TEST(WindowTest, WindowAttributes) {
    TestWindow window;
    TForm1& form = *window.form;
    EXPECT_EQ(form.windowTitle().toStdString(), "HTML用写真サムネイル作成");
    // Minimum and maximum are equal, so the window cannot be resized.
    EXPECT_EQ(form.minimumSize(), QSize(616, 362));
    EXPECT_EQ(form.maximumSize(), QSize(616, 362));
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(0, 128, 0));
    EXPECT_EQ(form.palette().color(QPalette::WindowText), QColor(255, 255, 255));
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_FALSE(form.font().bold());
    // The font Qt really draws with is one of the three, by whatever name the locale gives it.
    const QString family = form.font().family();
    const QString used = QFontInfo(form.font()).family();
    // The check passes if the drawn family is among the names ui::FamilyNames gives for any one of
    // the three families.
    EXPECT_TRUE(ui::FamilyNames(QStringLiteral("MS PGothic")).contains(used) ||
                ui::FamilyNames(QStringLiteral("IPAPGothic")).contains(used) ||
                ui::FamilyNames(QStringLiteral("Noto Sans CJK JP")).contains(used))
        << used.toStdString();
    // Every control takes the window's typeface.
    for (const QWidget* child : form.findChildren<QWidget*>()) {
        // Compared with the requested family, not the drawn one, so the check does not depend on
        // which fonts are installed.
        EXPECT_EQ(child->font().family(), family) << child->objectName().toStdString();
        EXPECT_EQ(child->font().pixelSize(), 12) << child->objectName().toStdString();
    }
    // Edit1 shows yellow text on the window's green; Edit2 below shows white text on the same
    // green.
    EXPECT_EQ(form.Edit1->palette().color(QPalette::Base), QColor(0, 128, 0));
    EXPECT_EQ(form.Edit1->palette().color(QPalette::Text), QColor(255, 255, 0));
    EXPECT_EQ(form.Edit2->palette().color(QPalette::Base), QColor(0, 128, 0));
    EXPECT_EQ(form.Edit2->palette().color(QPalette::Text), QColor(255, 255, 255));
    // Memo1 keeps the application palette for its field and text rather than taking the window's
    // green.
    EXPECT_EQ(form.Memo1->palette().color(QPalette::Base),
              QGuiApplication::palette().color(QPalette::Base));
    // Typed text must stand out from the field's background.
    EXPECT_EQ(form.Memo1->palette().color(QPalette::Text),
              QGuiApplication::palette().color(QPalette::Text));
    EXPECT_NE(form.Memo1->palette().color(QPalette::Text),
              form.Memo1->palette().color(QPalette::Base));
    // With NoWrap a long line stays one line in the settings; the 5000-character case in
    // SettingsFollowEachControl relies on this.
    EXPECT_EQ(form.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Tab moves the focus instead of typing a tab character. This is what lets TabWalk pass
    // through Memo1 to the next stop.
    EXPECT_TRUE(form.Memo1->tabChangesFocus());
    EXPECT_EQ(form.CheckBox1->palette().color(QPalette::WindowText), QColor(255, 255, 255));
    EXPECT_FALSE(form.CheckBox1->isChecked());
    // A path holding "&" or markup shows as it stands.
    EXPECT_EQ(form.Label2->textFormat(), Qt::PlainText);

    const QIcon icon = form.windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Among the icon's sizes there must be a 32x32 one.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));

    // Centred on the primary screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The window size is fixed, so equal centres fix its whole position.
    EXPECT_EQ(form.geometry().center(), screen.center());
}

// A default-constructed AlbumSettings, apart from ScreenWidth, must equal what a fresh window
// reads.
TEST(WindowTest, SettingsAtStartAreTheDefaults) {
    TestWindow window;
    AlbumSettings expected;
    // ScreenWidth is taken from the primary screen, so the expected value follows the test
    // machine.
    expected.ScreenWidth = QGuiApplication::primaryScreen()->geometry().width();
    EXPECT_EQ(window.form->ReadAlbumSettings(), expected);
    EXPECT_EQ(window.form->DisplayDepth(), QGuiApplication::primaryScreen()->depth());
}

// Each row changes one control on a fresh window and checks the whole settings. The test then
// checks that reading changes no control and that a long memo line is cut.
TEST(WindowTest, SettingsFollowEachControl) {
    // Each row changes one control of a fresh window and gives the whole settings it reads.
    const struct {
        const char* change;
        std::function<void(TForm1&)> apply;
        std::function<void(AlbumSettings&)> expect;
    } rows[] = {
        {"Edit1", [](TForm1& f) { f.Edit1->setText(QStringLiteral("<b>旅</b> & \"x\"")); },
         [](AlbumSettings& s) { s.Title = "<b>旅</b> & \"x\""; }},
        {"Edit2", [](TForm1& f) { f.Edit2->setText(QStringLiteral("a.b")); },
         [](AlbumSettings& s) { s.NamePrefix = "a.b"; }},
        {"Memo1", [](TForm1& f) { f.Memo1->setPlainText(QStringLiteral("一行目\n\n三行目\n")); },
         [](AlbumSettings& s) {
             // The trailing newline adds no empty fourth line, while the empty middle line is
             // kept.
             s.DescriptionLines = {"一行目", "", "三行目"};
         }},
        {"RadioGroup1", [](TForm1& f) { f.RadioGroup1->SetItemIndex(0); },
         [](AlbumSettings& s) { s.ThumbSize = SizeChoice::Small; }},
        {"RadioGroup2", [](TForm1& f) { f.RadioGroup2->SetItemIndex(2); },
         [](AlbumSettings& s) { s.BodySize = SizeChoice::Large; }},
        {"RadioGroup5", [](TForm1& f) { f.RadioGroup5->SetItemIndex(0); },
         [](AlbumSettings& s) { s.ThumbDepth = DepthChoice::Depth8; }},
        {"RadioGroup4", [](TForm1& f) { f.RadioGroup4->SetItemIndex(1); },
         [](AlbumSettings& s) { s.BodyDepth = DepthChoice::Depth24; }},
        {"CheckBox1", [](TForm1& f) { f.CheckBox1->setChecked(true); },
         [](AlbumSettings& s) { s.ShowNames = true; }},
        {"RadioGroup3", [](TForm1& f) { f.RadioGroup3->SetItemIndex(0); },
         [](AlbumSettings& s) { s.LinkTarget = LinkChoice::CreatedFile; }},
        {"RadioGroup6 slideshow", [](TForm1& f) { f.RadioGroup6->SetItemIndex(1); },
         [](AlbumSettings& s) { s.AfterRun = AfterRunChoice::RunSlideshow; }},
        {"RadioGroup6 nothing", [](TForm1& f) { f.RadioGroup6->SetItemIndex(2); },
         [](AlbumSettings& s) { s.AfterRun = AfterRunChoice::NoAction; }},
    };
    // A fresh window per row keeps one row's change from leaking into the next row's expected
    // settings.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.change);
        TestWindow window;
        row.apply(*window.form);
        AlbumSettings expected;
        expected.ScreenWidth = QGuiApplication::primaryScreen()->geometry().width();
        // Only the field tied to the changed control moves away from its default; every other
        // field must still match.
        row.expect(expected);
        EXPECT_EQ(window.form->ReadAlbumSettings(), expected);
    }

    // Reading the memo text twice must give equal settings and leave the typed text, trailing
    // newline included, as it was.
    TestWindow window;
    TForm1& form = *window.form;
    form.Memo1->setPlainText(QStringLiteral("一行目\n\n三行目\n"));
    const AlbumSettings settings = form.ReadAlbumSettings();
    // Reading changes no control.
    EXPECT_EQ(form.ReadAlbumSettings(), settings);
    EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "一行目\n\n三行目\n");

    // A long typed line is not wrapped into two lines; it is cut at 4096 bytes.
    form.Memo1->setPlainText(QString(5000, QLatin1Char('x')));
    const AlbumSettings longLine = form.ReadAlbumSettings();
    ASSERT_EQ(longLine.DescriptionLines.size(), 1u);
    EXPECT_EQ(longLine.DescriptionLines[0].size(), 4096u);
}

// Checks a cancelled choice, a confirmed choice through a name that does not exist, the dialog
// reopening on the earlier file, and the photo list being released on close.
TEST(WindowTest, FolderChoiceShowsTheGenerateButton) {
    TempDir dir;
    // Files are written in the opposite order to the expected list, and one has an upper-case
    // extension, so the list order and name case are tested.
    WriteJpeg(dir.File("b.JPG"), 8, 8, Qt::red);
    WriteJpeg(dir.File("a.jpg"), 8, 8, Qt::blue);
    TestWindow window;
    TForm1& form = *window.form;
    // Remembered so the cancelled choice can be shown to keep the folder the window started on.
    const std::string startFolder = form.PhotoFolder();
    EXPECT_FALSE(form.MakeThumbNail->isVisibleTo(&form));

    // Cancelled: no scan, but the window is ready to run on the folder scanned before.
    int shown = 0;
    // The chooser stands in for running the dialog; returning nullopt acts as Cancel, and shown
    // counts the openings.
    form.OpenDialog1->SetChooser([&](QFileDialog&) -> std::optional<QString> {
        ++shown;
        return std::nullopt;
    });
    // Shown first so the test can see the folder button hide it again.
    form.Label5->show();
    form.SelectFolder->click();
    EXPECT_EQ(shown, 1);
    // Even when cancelled, the generate button appears and Label1 changes its text. Only the
    // folder and the photo list stay as they were.
    EXPECT_TRUE(form.MakeThumbNail->isVisibleTo(&form));
    EXPECT_FALSE(form.Label5->isVisibleTo(&form));
    EXPECT_EQ(form.Label1->text().toStdString(), "指定したフォルダ　↓");
    EXPECT_EQ(form.PhotoFolder(), startFolder);
    EXPECT_EQ(form.Label2->text().toStdString(), startFolder);

    // Confirmed: a typed name that does not exist chooses its folder.
    QStringList filters;
    form.OpenDialog1->SetChooser([&](QFileDialog& dialog) -> std::optional<QString> {
        filters = dialog.nameFilters();
        EXPECT_EQ(dialog.fileMode(), QFileDialog::AnyFile);
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_TRUE(dialog.isSizeGripEnabled());
        // The file does not exist, yet its folder dir.Path() (with a trailing "/") is the one
        // chosen and scanned.
        return QString::fromStdString(dir.File("not-there.jpg"));
    });
    form.MakeThumbNail->hide();
    form.SelectFolder->click();
    EXPECT_TRUE(form.MakeThumbNail->isVisibleTo(&form));
    EXPECT_EQ(form.PhotoFolder(), dir.Path());
    EXPECT_EQ(form.Label2->text().toStdString(), dir.Path());
    // Both photos are found and sorted by name. Name is lower-cased ("b.jpg") while DiskName keeps
    // the case on disk ("b.JPG").
    ASSERT_EQ(form.Photos().size(), 2u);
    EXPECT_EQ(form.Photos()[0].Name, "a.jpg");
    EXPECT_EQ(form.Photos()[1].Name, "b.jpg");
    EXPECT_EQ(form.Photos()[1].DiskName, "b.JPG");
    ASSERT_EQ(filters.size(), 1);
    // A single filter whose label starts with the half-width katakana text; its patterns are
    // tested in DialogFilterMatchesJpegNamesInAnyCase.
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("JPEGﾌｧｲﾙ ("))) << filters[0].toStdString();

    // The next time the dialog opens on the file confirmed before.
    form.OpenDialog1->SetChooser([&](QFileDialog& dialog) -> std::optional<QString> {
        // absolutePath has no trailing "/", so one is added to compare with dir.Path().
        EXPECT_EQ(dialog.directory().absolutePath().toStdString() + "/", dir.Path());
        EXPECT_EQ(dialog.selectedFiles().value(0).toStdString(), dir.File("not-there.jpg"));
        return std::nullopt;
    });
    // Cancelling this time keeps both the chosen folder and its two photos.
    form.SelectFolder->click();
    EXPECT_EQ(form.PhotoFolder(), dir.Path());
    EXPECT_EQ(form.Photos().size(), 2u);

    // Closing the window releases the list.
    form.close();
    // close() empties the photo list.
    EXPECT_TRUE(form.Photos().empty());
}

// Splits the filter into its label and its space-separated patterns, then checks which names
// match.
TEST(WindowTest, DialogFilterMatchesJpegNamesInAnyCase) {
    const QString filter = ui::OpenDialog::Filter();
    // Anchored at both ends, so the whole filter must be a single "label (patterns)" entry.
    const QRegularExpression entry(QStringLiteral("^(.*) \\((.*)\\)$"));
    const QRegularExpressionMatch parts = entry.match(filter);
    ASSERT_TRUE(parts.hasMatch()) << filter.toStdString();
    EXPECT_EQ(parts.captured(1).toStdString(), "JPEGﾌｧｲﾙ");
    const QStringList patterns = parts.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto matches = [&](const QString& name) {
        for (const QString& pattern : patterns) {
            // Matching is case-sensitive, so the patterns themselves must cover mixed cases such
            // as "e.jPeG". fromWildcard anchors the pattern, so "a.jpg.txt" fails.
            if (QRegularExpression::fromWildcard(pattern, Qt::CaseSensitive).match(name).hasMatch())
                return true;
        }
        return false;
    };
    for (const char* name : {"a.jpg", "A.JPG", "b.Jpg", "c.jpeg", "D.JPEG", "e.jPeG", "海.jpg"}) {
        EXPECT_TRUE(matches(QString::fromUtf8(name))) << name;
    }
    for (const char* name : {"a.jpe", "a.jfif", "a.jpg.txt", "jpg", "a.png"}) {
        EXPECT_FALSE(matches(QString::fromUtf8(name))) << name;
    }
}

// The cases show the rule: a last character of '.', '!' or ')' keeps the text as it is, while a
// letter, the digit '3' or a Japanese character gets a trailing dot. An empty message stays empty.
TEST(WindowTest, ErrorReportAppendsDotAfterHigherLastByte) {
    TestWindow window;
    const std::pair<const char*, const char*> cases[] = {
        {"ファイル名の指定が間違っています", "ファイル名の指定が間違っています."},
        {"JPEG エラー #53", "JPEG エラー #53."},
        {"ends with a dot.", "ends with a dot."},
        {"ends with a bang!", "ends with a bang!"},
        {"ends with a letter", "ends with a letter."},
        {"I/O エラー (5)", "I/O エラー (5)"},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        // Cleared per case so errors[0] is this case's text. Captions are not cleared, so back()
        // gives the latest.
        window.errors.clear();
        window.form->ReportError(message);
        ASSERT_EQ(window.errors.size(), 1u) << message;
        EXPECT_EQ(window.errors[0], shown) << message;
        // Every error box has the same fixed caption.
        EXPECT_EQ(window.captions.back(), "ゼンフォ");
    }
}

// Types into a text field as keys: '\n' is Enter, '\r' is Shift+Enter, anything else its text.
void TypeKeys(QWidget* field, const QString& keys) {
    // One key event per character, sent straight to the field without a window being shown.
    for (const QChar key : keys) {
        if (key == QLatin1Char('\n') || key == QLatin1Char('\r')) {
            const Qt::KeyboardModifiers shift =
                key == QLatin1Char('\r') ? Qt::ShiftModifier : Qt::NoModifier;
            // Return carries the text "\r". With Shift, QPlainTextEdit breaks the line inside the
            // same paragraph instead of starting a new one.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, shift, QStringLiteral("\r"));
            QCoreApplication::sendEvent(field, &press);
        } else {
            // Key_unknown with the character as its text makes the field insert that text as
            // typed.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(key));
            QCoreApplication::sendEvent(field, &press);
        }
    }
}

// Checks that what is read from Memo1 keeps every character as typed.
TEST(WindowTest, DescriptionLinesAreExactlyAsTyped) {
    TestWindow window;
    TForm1& form = *window.form;
    // U+00A0, the no-break space, as UTF-8; it must come back unchanged and not turn into an
    // ordinary space.
    const std::string nbsp = "\u00A0";
    const struct {
        const char* keys;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\u00A0b\nc", {"a" + nbsp + "b", "c"}},
        {"\u00A0\u00A0", {nbsp + nbsp}},
        {"&nbsp;\u00A0 x ", {"&nbsp;" + nbsp + " x "}},
        {"一\u00A0\r二\n", {"一" + nbsp, "二"}},  // Shift+Enter breaks the line inside a paragraph
        {"上\n\n下", {"上", "", "下"}},
        {"\u3000全角", {"\u3000全角"}},
    };
    for (const auto& c : cases) {
        // The same window serves every case, so the memo is emptied before each one.
        form.Memo1->clear();
        TypeKeys(form.Memo1, QString::fromUtf8(c.keys));
        EXPECT_EQ(form.ReadAlbumSettings().DescriptionLines, c.lines) << c.keys;
    }
}

// The texts of every label, button and tool button tip inside widget.
QStringList TextsInside(const QWidget* widget) {
    // Collects label texts, button texts and button tooltips; tooltips carry the names of
    // icon-only buttons such as the view switches.
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) texts << label->text();
    for (const QAbstractButton* button : widget->findChildren<QAbstractButton*>()) {
        texts << button->text() << button->toolTip();
    }
    // Controls without text or tip add empty strings, which are dropped here.
    texts.removeAll(QString());
    return texts;
}

// Checks that Qt's own file dialog and the text fields' right-click menus show Japanese texts.
TEST(WindowTest, QtsOwnTextsAreJapanese) {
    TestWindow window;
    TForm1& form = *window.form;
    // Shown so the dialog and the context menus have a window to belong to.
    form.show();

    // The folder dialog, Qt's own, as the folder button opens it.
    QStringList dialogTexts;
    // The dialog is shown so its own widgets are built and laid out before their texts are read;
    // it is then rejected.
    form.OpenDialog1->SetChooser([&](QFileDialog& dialog) -> std::optional<QString> {
        dialog.show();
        QCoreApplication::processEvents();
        dialogTexts = TextsInside(&dialog);
        dialog.reject();
        return std::nullopt;
    });
    form.SelectFolder->click();
    for (const char* english : {"Look in:", "File name:", "Files of type:", "&Open", "Open",
                                "Cancel", "&Cancel", "Detail View", "List View"}) {
        EXPECT_FALSE(dialogTexts.contains(QString::fromUtf8(english))) << english;
    }
    // Texts are compared as stored, so mnemonics such as "(&N)" are part of the expected strings.
    for (const char* japanese : {"アドレス:", "ファイル名(&N):", "ファイルの種類:", "開く(&O)",
                                 "キャンセル", "詳細表示", "一覧表示"}) {
        EXPECT_TRUE(dialogTexts.contains(QString::fromUtf8(japanese)))
            << japanese << " among " << dialogTexts.join(QStringLiteral(" | ")).toStdString();
    }
    // The design's own filter stands as it is.
    EXPECT_TRUE(form.OpenDialog1->Filter().startsWith(QStringLiteral("JPEGﾌｧｲﾙ")));

    // The right-click menu of every text field.
    for (QWidget* field : {static_cast<QWidget*>(form.Edit1), static_cast<QWidget*>(form.Edit2),
                           static_cast<QWidget*>(form.Memo1)}) {
        SCOPED_TRACE(field->objectName().toStdString());
        QWidget* target = field;
        // A QPlainTextEdit takes mouse events on its viewport, so the context menu event goes
        // there; a QLineEdit takes it itself.
        if (auto* memo = qobject_cast<QPlainTextEdit*>(field)) target = memo->viewport();
        const QPoint inside(5, 5);
        // Both the local point and its global counterpart are given, as a real right click would
        // give them.
        QContextMenuEvent click(QContextMenuEvent::Mouse, inside, target->mapToGlobal(inside));
        QCoreApplication::sendEvent(target, &click);
        QMenu* menu = nullptr;
        // sendEvent has returned with the menu still open, so the open menu is found as the
        // visible QMenu among top-level widgets.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* shown = qobject_cast<QMenu*>(top); shown && shown->isVisible()) menu = shown;
        }
        ASSERT_NE(menu, nullptr);
        QStringList items;
        for (const QAction* action : menu->actions()) {
            // Keeps the text before the tab, dropping the shortcut, so that "コピー(&C)\tCtrl+C"
            // becomes "コピー(&C)" and startsWith still matches.
            if (!action->isSeparator()) items << action->text().section(QLatin1Char('\t'), 0, 0);
        }
        // Closed and the events handled before the next field, so the next search does not find
        // this menu still shown.
        menu->close();
        QCoreApplication::processEvents();
        for (const char* japanese :
             {"元に戻す", "切り取り", "コピー", "貼り付け", "すべてを選択"}) {
            EXPECT_TRUE(std::any_of(
                items.begin(), items.end(),
                [&](const QString& item) { return item.startsWith(QString::fromUtf8(japanese)); }))
                << japanese << " among " << items.join(QStringLiteral(" | ")).toStdString();
        }
    }
}

// Checks that LoadQtTranslation returns false, with no error report, for a folder without
// translations.
TEST(WindowTest, AMissingQtTranslationIsNoFailure) {
    App();
    TempDir empty;
    // The empty temporary folder has no translation file, so the call returns false.
    EXPECT_FALSE(ui::LoadQtTranslation(App(), QString::fromStdString(empty.Path())));
    // Qt's own installed translations folder gives true, so the Japanese texts checked above can
    // be loaded.
    EXPECT_TRUE(ui::LoadQtTranslation(App(), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
}

}  // namespace
}  // namespace zenfo::test
