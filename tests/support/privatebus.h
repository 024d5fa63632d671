// A dbus-daemon of the test's own, standing in for the system bus, and the command-line
// clients (gdbus, busctl) that talk to it as other programs on a device would.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

namespace testsupport {

class PrivateBus {
public:
    // The stock system bus policy (no names owned, no calls made without a policy that
    // allows them) plus the given policy files' contents.
    explicit PrivateBus(const QList<QByteArray>& policies = {});
    // Stops the daemon.
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString errorString() const { return m_error; }
    // For DBUS_SYSTEM_BUS_ADDRESS and the clients' --address.
    QString address() const { return m_address; }
    // The socket alone, as a device's system bus address is given: without the daemon's
    // id, so that it stays valid across restart().
    QString socketAddress() const;
    // Kills the daemon, as a crash would, and starts a new one on the same socket: every
    // connection is gone, socketAddress() stays the same. Whether the new one runs.
    bool restart();

private:
    // Starts the daemon on the written configuration and reads its address.
    bool startDaemon();
    QString socketPath() const;

    QTemporaryDir m_dir;
    QString m_configPath;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

// The project's policy for the viewer's name with its user and group replaced, so that a
// test can play both with the accounts it has.
QByteArray viewerPolicy(const QString& policyFile, const QString& owner, const QString& callerGroup);

struct ClientResult {
    int exitCode = -1; // -1: did not run or did not finish
    QString out;
    QString err;
};

// Runs a client to its end while this thread's event loop keeps running, so that the
// called object may live in this very process. With runAs set, the client runs as that
// account (its own primary group, no supplementary groups).
ClientResult runClient(const QString& program, const QStringList& arguments, const QString& runAs = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// gdbus call on the viewer's object and interface; method is the bare name.
ClientResult gdbusCall(const QString& address, const QString& method, const QStringList& arguments = {},
                       const QString& runAs = {});
// busctl call on the viewer's object and interface: signature and values as busctl takes them.
ClientResult busctlCall(const QString& address, const QString& method, const QStringList& signatureAndValues = {},
                        const QString& runAs = {});

// The first value of a gdbus answer such as ('1920x1080',) or (true,).
QString gdbusValue(const ClientResult& result);
// The value of a busctl answer such as s "1920x1080" or i 12.
QString busctlValue(const ClientResult& result);
// The picture a takeScreenshot answer carries; null when it is not base64 of a JPEG.
QImage decodeJpeg(const QString& base64);

} // namespace testsupport
