// What the two token managers share: where the public services are, how long a token
// request may take, how form bodies are written and what a token answer must hold.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <optional>

class QUrl;
struct TokenAnswer;

struct TokenServices {
    // Public addresses of the Power BI REST service and web application. Only the code
    // that builds the server can change them (tests point them at 127.0.0.1).
    QString powerBiApi = QStringLiteral("https://api.powerbi.com");
    QString powerBiWeb = QStringLiteral("https://app.powerbi.com");
    // A request without a complete answer by then is aborted and the flow fails, so
    // every flow ends.
    std::chrono::milliseconds timeout{30000};
};

namespace tokenrequest {

// An application/x-www-form-urlencoded body: every name and value percent-encoded
// (only RFC 3986 unreserved characters stay), so "+" arrives as "+" and a space as %20.
QByteArray formBody(const QList<QPair<QString, QString>>& fields);

// The token in a JSON object answer under `member`: a non-empty string that can travel
// in an HTTP header (no CR, LF or NUL). Anything else is no token.
std::optional<QString> tokenFromAnswer(const QByteArray& body, const QString& member);

// The token of a finished exchange: its answer's `member` when the exchange succeeded and
// the answer holds a usable token (see tokenFromAnswer).
std::optional<QString> tokenFromExchange(const TokenAnswer& answer, const QString& member);

// A path segment for a service URL, percent-encoded so that a setting cannot add
// segments, a query or a fragment.
QString pathSegment(const QString& value);

// Why a finished exchange gave no token: its network error, the time-out, or (after a
// successful exchange) the missing token.
QString failureReason(const TokenAnswer& answer);

// Whether a token request may go to url: client secrets and tokens travel only over
// https://, or over plain http:// to this machine's own loopback interface.
bool mayCarrySecrets(const QUrl& url);
// The failure text for a refused address: what gave it (a setting's name) and the app.
QString refusedAddress(const QString& source, const QString& appName);

} // namespace tokenrequest
