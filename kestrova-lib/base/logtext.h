// Outside text (request paths, service answers, page console messages) made safe for one
// log line.
#pragma once

#include <QString>

// Control characters (C0, DEL, C1, the Unicode line and paragraph separators) and the
// backslash are written as escapes, so the text cannot end a log line or forge the next.
QString escapedForLog(const QString& text);
