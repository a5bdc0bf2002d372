#include "ui/application.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>
#include <memory>

namespace zenfo::ui {

void SetUpApplication(QApplication& app) {
    // The title goes into error boxes only: as the display name Qt would append it to the window
    // caption.
    app.setApplicationName(QStringLiteral("zenfo"));
    app.setDesktopFileName(QStringLiteral("zenfo"));
    app.setWindowIcon(ProgramIcon());
    LoadQtTranslation(app, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

bool LoadQtTranslation(QApplication& app, const QString& folder) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ja"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

QIcon ProgramIcon() {
    return QIcon(QStringLiteral(":/zenfo/zenfo.png"));
}

QStringList FamilyNames(const QString& family) {
    QStringList names;
    if (!FcInit()) return names;
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(),
                                                                          FcPatternDestroy);
    const std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> wanted(
        FcObjectSetBuild(FC_FAMILY, nullptr), FcObjectSetDestroy);
    if (!pattern || !wanted) return names;
    const QByteArray utf8 = family.toUtf8();
    FcPatternAddString(pattern.get(), FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(utf8.constData()));
    // A list, not a match: only fonts that carry the name count, never a substitute for it.
    const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
        FcFontList(nullptr, pattern.get(), wanted.get()), FcFontSetDestroy);
    if (!fonts) return names;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* name = nullptr;
        for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch;
             ++n) {
            const QString text = QString::fromUtf8(reinterpret_cast<const char*>(name));
            if (!names.contains(text)) names.append(text);
        }
    }
    return names;
}

QFont WindowFont() {
    const auto sized = [](QFont font) {
        font.setPixelSize(12);
        font.setWeight(QFont::Normal);
        font.setItalic(false);
        return font;
    };
    for (const char* candidate : {"MS PGothic", "IPAPGothic", "Noto Sans CJK JP"}) {
        const QString family = QString::fromUtf8(candidate);
        const QStringList names = FamilyNames(family);
        if (names.isEmpty()) continue;
        // Qt knows the family by the name in the locale's language ("IPA Pゴシック" under ja_JP);
        // any of its names may find it. The font Qt really chose tells whether one did.
        for (const QString& name : QStringList{family} + names) {
            const QFont font = sized(QFont(name));
            if (names.contains(QFontInfo(font).family(), Qt::CaseInsensitive)) return font;
        }
    }
    return sized(QFont());
}

}  // namespace zenfo::ui
