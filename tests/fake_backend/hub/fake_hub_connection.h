#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <memory>

#include "fake_backend/fake_http.h"

class FakeHub;
class QWebSocket;

// One client connection of the fake hub, over WebSockets or long polling.
class FakeHubConnection : public QObject {
    Q_OBJECT
  public:
    FakeHubConnection(FakeHub& hub, QString id, QString token, QObject* parent);
    ~FakeHubConnection() override;

    void attachWebSocket(std::unique_ptr<QWebSocket> socket);
    void attachLongPolling();

    QString id() const { return _id; }
    QString token() const { return _token; }
    QString transport() const;
    bool isHandshaken() const { return _handshaken; }
    bool isOpen() const { return !_ended; }

    QString userId;
    QString authorization;
    QUrlQuery query;

    // A whole payload of records, framed as the hub's switches say.
    void sendPayload(const QByteArray& payload);
    void flushHeld();
    void receiveData(const QByteArray& data);

    // Long polling.
    void poll(std::shared_ptr<FakePendingReply> reply, int holdMs);
    void endByClient();  // DELETE

    void drop();
    void stall();
    // Sends the record, then closes the transport cleanly.
    void closeAfter(const QByteArray& closeRecord);

  private:
    void deliver(const QByteArray& frame);
    void pumpPoll();
    void end();
    void resetPing();

    FakeHub& _hub;
    QString _id;
    QString _token;
    std::unique_ptr<QWebSocket> _socket;
    bool _longPolling = false;
    bool _handshaken = false;
    bool _stalled = false;
    bool _ended = false;
    bool _closing = false;
    QByteArray _incoming;
    QByteArray _held;
    QList<QByteArray> _outbox;
    std::shared_ptr<FakePendingReply> _poll;
    QTimer _pollHold;
    QTimer _ping;
};
