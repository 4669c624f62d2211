#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace livekit {

// What the client needs of one m-section of a session description.
struct MediaSection {
    QString kind;  // "audio", "video", "application"
    QString mid;
    QString direction;  // "sendrecv", "sendonly", "recvonly", "inactive"
    QString streamId;   // from a=msid (or a=ssrc … msid:)
    QString trackId;
    QStringList codecs;                // encoding names in the order offered, e.g. "red", "opus"
    QHash<QString, int> payloadTypes;  // encoding name -> its first payload type
    bool active() const { return direction != QLatin1String("inactive"); }
};

QList<MediaSection> parseMediaSections(const QString& sdp);

// The offer without RED in its audio sections. webrtcbin answers a RED-first audio offer with
// RED alone (and a malformed fmtp), which the server rejects; without RED it answers Opus.
QString withoutAudioRed(const QString& sdp);

// Which video codecs (encoding names, any case) this side can decode.
using Decodable = std::function<bool(const QString& encodingName)>;

// The offer without the video codecs that cannot be decoded, nor the retransmission formats
// that serve only them, so the answer cannot accept them and the server sends one that can be
// shown. A section with no decodable codec at all is left as it is (see below).
QString withoutUndecodableVideo(const QString& sdp, const Decodable& decodable);

// The mids of the active video sections whose codecs cannot be decoded, none of them.
QSet<QString> undecodableVideoMids(const QString& sdp, const Decodable& decodable);

// The answer with the sections named rejected (port 0, inactive) and without the codecs that
// cannot be decoded, which webrtcbin would otherwise have accepted.
QString withRejectedVideo(const QString& sdp, const QSet<QString>& mids,
                          const Decodable& decodable);

// The first mid of the description's BUNDLE group, none without one. A section with this mid
// carries the bundle's transport and cannot be rejected in an answer: libwebrtc then fails to
// set up the transport of what is left ("Failed to setup RTCP mux").
QString bundleTag(const QString& sdp);

// The description with the direction of the sections named (mid -> "sendonly", ...) replaced.
// webrtcbin 1.22 cannot change the direction of a negotiated m-section, so the subscriber keeps
// each section's first direction inside webrtcbin and tells the server the real one.
QString withDirections(const QString& sdp, const QHash<QString, QString>& directionByMid);

// What an answer says to an offered direction, for a side that only receives.
QString receivingAnswerDirection(const QString& offered);

// The remote track each active media section of a subscriber offer carries, by mid. The server
// reuses freed sections for new tracks, so this is read again from every offer.
QHash<QString, QString> trackSidsByMid(const QString& sdp);

}  // namespace livekit
