#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace livekit {

// One ICE server as the media server hands it out (JoinResponse and ReconnectResponse).
struct IceServer {
    QStringList
        urls;  // "stun:host:port", "turn:host:port?transport=udp", "turns:host:443?transport=tcp"
    QString username;
    QString credential;
    bool operator==(const IceServer&) const = default;
};

// What a peer connection gathers with: the servers and whether only relayed candidates are used.
struct IceConfiguration {
    QList<IceServer> servers;
    bool relayOnly = false;
    bool operator==(const IceConfiguration&) const = default;
};

// The servers in webrtcbin's forms: one "stun://host:port" (libnice takes only one) and
// "turn(s)://user:pass@host:port[?transport=udp|tcp]" with user and password percent-escaped.
// Addresses webrtcbin cannot use (another scheme, a stray query key, a TURN server without
// credentials) are left out.
struct WebRtcIceServers {
    QString stun;
    QStringList turn;
};
WebRtcIceServers webrtcIceServers(const QList<IceServer>& servers);

}  // namespace livekit
