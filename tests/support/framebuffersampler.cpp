/*
 * Runs a private Xvfb whose screen is a file in a temporary folder, plus a sampler program that
 * reads that file every 500 microseconds and writes samples.txt beside it. A test waits for a
 * non-empty display(), points the viewer at it, and brackets what it watches with startSampling()
 * and stopSampling(). stopSampling() parses the samples into Records, and gapRecords() judges them
 * against an expected colour sequence.
 */
#include "framebuffersampler.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

namespace testsupport {

FramebufferSampler::FramebufferSampler()
{
    // Display numbers from 150 up are tried, skipping any that already has a socket or a lock
    // file; with :150 taken, :151 is used.
    int number = 150;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
           || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"),
                                          QStringLiteral("-br"), QStringLiteral("-fbdir"), m_dir.path()});
    // Up to 100 tries 100 ms apart, about ten seconds. The server is ready once its socket exists
    // and the screen file has bytes; otherwise m_display stays empty and isRunning() is false.
    for (int i = 0; i < 100; ++i) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
            && QFileInfo(m_dir.filePath(QStringLiteral("Xvfb_screen0"))).size() > 0) {
            m_display = QStringLiteral(":%1").arg(number);
            return;
        }
        QThread::msleep(100);
    }
}

FramebufferSampler::~FramebufferSampler()
{
    if (m_sampler.state() != QProcess::NotRunning) {
        m_sampler.kill();
        m_sampler.waitForFinished(5000);
    }
    // The X server is asked to end first and is killed only if it has not ended after five
    // seconds.
    m_xvfb.terminate();
    if (!m_xvfb.waitForFinished(5000)) {
        m_xvfb.kill();
        m_xvfb.waitForFinished(5000);
    }
}

bool FramebufferSampler::startSampling()
{
    m_sampler.start(QStringLiteral(KESTROVA_FBSAMPLE),
                    {QStringLiteral("--out"), m_dir.filePath(QStringLiteral("samples.txt")), QStringLiteral("--interval-us"),
                     QStringLiteral("500"), m_dir.filePath(QStringLiteral("Xvfb_screen0"))});
    return m_sampler.waitForStarted(5000);
}

QVector<FramebufferSampler::Record> FramebufferSampler::stopSampling()
{
    QVector<Record> records;
    if (m_sampler.state() == QProcess::NotRunning)
        return records;
    ::kill(pid_t(m_sampler.processId()), SIGTERM);
    m_sampler.waitForFinished(10000);
    QFile file(m_dir.filePath(QStringLiteral("samples.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return records;
    // Lines starting with "#" or with fewer than seven fields are skipped. Field 0 is the time and
    // fields 2 to 6 are the five colours in hex; field 1 is not read.
    while (!file.atEnd()) {
        const QList<QByteArray> parts = file.readLine().trimmed().split(' ');
        if (parts.size() < 7 || parts.first() == "#")
            continue;
        Record record{parts.at(0).toLongLong(), {}};
        for (int i = 0; i < 5; ++i)
            record.colours[size_t(i)] = QRgb(parts.at(2 + i).toUInt(nullptr, 16));
        records.append(record);
    }
    return records;
}

int FramebufferSampler::gapRecords(const QVector<Record>& records, const QVector<QRgb>& sequence)
{
    const auto filledWith = [](const Record& record, QRgb colour) {
        for (QRgb c : record.colours)
            if (c != colour)
                return false;
        return true;
    };
    int at = -1; // index in the sequence of the colour that filled the screen last
    int gaps = 0;
    for (const Record& record : records) {
        // The index advances only on a record filled with the next colour, so the colours must
        // appear in the sequence's order.
        if (at + 1 < sequence.size() && filledWith(record, sequence[at + 1])) {
            ++at;
            continue;
        }
        // Records before the first colour has filled the screen, and after the last one has, are
        // not judged.
        if (at < 0 || at + 1 >= sequence.size())
            continue;
        // A mix of the current and next colour is an ordinary change. Any other colour at one of
        // the five points makes the record one gap, counted once.
        for (QRgb c : record.colours) {
            if (c != sequence[at] && c != sequence[at + 1]) {
                ++gaps;
                break;
            }
        }
    }
    // For the sequence {red, blue}: all red (at 0), then red and black (one gap), then red and
    // blue, then all blue (at 1) returns 1. Without an all-blue record it returns -1.
    return at + 1 == sequence.size() ? gaps : -1;
}

} // namespace testsupport
