/*
 * Tests AuthProvider through an AuthFixture that joins it to storage with a secret store, an API
 * client, a SignalR client with recorded hubs, and a server whose model and faults each test can
 * set. Each test builds a fresh fixture, seeds storage or the server model, drives coroutines to
 * the end with runTask, and checks provider state, the changed and signedOut signals, stored
 * values and the requests the server saw. OTP codes and captcha answers are read back from the
 * server model, so no test depends on fixed codes. Revocation on logout is checked with QTRY_
 * waits, since the tests expect it to run after the sign-out returns. refuseWritesOf opens the
 * settings SQLite file on its own connection and adds triggers, so that storing one key fails
 * partway through a login.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "auth_fixture.h"
#include "support/test_environment.h"

namespace {
// Makes the settings file refuse every write of one key, as a full or failing disk would.
bool refuseWritesOf(const QString& file, const QString& key) {
    // Stays false unless the file opens and both triggers are created; callers wrap the result in
    // QVERIFY, so a failed setup fails the test instead of passing silently.
    bool ok = false;
    {
        // A separately named connection leaves the default connection alone; the inner block
        // destroys this handle before removeDatabase, which Qt expects once no QSqlDatabase copy
        // is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "refuse");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            // The WHEN clause matches only rows whose key column equals the given key, so writes
            // of other keys still succeed.
            const QString when =
                "WHEN NEW.key = '" + key + "' BEGIN SELECT RAISE(ABORT, 'refused'); END";
            // Both INSERT and UPDATE are refused, so the write fails whether or not the key
            // already has a row in kv.
            ok = q.exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON kv " + when) &&
                 q.exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON kv " + when);
        }
    }
    QSqlDatabase::removeDatabase("refuse");
    return ok;
}

// One entry per changed emission, taken inside the handler, so the order of the loading and
// signed-in flags can be checked afterwards.
struct Snapshot {
    bool loading;
    bool authenticated;
};
}  // namespace

class TestAuthProvider : public QObject {
    Q_OBJECT
  private slots:
    // A null QString means the value is not written at all, while "" writes an empty value. Rows:
    // an empty token stays signed out even with a user id; a token without a user id signs in with
    // no user(); changed fires once, and only when a session is restored.
    void initializeRestoresTheSession_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<int>("notifications");
        QTest::newRow("no token") << QString() << QString() << false << false << 0;
        QTest::newRow("empty token") << ""
                                     << "u1" << false << false << 0;
        QTest::newRow("token without user") << "t" << QString() << true << false << 1;
        QTest::newRow("token and user") << "t"
                                        << "u1" << true << true << 1;
    }
    void initializeRestoresTheSession() {
        QFETCH(QString, token);
        QFETCH(QString, userId);
        QFETCH(bool, signedIn);
        QFETCH(bool, hasUser);
        QFETCH(int, notifications);
        AuthFixture f;
        // isNull is used rather than isEmpty, so the "empty token" row really stores an empty
        // string, which initialize must not treat as a session.
        if (!token.isNull()) runTask(f.storage->setAccessToken(token));
        if (!userId.isNull()) runTask(f.storage->setUserId(userId));
        // The username is stored in every row, so hasUser depends only on whether a user id was
        // stored.
        runTask(f.storage->setUsername("alice"));
        // The spy is made before initialize, so it counts only the notifications of the restore.
        QSignalSpy changed(f.auth.get(), &AuthProvider::changed);
        f.auth->initialize();
        QCOMPARE(f.auth->isAuthenticated(), signedIn);
        QCOMPARE(f.auth->user().has_value(), hasUser);
        if (hasUser) QCOMPARE(f.auth->user()->username(), QString("alice"));
        QCOMPARE(changed.size(), notifications);
    }

    void loginNotifiesInOrderAndStoresTheSession() {
        AuthFixture f;
        QList<Snapshot> seen;
        connect(f.auth.get(), &AuthProvider::changed, [&] {
            seen.append({f.auth->isLoading(), f.auth->isAuthenticated()});
        });
        // Login needs a captcha; its answer is read from the server model by id, so the test
        // solves it without knowing the image.
        const auto captcha = runTask(f.authApi->getCaptcha());
        const QString answer = f.server.model().captchaAnswer(captcha.captchaId);
        QVERIFY(runTask(f.auth->login("alice", " secret ", captcha.captchaId, answer)));
        // Expected trace: [{loading, signed out}, {loading, signed in}, {not loading, signed in}];
        // the session is already set while loading is still true, and the final notification only
        // ends loading.
        QCOMPARE(seen.size(), 3);
        QVERIFY(seen[0].loading && !seen[0].authenticated);
        QVERIFY(seen[1].loading && seen[1].authenticated);
        QVERIFY(!seen[2].loading && seen[2].authenticated);
        QCOMPARE(f.auth->user()->username(), QString("alice"));
        // value_or guards against an empty optional, so a missing token fails the check instead of
        // dereferencing nothing.
        QVERIFY(!f.storage->getAccessToken().value_or(QString()).isEmpty());
        // The stored user id must equal the id of the user the provider now holds.
        QCOMPARE(f.storage->getUserId(), std::optional<QString>(f.auth->user()->id()));
        // Tokens live in the secret store, not in the settings file.
        QVERIFY(!f.storage->settings().contains("dunap.access_token"));
        QVERIFY(f.secrets->values.contains("dunap.refresh_token"));
    }

    // A credentials failure leaves the session signed out, puts the server's error code in error()
    // and resets loading, so the page is not left spinning.
    void failedLoginKeepsTheStateAndSetsTheError() {
        AuthFixture f;
        const auto captcha = runTask(f.authApi->getCaptcha());
        QVERIFY(!runTask(f.auth->login("alice", "wrong", captcha.captchaId,
                                       f.server.model().captchaAnswer(captcha.captchaId))));
        QVERIFY(!f.auth->isAuthenticated());
        QCOMPARE(f.auth->error(), std::optional<QString>("AUTH_INVALID_CREDENTIALS"));
        QVERIFY(!f.auth->isLoading());
        // The next action clears it when it starts.
        std::optional<std::optional<QString>> errorWhenLoading;
        connect(f.auth.get(), &AuthProvider::changed, this, [&] {
            // Only the first loading notification is recorded; later ones cannot overwrite it.
            if (f.auth->isLoading() && !errorWhenLoading) errorWhenLoading = f.auth->error();
        });
        // The result of this OTP login is ignored; the call only serves to start a new action.
        runTask(f.auth->loginWithOtp("09120000001", "000000"));
        QVERIFY(errorWhenLoading.has_value());  // the loading was notified
        QCOMPARE(*errorWhenLoading, std::optional<QString>());
    }

    // A 200 reply that carries a user but no tokens must count as a failed login, leave an error
    // and store no access token.
    void replyWithoutTokensIsAFailure() {
        AuthFixture f;
        f.server.faults().add(
            FakeFault::status_("POST", "/api/auth/login-otp", 200,
                               QByteArray("{\"user\":{\"id\":\"u\",\"username\":\"x\"}}")));
        QVERIFY(!runTask(f.auth->loginWithOtp("09120000001", "1")));
        QVERIFY(!f.auth->isAuthenticated());
        QVERIFY(f.auth->error().has_value());
        QVERIFY(!f.storage->getAccessToken());
    }

    // An old session is seeded, then a real OTP login is made to fail while it stores the new
    // session; the check is that all four old values, in storage and in the secret store, are
    // still the old ones.
    void storeFailureKeepsThePreviousSession() {
        AuthFixture f;
        runTask(f.storage->setAccessToken("old-access"));
        runTask(f.storage->setRefreshToken("old-refresh"));
        runTask(f.storage->setUserId("old-user"));
        runTask(f.storage->setUsername("old-name"));
        // Turning off the captcha lets sendOtp pass with no captcha id or answer.
        f.server.model().captchaRequired = false;
        runTask(f.authApi->sendOtp("09120000001", "Login", std::nullopt, QString()));
        // The code is taken from the server model, so the login itself would succeed if storing
        // did not fail.
        const QString code = f.server.model().lastCode("09120000001", "Login");
        // The tokens are written, then the transaction of the user keys fails halfway.
        QVERIFY(refuseWritesOf(f.dir.filePath("settings.sqlite3"), "dunap.username"));
        QVERIFY(!runTask(f.auth->loginWithOtp("09120000001", code)));
        QCOMPARE(f.storage->getAccessToken(), std::optional<QString>("old-access"));
        QCOMPARE(f.storage->getRefreshToken(), std::optional<QString>("old-refresh"));
        QCOMPARE(f.secrets->values.value("dunap.access_token"), QString("old-access"));
        QCOMPARE(f.secrets->values.value("dunap.refresh_token"), QString("old-refresh"));
        QCOMPARE(f.storage->getUserId(), std::optional<QString>("old-user"));
        QCOMPARE(f.storage->getUsername(), std::optional<QString>("old-name"));
        QVERIFY(!f.auth->isAuthenticated());
        QVERIFY(f.auth->error().has_value());
    }

    // The run goes on with the tokens in memory; the keychain keeps none of either session.
    void keychainRefusingTheTokensSignsInForThisRun() {
        // With every secret store write failing, the login still succeeds and storage reports a
        // new access token, while the secret store ends up empty, holding neither the seeded
        // tokens nor the new ones.
        AuthFixture f;
        runTask(f.storage->setAccessToken("old-access"));
        runTask(f.storage->setRefreshToken("old-refresh"));
        f.server.model().captchaRequired = false;
        runTask(f.authApi->sendOtp("09120000001", "Login", std::nullopt, QString()));
        const QString code = f.server.model().lastCode("09120000001", "Login");
        f.secrets->failWrites = true;
        QVERIFY(runTask(f.auth->loginWithOtp("09120000001", code)));
        QVERIFY(f.auth->isAuthenticated());
        QVERIFY(f.storage->getAccessToken() != std::optional<QString>("old-access"));
        QVERIFY(f.secrets->values.isEmpty());
    }

    // sendOtp returns the code the server model issued and exposes it as devCode. A 429 fault then
    // makes the next send return empty, copies the body's error field into error() and clears
    // devCode.
    void sendOtpResults() {
        AuthFixture f;
        f.server.model().captchaRequired = false;
        const auto code = runTask(f.auth->sendOtp("09120000001", "Login", std::nullopt, QString()));
        QVERIFY(code.has_value());
        QCOMPARE(*code, f.server.model().lastCode("09120000001", "Login"));
        QCOMPARE(f.auth->devCode(), code);
        f.server.faults().add(
            FakeFault::status_("POST", "/api/auth/send-otp", 429,
                               QByteArray("{\"error\":\"AUTH_DAILY_OTP_LIMIT_EXCEEDED\"}")));
        QVERIFY(!runTask(f.auth->sendOtp("09120000001", "Login", std::nullopt, QString())));
        QCOMPARE(f.auth->error(), std::optional<QString>("AUTH_DAILY_OTP_LIMIT_EXCEEDED"));
        QVERIFY(!f.auth->devCode());
    }

    // Logout must clear user, devCode and stored session, and emit signedOut once. The revocation
    // request is only awaited with QTRY, because it is sent after logout returns.
    void logoutClearsTheSession() {
        AuthFixture f;
        f.server.model().captchaRequired = false;
        runTask(f.auth->sendOtp("09120000001", "Login", std::nullopt, QString()));
        QVERIFY(runTask(f.auth->loginWithOtp("09120000001", *f.auth->devCode())));
        QSignalSpy signedOut(f.auth.get(), &AuthProvider::signedOut);
        // Earlier requests are dropped, so the count below covers only what logout sends.
        f.server.clearRequests();
        runTask(f.auth->logout());
        QVERIFY(!f.auth->isAuthenticated());
        QVERIFY(!f.auth->user());
        QVERIFY(!f.auth->devCode());  // the next person must not see it
        QCOMPARE(signedOut.size(), 1);
        QTRY_COMPARE(f.server.requestCount("POST", "/api/auth/logout"), 1);
        QVERIFY(!f.storage->getAccessToken());
        QVERIFY(!f.storage->getUserId());
    }

    // The revocation meets a refused refresh, which signs out first; the holders hear it once.
    void logoutMeetingARefusedRefreshSignsOutOnce() {
        // sessionCleared is wired to the provider as the app would wire it. The refused revocation
        // leads to one refresh attempt, which is also refused, and that ends the session from the
        // client side; signedOut must still be emitted only once across both paths.
        AuthFixture f;
        f.server.model().captchaRequired = false;
        runTask(f.auth->sendOtp("09120000001", "Login", std::nullopt, QString()));
        QVERIFY(runTask(f.auth->loginWithOtp("09120000001", *f.auth->devCode())));
        connect(f.api.get(), &ApiClient::sessionCleared, f.auth.get(),
                &AuthProvider::onSessionCleared);
        f.server.faults().add(FakeFault::status_("POST", "/api/auth/logout", 401));
        f.server.faults().add(FakeFault::status_("POST", "/api/auth/refresh", 401));
        QSignalSpy signedOut(f.auth.get(), &AuthProvider::signedOut);
        runTask(f.auth->logout());
        QVERIFY(!f.auth->isAuthenticated());
        QTRY_COMPARE(f.server.requestCount("POST", "/api/auth/refresh"), 1);
        QCOMPARE(signedOut.size(), 1);
    }

    // A session whose access token has expired is still revoked: the refresh token taken
    // before the sign-out buys a fresh pair, which is revoked in its place, and nothing of it
    // is stored.
    void logoutWithAnExpiredAccessTokenRevokesTheRenewedSession() {
        // The clock moves past the access token lifetime by 60 seconds. Expected trace: the first
        // revocation is refused for the expired token, one refresh yields a new pair, and a second
        // revocation sends it, so the server counts 2 logouts, 1 refresh and 0 live refresh
        // tokens, and storage keeps neither new token.
        AuthFixture f;
        f.server.model().captchaRequired = false;
        runTask(f.auth->sendOtp("09120000001", "Login", std::nullopt, QString()));
        QVERIFY(runTask(f.auth->loginWithOtp("09120000001", *f.auth->devCode())));
        // The token is read before logout, because logout clears storage.
        const QString refresh = *f.storage->getRefreshToken();
        f.server.model().advanceClock(f.server.model().accessTokenLifetimeSecs + 60);
        runTask(f.auth->logout());
        QTRY_COMPARE(f.server.requestCount("POST", "/api/auth/logout"), 2);
        QCOMPARE(f.server.requestCount("POST", "/api/auth/refresh"), 1);
        QVERIFY(!f.server.model().isRefreshTokenValid(refresh));
        QCOMPARE(f.server.model().refreshTokenCount(), 0);
        QVERIFY(!f.storage->getAccessToken());
        QVERIFY(!f.storage->getRefreshToken());
    }

    // The revocation waits on a silent network: the sign-in page comes at once, and a start
    // made meanwhile (the user quit) is signed out.
    void logoutDoesNotWaitForTheRevocation() {
        // The logout request is held by the server until releaseHeld. done becoming true while it
        // is held shows logout returned first; a new StorageService on the same file and secrets
        // then shows a restart finds no session.
        AuthFixture f;
        f.server.model().captchaRequired = false;
        runTask(f.auth->sendOtp("09120000001", "Login", std::nullopt, QString()));
        QVERIFY(runTask(f.auth->loginWithOtp("09120000001", *f.auth->devCode())));
        const QString refresh = *f.storage->getRefreshToken();
        FakeFault held;
        held.method = "POST";
        held.path = "/api/auth/logout";
        held.hold = true;
        f.server.faults().add(held);
        bool done = false;
        // The coroutine is kept in leaving for the rest of the test, so it can go on while the
        // server holds the request.
        auto body = [&]() -> QCoro::Task<void> {
            co_await f.auth->logout();
            done = true;
        };
        auto leaving = body();
        // Waits until the revocation has reached the server and is being held.
        QTRY_COMPARE(f.server.heldCount(), 1);
        QVERIFY(done);
        QVERIFY(!f.auth->isAuthenticated());
        QVERIFY(!f.storage->getAccessToken());
        // Same database path and secret store as the fixture, as a fresh start of the app would
        // use.
        StorageService::Options options;
        options.databasePath = f.dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = f.secrets;
        const auto next = runTask(StorageService::init(options));
        QVERIFY(!next->getAccessToken());
        QVERIFY(!next->getUserId());
        // The revocation carried the token taken before the clear.
        QCOMPARE(
            QJsonDocument::fromJson(f.server.requestsTo("POST", "/api/auth/logout").first().body)
                .object()
                .value("refreshToken")
                .toString(),
            refresh);
        // Once released, the revocation completes and the server drops the old refresh token.
        f.server.releaseHeld();
        QTRY_VERIFY(!f.server.model().isRefreshTokenValid(refresh));
    }

    // The hub is set to fail when stopped; logout must still stop it exactly once, mark SignalR
    // disconnected and clear the session.
    void logoutGoesOnWhenTheHubDisconnectFails() {
        AuthFixture f;
        f.server.model().captchaRequired = false;
        runTask(f.auth->sendOtp("09120000001", "Login", std::nullopt, QString()));
        QVERIFY(runTask(f.auth->loginWithOtp("09120000001", *f.auth->devCode())));
        runTask(f.signalR->connect());
        QVERIFY(f.signalR->isConnected());
        auto hub = f.hubs->last();
        hub->failStop = true;
        runTask(f.auth->logout());
        QCOMPARE(hub->stops, 1);
        QVERIFY(!f.signalR->isConnected());
        QVERIFY(!f.auth->isAuthenticated());
        QVERIFY(!f.storage->getAccessToken());
    }

    // A null value writes no refresh token and expects no revocation; an empty stored value is
    // still sent, once, and a stored value is sent as is.
    void logoutRevokesTheStoredRefreshToken_data() {
        QTest::addColumn<QString>("refreshToken");  // null: none stored
        QTest::addColumn<int>("revokes");
        QTest::newRow("none stored") << QString() << 0;
        QTest::newRow("empty") << "" << 1;
        QTest::newRow("stored") << "r1" << 1;
    }
    void logoutRevokesTheStoredRefreshToken() {
        QFETCH(QString, refreshToken);
        QFETCH(int, revokes);
        AuthFixture f;
        runTask(f.storage->setAccessToken("t"));
        // The write is checked, so the "empty" row really has a stored empty token.
        if (!refreshToken.isNull()) QVERIFY(runTask(f.storage->setRefreshToken(refreshToken)));
        f.auth->initialize();
        runTask(f.auth->logout());
        QVERIFY(!f.auth->isAuthenticated());
        // Sent after the sign-out, in the background.
        QTRY_COMPARE(f.server.requestCount("POST", "/api/auth/logout"), revokes);
        const auto sent = f.server.requestsTo("POST", "/api/auth/logout");
        // The body value is compared as a QJsonValue, so the "empty" row expects the JSON string
        // "" rather than a missing field.
        if (revokes)
            QCOMPARE(QJsonDocument::fromJson(sent.first().body).object().value("refreshToken"),
                     QJsonValue(refreshToken));
        QVERIFY(!f.auth->isAuthenticated());
    }

    // A locked keychain (its prompt up, or refusing) must not keep a session whose refresh
    // token is already revoked.
    void signOutTheKeychainCannotCompleteStillSignsOut() {
        // Secret store removals fail during logout, yet the provider signs out and storage reports
        // no tokens or user id. The secret store still holds its copy, and a new StorageService
        // made after removals work again still finds no access token.
        AuthFixture f;
        f.server.model().captchaRequired = false;
        runTask(f.auth->sendOtp("09120000001", "Login", std::nullopt, QString()));
        QVERIFY(runTask(f.auth->loginWithOtp("09120000001", *f.auth->devCode())));
        f.secrets->failRemovals = true;
        QSignalSpy signedOut(f.auth.get(), &AuthProvider::signedOut);
        runTask(f.auth->logout());
        QVERIFY(!f.auth->isAuthenticated());
        QVERIFY(!f.auth->user());
        QCOMPARE(signedOut.size(), 1);
        QVERIFY(!f.storage->getAccessToken());
        QVERIFY(!f.storage->getRefreshToken());
        QVERIFY(!f.storage->getUserId());
        // The keychain kept its copies; the next start does not use them.
        QVERIFY(f.secrets->values.contains("dunap.refresh_token"));
        StorageService::Options options;
        options.databasePath = f.dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = f.secrets;
        // Removals work again before the restart, so only the earlier refused removal is in play.
        f.secrets->failRemovals = false;
        const auto next = runTask(StorageService::init(options));
        QVERIFY(!next->getAccessToken());
    }

    // sessionCleared is emitted by hand, as after a refused refresh. It must clear user, devCode
    // and the earlier error, leave only sessionEndedError, emit signedOut once and stop the hub;
    // the stop is awaited with QTRY.
    void refusedRefreshSignsOutLocally() {
        AuthFixture f;
        f.server.model().captchaRequired = false;
        runTask(f.auth->sendOtp("09120000001", "Login", std::nullopt, QString()));
        QVERIFY(runTask(f.auth->loginWithOtp("09120000001", *f.auth->devCode())));
        runTask(f.signalR->connect());
        QVERIFY(f.signalR->isConnected());
        QSignalSpy signedOut(f.auth.get(), &AuthProvider::signedOut);
        connect(f.api.get(), &ApiClient::sessionCleared, f.auth.get(),
                &AuthProvider::onSessionCleared);
        // A code and an error of this session, for the next person not to see.
        QVERIFY(runTask(f.auth->sendOtp("09120000001", "Login", std::nullopt, QString())));
        // A wrong code sets an error, so the test can check that it is replaced.
        QVERIFY(!runTask(f.auth->loginWithOtp("09120000001", "000000")));
        QVERIFY(f.auth->devCode() && f.auth->error());
        emit f.api->sessionCleared();
        QVERIFY(!f.auth->isAuthenticated());
        QVERIFY(!f.auth->user());
        QVERIFY(!f.auth->devCode());
        // Only the notice of the ended session is left for the sign-in page.
        QCOMPARE(f.auth->error(), std::optional<QString>(AuthProvider::sessionEndedError));
        QCOMPARE(signedOut.size(), 1);
        QTRY_COMPARE(f.hubs->last()->stops, 1);
        QVERIFY(!f.signalR->isConnected());
    }
};

DUNAP_TEST_MAIN(TestAuthProvider)
#include "tst_auth_provider.moc"
