/*
 * Tests the SDP text helpers from media/sdp_sections.h against hand-built subscriber offers and
 * answers. The anonymous-namespace helpers assemble a fixed session header plus audio, video and
 * data sections as raw text, with CRLF line ends. Each slot passes that text through one helper,
 * usually reparses the result with parseMediaSections, and checks the result section by section.
 * Data-driven slots pair a _data function that declares columns and adds rows with a slot that
 * fetches them, and QtTest runs that slot once per row. The decodable predicate models a decoder
 * set that lacks only AV1.
 */
#include <QtTest>

#include "media/sdp_sections.h"

using namespace livekit;

namespace {

// A subscriber offer in the server's shape: one section per forwarded track, data last.
QString offer(const QStringList& sections) {
    // The header always declares a BUNDLE group of mids 0 1 2, whatever sections follow; sections
    // are appended in the given order with no separator, so each one must already end in CRLF.
    QString sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n";
    for (const QString& s : sections) sdp += s;
    return sdp;
}

// Payload types are listed 63 (red) then 111 (opus), so the parsed codec order is red, opus; %1 is
// the port (9 by default, "0" for the port-zero row), %2 the mid, %3 the direction attribute.
QString audio(const QString& mid, const QString& direction, const QString& track,
              const QString& port = "9") {
    QString s =
        QString(
            "m=audio %1 UDP/TLS/RTP/SAVPF 63 111\r\nc=IN IP4 0.0.0.0\r\na=mid:%2\r\na=%3\r\n"
            "a=rtpmap:63 red/48000/2\r\na=fmtp:63 111/111\r\na=rtpmap:111 opus/48000/2\r\n")
            .arg(port, mid, direction);
    // An empty track omits both msid lines, giving a section with no track; otherwise the stream
    // id is PA_alice|track and the track id repeats the track.
    if (!track.isEmpty())
        s += QString("a=msid:PA_alice|%1 %1\r\na=ssrc:1 msid:PA_alice|%1 %1\r\n").arg(track);
    return s;
}

// Always sendonly with one VP8 payload, and the track appears only in an a=ssrc msid attribute,
// with no a=msid line, so the parser must read ssrc-level msid too.
QString video(const QString& mid, const QString& track) {
    return QString(
               "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:%1\r\na=sendonly\r\na=rtpmap:96 VP8/90000\r\n"
               "a=ssrc:7 msid:PA_bob|%2 %2\r\n")
        .arg(mid, track);
}

// A video section offering the codecs given as "pt name" (RTX as "pt rtx apt"), e.g. AV1 and
// its retransmission as {"45 AV1", "46 rtx 45"}.
QString videoOffering(const QString& mid, const QStringList& formats) {
    QStringList pts;
    QString lines;
    for (const QString& f : formats) {
        // p[0] is the payload type, p[1] the encoding and, for rtx only, p[2] the payload type it
        // repairs.
        const QStringList p = f.split(' ');
        pts << p[0];
        lines += QString("a=rtpmap:%1 %2/90000\r\n").arg(p[0], p[1]);
        // Worked case {"45 AV1", "46 rtx 45"}: rtpmap 45 AV1, rtcp-fb 45 nack, rtpmap 46 rtx, fmtp
        // 46 apt=45, so every payload type leaves attribute lines that a removal must also take
        // out.
        if (p[1] == "rtx")
            lines += QString("a=fmtp:%1 apt=%2\r\n").arg(p[0], p[2]);
        else
            lines += QString("a=rtcp-fb:%1 nack\r\n").arg(p[0]);
    }
    // The m-line lists payload types in input order ("45 46"), and the track is always TR_v,
    // carried by ssrc.
    return QString("m=video 9 UDP/TLS/RTP/SAVPF %1\r\na=mid:%2\r\na=sendonly\r\n")
               .arg(pts.join(' '), mid) +
           lines + "a=ssrc:7 msid:PA_bob|TR_v TR_v\r\n";
}

// This machine's GStreamer as Debian 12 ships it: no AV1 depayloader.
bool decodable(const QString& encoding) {
    // Compared upper-cased, so "AV1" and "av1" both fail; every other encoding, rtx included,
    // passes.
    return encoding.toUpper() != "AV1";
}

// The data section has mid 9 and no direction attribute; the directions test expects it to parse
// as sendrecv.
const QString kData = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:9\r\n";

}  // namespace

class TestSdpSections : public QObject {
    Q_OBJECT
  private slots:
    // Codecs come out lower-cased, without clock rate or channels ("opus/48000/2" gives "opus"),
    // in m-line order; streamId is the msid value before the space.
    void sectionsCarryKindMidDirectionTrackAndCodecOrder() {
        const auto sections =
            parseMediaSections(offer({audio("0", "sendonly", "TR_a"), video("1", "TR_v"), kData}));
        // The application section counts as a section, so three sections here.
        QCOMPARE(sections.size(), 3);
        QCOMPARE(sections[0].kind, QStringLiteral("audio"));
        QCOMPARE(sections[0].mid, QStringLiteral("0"));
        QCOMPARE(sections[0].direction, QStringLiteral("sendonly"));
        QCOMPARE(sections[0].streamId, QStringLiteral("PA_alice|TR_a"));
        QCOMPARE(sections[0].trackId, QStringLiteral("TR_a"));
        QCOMPARE(sections[0].codecs, QStringList({"red", "opus"}));
        QCOMPARE(sections[1].trackId, QStringLiteral("TR_v"));  // only in a=ssrc
        QCOMPARE(sections[1].codecs, QStringList({"vp8"}));
        QCOMPARE(sections[2].kind, QStringLiteral("application"));
    }

    // Only sections that are neither inactive nor on port 0 and that carry a track appear in the
    // mid-to-sid map.
    void tracksByMid_data() {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<QStringList>("expected");  // mid=sid pairs
        QTest::newRow("two tracks")
            << offer({audio("0", "sendonly", "TR_a"), video("1", "TR_v"), kData})
            << QStringList({"0=TR_a", "1=TR_v"});
        QTest::newRow("freed section is inactive")
            << offer({audio("0", "inactive", "TR_a"), kData}) << QStringList();
        QTest::newRow("port zero counts as inactive")
            << offer({audio("0", "sendonly", "TR_a", "0")}) << QStringList();
        // Mid 0 now carries TR_new while TR_old sits inactive on mid 1, so the stale mapping must
        // not survive.
        QTest::newRow("reused section maps to the new track")
            << offer({audio("0", "sendonly", "TR_new"), audio("1", "inactive", "TR_old")})
            << QStringList({"0=TR_new"});
        QTest::newRow("no msid, no track") << offer({audio("0", "sendonly", "")}) << QStringList();
    }
    void tracksByMid() {
        QFETCH(QString, sdp);
        QFETCH(QStringList, expected);
        QStringList got;
        const auto map = trackSidsByMid(sdp);
        for (auto it = map.begin(); it != map.end(); ++it) got << it.key() + "=" + it.value();
        // Sorting makes the comparison independent of the map's iteration order.
        got.sort();
        QCOMPARE(got, expected);
    }

    // Red (63) is removed from the audio m-line along with its rtpmap and fmtp lines, leaving
    // opus; the track and the video section stay as they were.
    void redLeavesAudioSectionsOnly() {
        const QString sdp = offer({audio("0", "sendonly", "TR_a"), video("1", "TR_v")});
        const auto sections = parseMediaSections(withoutAudioRed(sdp));
        QCOMPARE(sections.size(), 2);
        QCOMPARE(sections[0].codecs, QStringList({"opus"}));
        QCOMPARE(sections[0].trackId, QStringLiteral("TR_a"));
        QCOMPARE(sections[1].codecs, QStringList({"vp8"}));
        QVERIFY(!withoutAudioRed(sdp).contains("a=fmtp:63"));
        QVERIFY(withoutAudioRed(sdp).contains("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"));
    }
    // The subscriber keeps each section's first direction inside webrtcbin; only the named
    // sections change, and the rest of the text stays as it was.
    void directionsAreReplacedPerSection_data() {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<QString>("mid");
        QTest::addColumn<QString>("direction");
        // twoTracks parses as inactive (mid 0, no track), sendonly (mid 1, TR_b), sendrecv (data).
        QTest::addColumn<QStringList>("expected");  // every section's direction after the change
        const QString twoTracks =
            offer({audio("0", "inactive", ""), audio("1", "sendonly", "TR_b"), kData});
        QTest::newRow("freed section kept sending")
            << twoTracks << "0"
            << "sendonly" << QStringList({"sendonly", "sendonly", "sendrecv"});
        QTest::newRow("answer told inactive")
            << twoTracks << "1"
            << "inactive" << QStringList({"inactive", "inactive", "sendrecv"});
        QTest::newRow("unknown mid changes nothing")
            << twoTracks << "7"
            << "recvonly" << QStringList({"inactive", "sendonly", "sendrecv"});
        // A section with no direction attribute must get one inserted rather than being skipped.
        QTest::newRow("section without a direction gets one")
            << offer(
                   {"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n"})
            << "0"
            << "recvonly" << QStringList({"recvonly"});
    }
    void directionsAreReplacedPerSection() {
        QFETCH(QString, sdp);
        QFETCH(QString, mid);
        QFETCH(QString, direction);
        QFETCH(QStringList, expected);
        // withDirections takes a mid-to-direction mapping, here with a single entry.
        const QString changed = withDirections(sdp, {{mid, direction}});
        QStringList got;
        for (const MediaSection& section : parseMediaSections(changed)) got << section.direction;
        QCOMPARE(got, expected);
        QVERIFY(changed.endsWith("\r\n"));
        // The last section's track id must read the same before and after: empty for the data
        // section and for the single no-direction section.
        QCOMPARE(parseMediaSections(changed).last().trackId,
                 parseMediaSections(sdp).last().trackId);
    }

    // Video that cannot be decoded is taken out of the offer, with the retransmission format
    // that serves it; when nothing decodable is left the section stays, to be rejected in the
    // answer.
    void undecodableVideoIsNotOffered_data() {
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<QStringList>("codecsLeft");
        QTest::addColumn<bool>("rejected");
        // AV1 (45) and its rtx (46) go, while VP8 (96) and its rtx (97) stay, so the codecs left
        // are vp8, rtx.
        QTest::newRow("AV1 beside VP8") << QStringList{"45 AV1", "46 rtx 45", "96 VP8", "97 rtx 96"}
                                        << QStringList{"vp8", "rtx"} << false;
        QTest::newRow("VP9 and VP8 stay") << QStringList{"98 VP9", "99 rtx 98", "96 VP8"}
                                          << QStringList{"vp9", "rtx", "vp8"} << false;
        // With nothing decodable the section is kept whole; it is rejected later from the answer
        // instead.
        QTest::newRow("AV1 alone")
            << QStringList{"45 AV1", "46 rtx 45"} << QStringList{"av1", "rtx"} << true;
    }
    void undecodableVideoIsNotOffered() {
        QFETCH(QStringList, formats);
        QFETCH(QStringList, codecsLeft);
        QFETCH(bool, rejected);
        const QString sdp =
            offer({audio("0", "sendonly", "TR_a"), videoOffering("1", formats), kData});
        const QString changed = withoutUndecodableVideo(sdp, decodable);
        const auto sections = parseMediaSections(changed);
        QCOMPARE(sections.size(), 3);
        QCOMPARE(sections[1].codecs, codecsLeft);
        // The audio section must be untouched by the video filter.
        QCOMPARE(sections[0].codecs, parseMediaSections(sdp)[0].codecs);
        QCOMPARE(sections[1].trackId, QStringLiteral("TR_v"));
        if (!rejected) {
            // Nothing of a payload type taken out is left behind.
            for (const QString& f : formats)
                if (!codecsLeft.contains(f.section(' ', 1, 1).toLower()) || f.endsWith(" 45"))
                    QVERIFY2(!changed.contains(":" + f.section(' ', 0, 0) + " "),
                             qPrintable(changed));
        }
        // After filtering, a video section is reported only if nothing decodable is left in it.
        QCOMPARE(undecodableVideoMids(changed, decodable),
                 rejected ? QSet<QString>{"1"} : QSet<QString>{});
    }

    // The answer webrtcbin made to an AV1-only section goes to the server rejected: no AV1 in
    // it, out of the bundle, the other sections as they were.
    void anAnswerRejectsVideoThatCannotBeDecoded() {
        const QString answer =
            "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 9\r\n" +
            QString(
                "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=recvonly\r\na=rtpmap:111 opus/48000/2\r\n") +
            "m=video 9 UDP/TLS/RTP/SAVPF 45 46\r\na=mid:1\r\na=recvonly\r\na=rtpmap:45 AV1/90000\r\n"
            "a=rtcp-fb:45 nack\r\na=rtpmap:46 rtx/90000\r\na=fmtp:46 apt=45\r\n" +
            kData;
        // Rejecting mid 1 drops its AV1 rtpmap and apt=45 lines, removes 1 from the BUNDLE group,
        // sets port 0 but keeps the payload list, and marks the section inactive.
        const QString sent = withRejectedVideo(answer, {"1"}, decodable);
        QVERIFY2(!sent.contains("AV1"), qPrintable(sent));
        QVERIFY2(!sent.contains("apt=45"), qPrintable(sent));
        QVERIFY2(sent.contains("a=group:BUNDLE 0 9\r\n"), qPrintable(sent));
        QVERIFY2(sent.contains("m=video 0 UDP/TLS/RTP/SAVPF 45 46\r\n"), qPrintable(sent));
        const auto sections = parseMediaSections(sent);
        QCOMPARE(sections.size(), 3);
        QCOMPARE(sections[1].direction, QStringLiteral("inactive"));
        QCOMPARE(sections[0].direction, QStringLiteral("recvonly"));
        QCOMPARE(sections[0].codecs, QStringList{"opus"});
        QVERIFY(sent.endsWith("\r\n"));
        // An empty set of mids returns the answer unchanged, character for character.
        QCOMPARE(withRejectedVideo(answer, {}, decodable), answer);
    }

    void theBundleTagIsTheGroupsFirstMid_data() {
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("tag");
        QTest::newRow("video first") << "a=group:BUNDLE 0 1\r\n"
                                     << "0";
        // Two spaces after BUNDLE: empty tokens must be skipped, and the tag is read from the
        // group line alone, since no section has mid 2.
        QTest::newRow("data first") << "a=group:BUNDLE  2 0 1\r\n"
                                    << "2";
        // Without a BUNDLE group the tag is an empty string.
        QTest::newRow("no bundle") << "a=msid-semantic: WMS\r\n"
                                   << "";
    }
    void theBundleTagIsTheGroupsFirstMid() {
        QFETCH(QString, session);
        QFETCH(QString, tag);
        const QString sdp =
            "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + session +
            "m=video 9 UDP/TLS/RTP/SAVPF 45\r\na=mid:0\r\na=rtpmap:45 AV1/90000\r\n" + kData;
        QCOMPARE(bundleTag(sdp), tag);
    }

    void answersOfAReceivingSide_data() {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("answered");
        // A side that only receives answers recvonly to anything the offerer sends (sendonly,
        // sendrecv) and inactive to the rest (inactive, recvonly).
        QTest::newRow("sendonly") << "sendonly"
                                  << "recvonly";
        QTest::newRow("sendrecv") << "sendrecv"
                                  << "recvonly";
        QTest::newRow("inactive") << "inactive"
                                  << "inactive";
        QTest::newRow("recvonly") << "recvonly"
                                  << "inactive";
    }
    void answersOfAReceivingSide() {
        QFETCH(QString, offered);
        QFETCH(QString, answered);
        QCOMPARE(receivingAnswerDirection(offered), answered);
    }
};

// Runs the slots without a GUI application; the moc include follows because the Q_OBJECT class is
// declared in this file.
QTEST_GUILESS_MAIN(TestSdpSections)
#include "tst_livekit_sdp_sections.moc"
