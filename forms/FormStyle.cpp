#include "FormStyle.h"

#include <QString>
#include <QStringList>
#include <QWidget>

// The resource lives in this static library; nothing would pull it into the
// program unless something refers to it.
static void initFormsResources() {
    Q_INIT_RESOURCE(resources);
}

namespace kartoteka {

QFont formFont(int pixelHeight) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelHeight);
    return font;
}

void setOuterGeometry(QWidget *window, const QRect &outer) {
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    window->resize(outer.size() - frame);
    window->move(outer.topLeft());
}

QIcon resourceIcon(const char *name) {
    static const bool ready = (initFormsResources(), true);
    (void)ready;
    return QIcon(QStringLiteral(":/icons/") + QLatin1String(name) + QStringLiteral(".svg"));
}

QIcon programIcon() {
    return resourceIcon("kartoteka");
}

} // namespace kartoteka
