// Reading what the viewer writes: its glog output (GLOG_logtostderr=1), when a line was
// written and which lines came at a given severity; its proof-of-play file.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace testsupport {

// The wall-clock time of the first log line holding the text after position from, read
// from glog's prefix ("I20261211 15:26:44.990224 ..."); its position goes to at.
inline QDateTime loggedAt(const QString& log, const QString& text, int from = 0, int* at = nullptr)
{
    const int found = log.indexOf(text, from);
    if (at)
        *at = found;
    if (found < 0)
        return {};
    const int start = log.lastIndexOf(QLatin1Char('\n'), found) + 1;
    return QDateTime::fromString(log.mid(start + 1, 21), QStringLiteral("yyyyMMdd HH:mm:ss.zzz"));
}

// The log lines of the text (glog's prefixed lines; continuation lines of a message
// belong to the line before them), whose severity letter is one of `severities`
// ("IWEF" for all).
inline QStringList logLines(const QString& log, const QString& severities = QStringLiteral("IWEF"))
{
    static const QRegularExpression prefix(QStringLiteral("^[IWEF]\\d{8} [\\d:.]+ +\\d+ \\S+:\\d+\\] "));
    QStringList lines;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (prefix.match(line).hasMatch() && severities.contains(line.at(0)))
            lines << line;
    }
    return lines;
}

// The lines of a proof-of-play file, in order; none when it cannot be read.
inline QList<QJsonObject> proofOfPlay(const QString& path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

} // namespace testsupport
