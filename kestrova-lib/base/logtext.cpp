/*
 * Escapes control characters and backslashes so outside text stays on one log line, and cuts long
 * text to kMaxLoggedArgument characters before escaping, adding the original length.
 */
#include "base/logtext.h"

QString escapedForLog(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\\')
            escaped += QLatin1String("\\\\");
        else if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            escaped += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            escaped += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

QString cutForLog(const QString& text)
{
    if (text.size() <= kMaxLoggedArgument)
        return escapedForLog(text);
    int keep = kMaxLoggedArgument;
    // Cutting inside a surrogate pair would leave a lone high surrogate; e.g. if index 199 holds
    // one, only 199 characters are kept.
    if (text.at(keep - 1).isHighSurrogate()) // never half a character
        --keep;
    return escapedForLog(text.left(keep)) + QStringLiteral("\u2026 (%1 characters)").arg(text.size());
}
