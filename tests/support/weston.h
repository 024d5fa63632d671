// A weston of the test's own, in a runtime folder of its own, with its desktop shell: a
// panel along the top and decorations for ordinary windows, as a Wayland session has.
// Headless, it renders into memory only; nested, it is a window over the whole of the
// test's X display, so that the X screen shows its output and X key presses reach its
// keyboard. Its output is read back with weston-screenshooter either way.
#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class Weston {
public:
    enum class Backend { Headless, NestedInX };

    explicit Weston(Backend backend, QSize output = QSize(1920, 1080));
    // Stops weston.
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // True once its socket is there.
    bool isRunning() const;
    // What weston wrote so far.
    QString log();

    // The environment of a Wayland client of this weston: no X display.
    QProcessEnvironment clientEnvironment() const;

    // The whole output; null when the screenshooter failed.
    QImage screenshot();

private:
    QString socketPath() const;

    QTemporaryDir m_runtime;
    QProcess m_process;
};

} // namespace testsupport
