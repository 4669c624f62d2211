#include <QApplication>

#include "live_room_fixture.h"
#include "turn_fixture.h"

using namespace livekit;
using namespace liveroom;

// What real networks and servers do to a call, against the test server in a loopback-only
// namespace: relay-only policies through TURN, and the server's own mutes.
class TestLiveKitNetwork : public LiveRoomTest {
    Q_OBJECT

    QString base(const QString& identity) const {
        return QStringLiteral("/admin/rooms/%1/participants/%2/").arg(_room, identity);
    }
    // The admin JSON's selected pair of one of the server's connections to `identity`.
    QJsonObject selectedRemote(const QString& identity, const char* stats) {
        return _sfu.participant(_room, identity)
            .value(stats)
            .toObject()
            .value("selectedCandidatePair")
            .toObject()
            .value("remote")
            .toObject();
    }
    static bool isRelay(const QJsonObject& candidate) {
        const int port = candidate.value("port").toInt();
        return candidate.value("candidateType").toString() == "relay" && port >= TestTurn::kMinRelayPort &&
               port <= TestTurn::kMaxRelayPort;
    }
    static QString json(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

  private slots:
    void initTestCase() {
        if (!TestSfu::installed())
            QSKIP("the test server is not installed (no shared/ beside this checkout)");
    }
    void init() { _room = QStringLiteral("net%1").arg(++_roomNumber); }
    void cleanup() {
        _sfu.stop();
        QTRY_COMPARE_WITH_TIMEOUT(TestSfu::mediaPipelineThreads(), 0, kWaitMs);
    }

    // The server hands out only a TURN server and asks for relayed candidates alone: both
    // clients reach it through coturn, and the sound goes through.
    void aRelayOnlyCallThroughTurnCarriesAudio_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("TURN over UDP") << "turn:127.0.0.1:3478?transport=udp";
        QTest::newRow("TURN over TCP") << "turn:127.0.0.1:3478?transport=tcp";
        QTest::newRow("TURN over TLS") << "turns:127.0.0.1:5349?transport=tcp";
    }
    void aRelayOnlyCallThroughTurnCarriesAudio() {
        guard([&] {
            QFETCH(QString, url);
            QVERIFY2(TestTurn::installed(), "coturn is not installed (scripts/packages.txt)");
            TestTurn turn;
            QVERIFY2(turn.start(), qPrintable(turn.log()));
            QVERIFY2(_sfu.start({"--force-relay", "--ice-servers", TestTurn::iceServers(url)}),
                     "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            auto track = awaitTone(bob, 440);
            QVERIFY2(track, qPrintable(turn.log().right(3000)));
            // The server's ends of both connections meet the clients at coturn's relay ports.
            QTRY_VERIFY2_WITH_TIMEOUT(isRelay(selectedRemote("alice", "publisherStats")),
                                      qPrintable(json(selectedRemote("alice", "publisherStats"))), kWaitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(isRelay(selectedRemote("bob", "subscriberStats")),
                                      qPrintable(json(selectedRemote("bob", "subscriberStats"))), kWaitMs);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // The server mutes alice's microphone: her own room reports it muted and stops sending, and
    // bob hears the silence.
    void aMuteTheServerAppliesMutesTheMicrophone() {
        guard([&] {
            QVERIFY2(_sfu.start(), "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            auto track = awaitTone(bob, 440);
            QVERIFY(track);
            const auto mine = alice.room->localParticipant()->publication(TrackSource::Microphone);
            QSignalSpy muted(alice.listener.get(), &RoomListener::trackMuted);

            _sfu.post(base("alice") + "mute?track=" + mine->sid() + "&muted=1");
            QTRY_COMPARE_WITH_TIMEOUT(muted.count(), 1, kWaitMs);
            QVERIFY(muted.first().at(0).value<std::shared_ptr<Participant>>() ==
                    std::static_pointer_cast<Participant>(alice.room->localParticipant()));
            QVERIFY(mine->isMuted());
            QVERIFY(!alice.room->localParticipant()->isMicrophoneEnabled());
            auto local = std::dynamic_pointer_cast<LocalAudioTrack>(mine->track());
            QVERIFY(local && !local->isMediaEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(bob.room->remoteParticipants().first()->audioTrackPublications().first()->isMuted(),
                                     kWaitMs);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

};

QTEST_MAIN(TestLiveKitNetwork)
#include "tst_livekit_network.moc"
