#pragma once

#include <QString>
#include <QTest>
#include <QWidget>

namespace testsupport {

// Types `text` key by key. QTest::keyClicks takes ASCII only; Czech letters
// arrive as keys that carry their character, as from a Czech keyboard, and a
// character outside the Basic Multilingual Plane as one key with its pair.
inline void typeText(QWidget *widget, const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size();
        const QString ch = text.mid(i, pair ? 2 : 1);
        const auto key =
            pair ? Qt::Key_unknown : static_cast<Qt::Key>(ch.at(0).toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, widget, key, ch, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, key, ch, Qt::NoModifier);
        if (pair) {
            ++i;
        }
    }
}

} // namespace testsupport
