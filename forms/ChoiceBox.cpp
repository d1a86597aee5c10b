#include "ChoiceBox.h"

#include "Accessibility.h"

#include "FormStyle.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QList>
#include <QSize>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QWheelEvent>

namespace kartoteka {

ChoiceBox::ChoiceBox(const QString &prompt, QWidget *parent) : QComboBox(parent), prompt_(prompt) {
    useOwnAccessibleInterfaces();
    setEditable(true);
    // What is typed only chooses an entry; it never becomes one.
    setInsertPolicy(QComboBox::NoInsert);
    // Completion is done here (completeTyped), so that completing also
    // chooses the entry.
    setCompleter(nullptr);
    lineEdit()->setPlaceholderText(prompt_);
    setMaxVisibleItems(kShownEntries);
    // Qt's box takes the focus from a wheel turned over it (Qt::WheelFocus);
    // here the wheel belongs to the control that has the focus (wheelEvent).
    setFocusPolicy(Qt::StrongFocus);
    // Keys reach the edit part directly when it has the focus, and through
    // the box when they are sent to the box itself.
    installEventFilter(this);
    lineEdit()->installEventFilter(this);
    // Ahead of the popup's own filter, which Qt installed when it made the
    // list: Enter with no entry marked and Alt+Up are read here first.
    view()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &ChoiceBox::completeTyped);
    // An entry the user chose by a key or from the list is marked, so that
    // typing replaces it rather than adds to it ("3" then 5 is "5", not "35").
    connect(this, &QComboBox::activated, this, [this] { lineEdit()->selectAll(); });
    // What is typed while the list is dropped chooses too; the list follows.
    connect(this, &QComboBox::currentIndexChanged, this, &ChoiceBox::markChosenInList);
}

void ChoiceBox::addEntries(const QStringList &entries) {
    // One insertion, each row already its final height: added one by one,
    // every entry would be announced twice (inserted, then resized) to the
    // box and its list.
    QList<QStandardItem *> items;
    items.reserve(entries.size());
    for (const QString &entry : entries) {
        auto *item = new QStandardItem(entry);
        item->setSizeHint(QSize(0, kRowHeight));
        items.append(item);
    }
    qobject_cast<QStandardItemModel *>(model())->invisibleRootItem()->appendRows(items);
}

QString ChoiceBox::chosenText() const {
    const int index = currentIndex();
    return index < 0 ? QString() : itemText(index);
}

void ChoiceBox::showPrompt() {
    hidePopup();
    setCurrentIndex(-1);
    setEditText(prompt_);
}

void ChoiceBox::showPopup() {
    QComboBox::showPopup();
    // Qt marks the first entry when the list drops from the prompt, and Enter
    // would then choose it: the list marks the chosen entry, or none.
    if (currentIndex() < 0) {
        view()->selectionModel()->clear();
    }
}

void ChoiceBox::markChosenInList() {
    if (!view()->isVisible()) {
        return;
    }
    const QModelIndex chosen = model()->index(currentIndex(), modelColumn(), rootModelIndex());
    if (!chosen.isValid()) {
        view()->selectionModel()->clear();
        return;
    }
    view()->selectionModel()->setCurrentIndex(chosen, QItemSelectionModel::ClearAndSelect);
}

void ChoiceBox::wheelEvent(QWheelEvent *event) {
    // Ignored, the turn goes on to the dialog, which does nothing with it.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

int ChoiceBox::pageStep() const {
    // A page keeps the entry it started from on the screen, as the list's
    // own Page Down does: the entries the dropped list shows, less one.
    return qMax(1, qMin(maxVisibleItems(), count()) - 1);
}

void ChoiceBox::chooseBy(int step) {
    if (count() == 0) {
        return;
    }
    const int from = currentIndex();
    choose(from < 0 ? 0 : qBound(0, from + step, count() - 1));
}

void ChoiceBox::choose(int index) {
    setCurrentIndex(index);
    emit activated(index);
    emit textActivated(itemText(index));
}

bool ChoiceBox::closedBoxKey(const QKeyEvent *key) {
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Up && modifiers == Qt::AltModifier) {
        showPopup();
        return true;
    }
    if (modifiers != Qt::NoModifier || count() == 0) {
        return false;
    }
    switch (key->key()) {
    case Qt::Key_Up:
        if (currentIndex() >= 0) {
            return false; // Qt's box moves up, as the list does
        }
        choose(0);
        return true;
    case Qt::Key_PageDown:
        chooseBy(pageStep());
        return true;
    case Qt::Key_PageUp:
        chooseBy(-pageStep());
        return true;
    default:
        return false;
    }
}

bool ChoiceBox::droppedListKey(QKeyEvent *key) {
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (modifiers == Qt::AltModifier) {
            hidePopup();
            return true;
        }
        if (modifiers == Qt::NoModifier) {
            chooseBy(key->key() == Qt::Key_Up ? -1 : 1);
            return true;
        }
        return false;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (modifiers == Qt::NoModifier) {
            chooseBy(key->key() == Qt::Key_PageUp ? -pageStep() : pageStep());
            return true;
        }
        return false;
    case Qt::Key_Enter:
    case Qt::Key_Return:
        // Qt's list keeps itself open on Enter when no entry is marked.
        if (!view()->currentIndex().isValid()) {
            hidePopup();
            return true;
        }
        return false;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        hidePopup();
        focusNextPrevChild(key->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
        return true;
    case Qt::Key_Escape:
    case Qt::Key_F4:
        return false; // Qt's list closes itself
    default:
        // Every other key is the edit part's, as though it had the focus:
        // it edits the text, which completes and chooses as typed.
        QCoreApplication::sendEvent(lineEdit(), key);
        return true;
    }
}

bool ChoiceBox::eventFilter(QObject *watched, QEvent *event) {
    if (watched == view()) {
        if (event->type() == QEvent::KeyPress && droppedListKey(static_cast<QKeyEvent *>(event))) {
            return true;
        }
        return QComboBox::eventFilter(watched, event);
    }
    if (watched != this && watched != lineEdit()) {
        return QComboBox::eventFilter(watched, event);
    }
    QString typed;
    if (event->type() == QEvent::KeyPress) {
        if (closedBoxKey(static_cast<QKeyEvent *>(event))) {
            return true;
        }
        typed = static_cast<QKeyEvent *>(event)->text();
        typing_ = !typed.isEmpty() && typed.at(0).isPrint();
    } else if (event->type() == QEvent::InputMethod) {
        typed = static_cast<QInputMethodEvent *>(event)->commitString();
        typing_ = !typed.isEmpty();
    } else {
        return QComboBox::eventFilter(watched, event);
    }
    // The prompt is not something to type after: the first character typed
    // replaces it.
    if (typing_ && currentIndex() < 0 && lineEdit()->text() == prompt_) {
        lineEdit()->clear();
    }
    return QComboBox::eventFilter(watched, event);
}

void ChoiceBox::completeTyped(const QString &text) {
    const bool typing = typing_;
    typing_ = false;
    QLineEdit *edit = lineEdit();
    const int cursor = edit->cursorPosition();

    // Typing at the end completes to the first entry that begins with what
    // has been typed and chooses it; the completed rest stays marked, so the
    // next character typed replaces it.
    if (typing && !text.isEmpty() && cursor == text.size()) {
        for (int i = 0; i < count(); ++i) {
            const QString entry = itemText(i);
            if (entry.startsWith(text, Qt::CaseInsensitive)) {
                setCurrentIndex(i);
                edit->setText(entry);
                edit->setSelection(static_cast<int>(entry.size()),
                                   static_cast<int>(text.size() - entry.size()));
                return;
            }
        }
    }

    // Deleting, pasting or typing inside the text does not complete: an entry
    // is chosen only when the text is all of it.
    int match = -1;
    for (int i = 0; i < count() && match < 0; ++i) {
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
            match = i;
        }
    }
    if (match == currentIndex()) {
        return;
    }
    // Choosing an entry, or none, rewrites the edit part; keep what the user
    // sees where it is.
    setCurrentIndex(match);
    if (match < 0) {
        edit->setText(text);
    }
    edit->setCursorPosition(qMin(cursor, static_cast<int>(edit->text().size())));
}

} // namespace kartoteka
