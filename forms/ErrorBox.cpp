#include "ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace kartoteka {

QString applicationTitleFor(const QString &executableFileName) {
    QString title = executableFileName.section(QLatin1Char('.'), 0, 0);
    if (title.isEmpty()) {
        return title;
    }
    return title.left(1) + title.mid(1).toLower();
}

QString applicationTitle() {
    return applicationTitleFor(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

std::string errorBoxText(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        message.push_back('.');
    }
    return message;
}

void showErrorBox(QWidget *parent, const std::string &message) {
    // Messages carry file names and the system's error descriptions, which
    // are in the locale's encoding, not the register's code page.
    QMessageBox box(QMessageBox::Critical, applicationTitle(),
                    QString::fromLocal8Bit(errorBoxText(message)), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

} // namespace kartoteka
