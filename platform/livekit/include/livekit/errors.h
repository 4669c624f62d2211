#pragma once

#include <stdexcept>
#include <string>

#include <QString>

namespace livekit {

// Every failure the media layer reports to its caller (connection, capture, publishing,
// device switches). The text is meant for a log line.
class LiveKitException : public std::runtime_error {
  public:
    explicit LiveKitException(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

}  // namespace livekit
