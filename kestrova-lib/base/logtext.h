// Outside text (request paths, service answers, page console messages) made safe for one
// log line.
#pragma once

#include <QString>

// Control characters (C0, DEL, C1, the Unicode line and paragraph separators) and the
// backslash are written as escapes, so the text cannot end a log line or forge the next.
QString escapedForLog(const QString& text);

// Longest argument a log line quotes: a caller's or a playlist's text (a predicate
// definition, a notification type) of any size costs a line of bounded length.
constexpr int kMaxLoggedArgument = 200;

// The text as escapedForLog writes it, cut to its first kMaxLoggedArgument characters; a
// cut text ends in "…" and says how long it was.
QString cutForLog(const QString& text);
