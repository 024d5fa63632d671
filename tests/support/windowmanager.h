// openbox managing the test's X display for as long as this exists, so a test sees the
// viewer as it is under a desktop session: framed unless it asks for full screen. A strip
// along the top may be kept free, as a panel keeps it; windows that are not full screen
// stay out of it. When it goes, the server is bare again for the next test.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class WindowManager {
public:
    explicit WindowManager(int reservedTop = 0);
    // Stops openbox and waits until it has let go of the display.
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // True once openbox has announced itself on the root window.
    bool isRunning() const { return m_running; }
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
    bool m_running = false;
};

} // namespace testsupport
