// The main window: every control with its texts and defaults, the folder choice, the album run
// with its after-run action, the slideshow timer and the error report.
#pragma once

#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "album/picture/picture.h"
#include "album/run/interruption.h"
#include "album/run/run.h"
#include "album/run/scan.h"
#include "album/run/slideshow_state.h"
#include "album/settings.h"
#include "presentation/browser.h"
#include "presentation/browser_worker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace zenfo::ui {

class OpenDialog;
class PreviewImage;
class RadioGroup;

// The browser window of the album: made by its factory on the first navigation, so that a
// window that never shows an album never starts a browser. A failed creation is tried again
// on the next navigation.
class LazyBrowser : public Browser {
  public:
    using Factory = std::function<std::unique_ptr<Browser>()>;
    explicit LazyBrowser(Factory factory) : factory_(std::move(factory)) {}
    void Navigate(const std::string& localPath) override;
    void BringToFront() override;
    void SetFactory(Factory factory);

  private:
    Factory factory_;
    std::unique_ptr<Browser> browser_;
};

class TForm1 : public QWidget, public RunWindow {
    Q_OBJECT
  public:
    // Shows the error report: a modal critical box with caption and text.
    using ErrorBox =
        std::function<void(QWidget* parent, const QString& caption, const QString& text)>;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The components, in declared order; each also carries its name as objectName.
    QPushButton* SelectFolder;
    OpenDialog* OpenDialog1;
    QPushButton* MakeThumbNail;
    PreviewImage* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* Edit1;
    RadioGroup* RadioGroup1;
    QPlainTextEdit* Memo1;
    QLabel* Label4;
    QLabel* Label5;
    QLineEdit* Edit2;
    QLabel* Label6;
    RadioGroup* RadioGroup2;
    QCheckBox* CheckBox1;
    RadioGroup* RadioGroup3;
    RadioGroup* RadioGroup4;
    QPushButton* Button1;
    RadioGroup* RadioGroup5;
    RadioGroup* RadioGroup6;
    QPushButton* Button2;
    QTimer* Timer1;

    // Event handlers. Errors leave them as exceptions; the connected events report them. The
    // browser is called on a thread of its own (the window never waits for it): Button1Click and
    // Timer1Timer return once the call is queued, and its error is reported when it comes back.
    void FormCreate();
    void FormClose();
    void SelectFolderClick();
    void MakeThumbNailClick();
    void Button1Click();
    void Button2Click();
    void Timer1Timer();

    // Chooses the folder of path (a folder ending with "/", or a photo) as the folder dialog
    // does when path is confirmed in it: the folder is scanned, the generate button shows, and
    // the dialog opens there next time. For a folder or photo named on the command line.
    void ChooseAtStart(const std::string& path);

    // RunWindow: the window's part of a run. While the run works the preview stands in the
    // description's place, the folder button is hidden and the generate button disabled, and the
    // progress label names the photo in hand; a finished or failed run gives the window back for
    // the next folder choice.
    void RunStarted() override;
    AlbumSettings ReadAlbumSettings() override;
    void SettingsRead() override;
    void PhotoStarted(int photoNumber, int photoCount, const PhotoEntry& photo) override;
    void PreviewChanged(const LoadedPhoto& photo) override;
    // The preview's area in the screen's pixels: the run draws each photo's picture for it.
    BoxSize PreviewSize() const override;
    void RunFinished() override;
    void RunFailed() override;
    // Paints the whole window at once, handling no input: the run's only painting, once a photo's
    // progress text is set.
    virtual void Repaint();

    const std::string& PhotoFolder() const { return photoFolder_; }
    const zenfo::PhotoList& Photos() const { return photoList_; }
    // The bits per pixel of the display that the preview's photo is decoded for.
    int DisplayDepth() const { return displayDepth_; }
    // The slideshow of this window: the pages of its latest run, which Timer1 steps through.
    SlideshowState& Slideshow() { return slideshow_; }

    // Replace the browser window (made on first use) and the error box; tests answer with fakes.
    void SetBrowserFactory(LazyBrowser::Factory factory);
    void SetErrorBox(ErrorBox errorBox) { errorBox_ = std::move(errorBox); }
    // Whether a browser call has not come back yet.
    bool BrowserCallPending() const { return pendingBrowserCalls_ > 0; }

    // The standard error report of message: "." appended when its last byte sorts above ".".
    // At most one box is open at a time: a report while one is open is dropped.
    void ReportError(const std::string& message);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateComponents();
    void SetTabOrder();
    void ScanPhotoFolder(const std::string& filePath);
    // What every folder choice ends with, confirmed or cancelled.
    void FolderChosen();
    // Gives the window back after a run, finished or failed: a failed run keeps its progress text.
    void GiveBackAfterRun(bool finished);
    void TakeCloseRequest();
    void SetProgressText(const std::string& text);
    // Runs one event's handler; an error that leaves it goes to the error report.
    void Handle(void (TForm1::*handler)());
    void OnMakeThumbNailClicked();
    // Runs call on the browser's thread; after gets its outcome back on the window's thread.
    void PostBrowserCall(BrowserWorker::Call call, std::function<void(std::exception_ptr)> after);
    void DeliverBrowserAnswer(const std::function<void(std::exception_ptr)>& after,
                              const std::exception_ptr& error);
    void ReportBrowserError(const std::exception_ptr& error);

    std::string photoFolder_;
    zenfo::PhotoList photoList_;
    int displayDepth_;
    std::unique_ptr<LoadedPhoto> photo_;  // the preview's photo, kept between runs
    SlideshowState slideshow_;            // filled by every run, stepped by Timer1
    LazyBrowser browserWindow_;           // used on browserWorker_'s thread only
    std::unique_ptr<BrowserWorker> browserWorker_;
    int pendingBrowserCalls_ = 0;
    bool errorBoxOpen_ = false;
    bool discardingInput_ = false;  // the input queued during a run is being dropped
    // While a run works: how to stop it (the window closed), and whether the window closes once
    // the run has stopped.
    SignalInterruption* runInterruption_ = nullptr;
    bool closeAfterRun_ = false;
    // Counts slideshow starts and runs: an answer for a page of an earlier slideshow or table
    // must not end the current one.
    int slideshowGeneration_ = 0;
    ErrorBox errorBox_;
};

}  // namespace zenfo::ui
