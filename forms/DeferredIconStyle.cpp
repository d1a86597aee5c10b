#include "DeferredIconStyle.h"

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPixmap>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>

#include <memory>
#include <optional>

namespace kartoteka {
namespace {

// Stands for one standard icon of a style until it is first needed; from
// then on every question goes to the style's own icon. Through QIcon's
// interface at a device pixel ratio of 1, each answer is the one the style's
// icon engine itself gives (QIcon only adds its own ratio handling on top of
// what an engine answers, and it does that around this engine already).
class DeferredIconEngine : public QIconEngine {
public:
    DeferredIconEngine(const QStyle *style, QStyle::StandardPixmap which,
                       const QStyleOption *option, const QWidget *widget)
        : style_(const_cast<QStyle *>(style)), which_(which),
          widget_(const_cast<QWidget *>(widget)),
          loaded_(std::make_shared<std::optional<QIcon>>()) {
        if (option != nullptr) {
            option_ = *option;
        }
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode,
               QIcon::State state) override {
        // The rectangle is already fitted to actualSize(), which fits it again
        // to the same place.
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        // A picture larger than asked is scaled down to fit, so the picture
        // handed out is exactly as large as the engine says it would be.
        return icon().pixmap(size, 1.0, mode, state).size();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, 1.0, mode, state);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // QIcon hands an engine the size in device pixels; QIcon::pixmap
        // takes it in device independent ones and multiplies it back.
        return icon().pixmap(size / scale, scale, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }

    QString iconName() override { return icon().name(); }

    // Known without loading: the arrows the style hands out are never empty.
    bool isNull() override { return false; }

    [[nodiscard]] QString key() const override { return QStringLiteral("kartoteka.deferred"); }

    [[nodiscard]] QIconEngine *clone() const override { return new DeferredIconEngine(*this); }

private:
    QIcon &icon() {
        std::optional<QIcon> &loaded = *loaded_;
        if (!loaded) {
            const QStyle *style = style_ != nullptr ? style_.data() : QApplication::style();
            loaded = style->standardIcon(which_, option_ ? &*option_ : nullptr, widget_.data());
        }
        return *loaded;
    }

    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    std::optional<QStyleOption> option_;
    QPointer<QWidget> widget_; // null when none was given, or it is gone
    // Shared by the copies QIcon makes when it detaches, so the style is
    // asked once.
    std::shared_ptr<std::optional<QIcon>> loaded_;
};

} // namespace

DeferredIconStyle::DeferredIconStyle() = default;

DeferredIconStyle::DeferredIconStyle(QStyle *base) : QProxyStyle(base) {}

QIcon DeferredIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                                      const QWidget *widget) const {
    switch (standardIcon) {
    case SP_ToolBarHorizontalExtensionButton:
    case SP_ToolBarVerticalExtensionButton:
        return QIcon(new DeferredIconEngine(baseStyle(), standardIcon, option, widget));
    default:
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
}

} // namespace kartoteka
