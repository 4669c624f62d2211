/*
 * Tests ApiClient against a recording transport. The tests cover how it joins the base address,
 * path and query, which headers it sends and in what order, how it writes bodies, and how it
 * decodes replies by content type and charset. They also cover how it turns failures into message
 * text. Most of the file follows the 401 path: a single shared refresh, storing the new token
 * pair, clearing the session only for the listed refusals, and ignoring a refresh reply that
 * arrives after a new sign-in. Token-expiry checks and multipart uploads come last. Each test
 * builds its own ApiFixture, and collect and run turn a request task into an Outcome, so a failure
 * becomes text instead of an exception.
 */
#include <QJsonArray>
#include <QSignalSpy>

#include "api_fixture.h"
#include "core/constants/api_constants.h"
#include "support/test_environment.h"

namespace {

// The result of one request: the value on success or the error text on failure, with done set once
// the task has finished either way; the concurrent tests poll it.
struct Outcome {
    std::optional<QJsonValue> value;
    QString error;
    bool done = false;
};

// Catches any std::exception, so a failed request becomes text instead of ending the test. The
// Outcome must outlive the task, which is why callers keep both side by side.
QCoro::Task<void> collect(QCoro::Task<QJsonValue> task, Outcome& outcome) {
    try {
        outcome.value = co_await std::move(task);
    } catch (const std::exception& e) {
        outcome.error = errorText(e);
    }
    outcome.done = true;
}

using Query = ApiClient::QueryParameters;

}  // namespace

// Registered so that Query and ScriptedReply can serve as columns in the data-driven tests.
Q_DECLARE_METATYPE(Query)
Q_DECLARE_METATYPE(ScriptedReply)

class TestApiClient : public QObject {
    Q_OBJECT

    // Runs `task` to its end; the error text when it failed.
    static Outcome run(QCoro::Task<QJsonValue> task) {
        Outcome outcome;
        // runTask drives collect to its end, so the Outcome returned here is final.
        runTask(collect(std::move(task), outcome));
        return outcome;
    }

  private slots:
    // Each row sends one GET and compares the fully encoded address. One slash joins base and path
    // whatever either side has, a base path such as /v2 is kept, and the path's own query survives
    // only when no parameters are given.
    void buildsAddresses_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Query>("query");
        QTest::addColumn<QString>("expected");
        QTest::newRow("base ends with /")
            << "https://api.test/"
            << "/api/servers" << Query{} << "https://api.test/api/servers";
        QTest::newRow("base without /")
            << "https://api.test"
            << "/api/servers" << Query{} << "https://api.test/api/servers";
        QTest::newRow("path without /")
            << "https://api.test"
            << "api/servers" << Query{} << "https://api.test/api/servers";
        QTest::newRow("base with a path") << "https://h.test/v2"
                                          << "/api/x" << Query{} << "https://h.test/v2/api/x";
        QTest::newRow("query in the path stays")
            << "https://api.test"
            << "/api/x?a=1&b=2" << Query{} << "https://api.test/api/x?a=1&b=2";
        // With parameters, the path's ?old=1 is dropped and the space in "m 1" is encoded as %20.
        QTest::newRow("parameters replace the path's query")
            << "https://api.test"
            << "/api/x?old=1" << Query{{"limit", 50}, {"before", "m 1"}}
            << "https://api.test/api/x?limit=50&before=m%201";
        // &, =, + and # inside a value are percent-encoded, so they cannot split or end the query;
        // the boolean is written as true.
        QTest::newRow("parameter values stay whole")
            << "https://api.test"
            << "/api/x" << Query{{"q", "a&b=c+d#e"}, {"flag", true}}
            << "https://api.test/api/x?q=a%26b%3Dc%2Bd%23e&flag=true";
        QTest::newRow("encoded id stays one segment")
            << "https://api.test"
            << "/api/files/a%2Fb/url" << Query{} << "https://api.test/api/files/a%2Fb/url";
        // The expected %252E is a percent-encoded "%2E", so the id never reaches the address as a
        // dot step that could be resolved away.
        QTest::newRow("dot id is no path step")
            << "https://api.test"
            << "/api/servers/" + ApiConstants::segment(".") + "/x" << Query{}
            << "https://api.test/api/servers/%252E/x";
        QTest::newRow("dot-dot id is no path step")
            << "https://api.test"
            << "/api/servers/" + ApiConstants::segment("..") + "/x" << Query{}
            << "https://api.test/api/servers/%252E%252E/x";
    }

    void buildsAddresses() {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(Query, query);
        QFETCH(QString, expected);
        // The base address goes through the fixture, so the client reads it from settings.
        ApiFixture f(base);
        // A 204 with no body lets the request finish without a value.
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(204); });
        run(f.api->get(path, query));
        QCOMPARE(f.transport->requests().size(), 1);
        QCOMPARE(f.transport->requests().first().url.toString(QUrl::FullyEncoded), expected);
    }

    void usesTheBuiltInBaseWithoutSetting() {
        ApiFixture f(std::nullopt);
        QCOMPARE(f.api->baseUrl(), QString(ApiConstants::defaultBaseUrl));
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(204); });
        run(f.api->get("/api/servers"));
        QCOMPARE(f.transport->requests().first().url.toString(),
                 QString(ApiConstants::defaultBaseUrl) + "/api/servers");
    }

    // names lists the header names in the exact order they must be sent. Authorization comes last,
    // and only for authenticated calls with a non-empty token.
    void sendsHeadersInOrder_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<QStringList>("names");
        const QStringList json{"Content-Type", "Accept", "Accept-Language"};
        const QStringList authed = json + QStringList{"Authorization"};
        QTest::newRow("get, signed in") << "get"
                                        << "tok" << authed;
        QTest::newRow("get without auth") << "get-anon"
                                          << "tok" << json;
        QTest::newRow("post without auth") << "post-anon"
                                           << "tok" << json;
        // An empty stored token counts as no token, so no Authorization header is sent.
        QTest::newRow("empty token sends no bearer") << "get"
                                                     << "" << json;
        QTest::newRow("put") << "put"
                             << "tok" << authed;
        QTest::newRow("delete") << "delete"
                                << "tok" << authed;
    }

    void sendsHeadersInOrder() {
        QFETCH(QString, call);
        QFETCH(QString, accessToken);
        QFETCH(QStringList, names);
        ApiFixture f;
        runTask(f.storage->setAccessToken(accessToken));
        // The locale is set so Accept-Language has a known value; languageDefaultsToFa covers the
        // unset case.
        runTask(f.storage->setLocale("en"));
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(204); });
        // Only the branch named by `call` runs, so each row sends exactly one request, the one
        // read below.
        if (call == "get") run(f.api->get("/x"));
        if (call == "get-anon") run(f.api->get("/x", {}, false));
        if (call == "post-anon") run(f.api->post("/x", std::nullopt, false));
        if (call == "put") run(f.api->put("/x", OrderedJson::object()));
        if (call == "delete") run(f.api->delete_("/x"));
        const HttpRequest& sent = f.transport->requests().first();
        QCOMPARE(headerNames(sent), names);
        QCOMPARE(headerValue(sent, "Content-Type"), QString("application/json"));
        QCOMPARE(headerValue(sent, "Accept"), QString("application/json"));
        QCOMPARE(headerValue(sent, "Accept-Language"), QString("en"));
        if (names.contains("Authorization"))
            QCOMPARE(headerValue(sent, "Authorization"), "Bearer " + accessToken);
        // Every kind of call carries the same 60-second transfer time-out.
        QCOMPARE(sent.transferTimeout, std::chrono::milliseconds(60000));
    }

    void languageDefaultsToFa() {
        ApiFixture f;
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(204); });
        run(f.api->get("/x"));
        QCOMPARE(headerValue(f.transport->requests().first(), "Accept-Language"), QString("fa"));
    }

    // Bodies keep keys in the order written (zeta before alpha) and keep nulls; calls without a
    // body send empty bytes.
    void sendsBodiesAsWritten() {
        ApiFixture f;
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(204); });
        run(f.api->post("/a", OrderedJson::object({{"zeta", 1}, {"alpha", "x"}})));
        run(f.api->post("/b"));
        run(f.api->put("/c", OrderedJson::object({{"b", true}, {"a", nullptr}})));
        run(f.api->delete_("/d"));
        const auto& r = f.transport->requests();
        QCOMPARE(f.transport->lines(), QStringList({"POST /a", "POST /b", "PUT /c", "DELETE /d"}));
        QCOMPARE(r[0].body, QByteArray("{\"zeta\":1,\"alpha\":\"x\"}"));
        QCOMPARE(r[1].body, QByteArray());
        QCOMPARE(r[2].body, QByteArray("{\"b\":true,\"a\":null}"));
        QCOMPARE(r[3].body, QByteArray());
    }

    void decodesReplies_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QJsonValue>("expected");
        // An empty body decodes to Undefined, both for 204 and for 200.
        QTest::newRow("204 empty is none")
            << ScriptedReply::json(204) << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("200 empty is none")
            << ScriptedReply::json(200) << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("plain text")
            << ScriptedReply::text(200, "ok", "text/plain") << QJsonValue("ok");
        QTest::newRow("object") << ScriptedReply::json(200, "{\"a\":1}")
                                << QJsonValue(QJsonObject{{"a", 1}});
        QTest::newRow("list") << ScriptedReply::json(200, "[1,2]") << QJsonValue(QJsonArray{1, 2});
        QTest::newRow("number") << ScriptedReply::json(200, "42") << QJsonValue(42);
        QTest::newRow("string") << ScriptedReply::json(200, "\"id-1\"") << QJsonValue("id-1");
        QTest::newRow("boolean") << ScriptedReply::json(201, " true ") << QJsonValue(true);
        QTest::newRow("null") << ScriptedReply::json(200, "null") << QJsonValue(QJsonValue::Null);
        // Text that is not exactly one JSON value comes back as the raw text instead of as an
        // error.
        QTest::newRow("two values are text")
            << ScriptedReply::json(200, "1,2") << QJsonValue("1,2");
        QTest::newRow("broken JSON is text")
            << ScriptedReply::json(200, "{\"a\":") << QJsonValue("{\"a\":");
        QTest::newRow("JSON without charset is UTF-8")
            << ScriptedReply::text(200, "\"caf\xc3\xa9\"", "application/json")
            << QJsonValue("caf\u00e9");
        // Without a charset, text/plain bytes are read as Latin-1, so the two UTF-8 bytes become
        // two separate characters.
        QTest::newRow("text without charset is Latin-1")
            << ScriptedReply::text(200, "caf\xc3\xa9", "text/plain")
            << QJsonValue("caf\u00c3\u00a9");
        // A named charset overrides the default for the content type.
        QTest::newRow("named charset wins")
            << ScriptedReply::text(200, "caf\xe9", "text/plain; charset=ISO-8859-1")
            << QJsonValue("caf\u00e9");
        QTest::newRow("quoted charset")
            << ScriptedReply::text(200, "\"\xc3\xa9\"", "application/json; charset=\"utf-8\"")
            << QJsonValue("\u00e9");
        // Objects and lists read straight from the bytes read as the decoded text does.
        QTest::newRow("object amid white space")
            << ScriptedReply::json(200, " \n{\"a\":[1,{\"b\":\"\xc3\xa9\"}]}\r\n")
            << QJsonValue(QJsonObject{{"a", QJsonArray{1, QJsonObject{{"b", "\u00e9"}}}}});
        QTest::newRow("two objects are text")
            << ScriptedReply::json(200, "{\"a\":1} {\"b\":2}") << QJsonValue("{\"a\":1} {\"b\":2}");
        QTest::newRow("two lists are text")
            << ScriptedReply::json(200, "[1],[2]") << QJsonValue("[1],[2]");
        // Invalid UTF-8 inside JSON becomes U+FFFD instead of failing the parse.
        QTest::newRow("broken UTF-8 in an object") << ScriptedReply::json(200, "{\"a\":\"x\xff\"}")
                                                   << QJsonValue(QJsonObject{{"a", "x\ufffd"}});
        // A leading byte order mark is skipped before parsing.
        QTest::newRow("byte order mark, no charset")
            << ScriptedReply::json(200, "\xef\xbb\xbf{\"a\":1}")
            << QJsonValue(QJsonObject{{"a", 1}});
        QTest::newRow("byte order mark, UTF-8 named")
            << ScriptedReply::text(200, "\xef\xbb\xbf{\"a\":1}", "application/json; charset=utf-8")
            << QJsonValue(QJsonObject{{"a", 1}});
        // The explicit length of 14 is needed because the data holds zero bytes that would
        // otherwise end the literal early.
        QTest::newRow("object in UTF-16")
            << ScriptedReply::text(200, QByteArray("{\0\"\0a\0\"\0:\0001\0}\0", 14),
                                   "application/json; charset=utf-16le")
            << QJsonValue(QJsonObject{{"a", 1}});
    }

    void decodesReplies() {
        QFETCH(ScriptedReply, reply);
        QFETCH(QJsonValue, expected);
        ApiFixture f;
        f.transport->queue("GET /x", reply);
        const Outcome outcome = run(f.api->get("/x"));
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        // The kind is compared before the value, so a Null returned where Undefined was expected
        // is reported as a wrong type.
        QCOMPARE(outcome.value->type(), expected.type());
        QCOMPARE(*outcome.value, expected);
    }

    // The message comes from message before error, a null message falls back to error and a number
    // is turned into text. A body with neither (HTML, a list, no body at all) gives "Request
    // failed with status N".
    void failuresCarryTheMessage_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("error member")
            << ScriptedReply::json(400, "{\"error\":\"AUTH_INVALID_CREDENTIALS\"}")
            << "AUTH_INVALID_CREDENTIALS";
        QTest::newRow("message before error")
            << ScriptedReply::json(409, "{\"error\":\"E\",\"message\":\"M\"}") << "M";
        QTest::newRow("null message falls to error")
            << ScriptedReply::json(400, "{\"message\":null,\"error\":\"E\"}") << "E";
        QTest::newRow("numeric message") << ScriptedReply::json(400, "{\"message\":42}") << "42";
        QTest::newRow("HTML page") << ScriptedReply::text(500, "<html>down</html>", "text/html")
                                   << "Request failed with status 500";
        QTest::newRow("list body")
            << ScriptedReply::json(422, "[\"x\"]") << "Request failed with status 422";
        // A 3xx status counts as a failure as well.
        QTest::newRow("redirect status")
            << ScriptedReply::json(302) << "Request failed with status 302";
    }

    void failuresCarryTheMessage() {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, message);
        ApiFixture f;
        f.transport->queue("GET /x", reply);
        QCOMPARE(run(f.api->get("/x")).error, message);
    }

    // A transport error passes its text straight through to the caller.
    void transportFailureReachesCaller() {
        ApiFixture f;
        f.signIn("a", "r");
        f.transport->queue("GET /x", ScriptedReply::fail("Connection refused"));
        QCOMPARE(run(f.api->get("/x")).error, QString("Connection refused"));
        QCOMPARE(f.transport->requests().size(), 1);  // no retry, no refresh
    }

    // One 401 leads to one refresh and one repeat with the new token, and both new tokens end up
    // in storage.
    void refreshesOnceAndRepeats() {
        ApiFixture f;
        f.signIn("old-access", "old-refresh");
        f.transport->queue("GET /api/users/me", ScriptedReply::json(401));
        f.transport->queue("POST /api/auth/refresh",
                           ApiFixture::tokens("new-access", "new-refresh"));
        f.transport->queue("GET /api/users/me", ScriptedReply::json(200, "{\"id\":\"u1\"}"));
        const Outcome outcome = run(f.api->get("/api/users/me"));
        QCOMPARE(outcome.value->toObject().value("id").toString(), QString("u1"));
        QCOMPARE(f.transport->lines(),
                 QStringList({"GET /api/users/me", "POST /api/auth/refresh", "GET /api/users/me"}));
        const auto& r = f.transport->requests();
        QCOMPARE(headerValue(r[0], "Authorization"), QString("Bearer old-access"));
        // The refresh request carries no Authorization header, and its body holds the old refresh
        // token.
        QCOMPARE(headerNames(r[1]), QStringList({"Content-Type", "Accept", "Accept-Language"}));
        QCOMPARE(r[1].body, QByteArray("{\"refreshToken\":\"old-refresh\"}"));
        QCOMPARE(headerValue(r[2], "Authorization"), QString("Bearer new-access"));
        QCOMPARE(f.storage->getAccessToken(), QString("new-access"));
        QCOMPARE(f.storage->getRefreshToken(), QString("new-refresh"));
    }

    // cleared marks the replies that end the session: 400, 401 and 403. Server errors, transport
    // failures and replies without a usable token pair keep the session.
    void refusedRefresh_data() {
        QTest::addColumn<ScriptedReply>("refreshReply");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("401 clears")
            << ScriptedReply::json(401, "{\"error\":\"AUTH_REFRESH_TOKEN_INVALID\"}") << true;
        QTest::newRow("400 clears") << ScriptedReply::json(400) << true;
        QTest::newRow("403 clears") << ScriptedReply::json(403) << true;
        QTest::newRow("503 keeps") << ScriptedReply::json(503) << false;
        QTest::newRow("500 keeps") << ScriptedReply::json(500) << false;
        QTest::newRow("no connection keeps") << ScriptedReply::fail("Connection refused") << false;
        QTest::newRow("time-out keeps") << ScriptedReply::fail("Request timed out") << false;
        QTest::newRow("reply without tokens keeps")
            << ScriptedReply::json(200, "{\"accessToken\":\"a\"}") << false;
        QTest::newRow("empty tokens keep")
            << ScriptedReply::json(200, "{\"accessToken\":\"\",\"refreshToken\":\"\"}") << false;
        QTest::newRow("unreadable reply keeps")
            << ScriptedReply::text(200, "<html>", "text/html") << false;
    }

    void refusedRefresh() {
        QFETCH(ScriptedReply, refreshReply);
        QFETCH(bool, cleared);
        ApiFixture f;
        f.signIn("a", "r");
        // A cached setting that must disappear together with the session when it is cleared, and
        // stay when it is kept.
        f.storage->settings().setString("dunap.cache.servers.v1", "[]");
        QSignalSpy spy(f.api.get(), &ApiClient::sessionCleared);
        f.transport->queue("GET /x", ScriptedReply::json(401));
        f.transport->queue("POST /api/auth/refresh", refreshReply);
        // Every row fails the original request as "Unauthorized", whether the session ends or not.
        QCOMPARE(run(f.api->get("/x")).error, QString("Unauthorized"));
        QCOMPARE(f.transport->count("GET /x"), 1);  // not repeated
        QCOMPARE(spy.count(), cleared ? 1 : 0);
        // Tokens, user id and cache either all go or all stay.
        QCOMPARE(f.storage->getAccessToken().has_value(), !cleared);
        QCOMPARE(f.storage->getRefreshToken().has_value(), !cleared);
        QCOMPARE(f.storage->getUserId().has_value(), !cleared);
        QCOMPARE(f.storage->settings().getString("dunap.cache.servers.v1").has_value(), !cleared);
        // The in-flight flag is reset after a refused refresh too.
        QVERIFY(!f.api->isRefreshInFlight());
    }

    // With no refresh token stored, a 401 fails at once as "Unauthorized" and no refresh request
    // is sent.
    void unauthorizedWithoutRefreshToken() {
        ApiFixture f;
        runTask(f.storage->setAccessToken("a"));
        f.transport->queue("GET /x", ScriptedReply::json(401, "{\"error\":\"X\"}"));
        QCOMPARE(run(f.api->get("/x")).error, QString("Unauthorized"));
        QCOMPARE(f.transport->lines(), QStringList({"GET /x"}));
    }

    // For calls made without auth, a 401 is an ordinary failure that carries the server's error.
    void unauthorizedWithoutAuthIsPlainFailure() {
        ApiFixture f;
        f.signIn("a", "r");
        f.transport->queue("POST /api/auth/login",
                           ScriptedReply::json(401, "{\"error\":\"AUTH_INVALID_CREDENTIALS\"}"));
        QCOMPARE(run(f.api->post("/api/auth/login", OrderedJson::object(), false)).error,
                 QString("AUTH_INVALID_CREDENTIALS"));
        QCOMPARE(f.transport->lines(), QStringList({"POST /api/auth/login"}));
    }

    // A 401 on the repeated request is not refreshed again: its own message is returned and only
    // one refresh is sent.
    void secondUnauthorizedIsPlainFailure() {
        ApiFixture f;
        f.signIn("a", "r");
        f.transport->queue("GET /x", ScriptedReply::json(401));
        f.transport->queue("POST /api/auth/refresh", ApiFixture::tokens("a2", "r2"));
        f.transport->queue("GET /x", ScriptedReply::json(401, "{\"message\":\"still no\"}"));
        QCOMPARE(run(f.api->get("/x")).error, QString("still no"));
        QCOMPARE(f.transport->count("POST /api/auth/refresh"), 1);
    }

    // Three requests get 401 while the refresh reply is held, so all three must wait on that one
    // refresh.
    void concurrentUnauthorizedShareOneRefresh() {
        ApiFixture f;
        f.signIn("a", "r");
        f.transport->setHandler([&f](const HttpRequest& r) {
            if (r.url.path() == "/api/auth/refresh") return ScriptedReply::hold();
            return headerValue(r, "Authorization") == "Bearer a2"
                       ? ScriptedReply::json(200, "\"ok\"")
                       : ScriptedReply::json(401);
        });
        Outcome outcomes[3];
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < 3; ++i)
            tasks.push_back(collect(f.api->get(QString("/x%1").arg(i)), outcomes[i]));
        // Waits until the refresh request has reached the transport and is being held.
        QTRY_COMPARE(f.transport->heldCount(), 1);
        QCOMPARE(f.transport->count("POST /api/auth/refresh"), 1);
        QVERIFY(f.api->isRefreshInFlight());
        f.transport->release(ApiFixture::tokens("a2", "r2"));
        // QTRY_VERIFY spins the event loop until each task finishes.
        for (auto& o : outcomes) QTRY_VERIFY(o.done);
        for (auto& o : outcomes) QCOMPARE(o.value->toString(), QString("ok"));
        QCOMPARE(f.transport->count("POST /api/auth/refresh"), 1);
        // 7 = three first tries with the old token, one refresh, and three repeats with a2.
        QCOMPARE(f.transport->requests().size(), 7);
        QVERIFY(!f.api->isRefreshInFlight());
    }

    // The slow request's 401 arrives after the fast one's refresh has finished.
    void lateUnauthorizedRetriesWithTheCurrentToken() {
        ApiFixture f;
        f.signIn("a", "r");
        f.transport->setHandler([](const HttpRequest& r) {
            const QString auth = headerValue(r, "Authorization");
            if (r.url.path() == "/api/auth/refresh") return ApiFixture::tokens("a2", "r2");
            if (r.url.path() == "/slow" && auth == "Bearer a") return ScriptedReply::hold();
            return auth == "Bearer a2" ? ScriptedReply::json(200, "\"ok\"")
                                       : ScriptedReply::json(401);
        });
        Outcome slow;
        // The slow request is held while it carries the old token; its task runs on while the test
        // continues.
        auto slowTask = collect(f.api->get("/slow"), slow);
        // The fast request gets 401, then triggers and completes the only refresh.
        QCOMPARE(run(f.api->get("/fast")).value->toString(), QString("ok"));
        // The slow 401 now arrives, so the client must repeat with the stored a2 instead of
        // refreshing again with the spent r.
        f.transport->release(ScriptedReply::json(401));
        QTRY_VERIFY(slow.done);
        QCOMPARE(slow.value->toString(), QString("ok"));
        QCOMPARE(f.transport->count("POST /api/auth/refresh"), 1);
        // r2, from the single refresh, is still the stored refresh token.
        QCOMPARE(f.storage->getRefreshToken(), std::optional<QString>("r2"));
    }

    // The keychain takes the new access token and then fails: the run goes on in memory with
    // the new pair, and the keychain keeps no new access token beside the spent refresh token.
    void refreshStoresBothTokensOrNeither() {
        ApiFixture f;
        f.signIn("a", "r");
        // The secret store refuses writes of the refresh token, so saving the pair fails after the
        // access token has been written.
        f.secrets->refusedWrites = {StorageKeys::refreshToken};
        f.transport->queue("GET /x", ScriptedReply::json(401));
        f.transport->queue("POST /api/auth/refresh", ApiFixture::tokens("a2", "r2"));
        f.transport->queue("GET /x", ScriptedReply::json(200, "\"ok\""));
        QCOMPARE(run(f.api->get("/x")).value->toString(), QString("ok"));
        QCOMPARE(f.storage->getAccessToken(), std::optional<QString>("a2"));
        QCOMPARE(f.storage->getRefreshToken(), std::optional<QString>("r2"));
        // Neither token may remain in the secret store; on failure the message lists the values
        // that do.
        QVERIFY2(!f.secrets->values.contains(StorageKeys::accessToken) &&
                     !f.secrets->values.contains(StorageKeys::refreshToken),
                 qPrintable(QStringList(f.secrets->values.values()).join(',')));
    }

    // A late refresh reply either carries tokens that must not be stored or a refusal that must
    // not clear the newer session.
    void staleRefreshReplyChangesNothing_data() {
        QTest::addColumn<ScriptedReply>("refreshReply");
        QTest::newRow("new tokens are not stored") << ApiFixture::tokens("late-a", "late-r");
        QTest::newRow("refusal clears nothing") << ScriptedReply::json(401);
    }

    void staleRefreshReplyChangesNothing() {
        QFETCH(ScriptedReply, refreshReply);
        ApiFixture f;
        f.signIn("a", "r");
        QSignalSpy spy(f.api.get(), &ApiClient::sessionCleared);
        f.transport->queue("GET /x", ScriptedReply::json(401));
        f.transport->queue("POST /api/auth/refresh", ScriptedReply::hold());
        Outcome outcome;
        auto task = collect(f.api->get("/x"), outcome);
        QTRY_COMPARE(f.transport->heldCount(), 1);
        f.signIn("other-a", "other-r");  // signed in anew meanwhile
        f.transport->release(refreshReply);
        QTRY_VERIFY(outcome.done);
        // Even though the refresh was ignored, the original request still fails as Unauthorized.
        QCOMPARE(outcome.error, QString("Unauthorized"));
        QCOMPARE(f.storage->getAccessToken(), QString("other-a"));
        QCOMPARE(f.storage->getRefreshToken(), QString("other-r"));
        QCOMPARE(spy.count(), 0);
    }

    // The refreshes column counts the refresh requests sent.
    void ensureValidAccessToken_data() {
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<ScriptedReply>("refreshReply");
        QTest::addColumn<QString>("expected");  // "" for none
        QTest::addColumn<int>("refreshes");
        // valid expires in an hour and soon in 30 seconds. Only soon gets refreshed, so the buffer
        // the client uses lies between those two.
        const QString valid = ApiFixture::jwtExpiringIn(3600);
        const QString soon = ApiFixture::jwtExpiringIn(30);
        const QString noExp = ApiFixture::jwtWithPayload("{\"sub\":\"u\"}");
        const auto ok = ApiFixture::tokens("fresh", "r2");
        QTest::newRow("valid token, no request") << valid << "r" << ok << valid << 0;
        QTest::newRow("token without exp is valid") << noExp << "r" << ok << noExp << 0;
        // A token that cannot be read as a JWT counts as valid and is returned unchanged.
        QTest::newRow("opaque token is valid") << "opaque"
                                               << "r" << ok << "opaque" << 0;
        QTest::newRow("expiring within the buffer is refreshed")
            << soon << "r" << ok << "fresh" << 1;
        QTest::newRow("no access token is refreshed") << ""
                                                      << "r" << ok << "fresh" << 1;
        // A 503 on the refresh returns none instead of the old token that is about to expire.
        QTest::newRow("failed refresh never hands out the old token")
            << soon << "r" << ScriptedReply::json(503) << "" << 1;
        // With neither token there is nothing to refresh, so no request is sent.
        QTest::newRow("no session") << ""
                                    << "" << ok << "" << 0;
    }

    void ensureValidAccessToken() {
        QFETCH(QString, access);
        QFETCH(QString, refresh);
        QFETCH(ScriptedReply, refreshReply);
        QFETCH(QString, expected);
        QFETCH(int, refreshes);
        ApiFixture f;
        // An empty column leaves that token unset instead of storing an empty string.
        if (!access.isEmpty()) runTask(f.storage->setAccessToken(access));
        if (!refresh.isEmpty()) runTask(f.storage->setRefreshToken(refresh));
        // Queued for every row; rows expecting 0 refreshes check that it is never used.
        f.transport->queue("POST /api/auth/refresh", refreshReply);
        const auto token = runTask(f.api->ensureValidAccessToken());
        QCOMPARE(token.value_or(QString()), expected);
        QCOMPARE(f.transport->count("POST /api/auth/refresh"), refreshes);
    }

    // A token counts as expiring when its exp falls within bufferSecs of now or earlier. With exp
    // 30 s ahead, it is expiring under a 60 s buffer and not under a 0 s one.
    void isTokenExpiringSoon_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("bufferSecs");
        QTest::addColumn<bool>("expected");
        QTest::newRow("an hour ahead") << ApiFixture::jwtExpiringIn(3600) << 60 << false;
        QTest::newRow("30 s ahead, buffer 60") << ApiFixture::jwtExpiringIn(30) << 60 << true;
        QTest::newRow("30 s ahead, no buffer") << ApiFixture::jwtExpiringIn(30) << 0 << false;
        QTest::newRow("expired") << ApiFixture::jwtExpiringIn(-10) << 0 << true;
        // An exp of now minus half a second: fractional values are accepted, and this one has
        // already passed.
        QTest::newRow("fractional exp")
            << ApiFixture::jwtWithPayload(
                   "{\"exp\":" + QByteArray::number(QDateTime::currentSecsSinceEpoch() - 1) + ".5}")
            << 0 << true;
        QTest::newRow("payload that needs padding")
            << ApiFixture::jwtWithPayload("{\"exp\":1}") << 0 << true;
        // Extreme values must not overflow: 1e300 counts as never expiring and -1e300 as long
        // expired.
        QTest::newRow("exp beyond every clock")
            << ApiFixture::jwtWithPayload("{\"exp\":1e300}") << 60 << false;
        QTest::newRow("exp far before every clock")
            << ApiFixture::jwtWithPayload("{\"exp\":-1e300}") << 60 << true;
        // A missing, textual or unreadable exp reads as not expiring, and so does any token
        // without exactly three dot-separated parts.
        QTest::newRow("no exp") << ApiFixture::jwtWithPayload("{\"sub\":\"x\"}") << 60 << false;
        QTest::newRow("text exp") << ApiFixture::jwtWithPayload("{\"exp\":\"1\"}") << 60 << false;
        QTest::newRow("payload not JSON") << ApiFixture::jwtWithPayload("nope") << 60 << false;
        QTest::newRow("payload a list") << ApiFixture::jwtWithPayload("[1]") << 60 << false;
        QTest::newRow("two parts") << "a.b" << 60 << false;
        QTest::newRow("four parts") << "a.b.c.d" << 60 << false;
        QTest::newRow("bad base64") << "a.!!!.c" << 60 << false;
    }

    void isTokenExpiringSoon() {
        QFETCH(QString, token);
        QFETCH(int, bufferSecs);
        QFETCH(bool, expected);
        QCOMPARE(ApiClient::isTokenExpiringSoon(token, std::chrono::seconds(bufferSecs)), expected);
    }

    // The filename's quotes are sent as %22, and the header set differs from JSON calls, ending
    // with a multipart Content-Type that carries the boundary.
    void uploadsOneMultipartPart() {
        ApiFixture f;
        f.signIn(ApiFixture::jwtExpiringIn(3600), "r");
        f.transport->queue("POST /api/files/chat", ScriptedReply::json(201, "{\"id\":\"f1\"}"));
        const Outcome outcome = run(f.api->uploadMultipart("BYTES\r\n", "my \"report\".pdf"));
        QCOMPARE(outcome.value->toObject().value("id").toString(), QString("f1"));
        const HttpRequest& sent = f.transport->requests().first();
        QCOMPARE(headerNames(sent),
                 QStringList({"Accept", "Accept-Language", "Authorization", "Content-Type"}));
        const QString type = headerValue(sent, "Content-Type");
        QVERIFY(type.startsWith("multipart/form-data; boundary="));
        // The boundary is everything after the first '=' in the Content-Type value.
        const QByteArray boundary = type.mid(type.indexOf('=') + 1).toLatin1();
        QCOMPARE(sent.body, "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"my "
                                "%22report%22.pdf\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\nBYTES\r\n\r\n--" +
                                boundary + "--\r\n");
        // The file bytes must not hold a delimiter line. The check covers the body minus its
        // closing "\r\n--boundary--\r\n", which is 8 bytes plus the boundary length.
        QVERIFY(!sent.body.mid(0, sent.body.size() - boundary.size() - 8)
                     .contains("\r\n--" + boundary + "\r\n"));
    }

    // An expired token is refreshed before the upload, so the upload goes out once, carrying the
    // fresh token.
    void uploadRefreshesAnExpiredTokenFirst() {
        ApiFixture f;
        f.signIn(ApiFixture::jwtExpiringIn(-5), "r");
        f.transport->queue("POST /api/auth/refresh", ApiFixture::tokens("fresh", "r2"));
        f.transport->queue("POST /api/files/chat", ScriptedReply::json(200, "{\"id\":\"f1\"}"));
        QVERIFY(run(f.api->uploadMultipart("x", "a.bin")).error.isEmpty());
        QCOMPARE(f.transport->lines(),
                 QStringList({"POST /api/auth/refresh", "POST /api/files/chat"}));
        QCOMPARE(headerValue(f.transport->requests().last(), "Authorization"),
                 QString("Bearer fresh"));
    }

    // An upload failure carries the server's message, or "Upload failed" when there is none.
    void uploadIsNotRepeatedAfter401_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("with message")
            << ScriptedReply::json(401, "{\"message\":\"TOKEN_EXPIRED\"}") << "TOKEN_EXPIRED";
        QTest::newRow("without body") << ScriptedReply::json(401) << "Upload failed";
        QTest::newRow("server error") << ScriptedReply::json(500) << "Upload failed";
    }

    // Unlike the JSON calls, an upload that gets a 401 is neither refreshed nor repeated.
    void uploadIsNotRepeatedAfter401() {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, message);
        ApiFixture f;
        f.signIn(ApiFixture::jwtExpiringIn(3600), "r");
        f.transport->queue("POST /api/files/chat", reply);
        QCOMPARE(run(f.api->uploadMultipart("x", "a.bin")).error, message);
        QCOMPARE(f.transport->lines(), QStringList({"POST /api/files/chat"}));
    }
};

DUNAP_TEST_MAIN(TestApiClient)
#include "tst_api_client.moc"
