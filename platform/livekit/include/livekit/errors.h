#pragma once

#include <stdexcept>
#include <string>

#include <QString>

namespace livekit {

// Every failure the media layer reports to its caller (connection, capture, publishing,
// device switches). The text is meant for a log line.
class LiveKitException : public std::runtime_error {
  public:
    // What failed, so a user can be told whether the server, the sound system or the
    // microphone is at fault.
    // `unavailable`: this session cannot do it at all (a screen share on Wayland).
    enum class Cause { other, server, soundSystem, microphone, unavailable };
    explicit LiveKitException(const QString& message, Cause cause = Cause::other)
        : std::runtime_error(message.toStdString()), _cause(cause) {}
    QString message() const { return QString::fromStdString(what()); }
    Cause cause() const { return _cause; }

  private:
    Cause _cause;
};

}  // namespace livekit
