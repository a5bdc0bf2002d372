// Draws the main window as it stands at start, in a process of its own so that it runs under a
// locale and a screen scale of its own (the font names and the scale factor are settled once per
// process). Used by the window tests; not a test itself.
//   window_picture OUT.png
// Saves the window's picture (in device pixels) to OUT.png and prints what the picture is made
// of, one line each: the picture's size in device pixels and the screen's factor, the font Qt
// really used, the style's indicator sizes, and every control's place in logical pixels.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QPixmap>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWindow>
#include <clocale>
#include <cstdio>

#include "ui/application.h"
#include "ui/unit1.h"

namespace {

// The places a check box or radio item gives its indicator and its text, in logical pixels.
QString IndicatorAndText(QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    const QRect indicator = button->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
    const QRect text = button->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, button);
    return QStringLiteral("indicator %1,%2 %3x%4 text from %5")
        .arg(indicator.x())
        .arg(indicator.y())
        .arg(indicator.width())
        .arg(indicator.height())
        .arg(text.x());
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_picture OUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    zenfo::ui::SetUpApplication(app);
    zenfo::ui::TForm1 form;
    form.show();
    QElapsedTimer waited;
    waited.start();
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();
    const QPixmap picture = form.grab();
    if (!picture.save(QString::fromLocal8Bit(argv[1]))) return 1;

    QStringList lines;
    lines << QStringLiteral("picture %1x%2 factor %3")
                 .arg(picture.width())
                 .arg(picture.height())
                 .arg(form.devicePixelRatioF());
    lines << QStringLiteral("font %1 %2px")
                 .arg(QFontInfo(form.font()).family())
                 .arg(QFontInfo(form.font()).pixelSize());
    for (QWidget* child : form.findChildren<QWidget*>()) {
        const QRect place = child->geometry();
        QString line = QStringLiteral("%1 %2 %3,%4 %5x%6")
                           .arg(child->metaObject()->className(), child->objectName())
                           .arg(place.x())
                           .arg(place.y())
                           .arg(place.width())
                           .arg(place.height());
        if (auto* button = qobject_cast<QAbstractButton*>(child);
            button && (qobject_cast<QRadioButton*>(button) || qobject_cast<QCheckBox*>(button))) {
            line += QStringLiteral(" ") + button->text() + QStringLiteral(" ") +
                    IndicatorAndText(button);
        }
        lines << line;
    }
    std::fputs(lines.join(QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}
