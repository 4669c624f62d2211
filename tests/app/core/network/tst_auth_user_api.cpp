/*
 * Qt Test suite that drives AuthApi and UserApi against an ApiFixture whose transport records
 * every request and answers from queued or handler-built ScriptedReply values. QtTest calls init
 * before each test function and each data row, so every row starts from a new fixture that is
 * already signed in. Most tests pair a _data function that declares columns and rows with a test
 * function that fetches them. The test function runs the coroutine through runTask, then checks
 * the recorded request lines, byte-exact bodies, headers, or the error text that failureOf
 * catches. Together they cover request bodies, sign-in, captcha, logout, profile fallback and
 * replies, image types, the three-step upload and presence parsing.
 */
#include <QJsonArray>

#include "api_fixture.h"
#include "core/utils/user_presence_status.h"
#include "features/auth/data/auth_api.h"
#include "features/user/data/user_api.h"
#include "support/test_environment.h"

// Lets ScriptedReply be a QTest data column, which addColumn<ScriptedReply> and QFETCH in the
// logout and profile-fallback tests need.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {
// Smallest sign-in reply that parses: both tokens plus a user object with id and username. It
// serves as the default 200 body and as the "full" row.
const QByteArray session =
    "{\"accessToken\":\"a\",\"refreshToken\":\"r\",\"user\":{\"id\":\"u1\",\"username\":\"ana\"}}";

// Runs the task to completion and discards its result. It returns errorText of any std::exception,
// or an empty string on success, so a data row can use "" to mean the call must succeed.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return {};
}
}  // namespace

// The sign-in and profile clients against a recording transport.
class TestAuthUserApi : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiFixture> f;

  private slots:
    // The JWT from jwtExpiringIn(3600) stays valid for an hour, so calls that need a bearer token
    // have one without a refresh round trip.
    void init() {
        f = std::make_unique<ApiFixture>();
        f->signIn(ApiFixture::jwtExpiringIn(3600), "r0");
    }
    // Dropping the fixture discards queued replies and recorded requests, so nothing carries over
    // into the next row.
    void cleanup() { f.reset(); }

    // Each row holds a call key that selects the method, the expected "METHOD path" line and the
    // exact body bytes. Because bodies are compared byte for byte, key order, untrimmed values
    // such as " p " and omitted optional keys are all pinned down.
    void sendsBodiesInKeyOrder_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("body");
        // With no captcha id, captchaId is left out entirely, while captchaAnswer is still written
        // as an empty string.
        QTest::newRow("login without captcha")
            << "login"
            << "POST /api/auth/login"
            << QByteArray("{\"identity\":\"ana\",\"password\":\" p \",\"captchaAnswer\":\"\"}");
        QTest::newRow("login with captcha")
            << "login-captcha"
            << "POST /api/auth/login"
            << QByteArray(
                   "{\"identity\":\"ana\",\"password\":\" p "
                   "\",\"captchaId\":\"c1\",\"captchaAnswer\":\"X7\"}");
        QTest::newRow("send code") << "otp"
                                   << "POST /api/auth/send-otp"
                                   << QByteArray(
                                          "{\"phoneNumber\":\"+98\",\"purpose\":\"Login\","
                                          "\"captchaId\":\"c1\",\"captchaAnswer\":\"X7\"}");
        QTest::newRow("code sign-in") << "login-otp"
                                      << "POST /api/auth/login-otp"
                                      << QByteArray("{\"phoneNumber\":\"+98\",\"code\":\"123\"}");
        QTest::newRow("register") << "register"
                                  << "POST /api/auth/register"
                                  << QByteArray(
                                         "{\"phoneNumber\":\"+98\",\"code\":\"1\",\"username\":"
                                         "\"u\",\"email\":\"\",\"password\":\"pw\"}");
        QTest::newRow("reset code")
            << "forgot"
            << "POST /api/auth/forgot-password"
            << QByteArray("{\"phoneNumber\":\"+98\",\"captchaAnswer\":\"\"}");
        QTest::newRow("reset")
            << "reset"
            << "POST /api/auth/reset-password"
            << QByteArray("{\"phoneNumber\":\"+98\",\"code\":\"1\",\"newPassword\":\"n\"}");
        QTest::newRow("logout") << "logout"
                                << "POST /api/auth/logout"
                                << QByteArray("{\"refreshToken\":\"r0\"}");
        // Leading and trailing spaces in both passwords must reach the server unchanged.
        QTest::newRow("password") << "password"
                                  << "PUT /api/users/me/change-password"
                                  << QByteArray(
                                         "{\"currentPassword\":\" old\",\"newPassword\":\"new \"}");
        // An empty ProfileUpdate serialises to "{}". In the next row email is set to "" and is
        // still written, so an empty value differs from an unset one.
        QTest::newRow("profile, nothing given") << "profile-empty"
                                                << "PUT /api/users/me/profile" << QByteArray("{}");
        QTest::newRow("profile, all given")
            << "profile-all"
            << "PUT /api/users/me/profile"
            << QByteArray("{\"username\":\"n\",\"email\":\"\",\"avatarFileId\":\"f\"}");
    }

    void sendsBodiesInKeyOrder() {
        QFETCH(QString, call);
        QFETCH(QString, line);
        QFETCH(QByteArray, body);
        // Picks the reply by path so every call parses: send-otp and forgot get a message object,
        // users paths get a user object, and everything else gets the session.
        f->transport->setHandler([](const HttpRequest& r) {
            return ScriptedReply::json(
                200, r.url.path().contains("send-otp") || r.url.path().contains("forgot")
                         ? QByteArray("{\"message\":\"m\"}")
                     : r.url.path().contains("users") ? QByteArray("{\"id\":\"u1\"}")
                                                      : session);
        });
        AuthApi auth(*f->api);
        UserApi users(*f->api);
        // The fields are assigned as avatar, email, username, yet the expected body lists
        // username, email, avatarFileId. The key order therefore comes from the serialiser, not
        // from assignment order.
        UserApi::ProfileUpdate all;
        all.avatarFileId = "f";
        all.email = "";
        all.username = "n";
        if (call == "login") runTask(auth.login("ana", " p ", std::nullopt, ""));
        if (call == "login-captcha") runTask(auth.login("ana", " p ", QString("c1"), "X7"));
        if (call == "otp") runTask(auth.sendOtp("+98", "Login", QString("c1"), "X7"));
        if (call == "login-otp") runTask(auth.loginWithOtp("+98", "123"));
        if (call == "register") runTask(auth.register_("+98", "1", "u", "", "pw"));
        if (call == "forgot") runTask(auth.requestPasswordReset("+98", std::nullopt, ""));
        if (call == "reset") runTask(auth.resetPassword("+98", "1", "n"));
        if (call == "logout") runTask(auth.logout("r0", "a0"));
        if (call == "password") runTask(users.changePassword(" old", "new "));
        if (call == "profile-empty") runTask(users.updateProfile({}));
        if (call == "profile-all") runTask(users.updateProfile(all));
        // Each call must produce exactly one request; no retry or refresh may add a second line.
        QCOMPARE(f->transport->lines(), QStringList({line}));
        QCOMPARE(f->transport->requests().first().body, body);
        // Only logout, password change and profile updates may carry Authorization. The sign-in,
        // code and reset calls must go out without one even though the fixture is signed in.
        const bool bearer = call == "logout" || call.startsWith("profile") || call == "password";
        QCOMPARE(!headerValue(f->transport->requests().first(), "Authorization").isEmpty(), bearer);
    }

    // Columns hold the raw reply, the expected error text ("" for success) and the expected user
    // id. A missing user still succeeds with an empty id, and a numeric id 42 is read as "42". A
    // user that is an array, or a missing refreshToken, gives "Invalid sign-in response". A
    // non-object or empty body gives "Unexpected response from the server".
    void readsSignInReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("userId");
        QTest::newRow("full") << session << ""
                              << "u1";
        QTest::newRow("without user")
            << QByteArray("{\"accessToken\":\"a\",\"refreshToken\":\"r\"}") << ""
            << "";
        QTest::newRow("numeric id")
            << QByteArray("{\"accessToken\":\"a\",\"refreshToken\":\"r\",\"user\":{\"id\":42}}")
            << ""
            << "42";
        QTest::newRow("user not an object")
            << QByteArray("{\"accessToken\":\"a\",\"refreshToken\":\"r\",\"user\":[]}")
            << "Exception: Invalid sign-in response"
            << "";
        QTest::newRow("no refresh token") << QByteArray("{\"accessToken\":\"a\",\"user\":{}}")
                                          << "Exception: Invalid sign-in response"
                                          << "";
        QTest::newRow("not an object")
            << QByteArray("[1]") << "Exception: Unexpected response from the server"
            << "";
        QTest::newRow("empty") << QByteArray() << "Exception: Unexpected response from the server"
                               << "";
    }

    // Error rows stop after comparing the message; success rows check the access token and the id
    // read from the user object.
    void readsSignInReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        QFETCH(QString, userId);
        // Only one reply is queued for the login path, so a second request would find nothing
        // scripted.
        f->transport->queue("POST /api/auth/login", ScriptedReply::json(200, reply));
        AuthApi auth(*f->api);
        if (!error.isEmpty()) {
            QCOMPARE(failureOf(auth.login("a", "b", std::nullopt, "")), error);
            return;
        }
        const AuthTokensResponse tokens = runTask(auth.login("a", "b", std::nullopt, ""));
        QCOMPARE(tokens.accessToken, QString("a"));
        QCOMPARE(tokens.user.id(), userId);
    }

    // Rows cover expiresInSeconds as a number (accepted), absent (accepted) and a quoted string
    // (rejected).
    void captchaExpiryMustBeANumber_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        QTest::newRow("number")
            << QByteArray("{\"captchaId\":\"c\",\"captchaImage\":\"i\",\"expiresInSeconds\":120}")
            << true;
        QTest::newRow("absent") << QByteArray("{\"captchaId\":\"c\",\"captchaImage\":\"i\"}")
                                << true;
        QTest::newRow("text") << QByteArray("{\"captchaId\":\"c\",\"expiresInSeconds\":\"120\"}")
                              << false;
    }

    void captchaExpiryMustBeANumber() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        f->transport->queue("GET /api/captcha/generate", ScriptedReply::json(200, reply));
        AuthApi auth(*f->api);
        // An empty failure text means success, which must equal ok. The captcha request must also
        // carry no Authorization header despite the signed-in fixture.
        QCOMPARE(failureOf(auth.getCaptcha()).isEmpty(), ok);
        QVERIFY(headerValue(f->transport->requests().first(), "Authorization").isEmpty());
    }

    // Unset optional fields are written as explicit nulls in a fixed key order, rather than being
    // left out as the request bodies leave them out.
    void userToJsonWritesNulls() {
        QCOMPARE(AuthUserDto("u1", "ana").toJson().toJson(),
                 QByteArray("{\"id\":\"u1\",\"username\":\"ana\",\"tag\":null,\"phoneNumber\":null,"
                            "\"email\":null,\"avatarFileId\":null}"));
    }

    // One row makes the transport fail outright and the other returns a 500 with no body.
    void logoutNeverFails_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::newRow("unreachable") << ScriptedReply::fail();
        QTest::newRow("server error") << ScriptedReply::json(500);
    }

    void logoutNeverFails() {
        QFETCH(ScriptedReply, reply);
        f->transport->queue("POST /api/auth/logout", reply);
        AuthApi auth(*f->api);
        // In both rows logout must finish without throwing, so a failed server-side logout never
        // blocks signing out locally.
        QCOMPARE(failureOf(auth.logout("r0", "a0")), QString());
    }

    // The first reply answers PUT /api/users/me/profile and the second answers the fallback PUT
    // /api/users/me. A 404, 405 or 400 on the first triggers the fallback. If the fallback also
    // fails, a first-call 400 error code wins, while after a 404 the fallback's own error is
    // reported. A 500 or a network failure is reported at once, with one request made.
    void profileFallback_data() {
        QTest::addColumn<ScriptedReply>("first");
        QTest::addColumn<ScriptedReply>("second");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        const auto ok = ScriptedReply::json(200, "{\"id\":\"u1\",\"username\":\"n\"}");
        QTest::newRow("404 falls back") << ScriptedReply::json(404) << ok << "" << 2;
        QTest::newRow("405 falls back") << ScriptedReply::json(405) << ok << "" << 2;
        QTest::newRow("400 falls back")
            << ScriptedReply::json(400, "{\"error\":\"AUTH_USERNAME_TAKEN\"}") << ok << "" << 2;
        QTest::newRow("after 400 the first error is reported")
            << ScriptedReply::json(400, "{\"error\":\"AUTH_USERNAME_TAKEN\"}")
            << ScriptedReply::json(404) << "AUTH_USERNAME_TAKEN" << 2;
        QTest::newRow("after 404 the second error is reported")
            << ScriptedReply::json(404) << ScriptedReply::json(400, "{\"error\":\"E2\"}") << "E2"
            << 2;
        QTest::newRow("500 is reported as it is")
            << ScriptedReply::json(500, "{\"error\":\"DOWN\"}") << ok << "DOWN" << 1;
        QTest::newRow("network failure is reported")
            << ScriptedReply::fail("Connection refused") << ok << "Connection refused" << 1;
    }

    void profileFallback() {
        QFETCH(ScriptedReply, first);
        QFETCH(ScriptedReply, second);
        QFETCH(QString, error);
        QFETCH(int, requests);
        f->transport->queue("PUT /api/users/me/profile", first);
        f->transport->queue("PUT /api/users/me", second);
        UserApi users(*f->api);
        UserApi::ProfileUpdate update;
        update.username = "n";
        QCOMPARE(failureOf(users.updateProfile(update)), error);
        QCOMPARE(f->transport->requests().size(), requests);
        // The fallback must resend exactly the same body as the first attempt.
        if (requests == 2)
            QCOMPARE(f->transport->requests().last().body, f->transport->requests().first().body);
    }

    // When "user" is an object, the profile is read from it. When it is null, the outer object is
    // used, and the numeric tag 7 becomes "7". An email of null leaves the optional empty, just as
    // a missing email does.
    void profileReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("hasEmail");
        QTest::newRow("wrapped in user")
            << QByteArray("{\"user\":{\"username\":\"inner\",\"email\":\"e\"}}") << "inner"
            << "" << true;
        QTest::newRow("user null: the outer object")
            << QByteArray("{\"user\":null,\"username\":\"outer\",\"tag\":7}") << "outer"
            << "7" << false;
        QTest::newRow("email null") << QByteArray("{\"username\":\"x\",\"email\":null}") << "x"
                                    << "" << false;
    }

    void profileReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, username);
        QFETCH(QString, tag);
        QFETCH(bool, hasEmail);
        f->transport->queue("PUT /api/users/me/profile", ScriptedReply::json(200, reply));
        UserApi users(*f->api);
        // An empty update is enough here, since only the reply shape is under test.
        const UserProfileDto profile = runTask(users.updateProfile({}));
        QCOMPARE(profile.username, username);
        QCOMPARE(profile.tag, tag);
        QCOMPARE(profile.email.has_value(), hasEmail);
    }

    // The type is chosen by the text after the last dot, ignoring case: "archive.tar.gif" gives
    // image/gif. A name with no dot, or an ending outside png, gif and webp such as bmp, falls
    // back to image/jpeg.
    void imageContentTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("capital PNG") << "Photo.PNG"
                                     << "image/png";
        QTest::newRow("last ending wins") << "archive.tar.gif"
                                          << "image/gif";
        QTest::newRow("webp") << "a.webp"
                              << "image/webp";
        QTest::newRow("no dot") << "photo"
                                << "image/jpeg";
        QTest::newRow("bmp") << "a.bmp"
                             << "image/jpeg";
    }

    void imageContentTypes() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(UserApi::imageContentType(name), type);
    }

    // 262144 bytes is 256 × 1024. At that size purpose is "avatar", and one byte more switches it
    // to "chat". Storage statuses 200 and 204 both count as success, while 403 fails with the
    // status in the message.
    void uploadGoesPresignPutComplete_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("purpose");
        QTest::addColumn<int>("storageStatus");
        QTest::addColumn<QString>("error");
        QTest::newRow("exactly 256 KiB is an avatar") << 262144 << "avatar" << 200 << "";
        QTest::newRow("one byte more is chat") << 262145 << "chat" << 204 << "";
        QTest::newRow("storage refuses")
            << 10 << "avatar" << 403 << "Exception: File storage upload failed (403)";
    }

    void uploadGoesPresignPutComplete() {
        QFETCH(int, size);
        QFETCH(QString, purpose);
        QFETCH(int, storageStatus);
        QFETCH(QString, error);
        // Three replies are queued for the steps in order. The presign reply supplies the file id
        // and the upload URL, and the PUT is matched on the path of that URL.
        f->transport->queue(
            "POST /api/files/presign",
            ScriptedReply::json(
                200, "{\"id\":\"f1\",\"uploadUrl\":\"https://s3.test/up/f1?X-Amz-Signature=s\"}"));
        f->transport->queue("PUT /up/f1", ScriptedReply::json(storageStatus));
        f->transport->queue("POST /api/files/complete", ScriptedReply::json(200, "{}"));
        UserApi users(*f->api);
        const QByteArray bytes(size, 'x');
        QCOMPARE(failureOf(users.uploadAvatar(bytes, "a.png")), error);
        const auto& r = f->transport->requests();
        // The presign body carries the file name, a content type derived from the name, the byte
        // count and the size-based purpose.
        QCOMPARE(r[0].body, "{\"fileName\":\"a.png\",\"contentType\":\"image/png\",\"size\":" +
                                QByteArray::number(size) + ",\"purpose\":\"" + purpose.toUtf8() +
                                "\"}");
        // The storage PUT goes to uploadUrl verbatim, query string included. Its only header is
        // Content-Type, so no Authorization reaches storage, and it carries the whole payload.
        QCOMPARE(r[1].url.toString(), QString("https://s3.test/up/f1?X-Amz-Signature=s"));
        QCOMPARE(headerNames(r[1]), QStringList({"Content-Type"}));
        QCOMPARE(r[1].body.size(), size);
        // On success the complete call is sent with the presigned id. When storage refuses, the
        // sequence stops after two requests and complete is never called.
        if (error.isEmpty()) {
            QCOMPARE(f->transport->lines().size(), 3);
            QCOMPARE(r[2].body, QByteArray("{\"id\":\"f1\"}"));
        } else {
            QCOMPARE(f->transport->lines().size(), 2);
        }
    }

    // Missing id, null uploadUrl, empty id and a non-object reply must each be rejected.
    void invalidPresignSendsNothing_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("no id") << QByteArray("{\"uploadUrl\":\"https://s3.test/x\"}");
        QTest::newRow("url null") << QByteArray("{\"id\":\"f\",\"uploadUrl\":null}");
        QTest::newRow("empty id") << QByteArray(
            "{\"id\":\"\",\"uploadUrl\":\"https://s3.test/x\"}");
        QTest::newRow("not an object") << QByteArray("\"f\"");
    }

    void invalidPresignSendsNothing() {
        QFETCH(QByteArray, reply);
        f->transport->queue("POST /api/files/presign", ScriptedReply::json(200, reply));
        UserApi users(*f->api);
        QCOMPARE(failureOf(users.uploadAvatar("x", "a.png")),
                 QString("Exception: Invalid presign response"));
        // A rejected presign must stop before any upload, leaving the presign request as the only
        // one recorded.
        QCOMPARE(f->transport->requests().size(), 1);
    }

    // Matching ignores case ("Online" and "DND"), and "DoNotDisturb" is an alias for dnd.
    // "invisible", empty text and unknown values such as "away" all map to offline.
    void presenceFromString_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("online") << "Online"
                                << "online";
        QTest::newRow("idle") << "idle"
                              << "idle";
        QTest::newRow("dnd") << "DND"
                             << "dnd";
        QTest::newRow("DoNotDisturb") << "DoNotDisturb"
                                      << "dnd";
        QTest::newRow("invisible") << "invisible"
                                   << "offline";
        QTest::newRow("empty") << ""
                               << "offline";
        QTest::newRow("unknown") << "away"
                                 << "offline";
    }

    void presenceFromString() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(UserPresenceStatus::fromString(text).name(), name);
    }
};

DUNAP_TEST_MAIN(TestAuthUserApi)
#include "tst_auth_user_api.moc"
