// libFuzzer target: the JSON hub protocol. The input is a byte stream from the server: the
// record buffer must hand out the same records whatever the frame boundaries, the first record
// is read as the handshake reply and the rest as messages, and messages this client writes
// read back as they were.
#include <signalr/hub_exception.h>
#include <signalr/json_hub_protocol.h>

#include <QJsonDocument>
#include <cstdio>
#include <cstdlib>

using namespace signalr;

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// Every record of `frames`, or none when the buffer refused the stream.
std::optional<QList<QByteArray>> records(const QList<QByteArray>& frames) {
    RecordBuffer buffer;
    QList<QByteArray> out;
    try {
        for (const QByteArray& frame : frames) {
            buffer.append(frame);
            while (auto record = buffer.next()) out << *record;
        }
    } catch (const HubException&) {
        return std::nullopt;
    }
    return out;
}

void writtenMessagesReadBack(const HubMessage& message) {
    if (message.type == MessageType::Invocation) {
        QByteArray written = JsonHubProtocol::writeInvocation(message.target, message.arguments,
                                                              message.invocationId);
        written.chop(1);
        const auto back = JsonHubProtocol::parseMessage(written);
        require(back && back->type == MessageType::Invocation, "an invocation reads back");
        require(back->target == message.target && back->invocationId == message.invocationId,
                "an invocation keeps its target and id");
        require(back->arguments == message.arguments, "an invocation keeps its arguments");
    } else if (message.type == MessageType::Completion) {
        QByteArray written =
            JsonHubProtocol::writeCompletion(message.invocationId, message.error, message.result);
        written.chop(1);
        const auto back = JsonHubProtocol::parseMessage(written);
        require(back && back->type == MessageType::Completion, "a completion reads back");
        require(back->invocationId == message.invocationId && back->error == message.error,
                "a completion keeps its id and error");
        require(back->result == message.result, "a completion keeps its result");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    // Frames cut at sizes taken from the stream itself, so the fuzzer explores the cuts.
    QList<QByteArray> frames;
    for (qsizetype at = 0, i = 0; at < stream.size(); ++i) {
        const qsizetype length = 1 + uint8_t(stream.at(i % stream.size())) % 17;
        frames << stream.mid(at, length);
        at += length;
    }
    const auto whole = records({stream});
    const auto cut = records(frames);
    require(whole.has_value() == cut.has_value(), "frame boundaries do not change a refusal");
    if (!whole) return 0;
    require(*whole == *cut, "frame boundaries do not change the records");

    for (qsizetype i = 0; i < whole->size(); ++i) {
        try {
            if (i == 0) {
                JsonHubProtocol::parseHandshakeResponse(whole->at(0));
            } else if (const auto message = JsonHubProtocol::parseMessage(whole->at(i))) {
                writtenMessagesReadBack(*message);
            }
        } catch (const HubException&) {
        }
    }
    return 0;
}
