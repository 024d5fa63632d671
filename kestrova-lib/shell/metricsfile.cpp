#include "shell/metricsfile.h"

#include "base/logging.h"
#include "base/metrics.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

MetricsFile::MetricsFile(const QString& path, std::function<void()> sample, QObject* parent)
    : QObject(parent)
    , m_path(path)
    , m_sample(std::move(sample))
{
    connect(&m_timer, &QTimer::timeout, this, &MetricsFile::write);
}

void MetricsFile::start(int intervalMs)
{
    m_intervalMs = intervalMs;
    write();
    m_timer.start(intervalMs);
}

QString MetricsFile::temporaryPath(const QString& path)
{
    const QFileInfo info(path);
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".tmp"));
}

bool MetricsFile::write()
{
    if (m_sample)
        m_sample();
    QString error;
    const bool written = writeText(metrics::Registry::instance().render(), &error);
    if (!written && !m_failing)
        LOG(WARNING) << "Unable to write metrics to " << m_path << ": " << error
                     << ". Playback goes on; writing is tried again every " << m_intervalMs / 1000 << " s.";
    else if (written && m_failing)
        LOG(INFO) << "Metrics are written to " << m_path << " again";
    m_failing = !written;
    return written;
}

bool MetricsFile::writeText(const QByteArray& text, QString* error)
{
    const QString temporary = temporaryPath(m_path);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    // World-readable, whatever the umask: node_exporter runs as a user of its own.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    const bool ok = file.write(text) == text.size() && file.flush();
    if (!ok)
        *error = file.errorString();
    file.close();
    if (ok && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_path).constData()) == 0)
        return true;
    if (ok)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    QFile::remove(temporary);
    return false;
}
