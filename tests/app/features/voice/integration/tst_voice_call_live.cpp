#include <QHBoxLayout>
#include <QSignalSpy>

#include "app/features/user/state/scope_fixture.h"
#include "core/network/signalr_hub_connection.h"
#include "core/utils/errors.h"
#include "fake_backend/fake_community_state.h"
#include "fake_backend/hub/fake_dunap_hub.h"
#include "features/server/state/server_provider.h"
#include "features/shell/screens/app_shell.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/voice/screens/voice_call_view.h"
#include "features/voice/screens/voice_control_dock.h"
#include "features/voice/screens/voice_participant_card.h"
#include "features/voice/screens/voice_participant_grid.h"
#include "features/voice/screens/voice_ui.h"
#include "features/voice/services/dunap_noise_filter_service.h"
#include "livekit/room_listener.h"
#include "livekit/rtc_media_client.h"
#include "livekit/video_view.h"
#include "platform/livekit/sfu_fixture.h"
#include "room/rtc_room.h"

namespace {

// Generous: the sanitized build runs beside the rest of the suite.
constexpr int kWaitMs = 20000;

// An awaited call whose exception fails the test instead of ending the run.
#define AWAIT(call)                                                                 \
    do {                                                                            \
        try {                                                                       \
            runTask(call, kWaitMs);                                                 \
        } catch (...) {                                                             \
            QFAIL(qPrintable(QStringLiteral(#call ": ") + currentExceptionText())); \
        }                                                                           \
    } while (false)

// The real media layer; only the sound devices are replaced, as the machine has no sound
// server: a silent microphone (so only the other side speaks) and a sink that plays nothing.
livekit::MediaClient realMediaClient() {
    livekit::MediaClient client = livekit::rtcMediaClient();
    livekit::RtcSettings settings;
    settings.audio.microphone =
        QStringLiteral("audiotestsrc is-live=true wave=silence samplesperbuffer=480");
    settings.audio.speaker = QStringLiteral("fakesink sync=true");
    client.roomFactory = std::make_shared<livekit::RtcRoomFactory>(settings);
    return client;
}

// Another Dunap user in the call: their hub connection reports their voice state, their media
// room sends a 440 Hz tone and colour bars (white on the left, blue on the right at the top).
struct OtherClient {
    std::shared_ptr<HubConnection> hub;
    std::shared_ptr<livekit::Room> room;
    std::shared_ptr<livekit::RoomListener> listener;

    OtherClient() {
        livekit::RtcSettings settings;
        settings.audio.microphone = QStringLiteral(
            "audiotestsrc is-live=true wave=sine volume=0.3 samplesperbuffer=480 freq=440");
        settings.audio.speaker = QStringLiteral("fakesink sync=true");
        settings.camera = QStringLiteral("videotestsrc is-live=true pattern=smpte100");
        room = livekit::RtcRoomFactory(settings).create(livekit::RoomOptions{});
        listener = room->createListener();
    }
    QCoro::Task<void> connectHub(QUrl url, QString token) {
        HubConnectionOptions options;
        options.accessTokenFactory = [token]() -> QCoro::Task<QString> {
            co_return token;
        };
        hub = SignalRHubConnectionFactory().create(url, std::move(options));
        auto starting = hub->start();
        co_await std::move(starting);
    }
    // As the client reports it: in the channel with the camera on.
    QCoro::Task<void> enterChannel(QString channelId) {
        const QJsonArray channel{channelId};
        auto joining = hub->invoke(QStringLiteral("JoinVoiceChannel"), channel);
        co_await std::move(joining);
        const QJsonArray state{false, false, false, true, false};
        auto updating = hub->invoke(QStringLiteral("UpdateVoiceState"), state);
        co_await std::move(updating);
    }
    QCoro::Task<void> publish() {
        livekit::AudioCaptureOptions microphone;
        // Voice processing would treat a steady tone as noise.
        microphone.noiseSuppression = microphone.echoCancellation = microphone.autoGainControl =
            microphone.highPassFilter = false;
        auto sounding = room->localParticipant()->setMicrophoneEnabled(true, microphone);
        co_await std::move(sounding);
        livekit::CameraCaptureOptions camera;
        camera.params = livekit::VideoParameters{{320, 240}, {15, 300'000}};
        auto filming = room->localParticipant()->setCameraEnabled(true, camera);
        co_await std::move(filming);
    }
    QCoro::Task<void> leave() {
        auto disposing = room->dispose();
        co_await std::move(disposing);
        if (!hub) co_return;
        auto stopping = hub->stop();
        co_await std::move(stopping);
    }
};

QString bobId;
QString textChannelId, voiceChannelId;

}  // namespace

// The signed-in window with the real media layer against the test media server: alice joins
// the voice channel from the sidebar, bob joins with a tone and a camera.
class TestVoiceCallLive : public QObject {
    Q_OBJECT
    TestSfu _sfu;
    std::unique_ptr<ScopeFixture> _f;
    AppShell* _shell = nullptr;

    // alice owns "Dunap" (a text and a voice channel) with bob as a member; the back-end's
    // media tokens are for the test server.
    QString seed(FakeBackendModel& model) {
        const QString alice = model.addUser(QStringLiteral("alice"), QStringLiteral("secret1")).id;
        bobId = model.addUser(QStringLiteral("bob"), QStringLiteral("secret2")).id;
        FakeCommunityState& community = model.community();
        community.mediaServerUrl = _sfu.url;
        community.mediaApiKey = QString::fromLatin1(TestSfu::kKey);
        community.mediaApiSecret = QString::fromLatin1(TestSfu::kSecret);
        FakeServer& server = community.addServer(alice, QStringLiteral("Dunap"));
        community.addMember(server, bobId);
        for (const FakeChannel& channel : server.channels)
            (channel.type == 2 ? voiceChannelId : textChannelId) = channel.id;
        return alice;
    }

    VoiceProvider& voice() { return _f->scope->voiceProvider(); }
    VoiceCallView* callView() const { return _shell->findChild<VoiceCallView*>(); }
    QList<VoiceParticipantCard*> cards() const {
        QList<VoiceParticipantCard*> shown;
        if (VoiceCallView* view = callView();
            view && view->grid() && view->grid()->isVisibleTo(view))
            for (VoiceParticipantCard* card : view->grid()->cards())
                if (card->isVisibleTo(view)) shown << card;
        return shown;
    }
    VoiceParticipantCard* cardOf(const QString& userId) const {
        for (VoiceParticipantCard* card : cards())
            if (card->participant().userId.compare(userId, Qt::CaseInsensitive) == 0) return card;
        return nullptr;
    }
    QJsonObject serverRecord(const QString& userId) {
        return _sfu.participant(voiceChannelId, userId);
    }
    bool inServerRoom(const QString& userId) {
        return serverRecord(userId).contains(QLatin1String("sid"));
    }
    bool voiceBarShown() const {
        auto* bar = _shell->findChild<QWidget*>(QStringLiteral("voice_control_bar"));
        return bar && bar->isVisible();
    }
    // The call has ended for alice: the text channel's chat is the pane again, and the sidebar
    // no longer shows a call.
    bool backInTheTextChannel() {
        const auto active = _f->scope->serverProvider().activeChannelId();
        return active && active->compare(textChannelId, Qt::CaseInsensitive) == 0 &&
               !(callView() && callView()->isVisible()) && !voiceBarShown();
    }
    static void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    // The voice channel's tile in the sidebar, pressed.
    void joinFromTheSidebar() {
        const QString name = QStringLiteral("channel_tile_") + voiceChannelId;
        QTRY_VERIFY_WITH_TIMEOUT(_shell->findChild<ChannelTile*>(name) &&
                                     _shell->findChild<ChannelTile*>(name)->isVisible(),
                                 kWaitMs);
        click(_shell->findChild<ChannelTile*>(name));
        QTRY_VERIFY_WITH_TIMEOUT(voice().isConnected(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(callView() && callView()->isVisible(), kWaitMs);
        QVERIFY(callView()->dock()->isVisibleTo(callView()));
        QVERIFY(voiceBarShown());
        // The own microphone reaches the server.
        QTRY_VERIFY_WITH_TIMEOUT(!serverRecord(_f->userId).value("tracks").toArray().isEmpty(),
                                 kWaitMs);
    }
    void bobJoins(OtherClient& bob) {
        const QUrl hubUrl = _f->server.baseUrl().resolved(QUrl(QStringLiteral("/hubs/chat")));
        const QString hubToken =
            _f->server.model().issueSession(bobId).value("accessToken").toString();
        AWAIT(bob.connectHub(hubUrl, hubToken));
        AWAIT(bob.enterChannel(voiceChannelId));
        AWAIT(bob.room->connect(_sfu.url, _sfu.token(voiceChannelId, bobId)));
        AWAIT(bob.publish());
    }

  private slots:
    void initTestCase() {
        if (!TestSfu::testServerInstalled())
            QSKIP("the test server is not installed (no shared/ beside this checkout)");
        QVERIFY2(_sfu.startTestServer(), "the test server did not start");
        ScopeFixture::prepareApplication();
    }
    void init() {
        QVERIFY2(_sfu.restart(), "the test server did not start");
        _f = std::make_unique<ScopeFixture>(
            true, [this](FakeBackendModel& m) { return seed(m); }, realMediaClient());
        _f->hubs->passThrough = std::make_shared<SignalRHubConnectionFactory>();
        _shell = new AppShell(*_f->scope, _f->window.get());
        auto* layout = new QHBoxLayout(_f->window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(_shell);
        _f->window->resize(1280, 760);
        QVERIFY(QTest::qWaitForWindowExposed(_f->window.get()));
        FakeDunapHub* hub = FakeDunapHub::of(_f->server);
        QVERIFY(QTest::qWaitFor(
            [&] {
                ServerProvider& s = _f->scope->serverProvider();
                return s.currentServer() && !s.isLoadingServer() && !s.isLoadingServers() &&
                       !hub->connectionsOfUser(_f->userId).isEmpty();
            },
            kWaitMs));
    }
    void cleanup() {
        if (_f && voice().isConnected()) AWAIT(voice().leaveVoice(false));
        _shell = nullptr;
        _f.reset();
        DunapNoiseFilterService::resetForTesting();
        // Nothing of the calls is left running (an ended call's pipelines may wind down a moment
        // after the leave).
        QTRY_COMPARE_WITH_TIMEOUT(TestSfu::mediaPipelineThreads(), 0, kWaitMs);
    }

    void aCallWithSomeoneElse() {
        joinFromTheSidebar();
        QTRY_COMPARE_WITH_TIMEOUT(cards().size(), 1, kWaitMs);

        OtherClient bob;
        bobJoins(bob);
        QTRY_COMPARE_WITH_TIMEOUT(cards().size(), 2, kWaitMs);
        VoiceParticipantCard* own = cardOf(_f->userId);
        QVERIFY(own);

        // bob's camera is painted in his card.
        QTRY_VERIFY_WITH_TIMEOUT(cardOf(bobId) && cardOf(bobId)->videoTrack(), kWaitMs);
        auto* video =
            cardOf(bobId)->findChild<livekit::VideoView*>(QStringLiteral("voice_card_video"));
        QVERIFY(video && video->isVisibleTo(cardOf(bobId)));
        QTRY_VERIFY_WITH_TIMEOUT(video->hasPicture(), kWaitMs);
        const QImage picture = video->grab().toImage();
        const QColor left = picture.pixelColor(8, picture.height() * 2 / 5);
        const QColor right = picture.pixelColor(picture.width() - 8, picture.height() * 2 / 5);
        QVERIFY2(left.red() > 200 && left.green() > 200 && left.blue() > 200,
                 qPrintable(left.name()));
        QVERIFY2(right.blue() > 180 && right.red() < 80 && right.green() < 80,
                 qPrintable(right.name()));
        QVERIFY(own->showsAvatar());

        // The tone lights bob's border; alice's silent microphone leaves hers dark.
        QTRY_COMPARE_WITH_TIMEOUT(cardOf(bobId)->borderColor(), VoiceUi::green(), kWaitMs);
        QVERIFY(cardOf(_f->userId)->borderColor() != VoiceUi::green());
        ScopeFixture::saveShot(callView(), QStringLiteral("voice_call_live_two_en"));
        _f->setLanguage(QStringLiteral("fa"));
        ScopeFixture::saveShot(_shell, QStringLiteral("voice_call_live_two_fa"));
        _f->setLanguage(QStringLiteral("en"));

        // Muting in the dock reaches the server and bob.
        QSignalSpy muted(bob.listener.get(), &livekit::RoomListener::trackMuted);
        click(callView()->dock()->findChild<QWidget*>(QStringLiteral("voice_dock_mic_button")));
        QTRY_VERIFY_WITH_TIMEOUT(voice().isMuted(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(serverRecord(_f->userId)
                                     .value("tracks")
                                     .toArray()
                                     .first()
                                     .toObject()
                                     .value("muted")
                                     .toBool(),
                                 kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(muted.count(), 1, kWaitMs);
        const auto alice = bob.room->remoteParticipants();
        QCOMPARE(alice.size(), 1);
        QVERIFY(alice.first()->audioTrackPublications().first()->isMuted());

        // Leaving from the sidebar's voice bar: the server and bob see alice gone.
        QSignalSpy gone(bob.listener.get(), &livekit::RoomListener::participantDisconnected);
        QVERIFY(voiceBarShown());
        auto* bar = _shell->findChild<QWidget*>(QStringLiteral("voice_control_bar"));
        click(bar->findChild<QWidget*>(QStringLiteral("voice_bar_disconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(!voice().isConnected(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(backInTheTextChannel(), kWaitMs);
        ScopeFixture::saveShot(_shell, QStringLiteral("voice_call_live_left_en"));
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!inServerRoom(_f->userId), kWaitMs);
        QVERIFY(inServerRoom(bobId));
        AWAIT(bob.leave());
    }

    // The signal connection drops: the media layer resumes the session and the call goes on
    // as it was.
    void aDroppedSignalKeepsTheCall() {
        joinFromTheSidebar();
        const QString sid = serverRecord(_f->userId).value("sid").toString();
        _sfu.post(QStringLiteral("/admin/rooms/%1/participants/%2/drop-signal")
                      .arg(voiceChannelId, _f->userId));
        QTRY_COMPARE_WITH_TIMEOUT(serverRecord(_f->userId).value("resumes").toInt(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(serverRecord(_f->userId).value("signalConnected").toBool(),
                                 kWaitMs);
        QCOMPARE(serverRecord(_f->userId).value("sid").toString(), sid);
        QVERIFY(voice().isConnected());
        QVERIFY(callView()->isVisible() && callView()->dock()->isVisibleTo(callView()));
        QVERIFY(voiceBarShown());
        QCOMPARE(cards().size(), 1);
    }

    // The server ends alice's session: the call ends by itself.
    void theServerEndsTheCall() {
        joinFromTheSidebar();
        _sfu.post(QStringLiteral("/admin/rooms/%1/participants/%2/leave?action=disconnect")
                      .arg(voiceChannelId, _f->userId));
        QTRY_VERIFY_WITH_TIMEOUT(!voice().isConnected(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(backInTheTextChannel(), kWaitMs);
        QVERIFY(!inServerRoom(_f->userId));
    }
};

QTEST_MAIN(TestVoiceCallLive)
#include "tst_voice_call_live.moc"
