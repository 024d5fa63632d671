#include "edge-apps/loopback.h"

#include <QStringList>

namespace {

// Four decimal parts of 0 to 255, the first 127: the whole 127.0.0.0/8 block.
bool isLoopbackIpv4(const QString& host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        const int value = part.toInt();
        if (value > 255 || (i == 0 && value != 127))
            return false;
    }
    return true;
}

} // namespace

bool isLoopbackHost(const QString& host)
{
    const QString lower = host.toLower();
    return lower == QLatin1String("localhost") || lower == QLatin1String("::1") || lower == QLatin1String("[::1]")
        || isLoopbackIpv4(lower);
}
