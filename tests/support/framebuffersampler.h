// A private X server whose screen is a file (Xvfb -fbdir), with fbsample reading five
// points of it every half millisecond, for end-to-end tests that look for frames showing
// neither the build going nor the one coming.
#pragma once

#include <QProcess>
#include <QColor>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <array>

namespace testsupport {

class FramebufferSampler {
public:
    // One change of the five points: the centre, then the centres of the four quarters.
    struct Record {
        qint64 ns;
        std::array<QRgb, 5> colours;
    };

    // Starts the X server; display() is then its name for the viewer's DISPLAY.
    FramebufferSampler();
    ~FramebufferSampler();
    FramebufferSampler(const FramebufferSampler&) = delete;
    FramebufferSampler& operator=(const FramebufferSampler&) = delete;

    bool isRunning() const { return !m_display.isEmpty(); }
    QString display() const { return m_display; }

    bool startSampling();
    // Stops sampling and returns what changed, in order.
    QVector<Record> stopSampling();

    // Counts records that show a colour outside the sequence while it moves from each
    // colour to the next (a black or other frame between two builds), after the first
    // colour has filled the screen and until the last one has. -1 if the sequence never
    // completed.
    static int gapRecords(const QVector<Record>& records, const QVector<QRgb>& sequence);

private:
    QTemporaryDir m_dir;
    QProcess m_xvfb;
    QProcess m_sampler;
    QString m_display;
};

} // namespace testsupport
