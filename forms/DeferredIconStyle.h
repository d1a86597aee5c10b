#pragma once

#include <QProxyStyle>

namespace kartoteka {

// The application's style, unchanged in every look, except that it hands out
// the arrow of a menu bar's or tool bar's extension button (shown only when
// the window is too narrow for all its entries) as an icon that asks the
// underlying style for its pictures the first time it is drawn or measured.
//
// Every menu bar and tool bar fetches that arrow while it is built. The
// style's arrow is a PNG file, and reading the first raster picture of a run
// makes Qt load all of its image format plugins; at start-up that was the
// only raster picture in sight, so the program paid for the plugins before
// any window was up, for an arrow that is normally never drawn.
class DeferredIconStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Over the style Qt would pick by itself (the desktop's, or the one
    // named with -style or QT_STYLE_OVERRIDE).
    DeferredIconStyle();
    // Over the given style, which this one takes over.
    explicit DeferredIconStyle(QStyle *base);

    [[nodiscard]] QIcon standardIcon(StandardPixmap standardIcon,
                                     const QStyleOption *option = nullptr,
                                     const QWidget *widget = nullptr) const override;
};

} // namespace kartoteka
