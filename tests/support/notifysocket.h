// Stands in for the service manager's notification socket: a datagram socket in a
// temporary folder, found by the viewer through NOTIFY_SOCKET.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

class NotifySocket {
public:
    NotifySocket()
    {
        m_path = m_dir.filePath(QStringLiteral("notify"));
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(m_path).constData(), sizeof address.sun_path);
        m_bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isBound() const { return m_bound; }
    QString path() const { return m_path; }

    struct Datagram {
        std::chrono::steady_clock::time_point at;
        QString text;
    };

    // Every datagram that arrives within the period, with the time it came.
    std::vector<Datagram> receiveTimed(std::chrono::milliseconds period)
    {
        std::vector<Datagram> received;
        const auto end = std::chrono::steady_clock::now() + period;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return received;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0)
                received.push_back({std::chrono::steady_clock::now(), QString::fromUtf8(buffer, int(n))});
        }
    }

    // Every datagram that arrives within the period.
    QStringList receiveFor(std::chrono::milliseconds period)
    {
        QStringList texts;
        for (const Datagram& datagram : receiveTimed(period))
            texts << datagram.text;
        return texts;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace testsupport

