// The list that places rows by arithmetic must behave as Qt's own QListView
// does with uniform item sizes: both views are given the same model and size,
// and everything a user or the program can observe is compared, QListView
// being the reference.

#include "UniformListView.h"

#include <QScrollBar>
#include <QStandardItemModel>
#include <QtTest>

namespace {

struct Views {
    QStandardItemModel model;
    QListView reference;
    kartoteka::UniformListView arithmetic;

    Views(int rows, const QList<int> &disabled, bool wideLastRow,
          QAbstractItemView::ScrollMode mode) {
        for (int row = 0; row < rows; ++row) {
            auto *item = new QStandardItem(QStringLiteral("row %1").arg(row));
            item->setEnabled(!disabled.contains(row));
            model.appendRow(item);
        }
        if (wideLastRow && rows > 0) {
            model.item(rows - 1)->setText(QString(60, QLatin1Char('W')));
        }
        for (QListView *view : {&reference, static_cast<QListView *>(&arithmetic)}) {
            view->setModel(&model);
            view->setUniformItemSizes(true);
            view->setVerticalScrollMode(mode);
            // Two windows, one focus: taking it would make the row under the
            // cursor current in one view only. Keys are sent to each directly.
            view->setFocusPolicy(Qt::NoFocus);
            // Not a whole number of rows high: the last row fits only in part.
            view->resize(180, 131);
            view->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        QVERIFY(QTest::qWaitForWindowExposed(&arithmetic));
        reference.doItemsLayout();
        arithmetic.doItemsLayout();
    }

    void compareBars() const {
        for (const auto pick :
             {&QAbstractScrollArea::verticalScrollBar, &QAbstractScrollArea::horizontalScrollBar}) {
            const QScrollBar *want = (reference.*pick)();
            const QScrollBar *got = (arithmetic.*pick)();
            QCOMPARE(got->minimum(), want->minimum());
            QCOMPARE(got->maximum(), want->maximum());
            QCOMPARE(got->pageStep(), want->pageStep());
            QCOMPARE(got->value(), want->value());
            QCOMPARE(got->isVisible(), want->isVisible());
        }
    }

    void compareCurrent() const {
        QCOMPARE(arithmetic.currentIndex().row(), reference.currentIndex().row());
        QCOMPARE(arithmetic.visualRect(arithmetic.currentIndex()),
                 reference.visualRect(reference.currentIndex()));
        compareBars();
    }
};

} // namespace

class UniformListViewTest : public QObject {
    Q_OBJECT

private slots:
    void behavesAsQListView_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("disabled");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QAbstractItemView::ScrollMode>("mode");
        const auto perItem = QAbstractItemView::ScrollPerItem;
        const auto perPixel = QAbstractItemView::ScrollPerPixel;
        QTest::newRow("empty") << 0 << QList<int>() << false << perItem;
        QTest::newRow("fits") << 3 << QList<int>() << false << perItem;
        QTest::newRow("fits, per pixel") << 3 << QList<int>() << false << perPixel;
        QTest::newRow("scrolls") << 200 << QList<int>() << false << perItem;
        QTest::newRow("scrolls, per pixel") << 200 << QList<int>() << false << perPixel;
        QTest::newRow("disabled rows")
            << 60 << QList<int>{0, 1, 12, 13, 14, 59} << false << perItem;
        QTest::newRow("wide last row") << 60 << QList<int>() << true << perItem;
        QTest::newRow("wide last row, per pixel") << 60 << QList<int>() << true << perPixel;
    }

    void behavesAsQListView() {
        QFETCH(int, rows);
        QFETCH(QList<int>, disabled);
        QFETCH(bool, wide);
        QFETCH(QAbstractItemView::ScrollMode, mode);
        Views v(rows, disabled, wide, mode);
        v.compareBars();

        // Every row's place, and what lies under points across the viewport.
        for (int row = 0; row < rows; ++row) {
            QCOMPARE(v.arithmetic.visualRect(v.model.index(row, 0)),
                     v.reference.visualRect(v.model.index(row, 0)));
        }
        const QSize area = v.reference.viewport()->size();
        for (int y = -1; y <= area.height(); y += 3) {
            for (int x : {-1, 0, area.width() / 2, area.width() - 1, area.width()}) {
                QCOMPARE(v.arithmetic.indexAt(QPoint(x, y)), v.reference.indexAt(QPoint(x, y)));
            }
        }

        // The keys that move the cursor, from no current row on.
        const Qt::Key keys[] = {
            Qt::Key_Down,     Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_Down,
            Qt::Key_PageDown, Qt::Key_End,      Qt::Key_PageDown, Qt::Key_PageUp,
            Qt::Key_Up,       Qt::Key_PageUp,   Qt::Key_Right,    Qt::Key_Left,
            Qt::Key_Home,     Qt::Key_PageUp,   Qt::Key_Up,       Qt::Key_PageDown};
        int step = 0;
        for (const Qt::Key key : keys) {
            const QByteArray where = QByteArray("after key ") + QByteArray::number(step++);
            QTest::keyClick(&v.reference, key);
            QTest::keyClick(&v.arithmetic, key);
            v.compareCurrent();
            if (QTest::currentTestFailed()) {
                qWarning("%s", where.constData());
                return;
            }
        }

        // The program's own scrolling to a row, with every hint.
        for (const int row : {0, rows / 2, rows - 1}) {
            if (row < 0) {
                continue;
            }
            for (const auto hint :
                 {QAbstractItemView::PositionAtBottom, QAbstractItemView::EnsureVisible,
                  QAbstractItemView::PositionAtCenter, QAbstractItemView::PositionAtTop,
                  QAbstractItemView::EnsureVisible}) {
                v.reference.scrollTo(v.model.index(row, 0), hint);
                v.arithmetic.scrollTo(v.model.index(row, 0), hint);
                v.compareBars();
                QCOMPARE(v.arithmetic.visualRect(v.model.index(row, 0)),
                         v.reference.visualRect(v.model.index(row, 0)));
            }
        }
    }

    // A click selects the row under it; rows added and removed move the
    // scroll range as they do in QListView.
    void clicksAndChanges() {
        Views v(40, {5}, false, QAbstractItemView::ScrollPerItem);
        for (const int y : {1, 14, 40, 70, 129}) {
            for (QListView *view : {&v.reference, static_cast<QListView *>(&v.arithmetic)}) {
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, y));
            }
            QCOMPARE(v.arithmetic.selectionModel()->selectedIndexes(),
                     v.reference.selectionModel()->selectedIndexes());
            v.compareCurrent();
        }
        v.model.appendRow(new QStandardItem(QStringLiteral("added")));
        v.model.removeRows(0, 3);
        // Both views lay out after a zero timer, and show or hide their bars
        // by a queued call after that.
        QTest::qWait(20);
        v.compareBars();
        QCOMPARE(v.arithmetic.visualRect(v.model.index(36, 0)),
                 v.reference.visualRect(v.model.index(36, 0)));
        v.model.clear();
        QTest::qWait(20);
        v.compareBars();
    }
};

QTEST_MAIN(UniformListViewTest)
#include "test_uniformlistview.moc"
