#include "media/sdp_sections.h"

namespace livekit {

QList<MediaSection> parseMediaSections(const QString& sdp) {
    QList<MediaSection> sections;
    QHash<QString, QString> encodingByPt;
    QStringList payloadOrder;
    auto finish = [&] {
        if (sections.isEmpty()) return;
        for (const QString& pt : payloadOrder) {
            if (!encodingByPt.contains(pt)) continue;
            const QString codec = encodingByPt.value(pt);
            sections.last().codecs << codec;
            if (!sections.last().payloadTypes.contains(codec)) sections.last().payloadTypes.insert(codec, pt.toInt());
        }
        encodingByPt.clear();
        payloadOrder.clear();
    };
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            finish();
            const QStringList parts = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            MediaSection section;
            section.kind = parts.value(0);
            section.direction = parts.value(1) == QLatin1String("0") ? QStringLiteral("inactive")
                                                                     : QStringLiteral("sendrecv");
            payloadOrder = parts.mid(3);
            sections << section;
            continue;
        }
        if (sections.isEmpty() || !line.startsWith(QLatin1String("a="))) continue;
        MediaSection& s = sections.last();
        const QString attr = line.mid(2);
        if (attr.startsWith(QLatin1String("mid:"))) {
            s.mid = attr.mid(4);
        } else if (attr == QLatin1String("sendonly") || attr == QLatin1String("recvonly") ||
                   attr == QLatin1String("inactive") || attr == QLatin1String("sendrecv")) {
            if (s.direction != QLatin1String("inactive")) s.direction = attr;  // port 0 wins
        } else if (attr.startsWith(QLatin1String("msid:"))) {
            const QStringList ids = attr.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            s.streamId = ids.value(0);
            s.trackId = ids.value(1);
        } else if (attr.startsWith(QLatin1String("ssrc:")) && attr.contains(QLatin1String(" msid:")) &&
                   s.trackId.isEmpty()) {
            const QStringList ids = attr.mid(attr.indexOf(QLatin1String(" msid:")) + 6).split(QLatin1Char(' '));
            s.streamId = ids.value(0);
            s.trackId = ids.value(1);
        } else if (attr.startsWith(QLatin1String("rtpmap:"))) {
            const int space = attr.indexOf(QLatin1Char(' '));
            if (space < 0) continue;
            const QString pt = attr.mid(7, space - 7);
            encodingByPt.insert(pt, attr.mid(space + 1).section(QLatin1Char('/'), 0, 0).toLower());
        }
    }
    finish();
    return sections;
}

QString withoutAudioRed(const QString& sdp) {
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    QStringList out;
    QStringList redPts;  // of the current audio section
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            redPts.clear();
            if (line.startsWith(QLatin1String("m=audio"))) {
                for (int j = i + 1; j < lines.size() && !lines[j].startsWith(QLatin1String("m=")); ++j) {
                    const QString a = lines[j].trimmed();
                    if (a.startsWith(QLatin1String("a=rtpmap:")) &&
                        a.section(QLatin1Char(' '), 1).startsWith(QLatin1String("red/"), Qt::CaseInsensitive))
                        redPts << a.mid(9).section(QLatin1Char(' '), 0, 0);
                }
                QStringList parts = line.split(QLatin1Char(' '));
                for (int k = parts.size() - 1; k >= 3; --k)
                    if (redPts.contains(parts[k])) parts.removeAt(k);
                out << parts.join(QLatin1Char(' '));
                continue;
            }
        }
        bool drop = false;
        for (const QString& pt : redPts)
            for (const char* prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"})
                drop = drop || line.startsWith(QLatin1String(prefix) + pt + QLatin1Char(' '));
        if (!drop) out << line;
    }
    return out.join(QStringLiteral("\r\n"));
}

namespace {

bool isDirection(const QString& attribute) {
    return attribute == QLatin1String("a=sendonly") || attribute == QLatin1String("a=recvonly") ||
           attribute == QLatin1String("a=inactive") || attribute == QLatin1String("a=sendrecv");
}

}  // namespace

QString withDirections(const QString& sdp, const QHash<QString, QString>& directionByMid) {
    if (directionByMid.isEmpty()) return sdp;
    QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const bool endsWithNewline = !lines.isEmpty() && lines.last().isEmpty();
    if (endsWithNewline) lines.removeLast();
    // Each section runs from its m= line to the next one; the session part is left alone.
    int start = 0;
    while (start < lines.size()) {
        int end = start + 1;
        while (end < lines.size() && !lines[end].startsWith(QLatin1String("m="))) ++end;
        if (lines[start].startsWith(QLatin1String("m="))) {
            QString mid;
            for (int i = start; i < end; ++i)
                if (lines[i].startsWith(QLatin1String("a=mid:"))) mid = lines[i].mid(6);
            if (directionByMid.contains(mid)) {
                const QString wanted = QLatin1String("a=") + directionByMid.value(mid);
                bool replaced = false;
                for (int i = start; i < end; ++i) {
                    if (!isDirection(lines[i])) continue;
                    lines[i] = wanted;
                    replaced = true;
                }
                if (!replaced) {
                    lines.insert(end, wanted);
                    ++end;
                }
            }
        }
        start = end;
    }
    QString out = lines.join(QStringLiteral("\r\n"));
    if (endsWithNewline) out += QStringLiteral("\r\n");
    return out;
}

QString receivingAnswerDirection(const QString& offered) {
    if (offered == QLatin1String("inactive") || offered == QLatin1String("recvonly")) return QStringLiteral("inactive");
    return QStringLiteral("recvonly");
}

QHash<QString, QString> trackSidsByMid(const QString& sdp) {
    QHash<QString, QString> map;
    for (const MediaSection& s : parseMediaSections(sdp)) {
        if (!s.active() || s.kind == QLatin1String("application") || s.trackId.isEmpty()) continue;
        // The stream id is "PA_<publisher>|TR_<track>"; the track id is the track's sid.
        map.insert(s.mid, s.trackId);
    }
    return map;
}

}  // namespace livekit
