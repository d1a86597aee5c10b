#include "ChoiceBox.h"

#include "Accessibility.h"

#include "FormStyle.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QList>
#include <QSize>
#include <QStandardItem>
#include <QStandardItemModel>

namespace kartoteka {

ChoiceBox::ChoiceBox(const QString &prompt, QWidget *parent)
    : QComboBox(parent), prompt_(prompt) {
    useOwnAccessibleInterfaces();
    setEditable(true);
    // What is typed only chooses an entry; it never becomes one.
    setInsertPolicy(QComboBox::NoInsert);
    // Completion is done here (completeTyped), so that completing also
    // chooses the entry.
    setCompleter(nullptr);
    lineEdit()->setPlaceholderText(prompt_);
    // Keys reach the edit part directly when it has the focus, and through
    // the box when they are sent to the box itself.
    installEventFilter(this);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &ChoiceBox::completeTyped);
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

bool ChoiceBox::eventFilter(QObject *watched, QEvent *event) {
    if (watched != this && watched != lineEdit()) {
        return QComboBox::eventFilter(watched, event);
    }
    QString typed;
    if (event->type() == QEvent::KeyPress) {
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
