#include "base/devicefacts.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace devicefacts {

namespace {

// A small file of the firmware's, without the NUL a device-tree string ends with and
// without surrounding white space; empty when it is missing.
QString readFact(const QDir& root, const QString& relativePath)
{
    QFile file(root.filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.read(4096);
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return QString::fromUtf8(text).trimmed();
}

// What board makers leave in the DMI fields when they fill in nothing.
bool isPlaceholder(const QString& value)
{
    static const QStringList placeholders{
        QStringLiteral("To be filled by O.E.M."), QStringLiteral("To Be Filled By O.E.M."),
        QStringLiteral("Default string"),        QStringLiteral("System manufacturer"),
        QStringLiteral("System Product Name"),   QStringLiteral("Not Specified"),
        QStringLiteral("Not Applicable"),        QStringLiteral("O.E.M."),
        QStringLiteral("OEM"),                   QStringLiteral("None"),
    };
    return placeholders.contains(value, Qt::CaseInsensitive);
}

QString readDmiField(const QDir& root, const QString& name)
{
    const QString value = readFact(root, QStringLiteral("sys/class/dmi/id/") + name);
    return isPlaceholder(value) ? QString() : value;
}

} // namespace

QString readHardware(const QString& root)
{
    const QDir dir(root);
    for (const QString& path : {QStringLiteral("proc/device-tree/model"),
                                QStringLiteral("sys/firmware/devicetree/base/model")}) {
        const QString model = readFact(dir, path);
        if (!model.isEmpty())
            return model;
    }
    QStringList dmi{readDmiField(dir, QStringLiteral("sys_vendor")), readDmiField(dir, QStringLiteral("product_name"))};
    dmi.removeAll(QString());
    if (!dmi.isEmpty())
        return dmi.join(QLatin1Char(' '));
    return QStringLiteral("unknown");
}

QString hardware()
{
    static const QString value = readHardware();
    return value;
}

QString programVersion()
{
    return QStringLiteral(KESTROVA_VERSION);
}

} // namespace devicefacts
