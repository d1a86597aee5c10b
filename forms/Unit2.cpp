#include "Unit2.h"

#include "Accessibility.h"
#include "ChoiceBox.h"
#include "Cp1250.h"
#include "FormStyle.h"
#include "PushButton.h"
#include "Register.h"
#include "WindowPlacement.h"

#include <QColor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRect>
#include <QShowEvent>
#include <QSize>
#include <QStringList>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <utility>

TForm2 *Form2 = nullptr;

namespace kartoteka {

// The red hint that names a character a name cannot store. A class of its
// own only so that a screen reader is told of it as of a notification when it
// appears (Accessibility.cpp): shown as a plain label, it would appear in
// silence and the listener would only hear the field again.
class RefusalHint : public QLabel {
    Q_OBJECT

public:
    explicit RefusalHint(QWidget *parent) : QLabel(parent) { useOwnAccessibleInterfaces(); }
};

} // namespace kartoteka

namespace {

// A name never holds what would end its record line in the file (see
// endsRecordLine). A line break (CR LF, CR or LF) that arrives, typed or
// pasted, becomes one blank, which keeps the words apart; a NUL is dropped.
class NameValidator : public QValidator {
    Q_OBJECT

public:
    explicit NameValidator(QObject *parent) : QValidator(parent) {}

    State validate(QString &input, int &pos) const override {
        const auto ends = [](QChar c) { return kartoteka::endsRecordLine(c.unicode()); };
        if (std::none_of(input.cbegin(), input.cend(), ends)) {
            return Acceptable;
        }
        QString out;
        out.reserve(input.size());
        int newPos = pos;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if (!ends(c)) {
                out.append(c);
            } else if (c == QChar(0)) {
                if (i < pos) {
                    --newPos;
                }
            } else {
                out.append(QLatin1Char(' '));
                if (c == QLatin1Char('\r') && i + 1 < input.size() && input.at(i + 1) == u'\n') {
                    if (i + 1 < pos) {
                        --newPos; // two characters became one before the cursor
                    }
                    ++i;
                }
            }
        }
        input = out;
        pos = newPos;
        return Acceptable;
    }
};

constexpr int kFieldLeft = 64;                // the left edge of the four fields
constexpr int kButtonRightMargin = 317 - 238; // from the client's right edge to a button's left
constexpr int kHintRightMargin = 317 - 192;

// How a character that cannot be stored is named to the user: the character
// itself where it can be seen, and always its code, since some (a zero-width
// space, a lone surrogate) cannot be seen at all.
QString describeCharacter(const QString &ch) {
    const char32_t code =
        ch.size() == 2 ? QChar::surrogateToUcs4(ch.at(0), ch.at(1)) : ch.at(0).unicode();
    const QString codeText =
        QStringLiteral("U+%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper();
    if (!QChar::isSurrogate(code) && QChar::isPrint(code)) {
        return QStringLiteral("„%1“ (%2)").arg(ch, codeText);
    }
    return codeText;
}

// A label is as wide as the form gives it, or wider where this system's font
// needs more for the caption (never into the field beside it): a clipped
// "Příjmení" would be worse than a label a few pixels wider.
void placeLabel(QLabel *label, QRect designed, int rightLimit) {
    const int room = rightLimit - designed.x();
    const int width = qMax(designed.width(), qMin(label->sizeHint().width(), room));
    label->setGeometry(designed.x(), designed.y(), width, designed.height());
}

const QRect kLabel1Designed(8, 8, 41, 16);
const QRect kLabel2Designed(0, 40, 48, 16);

} // namespace

TForm2::TForm2(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Údaje o studentovi"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(kartoteka::formFont());

    Label2 = new QLabel(QStringLiteral("Příjmení"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(kartoteka::formFont(13));
    Label2->setGeometry(kLabel2Designed);

    Label1 = new QLabel(QStringLiteral("Jméno"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(kartoteka::formFont(13));
    Label1->setGeometry(kLabel1Designed);

    jmeno = new QLineEdit(this);
    jmeno->setObjectName(QStringLiteral("jmeno"));
    jmeno->setGeometry(kFieldLeft, 8, 121, 21);
    jmeno->setValidator(new NameValidator(jmeno));
    // A field beside its caption: the caption names it to a screen reader,
    // and says all there is to say of it; a description would only repeat it.
    jmeno->setAccessibleName(QStringLiteral("Jméno"));
    Label1->setBuddy(jmeno);

    prijmeni = new QLineEdit(this);
    prijmeni->setObjectName(QStringLiteral("prijmeni"));
    prijmeni->setGeometry(kFieldLeft, 40, 121, 21);
    prijmeni->setValidator(new NameValidator(prijmeni));
    prijmeni->setAccessibleName(QStringLiteral("Příjmení"));
    Label2->setBuddy(prijmeni);

    vek = new kartoteka::ChoiceBox(QStringLiteral("Věk"), this);
    vek->setObjectName(QStringLiteral("vek"));
    vek->setGeometry(kFieldLeft, 72, 121, 21);
    // The boxes have no caption beside them, only the prompt they show until
    // a choice is made: that word names them, whatever they show. Their
    // descriptions add only what the name does not say, the choices, as a
    // screen reader speaks the name just before.
    vek->setAccessibleName(vek->prompt());
    vek->setAccessibleDescription(QStringLiteral("0 až 200 let"));

    pohlavi = new kartoteka::ChoiceBox(QStringLiteral("Pohlaví"), this);
    pohlavi->setObjectName(QStringLiteral("pohlavi"));
    pohlavi->setGeometry(kFieldLeft, 104, 121, 21);
    pohlavi->setAccessibleName(pohlavi->prompt());
    pohlavi->setAccessibleDescription(QStringLiteral("muž nebo žena"));
    pohlavi->addEntries({QStringLiteral("muž"), QStringLiteral("žena")});

    // Neither button is the dialog's default or cancel button; each is
    // pressed by Enter or the space bar while it has the focus.
    Button1 = new kartoteka::PushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(238, 8, 75, 25);

    Button2 = new kartoteka::PushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(238, 40, 75, 25);

    hint_ = new kartoteka::RefusalHint(this);
    hint_->setObjectName(QStringLiteral("Label3"));
    hint_->setWordWrap(true);
    hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette hintPalette = hint_->palette();
    hintPalette.setColor(QPalette::WindowText, QColor(0x99, 0x00, 0x00));
    hint_->setPalette(hintPalette);
    hint_->hide();

    setTabOrder(jmeno, prijmeni);
    setTabOrder(prijmeni, vek);
    setTabOrder(vek, pohlavi);
    setTabOrder(pohlavi, Button1);
    setTabOrder(Button1, Button2);

    // A button's dialog result is set before its handler runs, and the
    // dialog closes once the handler leaves it other than 0.
    connect(Button1, &QPushButton::clicked, this, [this] {
        setResult(kResultOk);
        Button1Click();
        if (result() != kResultOpen) {
            done(result());
        }
    });
    connect(Button2, &QPushButton::clicked, this, [this] { done(kResultCancel); });

    // Once a character has been refused, the hint follows the names as they
    // are corrected.
    for (QLineEdit *name : {jmeno, prijmeni}) {
        connect(name, &QLineEdit::textChanged, this, [this] {
            if (!hint_->text().isEmpty()) {
                updateEncodingHint();
            }
        });
    }

    kartoteka::placeWindowClient(this, QPoint(956, 127), QSize(317, 130));
    placeRightColumn();

    FormCreate();
}

void TForm2::FormCreate() {
    QStringList ages;
    ages.reserve(201);
    for (int age = 0; age <= 200; ++age) {
        ages.append(QString::number(age));
    }
    vek->addEntries(ages);
}

void TForm2::FormShow() {
    jmeno->clear();
    prijmeni->clear();
    vek->showPrompt();
    pohlavi->showPrompt();
    hint_->clear();
    hint_->hide();
    jmeno->setFocus();
}

void TForm2::Button1Click() {
    using kartoteka::firstUnencodableCp1250;
    // A name that cannot be stored as typed is refused like an empty one.
    const bool hasJmeno = !jmeno->text().isEmpty() && !firstUnencodableCp1250(jmeno->text());
    const bool hasPrijmeni =
        !prijmeni->text().isEmpty() && !firstUnencodableCp1250(prijmeni->text());
    const bool hasVek = vek->currentIndex() >= 0;
    const bool hasPohlavi = pohlavi->currentIndex() >= 0;
    // A refusal repeated with the hint already up is told again: the hint
    // appears anew each time, and its appearing is what a screen reader
    // speaks.
    hint_->hide();
    updateEncodingHint();
    if (hasJmeno && hasPrijmeni && hasVek && hasPohlavi) {
        return;
    }
    // From the last field back to the first: the topmost unfilled one ends
    // up with the focus.
    if (!hasPohlavi) {
        pohlavi->setFocus();
    }
    if (!hasVek) {
        vek->setFocus();
    }
    if (!hasPrijmeni) {
        prijmeni->setFocus();
    }
    if (!hasJmeno) {
        jmeno->setFocus();
    }
    setResult(kResultOpen);
}

bool TForm2::updateEncodingHint() {
    const std::pair<QLineEdit *, QString> names[] = {{jmeno, QStringLiteral("Jméno")},
                                                     {prijmeni, QStringLiteral("Příjmení")}};
    for (const auto &[edit, caption] : names) {
        if (const std::optional<QString> bad = kartoteka::firstUnencodableCp1250(edit->text())) {
            hint_->setText(
                QStringLiteral("%1: znak %2 nelze uložit.").arg(caption, describeCharacter(*bad)));
            hint_->show();
            return true;
        }
    }
    hint_->clear();
    hint_->hide();
    return false;
}

std::string TForm2::recordLine() const {
    using kartoteka::encodeCp1250;
    return kartoteka::ComposeRecordLine(encodeCp1250(jmeno->text()), encodeCp1250(prijmeni->text()),
                                        encodeCp1250(vek->chosenText()),
                                        encodeCp1250(pohlavi->chosenText()));
}

void TForm2::reject() {
    done(kResultCancel);
}

void TForm2::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        // The dialog blocks every window of the program, so it stands for
        // the whole program rather than over the main window alone: with no
        // transient parent Qt makes it transient for the program's window
        // group. A window manager raises a dialog's one parent together with
        // it (openbox does), which would bury the count window that "Pridat"
        // has just brought in front of the main window.
        if (QWindow *window = windowHandle(); window != nullptr) {
            window->setTransientParent(nullptr);
        }
        // Measuring the captions needs their glyphs; a dialog that stays
        // hidden from start-up on never needs them, so they are measured
        // here, before the dialog is first drawn.
        placeLabel(Label1, kLabel1Designed, kFieldLeft);
        placeLabel(Label2, kLabel2Designed, kFieldLeft);
        FormShow();
    }
}

void TForm2::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    placeRightColumn();
}

void TForm2::placeRightColumn() {
    Button1->move(width() - kButtonRightMargin, 8);
    Button2->move(width() - kButtonRightMargin, 40);
    hint_->setGeometry(width() - kHintRightMargin, 72, kHintRightMargin - 4,
                       qMax(0, height() - 72 - 2));
}

void TForm2::keyPressEvent(QKeyEvent *event) {
    // A dialog presses its default button on Enter and cancels on Esc; this
    // one does neither.
    switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

#include "Unit2.moc"
