// Content types of served files, told by the requested name's extension (never by the
// stored file's name or its bytes), as the edge app server and the local pages' scheme
// give them to the web engine. Thread-safe: both answer off the GUI thread or often.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <QString>

class ContentTypes {
public:
    // "text/html" for "index.html", "application/octet-stream" for a name without a
    // known extension.
    QByteArray of(const QString& requestedName);

private:
    QMimeDatabase m_mimeDatabase;
    // By requested name: the database compiles a regular expression for every glob it
    // tries, which cost a third of a file request's time. The cache starts again when it
    // grows large.
    QMutex m_lock;
    QHash<QString, QByteArray> m_cached;
};
