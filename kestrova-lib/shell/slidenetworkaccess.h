// The network access of the QML engine, which slide documents use for XMLHttpRequest and
// for pictures by URL. Slides run with the viewer's rights, so what they may reach is
// held to what a page may: files of the content folder only, read and never written, and
// anything else but the edge apps' server, whose app scripts carry the apps' secrets and
// are meant for the apps' own pages. A file is opened beneath the content folder
// (safefile::openBeneath), so the file checked is the file read; a refused request ends
// with an error reply and a WARNING naming its URL.
#pragma once

#include "base/logbudget.h"

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>
#include <QString>
#include <QUrl>

#include <memory>

class SlideNetworkAccess : public QNetworkAccessManager {
    Q_OBJECT
public:
    // What becomes of one request.
    struct Rule {
        enum Kind { PassOn, ServeFile, Refuse };
        Kind kind = Refuse;
        // ServeFile: the file's path relative to the content folder.
        QString relative;
        // Refuse: why, for the log.
        QString reason;
    };

    // The largest file a slide reads in one request: the reply is held in memory whole.
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    // edgePort: the edge apps' server's port, 0 when it does not run. `refusals` is shared
    // by the engine's managers, so a slide that retries in a loop cannot fill the log.
    SlideNetworkAccess(const QString& contentFolder, int edgePort, std::shared_ptr<LogBudget> refusals,
                       QObject* parent = nullptr);

    // The decision, free of I/O: a file URL inside the content folder is served when it is
    // read (GET), any other file URL or a write to one is refused; a request to the edge
    // apps' port is refused whatever host names it (localhost, 127.1, 0.0.0.0 reach it as
    // well); everything else goes on as the engine asked.
    static Rule rule(const QString& contentFolder, int edgePort, Operation operation, const QUrl& url);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    QNetworkReply* serveFile(Operation operation, const QNetworkRequest& request, const QString& relative);
    QNetworkReply* refuse(Operation operation, const QNetworkRequest& request, const QString& reason);

    const QString m_contentFolder;
    const int m_edgePort;
    std::shared_ptr<LogBudget> m_refusals;
};

// Gives the QML engine a SlideNetworkAccess for each of its threads (the engine asks from
// its loader threads as well as from the GUI thread).
class SlideNetworkAccessFactory : public QQmlNetworkAccessManagerFactory {
public:
    SlideNetworkAccessFactory(const QString& contentFolder, int edgePort);
    QNetworkAccessManager* create(QObject* parent) override;

private:
    const QString m_contentFolder;
    const int m_edgePort;
    const std::shared_ptr<LogBudget> m_refusals;
};
