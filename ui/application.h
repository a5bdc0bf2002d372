// Process-wide setup of the window program: environment, application names, icon and typeface.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>

class QApplication;

namespace zenfo::ui {

// The application title: the caption of every error box.
inline constexpr const char* kApplicationTitle = "ゼンフォ";

// Names the program (desktop entry "zenfo"), gives it its icon and loads Qt's Japanese texts.
void SetUpApplication(QApplication& app);

// Makes the texts Qt draws itself (the file dialog's labels and buttons, message box buttons,
// the text fields' menus) Japanese like the window, whatever the locale: loads qtbase_ja from
// folder. False when it is not there or cannot be read; those texts then stay English.
bool LoadQtTranslation(QApplication& app, const QString& folder);

// The program's 32 x 32 icon, compiled into the program.
QIcon ProgramIcon();

// Every name (in every language) of the installed font family that carries the name family, as
// fontconfig lists them; empty when no installed font carries it. Aliases and substitutes that
// fontconfig would match in its place do not count.
QStringList FamilyNames(const QString& family);

// The first installed of "MS PGothic", "IPAPGothic", "Noto Sans CJK JP" at pixel size 12,
// regular, whatever name the locale gives it; the default family at pixel size 12 when none of
// them is installed.
QFont WindowFont();

}  // namespace zenfo::ui
