// The list's model over the register: Qt's model checker watches every
// change, and the rows show the register's lines decoded, nothing copied.

#include "FormsTestSupport.h"
#include "RegisterError.h"
#include "RegisterFile.h"
#include "RegisterModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <fstream>

namespace {

QStringList rows(const QAbstractItemModel &m) {
    QStringList out;
    for (int i = 0; i < m.rowCount(); ++i) {
        out << m.index(i, 0).data().toString();
    }
    return out;
}

void writeBytes(const QString &path, const std::string &bytes) {
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

} // namespace

class RegisterModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void everyChangeIsAnnounced() {
        kartoteka::RegisterModel model;
        const kartoteka::Register &reg = model.studentRegister();
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        model.append("Jan,Nov\xE1k,20,mu\x9E");
        model.append("same");
        model.append("same");
        QCOMPARE(rows(model), (QStringList{"Jan,Novák,20,muž", "same", "same"}));
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(inserted.at(2).at(1).toInt(), 2);

        model.remove(0);
        QCOMPARE(rows(model), (QStringList{"same", "same"}));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(reg.count(), std::size_t{2});

        const QString file = dir_.filePath("m.txt");
        writeBytes(file, "a\r\n\r\nb");
        model.load(file.toStdString());
        QCOMPARE(rows(model), (QStringList{"a", "", "b"}));
        QCOMPARE(reset.size(), 1);

        model.clear();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(reset.size(), 2);
    }

    // A refused append is never announced: the view must not hear of a row
    // the register did not take.
    void refusedAppendChangesNothing() {
        kartoteka::RegisterModel model(1);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.append("one");
        QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeInserted);
        QVERIFY_THROWS_EXCEPTION(kartoteka::RegisterFullError, model.append("two"));
        QCOMPARE(about.size(), 0);
        QCOMPARE(rows(model), QStringList{"one"});
    }

    // A file that cannot be opened leaves the rows alone, unannounced; one
    // with more lines than fit replaces them with those that fitted.
    void failedLoads() {
        kartoteka::RegisterModel model(2);
        const kartoteka::Register &reg = model.studentRegister();
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.append("kept");
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QVERIFY_THROWS_EXCEPTION(kartoteka::RegisterError,
                                 model.load(dir_.filePath("missing").toStdString()));
        // The core says which failure it was: this one is not the full register.
        try {
            model.load(dir_.filePath("missing").toStdString());
        } catch (const kartoteka::RegisterFullError &) {
            QFAIL("a missing file reported as a full register");
        } catch (const kartoteka::RegisterError &) {
        }
        QCOMPARE(reset.size(), 0);
        QCOMPARE(rows(model), QStringList{"kept"});

        const QString file = dir_.filePath("three.txt");
        writeBytes(file, "1\n2\n3\n");
        QVERIFY_THROWS_EXCEPTION(kartoteka::RegisterFullError, model.load(file.toStdString()));
        QCOMPARE(reset.size(), 1);
        QCOMPARE(rows(model), (QStringList{"1", "2"}));
        QCOMPARE(reg.count(), std::size_t{2});
    }

    // The save reads the register the rows show, byte for byte, and leaves
    // the rows alone; loading the file back gives the same rows.
    void saveWritesWhatTheRowsShow() {
        kartoteka::RegisterModel model;
        model.append("Jan,Nov\xE1k,20,mu\x9E");
        model.append("");
        model.append("Eva,Mal\xE1,19,\x9E"
                     "ena");
        QSignalSpy changed(&model, &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
        const QString file = dir_.filePath("saved.txt");
        model.save(file.toStdString());
        QCOMPARE(testsupport::readFile(file),
                 QByteArray("Jan,Nov\xE1k,20,mu\x9E\r\n\r\nEva,Mal\xE1,19,\x9E"
                            "ena\r\n"));
        QCOMPARE(changed.size() + removed.size(), 0);

        kartoteka::RegisterModel reloaded;
        reloaded.load(file.toStdString());
        QCOMPARE(rows(reloaded), rows(model));

        // A save that fails says why and changes nothing.
        QVERIFY_THROWS_EXCEPTION(kartoteka::RegisterError,
                                 model.save(dir_.filePath("no/such/folder.txt").toStdString()));
        QCOMPARE(model.rowCount(), 3);
    }

    // A row shows at most the first few thousand characters of its line,
    // whatever its length, and the register keeps every byte.
    void longLineShowsABoundedPrefix_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("just short enough")
            << static_cast<int>(kartoteka::RegisterModel::kShownLineLength);
        QTest::newRow("one more") << static_cast<int>(kartoteka::RegisterModel::kShownLineLength) +
                                         1;
        QTest::newRow("10 MB") << 10 * 1000 * 1000;
    }
    void longLineShowsABoundedPrefix() {
        QFETCH(int, length);
        std::string line(static_cast<std::size_t>(length), 'a');
        line[0] = '\x8A'; // Š
        line.back() = 'z';
        kartoteka::RegisterModel model;
        model.append(line);
        const QString shown = model.index(0, 0).data().toString();
        const auto limit = static_cast<qsizetype>(kartoteka::RegisterModel::kShownLineLength);
        QCOMPARE(shown.size(), std::min<qsizetype>(length, limit));
        QCOMPARE(shown.at(0), QChar(u'Š'));
        QCOMPARE(shown.endsWith(QLatin1Char('z')), length <= limit);
        QCOMPARE(model.studentRegister().line(0).size(), line.size());
        QVERIFY(model.studentRegister().line(0) == line);
    }

    // Each row shows one character per byte, whatever the byte, as
    // Windows-1250 reads it (its five unassigned bytes as the control
    // characters of the same number); the register keeps the bytes.
    void rowsDecodeForDisplayOnly_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a student")
            << QByteArray("Jan,Nov\xE1k,20,mu\x9E") << QString::fromUtf16(u"Jan,Novák,20,muž");
        QTest::newRow("Czech letters")
            << QByteArray("\x8A\x8D\x8E\x9A\x9D\x9E\xC8\xCF\xD8\xD9\xE8\xEF\xF8\xF9")
            << QString::fromUtf16(u"ŠŤŽšťžČĎŘŮčďřů");
        QString ascii;
        for (char16_t c = 1; c < 0x80; ++c) {
            if (c != u'\r' && c != u'\n') {
                ascii += QChar(c);
            }
        }
        const QString upper = QString::fromUtf16(u"€\u0081‚\u0083„…†‡\u0088‰Š‹ŚŤŽŹ" // 80
                                                 u"\u0090‘’“”•–—\u0098™š›śťžź"      // 90
                                                 u"\u00A0ˇ˘Ł¤Ą¦§¨©Ş«¬\u00AD®Ż"      // A0
                                                 u"°±˛ł´µ¶·¸ąş»Ľ˝ľż"                // B0
                                                 u"ŔÁÂĂÄĹĆÇČÉĘËĚÍÎĎ"                // C0
                                                 u"ĐŃŇÓÔŐÖ×ŘŮÚŰÜÝŢß"                // D0
                                                 u"ŕáâăäĺćçčéęëěíîď"                // E0
                                                 u"đńňóôőö÷řůúűüýţ˙");              // F0
        QTest::newRow("every byte from 1 to 255 but CR and LF")
            << QByteArray::fromStdString(testsupport::everyLineByte()) << ascii + upper;
    }
    void rowsDecodeForDisplayOnly() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        kartoteka::RegisterModel model;
        model.append(bytes.toStdString());
        // The first difference, not two lines of 253 characters.
        const QString got = model.index(0, 0).data().toString();
        const auto at = std::mismatch(got.begin(), got.end(), shown.begin(), shown.end());
        QVERIFY2(got == shown,
                 qPrintable(QStringLiteral("%1 characters shown, %2 expected; first difference at "
                                           "%3: U+%4 for U+%5")
                                .arg(got.size())
                                .arg(shown.size())
                                .arg(at.first - got.begin())
                                .arg(at.first == got.end() ? 0 : at.first->unicode(), 4, 16,
                                     QLatin1Char('0'))
                                .arg(at.second == shown.end() ? 0 : at.second->unicode(), 4, 16,
                                     QLatin1Char('0'))));
        QCOMPARE(QByteArray::fromStdString(std::string(model.studentRegister().line(0))), bytes);
        QVERIFY(!model.index(0, 0).data(Qt::EditRole).isValid());
    }
};

QTEST_GUILESS_MAIN(RegisterModelTest)
#include "test_registermodel.moc"
