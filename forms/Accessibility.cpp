#include "Accessibility.h"

#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include <algorithm>

namespace kartoteka {

namespace {

struct Description {
    const char *objectName;
    const char *name;
    const char *description;
};

// The tool buttons draw only a picture, Edit1 and the dialog's fields sit
// next to a caption; without these a screen reader would announce "button",
// "edit" or nothing at all. The names are the captions the user sees (or,
// for the tool buttons, the menu's words). A name never stands in for what a
// control shows: the status bar's two panels are labels, which a screen
// reader reads by their text alone, so they get no name, no description and
// no caption tie (a buddy would make the empty count panel read "Počet
// studentů").
constexpr Description kDescriptions[] = {
    {"ToolButton1", "Novy", "Začne nový, prázdný seznam studentů"},
    {"ToolButton2", "Otevrit", "Otevře seznam studentů ze souboru"},
    {"ToolButton3", "Ulozit", "Uloží seznam studentů do souboru"},
    {"ToolButton5", "Pridat", "Přidá studenta do seznamu"},
    {"ToolButton6", "Statistika", "Ukáže okno s počtem studentů"},
    {"ListBox1", "Seznam studentů",
     "Jeden student na řádek: jméno, příjmení, věk a pohlaví; klávesa Delete odebere "
     "vybraného studenta"},
    {"Edit1", "Počet", "Kolik studentů je v seznamu"},
    {"jmeno", "Jméno", "Křestní jméno studenta"},
    {"prijmeni", "Příjmení", "Příjmení studenta"},
    {"vek", "Věk", "Věk studenta, 0 až 200 let"},
    {"pohlavi", "Pohlaví", "Pohlaví studenta: muž nebo žena"},
};

struct Caption {
    const char *window;
    const char *label;
    const char *field;
};

// A label with a buddy is reported as the field's label, so moving onto the
// field reads its caption. The same label names differ by window.
constexpr Caption kCaptions[] = {
    {"Form2", "Label1", "jmeno"},
    {"Form2", "Label2", "prijmeni"},
    {"Form3", "Label1", "Edit1"},
};

} // namespace

QStringList accessibilityEntriesWithoutControl(const QList<const QWidget *> &windows) {
    const auto window = [&windows](const char *name) -> const QWidget * {
        for (const QWidget *w : windows) {
            if (w->objectName() == QLatin1String(name)) {
                return w;
            }
        }
        return nullptr;
    };
    QStringList unmatched;
    for (const Description &d : kDescriptions) {
        const bool found = std::any_of(windows.cbegin(), windows.cend(), [&d](const QWidget *w) {
            return w->findChild<QWidget *>(QLatin1String(d.objectName)) != nullptr;
        });
        if (!found) {
            unmatched << QLatin1String(d.objectName);
        }
    }
    for (const Caption &c : kCaptions) {
        const QWidget *w = window(c.window);
        if (w == nullptr || w->findChild<QLabel *>(QLatin1String(c.label)) == nullptr ||
            w->findChild<QWidget *>(QLatin1String(c.field)) == nullptr) {
            unmatched << QStringLiteral("%1: %2 -> %3")
                             .arg(QLatin1String(c.window), QLatin1String(c.label),
                                  QLatin1String(c.field));
        }
    }
    return unmatched;
}

void describeForAccessibility(QWidget *window) {
    for (const Description &d : kDescriptions) {
        if (auto *w = window->findChild<QWidget *>(QLatin1String(d.objectName))) {
            w->setAccessibleName(QString::fromUtf8(d.name));
            w->setAccessibleDescription(QString::fromUtf8(d.description));
        }
    }
    for (const Caption &c : kCaptions) {
        if (window->objectName() != QLatin1String(c.window)) {
            continue;
        }
        auto *label = window->findChild<QLabel *>(QLatin1String(c.label));
        auto *field = window->findChild<QWidget *>(QLatin1String(c.field));
        if (label != nullptr && field != nullptr) {
            label->setBuddy(field);
        }
    }
}

} // namespace kartoteka
