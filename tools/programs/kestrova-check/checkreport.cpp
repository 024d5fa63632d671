/*
 * Collects the problems and per-asset details the content checker finds and renders them as a text
 * report or a JSON object. exitCode gives the worst severity seen: kPlays with no problems,
 * kWarnings with warnings only, kBroken once any error is there. text and json both list problems
 * in the order they were added.
 */
#include "checkreport.h"

#include <QJsonArray>

void CheckReport::add(CheckProblem::Severity severity, const QString& file, int line, const QString& message)
{
    m_problems.push_back(CheckProblem{severity, file, line, message});
}

int CheckReport::exitCode() const
{
    int code = kPlays;
    // max only ever raises the code, so a warning after an error still leaves kBroken.
    for (const CheckProblem& problem : m_problems)
        code = std::max(code, problem.severity == CheckProblem::Error ? kBroken : kWarnings);
    return code;
}

QString CheckReport::text() const
{
    QString out;
    int errors = 0;
    int warnings = 0;
    for (const CheckProblem& problem : m_problems) {
        QString place = problem.file;
        if (!place.isEmpty() && problem.line > 0)
            place += QStringLiteral(":%1").arg(problem.line);
        if (!place.isEmpty())
            place += QStringLiteral(": ");
        const bool error = problem.severity == CheckProblem::Error;
        (error ? errors : warnings)++;
        out += place + (error ? QStringLiteral("error: ") : QStringLiteral("warning: ")) + problem.message
            + QLatin1Char('\n');
    }
    // Any error decides the verdict before warnings are looked at.
    const char* verdict = errors ? "will not play as meant" : warnings ? "plays, with warnings" : "plays";
    out += QStringLiteral("%1 error(s), %2 warning(s): %3\n").arg(errors).arg(warnings).arg(QLatin1String(verdict));
    return out;
}

QJsonObject CheckReport::json() const
{
    QJsonArray problems;
    for (const CheckProblem& problem : m_problems) {
        QJsonObject entry{
            {QStringLiteral("severity"),
             problem.severity == CheckProblem::Error ? QStringLiteral("error") : QStringLiteral("warning")},
            {QStringLiteral("message"), problem.message},
        };
        // File and line keys are left out when unknown rather than written as "" or 0.
        if (!problem.file.isEmpty())
            entry.insert(QStringLiteral("file"), problem.file);
        if (problem.line > 0)
            entry.insert(QStringLiteral("line"), problem.line);
        problems.append(entry);
    }
    QJsonArray assets;
    for (const QJsonObject& detail : m_details)
        assets.append(detail);
    return QJsonObject{
        {QStringLiteral("exitCode"), exitCode()},
        {QStringLiteral("problems"), problems},
        {QStringLiteral("assets"), assets},
    };
}
