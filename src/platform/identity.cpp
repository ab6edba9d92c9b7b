#include "platform/identity.h"

#include <QGuiApplication>
#include <QString>

namespace platform {

void apply_application_identity() {
  QCoreApplication::setApplicationName(QString::fromLatin1(kAppId));
  QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kAppDisplayName));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
}

}  // namespace platform
