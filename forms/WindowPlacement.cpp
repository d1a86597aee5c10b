#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>

namespace kartoteka {

QRect fitInside(QRect wanted, QRect available) {
    QRect r = wanted;
    // Move first: right and bottom edges in, then left and top edges, so a
    // rectangle larger than the area starts at its left and top.
    if (r.right() > available.right()) {
        r.moveRight(available.right());
    }
    if (r.left() < available.left()) {
        r.moveLeft(available.left());
    }
    if (r.bottom() > available.bottom()) {
        r.moveBottom(available.bottom());
    }
    if (r.top() < available.top()) {
        r.moveTop(available.top());
    }
    // Then shrink what still sticks out.
    r.setWidth(std::min(r.width(), available.width()));
    r.setHeight(std::min(r.height(), available.height()));
    return r;
}

namespace {

// The outer rectangle a window is to cover, given its frame: zero until the
// window manager has framed the window.
using WantedPlace = std::function<QRect(QMargins frame)>;

QSize frameSize(QMargins frame) {
    return {frame.left() + frame.right(), frame.top() + frame.bottom()};
}

// Keeps a window's first place and applies it again once the window
// manager's frame is known. Qt reports the frame (_NET_FRAME_EXTENTS under
// X11) as the window's frame margins after the window has been mapped and
// framed; before that they are zero.
class Placement : public QObject {
    Q_OBJECT

public:
    Placement(QWidget *window, WantedPlace wanted)
        : QObject(window), window_(window), wanted_(std::move(wanted)) {
        // A window placed again (a dialog, each time it is shown) keeps only
        // the newest place: one that never saw its frame must not move the
        // window back to where it was wanted before.
        const QList<Placement *> earlier =
            window->findChildren<Placement *>(QString(), Qt::FindDirectChildrenOnly);
        for (Placement *other : earlier) {
            if (other != this) {
                delete other;
            }
        }
        apply(QMargins());
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == window_) {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
                if (QWindow *handle = window_->windowHandle()) {
                    const QMargins frame = handle->frameMargins();
                    if (!frame.isNull()) {
                        // Once, when the frame first shows up: later the user
                        // may have moved or resized the window.
                        window_->removeEventFilter(this);
                        apply(frame);
                        deleteLater();
                    }
                }
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void apply(QMargins frame) {
        const QRect wanted = wanted_(frame);
        const QRect fitted = fitInside(wanted, availableArea(wanted));
        window_->resize(fitted.size() - frameSize(frame));
        // A top-level widget's position is that of its frame.
        window_->move(fitted.topLeft());
    }

    [[nodiscard]] static QRect availableArea(QRect wanted) {
        QScreen *screen = QGuiApplication::screenAt(wanted.topLeft());
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        return screen != nullptr ? screen->availableGeometry() : wanted;
    }

    QWidget *window_;
    WantedPlace wanted_;
};

} // namespace

void placeWindow(QWidget *window, QRect outer) {
    new Placement(window, [outer](QMargins) { return outer; });
}

void placeWindowClient(QWidget *window, QPoint topLeft, QSize clientSize) {
    new Placement(window, [topLeft, clientSize](QMargins frame) {
        return QRect(topLeft, clientSize + frameSize(frame));
    });
}

void placeOverParent(QWidget *dialog) {
    const QWidget *parent = dialog->parentWidget();
    const QPoint centre = parent != nullptr ? parent->window()->frameGeometry().center()
                                            : dialog->screen()->availableGeometry().center();
    // The size Qt gave the dialog when it made it, or the one it will give
    // it when it first shows it.
    const QSize size = dialog->testAttribute(Qt::WA_Resized) ? dialog->size() : dialog->sizeHint();
    new Placement(dialog, [centre, size](QMargins frame) {
        QRect outer(QPoint(), size + frameSize(frame));
        outer.moveCenter(centre);
        return outer;
    });
}

} // namespace kartoteka

#include "WindowPlacement.moc"
