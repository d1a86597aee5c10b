#pragma once

#include "FileDialogRunner.h"
#include "FileDialogs.h"
#include "ListCapacity.h"
#include "Register.h"
#include "RegisterModel.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <cstddef>
#include <string>

namespace kartoteka {
class ListBox;
}

class QAction;
class QFrame;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;
class QToolButton;

// The main window: shows the register as a list and runs every command on it.
// The list's model owns the register; the status bar's count panel and the
// count window only ever show it.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // `runFileDialog` puts the open and save dialogs to the user; `maxLines`
    // is how many lines the register can take.
    explicit TForm1(kartoteka::FileDialogRunner runFileDialog = kartoteka::execFileDialog,
                    std::size_t maxLines = kartoteka::kMaxListLines, QWidget *parent = nullptr);
    ~TForm1() override;

    // The register, to read: only the list's model can change it, so the
    // list always follows.
    [[nodiscard]] const kartoteka::Register &studentRegister() const {
        return model_.studentRegister();
    }
    [[nodiscard]] kartoteka::RegisterModel &listModel() { return model_; }

    // The selected line's position, -1 when no line is selected.
    [[nodiscard]] int selectedPosition() const;

    // Writes the register's count text into both count displays: through
    // the count window's ShowCount and into panel 1 of the status bar. Every
    // command that changes the register ends here; nothing else writes them.
    void RefreshCounts();

    // Opens a file of students exactly as "Otevrit" does once its dialog has
    // given the name: same failures in the error box, both count displays
    // written. The open dialog then starts with that name. Used for the
    // file named on the command line and a file dropped on the window;
    // `name` is the system's bytes as given, which need not be text. Only
    // the file named on the command line also says where the user works:
    // `saveStart` is then `InFileFolder` (see FileDialogs::openedElsewhere).
    void openFile(const std::string &name, kartoteka::FileDialogs::SaveStart saveStart =
                                               kartoteka::FileDialogs::SaveStart::Unchanged);

    QMenuBar *MainMenu1;
    QMenu *Soubor1;
    QAction *Novy1;
    QAction *Otevrit1;
    QAction *Ulozit1;
    QAction *Konec1;
    QMenu *Student1;
    kartoteka::ListBox *ListBox1;
    QAction *Statistika1;
    QAction *Pridat1;
    QAction *Odebrat1;
    QToolBar *ToolBar1;
    QStatusBar *StatusBar1;
    QToolButton *ToolButton1;
    QToolButton *ToolButton2;
    QToolButton *ToolButton3;
    QFrame *ToolButton4; // the 8-pixel separator
    QToolButton *ToolButton5;
    QToolButton *ToolButton6;
    // Pictures by the index the tool bar uses; only 0, 1, 2, 6 and 7 are drawn.
    QList<QIcon> ImageList1;
    // The open and save dialogs, made on first use; null before.
    [[nodiscard]] QFileDialog *OpenDialog1() const { return fileDialogs_.openDialog(); }
    [[nodiscard]] QFileDialog *SaveDialog1() const { return fileDialogs_.saveDialog(); }

public slots:
    void Student1Click();
    void Konec1Click();
    void Novy1Click();
    void Otevrit1Click();
    void Ulozit1Click();
    void Statistika1Click();
    void Odebrat1Click();

public:
    // A key pressed while the list has the focus; the list's key events
    // come here through the event filter, before the list gets them.
    void ListBox1KeyDown(QKeyEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void createMenu();
    void toggleMenuBarKeyboardMode();
    void createToolBar();
    void createStatusBar();
    QToolButton *placeOnToolBar(QAction *action, const char *name, int imageIndex,
                                const QString &description);
    void removeSelected();
    void loadFile(const std::string &name);

    kartoteka::RegisterModel model_;
    kartoteka::FileDialogs fileDialogs_;
    QLabel *countCaption_ = nullptr; // status bar panel 0
    QLabel *countPanel_ = nullptr;   // status bar panel 1
};

// The one main window of the run; null until it has been created.
extern TForm1 *Form1;
