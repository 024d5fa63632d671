/*
 * Walks every QQuickItem in root's QObject tree and keeps those with clip set. For each, it sums
 * its rotation with every ancestor item's and reports it unless that sum lies within 1e-6 of a
 * multiple of 90.
 */
#include "media/turnedclips.h"

#include <QQuickItem>

#include <cmath>

QStringList turnedClips(const QObject* root)
{
    QStringList found;
    if (!root)
        return found;
    for (const QQuickItem* item : root->findChildren<QQuickItem*>()) {
        if (!item->clip())
            continue;
        double turn = 0;
        for (const QQuickItem* up = item; up; up = up->parentItem())
            turn += up->rotation();
        // E.g. a turn of -450 gives fmod 0 and is skipped; a turn of 30 gives 30 and is reported.
        const double offQuarter = std::fmod(std::abs(turn), 90.0);
        if (offQuarter < 1e-6 || 90.0 - offQuarter < 1e-6)
            continue;
        QString name = item->objectName();
        if (name.isEmpty()) {
            // A type written in QML is named as in its document, not "Layer_QMLTYPE_3".
            name = QString::fromLatin1(item->metaObject()->className());
            const int suffix = name.indexOf(QLatin1String("_QML"));
            if (suffix > 0)
                name.truncate(suffix);
        }
        found << QStringLiteral("%1 (turned %2°)").arg(name).arg(turn);
    }
    return found;
}
