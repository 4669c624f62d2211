/*
 * Keeps three lists that modules fill when they mount: exact routes, catch-all prefixes and
 * WebSocket prefixes, and answers lookups against them. Synchronous handlers are wrapped into the
 * async form, so resolve always hands back one handler type. Routes match on decoded path
 * segments; prefixes match on the encoded path string.
 */
#include "fake_backend/fake_router.h"

#include <QUrl>

void FakeRouter::add(const QByteArray& method, const QString& pattern, FakeRouteHandler handler) {
    // The wrapper answers at once with whatever the synchronous handler returns.
    addAsync(method, pattern,
             [handler = std::move(handler)](const FakeRequest& request,
                                            std::shared_ptr<FakePendingReply> reply) {
                 reply->send(handler(request));
             });
}

void FakeRouter::addAsync(const QByteArray& method, const QString& pattern,
                          FakeAsyncRouteHandler handler) {
    // Empty parts are dropped, so "/api/x" and "/api/x/" give the same pattern parts.
    _routes.append(
        {method, pattern, pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts), std::move(handler)});
}

void FakeRouter::mount(const QString& prefix, FakeAsyncRouteHandler handler) {
    _prefixes.append({prefix, std::move(handler)});
}

void FakeRouter::mountWebSocket(const QString& prefix, FakeWebSocketHandler handler) {
    _sockets.append({prefix, std::move(handler)});
}

QStringList FakeRouter::decodedSegments(const QString& encodedPath) {
    QStringList segments;
    // Splitting before decoding keeps an encoded slash inside its own segment.
    for (const QString& part : encodedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments << QUrl::fromPercentEncoding(part.toUtf8());
    return segments;
}

bool FakeRouter::underPrefix(const QString& path, const QString& prefix) {
    if (!path.startsWith(prefix)) return false;
    // With prefix "/api/files", both "/api/files" and "/api/files/x" match, but "/api/filesystem"
    // does not. A prefix ending in "/" matches anything that starts with it.
    return path.size() == prefix.size() || path.at(prefix.size()) == QLatin1Char('/') ||
           prefix.endsWith(QLatin1Char('/'));
}

FakeAsyncRouteHandler FakeRouter::resolve(FakeRequest& request, int* status) const {
    bool otherMethod = false;
    for (const Route& route : _routes) {
        // Routes are tried in the order they were added; the first that matches both path and
        // method wins. A literal part is compared with the decoded segment.
        if (route.parts.size() != request.segments.size()) continue;
        QHash<QString, QString> params;
        bool match = true;
        for (int i = 0; i < route.parts.size() && match; ++i) {
            const QString& part = route.parts.at(i);
            if (part.startsWith(QLatin1Char('{')) && part.endsWith(QLatin1Char('}')))
                params.insert(part.mid(1, part.size() - 2), request.segments.at(i));
            else
                match = part == request.segments.at(i);
        }
        if (!match) continue;
        // A match on path alone is remembered for a 405 but does not end the search. Prefixes are
        // still tried before the 405 is given.
        if (route.method != request.method) {
            otherMethod = true;
            continue;
        }
        request.params = params;
        request.route = route.pattern;
        return route.handler;
    }
    const Prefix* best = nullptr;
    // The longest prefix wins; on equal length, the one mounted first is kept.
    for (const Prefix& prefix : _prefixes)
        if (underPrefix(request.path, prefix.prefix) &&
            (!best || prefix.prefix.size() > best->prefix.size()))
            best = &prefix;
    if (best) {
        // A prefix match sets route to the prefix and leaves params untouched.
        request.route = best->prefix;
        return best->handler;
    }
    if (status) *status = otherMethod ? 405 : 404;
    return {};
}

const FakeWebSocketHandler* FakeRouter::webSocketHandler(const QString& path) const {
    const Socket* best = nullptr;
    for (const Socket& socket : _sockets)
        if (underPrefix(path, socket.prefix) &&
            (!best || socket.prefix.size() > best->prefix.size()))
            best = &socket;
    return best ? &best->handler : nullptr;
}

bool FakeRouter::acceptsWebSocket(const QString& path) const {
    // Converts the handler pointer to bool, so true means some WebSocket prefix covers the path.
    return webSocketHandler(path);
}
