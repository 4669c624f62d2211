/*
 * Tests the user provider against a UserFixture. It checks that each hub presence event raises
 * exactly one change and none after dispose, and that a profile load gives the session the profile
 * without the phone number and keeps the last profile on failure. It also checks that updates and
 * password changes report the back-end's error codes, that sign-out and an ended session drop the
 * profile, and that the user's own status reads back through presence even when the hub refuses
 * the call. Failures and held responses are scripted as faults on the fake server.
 */
#include <QSignalSpy>

#include "support/test_environment.h"
#include "user_fixture.h"

namespace {
// Emits one presence stream, or the hub client's own change notification.
void emitHubEvent(SignalRService& hub, const QString& which) {
    // Each name emits exactly one signal on the hub client, which lets the test expect one change
    // per call; an unknown name emits nothing.
    if (which == "userOnline") emit hub.userOnline("u2");
    if (which == "userOffline") emit hub.userOffline("u2");
    if (which == "userStatusChanged")
        emit hub.userStatusChanged(QJsonObject{{"userId", "u2"}, {"status", "idle"}});
    if (which == "presenceSync") emit hub.presenceSync({"u2", "u3"});
    if (which == "presenceStatusesSync") emit hub.presenceStatusesSync(PresenceStatuses());
    if (which == "changed") emit hub.changed();
}
}  // namespace

class TestUserProvider : public QObject {
    Q_OBJECT
  private slots:
    void eachPresenceEventNotifiesOnce_data() {
        QTest::addColumn<QString>("event");
        for (const char* name : {"userOnline", "userOffline", "userStatusChanged", "presenceSync",
                                 "presenceStatusesSync", "changed"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void eachPresenceEventNotifiesOnce() {
        QFETCH(QString, event);
        UserFixture f;
        QSignalSpy changed(f.users.get(), &UserProvider::changed);
        emitHubEvent(*f.signalR, event);
        QCOMPARE(changed.size(), 1);
        f.users->dispose();
        // After dispose, the same event must leave the count at 1.
        emitHubEvent(*f.signalR, event);
        QCOMPARE(changed.size(), 1);
    }

    void loadProfileHandsTheSessionTheProfileWithoutPhone() {
        UserFixture f;
        // The session's user has no e-mail before the load, so the e-mail seen afterwards comes
        // from the loaded profile.
        QVERIFY(!f.auth->user()->email());
        QSignalSpy changed(f.users.get(), &UserProvider::changed);
        runTask(f.users->loadProfile());
        QCOMPARE(changed.size(), 2);
        QVERIFY(f.users->profile());
        QCOMPARE(f.users->profile()->username, QString("alice"));
        const AuthUserDto& user = *f.auth->user();
        QCOMPARE(user.id(), f.userId);
        QCOMPARE(user.tag(), std::optional<QString>(f.backendUser().tag));
        QVERIFY(!f.backendUser().tag.isEmpty());
        QCOMPARE(user.email(), std::optional<QString>("alice@example.com"));
        QCOMPARE(user.avatarFileId(), std::optional<QString>("avatar-1"));
        // The account has a phone number; the profile does not carry it.
        QVERIFY(!f.backendUser().phoneNumber.isEmpty());
        QVERIFY(!user.phoneNumber());
    }

    void failedLoadKeepsThePreviousProfile() {
        UserFixture f;
        runTask(f.users->loadProfile());
        const auto before = f.users->profile();
        f.backendUser().username = "renamed";
        // The next profile GET fails with status 500 and an error code in the body, which the
        // provider exposes as its error.
        f.server.faults().add(FakeFault::status_("GET", "/api/users/me", 500,
                                                 QByteArray(R"({"error":"SERVER_DOWN"})")));
        runTask(f.users->loadProfile());
        // The earlier profile stays, not the renamed one, and the session keeps the old name.
        QCOMPARE(f.users->profile(), before);
        QCOMPARE(f.auth->user()->username(), QString("alice"));
        QCOMPARE(f.users->error(), std::optional<QString>("SERVER_DOWN"));
    }

    void updateProfile_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("error");
        QTest::newRow("accepted") << "alicia" << true << "alicia" << QString();
        // A blank username is refused with an error code, and the shown name stays as loaded.
        QTest::newRow("refused") << "  " << false << "alice"
                                 << "AUTH_USERNAME_REQUIRED";
    }
    void updateProfile() {
        QFETCH(QString, username);
        QFETCH(bool, accepted);
        QFETCH(QString, shownName);
        QFETCH(QString, error);
        UserFixture f;
        runTask(f.users->loadProfile());
        // A leftover failure is cleared when the update starts.
        f.server.faults().add(FakeFault::status_("PUT", "/api/users/me/change-password", 400,
                                                 QByteArray(R"({"error":"OLD"})")));
        // This password change fails, leaving an error set for the update to clear.
        runTask(f.users->changePassword("a", "b"));
        QVERIFY(f.users->error());
        UserApi::ProfileUpdate update;
        update.username = username;
        QCOMPARE(runTask(f.users->updateProfile(update)), accepted);
        QCOMPARE(f.users->profile()->username, shownName);
        QCOMPARE(f.users->error(),
                 error.isNull() ? std::optional<QString>() : std::optional<QString>(error));
        // The session waits for the next load.
        QCOMPARE(f.auth->user()->username(), QString("alice"));
    }

    void changePassword_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("error");
        // The fixture's password has spaces around it, so the same word without them is refused:
        // the current password is compared as entered, not trimmed.
        QTest::newRow("right current password") << " secret " << true << QString();
        QTest::newRow("wrong current password") << "secret" << false << "AUTH_INVALID_CREDENTIALS";
    }
    void changePassword() {
        QFETCH(QString, current);
        QFETCH(bool, accepted);
        QFETCH(QString, error);
        UserFixture f;
        QCOMPARE(runTask(f.users->changePassword(current, "brand-new")), accepted);
        QCOMPARE(f.users->error(),
                 error.isNull() ? std::optional<QString>() : std::optional<QString>(error));
        // A refused change leaves the back-end's password as it was.
        QCOMPARE(f.backendUser().password, accepted ? QString("brand-new") : QString(" secret "));
    }

    void signOutClearsProfileAndError() {
        UserFixture f;
        runTask(f.users->loadProfile());
        UserApi::ProfileUpdate update;
        // An invalid e-mail makes the update fail, so an error is set before sign-out.
        update.email = "not-an-address";
        QVERIFY(!runTask(f.users->updateProfile(update)));
        QSignalSpy changed(f.users.get(), &UserProvider::changed);
        runTask(f.auth->logout());
        QVERIFY(!f.users->profile());
        QVERIFY(!f.users->error());
        // Checks for at least one change, not exactly one.
        QVERIFY(changed.size() >= 1);
    }

    void profileOfTheEndedSessionIsDropped() {
        UserFixture f;
        // A held fault keeps the server from answering the profile GET until releaseHeld.
        FakeFault hold;
        hold.method = "GET";
        hold.path = "/api/users/me";
        hold.hold = true;
        f.server.faults().add(hold);
        bool done = false;
        auto load = [&]() -> QCoro::Task<void> {
            co_await f.users->loadProfile();
            done = true;
        };
        auto running = load();
        // Waits until the request is actually held, so the sign-out happens while the load is in
        // flight.
        QTRY_COMPARE(f.server.heldCount(), 1);
        runTask(f.auth->logout());
        f.server.releaseHeld();
        QTRY_VERIFY(done);
        // The late answer belonged to the ended session, so neither the provider nor the session
        // takes it.
        QVERIFY(!f.users->profile());
        QVERIFY(!f.auth->user());
    }

    void ownStatusReadsBackThroughPresence() {
        UserFixture f;
        QSignalSpy changed(f.users.get(), &UserProvider::changed);
        runTask(f.users->setStatus("dnd"));
        QCOMPARE(f.users->currentStatus(), QString("dnd"));
        QCOMPARE(f.users->getUserStatus(f.userId), QString("dnd"));
        // The id in upper case still finds the status, so ids are matched without regard to case.
        QCOMPARE(f.users->getUserStatus(f.userId.toUpper()), QString("dnd"));
        QVERIFY(changed.size() >= 1);
    }

    void refusedStatusInvocationDoesNotThrow() {
        UserFixture f;
        f.hubs->configure = [](ScriptedHubConnection& c) {
            // Every connection the factory makes fails SetUserStatus invocations.
            c.failing = {"SetUserStatus"};
        };
        runTask(f.signalR->connect());
        QVERIFY(f.signalR->isConnected());
        runTask(f.users->setStatus("idle"));
        // For one setStatus, the refused call is invoked twice, and no exception reaches runTask.
        QCOMPARE(f.hubs->last()->invokedMethods().count("SetUserStatus"), 2);
        // The local status still changes although the hub refused it.
        QCOMPARE(f.users->currentStatus(), QString("idle"));
    }
};

DUNAP_TEST_MAIN(TestUserProvider)
#include "tst_user_provider.moc"
