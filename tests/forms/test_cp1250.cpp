// The crossing between the windows' text and the register's Windows-1250
// bytes: what can be held goes in and comes back unchanged, and what cannot
// is named before anything is encoded.

#include "Cp1250.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QTest>

#include <stdexcept>
#include <string>

namespace {

std::string bytesOf(const QByteArray &hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return std::string(raw.constData(), static_cast<std::size_t>(raw.size()));
}

} // namespace

class Cp1250Test : public QObject {
    Q_OBJECT

private slots:
    void knownTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("muž") << QStringLiteral("muž") << QByteArray("6d759e");
        QTest::newRow("Czech pangram")
            << QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy")
            << QByteArray("50f8ed6c699a209e6c759d6f75e86bfd206bf9f220fa70ec6c20efe162656c736be9"
                          "20f36479");
        QTest::newRow("Czech capitals")
            << QStringLiteral("ŘŠČŽÝÁÍÉÚŮĎŤŇĚ") << QByteArray("d88ac88eddc1cdc9dad9cf8dd2cc");
        QTest::newRow("punctuation above 0x7F")
            << QStringLiteral("€„“”–—") << QByteArray("808493949697");
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void knownTexts() {
        QFETCH(QString, text);
        QFETCH(QByteArray, hex);
        const std::string bytes = bytesOf(hex);
        QVERIFY(!kartoteka::firstUnencodableCp1250(text));
        QCOMPARE(kartoteka::encodeCp1250(text), bytes);
        QCOMPARE(kartoteka::decodeCp1250(bytes), text);
    }

    // Every byte comes back from the screen as itself: each decodes to one
    // character of its own, which encodes back to that byte. (Qt's codec
    // shows the five bytes the code page leaves undefined as the C1 controls
    // of the same number, so even those survive.) Byte 0 decodes for
    // display, but U+0000 is never encoded: it would end the line in its
    // file.
    void everyByteRoundTrips() {
        QSet<QChar> seen;
        for (int b = 0; b < 256; ++b) {
            const std::string byte(1, static_cast<char>(b));
            const QString shown = kartoteka::decodeCp1250(byte);
            QCOMPARE(shown.size(), 1);
            QVERIFY2(!seen.contains(shown.at(0)), qPrintable(QString::number(b, 16)));
            seen.insert(shown.at(0));
            if (b == 0) {
                QCOMPARE(kartoteka::firstUnencodableCp1250(shown), std::optional(shown));
            } else {
                QVERIFY2(!kartoteka::firstUnencodableCp1250(shown),
                         qPrintable(QString::number(b, 16)));
                QCOMPARE(kartoteka::encodeCp1250(shown), byte);
            }
        }
    }

    void firstUnencodable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("first");
        QTest::newRow("ñ") << QStringLiteral("Peña") << QStringLiteral("ñ");
        QTest::newRow("the first of several") << QStringLiteral("Añ→ß") << QStringLiteral("ñ");
        QTest::newRow("arrow") << QStringLiteral("a→b") << QStringLiteral("→");
        QTest::newRow("NUL") << QString::fromUtf16(u"a\0b", 3) << QString(QChar(0));
        QTest::newRow("zero-width space") << QStringLiteral("a\u200bb") << QStringLiteral("\u200b");
        QTest::newRow("pair counts as one")
            << QStringLiteral("x\U0001F600y") << QStringLiteral("\U0001F600");
        QTest::newRow("lone high surrogate at the end")
            << QString::fromUtf16(u"ab\xD83D", 3) << QString(QChar(0xD83D));
        QTest::newRow("lone low surrogate")
            << QString::fromUtf16(u"a\xDE00", 2) << QString(QChar(0xDE00));
        QTest::newRow("high surrogate before a letter")
            << QString::fromUtf16(u"\xD83Dz", 2) << QString(QChar(0xD83D));
    }
    void firstUnencodable() {
        QFETCH(QString, text);
        QFETCH(QString, first);
        QCOMPARE(kartoteka::firstUnencodableCp1250(text), std::optional(first));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)kartoteka::encodeCp1250(text));
    }
};

QTEST_MAIN(Cp1250Test)
#include "test_cp1250.moc"
