#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace signalr {

// One transport-level connection: negotiated, connected once, then closed once. The hub
// connection builds a fresh one for every start and every reconnect attempt.
class Connection : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~Connection() override = default;

    // Negotiates and connects a transport. Throws HubException on failure.
    virtual QCoro::Task<void> start() = 0;
    // Sends one text payload (whole records). Throws HubException when it cannot be sent.
    virtual QCoro::Task<void> send(QByteArray data) = 0;
    // Ends the connection; emits closed() once when it has ended. An error names the
    // reason the caller gives up on it (for example a server timeout).
    virtual QCoro::Task<void> stop(QString error = QString()) = 0;
    virtual QString connectionId() const = 0;
    // Whether the transport shows by itself that the server is there (a long poll is always
    // pending, and its empty replies are the keep-alive): the hub's server timeout is then
    // not needed, and a server that sends no pings over it must not be taken for gone.
    virtual bool keepsAlive() const { return false; }
    // While paused nothing more is read from the network, so a peer that sends faster than
    // the records are handled is held back by the transport's own flow control; a message
    // already read may still arrive. A transport that cannot pause ignores it.
    virtual void setReceivePaused(bool paused) { Q_UNUSED(paused) }

  signals:
    void received(const QByteArray& data);
    // Emitted once after a successful start when the connection has ended; an empty error
    // means a clean close.
    void closed(const QString& error);
};

using ConnectionFactory = std::function<std::shared_ptr<Connection>()>;

}  // namespace signalr
