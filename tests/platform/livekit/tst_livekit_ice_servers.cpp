#include <QtTest>

#include "media/ice_servers.h"

using namespace livekit;

// The ICE servers a media server hands out, in the forms webrtcbin takes.
class TestIceServers : public QObject {
    Q_OBJECT
  private slots:
    void serversInWebRtcBinsForms_data() {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QString>("stun");
        QTest::addColumn<QStringList>("turn");
        QTest::newRow("TURN over UDP and TCP, STUN")
            << QStringList{"stun:stun.example.org:3478", "turn:turn.example.org:3478?transport=udp",
                           "turn:turn.example.org:3478?transport=tcp"}
            << "user"
            << "pass"
            << "stun://stun.example.org:3478"
            << QStringList{"turn://user:pass@turn.example.org:3478?transport=udp",
                           "turn://user:pass@turn.example.org:3478?transport=tcp"};
        QTest::newRow("TURN over TLS")
            << QStringList{"turns:turn.example.org:443?transport=tcp"} << "user"
            << "pass" << QString() << QStringList{"turns://user:pass@turn.example.org:443"};
        QTest::newRow("no transport: webrtcbin tries both")
            << QStringList{"turn:10.0.0.1:3478"} << "u"
            << "p" << QString() << QStringList{"turn://u:p@10.0.0.1:3478"};
        // Time-limited credentials carry ':' in the user name; passwords carry anything.
        QTest::newRow("credentials are percent-escaped")
            << QStringList{"turn:127.0.0.1:3478?transport=udp"} << "1700000000:alice"
            << "s3cr%t:p@ss/w+rd=" << QString()
            << QStringList{
                   "turn://1700000000%3Aalice:s3cr%25t%3Ap%40ss%2Fw%2Brd%3D@127.0.0.1:3478?transport=udp"};
        QTest::newRow("IPv6 host")
            << QStringList{"turn:[::1]:3478?transport=udp"} << "u"
            << "p" << QString() << QStringList{"turn://u:p@[::1]:3478?transport=udp"};
        QTest::newRow("the first STUN server only")
            << QStringList{"stun:a.example:3478", "stun:b.example:19302"} << QString() << QString()
            << "stun://a.example:3478" << QStringList{};
        QTest::newRow("TURN without credentials is left out")
            << QStringList{"turn:turn.example.org:3478"} << QString() << QString() << QString()
            << QStringList{};
        QTest::newRow("what webrtcbin would refuse is left out")
            << QStringList{"turn:t.example:3478?transport=sctp",
                           "turn:t.example:3478?foo=bar",
                           "turns:t.example:443?transport=udp",
                           "http://t.example",
                           "stuns:s.example:5349",
                           "turn:u@t.example:3478",
                           "nonsense"}
            << "u"
            << "p" << QString() << QStringList{};
    }
    void serversInWebRtcBinsForms() {
        QFETCH(QStringList, urls);
        QFETCH(QString, username);
        QFETCH(QString, credential);
        const WebRtcIceServers servers = webrtcIceServers({IceServer{urls, username, credential}});
        QTEST(servers.stun, "stun");
        QTEST(servers.turn, "turn");
    }
};

QTEST_APPLESS_MAIN(TestIceServers)
#include "tst_livekit_ice_servers.moc"
