// A list of HTTP headers as the viewer sends them, in order (a later pair of the same name
// wins where the receiver keeps one), and the rule a header passes before it goes out.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A value that can go out as it is: no CR, LF or NUL to end the header early or add another.
bool isSafeHeaderValue(const QByteArray& value);
// A header with a name, and neither name nor value holding a CR, LF or NUL.
bool isSafeHeader(const QByteArray& name, const QByteArray& value);
