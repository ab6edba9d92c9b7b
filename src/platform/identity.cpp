#include "platform/identity.h"

#include <QGuiApplication>
#include <QString>

namespace platform {

void apply_application_identity() {
  QCoreApplication::setApplicationName(QString::fromLatin1(kAppId));
  // No display name: Qt would add it to every window title but its own ("Corvane · Quick Ask —
  // Corvane"), and windows carry exactly the titles they are given.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
}

}  // namespace platform
