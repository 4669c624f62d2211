#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

#include "core/utils/errors.h"

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Lets the sender of a request end it early (a limit on the whole exchange). The transport
// aborts the request; the send then fails with NetworkException.
class HttpCancel : public QObject {
    Q_OBJECT
  public:
    void cancel() {
        if (_cancelled) return;
        _cancelled = true;
        emit cancelled();
    }
    bool isCancelled() const { return _cancelled; }

  signals:
    void cancelled();

  private:
    bool _cancelled = false;
};

struct HttpRequest {
    // The largest body a reply may have unless the request says otherwise.
    static constexpr qint64 defaultMaxBodyBytes = 32 * 1024 * 1024;

    QByteArray method;
    QUrl url;
    HttpHeaders headers;  // sent in this order
    QByteArray body;
    // Inactivity limit: no bytes for this long ends the request. Zero: none.
    std::chrono::milliseconds transferTimeout{0};
    std::shared_ptr<HttpCancel> cancel;
    // A reply whose body is kept in the response (every reply without onData below, and one
    // that is not 2xx with it) fails with NetworkException as soon as it announces or brings
    // more than this, so an endless body never fills memory. Zero: no limit.
    qint64 maxBodyBytes = defaultMaxBodyBytes;
    // When set, the body of a 2xx reply is handed over here as it arrives, in pieces of at
    // most 256 KiB, and is not kept in the response (a download written to disk as it comes).
    // A false answer ends the request (NetworkException). Other replies keep their body.
    std::function<bool(const QByteArray& piece)> onData = nullptr;
    // The most a body handed to onData may announce or bring (NetworkException above it).
    // Zero: no limit.
    qint64 maxStreamedBytes = 0;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QByteArray contentType;  // the reply's Content-Type, empty when it had none
};

// A failure of the transport itself: no connection, a time-out, an abort. Its text is the
// transport's own description (never the request's query).
class NetworkException : public DunapError {
  public:
    using DunapError::DunapError;
    QString text() const override { return message(); }
};

// Sends one HTTP request and yields the reply whatever its status; throws NetworkException
// when no whole reply arrived (no connection, a connection lost after the status line, a
// body over the limit, a refused redirect). The one seam between the REST layer and the network, so
// tests can record requests and script replies.
class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};
