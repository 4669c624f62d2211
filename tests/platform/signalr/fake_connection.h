/*
 * Test doubles for driving a SignalR hub connection without a network. FakeConnection stands in
 * for the transport: it records sends, stops and pause requests, and emits received and closed
 * when the test tells it to. ScriptedRetryPolicy answers reconnect questions from a fixed list.
 * HubFixture builds a hub connection on a virtual clock whose factory makes a new FakeConnection
 * for each start or reconnect, and it records the closed, reconnecting and reconnected callbacks.
 * A test calls connect first, which waits for the handshake request before answering it, and then
 * works on current(), the latest connection.
 */
#pragma once

#include <signalr/connection.h>
#include <signalr/hub_connection.h>
#include <signalr/hub_connection_builder.h>
#include <signalr/hub_exception.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QtTest>
#include <memory>
#include <vector>

#include "core/network/signalr_clock.h"
#include "support/async_test.h"
#include "support/virtual_clock.h"

namespace QTest {
// Lets QCOMPARE print a hub connection state by its name; qstrdup is used because QTest frees the
// returned string with delete[].
template <>
inline char* toString(const signalr::HubConnectionState& state) {
    return qstrdup(qPrintable(signalr::stateName(state)));
}
}  // namespace QTest

// A transport-level connection driven by the test: it records what the hub connection
// sends and delivers whatever the test makes the "server" say.
class FakeConnection final : public signalr::Connection {
    Q_OBJECT
  public:
    QCoro::Task<void> start() override {
        ++startCalls;
        // A non-empty startError throws before started is set, so a later end() on this connection
        // emits no closed signal.
        if (!startError.isEmpty()) throw signalr::HubException(startError);
        started = true;
        co_return;
    }
    QCoro::Task<void> send(QByteArray data) override {
        // After end, every send throws, as a dropped transport would.
        if (ended) throw signalr::HubException(QStringLiteral("fake connection ended"));
        sent << data;
        co_return;
    }
    QCoro::Task<void> stop(QString error) override {
        stopCalls << error;
        // Going through end means closed is emitted only if start succeeded, and only once even
        // when stop follows an end.
        end(error);
        co_return;
    }
    QString connectionId() const override { return id; }
    void setReceivePaused(bool paused) override { pauses << paused; }

    void receive(const QByteArray& data) { emit received(data); }
    // The connection ends as if the network dropped it.
    void end(const QString& error) {
        // A second end, or a stop after an end, changes nothing.
        if (ended) return;
        ended = true;
        if (started) emit closed(error);
    }
    // Records sent after the handshake, parsed.
    QList<QJsonObject> sentMessages() const {
        QList<QJsonObject> messages;
        for (const QByteArray& payload : sent) {
            // Payloads are split on the 0x1e record separator; records without a "type" field,
            // such as the handshake request or unparseable text, are left out.
            for (const QByteArray& record : payload.split('\x1e')) {
                if (record.isEmpty()) continue;
                const QJsonObject object = QJsonDocument::fromJson(record).object();
                if (object.contains(QStringLiteral("type"))) messages << object;
            }
        }
        return messages;
    }

    QString id = QStringLiteral("fake-id");
    QString startError;
    bool started = false;
    bool ended = false;
    int startCalls = 0;
    QList<QByteArray> sent;
    QStringList stopCalls;
    QList<bool> pauses;  // each pause and resume asked of it
};

// A recording retry policy: the given delays in turn, then none.
class ScriptedRetryPolicy final : public signalr::RetryPolicy {
  public:
    explicit ScriptedRetryPolicy(QList<qint64> delays) : delays(std::move(delays)) {}
    std::optional<qint64> nextRetryDelayInMilliseconds(
        const signalr::RetryContext& context) override {
        contexts.push_back(context);
        // With delays {0, 2000}, retry counts 0 and 1 get 0 and 2000 ms and count 2 gets nullopt;
        // every call is recorded in contexts, including the last.
        if (context.previousRetryCount >= delays.size()) return std::nullopt;
        return delays.at(context.previousRetryCount);
    }
    QList<qint64> delays;
    std::vector<signalr::RetryContext> contexts;
};

// A hub connection over fake connections on a virtual clock.
struct HubFixture {
    explicit HubFixture(std::shared_ptr<signalr::RetryPolicy> policy = {}) {
        hub = signalr::HubConnectionBuilder()
                  .withConnectionFactory([this] {
                      auto connection = std::make_shared<FakeConnection>();
                      // Ids count up from fake-1 in creation order, so a test can tell which
                      // connection a reconnect used.
                      connection->id = QStringLiteral("fake-%1").arg(connections.size() + 1);
                      // Each queued error is used by exactly one new connection, in order, making
                      // that start fail.
                      if (!nextStartErrors.isEmpty())
                          connection->startError = nextStartErrors.takeFirst();
                      connections.push_back(connection);
                      return connection;
                  })
                  .withAutomaticReconnect(std::move(policy))
                  .withClock(std::make_shared<SignalRClock>(clock))
                  .build();
        hub->onClosed([this](const std::optional<QString>& error) {
            closedErrors << error.value_or(QStringLiteral("<none>"));
        });
        hub->onReconnecting([this](const std::optional<QString>& error) {
            reconnectingErrors << error.value_or(QStringLiteral("<none>"));
        });
        hub->onReconnected(
            [this](const std::optional<QString>& id) { reconnectedIds << id.value_or(QString()); });
    }

    // connections must not be empty.
    FakeConnection& current() { return *connections.back(); }

    // Starts and answers the handshake with the given reply.
    void connect(const QByteArray& handshakeReply = QByteArrayLiteral("{}\x1e")) {
        auto task = hub->start();
        // Waits until a connection exists and has sent its handshake request, because current()
        // needs a connection and the reply must follow the request.
        QTRY_VERIFY_WITH_TIMEOUT(!connections.empty() && !current().sent.isEmpty(), 2000);
        current().receive(handshakeReply);
        runTask(std::move(task), 2000);
    }

    // Lets queued resumptions run.
    static void settle() {
        // qWait(0) and two processEvents passes let posted resumptions run, along with those they
        // post in turn.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    VirtualClock clock;
    std::vector<std::shared_ptr<FakeConnection>> connections;
    QStringList nextStartErrors;
    std::unique_ptr<signalr::HubConnection> hub;
    QStringList closedErrors;
    QStringList reconnectingErrors;
    QStringList reconnectedIds;
};

inline QByteArray rec(const char* json) {
    // Appends the record separator that ends each JSON hub record, e.g. rec("{}") gives the empty
    // handshake reply that connect uses by default.
    return QByteArray(json) + '\x1e';
}
