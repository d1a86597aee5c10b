#include "Unit1.h"

#include "Accessibility.h"
#include "Cp1250.h"
#include "ErrorBox.h"
#include "FormStyle.h"
#include "RegisterFile.h"
#include "UniformListView.h"
#include "Unit2.h"
#include "Unit3.h"
#include "WaitCursor.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>

TForm1 *Form1 = nullptr;

namespace {

constexpr int kRowHeight = 13;

// Every row is one line of text of the same height; the list measures only
// the first row (uniform sizes) and gives the others the same.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }
};

// A list box in the Windows manner: moving with the keys always marks the
// line moved to. Qt's list does not when the key lands on the current line,
// which it makes the first line without marking it when the list takes the
// focus; Home there would otherwise leave Delete nothing to remove.
class ListBox : public kartoteka::UniformListView {
public:
    using kartoteka::UniformListView::UniformListView;

protected:
    void keyPressEvent(QKeyEvent *event) override {
        kartoteka::UniformListView::keyPressEvent(event);
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            const QModelIndex current = currentIndex();
            if (current.isValid() && !selectionModel()->isSelected(current)) {
                selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
            }
            break;
        }
        default:
            break;
        }
    }
};

// The core takes file names as the system's bytes.
std::string systemFileName(const QString &name) {
    return QFile::encodeName(name).toStdString();
}

} // namespace

TForm1::TForm1(kartoteka::FileDialogRunner runFileDialog, std::size_t maxLines, QWidget *parent)
    : QMainWindow(parent), register_(maxLines), model_(register_),
      runFileDialog_(std::move(runFileDialog)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kartotéka studentů"));
    setFont(kartoteka::formFont());

    ImageList1.resize(16);
    ImageList1[0] = kartoteka::resourceIcon("new");
    ImageList1[1] = kartoteka::resourceIcon("open");
    ImageList1[2] = kartoteka::resourceIcon("save");
    ImageList1[6] = kartoteka::resourceIcon("add");
    ImageList1[7] = kartoteka::resourceIcon("statistics");

    createMenu();

    ListBox1 = new ListBox(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setModel(&model_);
    ListBox1->setItemDelegate(new RowDelegate(ListBox1));
    // Without this the list would measure a million rows one by one; with
    // it, the list places its rows by arithmetic (see UniformListView).
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBox1->installEventFilter(this);
    setCentralWidget(ListBox1);

    createToolBar();
    createStatusBar();

    // The list is the one control here that takes the keyboard.
    ListBox1->setFocus();
    kartoteka::describeForAccessibility(this);

    kartoteka::setOuterGeometry(this, QRect(490, 435, 618, 437));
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
}

QToolButton *TForm1::addToolButton(const char *name, const QString &caption, int imageIndex,
                                   void (TForm1::*handler)()) {
    auto *button = new QToolButton(ToolBar1);
    button->setObjectName(QLatin1String(name));
    button->setText(caption);
    button->setIcon(ImageList1.at(imageIndex));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(23, 22);
    button->setAutoRaise(true);
    // Tool bar buttons never take the keyboard focus: it stays on the list,
    // so Delete works right after any command.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QToolButton::clicked, this, handler);
    ToolBar1->addWidget(button);
    return button;
}

void TForm1::createToolBar() {
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setFixedHeight(29);
    ToolBar1->setIconSize(QSize(16, 16));
    // The bar cannot be hidden from a context menu: it has no entry there.
    ToolBar1->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    setContextMenuPolicy(Qt::NoContextMenu);

    ToolButton1 = addToolButton("ToolButton1", QStringLiteral("Novy"), 0, &TForm1::Novy1Click);
    ToolButton2 =
        addToolButton("ToolButton2", QStringLiteral("Otevrit"), 1, &TForm1::Otevrit1Click);
    ToolButton3 = addToolButton("ToolButton3", QStringLiteral("Ulozit"), 2, &TForm1::Ulozit1Click);

    ToolButton4 = new QFrame(ToolBar1);
    ToolButton4->setObjectName(QStringLiteral("ToolButton4"));
    ToolButton4->setFrameShape(QFrame::VLine);
    ToolButton4->setFrameShadow(QFrame::Sunken);
    ToolButton4->setFixedSize(8, 22);
    ToolBar1->addWidget(ToolButton4);

    ToolButton5 = addToolButton("ToolButton5", QStringLiteral("Pridat"), 6, &TForm1::Student1Click);
    ToolButton6 =
        addToolButton("ToolButton6", QStringLiteral("Statistika"), 7, &TForm1::Statistika1Click);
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

void TForm1::writeCountDisplays(const QString &text) {
    if (Form3 != nullptr) {
        Form3->Edit1->setText(text);
    }
    countPanel_->setText(text);
}

void TForm1::RefreshCounts() {
    const QString text = QString::fromStdString(register_.countText());
    if (Form3 != nullptr) {
        Form3->ShowCount(text);
    }
    countPanel_->setText(text);
}

void TForm1::Student1Click() {
    kartoteka::runCommand(this, [this] {
        if (Form3 != nullptr) {
            Form3->show();
        }
        if (Form2 == nullptr || Form2->exec() != TForm2::kResultOk) {
            return;
        }
        // The dialog's check has made sure every text can be encoded.
        model_.append(kartoteka::ComposeRecordLine(
            kartoteka::encodeCp1250(Form2->jmeno->text()),
            kartoteka::encodeCp1250(Form2->prijmeni->text()),
            kartoteka::encodeCp1250(TForm2::chosenText(Form2->vek)),
            kartoteka::encodeCp1250(TForm2::chosenText(Form2->pohlavi))));
        RefreshCounts();
    });
}

void TForm1::Konec1Click() {
    kartoteka::runCommand(this, [this] { close(); });
}

void TForm1::Novy1Click() {
    kartoteka::runCommand(this, [this] {
        model_.clear();
        writeCountDisplays(QStringLiteral("0"));
    });
}

std::optional<QString> TForm1::chooseFile(QFileDialog *dialog, QString &lastName) {
    if (!lastName.isEmpty()) {
        dialog->selectFile(lastName);
    } else if (dialog == SaveDialog1 && !saveFolder_.isEmpty()) {
        // No name of its own yet: the folder of the file the user works on.
        dialog->setDirectory(saveFolder_);
    }
    std::optional<QString> name = runFileDialog_(*dialog);
    if (name && !name->isEmpty()) {
        lastName = *name;
        return name;
    }
    return std::nullopt;
}

QFileDialog *TForm1::openDialog() {
    if (OpenDialog1 == nullptr) {
        OpenDialog1 = new QFileDialog(this);
        OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
        // Qt's own dialog, the same on every desktop, and one a test can drive.
        OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        // A missing file is for the load to report, not the dialog.
        OpenDialog1->setFileMode(QFileDialog::AnyFile);
        OpenDialog1->setNameFilters(
            {QStringLiteral("Text file (*.txt)"), QStringLiteral("CSV (*.csv)")});
        OpenDialog1->selectNameFilter(QStringLiteral("Text file (*.txt)"));
        OpenDialog1->setDefaultSuffix(QString());
        OpenDialog1->setSizeGripEnabled(true);
    }
    return OpenDialog1;
}

QFileDialog *TForm1::saveDialog() {
    if (SaveDialog1 == nullptr) {
        SaveDialog1 = new QFileDialog(this);
        SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
        SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
        SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog1->setFileMode(QFileDialog::AnyFile);
        SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
        SaveDialog1->setDefaultSuffix(QString());
        SaveDialog1->setSizeGripEnabled(true);
    }
    return SaveDialog1;
}

void TForm1::loadFile(const QString &name) {
    if (lastSaveName_.isEmpty()) {
        saveFolder_ = QFileInfo(name).absolutePath();
    }
    const kartoteka::WaitCursor busy;
    model_.load(systemFileName(name));
    RefreshCounts();
}

void TForm1::openFile(const QString &name) {
    kartoteka::runCommand(this, [this, &name] {
        // As if the open dialog had returned it: the dialog then starts there.
        lastOpenName_ = QFileInfo(name).absoluteFilePath();
        loadFile(lastOpenName_);
    });
}

void TForm1::Otevrit1Click() {
    kartoteka::runCommand(this, [this] {
        const std::optional<QString> name = chooseFile(openDialog(), lastOpenName_);
        if (!name) {
            return;
        }
        loadFile(*name);
    });
}

void TForm1::Ulozit1Click() {
    kartoteka::runCommand(this, [this] {
        const std::optional<QString> name = chooseFile(saveDialog(), lastSaveName_);
        if (!name) {
            return;
        }
        const kartoteka::WaitCursor busy;
        kartoteka::saveRegister(register_, systemFileName(*name));
    });
}

void TForm1::Statistika1Click() {
    kartoteka::runCommand(this, [] {
        if (Form3 != nullptr) {
            Form3->show();
            Form3->raise();
            Form3->activateWindow();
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
