#include "WindowPlacement.h"

#include "FormStyle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QObject>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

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

// Keeps a window's designed place and applies it again once the window
// manager's frame is known. Qt reports the frame (_NET_FRAME_EXTENTS under
// X11) as the window's frame margins after the window has been mapped and
// framed; before that they are zero.
class Placement : public QObject {
    Q_OBJECT

public:
    Placement(QWidget *window, QPoint topLeft, QSize size, bool outer)
        : QObject(window), window_(window), topLeft_(topLeft), size_(size), outer_(outer) {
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
        const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
        const QSize outerSize = outer_ ? size_ : size_ + frameSize;
        const QRect fitted = fitInside(QRect(topLeft_, outerSize), availableArea());
        window_->resize(fitted.size() - frameSize);
        // A top-level widget's position is that of its frame.
        window_->move(fitted.topLeft());
    }

    [[nodiscard]] QRect availableArea() const {
        QScreen *screen = QGuiApplication::screenAt(topLeft_);
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        return screen != nullptr ? screen->availableGeometry() : QRect(topLeft_, size_);
    }

    QWidget *window_;
    QPoint topLeft_;
    QSize size_;
    bool outer_;
};

} // namespace

void placeWindow(QWidget *window, QRect outer) {
    new Placement(window, outer.topLeft(), outer.size(), true);
}

void placeWindowClient(QWidget *window, QPoint topLeft, QSize clientSize) {
    new Placement(window, topLeft, clientSize, false);
}

} // namespace kartoteka

#include "WindowPlacement.moc"
