// What the content checker found: problems with their place, and the exit status they add
// up to.
#pragma once

#include <QJsonObject>
#include <QString>

#include <vector>

struct CheckProblem {
    enum Severity { Warning, Error };
    Severity severity = Error;
    QString file; // relative to the content folder; empty when the problem has no file
    int line = 0; // 0 when unknown
    QString message;
};

class CheckReport {
public:
    // Exit statuses: the content plays, plays with warnings, or will not play as meant.
    static constexpr int kPlays = 0;
    static constexpr int kWarnings = 1;
    static constexpr int kBroken = 2;

    void warn(const QString& file, int line, const QString& message) { add(CheckProblem::Warning, file, line, message); }
    void error(const QString& file, int line, const QString& message) { add(CheckProblem::Error, file, line, message); }
    void add(CheckProblem::Severity severity, const QString& file, int line, const QString& message);

    // Facts worth a line in the JSON output (media details and the like), by asset.
    void addDetail(const QJsonObject& detail) { m_details.push_back(detail); }

    const std::vector<CheckProblem>& problems() const { return m_problems; }
    int exitCode() const;

    // "slides/news.qml:12: error: ..." one line each, then a summary line.
    QString text() const;
    QJsonObject json() const;

private:
    std::vector<CheckProblem> m_problems;
    std::vector<QJsonObject> m_details;
};
