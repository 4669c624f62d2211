#pragma once

#include <QString>
#include <stdexcept>

namespace signalr {

// Every failure the client reports: a failed start, a refused negotiation, a hub error
// reply, an invocation cut off by a closed connection.
class HubException : public std::runtime_error {
  public:
    explicit HubException(const QString& message, int statusCode = 0)
        : std::runtime_error(message.toStdString()), _message(message), _statusCode(statusCode) {}

    QString message() const { return _message; }
    // The HTTP status that caused the failure, or 0 when there was none.
    int statusCode() const { return _statusCode; }

  private:
    QString _message;
    int _statusCode;
};

}  // namespace signalr
