#include "ProgramIcon.h"

#include "FormStyle.h"

#include <QIconEngine>
#include <QList>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

namespace kartoteka {

namespace {

// The program's picture at any size: at 16 and 24 pixels (device pixels, so
// at every scale) the drawings made for those sizes, whose edges lie on their
// pixel grid, and above them the full drawing. Qt's SVG engine takes one
// drawing and scales it, which blurs the small sizes of a title bar or task
// bar; its pixmap engine would need every size drawn at start-up.
class ProgramIconEngine : public QIconEngine {
public:
    ProgramIconEngine()
        : small16_(resourceIcon("kartoteka-16")), small24_(resourceIcon("kartoteka-24")),
          full_(resourceIcon("kartoteka")) {}

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return drawingFor(size).pixmap(size, 1.0, mode, state);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio = painter->device()->devicePixelRatioF();
        drawingFor(rect.size() * ratio).paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }

    // The sizes a window system is offered (the title bar, the task bar and
    // the window switcher pick from them).
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(24, 24), QSize(32, 32),
                QSize(48, 48), QSize(64, 64), QSize(128, 128)};
    }

    ProgramIconEngine &operator=(const ProgramIconEngine &) = delete;
    [[nodiscard]] QIconEngine *clone() const override { return new ProgramIconEngine(*this); }
    [[nodiscard]] QString key() const override { return QStringLiteral("KartotekaProgramIcon"); }

private:
    ProgramIconEngine(const ProgramIconEngine &) = default; // for clone()

    [[nodiscard]] const QIcon &drawingFor(QSize size) const {
        const int side = qMax(size.width(), size.height());
        if (side <= 16) {
            return small16_;
        }
        return side <= 24 ? small24_ : full_;
    }

    QIcon small16_;
    QIcon small24_;
    QIcon full_;
};

} // namespace

QIcon programIcon() {
    return QIcon(new ProgramIconEngine);
}

} // namespace kartoteka
