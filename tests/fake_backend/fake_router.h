#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "fake_backend/fake_http.h"

class QWebSocket;

using FakeWebSocketHandler = std::function<void(std::unique_ptr<QWebSocket>)>;

// The fake back-end's router. Exact routes ("/api/files/{id}/url", a "{name}" segment matches
// one decoded path segment) come first; then the longest mounted prefix; then 404, or 405 when
// the path matches a route of another method. WebSocket upgrades go to the module that
// mounted a WebSocket handler for the path's prefix.
class FakeRouter {
  public:
    void add(const QByteArray& method, const QString& pattern, FakeRouteHandler handler);
    void addAsync(const QByteArray& method, const QString& pattern, FakeAsyncRouteHandler handler);
    // Everything under `prefix` (the prefix itself, "prefix/..." and "prefix?...") that no exact
    // route takes.
    void mount(const QString& prefix, FakeAsyncRouteHandler handler);
    void mountWebSocket(const QString& prefix, FakeWebSocketHandler handler);

    // Fills request.params and request.route and returns the handler; an empty handler when
    // nothing matched (then `status` is 404 or 405).
    FakeAsyncRouteHandler resolve(FakeRequest& request, int* status) const;
    bool acceptsWebSocket(const QString& path) const;
    const FakeWebSocketHandler* webSocketHandler(const QString& path) const;

    static QStringList decodedSegments(const QString& encodedPath);

  private:
    struct Route {
        QByteArray method;
        QString pattern;
        QStringList parts;
        FakeAsyncRouteHandler handler;
    };
    struct Prefix {
        QString prefix;
        FakeAsyncRouteHandler handler;
    };
    struct Socket {
        QString prefix;
        FakeWebSocketHandler handler;
    };
    static bool underPrefix(const QString& path, const QString& prefix);

    QList<Route> _routes;
    QList<Prefix> _prefixes;
    QList<Socket> _sockets;
};
