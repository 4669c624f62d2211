#include <QGuiApplication>
#include <QSignalSpy>

#include "app/features/shell/screens/shell_fixture.h"
#include "core/network/signalr_hub_connection.h"
#include "core/network/signalr_service.h"
#include "core/utils/ids.h"
#include "fake_backend/hub/fake_dunap_hub.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/voice/screens/voice_call_view.h"
#include "features/voice/state/voice_provider.h"
#include "host/linux/x11/x11_test_client.h"

// The signed-in window on an X display of its own, over the in-process back-end's real hub,
// in a call: another program takes the keyboard focus and gives it back. The window's return
// asks the hub to check its connection, which joins the voice channel again; the hub answers
// by taking the user's state out and putting it back. The call and its view stay.
class TestVoiceWindowFocus : public QObject {
    Q_OBJECT

  private slots:
    void aFocusChangeKeepsTheCallInView() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display (runs under Xvfb)");
        ShellFixture f;
        FakeChannel* studio = nullptr;
        for (FakeChannel& c : f.atlas->channels)
            if (c.name == QLatin1String("Studio")) studio = &c;
        QVERIFY(studio);
        f.hubs->passThrough = std::make_shared<SignalRHubConnectionFactory>();
        AppShell* shell = f.makeShell(1280);
        QVERIFY(f.waitForServer());
        FakeDunapHub* hub = FakeDunapHub::of(f.server);
        QTRY_VERIFY_WITH_TIMEOUT(!hub->connectionsOfUser(f.userId).isEmpty(), 10000);

        X11TestClient other;
        QVERIFY(other.isConnected());
        other.focus(static_cast<xcb_window_t>(f.window->winId()));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::applicationState(), Qt::ApplicationActive,
                                  10000);

        auto* tile = shell->findChild<QWidget*>(QStringLiteral("channel_tile_") + studio->id);
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        VoiceProvider& voice = f.scope->voiceProvider();
        QTRY_VERIFY_WITH_TIMEOUT(voice.isConnected(), 10000);
        f.settle();
        auto* call = shell->findChild<VoiceCallView*>();
        QVERIFY(call && call->isVisible());

        SignalRService& signalR = f.scope->signalRService();
        QSignalSpy removed(&signalR, &SignalRService::voiceStateRemoved);
        QSignalSpy updated(&signalR, &SignalRService::voiceStateUpdated);
        other.createFocusedWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::applicationState() != Qt::ApplicationActive,
                                 10000);
        other.focus(static_cast<xcb_window_t>(f.window->winId()));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::applicationState(), Qt::ApplicationActive,
                                  10000);
        // The hub's answer to the re-join: the own state out, then in again.
        QTRY_VERIFY_WITH_TIMEOUT(!removed.isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!updated.isEmpty(), 10000);
        f.settle();

        QCOMPARE(f.scope->serverProvider().activeChannelId(), std::optional<QString>(studio->id));
        QVERIFY(voice.isConnected());
        call = shell->findChild<VoiceCallView*>();
        QVERIFY(call && call->isVisible());
        int own = 0;
        for (const VoiceStateDto& entry : voice.participants())
            own += ids::equalsIgnoreCase(entry.userId, f.userId);
        QCOMPARE(own, 1);

        runTask(voice.leaveVoice(false));
        f.settle();
    }
};

QTEST_MAIN(TestVoiceWindowFocus)
#include "tst_voice_window_focus.moc"
