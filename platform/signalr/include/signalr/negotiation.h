#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace signalr {

struct AvailableTransport {
    QString transport;
    QStringList transferFormats;
};

// A negotiate reply. Fields the client does not know are ignored.
struct NegotiateResponse {
    int negotiateVersion = 0;
    QString connectionId;
    QString connectionToken;
    QList<AvailableTransport> availableTransports;
    // A redirect: negotiate again at url, with accessToken when one is given.
    QString url;
    QString accessToken;
    QString error;

    // The id the transports send: the connection token from version 1 on, else the id.
    QString transportId() const { return negotiateVersion >= 1 ? connectionToken : connectionId; }
};

namespace Negotiation {

inline constexpr int MaxRedirects = 100;

// base + "/negotiate", keeping the base's query, with negotiateVersion=1 unless given.
QUrl negotiateUrl(const QUrl& base);
// base with "id=" and the connection's id added to its query.
QUrl connectUrl(const QUrl& base, const QString& id);
// http -> ws, https -> wss.
QUrl webSocketUrl(const QUrl& url);
// The address a negotiate redirect may lead to from `from`: an http(s) address, and never
// from https to http (the token would travel in the clear). Throws HubException otherwise.
QUrl redirectTarget(const QUrl& from, const QString& to);
// Throws HubException when the body is not a negotiate reply.
NegotiateResponse parseResponse(const QByteArray& body);

}  // namespace Negotiation

}  // namespace signalr
