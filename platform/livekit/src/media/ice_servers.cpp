/*
 * Converts the ICE server lists the server hands out into the stun and turn strings webrtcbin
 * takes. parse splits each URL text by hand into scheme, host:port and transport, and marks it
 * valid only when webrtcbin could accept it. webrtcIceServers then keeps the first STUN address,
 * builds credentialed TURN and TURNS URLs from the rest, and adds each resulting URL only once.
 */
#include "media/ice_servers.h"

#include <QUrl>
#include <QUrlQuery>

namespace livekit {

namespace {

// "turn:host:port?transport=tcp" (or with "//" after the scheme) split into its parts.
struct ServerUrl {
    QString scheme;
    QString hostPort;
    QString transport;
    bool valid = false;
};

ServerUrl parse(const QString& text) {
    ServerUrl url;
    const int colon = text.indexOf(QLatin1Char(':'));
    // No colon, or nothing before it, leaves the result invalid.
    if (colon <= 0) return url;
    url.scheme = text.left(colon).trimmed().toLower();
    QString rest = text.mid(colon + 1).trimmed();
    if (rest.startsWith(QLatin1String("//"))) rest = rest.mid(2);
    const int question = rest.indexOf(QLatin1Char('?'));
    url.hostPort = question < 0 ? rest : rest.left(question);
    // An '@' or '/' in the host part would clash with the "user:pass@" prefix and the scheme
    // separator built around it later.
    if (url.hostPort.isEmpty() || url.hostPort.contains(QLatin1Char('@')) ||
        url.hostPort.contains(QLatin1Char('/')))
        return url;
    if (question >= 0) {
        const QUrlQuery query(rest.mid(question + 1));
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (key != QLatin1String("transport")) return url;  // webrtcbin refuses any other key
            // If the key repeats, the last value wins.
            url.transport = value.toLower();
        }
        // Only udp, tcp or no transport at all is valid.
        if (!url.transport.isEmpty() && url.transport != QLatin1String("udp") &&
            url.transport != QLatin1String("tcp"))
            return url;
    }
    url.valid = true;
    return url;
}

QString escaped(const QString& part) {
    return QString::fromLatin1(QUrl::toPercentEncoding(part));
}

}  // namespace

WebRtcIceServers webrtcIceServers(const QList<IceServer>& servers) {
    WebRtcIceServers out;
    for (const IceServer& server : servers) {
        for (const QString& text : server.urls) {
            const ServerUrl url = parse(text);
            if (!url.valid) continue;
            if (url.scheme == QLatin1String("stun")) {
                // Any further STUN addresses are skipped.
                if (out.stun.isEmpty()) out.stun = QStringLiteral("stun://") + url.hostPort;
                continue;
            }
            if (url.scheme != QLatin1String("turn") && url.scheme != QLatin1String("turns"))
                continue;
            // A TURN server takes no anonymous allocations.
            if (server.username.isEmpty() || server.credential.isEmpty()) continue;
            // Percent-escaping keeps a ':' or '@' in a username or password from splitting the
            // URL.
            QString turn = QStringLiteral("%1://%2:%3@%4")
                               .arg(url.scheme, escaped(server.username),
                                    escaped(server.credential), url.hostPort);
            // TLS runs over TCP only.
            if (url.scheme == QLatin1String("turns")) {
                // TURNS with transport=udp is skipped. With tcp or no transport, it gets no query
                // at all.
                if (url.transport == QLatin1String("udp")) continue;
            } else if (!url.transport.isEmpty()) {
                turn += QStringLiteral("?transport=") + url.transport;
            }
            // The same URL listed by two server entries is added only once.
            if (!out.turn.contains(turn)) out.turn << turn;
        }
    }
    return out;
}

}  // namespace livekit
