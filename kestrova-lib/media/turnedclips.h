// Items that clip while turned by other than quarter turns. Such a clip needs the
// window's stencil buffer, which a window on software OpenGL is made without.
#pragma once

#include <QStringList>

class QObject;

// The clipping items under `root` (its QObject tree) whose rotation, added up with their
// parents', is not a multiple of 90 degrees, each named by its objectName or type and
// that rotation, as "ticker (turned 30°)".
QStringList turnedClips(const QObject* root);
