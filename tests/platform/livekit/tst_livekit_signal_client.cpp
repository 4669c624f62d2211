/*
 * Tests SignalClient against a scripted connector and sockets, with a virtual clock so that timers
 * fire only when the test advances time. init builds a fresh connector, clock and client for each
 * slot, and cleanup destroys the client before the clock. Each test starts a coroutine task (join
 * or resume) and plays the server on the connector's newest socket through accept, say and drop.
 * It then finishes the task with runTask and checks state, the requests sent, signals and errors.
 * Responses arriving with or right after the join or reconnect are held until releaseHeldMessages,
 * and requests made while the signal is down are held until releaseQueuedRequests.
 */
#include <QSignalSpy>
#include <QtTest>

#include "scripted_signal.h"
#include "signal/signal_client.h"
#include "support/async_test.h"

using namespace livekit;
using Request = proto::SignalRequest;

namespace {

// The ping interval and timeout are in seconds: the defaults of 5 and 15 show up below as pings
// every 5000 ms and a loss after 15000 ms of silence.
proto::SignalResponse joinResponse(int pingInterval = 5, int pingTimeout = 15) {
    proto::SignalResponse r;
    auto* join = r.mutable_join();
    join->mutable_room()->set_name("r");
    join->mutable_participant()->set_sid("PA_me");
    join->mutable_participant()->set_identity("me");
    join->set_ping_interval(pingInterval);
    join->set_ping_timeout(pingTimeout);
    return r;
}

// Each offer carries a distinct sdp string so tests can check the order of delivery.
proto::SignalResponse offer(const char* sdp) {
    proto::SignalResponse r;
    r.mutable_offer()->set_type("offer");
    r.mutable_offer()->set_sdp(sdp);
    return r;
}

// Used both to refuse a join (DISCONNECT) and to refuse a resume (RECONNECT).
proto::SignalResponse leave(proto::DisconnectReason reason, proto::LeaveRequest::Action action) {
    proto::SignalResponse r;
    r.mutable_leave()->set_reason(reason);
    r.mutable_leave()->set_action(action);
    return r;
}

}  // namespace

class TestSignalClient : public QObject {
    Q_OBJECT
    VirtualClock* _virtual = nullptr;
    // Shared with the client; it keeps every socket it made in sockets and the requests they
    // carried in log, and its refusal text is used by refused joins.
    std::shared_ptr<ScriptedSignalConnector> _connector;
    std::unique_ptr<SignalClient> _client;

    // Always the newest socket, so after a resume it is the reconnect socket, not the dropped one.
    ScriptedSignalSocket* socket() { return _connector->last(); }
    // The client closed the socket (and may have let go of it).
    static bool closedByClient(const QPointer<ScriptedSignalSocket>& s) {
        // A null QPointer means the socket object was deleted, which also counts as closed.
        return s.isNull() || s->closedByClient;
    }

    // Joins and answers with the JoinResponse; returns it.
    proto::JoinResponse joined(const proto::SignalResponse& response = joinResponse()) {
        // A complete join: accept, the join response, then the task is run; held messages are
        // released so that later responses reach responseReceived at once.
        auto task = _client->join("ws://127.0.0.1:7880", "tok-1", {});
        socket()->accept();
        socket()->say(response);
        auto result = runTask(std::move(task));
        _client->releaseHeldMessages();
        return result;
    }
    // Returns the SignalError message and stores its refused flag; if the task succeeds it returns
    // an empty string and leaves *refused as it was.
    QString joinError(QCoro::Task<proto::JoinResponse> task, bool* refused) {
        try {
            runTask(std::move(task));
        } catch (const SignalError& e) {
            *refused = e.refused();
            return e.message();
        }
        return QString();
    }

  private slots:
    // Runs before each test function and each data row, so no socket, timer or token leaks between
    // them.
    void init() {
        _virtual = new VirtualClock;
        _connector = std::make_shared<ScriptedSignalConnector>();
        _client = std::make_unique<SignalClient>(_connector,
                                                 std::make_shared<VirtualLiveKitClock>(*_virtual));
    }
    void cleanup() {
        _client.reset();
        delete _virtual;
    }

    void signalUrlMapsSchemesAndPaths_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ws") << "ws://127.0.0.1:7880"
                            << "ws://127.0.0.1:7880/rtc";
        QTest::newRow("http becomes ws") << "http://h:1"
                                         << "ws://h:1/rtc";
        // https becomes wss, and the path is appended after the base path's trailing slash.
        QTest::newRow("https becomes wss, base path kept") << "https://media.example/lk/"
                                                           << "wss://media.example/lk/rtc";
        // The query string is dropped before the path is added.
        QTest::newRow("query dropped") << "wss://m.example/?x=1"
                                       << "wss://m.example/rtc";
    }
    void signalUrlMapsSchemesAndPaths() {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(SignalClient::signalUrl(url, "/rtc").toString(), expected);
    }

    // The token goes in a header and never in the URL, and the state stays Connecting until the
    // join response arrives.
    void joinSendsTheTokenInTheHeaderAndHoldsLaterMessages() {
        QSignalSpy responses(_client.get(), &SignalClient::responseReceived);
        auto task = _client->join("ws://127.0.0.1:7880", "tok-1", {});
        QCOMPARE(_client->state(), SignalClient::State::Connecting);
        auto* s = socket();
        QCOMPARE(s->url.path(), QStringLiteral("/rtc"));
        QCOMPARE(s->query("auto_subscribe"), QStringLiteral("1"));
        QCOMPARE(s->query("protocol"), QString::number(SignalClient::kProtocolVersion));
        QVERIFY(!s->url.toString().contains("tok-1"));
        QCOMPARE(s->token, QStringLiteral("tok-1"));
        s->accept();
        s->say(joinResponse());
        s->say(offer("first"));
        s->say(offer("second"));
        const auto join = runTask(std::move(task));
        QCOMPARE(join.participant().sid(), "PA_me");
        QCOMPARE(_client->state(), SignalClient::State::Connected);
        QCOMPARE(_client->participantSid(), QStringLiteral("PA_me"));
        // Both offers came right after the join response and are held: nothing is emitted until
        // the release, which emits them in arrival order.
        QCOMPARE(responses.count(), 0);
        _client->releaseHeldMessages();
        QCOMPARE(responses.count(), 2);
        QCOMPARE(responses.at(0).at(0).value<proto::SignalResponse>().offer().sdp(), "first");
        QCOMPARE(responses.at(1).at(0).value<proto::SignalResponse>().offer().sdp(), "second");
        // After the release, a new response is emitted as soon as it is said.
        s->say(offer("third"));
        QCOMPARE(responses.count(), 3);
    }

    void refusedJoinsSayWhy_data() {
        QTest::addColumn<QString>("validateSays");
        QTest::addColumn<bool>("leaveFirst");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("expected");
        // A drop with a refusal text set yields a refused error that quotes the server's text.
        QTest::newRow("expired token")
            << "401 token is expired" << false << true
            << "the media server refused the connection: 401 token is expired";
        QTest::newRow("server unreachable") << "" << false << false << "Connection refused";
        // A leave in place of the join response is a refusal named by its reason.
        QTest::newRow("leave instead of join") << "" << true << true << "DUPLICATE_IDENTITY";
    }
    void refusedJoinsSayWhy() {
        QFETCH(QString, validateSays);
        QFETCH(bool, leaveFirst);
        QFETCH(bool, refused);
        QFETCH(QString, expected);
        _connector->refusal = validateSays;
        auto task = _client->join("ws://127.0.0.1:7880", "tok-1", {});
        if (leaveFirst) {
            socket()->accept();
            socket()->say(leave(proto::DUPLICATE_IDENTITY, proto::LeaveRequest::DISCONNECT));
        } else {
            socket()->drop("Connection refused");
        }
        // Starts at the opposite of the expected value, so the comparison fails if joinError never
        // sets it.
        bool wasRefused = !refused;
        const QString error = joinError(std::move(task), &wasRefused);
        QVERIFY2(error.contains(expected), qPrintable(error));
        QCOMPARE(wasRefused, refused);
        QCOMPARE(_client->state(), SignalClient::State::Disconnected);
    }

    void joinWithoutAnAnswerTimesOut() {
        auto task = _client->join("ws://127.0.0.1:7880", "tok-1", {});
        QPointer<ScriptedSignalSocket> s = socket();
        s->accept();
        // One millisecond short of kJoinTimeoutMs, the join is still pending; the final
        // millisecond fails it as not refused and closes the socket.
        _virtual->advance(std::chrono::milliseconds(SignalClient::kJoinTimeoutMs - 1));
        QCOMPARE(_client->state(), SignalClient::State::Connecting);
        _virtual->advance(std::chrono::milliseconds(1));
        bool refused = true;
        QVERIFY(joinError(std::move(task), &refused).contains("did not answer"));
        QVERIFY(!refused);
        QVERIFY(closedByClient(s));
    }

    void pingsFollowTheServersIntervalAndMeasureRtt() {
        joined(joinResponse(5, 15));
        auto* s = socket();
        // Advancing by zero runs timers that are already due: the first ping goes out at once, and
        // the next one at 5000 ms.
        _virtual->advance(std::chrono::milliseconds(0));
        QCOMPARE(s->count(Request::kPingReq), 1);
        _virtual->advance(std::chrono::milliseconds(4999));
        QCOMPARE(s->count(Request::kPingReq), 1);
        _virtual->advance(std::chrono::milliseconds(1));
        QCOMPARE(s->count(Request::kPingReq), 2);
        const qint64 stamp = s->sent.last().ping_req().timestamp();
        _virtual->advance(std::chrono::milliseconds(40));
        proto::SignalResponse pong;
        pong.mutable_pong_resp()->set_last_ping_timestamp(stamp);
        pong.mutable_pong_resp()->set_timestamp(123);
        s->say(pong);
        // RTT is the virtual time between the ping whose stamp the pong echoes and the pong, 40 ms
        // here; the server's own timestamp (123) plays no part.
        QCOMPARE(_client->rttMs(), 40);
        _virtual->advance(std::chrono::milliseconds(5000));
        // The ping sent at 10000 ms reports the last measured RTT.
        QCOMPARE(s->sent.last().ping_req().rtt(), 40);
    }

    // The room's set-up after the join blocks this thread for a while (pipelines are made):
    // a ping sent before it would measure that work, not the round trip.
    void theFirstPingWaitsForTheRoomsSetUp() {
        auto task = _client->join("ws://127.0.0.1:7880", "tok-1", {});
        socket()->accept();
        socket()->say(joinResponse(5, 15));
        runTask(std::move(task));
        auto* s = socket();
        _virtual->advance(std::chrono::milliseconds(900));  // the room sets itself up
        // No ping goes out during the 900 ms between the join and the release; pinging starts at
        // releaseHeldMessages.
        QCOMPARE(s->count(Request::kPingReq), 0);
        _client->releaseHeldMessages();
        _virtual->advance(std::chrono::milliseconds(0));
        QCOMPARE(s->count(Request::kPingReq), 1);
        const qint64 stamp = s->sent.last().ping_req().timestamp();
        _virtual->advance(std::chrono::milliseconds(3));
        proto::SignalResponse pong;
        pong.mutable_pong_resp()->set_last_ping_timestamp(stamp);
        s->say(pong);
        QCOMPARE(_client->rttMs(), 3);
        // The interval counts from that ping.
        _virtual->advance(std::chrono::milliseconds(4996));
        QCOMPARE(s->count(Request::kPingReq), 1);
        _virtual->advance(std::chrono::milliseconds(1));
        QCOMPARE(s->count(Request::kPingReq), 2);
    }

    void aMissingPongLosesTheConnection() {
        joined(joinResponse(5, 15));
        QPointer<ScriptedSignalSocket> s = socket();
        QSignalSpy lost(_client.get(), &SignalClient::connectionLost);
        _virtual->advance(std::chrono::milliseconds(10000));
        proto::SignalResponse pong;
        pong.mutable_pong_resp()->set_last_ping_timestamp(0);
        // Any pong, even one whose stamp (0) matches no ping, restarts the 15000 ms timeout.
        socket()->say(pong);  // the time-out starts again from here
        _virtual->advance(std::chrono::milliseconds(14999));
        QCOMPARE(lost.count(), 0);
        _virtual->advance(std::chrono::milliseconds(1));
        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("ping timeout"));
        // A ping timeout moves the client to Reconnecting and closes the socket itself.
        QCOMPARE(_client->state(), SignalClient::State::Reconnecting);
        QVERIFY(closedByClient(s));
    }

    void resumeUsesTheRefreshedTokenAndSendsWhatWasQueued() {
        joined();
        QSignalSpy lost(_client.get(), &SignalClient::connectionLost);
        QSignalSpy responses(_client.get(), &SignalClient::responseReceived);
        proto::SignalResponse refresh;
        refresh.set_refresh_token("tok-2");
        // A refreshed token replaces the stored one without being emitted as a response.
        socket()->say(refresh);
        QCOMPARE(_client->token(), QStringLiteral("tok-2"));
        QCOMPARE(responses.count(), 0);
        socket()->drop("reset");
        QCOMPARE(lost.count(), 1);
        QCOMPARE(_client->state(), SignalClient::State::Reconnecting);
        // Sent while disconnected, so it is queued instead of written.
        _client->sendMuteTrack("TR_a", true);  // while the signal is down

        auto task = _client->resume(proto::RR_SIGNAL_DISCONNECTED);
        auto* s = socket();
        QCOMPARE(_connector->sockets.size(), 2);
        // The resume dials a second socket with reconnect=1, the participant sid and the refreshed
        // token, and sends no queued mute before the reconnect response.
        QCOMPARE(s->query("reconnect"), QStringLiteral("1"));
        QCOMPARE(s->query("sid"), QStringLiteral("PA_me"));
        QCOMPARE(s->token, QStringLiteral("tok-2"));
        QCOMPARE(s->count(Request::kMute), 0);
        s->accept();
        proto::SignalResponse reconnect;
        reconnect.mutable_reconnect();
        s->say(reconnect);
        s->say(offer("restart"));
        runTask(std::move(task));
        QCOMPARE(_client->state(), SignalClient::State::Connected);
        // One ping goes out as soon as the reconnect response arrives, while the offer that
        // followed is held.
        QCOMPARE(s->count(Request::kPingReq), 1);
        QCOMPARE(responses.count(), 0);
        _client->releaseHeldMessages();
        QCOMPARE(responses.count(), 1);
        QCOMPARE(responses.at(0).at(0).value<proto::SignalResponse>().offer().sdp(), "restart");
        // The queued request waits until the owner's connections are back; the answer that
        // brings them back does not.
        _client->sendMuteTrack("TR_b", false);
        _client->sendAnswer("answer", 1);
        QCOMPARE(s->count(Request::kAnswer), 1);
        QCOMPARE(s->count(Request::kMute), 0);
        _client->releaseQueuedRequests();
        // Both mutes, the one queued while down and the one sent after, go out only at the
        // release.
        QCOMPARE(s->count(Request::kMute), 2);
    }

    void aRefusedResumeIsReportedAsRefused() {
        joined();
        socket()->drop("reset");
        auto task = _client->resume(proto::RR_SIGNAL_DISCONNECTED);
        socket()->accept();
        // Even with the RECONNECT action, a leave during a resume fails it as refused with the
        // reason's name.
        socket()->say(leave(proto::STATE_MISMATCH, proto::LeaveRequest::RECONNECT));
        try {
            runTask(std::move(task));
            QFAIL("the resume went through");
        } catch (const SignalError& e) {
            QVERIFY(e.refused());
            QVERIFY(e.message().contains("STATE_MISMATCH"));
        }
    }

    void leaveSaysGoodbyeAndCloses() {
        joined();
        QPointer<ScriptedSignalSocket> s = socket();
        QSignalSpy lost(_client.get(), &SignalClient::connectionLost);
        _client->leave();
        // Checked in the connector's log because the socket itself may already be gone.
        QCOMPARE(_connector->log.last().message_case(), Request::kLeave);
        QCOMPARE(_connector->log.last().leave().reason(), proto::CLIENT_INITIATED);
        QVERIFY(closedByClient(s));
        QCOMPARE(_client->state(), SignalClient::State::Disconnected);
        // After a leave, no ping timeout fires even after 60 s of virtual time, so connectionLost
        // stays silent.
        _virtual->advance(std::chrono::milliseconds(60000));
        QCOMPARE(lost.count(), 0);
    }
};

// Runs the slots without a GUI application; the moc include follows because the Q_OBJECT class is
// declared in this file.
QTEST_GUILESS_MAIN(TestSignalClient)
#include "tst_livekit_signal_client.moc"
