// The style that leaves the extension arrows of menu bars and tool bars
// unread until they are drawn: the arrows it hands out must look exactly as
// the underlying style's, and building the windows under it must read no
// raster picture (which would load every image format plugin).

#include "DeferredIconStyle.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "UserSettingsSandbox.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtTest>

#include <memory>

namespace {

// Whether any image format plugin has been loaded into this process.
bool imagePluginLoaded() {
    // On Linux this lists every file mapped into the process; Qt keeps its image format plugins in
    // a directory named imageformats, so a loaded one shows by its path.
    QFile maps(QStringLiteral("/proc/self/maps"));
    // Where the list cannot be opened the answer is "not loaded", so the test below neither skips
    // nor fails on it.
    if (!maps.open(QIODevice::ReadOnly)) {
        return false;
    }
    return maps.readAll().contains("/imageformats/");
}

QImage drawn(const QIcon &icon, const QSize &size, QIcon::Mode mode) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without the fill, two equal arrows could differ in the
    // area around them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), size), Qt::AlignCenter, mode);
    return image;
}

} // namespace

// Qt Test runs the slots in the order they are declared, so a test that draws icons must stay
// below the first one. A slot ending in _data supplies the rows for its namesake.
class TestDeferredIconStyle : public QObject {
    Q_OBJECT

    kartoteka::UserSettingsSandbox sandbox_;

private slots:
    // First, while nothing in this process has read a picture yet.
    void buildingTheWindowsReadsNoRasterPicture();
    void arrowsAreTheStylesOwn_data();
    void arrowsAreTheStylesOwn();
    void otherIconsPassThrough();
};

void TestDeferredIconStyle::buildingTheWindowsReadsNoRasterPicture() {
    // A plugin stays mapped once loaded, so after an earlier load the check below could no longer
    // tell whether the windows caused one.
    if (imagePluginLoaded()) {
        QSKIP("an image format plugin was loaded before the windows were built");
    }
    // The application takes ownership of the style. It is set before the windows exist, so they
    // are built under it.
    QApplication::setStyle(new kartoteka::DeferredIconStyle);
    {
        auto form1 = std::make_unique<TForm1>();
        // The global must be set before TForm2 is made, which is handed it.
        Form1 = form1.get();
        auto form2 = std::make_unique<TForm2>(Form1);
        Form2 = form2.get();
        auto form3 = std::make_unique<TForm3>();
        Form3 = form3.get();
        form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(form1.get()));
        QVERIFY(!imagePluginLoaded());
        // The globals are cleared while the windows still live, so none is left pointing at a
        // deleted one. The windows then go in reverse order, form1 last.
        Form3 = nullptr;
        Form2 = nullptr;
        Form1 = nullptr;
    }
    // Setting another style deletes the deferred one; by now the inner block has destroyed the
    // windows that used it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

void TestDeferredIconStyle::arrowsAreTheStylesOwn_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("ratio");
    const struct {
        const char *name;
        QStyle::StandardPixmap which;
    } arrows[] = {{"horizontal", QStyle::SP_ToolBarHorizontalExtensionButton},
                  {"vertical", QStyle::SP_ToolBarVerticalExtensionButton}};
    // Two arrows, two directions, three modes and five sizes give 60 rows, with names such as
    // "vertical rtl mode 1 16x16 @1.5".
    for (const auto &arrow : arrows) {
        for (bool rtl : {false, true}) {
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
                // As asked for, smaller (scaled down), larger, and at a
                // device pixel ratio of 2 and 1.5.
                const std::pair<QSize, qreal> sizes[] = {{{16, 16}, 1.0},
                                                         {{8, 8}, 1.0},
                                                         {{48, 48}, 1.0},
                                                         {{16, 16}, 2.0},
                                                         {{16, 16}, 1.5}};
                for (const auto &[size, ratio] : sizes) {
                    QTest::addRow("%s %s mode %d %dx%d @%g", arrow.name, rtl ? "rtl" : "ltr",
                                  int(mode), size.width(), size.height(), ratio)
                        << int(arrow.which) << rtl << int(mode) << size << ratio;
                }
            }
        }
    }
}

void TestDeferredIconStyle::arrowsAreTheStylesOwn() {
    QFETCH(int, which);
    QFETCH(bool, rightToLeft);
    QFETCH(int, mode);
    QFETCH(QSize, size);
    QFETCH(qreal, ratio);
    const auto pixmap = static_cast<QStyle::StandardPixmap>(which);
    const auto iconMode = static_cast<QIcon::Mode>(mode);

    const std::unique_ptr<QStyle> base(QStyleFactory::create(QStringLiteral("Fusion")));
    QVERIFY(base != nullptr);
    // The wrapper gets a Fusion style of its own; `base` stays with its unique_ptr and gives the
    // expected icons.
    kartoteka::DeferredIconStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    QStyleOption option;
    option.direction = rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;

    const QIcon expected = base->standardIcon(pixmap, &option);
    const QIcon deferred = style.standardIcon(pixmap, &option);
    // Two null icons would pass the comparisons below, so both must hold something first.
    QVERIFY(!expected.isNull());
    QVERIFY(!deferred.isNull());

    QCOMPARE(deferred.availableSizes(iconMode), expected.availableSizes(iconMode));
    QCOMPARE(deferred.actualSize(size, iconMode), expected.actualSize(size, iconMode));
    // The size is in logical pixels: 16x16 at ratio 2 asks for up to 32x32 device pixels. That is
    // why size, ratio and picture are compared separately.
    const QPixmap got = deferred.pixmap(size, ratio, iconMode);
    const QPixmap want = expected.pixmap(size, ratio, iconMode);
    QCOMPARE(got.size(), want.size());
    QCOMPARE(got.devicePixelRatio(), want.devicePixelRatio());
    QCOMPARE(got.toImage(), want.toImage());
    // Painting an icon is another path through its engine than asking for a pixmap, so it is
    // compared as well.
    QCOMPARE(drawn(deferred, size, iconMode), drawn(expected, size, iconMode));
    // A copy that detaches still shows the same picture.
    QIcon copy = deferred;
    // The copy shares the engine with `deferred` until here; detaching makes it clone the engine,
    // and the clone must draw the same.
    copy.detach();
    QCOMPARE(copy.pixmap(size, ratio, iconMode).toImage(), want.toImage());
}

void TestDeferredIconStyle::otherIconsPassThrough() {
    const std::unique_ptr<QStyle> base(QStyleFactory::create(QStringLiteral("Fusion")));
    kartoteka::DeferredIconStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    // Neither of these is an extension arrow, so the wrapped style's own picture is expected.
    for (QStyle::StandardPixmap pixmap : {QStyle::SP_MessageBoxCritical, QStyle::SP_DirIcon}) {
        const QIcon deferred = style.standardIcon(pixmap);
        QCOMPARE(deferred.pixmap(32).toImage(), base->standardIcon(pixmap).pixmap(32).toImage());
    }
}

QTEST_MAIN(TestDeferredIconStyle)
#include "test_deferrediconstyle.moc"
