#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace livekit {

// What the client needs of one m-section of a session description.
struct MediaSection {
    QString kind;       // "audio", "video", "application"
    QString mid;
    QString direction;  // "sendrecv", "sendonly", "recvonly", "inactive"
    QString streamId;   // from a=msid (or a=ssrc … msid:)
    QString trackId;
    QStringList codecs;  // encoding names in the order offered, e.g. "red", "opus"
    QHash<QString, int> payloadTypes;  // encoding name -> its first payload type
    bool active() const { return direction != QLatin1String("inactive"); }
};

QList<MediaSection> parseMediaSections(const QString& sdp);

// The offer without RED in its audio sections. webrtcbin answers a RED-first audio offer with
// RED alone (and a malformed fmtp), which the server rejects; without RED it answers Opus.
QString withoutAudioRed(const QString& sdp);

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
