#pragma once

// Shared by the window tests: the two windows as start-up makes them, a file
// dialog answered by the test, and a way to answer the next modal window.

#include "Cp1250.h"
#include "ProgramWindows.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "UserSettingsOffDisk.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// What the window had set up on a file dialog when it put it to the "user".
struct SeenDialog {
    QString objectName;
    QFileDialog::AcceptMode acceptMode{};
    QFileDialog::FileMode fileMode{};
    QStringList nameFilters;
    QString selectedNameFilter;
    QString defaultSuffix;
    bool confirmsOverwrite = true;
    bool native = true;
    QString startName; // what the file name box held when the dialog came up
};

inline QString fileNameBoxText(QFileDialog &dialog) {
    auto *box = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    return box != nullptr ? box->text() : QString();
}

// Answers the window's file dialogs from a queue: a name, or nothing for
// Cancel. Records how each dialog was set up.
class ScriptedDialogs {
public:
    std::deque<std::optional<QString>> answers;
    QList<SeenDialog> seen;

    [[nodiscard]] kartoteka::FileDialogRunner runner() {
        return [this](QFileDialog &dialog) -> std::optional<QString> {
            SeenDialog s;
            s.objectName = dialog.objectName();
            s.acceptMode = dialog.acceptMode();
            s.fileMode = dialog.fileMode();
            s.nameFilters = dialog.nameFilters();
            s.selectedNameFilter = dialog.selectedNameFilter();
            s.defaultSuffix = dialog.defaultSuffix();
            s.confirmsOverwrite = !dialog.testOption(QFileDialog::DontConfirmOverwrite);
            s.native = !dialog.testOption(QFileDialog::DontUseNativeDialog);
            s.startName = fileNameBoxText(dialog);
            seen.append(s);
            if (answers.empty()) {
                return std::nullopt;
            }
            // Not a copy of the optional itself: g++ 12 then warns, wrongly,
            // that the QString inside may be used uninitialised.
            const bool cancel = !answers.front().has_value();
            const QString name = cancel ? QString() : *answers.front();
            answers.pop_front();
            if (cancel) {
                return std::nullopt;
            }
            return name;
        };
    }

    // The name each dialog started with, in order.
    [[nodiscard]] QStringList startNames() const {
        QStringList names;
        for (const SeenDialog &s : seen) {
            names << s.startName;
        }
        return names;
    }
};

// The program's windows as start-up makes them, reachable through the
// globals as in the program, with the main window on the screen.
struct Windows {
    kartoteka::ProgramWindows program;
    TForm1 *form1;
    TForm2 *form2;
    TForm3 *form3;

    explicit Windows(kartoteka::FileDialogRunner runner = kartoteka::execFileDialog,
                     std::size_t maxLines = kartoteka::kMaxListLines)
        : program(std::move(runner), maxLines), form1(&program.form1()), form2(&program.form2()),
          form3(&program.form3()) {
        program.showMainWindow();
        // The list has to be on the screen before a test can click a row.
        (void)QTest::qWaitForWindowExposed(form1);
    }

    [[nodiscard]] QString statusCount() const {
        return form1->findChild<QLabel *>(QStringLiteral("StatusBar1Panel1"))->text();
    }
    [[nodiscard]] QString windowCount() const {
        return form3->findChild<QLineEdit *>(QStringLiteral("Edit1"))->text();
    }
    [[nodiscard]] QAbstractItemView *list() const {
        return form1->findChild<QAbstractItemView *>(QStringLiteral("ListBox1"));
    }
    [[nodiscard]] QStringList rows() const {
        QStringList out;
        const QAbstractItemModel *m = list()->model();
        for (int i = 0; i < m->rowCount(); ++i) {
            out << m->index(i, 0).data().toString();
        }
        return out;
    }
    void fill(const QStringList &lines) {
        for (const QString &l : lines) {
            form1->listModel().append(kartoteka::encodeCp1250(l));
        }
    }
    // Selects a row the way a user does: a click on it.
    void clickRow(int row) {
        QAbstractItemView *view = list();
        const QRect r = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
};

// Calls `answer` with the next modal window as soon as it is up (the call
// that opens it blocks in the window's own loop, so this has to be set up
// before). It stops watching once it has answered or when it goes out of
// scope, so a window that never came up cannot be answered by a later test.
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(QWidget *)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) {
                return;
            }
            timer_.stop();
            answer_(modal);
            done_ = true;
        });
        timer_.start();
    }
    [[nodiscard]] bool done() const { return done_; }

private:
    std::function<void(QWidget *)> answer_;
    QTimer timer_;
    bool done_ = false;
};

using ModalAnswerPtr = std::unique_ptr<ModalAnswer>;

inline ModalAnswerPtr answerNextModal(std::function<void(QWidget *)> answer) {
    return std::make_unique<ModalAnswer>(std::move(answer));
}

// What an error box showed.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool okOnly = false;
};

// Closes the next modal window if it is an error box, with its OK button,
// and records what it said.
inline ModalAnswerPtr answerErrorBox(SeenBox &seen) {
    return answerNextModal([&seen](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box == nullptr) {
            modal->close();
            return;
        }
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        const QList<QAbstractButton *> buttons = box->buttons();
        seen.buttons = static_cast<int>(buttons.size());
        seen.okOnly =
            buttons.size() == 1 && box->standardButton(buttons.first()) == QMessageBox::Ok;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
}

// What a file opened as "Otevrit" opens it leaves, once the event loop has
// run the open: with no error box expected (`box` empty) both counts give the
// number of rows and no box came up; otherwise the box said `box` with OK
// alone and both counts stayed untouched, as after a failed "Otevrit". Either
// way the list then holds `rows`. `answer` and `seen` are answerErrorBox's,
// set up before the open. A failure here fails the test but returns from this
// helper only: the caller checks QTest::currentTestFailed().
inline void checkOpenedAsOtevrit(const Windows &w, const ModalAnswer &answer, const SeenBox &seen,
                                 const QString &box, const QStringList &rows) {
    if (box.isEmpty()) {
        QTRY_COMPARE(w.statusCount(), QString::number(rows.size()));
        QCOMPARE(w.windowCount(), QString::number(rows.size()));
        QVERIFY(!answer.done());
    } else {
        QTRY_VERIFY(answer.done());
        QCOMPARE(seen.text, box);
        QVERIFY(seen.okOnly);
        QCOMPARE(w.statusCount(), QString());
        QCOMPARE(w.windowCount(), QString());
    }
    QCOMPARE(w.rows(), rows);
}

inline QByteArray readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return "<cannot open>";
    }
    return f.readAll();
}

inline void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A file of three students, as the program saves it (Windows-1250, CR LF).
inline const QByteArray kThreeStudents =
    QByteArrayLiteral("Jan,Nov\xe1k,20,mu\x9e\r\nEva,Mal\xe1,19,\x9e"
                      "ena\r\nPetr,Kr\xe1l,21,mu\x9e\r\n");

// Picks a menu entry as a user does: a click on the menu's title in the bar,
// then on the entry in the menu that drops down.
inline void pickMenuEntry(QMenuBar *bar, QMenu *menu, QAction *entry) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
}

// Clicks an item that sits directly on the menu bar.
inline void clickMenuBarItem(QMenuBar *bar, QAction *item) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(item).center());
}

// Every byte a line can hold, from 1 to 255 without CR and LF, in order: a
// line no code page can spoil on its way through the windows.
inline std::string everyLineByte() {
    std::string bytes;
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n') {
            bytes.push_back(static_cast<char>(b));
        }
    }
    return bytes;
}

// How a command is run: from its menu entry or from its tool button.
enum class Via { Menu, Button };

inline void addVia() {
    QTest::addColumn<Via>("via");
    QTest::newRow("menu") << Via::Menu;
    QTest::newRow("tool button") << Via::Button;
}

// Runs a command of the main window as a user does: its menu entry (or the
// item on the menu bar itself) or its tool button.
inline void runCommand(Windows &w, const QString &command, Via via) {
    TForm1 *f = w.form1;
    struct Route {
        QMenu *menu;
        QAction *entry;
        QToolButton *button;
    };
    const QHash<QString, Route> routes = {
        {"Novy", {f->Soubor1, f->Novy1, f->ToolButton1}},
        {"Otevrit", {f->Soubor1, f->Otevrit1, f->ToolButton2}},
        {"Ulozit", {f->Soubor1, f->Ulozit1, f->ToolButton3}},
        {"Konec", {f->Soubor1, f->Konec1, nullptr}},
        {"Pridat", {f->Student1, f->Pridat1, f->ToolButton5}},
        {"Odebrat", {f->Student1, f->Odebrat1, nullptr}},
        {"Statistika", {nullptr, f->Statistika1, f->ToolButton6}},
    };
    QVERIFY2(routes.contains(command), qPrintable(command));
    const Route r = routes.value(command);
    if (via == Via::Button) {
        QVERIFY2(r.button != nullptr, qPrintable(command + " has no tool button"));
        QTest::mouseClick(r.button, Qt::LeftButton);
    } else if (r.menu == nullptr) {
        clickMenuBarItem(f->MainMenu1, r.entry);
    } else {
        pickMenuEntry(f->MainMenu1, r.menu, r.entry);
    }
}

} // namespace testsupport

Q_DECLARE_METATYPE(testsupport::Via)
