#pragma once

#include <QHBoxLayout>
#include <QtTest>

#include "app/features/user/state/scope_fixture.h"
#include "core/widgets/dunap_dialog.h"
#include "core/widgets/dunap_popup_menu.h"
#include "fake_backend/fake_community_state.h"
#include "fake_backend/fake_demo_data.h"
#include "features/server/state/server_provider.h"
#include "features/shell/screens/app_shell.h"
#include "support/fake_media_room.h"

// A community for the shell's screens: "alice" owns "Atlas" (channels general, design with a
// topic, a read-only announcements channel, voice rooms Lounge and Studio) and is a member of
// "Borealis"; bob, carol and dave are members of Atlas.
//
// With Data::demo the back-end holds the demo data instead, signed in as "demo".
struct ShellFixture : ScopeFixture {
    enum class Data { test, demo };
    FakeServer* atlas = nullptr;
    FakeServer* borealis = nullptr;
    QString bob, carol, dave;

    explicit ShellFixture(Data data = Data::test)
        : ScopeFixture(
              true, data == Data::demo ? seedDemo : std::function<QString(FakeBackendModel&)>()) {
        if (data == Data::test) seed();
    }

    static QString seedDemo(FakeBackendModel& model) {
        loadFakeDemoData(model);
        return model.userByUsername(QStringLiteral("demo"))->id;
    }

    // The demo's voice states through the scripted hub, as the back-end's hub answers them.
    void answerDemoVoiceStates() {
        FakeCommunityState& c = community();
        hubs->configure = [&c](ScriptedHubConnection& hub) {
            QJsonArray states;
            for (const QJsonObject& state : c.standingVoiceStates) states << state;
            hub.results.insert(QStringLiteral("GetServerVoiceStates"), states);
        };
    }
    // The demo's presence and the messages that arrive, sent over the scripted hub.
    void sendDemoPresenceAndArrivals() {
        FakeCommunityState& c = community();
        QJsonArray online{userId};
        QJsonObject statuses{{userId, QStringLiteral("online")}};
        for (auto it = c.standingStatuses.begin(); it != c.standingStatuses.end(); ++it) {
            if (it.value() == QLatin1String("offline")) continue;
            online << it.key();
            statuses.insert(it.key(), it.value());
        }
        hub()->emitEvent(QStringLiteral("presenceSync"), QJsonArray{QJsonValue(online)});
        hub()->emitEvent(QStringLiteral("presenceStatusesSync"), {statuses});
        for (const FakeCommunityState::Arrival& a : std::as_const(c.arrivals)) {
            const FakeMessage& m = c.addMessage(a.chatId, a.direct, a.authorId, a.text);
            hub()->emitEvent(a.direct ? QStringLiteral("directMessageReceived")
                                      : QStringLiteral("messageReceived"),
                             {c.messageJson(m)});
        }
        c.arrivals.clear();
        settle();
    }

    FakeCommunityState& community() { return server.model().community(); }

    void seed() {
        FakeBackendModel& model = server.model();
        bob = model.addUser("bob", "secret1", "09120000002", "bob@example.com").id;
        carol = model.addUser("carol", "secret1", "09120000003", "carol@example.com").id;
        dave = model.addUser("dave", "secret1", "09120000004", "dave@example.com").id;
        atlas = &community().addServer(userId, QStringLiteral("Atlas"));
        FakeChannel& design = community().addChannel(*atlas, QStringLiteral("design"), 1);
        design.topic = QStringLiteral("Mock-ups and reviews");
        community().addChannel(*atlas, QStringLiteral("Studio"), 2);
        for (const QString& id : {bob, carol, dave}) community().addMember(*atlas, id);
        borealis = &community().addServer(bob, QStringLiteral("Borealis"));
        community().addMember(*borealis, userId);
    }

    AppShell* shell = nullptr;

    // The shell filling the fixture's window.
    AppShell* makeShell(int width = 1280, int height = 720) {
        shell = new AppShell(*scope, window.get());
        auto* layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(shell);
        window->resize(width, height);
        settle();
        return shell;
    }
    void resize(int width, int height = 720) {
        window->resize(width, height);
        settle();
    }
    // The start sequence has run and the selected server's detail is shown.
    bool waitForServer() {
        const bool loaded = QTest::qWaitFor(
            [&] {
                ServerProvider& s = scope->serverProvider();
                return s.currentServer() && !s.isLoadingServer() && !s.isLoadingServers();
            },
            10000);
        settle();  // the screens' coalesced refreshes
        return loaded;
    }
    ScriptedHubConnection* hub() const { return hubs->last().get(); }
    // Closes the dialogs and menus a test left open.
    static void closeDialogs() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<DunapDialog*>(w) || qobject_cast<DunapPopupMenu*>(w)) w->close();
        settle();
    }
};
