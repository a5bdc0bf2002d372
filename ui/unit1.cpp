#include "ui/unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <exception>

#include "album/errors.h"
#include "album/pages/run_texts.h"
#include "album/pages/text.h"
#include "presentation/browser_worker.h"
#include "presentation/chromium_browser.h"
#include "presentation/slideshow.h"
#include "ui/application.h"
#include "ui/command_line.h"
#include "ui/open_dialog.h"
#include "ui/preview_image.h"
#include "ui/radio_group.h"

namespace zenfo::ui {

namespace {

constexpr int kClientWidth = 616;
constexpr int kClientHeight = 362;

const QColor kGreen(0, 128, 0);
const QColor kWhite(255, 255, 255);
const QColor kYellow(255, 255, 0);

const char* const kFolderChosenText = "指定したフォルダ　↓";
// The ideographic space in front sets the text off from the label's edge.
const char* const kChooseFolderText = "　写真のあるフォルダを指定してください→";

QString Text(const std::string& utf8) {
    return QString::fromStdString(DisplayName(utf8));
}

int PrimaryScreenDepth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr && screen->depth() > 0 ? screen->depth() : kDefaultDisplayDepth;
}

QSize PrimaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().size() : QSize();
}

// Runs on the browser's thread: the display's size is read beforehand on the window's.
std::unique_ptr<Browser> MakeChromiumBrowser(QSize display) {
    ChromiumOptions options;
    if (!display.isEmpty()) {
        options.DisplayWidth = display.width();
        options.DisplayHeight = display.height();
    }
    return std::make_unique<ChromiumBrowser>(std::move(options));
}

// Drops the user's input while installed: what was typed or clicked while a run held the
// thread must not act on the window once the run has returned.
class InputDiscarder : public QObject {
  public:
    InputDiscarder() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputDiscarder() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
                return true;
            default:
                return false;
        }
    }
};

// Takes in and drops the input that queued up while the thread was held. Timers do not fire
// here, so no slideshow step runs before the handler has ended.
void DiscardQueuedInput() {
    InputDiscarder discarder;
    QGuiApplication::sync();
    QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
}

// The description field's text exactly as typed, one line per line the field shows. toPlainText
// would turn no-break spaces into spaces; the blocks' own text keeps them, and a line break
// inside a block (Shift+Enter) starts a new line as the field shows it.
QString DescriptionText(const QPlainTextEdit& memo) {
    QStringList lines;
    for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next()) {
        lines.append(block.text());
    }
    QString text = lines.join(QLatin1Char('\n'));
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return text;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(false);
    return label;
}

// A label sized to its text grows to the right from its position.
void FitToText(QLabel* label) {
    const QFontMetrics metrics(label->font());
    label->resize(metrics.horizontalAdvance(label->text()), metrics.height());
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, QRect geometry, const QColor& text) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, kGreen);
    palette.setColor(QPalette::Text, text);
    edit->setPalette(palette);
    return edit;
}

RadioGroup* MakeRadioGroup(QWidget* parent, const char* name, const QString& title,
                           const QStringList& items, int columns, QRect geometry, int selected) {
    auto* group = new RadioGroup(title, items, columns, parent);
    group->setObjectName(QString::fromLatin1(name));
    group->setGeometry(geometry);
    group->SetItemIndex(selected);
    return group;
}

}  // namespace

void LazyBrowser::Navigate(const std::string& localPath) {
    if (!browser_) browser_ = factory_();
    browser_->Navigate(localPath);
}

void LazyBrowser::BringToFront() {
    if (browser_) browser_->BringToFront();
}

void LazyBrowser::SetFactory(Factory factory) {
    factory_ = std::move(factory);
    browser_.reset();
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      displayDepth_(PrimaryScreenDepth()),
      photo_(std::make_unique<LoadedPhoto>(displayDepth_)),
      browserWindow_([display = PrimaryScreenSize()] { return MakeChromiumBrowser(display); }),
      browserWorker_(std::make_unique<BrowserWorker>(browserWindow_)),
      errorBox_([](QWidget* owner, const QString& caption, const QString& text) {
          QMessageBox::critical(owner, caption, text);
      }) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("HTML用写真サムネイル作成"));
    setWindowIcon(ProgramIcon());
    setFixedSize(kClientWidth, kClientHeight);
    setFont(WindowFont());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kGreen);
    palette.setColor(QPalette::WindowText, kWhite);
    setPalette(palette);
    setAutoFillBackground(true);

    CreateComponents();
    SetTabOrder();

    // Centred on the desktop when first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->geometry();
        move(desktop.x() + (desktop.width() - kClientWidth) / 2,
             desktop.y() + (desktop.height() - kClientHeight) / 2);
    }

    Timer1->start();
    FormCreate();
}

// The browser's thread ends first: a call in progress still uses the browser and may post its
// answer to this window.
TForm1::~TForm1() {
    browserWorker_.reset();
}

void TForm1::CreateComponents() {
    SelectFolder =
        MakeButton(this, "SelectFolder", QStringLiteral("フォルダの選択"), QRect(230, 6, 120, 27));
    connect(SelectFolder, &QPushButton::clicked, this,
            [this] { Handle(&TForm1::SelectFolderClick); });

    OpenDialog1 = new OpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));

    MakeThumbNail = MakeButton(this, "MakeThumbNail", QStringLiteral("サムネイル作成 "),
                               QRect(356, 6, 120, 27));
    connect(MakeThumbNail, &QPushButton::clicked, this, [this] { OnMakeThumbNailClicked(); });

    Image1 = new PreviewImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(362, 120, 239, 185);
    Image1->SetPhoto(photo_.get());
    Image1->hide();

    Label1 = MakeLabel(this, "Label1", QString::fromUtf8(kChooseFolderText));
    Label1->setGeometry(12, 6, 244, 19);
    Label2 = MakeLabel(this, "Label2", QString());
    Label2->setGeometry(19, 32, 510, 26);
    Label3 =
        MakeLabel(this, "Label3", QStringLiteral("写真一覧のタイトル（HTML文書に書き込みます）"));
    Label3->setGeometry(21, 229, 268, 17);

    Edit1 = MakeEdit(this, "Edit1", QRect(20, 245, 320, 20), kYellow);

    RadioGroup1 = MakeRadioGroup(this, "RadioGroup1",
                                 QStringLiteral("サムネイルの画像の大きさ（小・中・大）"),
                                 {QStringLiteral(" 64x48 ﾋﾟｸｾﾙ"), QStringLiteral(" 80x60 ﾋﾟｸｾﾙ"),
                                  QStringLiteral("128x96 ﾋﾟｸｾﾙ")},
                                 3, QRect(20, 56, 320, 36), 2);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(360, 150, 241, 155);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setWordWrapMode(QTextOption::NoWrap);
    Memo1->setTabChangesFocus(true);
    {
        // The platform's standard window colours. The window's white text on that light
        // background would hide what the user types, so the field keeps the standard text colour.
        QPalette palette = Memo1->palette();
        palette.setColor(QPalette::Base, QGuiApplication::palette().color(QPalette::Base));
        palette.setColor(QPalette::Text, QGuiApplication::palette().color(QPalette::Text));
        Memo1->setPalette(palette);
    }

    Label4 = MakeLabel(this, "Label4", QStringLiteral("写真の説明（HTML文書に書き込みます）"));
    Label4->setGeometry(365, 126, 236, 17);
    Label5 = MakeLabel(this, "Label5", QString());
    Label5->move(360, 56);
    FitToText(Label5);
    Label5->hide();

    Edit2 = MakeEdit(this, "Edit2", QRect(20, 288, 121, 20), kWhite);
    Edit2->setText(QStringLiteral("photo"));

    Label6 =
        MakeLabel(this, "Label6", QStringLiteral("写真のファイル名の前半（後に番号がつきます）"));
    Label6->move(24, 272);
    FitToText(Label6);

    RadioGroup2 =
        MakeRadioGroup(this, "RadioGroup2", QStringLiteral("本体の画像の大きさ（小・中・大）"),
                       {QStringLiteral("320x240 ﾋﾟｸｾﾙ"), QStringLiteral("512x384 ﾋﾟｸｾﾙ"),
                        QStringLiteral("800x600 ﾋﾟｸｾﾙ")},
                       3, QRect(20, 100, 320, 36), 1);

    CheckBox1 = new QCheckBox(QStringLiteral("サムネイルにファイル名を表示"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(152, 288, 185, 17);

    const QStringList depths = {QStringLiteral("８ビットイメージ"),
                                QStringLiteral("２４ビットイメージ")};
    RadioGroup3 = MakeRadioGroup(this, "RadioGroup3", QStringLiteral("リンク先"),
                                 {QStringLiteral("作成ファイル"), QStringLiteral("元ファイル")}, 2,
                                 QRect(20, 312, 181, 33), 1);
    RadioGroup4 = MakeRadioGroup(this, "RadioGroup4", QStringLiteral("本体の画像のピクセル形式"),
                                 depths, 2, QRect(20, 188, 320, 36), 0);

    Button1 = MakeButton(this, "Button1", QString(), QRect(400, 272, 75, 25));
    Button1->hide();
    connect(Button1, &QPushButton::clicked, this, [this] { Handle(&TForm1::Button1Click); });

    RadioGroup5 =
        MakeRadioGroup(this, "RadioGroup5", QStringLiteral("サムネイルの画像のピクセル形式"),
                       depths, 2, QRect(20, 144, 320, 36), 1);
    RadioGroup6 =
        MakeRadioGroup(this, "RadioGroup6", QStringLiteral("作成後ＨＴＭＬファイルを開く"),
                       {QStringLiteral("ＹＥＳ"), QStringLiteral("SLID"), QStringLiteral("ＮＯ")},
                       3, QRect(408, 312, 193, 33), 0);

    Button2 = MakeButton(this, "Button2", QString(), QRect(488, 272, 75, 25));
    Button2->hide();
    connect(Button2, &QPushButton::clicked, this, [this] { Handle(&TForm1::Button2Click); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(std::chrono::milliseconds(kSlideshowInterval));
    // Each tick is handled from the event queue, not inside the timer's own activation: Qt
    // holds back a timer whose handler has not returned, and a tick's error box must not stop
    // the ticks behind it.
    connect(
        Timer1, &QTimer::timeout, this, [this] { Handle(&TForm1::Timer1Timer); },
        Qt::QueuedConnection);

    // Labels and the image are drawn beneath every other control, in their own creation order.
    for (QWidget* drawn : {static_cast<QWidget*>(Label6), static_cast<QWidget*>(Label5),
                           static_cast<QWidget*>(Label4), static_cast<QWidget*>(Label3),
                           static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label1),
                           static_cast<QWidget*>(Image1)}) {
        drawn->lower();
    }
}

void TForm1::SetTabOrder() {
    // Tab stops 0 to 13; a radio group is one stop, its selected item.
    const QList<QWidget*> stops = {
        SelectFolder, RadioGroup1, Edit1,       Memo1,   MakeThumbNail, Edit2,       RadioGroup2,
        CheckBox1,    RadioGroup3, RadioGroup4, Button1, RadioGroup5,   RadioGroup6, Button2};
    QList<QWidget*> chain;
    for (QWidget* stop : stops) {
        if (auto* group = qobject_cast<RadioGroup*>(stop)) {
            for (QRadioButton* item : group->Items()) chain.append(item);
        } else {
            chain.append(stop);
        }
    }
    for (qsizetype i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
    SelectFolder->setFocus();
}

void TForm1::FormCreate() {
    photoList_.clear();
    Edit1->setText(QStringLiteral("インデックス"));
    Memo1->clear();
    MakeThumbNail->hide();
    // The folder a program started from a terminal is expected to work on; from the menu, the
    // home folder. (The program's own folder is a system folder once it is installed.)
    ScanPhotoFolder(CurrentFolder());
}

void TForm1::FormClose() {
    photoList_ = zenfo::PhotoList();
}

void TForm1::SelectFolderClick() {
    if (const std::optional<std::string> path = OpenDialog1->Execute(this)) {
        ScanPhotoFolder(*path);
    }
    FolderChosen();
}

void TForm1::ChooseAtStart(const std::string& path) {
    OpenDialog1->StartAt(QFile::decodeName(QByteArray::fromStdString(path)));
    ScanPhotoFolder(path);
    FolderChosen();
}

void TForm1::FolderChosen() {
    MakeThumbNail->show();
    Label5->hide();
    Label1->setText(QString::fromUtf8(kFolderChosenText));
}

void TForm1::MakeThumbNailClick() {
    // The run starts the slideshow's table afresh.
    ++slideshowGeneration_;
    // Copies made by earlier runs (of the window or zenfo-make) are reused.
    const CopyCache cache(CopyCache::DefaultFolder());
    {
        // Closing the window, Ctrl-C, SIGTERM or a logout's SIGHUP stop the run, which leaves the
        // album as it was; after a signal the program ends by it.
        SignalInterruption interruption;
        runInterruption_ = &interruption;
        struct Done {
            SignalInterruption*& running;
            ~Done() { running = nullptr; }
        } done{runInterruption_};
        // Worker threads prepare the next photos; what the window shows and the files are the
        // same.
        RunAlbum(RunContext{photoFolder_, photoList_, *photo_, slideshow_, DefaultJobs(),
                            DefaultMemoryLimit(), &cache, interruption.Flag()},
                 *this);
    }
    // The window took no input during the run, so this is the choice the run read.
    switch (static_cast<AfterRunChoice>(RadioGroup6->ItemIndex())) {
        case AfterRunChoice::OpenIndex:
            Button1Click();
            break;
        case AfterRunChoice::RunSlideshow:
            Button2Click();
            break;
        case AfterRunChoice::NoAction:
            break;
    }
}

void TForm1::Button1Click() {
    // Queued even behind a call in progress: the user asked for this page.
    PostBrowserCall([folder = photoFolder_](Browser& browser) { OpenIndexPage(browser, folder); },
                    [this](std::exception_ptr error) { ReportBrowserError(error); });
}

void TForm1::Button2Click() {
    ++slideshowGeneration_;
    StartSlideshow(slideshow_);
}

void TForm1::Timer1Timer() {
    // A tick while the browser has not answered the last call, or while an error box waits for
    // the user, is dropped: queued ticks would pile up calls and boxes.
    if (pendingBrowserCalls_ > 0 || errorBoxOpen_) return;
    const std::optional<SlideshowPage> page = NextSlideshowPage(slideshow_, photoFolder_);
    if (!page) return;
    PostBrowserCall(
        [page = *page](Browser& browser) { ShowSlideshowPage(browser, page); },
        [this, page = *page, generation = slideshowGeneration_](std::exception_ptr error) {
            if (generation == slideshowGeneration_) {
                FinishSlideshowPage(slideshow_, page, OutcomeOf(error));
            }
            ReportBrowserError(error);
        });
}

void TForm1::PostBrowserCall(BrowserWorker::Call call,
                             std::function<void(std::exception_ptr)> after) {
    ++pendingBrowserCalls_;
    browserWorker_->Post(std::move(call),
                         [this, after = std::move(after)](std::exception_ptr error) {
                             // Back to the window's thread; dropped if the window has gone.
                             QMetaObject::invokeMethod(
                                 this, [this, after, error] { DeliverBrowserAnswer(after, error); },
                                 Qt::QueuedConnection);
                         });
}

void TForm1::DeliverBrowserAnswer(const std::function<void(std::exception_ptr)>& after,
                                  const std::exception_ptr& error) {
    if (discardingInput_) {
        // An error box opened now would take no input: it waits until the input queued during a
        // run has been dropped (an answer posted now is handled at the next pass, not this one).
        QMetaObject::invokeMethod(
            this, [this, after, error] { DeliverBrowserAnswer(after, error); },
            Qt::QueuedConnection);
        return;
    }
    --pendingBrowserCalls_;
    after(error);
}

void TForm1::ReportBrowserError(const std::exception_ptr& error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
}

void TForm1::ScanPhotoFolder(const std::string& filePath) {
    ScannedFolder scanned = zenfo::ScanPhotoFolder(filePath);
    photoFolder_ = std::move(scanned.PhotoFolder);
    photoList_ = std::move(scanned.Photos);
    Label2->setText(Text(photoFolder_));
}

AlbumSettings TForm1::ReadAlbumSettings() {
    AlbumSettings settings;
    settings.Title = Edit1->text().toStdString();
    settings.DescriptionLines = SplitDescription(DescriptionText(*Memo1).toStdString());
    settings.NamePrefix = Edit2->text().toStdString();
    settings.ThumbSize = static_cast<SizeChoice>(RadioGroup1->ItemIndex());
    settings.BodySize = static_cast<SizeChoice>(RadioGroup2->ItemIndex());
    settings.ThumbDepth = static_cast<DepthChoice>(RadioGroup5->ItemIndex());
    settings.BodyDepth = static_cast<DepthChoice>(RadioGroup4->ItemIndex());
    settings.ShowNames = CheckBox1->isChecked();
    settings.LinkTarget = static_cast<LinkChoice>(RadioGroup3->ItemIndex());
    settings.AfterRun = static_cast<AfterRunChoice>(RadioGroup6->ItemIndex());
    const QSize display = PrimaryScreenSize();
    if (!display.isEmpty()) settings.ScreenWidth = display.width();
    return settings;
}

void TForm1::RunStarted() {
    Label4->hide();
    Memo1->hide();
}

void TForm1::SettingsRead() {
    SelectFolder->hide();
    MakeThumbNail->setEnabled(false);
    Image1->show();
    Label5->show();
}

void TForm1::PhotoStarted(int, int, const PhotoEntry& photo) {
    SetProgressText(ProgressText(photo.Name));
    Repaint();
    TakeCloseRequest();
}

// Lets a request to close the window reach it while a run holds the thread, so that closing the
// window stops the run. Input is dropped, timers do not fire and browser answers wait, as
// before: the window still takes nothing else during a run. The input is dropped by the filter,
// not left queued with ExcludeUserInputEvents: under X that flag holds back the window manager's
// close request with the input, and the window would close only after the run.
void TForm1::TakeCloseRequest() {
    discardingInput_ = true;
    {
        InputDiscarder discarder;
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
    }
    discardingInput_ = false;
}

void TForm1::PreviewChanged(const LoadedPhoto& photo) {
    Image1->SetPhoto(&photo);
}

BoxSize TForm1::PreviewSize() const {
    const QSize size = Image1->DeviceSize();
    return {size.width(), size.height()};
}

void TForm1::RunFinished() {
    GiveBackAfterRun(true);
}

void TForm1::RunFailed() {
    GiveBackAfterRun(false);
}

// Paints at once without handling any event, so no input reaches the window during a run.
void TForm1::Repaint() {
    repaint();
}

// The generate button comes back only with the next folder choice.
void TForm1::GiveBackAfterRun(bool finished) {
    SelectFolder->show();
    MakeThumbNail->setEnabled(true);
    MakeThumbNail->hide();
    Image1->hide();
    if (finished) SetProgressText(kRunFinishedText);
    Label1->setText(QString::fromUtf8(kChooseFolderText));
    Label2->setText(Text(photoFolder_));
    Label4->show();
    Memo1->show();
}

// The progress label grows to the right to hold its text.
void TForm1::SetProgressText(const std::string& text) {
    Label5->setText(Text(text));
    FitToText(Label5);
}

void TForm1::SetBrowserFactory(LazyBrowser::Factory factory) {
    // On the browser's thread, after the calls already queued.
    browserWorker_->Post([this, factory = std::move(factory)](
                             Browser&) mutable { browserWindow_.SetFactory(std::move(factory)); },
                         {});
}

void TForm1::ReportError(const std::string& message) {
    if (errorBoxOpen_) return;
    errorBoxOpen_ = true;
    struct Closed {
        bool& open;
        ~Closed() { open = false; }
    } closed{errorBoxOpen_};
    errorBox_(this, QString::fromUtf8(kApplicationTitle),
              QString::fromStdString(ErrorReportText(message)));
}

void TForm1::Handle(void (TForm1::*handler)()) {
    try {
        (this->*handler)();
    } catch (const std::exception& error) {
        ReportError(error.what());
    }
}

void TForm1::OnMakeThumbNailClicked() {
    // The run disables this button and then hides it. Were it focused, Qt would hand the focus on
    // to the next field in the tab order (the file-name prefix) with its whole text selected, and
    // the user's next key would replace it. The window itself holds the focus instead, and gets it
    // back when the user returns to it; the tab order stays as laid out.
    setFocus(Qt::OtherFocusReason);
    std::string error;
    bool failed = false;
    try {
        MakeThumbNailClick();
    } catch (const std::exception& e) {
        failed = true;
        error = e.what();
    }
    // Clicks and keys given while the run held the window go nowhere, not even to the error box.
    discardingInput_ = true;
    DiscardQueuedInput();
    discardingInput_ = false;
    if (closeAfterRun_) {
        // The window was closed during the run, which stopped: no error box, the window goes.
        closeAfterRun_ = false;
        close();
        return;
    }
    if (failed) ReportError(error);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (runInterruption_ != nullptr) {
        // The run stops at its next photo and the window closes after it.
        runInterruption_->Request();
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

}  // namespace zenfo::ui
