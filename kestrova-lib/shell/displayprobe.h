// Whether the viewer has a display to show content on, asked before the GUI application
// exists: Qt ends the process with an abort when its platform cannot be opened, which on
// a device reads as a crash and tells the operator nothing.
#pragma once

#include <QByteArray>
#include <QString>

// The local socket path of an X display name (":0", ":1.0", "unix:2"); empty for a
// display on another host or a name that is not one.
QString xDisplaySocket(const QByteArray& display);

// The socket path of a Wayland display: WAYLAND_DISPLAY ("wayland-0" when empty) under
// XDG_RUNTIME_DIR, or itself when absolute; empty when neither gives a path.
QString waylandDisplaySocket(const QByteArray& waylandDisplay, const QByteArray& runtimeDir);

// Empty when the viewer can open its platform, or when that cannot be told before Qt
// tries; else why not, naming the display. `platform`: QT_QPA_PLATFORM or the -platform
// argument; the others: DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
QString displayProblem(const QByteArray& platform, const QByteArray& display,
                       const QByteArray& waylandDisplay = {}, const QByteArray& runtimeDir = {});
