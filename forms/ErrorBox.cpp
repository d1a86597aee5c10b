#include "ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShowEvent>

namespace {

// Qt's message box grows with its text: a long path or a long system message
// would make it taller than the screen, its OK button out of reach. Once it
// has sized itself, a box that does not fit gets its text in a scrolling
// area that does; the text itself stays whole.
class ErrorMessageBox : public QMessageBox {
    Q_OBJECT

public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override {
        QMessageBox::showEvent(event); // sizes the box to its text
        if (!event->spontaneous()) {
            fitOnScreen();
        }
    }

    bool event(QEvent *event) override {
        const bool result = QMessageBox::event(event); // sizes the box again on a new layout
        if (fitted_ && event->type() == QEvent::LayoutRequest) {
            // Where the box stood, it would now sit high: centre it on the screen.
            move(screen()->availableGeometry().center() - rect().center());
        }
        return result;
    }

private:
    bool fitted_ = false;

    void fitOnScreen() {
        const QRect screen = this->screen()->availableGeometry();
        // Room for the window frame the window manager adds.
        const int room = screen.height() * 4 / 5;
        const int widthRoom = screen.width() * 9 / 10;
        auto *grid = qobject_cast<QGridLayout *>(layout());
        // The text's label, by the name Qt gives it.
        auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        if ((height() <= room && width() <= widthRoom) || grid == nullptr || label == nullptr ||
            findChild<QPlainTextEdit *>() != nullptr) {
            return;
        }
        int row = 0;
        int column = 0;
        int rowSpan = 0;
        int columnSpan = 0;
        grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
        const QSize labelSize = label->size();
        // The box keeps its label, which still holds the text (as text()
        // reports it), hidden; a read-only text area in its place shows the
        // same text, wrapped anywhere if need be, and scrolls.
        auto *area = new QPlainTextEdit(label->text(), this);
        area->setObjectName(QStringLiteral("ErrorBoxText"));
        area->setReadOnly(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setBackgroundVisible(false);
        QPalette palette = area->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        area->setPalette(palette);
        // The box sizes itself again from its layout whenever that changes:
        // the text keeps its width, the scroll bar within it, and is as much
        // lower as the box was too high.
        area->setMinimumWidth(qMin(labelSize.width(), widthRoom - (width() - labelSize.width())));
        area->setFixedHeight(
            qMax(qMin(labelSize.height(), room - (height() - labelSize.height())), 60));
        label->hide();
        grid->addWidget(area, row, column, rowSpan, columnSpan);
        // Shown now, so the new layout counts it (the layout would show it
        // only after it has sized the box).
        area->show();
        fitted_ = true;
    }
};

} // namespace

namespace kartoteka {

QString applicationTitleFor(const QString &executableFileName) {
    QString title = executableFileName.section(QLatin1Char('.'), 0, 0);
    if (title.isEmpty()) {
        return title;
    }
    return title.left(1) + title.mid(1).toLower();
}

QString applicationTitle() {
    return applicationTitleFor(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

std::string errorBoxText(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        message.push_back('.');
    }
    return message;
}

void showErrorBox(QWidget *parent, const std::string &message) {
    // Messages carry file names and the system's error descriptions, which
    // are in the locale's encoding, not the register's code page.
    ErrorMessageBox box(QMessageBox::Critical, applicationTitle(),
                        QString::fromLocal8Bit(errorBoxText(message)), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

} // namespace kartoteka

#include "ErrorBox.moc"
