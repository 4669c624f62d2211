#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <algorithm>
#include <optional>

namespace signalr {

enum class MessageType {
    Invocation = 1,
    StreamItem = 2,
    Completion = 3,
    StreamInvocation = 4,
    CancelInvocation = 5,
    Ping = 6,
    Close = 7,
};

// One decoded hub message; only the fields of its type are meaningful.
struct HubMessage {
    MessageType type = MessageType::Ping;
    QString invocationId;  // Invocation (may be empty), Completion
    QString target;        // Invocation
    QJsonArray arguments;  // Invocation
    // Completion: the result when one was sent (null included); Undefined when none.
    QJsonValue result = QJsonValue(QJsonValue::Undefined);
    std::optional<QString> error;  // Completion, Close
    bool allowReconnect = false;   // Close
};

// The JSON hub protocol, version 1: each record is a JSON text followed by 0x1E.
namespace JsonHubProtocol {

inline constexpr char RecordSeparator = '\x1e';

QByteArray handshakeRequest();
// Reads the handshake reply record (separator removed). Returns the server's error, if it
// sent one. Throws HubException when the record is not a handshake reply.
std::optional<QString> parseHandshakeResponse(const QByteArray& record);

// Reads one record (separator removed). Returns nothing for message types this client
// does not handle. Throws HubException for an invalid message.
std::optional<HubMessage> parseMessage(const QByteArray& record);

QByteArray writeInvocation(const QString& target, const QJsonArray& arguments,
                           const QString& invocationId = QString());
QByteArray writeCompletion(const QString& invocationId, const std::optional<QString>& error,
                           const QJsonValue& result = QJsonValue(QJsonValue::Undefined));
QByteArray writePing();
QByteArray writeClose();

}  // namespace JsonHubProtocol

// Collects payloads and hands out whole records, whatever the frame boundaries were.
class RecordBuffer {
  public:
    // No record may be larger: a peer that never sends a separator must not fill memory. The
    // largest real record is a presence sync, a map of user id (a UUID) to status: at most 54
    // bytes a user ("donotdisturb"), so 300 000 users need 16.2 MB; the bound leaves half again.
    static constexpr qsizetype maxRecordBytes = 24 * 1024 * 1024;

    void append(const QByteArray& data) { _data.append(data); }
    // The next whole record without its separator, or nothing until one is complete.
    std::optional<QByteArray> next();
    void clear() {
        _data.clear();
        _start = 0;
        _scanned = 0;
    }
    bool isEmpty() const { return _start >= _data.size(); }
    // The bytes of the record still being received.
    qsizetype pendingSize() const { return _data.size() - _start; }
    // Its first bytes, at most `bytes` of them.
    QByteArrayView pendingHead(qsizetype bytes) const {
        return QByteArrayView(_data).sliced(_start, std::min(bytes, pendingSize()));
    }

  private:
    QByteArray _data;
    qsizetype _start = 0;    // where the next record begins
    qsizetype _scanned = 0;  // searched up to here without finding a separator
};

}  // namespace signalr
