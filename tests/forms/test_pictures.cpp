// The pictures the windows show: the tool bar's two drawings of their own
// (two overlapping sheets, a clipboard holding a sheet) drawn on the pixel
// grid at scale 1 and 2, on the buttons that keep their words as tooltips,
// and the program's icon, which at 16 and 24 pixels is the drawing made for
// that size rather than the large one scaled down.

#include "FormStyle.h"
#include "FormsTestSupport.h"
#include "ProgramIcon.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace testsupport;

namespace {

QImage render(const QIcon &icon, int side, qreal ratio) {
    QImage image = icon.pixmap(QSize(side, side), ratio).toImage();
    image.setDevicePixelRatio(1); // compared pixel for pixel
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Pixels neither fully covered nor empty. Along a straight edge that lies on
// the grid there are none, only at rounded corners and 45-degree folds; a
// drawing off the grid smears every edge, several times the side of the
// picture.
int partlyCovered(const QImage &image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            count += alpha != 0 && alpha != 255 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void toolBarDrawingsLieOnTheGrid_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("ToolButton5, scale 1") << "ToolButton5"
                                              << "sheets"
                                              << "Pridat" << 1.0;
        QTest::newRow("ToolButton5, scale 2") << "ToolButton5"
                                              << "sheets"
                                              << "Pridat" << 2.0;
        QTest::newRow("ToolButton6, scale 1") << "ToolButton6"
                                              << "clipboard"
                                              << "Statistika" << 1.0;
        QTest::newRow("ToolButton6, scale 2") << "ToolButton6"
                                              << "clipboard"
                                              << "Statistika" << 2.0;
    }

    void toolBarDrawingsLieOnTheGrid() {
        QFETCH(QString, button);
        QFETCH(QString, picture);
        QFETCH(QString, tooltip);
        QFETCH(qreal, ratio);
        Windows w;
        auto *b = w.form1->findChild<QToolButton *>(button);
        QVERIFY(b != nullptr);
        QCOMPARE(b->toolTip(), tooltip);

        const QIcon drawing = kartoteka::resourceIcon(picture.toLatin1().constData());
        const QImage shown = render(b->icon(), 16, ratio);
        QCOMPARE(shown.size(), QSize(16, 16) * ratio);
        QCOMPARE(shown, render(drawing, 16, ratio));
        const int allowed = shown.width();
        QVERIFY2(partlyCovered(shown) <= allowed,
                 qPrintable(QStringLiteral("%1 pixels of %2 are blurred")
                                .arg(partlyCovered(shown))
                                .arg(picture)));
        // The same measure finds the blur of a drawing not made for the grid:
        // the program's large picture scaled down.
        const int blurred = partlyCovered(render(kartoteka::resourceIcon("kartoteka"), 16, ratio));
        QVERIFY2(blurred > 2 * allowed, qPrintable(QString::number(blurred)));
        // Something is drawn, and not merely a filled square.
        const int empty = [&shown] {
            int n = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    n += qAlpha(shown.pixel(x, y)) == 0 ? 1 : 0;
                }
            }
            return n;
        }();
        QVERIFY(empty > 0 && empty < shown.width() * shown.height() / 2);
    }

    // What the title bar and the task bar ask for, in device pixels.
    void programIconIsSharpWhenSmall_data() {
        QTest::addColumn<int>("side");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QString>("drawing");
        QTest::newRow("16") << 16 << 1.0 << "kartoteka-16";
        QTest::newRow("24") << 24 << 1.0 << "kartoteka-24";
        QTest::newRow("12 at scale 2: 24 pixels") << 12 << 2.0 << "kartoteka-24";
        QTest::newRow("16 at scale 2: 32 pixels") << 16 << 2.0 << "kartoteka";
        QTest::newRow("48") << 48 << 1.0 << "kartoteka";
    }

    void programIconIsSharpWhenSmall() {
        QFETCH(int, side);
        QFETCH(qreal, ratio);
        QFETCH(QString, drawing);
        const QIcon icon = kartoteka::programIcon();
        const QImage shown = render(icon, side, ratio);
        QCOMPARE(shown.size(), QSize(side, side) * ratio);
        QCOMPARE(shown,
                 render(kartoteka::resourceIcon(drawing.toLatin1().constData()), side, ratio));
        // The large drawing scaled down is another picture: the comparison
        // above tells them apart.
        if (drawing != QLatin1String("kartoteka")) {
            QVERIFY(shown != render(kartoteka::resourceIcon("kartoteka"), side, ratio));
        }
        // Drawn onto a window by its painter, it is the same picture.
        QImage painted(QSize(side, side) * ratio, QImage::Format_ARGB32);
        painted.setDevicePixelRatio(ratio);
        painted.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            icon.paint(&painter, QRect(0, 0, side, side));
        }
        painted.setDevicePixelRatio(1);
        QCOMPARE(painted.convertToFormat(QImage::Format_ARGB32), shown);
        // The window system is offered the small sizes.
        const QList<QSize> sizes = icon.availableSizes();
        QVERIFY(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(24, 24)));
    }
};

QTEST_MAIN(PicturesTest)
#include "test_pictures.moc"
