/*
 * Reads and rewrites session descriptions as plain text, line by line, treating each section as
 * the lines from one m= line up to the next and leaving the session part before the first m= line
 * alone. parseMediaSections turns a description into MediaSection records, and trackSidsByMid
 * builds on it. The video functions split the text with sdpLines, walk the sections through
 * forEachVideoSection, and ask the caller's Decodable predicate about each encoding name, so
 * undecodableVideoMids can pick whole sections for withRejectedVideo while withoutUndecodableVideo
 * trims the rest. The rewriters keep CRLF line ends, and sdpLines and joinSdp also keep whether
 * the text ended with one.
 */
#include "media/sdp_sections.h"

namespace livekit {

// Codecs are listed in the m= line's payload order, so duplicates stay, while payloadTypes keeps
// the first number per codec: formats 96 97 98 with rtpmap VP8, rtx and VP8 give codecs [vp8, rtx,
// vp8] and payloadTypes vp8→96, rtx→97.
QList<MediaSection> parseMediaSections(const QString& sdp) {
    QList<MediaSection> sections;
    QHash<QString, QString> encodingByPt;
    QStringList payloadOrder;
    // Flushes the collected rtpmap entries into the last section; it runs at every m= line and
    // once at the end. A payload type on the m= line without an rtpmap line is skipped.
    auto finish = [&] {
        if (sections.isEmpty()) return;
        for (const QString& pt : payloadOrder) {
            if (!encodingByPt.contains(pt)) continue;
            const QString codec = encodingByPt.value(pt);
            sections.last().codecs << codec;
            if (!sections.last().payloadTypes.contains(codec))
                sections.last().payloadTypes.insert(codec, pt.toInt());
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
            // The m= fields are kind, port, protocol, then formats; port 0 means rejected,
            // otherwise sendrecv holds until a direction attribute says more.
            section.direction = parts.value(1) == QLatin1String("0") ? QStringLiteral("inactive")
                                                                     : QStringLiteral("sendrecv");
            payloadOrder = parts.mid(3);
            sections << section;
            continue;
        }
        // Session-level lines before the first m= line, and any line that is not an attribute, are
        // ignored.
        if (sections.isEmpty() || !line.startsWith(QLatin1String("a="))) continue;
        MediaSection& s = sections.last();
        const QString attr = line.mid(2);
        if (attr.startsWith(QLatin1String("mid:"))) {
            s.mid = attr.mid(4);
        } else if (attr == QLatin1String("sendonly") || attr == QLatin1String("recvonly") ||
                   attr == QLatin1String("inactive") || attr == QLatin1String("sendrecv")) {
            // A rejected section stays inactive whatever direction attribute follows.
            if (s.direction != QLatin1String("inactive")) s.direction = attr;  // port 0 wins
        } else if (attr.startsWith(QLatin1String("msid:"))) {
            const QStringList ids = attr.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            s.streamId = ids.value(0);
            s.trackId = ids.value(1);
        } else if (attr.startsWith(QLatin1String("ssrc:")) &&
                   attr.contains(QLatin1String(" msid:")) && s.trackId.isEmpty()) {
            const QStringList ids =
                attr.mid(attr.indexOf(QLatin1String(" msid:")) + 6).split(QLatin1Char(' '));
            s.streamId = ids.value(0);
            s.trackId = ids.value(1);
        } else if (attr.startsWith(QLatin1String("rtpmap:"))) {
            const int space = attr.indexOf(QLatin1Char(' '));
            if (space < 0) continue;
            // The payload type sits between "rtpmap:" and the first space; only the encoding name
            // before '/' is kept, lowercased.
            const QString pt = attr.mid(7, space - 7);
            encodingByPt.insert(pt, attr.mid(space + 1).section(QLatin1Char('/'), 0, 0).toLower());
        }
    }
    finish();
    return sections;
}

// Removes RED from every audio section: its payload types leave the m= line and their rtpmap, fmtp
// and rtcp-fb lines go. Each line comes out trimmed and joined with CRLF; a trailing line end
// survives as the last empty line.
QString withoutAudioRed(const QString& sdp) {
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    QStringList out;
    QStringList redPts;  // of the current audio section
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            // Cleared at every m= line, so non-audio sections pass through with nothing dropped.
            redPts.clear();
            if (line.startsWith(QLatin1String("m=audio"))) {
                // Looks ahead to the end of this audio section first, because the m= line naming
                // the RED numbers comes before the rtpmap lines that identify them.
                for (int j = i + 1; j < lines.size() && !lines[j].startsWith(QLatin1String("m="));
                     ++j) {
                    const QString a = lines[j].trimmed();
                    if (a.startsWith(QLatin1String("a=rtpmap:")) &&
                        a.section(QLatin1Char(' '), 1)
                            .startsWith(QLatin1String("red/"), Qt::CaseInsensitive))
                        redPts << a.mid(9).section(QLatin1Char(' '), 0, 0);
                }
                QStringList parts = line.split(QLatin1Char(' '));
                // Indices below 3 are kind, port and protocol, never payload types.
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

// Lines of a description, without their line ends, and how to put them back.
QStringList sdpLines(const QString& sdp, bool* endsWithNewline) {
    // For "v=0\r\nm=video …\r\n" this gives ["v=0", "m=video …"] with endsWithNewline true.
    QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    *endsWithNewline = !lines.isEmpty() && lines.last().isEmpty();
    if (*endsWithNewline) lines.removeLast();
    return lines;
}

QString joinSdp(const QStringList& lines, bool endsWithNewline) {
    QString out = lines.join(QStringLiteral("\r\n"));
    if (endsWithNewline) out += QStringLiteral("\r\n");
    return out;
}

// Formats that carry no picture of their own: they repair or wrap a codec.
bool isRepairFormat(const QString& encoding) {
    const QString name = encoding.toLower();
    return name == QLatin1String("rtx") || name == QLatin1String("red") ||
           name == QLatin1String("ulpfec") || name.startsWith(QLatin1String("flexfec"));
}

// What one video section offers: payload type -> encoding name, and RTX's apt.
struct VideoFormats {
    QHash<QString, QString> encodingByPt;
    QHash<QString, QString> aptByPt;
};

// Reads the section's rtpmap and fmtp lines; encoding names keep their case here, so the Decodable
// predicate sees them as written. For "a=fmtp:97 apt=96" aptByPt maps 97 to 96; apt cannot sit at
// index 0 because the line starts with "a=fmtp:".
VideoFormats videoFormats(const QStringList& lines, int start, int end) {
    VideoFormats f;
    for (int i = start + 1; i < end; ++i) {
        const QString& line = lines[i];
        if (line.startsWith(QLatin1String("a=rtpmap:"))) {
            const QString pt = line.mid(9).section(QLatin1Char(' '), 0, 0);
            f.encodingByPt.insert(
                pt, line.section(QLatin1Char(' '), 1).section(QLatin1Char('/'), 0, 0));
        } else if (line.startsWith(QLatin1String("a=fmtp:"))) {
            const QString pt = line.mid(7).section(QLatin1Char(' '), 0, 0);
            const int apt = line.indexOf(QLatin1String("apt="));
            if (apt > 0)
                f.aptByPt.insert(pt, line.mid(apt + 4).section(QLatin1Char(';'), 0, 0).trimmed());
        }
    }
    return f;
}

// The payload types of a video section that cannot be decoded: the codecs, and what repairs them.
QSet<QString> undecodablePts(const VideoFormats& f, const Decodable& decodable) {
    QSet<QString> out;
    for (auto it = f.encodingByPt.begin(); it != f.encodingByPt.end(); ++it)
        if (!isRepairFormat(it.value()) && !decodable(it.value())) out.insert(it.key());
    for (auto it = f.aptByPt.begin(); it != f.aptByPt.end(); ++it)
        if (out.contains(it.value())) out.insert(it.key());
    return out;
}

// False when the section has no codec besides repair formats, including when it has no rtpmap
// lines at all.
bool hasDecodableCodec(const VideoFormats& f, const QSet<QString>& dropped) {
    for (auto it = f.encodingByPt.begin(); it != f.encodingByPt.end(); ++it)
        if (!isRepairFormat(it.value()) && !dropped.contains(it.key())) return true;
    return false;
}

// Calls `visit(start, end)` for each video section, [start, end) its lines.
template <typename Visit>
void forEachVideoSection(const QStringList& lines, Visit visit) {
    // The first chunk may be the session part; it is skipped because it does not start with
    // "m=video ".
    int start = 0;
    while (start < lines.size()) {
        int end = start + 1;
        while (end < lines.size() && !lines[end].startsWith(QLatin1String("m="))) ++end;
        if (lines[start].startsWith(QLatin1String("m=video "))) visit(start, end);
        start = end;
    }
}

// The first a=mid in the section wins; the result is empty when there is none.
QString sectionMid(const QStringList& lines, int start, int end) {
    for (int i = start; i < end; ++i)
        if (lines[i].startsWith(QLatin1String("a=mid:"))) return lines[i].mid(6);
    return QString();
}

// Removes the payload types from the section's m= line and their attribute lines; returns the
// new end of the section.
int dropPts(QStringList& lines, int start, int end, const QSet<QString>& pts) {
    QStringList parts = lines[start].split(QLatin1Char(' '));
    for (int k = parts.size() - 1; k >= 3; --k)
        if (pts.contains(parts[k])) parts.removeAt(k);
    lines[start] = parts.join(QLatin1Char(' '));
    for (int i = end - 1; i > start; --i) {
        for (const char* prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
            if (!lines[i].startsWith(QLatin1String(prefix))) continue;
            if (pts.contains(lines[i].mid(int(qstrlen(prefix))).section(QLatin1Char(' '), 0, 0))) {
                lines.removeAt(i);
                --end;
            }
            break;
        }
    }
    return end;
}

bool isDirection(const QString& attribute) {
    return attribute == QLatin1String("a=sendonly") || attribute == QLatin1String("a=recvonly") ||
           attribute == QLatin1String("a=inactive") || attribute == QLatin1String("a=sendrecv");
}

}  // namespace

// Every direction attribute in a listed section is replaced, duplicates included; when none
// exists, the wanted one is appended as the section's last line.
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

// A section is trimmed only while some codec in it stays decodable; a section with nothing
// decodable is left whole, since trimming would leave an m= line with no usable format.
QString withoutUndecodableVideo(const QString& sdp, const Decodable& decodable) {
    bool newline = false;
    QStringList lines = sdpLines(sdp, &newline);
    QList<std::pair<int, int>> sections;
    forEachVideoSection(lines, [&](int start, int end) { sections.prepend({start, end}); });
    // From the last section up, so the earlier ones keep their line numbers.
    for (const auto& [start, end] : sections) {
        const VideoFormats formats = videoFormats(lines, start, end);
        const QSet<QString> dropped = undecodablePts(formats, decodable);
        if (!dropped.isEmpty() && hasDecodableCodec(formats, dropped))
            dropPts(lines, start, end, dropped);
    }
    return joinSdp(lines, newline);
}

// Rejected sections (port 0) and sections with no rtpmap lines are never reported; the rest are
// reported when no codec survives undecodablePts.
QSet<QString> undecodableVideoMids(const QString& sdp, const Decodable& decodable) {
    bool newline = false;
    const QStringList lines = sdpLines(sdp, &newline);
    QSet<QString> mids;
    forEachVideoSection(lines, [&](int start, int end) {
        if (lines[start].section(QLatin1Char(' '), 1, 1) == QLatin1String("0")) return;
        const VideoFormats formats = videoFormats(lines, start, end);
        if (formats.encodingByPt.isEmpty()) return;
        if (!hasDecodableCodec(formats, undecodablePts(formats, decodable)))
            mids.insert(sectionMid(lines, start, end));
    });
    return mids;
}

// Each listed video section gets port 0, loses its direction lines and the attribute lines of its
// undecodable payload types, and ends with a=inactive; its mid then leaves every BUNDLE group.
// "m=video 9 UDP/TLS/RTP/SAVPF 96 97" becomes "m=video 0 UDP/TLS/RTP/SAVPF 96 97".
QString withRejectedVideo(const QString& sdp, const QSet<QString>& mids,
                          const Decodable& decodable) {
    if (mids.isEmpty()) return sdp;
    bool newline = false;
    QStringList lines = sdpLines(sdp, &newline);
    QList<std::pair<int, int>> sections;
    forEachVideoSection(lines, [&](int start, int end) { sections.prepend({start, end}); });
    // Sections were prepended, so the last is rewritten first and the earlier pairs still point at
    // their lines.
    for (auto [start, end] : sections) {
        if (!mids.contains(sectionMid(lines, start, end))) continue;
        const QSet<QString> dropped = undecodablePts(videoFormats(lines, start, end), decodable);
        // The m= line keeps the payload numbers (it must name one); nothing describes them.
        QStringList parts = lines[start].split(QLatin1Char(' '));
        parts[1] = QStringLiteral("0");
        lines[start] = parts.join(QLatin1Char(' '));
        for (int i = end - 1; i > start; --i) {
            const QString& line = lines[i];
            bool drop = isDirection(line);
            for (const char* prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"})
                drop =
                    drop || (line.startsWith(QLatin1String(prefix)) &&
                             dropped.contains(
                                 line.mid(int(qstrlen(prefix))).section(QLatin1Char(' '), 0, 0)));
            if (drop) lines.removeAt(i);
            if (drop) --end;
        }
        // The section's end has already moved back past every removed line, so a=inactive lands as
        // its last line.
        lines.insert(end, QStringLiteral("a=inactive"));
    }
    // A rejected section leaves the bundle.
    for (QString& line : lines) {
        if (!line.startsWith(QLatin1String("a=group:BUNDLE"))) continue;
        QStringList parts = line.split(QLatin1Char(' '));
        // Index 0 is "a=group:BUNDLE" itself.
        for (int k = parts.size() - 1; k >= 1; --k)
            if (mids.contains(parts[k])) parts.removeAt(k);
        line = parts.join(QLatin1Char(' '));
    }
    return joinSdp(lines, newline);
}

// The first mid named by the first BUNDLE group, or an empty text when the description has none.
QString bundleTag(const QString& sdp) {
    for (QString line : sdp.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("a=group:BUNDLE ")))
            return line.section(QLatin1Char(' '), 1, 1, QString::SectionSkipEmpty);
    }
    return QString();
}

// For the side that only receives: when the far end offers inactive or recvonly it will not send,
// so the answer is inactive; for sendonly, sendrecv or any other text it is recvonly.
QString receivingAnswerDirection(const QString& offered) {
    if (offered == QLatin1String("inactive") || offered == QLatin1String("recvonly"))
        return QStringLiteral("inactive");
    return QStringLiteral("recvonly");
}

// Sections that are not active, data channel sections and sections without a track id get no
// entry.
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
