// Helpers for window tests: the one QApplication, the window wired to a fake browser and a
// recording error box, waiting while the window handles its events, and small photo files.
#pragma once

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_browser.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/wait.h"
#include "ui/application.h"
#include "ui/unit1.h"

namespace zenfo::test {

// Made on first use, so that listing the tests needs no display.
inline QApplication& App() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ui_test";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        ui::SetUpApplication(*created);
        return created;
    }();
    return *app;
}

// A window wired to fakes: navigations and error boxes are recorded, never shown.
struct TestWindow {
    // make gives the window under test (a TForm1 by default, or a test's subclass).
    explicit TestWindow(std::function<std::unique_ptr<ui::TForm1>()> make = {}) {
        App();
        form = make ? make() : std::make_unique<ui::TForm1>();
        form->SetBrowserFactory([this] {
            ++browsersMade;
            return std::make_unique<FakeBrowser>(navigations, &fronts);
        });
        form->SetErrorBox([this](QWidget*, const QString& caption, const QString& text) {
            captions.push_back(caption.toStdString());
            errors.push_back(text.toStdString());
            if (onErrorBox) onErrorBox();
        });
    }
    std::unique_ptr<ui::TForm1> form;
    // Every navigation of every browser the window made; recorded on the window's browser thread,
    // so read once the window has settled.
    std::vector<std::string> navigations;
    // For every time a browser was brought to the front, the page it showed then.
    std::vector<std::string> fronts;
    std::vector<std::string> errors;
    std::vector<std::string> captions;
    int browsersMade = 0;
    std::function<void()> onErrorBox;  // runs while the error box would be open
};

// Handles the window's events until done() holds or limit has passed; whether it holds.
inline bool WaitHandlingEvents(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return WaitUntil(done, limit,
                     [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

// Handles the window's events until every browser call has come back (at most 20 s).
inline void Settle(ui::TForm1& form) {
    WaitHandlingEvents([&] { return !form.BrowserCallPending(); },
                       std::chrono::milliseconds(20000));
}

// A small one-colour photo file.
inline void WriteJpeg(const std::string& path, int width, int height, QColor colour) {
    WriteFileBytes(path, OneColourPhoto(width, height, static_cast<std::uint8_t>(colour.red()),
                                        static_cast<std::uint8_t>(colour.green()),
                                        static_cast<std::uint8_t>(colour.blue())));
}

// The window as drawn by the window_picture program ($ZENFO_WINDOW_PICTURE) in a process of its
// own: its picture and its report (see that program), or what went wrong.
struct WindowPicture {
    QImage Picture;
    QStringList Report;
    std::string Error;  // empty when the picture was drawn
};

// Draws the window apart, started in folder with the environment changed by changes (a variable
// with an empty value is removed) and the locale variables LC_ALL, LC_MESSAGES and LANGUAGE
// removed unless changes sets them.
inline WindowPicture DrawWindowApart(const std::string& folder,
                                     const std::map<QString, QString>& changes) {
    WindowPicture drawn;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE"}) {
        environment.remove(QString::fromLatin1(name));
    }
    for (const auto& [name, value] : changes) {
        if (value.isEmpty()) {
            environment.remove(name);
        } else {
            environment.insert(name, value);
        }
    }
    const QString out = QString::fromStdString(folder) + QStringLiteral(".window.png");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(folder));
    process.start(qEnvironmentVariable("ZENFO_WINDOW_PICTURE"), {out});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        drawn.Error = "window_picture failed: " + process.readAllStandardError().toStdString();
        return drawn;
    }
    drawn.Report = QString::fromUtf8(process.readAllStandardOutput())
                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    drawn.Picture = QImage(out).convertToFormat(QImage::Format_RGB32);
    QFile::remove(out);
    if (drawn.Picture.isNull()) drawn.Error = "no picture";
    return drawn;
}

// Makes the ja_JP.UTF-8 locale of the C library in folder (localedef, from Debian's locales
// package), whether or not the system has it: LOCPATH=folder lets a program find it. Empty when
// it was made, else what went wrong.
inline std::string MakeJapaneseLocale(const std::string& folder) {
    QProcess localedef;
    localedef.start(
        QStringLiteral("localedef"),
        {QStringLiteral("-i"), QStringLiteral("ja_JP"), QStringLiteral("-f"),
         QStringLiteral("UTF-8"), QString::fromStdString(folder) + QStringLiteral("ja_JP.UTF-8")});
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0) {
        return "localedef (package locales) failed: " + localedef.errorString().toStdString() +
               " " + localedef.readAllStandardError().toStdString();
    }
    return {};
}

}  // namespace zenfo::test
