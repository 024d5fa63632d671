// Token requests on a network thread of their own. Making a process's first network access
// manager asks the system's network manager service for its state over the bus and waits
// for the answers (for many seconds when the service hangs): that wait must never hold the
// GUI thread, so the GUI thread never makes or calls a network access manager.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QThread;
class QTimer;
class TokenNetworkWorker;

// What came of one token request, as plain values.
struct TokenAnswer {
    bool succeeded = false; // an HTTP answer without an error status
    int status = 0;         // HTTP status code; 0 when no HTTP answer came
    QByteArray body;        // the answer's body, also of an error status
    QString failure;        // why it did not succeed; never names the endpoint
};
Q_DECLARE_METATYPE(TokenAnswer)

class TokenNetwork : public QObject {
    Q_OBJECT
public:
    explicit TokenNetwork(QObject* parent = nullptr);
    // Stops the network thread. One still held up by the bus after a short wait is left to
    // end with the process, so neither this nor the program's exit waits on the bus.
    ~TokenNetwork() override;

    // POSTs body on the network thread (started on first use). `done` runs once on this
    // object's thread: with the answer, or with a time-out failure when the whole exchange
    // has not ended within timeout, whatever holds the network thread up.
    void post(const QNetworkRequest& request, const QByteArray& body, std::chrono::milliseconds timeout,
              std::function<void(const TokenAnswer&)> done);

private:
    void onAnswered(quint64 id, const TokenAnswer& answer);
    void onTimedOut(quint64 id);

    struct Pending {
        QTimer* deadline = nullptr;
        std::function<void(const TokenAnswer&)> done;
    };
    QThread* m_thread = nullptr;
    TokenNetworkWorker* m_worker = nullptr; // lives on m_thread
    QHash<quint64, Pending> m_pending;
    quint64 m_nextId = 1;
};
