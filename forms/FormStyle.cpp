#include "FormStyle.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QList>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

// The resource lives in this static library; nothing would pull it into the
// program unless something refers to it.
static void initFormsResources() {
    Q_INIT_RESOURCE(resources);
}

namespace kartoteka {

QFont formFont(int pixelHeight) {
    // Asked once per run. A family the font database does not know costs Qt
    // a fallback search through fontconfig for every font built from it;
    // without "MS Sans Serif" the window font is the fallback family alone,
    // the font Qt would have ended up with anyway.
    static const QStringList families =
        QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif"))
            ? QStringList{QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")}
            : QStringList{QStringLiteral("DejaVu Sans")};
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelHeight);
    return font;
}

QIcon resourceIcon(const char *name) {
    static const bool ready = (initFormsResources(), true);
    (void)ready;
    return QIcon(QStringLiteral(":/icons/") + QLatin1String(name) + QStringLiteral(".svg"));
}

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
