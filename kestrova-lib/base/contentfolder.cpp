#include "base/contentfolder.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

QString ContentFolder::filePath(const QString& name) const
{
    return QDir(m_path).filePath(name);
}

QString ContentFolder::readSetting(const QString& fileName) const
{
    QFile file(filePath(fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QTextStream(&file).readAll().trimmed();
}
