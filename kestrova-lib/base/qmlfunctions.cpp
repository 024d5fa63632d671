/*
 * Passes up to ten QVariant arguments to a method named at run time through
 * QMetaObject::invokeMethod, asking for a QVariant result only when the call runs at once on the
 * current thread.
 */
#include "base/qmlfunctions.h"

#include <QMetaObject>
#include <QThread>

namespace qmlfunctions {

QVariant callWith(QObject* object, const char* function, Qt::ConnectionType type, const QVariantList& arguments)
{
    QVariant result;
    if (!object)
        return result;
    // Unused slots stay default QGenericArguments, which mark the end of the arguments; any past
    // ten are dropped.
    QGenericArgument given[10];
    for (int i = 0; i < arguments.size() && i < 10; ++i)
        given[i] = Q_ARG(QVariant, arguments.at(i));
    // A queued call cannot carry a result back: asking for one would refuse the call.
    const bool runsHere = type == Qt::DirectConnection
                          || (type == Qt::AutoConnection && object->thread() == QThread::currentThread());
    const QGenericReturnArgument returned = runsHere ? Q_RETURN_ARG(QVariant, result) : QGenericReturnArgument();
    QMetaObject::invokeMethod(object, function, type, returned, given[0], given[1], given[2], given[3], given[4],
                              given[5], given[6], given[7], given[8], given[9]);
    return result;
}

} // namespace qmlfunctions
