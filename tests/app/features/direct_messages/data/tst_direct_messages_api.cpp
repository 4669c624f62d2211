/*
 * Checks the HTTP traffic of the direct-message API client against a fixture transport that
 * records each request and answers with a chosen body and status. A table of calls pins the
 * method, path, query encoding and JSON body of each endpoint, and every request must carry the
 * bearer token. The other tests feed replies of different JSON kinds and check which ones become
 * lists, optional results or exceptions. Each test function gets a fresh client fixture from init,
 * so recorded requests and set answers never leak between tests.
 */
#include <functional>

#include "app/core/network/api_fixture.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "support/test_environment.h"

namespace {
using Call = std::function<QCoro::Task<void>(DirectMessagesApi&)>;
}
// Lets QTest data columns hold a Call, since addColumn and QFETCH need a registered meta-type.
Q_DECLARE_METATYPE(Call)

class TestDirectMessagesApi : public QObject {
    Q_OBJECT
    std::unique_ptr<ClientFixture<DirectMessagesApi>> _f;

  private slots:
    // Runs before every test function and every data row, so each one starts with an empty request
    // log and no preset answers.
    void init() { _f = std::make_unique<ClientFixture<DirectMessagesApi>>(); }
    void cleanup() { _f.reset(); }

    // Each row is one API call, the single request line it must send and its exact body, with an
    // empty QByteArray meaning no body.
    void requests_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("conversations") << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
            co_await a.getConversations();
        }) << "GET /api/direct-messages/conversations"
                                       << QByteArray();
        QTest::newRow("conversation with a user")
            << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
                   // The space in the user id must be percent-encoded in the path, giving u%202.
                   co_await a.getConversationWithUser("u 2");
               })
            << "GET /api/direct-messages/users/u%202" << QByteArray();
        QTest::newRow("latest page") << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
            co_await a.getMessages("d1", std::nullopt);
        }) << "GET /api/direct-messages/conversations/d1/messages?take=50"
                                     << QByteArray();
        QTest::newRow("older page") << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
            // The cursor goes in a before query item with its colons percent-encoded, placed ahead
            // of take, and take stays 50 on every page request.
            co_await a.getMessages("d1", QString("2024-03-01T10:20:30.123Z"));
        }) << "GET /api/direct-messages/conversations/d1/messages?before=2024-03-01T10%3A20%3A30.123Z&take=50"
                                    << QByteArray();
        QTest::newRow("send into a conversation")
            << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
                   const QStringList files{"f1"};
                   // The send body keeps the order conversationId, targetUserId, text,
                   // attachmentFileIds, and attachmentFileIds is written even when the list is
                   // empty.
                   co_await a.sendMessage("d1", files, QString("u2"), "hi");
               })
            << "POST /api/direct-messages/messages"
            << QByteArray(
                   "{\"conversationId\":\"d1\",\"targetUserId\":\"u2\",\"text\":\"hi\",\"attachmentFileIds\":[\"f1\"]}");
        QTest::newRow("first message: no conversation id")
            << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
                   // An empty conversation id drops the conversationId key entirely, so the first
                   // message to someone is addressed by targetUserId alone.
                   co_await a.sendMessage("", {}, QString("u2"), "hi");
               })
            << "POST /api/direct-messages/messages"
            << QByteArray("{\"targetUserId\":\"u2\",\"text\":\"hi\",\"attachmentFileIds\":[]}");
        QTest::newRow("all-zero conversation id is none")
            << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
                   // The emptyConversationId constant counts as no conversation, giving the same
                   // body as the empty string above.
                   co_await a.sendMessage(DirectMessagesApi::emptyConversationId, {}, QString("u2"),
                                          "hi");
               })
            << "POST /api/direct-messages/messages"
            << QByteArray("{\"targetUserId\":\"u2\",\"text\":\"hi\",\"attachmentFileIds\":[]}");
        QTest::newRow("empty target left out")
            << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
                   // An empty target and a missing target both drop targetUserId, so only
                   // conversationId addresses the message.
                   co_await a.sendMessage("d1", {}, QString(""), "hi");
               })
            << "POST /api/direct-messages/messages"
            << QByteArray("{\"conversationId\":\"d1\",\"text\":\"hi\",\"attachmentFileIds\":[]}");
        QTest::newRow("missing target left out")
            << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
                   co_await a.sendMessage("d1", {}, std::nullopt, "hi");
               })
            << "POST /api/direct-messages/messages"
            << QByteArray("{\"conversationId\":\"d1\",\"text\":\"hi\",\"attachmentFileIds\":[]}");
        QTest::newRow("edit") << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
            co_await a.editMessage("m1", "x");
        }) << "PUT /api/direct-messages/messages/m1"
                              << QByteArray("{\"text\":\"x\"}");
        QTest::newRow("delete") << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
            co_await a.deleteMessage("m1");
        }) << "DELETE /api/direct-messages/messages/m1"
                                << QByteArray();
        QTest::newRow("lookup sends the text unchanged")
            << Call([](DirectMessagesApi& a) -> QCoro::Task<void> {
                   // The query is not trimmed: the leading and trailing spaces and the '#' are all
                   // sent, percent-encoded.
                   co_await a.lookupUser(" sara#0001 ");
               })
            << "GET /api/direct-messages/users/lookup?query=%20sara%230001%20" << QByteArray();
    }
    // Answers every request with a small object so that each call's reply can be read, then
    // requires exactly one request with the expected line, the exact body and the fixture's access
    // token as the bearer.
    void requests() {
        QFETCH(Call, call);
        QFETCH(QString, line);
        QFETCH(QByteArray, body);
        _f->answerAll("{\"id\":\"x\"}");
        runTask(call(_f->client));
        QCOMPARE(_f->transport->lines(), QStringList{line});
        const HttpRequest& sent = _f->transport->requests().first();
        QCOMPARE(sent.body, body);
        QCOMPARE(headerValue(sent, "Authorization"), QString("Bearer access"));
    }

    // A top-level array is read in order and null items are skipped; an object wrapping a list is
    // not unwrapped, and an empty reply gives an empty list rather than an error.
    void conversationList_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("list in order, non-objects skipped")
            << QByteArray("[{\"id\":\"d2\"},null,{\"id\":\"d1\"}]") << QStringList{"d2", "d1"};
        QTest::newRow("object") << QByteArray("{\"data\":[{\"id\":\"d1\"}]}") << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }
    void conversationList() {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, ids);
        _f->answerAll(body);
        QStringList got;
        for (const auto& c : runTask(_f->client.getConversations())) got << c.id;
        QCOMPARE(got, ids);
    }

    // A single conversation must come as an object, so an array throws; inside a list, an item
    // whose partner is text throws too instead of being skipped like a null item.
    void conversationWithUserNeedsAnObject() {
        _f->answerAll("{\"id\":\"d9\",\"partner\":{\"userId\":\"u2\"}}");
        QCOMPARE(runTask(_f->client.getConversationWithUser("u2")).partner.userId, QString("u2"));
        _f->answerAll("[]");
        QVERIFY_THROWS_EXCEPTION(AppException, runTask(_f->client.getConversationWithUser("u2")));
        _f->answerAll("[{\"partner\":\"u2\"}]");
        QVERIFY_THROWS_EXCEPTION(AppException, runTask(_f->client.getConversations()));
    }

    // A message reply maps conversationId to channelId and senderId to userId. A reply that is
    // only a JSON string makes both send and edit throw, since a message object is expected back.
    void messageReplies() {
        _f->answerAll("[{\"id\":\"m1\",\"conversationId\":\"d1\",\"senderId\":\"u2\"}]");
        const auto page = runTask(_f->client.getMessages("d1", std::nullopt));
        QCOMPARE(page.size(), 1);
        QCOMPARE(page[0]->channelId, QString("d1"));
        QCOMPARE(page[0]->userId, QString("u2"));
        _f->answerAll("\"sent\"");
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 runTask(_f->client.sendMessage("d1", {}, std::nullopt, "x")));
        QVERIFY_THROWS_EXCEPTION(AppException, runTask(_f->client.editMessage("m1", "x")));
    }

    // An object reply is a match, while an empty reply or an array means no match and gives an
    // empty optional. A 404 with an error body is not treated as no match: it throws
    // ApiErrorException.
    void lookupShapes() {
        _f->answerAll(
            "{\"userId\":\"u5\",\"username\":\"nima\",\"tag\":\"0042\",\"isSelf\":false}");
        const auto found = runTask(_f->client.lookupUser("nima"));
        QVERIFY(found);
        QCOMPARE(found->tag, QString("0042"));
        _f->answerAll("");
        QVERIFY(!runTask(_f->client.lookupUser("nobody")));
        _f->answerAll("[{\"userId\":\"u5\"}]");
        QVERIFY(!runTask(_f->client.lookupUser("nima")));
        _f->answerAll("{\"error\":\"USER_NOT_FOUND\"}", 404);
        QVERIFY_THROWS_EXCEPTION(ApiErrorException, runTask(_f->client.lookupUser("nobody")));
    }
};

DUNAP_TEST_MAIN(TestDirectMessagesApi)
#include "tst_direct_messages_api.moc"
