/*
 * Test doubles for the media layer's signalling. One adapter runs that layer's clock and timers on
 * the tests' VirtualClock. A socket and a connector let a test play the server. The client under
 * test gets its sockets from ScriptedSignalConnector::createSocket. Each socket parses every frame
 * the client sends and records it, both in its own list and in the connector's shared log. The
 * test answers with accept, say and drop.
 */
#pragma once

#include <livekit/livekit_protocol.pb.h>

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>
#include <chrono>
#include <memory>

#include "signal/clock.h"
#include "signal/signal_socket.h"
#include "support/virtual_clock.h"

// The media layer's clock over the tests' virtual clock.
class VirtualLiveKitClock final : public livekit::Clock {
  public:
    explicit VirtualLiveKitClock(VirtualClock& clock) : _clock(clock) {}
    qint64 nowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   _clock.now().time_since_epoch())
            .count();
    }
    // Wraps the virtual clock's timer in a Timer of the media layer's type. The Shot owns the
    // inner timer, so dropping the returned pointer drops the inner one with it.
    std::unique_ptr<Timer> singleShot(qint64 delayMs, std::function<void()> callback) override {
        struct Shot final : Timer {
            std::unique_ptr<::Clock::Timer> timer;
        };
        auto shot = std::make_unique<Shot>();
        shot->timer = _clock.singleShot(std::chrono::milliseconds(delayMs), std::move(callback));
        return shot;
    }

  private:
    VirtualClock& _clock;
};

// A signalling socket the test plays the server on: it records what the client sends and says
// whatever the test makes it say.
class ScriptedSignalSocket final : public livekit::SignalSocket {
    Q_OBJECT
  public:
    QUrl url;
    QString token;
    QList<livekit::proto::SignalRequest> sent;
    QList<livekit::proto::SignalRequest>* log =
        nullptr;  // every socket's requests, kept by the connector
    bool closedByClient = false;
    bool dropped = false;  // the server side closed it

    void open(const QUrl& u, const QString& t) override {
        url = u;
        token = t;
    }
    void send(const QByteArray& frame) override {
        livekit::proto::SignalRequest request;
        // A frame that does not parse fails the current test. QVERIFY then returns from send, so
        // the frame is never recorded.
        QVERIFY(request.ParseFromArray(frame.constData(), int(frame.size())));
        sent << request;
        if (log) *log << request;
    }
    void close() override { closedByClient = true; }

    QString query(const QString& key) const { return QUrlQuery(url).queryItemValue(key); }
    // These act as the server side would. accept emits opened, say emits the response serialized
    // as a frame, and drop marks the socket dropped and emits closed with a reason.
    void accept() { emit opened(); }
    void say(const livekit::proto::SignalResponse& response) {
        emit frameReceived(QByteArray::fromStdString(response.SerializeAsString()));
    }
    void drop(const QString& reason) {
        dropped = true;
        emit closed(reason);
    }
    int count(livekit::proto::SignalRequest::MessageCase which) const {
        int n = 0;
        for (const auto& r : sent) n += r.message_case() == which;
        return n;
    }
};

class ScriptedSignalConnector final : public livekit::SignalConnector {
  public:
    // Sockets the client has destroyed turn null here instead of dangling, so last() can return
    // null even while the list is not empty.
    QList<QPointer<ScriptedSignalSocket>> sockets;
    QList<livekit::proto::SignalRequest> log;
    QString refusal;  // what /rtc/validate says
    int refusalQuestions = 0;

    std::unique_ptr<livekit::SignalSocket> createSocket() override {
        auto socket = std::make_unique<ScriptedSignalSocket>();
        socket->log = &log;
        sockets << socket.get();
        return socket;
    }
    // Counts each question and always answers with the refusal the test set.
    QCoro::Task<QString> explainRefusal(QUrl, QString) override {
        ++refusalQuestions;
        co_return refusal;
    }
    ScriptedSignalSocket* last() const {
        return sockets.isEmpty() ? nullptr : sockets.last().data();
    }
};
