// The wait cursor is up exactly while a file is read or written: never over
// the file dialog or the error box, and always gone once the command ends.

#include "FormsTestSupport.h"

#include <QCursor>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

namespace {

// The cursor the application forces on every window right now, if any.
QString overrideCursorName() {
    const QCursor *cursor = QApplication::overrideCursor();
    if (cursor == nullptr) {
        return QStringLiteral("none");
    }
    return cursor->shape() == Qt::WaitCursor ? QStringLiteral("wait")
                                             : QStringLiteral("shape %1").arg(cursor->shape());
}

} // namespace

class WaitCursorTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void waitCursorOnlyWhileTheFileIsWorkedOn_data();
    void waitCursorOnlyWhileTheFileIsWorkedOn();

private:
    QTemporaryDir dir_;
    // Answers the window's file dialogs; nothing (Cancel) unless a test says.
    kartoteka::FileDialogRunner answerDialog_;
    std::unique_ptr<Windows> windows_;
};

void WaitCursorTest::init() {
    QVERIFY(dir_.isValid());
    answerDialog_ = nullptr;
    windows_ = std::make_unique<Windows>([this](QFileDialog &dialog) -> std::optional<QString> {
        return answerDialog_ ? answerDialog_(dialog) : std::nullopt;
    });
}

void WaitCursorTest::cleanup() {
    windows_.reset();
    QCOMPARE(overrideCursorName(), QStringLiteral("none"));
}

void WaitCursorTest::waitCursorOnlyWhileTheFileIsWorkedOn_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fails");
    QTest::newRow("open") << true << "studenti.txt" << false;
    QTest::newRow("open a missing file") << true << "chybi.txt" << true;
    QTest::newRow("save") << false << "ulozeno.txt" << false;
    QTest::newRow("save into a missing folder") << false << "chybi/ulozeno.txt" << true;
}

void WaitCursorTest::waitCursorOnlyWhileTheFileIsWorkedOn() {
    QFETCH(bool, open);
    QFETCH(QString, file);
    QFETCH(bool, fails);
    {
        QFile existing(dir_.filePath(QStringLiteral("studenti.txt")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("Jan,Nov\xe1k,20,mu\x9e\r\n");
    }
    windows_->fill({QStringLiteral("Šárka,Dvořáková,19,žena")});

    // While the file dialog is up the user picks a file with the normal cursor.
    QString duringDialog;
    answerDialog_ = [&](QFileDialog &) -> std::optional<QString> {
        duringDialog = overrideCursorName();
        return dir_.filePath(file);
    };
    // The load resets the list's model in the middle of its work.
    QString duringLoad;
    connect(windows_->list()->model(), &QAbstractItemModel::modelReset, this,
            [&] { duringLoad = overrideCursorName(); });
    QString duringErrorBox = QStringLiteral("no error box");
    ModalAnswerPtr box = answerNextModal([&](QWidget *modal) {
        duringErrorBox = overrideCursorName();
        auto *messageBox = qobject_cast<QMessageBox *>(modal);
        if (messageBox != nullptr) {
            QTest::mouseClick(messageBox->button(QMessageBox::Ok), Qt::LeftButton);
        } else {
            modal->close();
        }
    });

    if (open) {
        windows_->form1->Otevrit1Click();
    } else {
        windows_->form1->Ulozit1Click();
    }

    QCOMPARE(duringDialog, QStringLiteral("none"));
    if (open && !fails) {
        QCOMPARE(duringLoad, QStringLiteral("wait"));
        QCOMPARE(windows_->rows(), QStringList{QStringLiteral("Jan,Novák,20,muž")});
    }
    if (!open && !fails) {
        QCOMPARE(readFile(dir_.filePath(file)), QByteArray("\x8a\xe1rka,Dvo\xf8\xe1kov\xe1,19,\x9e"
                                                           "ena\r\n"));
    }
    // A failure is shown with the normal cursor back in place.
    QCOMPARE(duringErrorBox, fails ? QStringLiteral("none") : QStringLiteral("no error box"));
    QCOMPARE(overrideCursorName(), QStringLiteral("none"));
}

QTEST_MAIN(WaitCursorTest)
#include "test_waitcursor.moc"
