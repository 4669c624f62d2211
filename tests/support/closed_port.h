#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QString>

// A loopback TCP port on which connections are refused for as long as this object lives: the
// port is bound but never listened on, so no other program can take it meanwhile (a fixed
// "closed" port number may well be someone's server).
class ClosedLoopbackPort {
  public:
    ClosedLoopbackPort() {
        _socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_socket < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(_socket, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            _port = ntohs(address.sin_port);
    }
    ~ClosedLoopbackPort() {
        if (_socket >= 0) ::close(_socket);
    }
    ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
    ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

    // 0 when no port could be had.
    quint16 port() const { return _port; }
    QString url(const QString& path = QString()) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path);
    }

  private:
    int _socket = -1;
    quint16 _port = 0;
};
