/*
 * Tests ChatApi against the scripted transport of a ClientFixture, created anew for each test in
 * init. Each test sets how the transport answers, calls one API method through runTask, and checks
 * the request line, body and headers sent, or how the reply body is turned into results or
 * exceptions. Request cases are table rows holding a coroutine Call applied to the client, with
 * the single expected "METHOD path?query" line and body. Other cases cover page parsing,
 * single-message replies, multipart uploads and file id parsing, and link previews, which must
 * yield an empty result instead of throwing.
 */
#include <functional>

#include "app/core/network/api_fixture.h"
#include "features/chat/data/chat_api.h"
#include "support/test_environment.h"

namespace {
using Call = std::function<QCoro::Task<void>(ChatApi&)>;
// A reply that parses as one message; request tests use it so every call completes.
const QByteArray messageBody("{\"id\":\"m1\",\"channelId\":\"c1\",\"text\":\"hi\"}");
}  // namespace
// Registering Call as a metatype lets QTest store it in a data column.
Q_DECLARE_METATYPE(Call)

class TestChatApi : public QObject {
    Q_OBJECT
    std::unique_ptr<ClientFixture<ChatApi>> _f;

    // Answers every request with status 200 and the raw body as text/plain; the upload table uses
    // it for its plain-text row, and answerAll for every other row.
    void replyText(const QByteArray& body) {
        _f->transport->setHandler(
            [body](const HttpRequest&) { return ScriptedReply::text(200, body, "text/plain"); });
    }

  private slots:
    // Each test gets its own fixture, so handlers and recorded requests never leak between tests;
    // cleanup destroys it.
    void init() { _f = std::make_unique<ClientFixture<ChatApi>>(); }
    void cleanup() { _f.reset(); }

    void requests_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("body");
        // With no cursor, the query holds only take=50.
        QTest::newRow("latest page: take only") << Call([](ChatApi& a) -> QCoro::Task<void> {
            co_await a.getChannelMessages("s1", "c1", std::nullopt);
        }) << "GET /api/servers/s1/channels/c1/messages?take=50"
                                                << QByteArray();
        // before comes ahead of take, and ':' and '+' are percent-encoded (%3A, %2B), so the
        // offset's '+' is not read back as a space by a form decoder.
        QTest::newRow("older page: before first, then take; the offset sign survives")
            << Call([](ChatApi& a) -> QCoro::Task<void> {
                   co_await a.getChannelMessages("s1", "c1",
                                                 QString("2024-03-01T10:20:30.1234567+03:30"));
               })
            << "GET /api/servers/s1/channels/c1/messages?before=2024-03-01T10%3A20%3A30.1234567%2B03%3A30&take=50"
            << QByteArray();
        // Ids are encoded as path segments, so "s/1" becomes s%2F1 and "c?1" becomes c%3F1 instead
        // of adding a segment or starting the query.
        QTest::newRow("ids are encoded") << Call([](ChatApi& a) -> QCoro::Task<void> {
            co_await a.getChannelMessages("s/1", "c?1", std::nullopt);
        }) << "GET /api/servers/s%2F1/channels/c%3F1/messages?take=50"
                                         << QByteArray();
        QTest::newRow("send with attachments")
            << Call([](ChatApi& a) -> QCoro::Task<void> {
                   const QStringList files{"f1", "f2"};
                   co_await a.sendMessage("s1", "c1", files, "hello");
               })
            << "POST /api/servers/s1/channels/c1/messages"
            << QByteArray("{\"text\":\"hello\",\"attachmentFileIds\":[\"f1\",\"f2\"]}");
        // An empty attachment list is still sent as [] rather than left out.
        QTest::newRow("send without attachments keeps the list")
            << Call([](ChatApi& a) -> QCoro::Task<void> {
                   co_await a.sendMessage("s1", "c1", {}, "");
               })
            << "POST /api/servers/s1/channels/c1/messages"
            << QByteArray("{\"text\":\"\",\"attachmentFileIds\":[]}");
        QTest::newRow("edit") << Call([](ChatApi& a) -> QCoro::Task<void> {
            co_await a.editMessage("s1", "c1", "m1", "new");
        }) << "PUT /api/servers/s1/channels/c1/messages/m1"
                              << QByteArray("{\"text\":\"new\"}");
        QTest::newRow("delete for me") << Call([](ChatApi& a) -> QCoro::Task<void> {
            co_await a.deleteMessageForMe("s1", "c1", "m1");
        }) << "DELETE /api/servers/s1/channels/c1/messages/m1?scope=me"
                                       << QByteArray();
        QTest::newRow("delete for everyone") << Call([](ChatApi& a) -> QCoro::Task<void> {
            co_await a.deleteMessageForEveryone("s1", "c1", "m1");
        }) << "DELETE /api/servers/s1/channels/c1/messages/m1?scope=everyone"
                                             << QByteArray();
        // The whole address goes into one url value, with its '&' and '=' encoded, so b and c are
        // not read as query parameters of the request itself.
        QTest::newRow("link preview: the address is one query value")
            << Call([](ChatApi& a) -> QCoro::Task<void> {
                   co_await a.getLinkPreview("https://example.org/a?b=1&c=2");
               })
            << "GET /api/link-preview?url=https%3A%2F%2Fexample.org%2Fa%3Fb%3D1%26c%3D2"
            << QByteArray();
    }
    // Exactly one request line must be sent, with the expected body and the fixture's bearer token
    // in Authorization.
    void requests() {
        QFETCH(Call, call);
        QFETCH(QString, line);
        QFETCH(QByteArray, body);
        _f->answerAll(messageBody);
        runTask(call(_f->client));
        QCOMPARE(_f->transport->lines(), QStringList{line});
        const HttpRequest& sent = _f->transport->requests().first();
        QCOMPARE(sent.body, body);
        QCOMPARE(headerValue(sent, "Authorization"), QString("Bearer access"));
    }

    // Only a JSON array yields messages, in reply order, with non-object items skipped; an object
    // reply or an empty body yields an empty page without an error.
    void pageShapes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("reply order kept, non-objects skipped")
            << QByteArray("[{\"id\":\"old\"},3,{\"id\":\"new\"}]") << QStringList{"old", "new"};
        QTest::newRow("object") << QByteArray("{\"data\":[{\"id\":\"a\"}]}") << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }
    void pageShapes() {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, ids);
        _f->answerAll(body);
        QStringList got;
        for (const auto& m : runTask(_f->client.getChannelMessages("s1", "c1", std::nullopt)))
            got << m->id;
        QCOMPARE(got, ids);
    }

    // One item that cannot be read, here attachments given as a number, fails the whole page
    // rather than being skipped.
    void unreadableMessageFailsThePage() {
        _f->answerAll("[{\"id\":\"a\"},{\"attachments\":5}]");
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 runTask(_f->client.getChannelMessages("s1", "c1", std::nullopt)));
    }

    // Send, edit and delete-for-everyone parse messageBody. With an empty reply, delete gives an
    // empty optional, while send and edit throw AppException.
    void singleMessageReplies() {
        _f->answerAll(messageBody);
        QCOMPARE(runTask(_f->client.sendMessage("s1", "c1", {}, "hi"))->id, QString("m1"));
        QCOMPARE(runTask(_f->client.editMessage("s1", "c1", "m1", "hi"))->text,
                 std::optional<QString>("hi"));
        QCOMPARE(runTask(_f->client.deleteMessageForEveryone("s1", "c1", "m1"))->id, QString("m1"));
        _f->answerAll("");
        QVERIFY(!runTask(_f->client.deleteMessageForEveryone("s1", "c1", "m1")));
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 runTask(_f->client.sendMessage("s1", "c1", {}, "hi")));
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 runTask(_f->client.editMessage("s1", "c1", "m1", "hi")));
    }

    // An empty fileId column means the upload must throw. Accepted: a text id, a number id turned
    // into "12", a bare JSON string, and plain text, with its trailing newline gone. Rejected: a
    // null, missing, object or blank id, an empty body, null and a list.
    void upload_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("fileId");  // empty: the upload fails
        QTest::newRow("object with a text id")
            << QByteArray("{\"fileId\":\"f-1\",\"size\":3}") << true << "f-1";
        QTest::newRow("object with a number id") << QByteArray("{\"fileId\":12}") << true << "12";
        QTest::newRow("bare JSON text") << QByteArray("\"f-2\"") << true << "f-2";
        QTest::newRow("plain-text body") << QByteArray("f-3\n") << false << "f-3";
        QTest::newRow("null file id") << QByteArray("{\"fileId\":null,\"id\":\"x\"}") << true << "";
        QTest::newRow("object without a file id") << QByteArray("{\"id\":\"x\"}") << true << "";
        QTest::newRow("file id as object")
            << QByteArray("{\"fileId\":{\"id\":\"x\"}}") << true << "";
        QTest::newRow("blank file id") << QByteArray("{\"fileId\":\"  \"}") << true << "";
        QTest::newRow("empty body") << QByteArray() << true << "";
        QTest::newRow("null") << QByteArray("null") << true << "";
        QTest::newRow("list") << QByteArray("[\"f\"]") << true << "";
    }
    void upload() {
        QFETCH(QByteArray, body);
        QFETCH(bool, json);
        QFETCH(QString, fileId);
        // The json column picks the JSON reply or the text/plain one.
        json ? _f->answerAll(body) : replyText(body);
        if (fileId.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(AppException,
                                     runTask(_f->client.uploadChatFile("abc", "a.txt")));
        } else {
            QCOMPARE(runTask(_f->client.uploadChatFile("abc", "a.txt")), fileId);
        }
        // Whatever the reply, one multipart POST is sent: the form part named file carries the
        // given file name, and its content "abc" sits between the blank line after the headers and
        // the next boundary.
        QCOMPARE(_f->transport->lines(), QStringList{"POST /api/files/chat"});
        const HttpRequest& sent = _f->transport->requests().first();
        QVERIFY(headerValue(sent, "Content-Type").startsWith("multipart/form-data; boundary="));
        QCOMPARE(headerValue(sent, "Authorization"), QString("Bearer access"));
        QVERIFY(sent.body.contains(
            "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"));
        QVERIFY(sent.body.contains("\r\n\r\nabc\r\n--"));
    }

    // A 413 reply with an error body must come out as ApiErrorException whose message is the
    // body's error field.
    void uploadFailurePassesThrough() {
        _f->answerAll("{\"error\":\"FILE_TOO_LARGE\"}", 413);
        try {
            runTask(_f->client.uploadChatFile("abc", "a.txt"));
            QFAIL("no failure");
        } catch (const ApiErrorException& e) {
            QCOMPARE(e.message(), QString("FILE_TOO_LARGE"));
        }
    }

    // getLinkPreview returns an empty optional for a non-object reply, an empty body or a 500
    // reply, and never throws; only an object gives a preview, here with title "T".
    void linkPreviewNeverFails_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("found");
        QTest::newRow("object") << QByteArray("{\"url\":\"u\",\"title\":\"T\"}") << 200 << true;
        QTest::newRow("not an object") << QByteArray("[]") << 200 << false;
        QTest::newRow("empty") << QByteArray() << 200 << false;
        QTest::newRow("back-end failure") << QByteArray("{\"error\":\"X\"}") << 500 << false;
    }
    void linkPreviewNeverFails() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, found);
        _f->answerAll(body, status);
        const auto preview = runTask(_f->client.getLinkPreview("https://example.org"));
        QCOMPARE(preview.has_value(), found);
        if (found) QCOMPARE(preview->title, std::optional<QString>("T"));
    }

    // A transport failure also yields an empty preview rather than an exception.
    void linkPreviewSurvivesTransportFailure() {
        _f->transport->setHandler([](const HttpRequest&) { return ScriptedReply::fail(); });
        QVERIFY(!runTask(_f->client.getLinkPreview("https://example.org")));
    }
};

DUNAP_TEST_MAIN(TestChatApi)
#include "tst_chat_api.moc"
