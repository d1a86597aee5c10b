#include "FormStyle.h"

#include <QFontDatabase>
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

} // namespace kartoteka
