// What the viewer tells pages and edge apps about the device it runs on and about itself.
#pragma once

#include <QString>

namespace devicefacts {

// The device's model as the firmware names it, read below root: the device-tree model where
// there is one, else the DMI vendor and product name joined by a space, else "unknown".
QString readHardware(const QString& root = QStringLiteral("/"));
// readHardware() of this machine, read once per process.
QString hardware();
// The version of this build of the viewer, as --version prints it.
QString programVersion();

} // namespace devicefacts
