#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kartoteka {

void loadQtTranslations() {
    // QLocale reads the language from LC_ALL, LC_MESSAGES, LANG and
    // LANGUAGE itself, so this needs no locale generated on the system.
    auto *translator = new QTranslator(QCoreApplication::instance());
    // "qtbase" holds everything of Qt Widgets this program shows.
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

} // namespace kartoteka
