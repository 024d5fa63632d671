// Serves pages kept in the content folder, and the files they load, under a scheme of the
// viewer's own instead of file://. The web engine would open a file:// path itself, some
// time after a check of where it leads: a link swapped in between leads out of the folder.
// Here the file is opened once, beneath the folder (no "..", no link leading out, on any
// component), checked on the open descriptor to be a regular file, and that descriptor is
// what the page gets, read on the engine's IO thread as the page consumes it.
//
// Only pages of this scheme may load its files (the scheme is a local one that network
// pages may not reach, and the handler refuses requests they start), and a page of this
// scheme loads no file:// URL at all.
#pragma once

#include "base/contenttypes.h"
#include "base/logbudget.h"

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class ContentSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    // contentFolder: the presentation's folder, the only files served.
    explicit ContentSchemeHandler(const QString& contentFolder, QObject* parent = nullptr);

    // "kestrova-content".
    static QByteArray scheme();
    // Makes the scheme known to the web engine; once, before QtWebEngine::initialize().
    static void registerScheme();

    // The URL of this scheme for a file:// URL inside the content folder (query and
    // fragment kept), or an empty one for any other URL. Only the path's text is looked
    // at: whether the file may be read is decided when it is opened.
    static QUrl toSchemeUrl(const QString& contentFolder, const QUrl& url);
    // The path below the content folder that a URL of this scheme names ("" for none).
    static QString relativePath(const QUrl& url);
    // Whether a request started by `initiator` may get files of this scheme: one the
    // viewer starts (no initiator) or one a page of this scheme starts.
    static bool mayServe(const QUrl& initiator);

    // The file's descriptor, opened beneath `contentFolder` for `url`, or -1 with the
    // reason in `error`. Never blocks (a FIFO or device is refused unopened for reading).
    static int open(const QString& contentFolder, const QUrl& url, QString* error);

    // Called on the GUI thread by the web engine.
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    static constexpr int kRefusalLinesPerMinute = 20;
    QString m_contentFolder;
    ContentTypes m_contentTypes;
    LogBudget m_refusalLines{kRefusalLinesPerMinute};
};
