/*
 * Exercises the fake back-end over real loopback HTTP and WebSocket connections, with one fresh
 * server per test. init starts the server and cleanup destroys it, while the network manager lives
 * for the whole class. Most tests go through call, which sends one request and blocks on a nested
 * event loop until the reply arrives or a timeout fires. Many also use signIn, which seeds a user
 * and logs in through the captcha flow. The tests cover token issue and rotation, captcha use,
 * one-time codes, path matching, fault injection, held replies, presigned storage and handing
 * WebSocket upgrades to a mounted handler.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QWebSocket>

#include "dunap/updater/release_feed.h"
#include "fake_backend/fake_backend_server.h"
#include "support/test_environment.h"

namespace {

// What one request produced. When no HTTP reply arrived, status stays 0 and error carries the
// transport failure, which is how the dropped-connection row is told apart.
struct Answer {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // A body that is not a JSON object, or not JSON at all, yields an empty object, so value()
    // lookups then return empty values instead of failing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

}  // namespace

// The back-end's own checks: routing, tokens, faults, storage and WebSocket hand-over.
class TestFakeBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBackendServer> server;
    // Shared by every test and by both call and the tests that drive replies directly.
    QNetworkAccessManager nam;

    Answer call(const QByteArray& method, const QString& pathOrUrl, const QJsonObject& body = {},
                const QString& bearer = {}, FakeHeaders extra = {}) {
        // Absolute URLs, such as the presigned storage links the server hands out, are used as
        // given; anything else is a path appended to the current server's base URL.
        QUrl url = pathOrUrl.startsWith(QLatin1String("http"))
                       ? QUrl(pathOrUrl, QUrl::StrictMode)
                       : QUrl(server->baseUrl().toString() + pathOrUrl, QUrl::StrictMode);
        QNetworkRequest request(url);
        // The JSON content type is set on every request; extra headers are applied afterwards,
        // which is how the storage calls send their own Content-Type.
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        for (const auto& [k, v] : extra) request.setRawHeader(k, v);
        // An empty object sends no body at all, so GET requests carry no data.
        const QByteArray data = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson();
        QNetworkReply* reply = nam.sendCustomRequest(request, method, data);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Keeps a hung request from blocking the test forever. If this fires first, the answer is
        // read from an unfinished reply.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        answer.error = reply->error();
        // The reply is deleted once control returns to an event loop, after its data has already
        // been copied into the answer.
        reply->deleteLater();
        return answer;
    }

    // Adds a user, asks for a captcha, reads its answer from the model and logs in with it sent in
    // lower case. It returns the login reply, which carries accessToken, refreshToken and user.
    QJsonObject signIn() {
        auto& user = server->model().addUser("ana", "secret1", "+989121234567", "ana@example.com");
        Q_UNUSED(user);
        const Answer captcha = call("GET", "/api/captcha/generate");
        const QString id = captcha.json().value("captchaId").toString();
        return call("POST", "/api/auth/login",
                    {{"identity", "ana"},
                     {"password", "secret1"},
                     {"captchaId", id},
                     {"captchaAnswer", server->model().captchaAnswer(id).toLower()}})
            .json();
    }

  private slots:
    // Each test gets a server of its own; start() must return a positive value for the test to go
    // on.
    void init() {
        server = std::make_unique<FakeBackendServer>();
        QVERIFY(server->start() > 0);
    }
    void cleanup() { server.reset(); }

    // The access token must consist of three dot-separated parts, and the refresh token must be
    // single-use.
    void signsInAndRotatesRefreshTokens() {
        const QJsonObject session = signIn();
        const QString access = session.value("accessToken").toString();
        const QString refresh = session.value("refreshToken").toString();
        QCOMPARE(access.count('.'), 2);
        QCOMPARE(session.value("user").toObject().value("username").toString(), QString("ana"));

        QCOMPARE(call("GET", "/api/users/me", {}, access).status, 200);
        // The same route without a bearer token is refused.
        QCOMPARE(call("GET", "/api/users/me").status, 401);

        const Answer rotated = call("POST", "/api/auth/refresh", {{"refreshToken", refresh}});
        QCOMPARE(rotated.status, 200);
        QVERIFY(rotated.json().value("refreshToken").toString() != refresh);
        // Once rotated, the old refresh token is refused, so a refresh token works exactly once.
        QCOMPARE(call("POST", "/api/auth/refresh", {{"refreshToken", refresh}}).status, 401);
    }

    void refusesExpiredAndForeignTokens() {
        const QString userId = server->model().addUser("bo", "secret1").id;
        // A negative lifetime gives a token that has already expired.
        const QString expired = server->model().issueAccessToken(userId, -5);
        QCOMPARE(call("GET", "/api/users/me", {}, expired).status, 401);
        // This second server is never started; only its model is used, to mint a token for the
        // same user id, and this server must refuse it.
        FakeBackendServer other;
        const QString foreign = other.model().issueAccessToken(userId);
        QCOMPARE(call("GET", "/api/users/me", {}, foreign).status, 401);
    }

    // A failed login attempt uses up the captcha, so the right answer sent with the same id
    // afterwards is still refused with 400.
    void captchaIsCheckedOnce() {
        server->model().addUser("ana", "secret1");
        const QString id =
            call("GET", "/api/captcha/generate").json().value("captchaId").toString();
        const QString answer = server->model().captchaAnswer(id);
        QCOMPARE(call("POST", "/api/auth/login",
                      {{"identity", "ana"},
                       {"password", "secret1"},
                       {"captchaId", id},
                       {"captchaAnswer", "nope"}})
                     .json()
                     .value("error")
                     .toString(),
                 QString("AUTH_CAPTCHA_INVALID"));
        QCOMPARE(call("POST", "/api/auth/login",
                      {{"identity", "ana"},
                       {"password", "secret1"},
                       {"captchaId", id},
                       {"captchaAnswer", answer}})
                     .status,
                 400);
    }

    void oneTimeCodeFlowReturnsDevCode() {
        // With the captcha turned off, the empty captchaAnswer below is accepted.
        server->model().captchaRequired = false;
        const Answer sent = call(
            "POST", "/api/auth/send-otp",
            {{"phoneNumber", "+989121112233"}, {"purpose", "Registration"}, {"captchaAnswer", ""}});
        QCOMPARE(sent.status, 200);
        const QString code = sent.json().value("devCode").toString();
        // The code returned in devCode must be the one the model stored for that phone number and
        // purpose, and it must work for registration.
        QCOMPARE(code, server->model().lastCode("+989121112233", "Registration"));
        const Answer registered = call("POST", "/api/auth/register",
                                       {{"phoneNumber", "+989121112233"},
                                        {"code", code},
                                        {"username", "neo"},
                                        {"email", ""},
                                        {"password", "secret1"}});
        QCOMPARE(registered.status, 200);
        QVERIFY(server->model().userByUsername("neo"));
    }

    void pathIdsStayOneSegment() {
        // The encoded slash keeps "a/b" inside one segment, so the route matches with the id
        // decoded to "a/b" and answers 404 only because no such file exists.
        QCOMPARE(call("GET", "/api/files/a%2Fb/url").status, 404);
        const FakeRequest seen = server->requests().last();
        QCOMPARE(seen.route, QString("/api/files/{id}/url"));
        QCOMPARE(seen.param("id"), QString("a/b"));
        // With a literal slash the path has an extra segment and matches no route at all.
        QCOMPARE(call("GET", "/api/files/a/b/url").json().value("error").toString(),
                 QString("NOT_FOUND"));
        // The path exists for other methods, so a wrong method gets 405 rather than 404.
        QCOMPARE(call("POST", "/api/users/me").status, 405);
    }

    void updateFeedOffersNoRelease() {
        const Answer feed = call("GET", "/updates/releases.linux.json");
        QCOMPARE(feed.status, 200);
        // The feed's empty "Assets" array must parse to no releases.
        QVERIFY(dunap::updater::ReleaseFeed::parse(feed.body).isEmpty());
    }

    // Each row sets one fault kind: 503 comes back as given, a malformed body still arrives with
    // 200, a dropped connection gives status 0 with a transport error, and a 50 ms delay still
    // ends in 200.
    void injectedFaults_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("malformed");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<bool>("expectTransportError");
        QTest::newRow("status") << 503 << false << false << 0 << 503 << false;
        QTest::newRow("malformed body") << 0 << true << false << 0 << 200 << false;
        QTest::newRow("dropped connection") << 0 << false << true << 0 << 0 << true;
        QTest::newRow("delayed") << 0 << false << false << 50 << 200 << false;
    }

    void injectedFaults() {
        QFETCH(int, status);
        QFETCH(bool, malformed);
        QFETCH(bool, drop);
        QFETCH(int, delayMs);
        QFETCH(int, expectedStatus);
        QFETCH(bool, expectTransportError);
        FakeFault fault;
        fault.method = "GET";
        fault.path = "/api/captcha/generate";
        fault.status = status;
        fault.malformed = malformed;
        fault.drop = drop;
        fault.delayMs = delayMs;
        // The HTTP client re-sends a request whose connection closed unanswered, so a drop
        // stays in force until removed.
        fault.times = drop ? -1 : 1;
        const int id = server->faults().add(fault);
        const Answer first = call("GET", "/api/captcha/generate");
        // Removing the endless drop fault right after the first call lets the second call succeed.
        if (drop) server->faults().remove(id);
        QCOMPARE(first.status, expectedStatus);
        // A transport error means an error is set and no HTTP status was received; the rows that
        // expect a status must see neither.
        QCOMPARE(first.error != QNetworkReply::NoError && first.status == 0, expectTransportError);
        if (malformed) QVERIFY(QJsonDocument::fromJson(first.body).isNull());
        // An injected status carries INJECTED_FAULT as its error code.
        if (status) QCOMPARE(first.json().value("error").toString(), QString("INJECTED_FAULT"));
        // The fault is spent.
        const Answer second = call("GET", "/api/captcha/generate");
        QCOMPARE(second.status, 200);
        QVERIFY(second.json().contains("captchaId"));
    }

    // A held reply stays open until releaseHeld, while the server keeps answering other requests.
    void heldReplyWaitsForRelease() {
        FakeFault fault;
        fault.path = "/api/captcha/generate";
        fault.hold = true;
        fault.times = 1;
        server->faults().add(fault);
        QNetworkReply* reply =
            nam.get(QNetworkRequest(QUrl(server->baseUrl().toString() + "/api/captcha/generate")));
        QSignalSpy held(server.get(), &FakeBackendServer::replyHeld);
        QVERIFY(held.wait(2000));
        // The server goes on answering other requests meanwhile; the held one stays open.
        QNetworkReply* other =
            nam.get(QNetworkRequest(QUrl(server->baseUrl().toString() + "/api/captcha/generate")));
        QSignalSpy otherFinished(other, &QNetworkReply::finished);
        QVERIFY(otherFinished.wait(2000));
        QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        delete other;
        QVERIFY(!reply->isFinished());
        // Releasing reports how many replies it let go; exactly the one held here.
        QCOMPARE(server->releaseHeld(), 1);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(2000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        delete reply;
    }

    // Walks the presigned upload and download flow: presign, PUT to storage, mark complete, then
    // fetch through a time-limited link.
    void presignedStorageRoundTrip() {
        const QString access = signIn().value("accessToken").toString();
        const QJsonObject presign = call("POST", "/api/files/presign",
                                         {{"fileName", "a.png"},
                                          {"contentType", "image/png"},
                                          {"size", 3},
                                          {"purpose", "avatar"}},
                                         access)
                                        .json();
        const QString uploadUrl = presign.value("uploadUrl").toString();
        const QString id = presign.value("id").toString();
        QVERIFY(uploadUrl.contains("X-Amz-Signature"));
        // The storage refuses a bearer token and a wrong content type.
        QCOMPARE(call("PUT", uploadUrl, {}, access, {{"Content-Type", "image/png"}}).status, 400);
        QCOMPARE(call("PUT", uploadUrl, {}, {}, {{"Content-Type", "image/gif"}}).status, 403);
        QNetworkRequest put{QUrl(uploadUrl, QUrl::StrictMode)};
        put.setRawHeader("Content-Type", "image/png");
        QNetworkReply* reply = nam.put(put, QByteArray("PNG"));
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(2000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        delete reply;
        // An uploaded file is not served until it has been marked complete.
        QCOMPARE(call("GET", "/api/files/" + id + "/url").status, 404);  // not completed yet
        QCOMPARE(call("POST", "/api/files/complete", {{"id", id}}, access).status, 200);

        const QJsonObject lookup = call("GET", "/api/files/" + id + "/url").json();
        // The download link is valid for 300 seconds.
        QCOMPARE(lookup.value("expiresIn").toInt(), 300);
        const Answer download = call("GET", lookup.value("url").toString());
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, QByteArray("PNG"));
        // Moving the model's clock 301 seconds ahead, one past the 300 allowed, makes the same
        // link answer 403.
        server->model().advanceClock(301);
        QCOMPARE(call("GET", lookup.value("url").toString()).status, 403);
    }

    void webSocketUpgradeGoesToItsModule() {
        std::vector<std::unique_ptr<QWebSocket>> accepted;
        // The handler takes ownership of each upgraded socket, so it must keep the socket in
        // accepted for the connection to stay open and echo.
        server->router().mountWebSocket("/hubs/test", [&](std::unique_ptr<QWebSocket> socket) {
            QWebSocket* raw = socket.get();
            connect(raw, &QWebSocket::textMessageReceived, raw,
                    [raw](const QString& text) { raw->sendTextMessage("echo:" + text); });
            accepted.push_back(std::move(socket));
        });
        QWebSocket client;
        QSignalSpy connected(&client, &QWebSocket::connected);
        QSignalSpy received(&client, &QWebSocket::textMessageReceived);
        QUrl url = server->baseUrl();
        url.setScheme("ws");
        url.setPath("/hubs/test");
        url.setQuery("id=1");
        client.open(url);
        QVERIFY(connected.wait(2000));
        client.sendTextMessage("hi");
        QVERIFY(received.wait(2000));
        QCOMPARE(received.first().first().toString(), QString("echo:hi"));
        QCOMPARE(accepted.size(), size_t(1));
        // The upgrade counts as one GET on the path, and the query string is not part of the
        // counted path.
        QCOMPARE(server->requestCount("GET", "/hubs/test"), 1);
    }
};

DUNAP_TEST_MAIN(TestFakeBackend)
#include "tst_fake_backend.moc"
