// Says in the log, at start and once a minute while it lasts, that the content folder or
// its playlist.json is not there. Nothing plays meanwhile (the idle image stays), and a
// content sync may create the folder later: the playlist watcher picks it up then.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class MissingContentReport : public QObject {
    Q_OBJECT
public:
    explicit MissingContentReport(const QString& contentPath,
                                  std::chrono::milliseconds interval = std::chrono::minutes(1),
                                  QObject* parent = nullptr);

    // Looks now: an ERROR naming the path when something is missing, repeated every
    // interval until a look finds everything there. True while something is missing.
    bool check();

private:
    // The timer's look: logs again while something is missing, stops once all is there.
    void repeat();
    static void log(const QString& missing);

    QString m_contentPath;
    QTimer m_repeat;
};
