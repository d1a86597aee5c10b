#include "Unit1.h"

#include "ErrorBox.h"
#include "FileNames.h"
#include "FormStyle.h"
#include "ListBox.h"
#include "Unit2.h"
#include "Unit3.h"
#include "WaitCursor.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <optional>
#include <string>
#include <utility>

TForm1 *Form1 = nullptr;

TForm1::TForm1(kartoteka::FileDialogRunner runFileDialog, std::size_t maxLines, QWidget *parent)
    : QMainWindow(parent), model_(maxLines), fileDialogs_(this, std::move(runFileDialog)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kartotéka studentů"));
    setFont(kartoteka::formFont());

    ImageList1.resize(16);
    ImageList1[0] = kartoteka::resourceIcon("new");
    ImageList1[1] = kartoteka::resourceIcon("open");
    ImageList1[2] = kartoteka::resourceIcon("save");
    ImageList1[6] = kartoteka::resourceIcon("sheets");
    ImageList1[7] = kartoteka::resourceIcon("clipboard");

    createMenu();

    ListBox1 = new kartoteka::ListBox(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setModel(&model_);
    ListBox1->setAccessibleName(QStringLiteral("Seznam studentů"));
    ListBox1->setAccessibleDescription(
        QStringLiteral("Jeden student na řádek: jméno, příjmení, věk a pohlaví; klávesa "
                       "Delete odebere vybraného studenta"));
    ListBox1->installEventFilter(this);
    setCentralWidget(ListBox1);
    // A file dropped on the window or its list opens as "Otevrit" opens
    // it; the list takes no drops itself, so they come here.
    setAcceptDrops(true);

    createToolBar();
    createStatusBar();

    // The list is the one control here that takes the keyboard.
    ListBox1->setFocus();

    kartoteka::placeWindow(this, QRect(490, 435, 618, 437));
}

TForm1::~TForm1() = default;

void TForm1::createMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

    Soubor1 = MainMenu1->addMenu(QStringLiteral("&Soubor"));
    Soubor1->setObjectName(QStringLiteral("Soubor1"));
    Novy1 = Soubor1->addAction(QStringLiteral("Novy"), this, &TForm1::Novy1Click);
    Novy1->setObjectName(QStringLiteral("Novy1"));
    Otevrit1 = Soubor1->addAction(QStringLiteral("Otevrit"), this, &TForm1::Otevrit1Click);
    Otevrit1->setObjectName(QStringLiteral("Otevrit1"));
    Ulozit1 = Soubor1->addAction(QStringLiteral("Ulozit"), this, &TForm1::Ulozit1Click);
    Ulozit1->setObjectName(QStringLiteral("Ulozit1"));
    Konec1 = Soubor1->addAction(QStringLiteral("Konec"), this, &TForm1::Konec1Click);
    Konec1->setObjectName(QStringLiteral("Konec1"));

    Student1 = MainMenu1->addMenu(QStringLiteral("Student"));
    Student1->setObjectName(QStringLiteral("Student1"));
    Pridat1 = Student1->addAction(QStringLiteral("Pridat"), this, &TForm1::Student1Click);
    Pridat1->setObjectName(QStringLiteral("Pridat1"));
    Odebrat1 = Student1->addAction(QStringLiteral("Odebrat"), this, &TForm1::Odebrat1Click);
    Odebrat1->setObjectName(QStringLiteral("Odebrat1"));

    // An action placed straight on the menu bar runs itself when picked.
    Statistika1 = MainMenu1->addAction(QStringLiteral("Statistika"));
    Statistika1->setObjectName(QStringLiteral("Statistika1"));
    connect(Statistika1, &QAction::triggered, this, &TForm1::Statistika1Click);

    // F10 takes the keyboard to the menu bar and back, as on the platform
    // the file's users know.
    auto *toMenuBar = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(toMenuBar, &QShortcut::activated, this, &TForm1::toggleMenuBarKeyboardMode);
}

// Qt's menu bar has a keyboard mode of its own, entered and left by Alt
// pressed and released alone (where the style's SH_MenuBar_AltKeyNavigation
// allows it, as Fusion's does): "Soubor" highlighted and no menu open; Left
// and Right move along the bar, Down or Enter open the menu with its first
// entry highlighted, Enter runs an item of the bar itself, one Esc gives the
// keyboard back to the control that had it. Qt offers no public call into
// that mode, so F10 hands the bar the two events of a lone Alt: the override
// that the bar watches the window for, then the release. Each carries the
// modifiers held before it, as the window system gives them: none before the
// press (Qt's QKeyEvent::modifiers() then adds Alt itself), Alt before the
// release. (setActiveAction, the public call, opens the menu at once, and
// Esc then only closes it, leaving the bar highlighted without the keyboard.)
void TForm1::toggleMenuBarKeyboardMode() {
    QKeyEvent altPressed(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(this, &altPressed);
    QKeyEvent altReleased(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(this, &altReleased);
}

QToolButton *TForm1::placeOnToolBar(QAction *action, const char *name, int imageIndex,
                                    const QString &description) {
    // The menu entry and the button are one action: one handler, one word,
    // and the button's tooltip is that word.
    ToolBar1->addAction(action);
    auto *button = qobject_cast<QToolButton *>(ToolBar1->widgetForAction(action));
    button->setObjectName(QLatin1String(name));
    // The picture is the button's, not the action's: a menu bar draws an
    // action's picture in place of its word ("Statistika" sits on the bar
    // itself), and the menus show none. The button takes its action's
    // picture again whenever the action changes, so it gets its own back.
    const QIcon picture = ImageList1.at(imageIndex);
    button->setIcon(picture);
    connect(action, &QAction::changed, button, [button, picture] { button->setIcon(picture); });
    button->setFixedSize(23, 22);
    // It draws only its picture: a screen reader names it by the menu's word.
    button->setAccessibleName(action->text());
    button->setAccessibleDescription(description);
    // Tool bar buttons never take the keyboard focus: it stays on the list,
    // so Delete works right after any command.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void TForm1::createToolBar() {
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setFixedHeight(29);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The bar cannot be hidden from a context menu: it has no entry there.
    ToolBar1->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    setContextMenuPolicy(Qt::NoContextMenu);

    ToolButton1 = placeOnToolBar(Novy1, "ToolButton1", 0,
                                 QStringLiteral("Začne nový, prázdný seznam studentů"));
    ToolButton2 = placeOnToolBar(Otevrit1, "ToolButton2", 1,
                                 QStringLiteral("Otevře seznam studentů ze souboru"));
    ToolButton3 = placeOnToolBar(Ulozit1, "ToolButton3", 2,
                                 QStringLiteral("Uloží seznam studentů do souboru"));

    ToolButton4 = new QFrame(ToolBar1);
    ToolButton4->setObjectName(QStringLiteral("ToolButton4"));
    ToolButton4->setFrameShape(QFrame::VLine);
    ToolButton4->setFrameShadow(QFrame::Sunken);
    ToolButton4->setFixedSize(8, 22);
    ToolBar1->addWidget(ToolButton4);

    ToolButton5 =
        placeOnToolBar(Pridat1, "ToolButton5", 6, QStringLiteral("Přidá studenta do seznamu"));
    ToolButton6 = placeOnToolBar(Statistika1, "ToolButton6", 7,
                                 QStringLiteral("Ukáže okno s počtem studentů"));
}

void TForm1::createStatusBar() {
    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);

    countCaption_ = new QLabel(QStringLiteral("Počet studentů"), StatusBar1);
    countCaption_->setObjectName(QStringLiteral("StatusBar1Panel0"));
    // 80 pixels hold the caption in "MS Sans Serif"; a wider fallback font
    // widens the panel rather than cutting the caption off.
    countCaption_->setMinimumWidth(80);
    StatusBar1->addWidget(countCaption_);

    countPanel_ = new QLabel(StatusBar1);
    countPanel_->setObjectName(QStringLiteral("StatusBar1Panel1"));
    countPanel_->setFixedWidth(50);
    StatusBar1->addWidget(countPanel_);
}

int TForm1::selectedPosition() const {
    const QModelIndexList selected = ListBox1->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TForm1::RefreshCounts() {
    const QString text = QString::fromStdString(studentRegister().countText());
    if (Form3 != nullptr) {
        Form3->ShowCount(text);
    }
    countPanel_->setText(text);
}

void TForm1::Student1Click() {
    kartoteka::runCommand(this, [this] {
        if (Form3 != nullptr) {
            Form3->showInFront();
        }
        if (Form2 == nullptr || Form2->exec() != TForm2::kResultOk) {
            return;
        }
        model_.append(Form2->recordLine());
        RefreshCounts();
    });
}

void TForm1::Konec1Click() {
    kartoteka::runCommand(this, [this] { close(); });
}

void TForm1::Novy1Click() {
    kartoteka::runCommand(this, [this] {
        model_.clear();
        RefreshCounts();
    });
}

void TForm1::loadFile(const std::string &name) {
    const kartoteka::WaitCursor busy;
    model_.load(name);
    RefreshCounts();
}

void TForm1::openFile(const std::string &name, kartoteka::FileDialogs::SaveStart saveStart) {
    kartoteka::runCommand(this, [this, &name, saveStart] {
        const kartoteka::OpenedName opened = kartoteka::openedName(name);
        fileDialogs_.openedElsewhere(opened, saveStart);
        loadFile(opened.absolute);
    });
}

void TForm1::dragEnterEvent(QDragEnterEvent *event) {
    kartoteka::acceptAsCopy(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent *event) {
    kartoteka::acceptAsCopy(event);
}

void TForm1::dropEvent(QDropEvent *event) {
    if (!kartoteka::acceptAsCopy(event)) {
        return;
    }
    // Opened once the drop is over: the error box has a loop of its own,
    // and the source of the drag waits until the drop is answered.
    const std::string name = *kartoteka::droppedFile(event->mimeData());
    QTimer::singleShot(0, this, [this, name] { openFile(name); });
}

void TForm1::Otevrit1Click() {
    kartoteka::runCommand(this, [this] {
        const std::optional<QString> name = fileDialogs_.chooseOpenName();
        if (!name) {
            return;
        }
        loadFile(kartoteka::systemFileName(*name));
    });
}

void TForm1::Ulozit1Click() {
    kartoteka::runCommand(this, [this] {
        const std::optional<QString> name = fileDialogs_.chooseSaveName();
        if (!name) {
            return;
        }
        const kartoteka::WaitCursor busy;
        model_.save(kartoteka::systemFileName(*name));
    });
}

void TForm1::Statistika1Click() {
    kartoteka::runCommand(this, [] {
        if (Form3 != nullptr) {
            Form3->showInFront();
        }
    });
}

void TForm1::removeSelected() {
    const int position = selectedPosition();
    if (position < 0) {
        return;
    }
    model_.remove(position);
    RefreshCounts();
}

void TForm1::Odebrat1Click() {
    kartoteka::runCommand(this, [this] { removeSelected(); });
}

void TForm1::ListBox1KeyDown(QKeyEvent *event) {
    // Delete removes the selected line whatever Shift, Ctrl and Alt are doing.
    if (event->key() == Qt::Key_Delete) {
        kartoteka::runCommand(this, [this] { removeSelected(); });
    }
}

bool TForm1::eventFilter(QObject *watched, QEvent *event) {
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        ListBox1KeyDown(static_cast<QKeyEvent *>(event));
    }
    // The list always gets the key as well.
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent *event) {
    // Closing the main window ends the program even while the count window
    // is still on the screen. Nothing is asked and nothing is saved.
    event->accept();
    QCoreApplication::quit();
}
