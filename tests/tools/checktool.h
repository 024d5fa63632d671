// Runs the built kestrova-check as a user does, on content folders the tests write, with
// no display, as on a build server or over SSH.
#pragma once

#include "toolprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>

namespace checktool {

using toolprocess::Outcome;

inline Outcome run(const QStringList& arguments, const QString& timeZone = QString())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!timeZone.isEmpty())
        environment.insert(QStringLiteral("TZ"), timeZone);
    return toolprocess::run("KESTROVA_CHECK", arguments, environment);
}

// Files by path relative to the folder; a null value removes the file.
using Files = std::map<QString, QByteArray>;

inline void write(const QString& root, const Files& files)
{
    for (const auto& [name, content] : files) {
        const QString path = QDir(root).filePath(name);
        if (content.isNull()) {
            QFile::remove(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(content), content.size());
    }
}

} // namespace checktool
