/*
 * Encodes and decodes the SignalR JSON hub protocol, in which each message is one compact JSON
 * object followed by JsonHubProtocol::RecordSeparator. The write functions build records for
 * outgoing invocations, completions, pings and close. parseHandshakeResponse and parseMessage
 * check incoming records, throw HubException on malformed input and return std::nullopt for
 * message types this client does not handle. RecordBuffer::next cuts buffered bytes into such
 * records, returning one record per call without its separator, and nothing while the separator
 * has not yet arrived.
 */
#include "signalr/json_hub_protocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>
#include <limits>

#include "signalr/hub_exception.h"

namespace signalr {
namespace {

// The separator is appended after serialising, so it lies outside the JSON text; the parse
// functions expect records with it already removed, as RecordBuffer::next returns them.
QByteArray record(const QJsonObject& object) {
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    bytes.append(JsonHubProtocol::RecordSeparator);
    return bytes;
}

// Both a syntax error and valid JSON whose root is not an object, such as an array, are rejected,
// so callers can read fields without checking the root type.
QJsonObject parseObject(const QByteArray& record) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(record, &error);
    if (error.error != QJsonParseError::NoError)
        throw HubException(QStringLiteral("Invalid JSON in hub message: ") + error.errorString());
    if (!document.isObject())
        throw HubException(QStringLiteral("Invalid hub message: not a JSON object."));
    return document.object();
}

// Absent and null both mean no value; any other non-string type throws with the message kind in
// the text, e.g. "invocationId": 5 in a Completion.
std::optional<QString> optionalString(const QJsonObject& object, const QString& key,
                                      const char* what) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString())
        throw HubException(QStringLiteral("Invalid payload for %1 message: '%2' must be a string.")
                               .arg(QLatin1String(what), key));
    return value.toString();
}

}  // namespace

QByteArray JsonHubProtocol::handshakeRequest() {
    // Written by hand: the key order is the one every server documents.
    QByteArray bytes = QByteArrayLiteral("{\"protocol\":\"json\",\"version\":1}");
    bytes.append(RecordSeparator);
    return bytes;
}

// Returns the server's error text if it refused the handshake, or std::nullopt on success; parse
// failures are rethrown with a handshake prefix.
std::optional<QString> JsonHubProtocol::parseHandshakeResponse(const QByteArray& record) {
    QJsonObject object;
    try {
        object = parseObject(record);
    } catch (const HubException& e) {
        throw HubException(QStringLiteral("Error parsing handshake response: ") + e.message());
    }
    // A record carrying a type field is an ordinary hub message, which must not arrive before the
    // handshake reply.
    if (object.contains(QStringLiteral("type")))
        throw HubException(QStringLiteral("Expected a handshake response from the server."));
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (error.isString()) return error.toString();
    if (!error.isUndefined() && !error.isNull())
        throw HubException(
            QStringLiteral("Error parsing handshake response: 'error' must be a string."));
    return std::nullopt;
}

std::optional<HubMessage> JsonHubProtocol::parseMessage(const QByteArray& record) {
    const QJsonObject object = parseObject(record);
    const QJsonValue typeValue = object.value(QStringLiteral("type"));
    // QJsonValue holds every JSON number as a double, so the type is checked as a number and then
    // for being whole: 1.5 throws, while 1.0 becomes 1.
    if (!typeValue.isDouble())
        throw HubException(QStringLiteral("Invalid payload: the message has no type."));
    const double typeNumber = typeValue.toDouble();
    if (typeNumber != std::trunc(typeNumber))
        throw HubException(QStringLiteral("Invalid payload: the message type is not an integer."));
    // Range first: casting a number an int cannot hold is undefined. Such a type is unknown.
    if (typeNumber < 0 || typeNumber > std::numeric_limits<int>::max()) return std::nullopt;
    const int type = static_cast<int>(typeNumber);

    HubMessage message;
    switch (type) {
        case int(MessageType::Invocation): {
            message.type = MessageType::Invocation;
            const QJsonValue target = object.value(QStringLiteral("target"));
            if (!target.isString() || target.toString().isEmpty())
                throw HubException(
                    QStringLiteral("Invalid payload for Invocation message: no target."));
            message.target = target.toString();
            // An absent or null invocationId becomes an empty string, the same value that
            // writeInvocation treats as having no id.
            message.invocationId =
                optionalString(object, QStringLiteral("invocationId"), "Invocation")
                    .value_or(QString());
            // Missing or null arguments leave message.arguments at its default; only a present
            // value that is not an array is rejected.
            const QJsonValue arguments = object.value(QStringLiteral("arguments"));
            if (arguments.isArray()) {
                message.arguments = arguments.toArray();
            } else if (!arguments.isUndefined() && !arguments.isNull()) {
                throw HubException(QStringLiteral(
                    "Invalid payload for Invocation message: 'arguments' must be an array."));
            }
            return message;
        }
        case int(MessageType::Completion): {
            message.type = MessageType::Completion;
            const auto id = optionalString(object, QStringLiteral("invocationId"), "Completion");
            // A completion must name the invocation it answers, and an empty string counts as
            // missing.
            if (!id || id->isEmpty())
                throw HubException(
                    QStringLiteral("Invalid payload for Completion message: no invocationId."));
            message.invocationId = *id;
            message.error = optionalString(object, QStringLiteral("error"), "Completion");
            // contains is used rather than value, so an explicit "result": null is kept as a null
            // result and differs from a completion with no result at all.
            const bool hasResult = object.contains(QStringLiteral("result"));
            if (hasResult && message.error)
                throw HubException(QStringLiteral(
                    "Invalid payload for Completion message: both result and error."));
            if (hasResult) message.result = object.value(QStringLiteral("result"));
            return message;
        }
        case int(MessageType::Ping):
            message.type = MessageType::Ping;
            return message;
        case int(MessageType::Close):
            message.type = MessageType::Close;
            message.error = optionalString(object, QStringLiteral("error"), "Close");
            // allowReconnect is false when the key is absent or is not a boolean.
            message.allowReconnect = object.value(QStringLiteral("allowReconnect")).toBool(false);
            return message;
        default:
            // Streams are never started by this client, and newer types are not known yet.
            return std::nullopt;
    }
}

QByteArray JsonHubProtocol::writeInvocation(const QString& target, const QJsonArray& arguments,
                                            const QString& invocationId) {
    // The invocationId key is written only for a non-empty id, so an empty id leaves it out of the
    // record entirely.
    QJsonObject object{{QStringLiteral("type"), int(MessageType::Invocation)},
                       {QStringLiteral("target"), target},
                       {QStringLiteral("arguments"), arguments}};
    if (!invocationId.isEmpty()) object.insert(QStringLiteral("invocationId"), invocationId);
    return record(object);
}

QByteArray JsonHubProtocol::writeCompletion(const QString& invocationId,
                                            const std::optional<QString>& error,
                                            const QJsonValue& result) {
    QJsonObject object{{QStringLiteral("type"), int(MessageType::Completion)},
                       {QStringLiteral("invocationId"), invocationId}};
    // If an error is given, any result is ignored, so a written completion never carries both
    // keys, which parseMessage would reject; an undefined result with no error writes neither key.
    if (error) {
        object.insert(QStringLiteral("error"), *error);
    } else if (!result.isUndefined()) {
        object.insert(QStringLiteral("result"), result);
    }
    return record(object);
}

QByteArray JsonHubProtocol::writePing() {
    return record(QJsonObject{{QStringLiteral("type"), int(MessageType::Ping)}});
}

QByteArray JsonHubProtocol::writeClose() {
    return record(QJsonObject{{QStringLiteral("type"), int(MessageType::Close)}});
}

std::optional<QByteArray> RecordBuffer::next() {
    // Bytes before _scanned hold no separator, so each byte is searched once however many
    // frames a record arrives in.
    const qsizetype end = _data.indexOf(JsonHubProtocol::RecordSeparator, _scanned);
    // With no complete record, the consumed bytes before _start are dropped so the buffer holds
    // only the unfinished record, and _scanned marks where the next search resumes.
    if (end < 0) {
        if (_start > 0) {
            _data.remove(0, _start);
            _start = 0;
        }
        _scanned = _data.size();
        return std::nullopt;
    }
    // Example: _data holds "ab", a separator and "c", with _start 0; end is 2, "ab" is returned
    // and _start and _scanned become 3; the next call finds no separator, trims _data to "c" and
    // sets _scanned to 1.
    QByteArray record = _data.mid(_start, end - _start);
    _start = end + 1;
    _scanned = _start;
    // Once every byte has been handed out, clear() is called instead of keeping the consumed
    // bytes.
    if (_start >= _data.size()) clear();
    return record;
}

}  // namespace signalr
