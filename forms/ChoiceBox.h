#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

namespace kartoteka {

// A drop-down list with an edit part in which typing only chooses: what is
// typed completes to the first entry that begins with it (letter case
// ignored) and chooses that entry, and never becomes an entry of its own.
// Until an entry is chosen the box shows its prompt, which is not a choice.
//
// Its keys are those of the drop-down lists the file's users know: from the
// prompt Up chooses the first entry as Down does; Page Up and Page Down move
// by the entries the dropped list shows less one; F4, Alt+Down and Alt+Up
// open and close the list. The list dropped while the prompt shows marks no
// entry, and Enter then closes it choosing nothing. An entry chosen by the
// keys or from the list is shown marked, so what is typed next replaces it.
//
// While the list is dropped the keyboard stays with the edit part: what is
// typed edits it and completes as above, the list marking the entry chosen;
// Up, Down, Page Up and Page Down choose as they move along the list; Esc
// and Enter close the list, keeping what the edit part shows; Tab and
// Shift+Tab close it and move on to the next or the previous field.
//
// The wheel belongs to the control with the focus: over a box without it,
// the wheel neither chooses nor takes the focus.
class ChoiceBox : public QComboBox {
    Q_OBJECT

public:
    explicit ChoiceBox(const QString &prompt, QWidget *parent = nullptr);

    // Adds the entries after the last one, as one insertion, each row as high
    // as the main window's list rows.
    void addEntries(const QStringList &entries);

    [[nodiscard]] const QString &prompt() const { return prompt_; }
    // The text of the chosen entry; empty when none is chosen. Never the
    // typed text: that is only a way of choosing.
    [[nodiscard]] QString chosenText() const;
    // Back to unfilled: no entry chosen, the list closed, the prompt shown.
    void showPrompt();

    void showPopup() override;

    // How many entries the dropped list shows at most.
    static constexpr int kShownEntries = 8;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void completeTyped(const QString &text);
    // The keys of the closed box that Qt's box reads otherwise; true when
    // the key was taken.
    bool closedBoxKey(const QKeyEvent *key);
    // The keys of the dropped list that Qt's list reads otherwise.
    bool droppedListKey(QKeyEvent *key);
    // A move of `step` entries (negative: up) from the chosen entry; from
    // none it chooses the first entry.
    void chooseBy(int step);
    [[nodiscard]] int pageStep() const;
    // The dropped list marks the chosen entry, or none.
    void markChosenInList();
    // Chooses entry `index` as the user does, its text marked.
    void choose(int index);

    QString prompt_;
    bool typing_ = false; // the edit now being reported came from a typed character
};

} // namespace kartoteka
