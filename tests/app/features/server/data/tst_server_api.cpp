/*
 * Tests the server API client against a fixture transport that answers every request with one set
 * body and status. Each test function gets a fresh ClientFixture from init and drops it in
 * cleanup, so recorded requests never carry over. Data-driven rows pair a Call, a coroutine lambda
 * run on the client, with the exact request line and JSON body it must send. The other tests feed
 * reply shapes to the client (bare records, data wrappers, lists, empty, null, megabyte-sized
 * details, errors) and check what each method returns or throws.
 */
#include <QJsonArray>
#include <functional>

#include "app/core/network/api_fixture.h"
#include "features/server/data/server_api.h"
#include "support/test_environment.h"

namespace {
using Call = std::function<QCoro::Task<void>(ServerApi&)>;
}
// Lets std::function calls be a QTest data column in requests_data and
// nothingResultsIgnoreTheBody_data.
Q_DECLARE_METATYPE(Call)

class TestServerApi : public QObject {
    Q_OBJECT
    std::unique_ptr<ClientFixture<ServerApi>> _f;

  private slots:
    // Runs before each test function and each data row, so every case starts with an empty
    // transport.
    void init() { _f = std::make_unique<ClientFixture<ServerApi>>(); }
    void cleanup() { _f.reset(); }

    void requests_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("body");
        const std::optional<QString> none;
        QTest::newRow("getMine") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.getMine();
        }) << "GET /api/servers" << QByteArray();
        // The space becomes %20 and the slash %2F, so the whole id stays a single path segment.
        QTest::newRow("getById encodes the id as one segment")
            << Call([](ServerApi& a) -> QCoro::Task<void> { co_await a.getById("s 1/x"); })
            << "GET /api/servers/s%201%2Fx" << QByteArray();
        // An absent optional leaves its key out entirely instead of sending null.
        QTest::newRow("create without description") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.create("Dunap", std::nullopt);
        }) << "POST /api/servers" << QByteArray("{\"name\":\"Dunap\"}");
        QTest::newRow("create with description") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.create("Dunap", QString("Chat"));
        }) << "POST /api/servers" << QByteArray("{\"name\":\"Dunap\",\"description\":\"Chat\"}");
        QTest::newRow("update with a name only") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.update("s1", "N", std::nullopt, std::nullopt);
        }) << "PUT /api/servers/s1" << QByteArray("{\"name\":\"N\"}");
        QTest::newRow("update with everything")
            << Call([](ServerApi& a) -> QCoro::Task<void> {
                   co_await a.update("s1", "N", QString("D"), QString("I"));
               })
            << "PUT /api/servers/s1"
            << QByteArray("{\"name\":\"N\",\"description\":\"D\",\"iconUrl\":\"I\"}");
        QTest::newRow("delete") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.delete_("s1");
        }) << "DELETE /api/servers/s1"
                                << QByteArray();
        QTest::newRow("removeMember")
            << Call([](ServerApi& a) -> QCoro::Task<void> { co_await a.removeMember("s1", "u#1"); })
            << "DELETE /api/servers/s1/members/u%231" << QByteArray();
        // isPublic true is sent although the call has no such argument; the type goes out as the
        // number 2 here and 1 for text below.
        QTest::newRow("createChannel voice without topic")
            << Call([](ServerApi& a) -> QCoro::Task<void> {
                   co_await a.createChannel("s1", "Lobby", ServerChannelType::voice, std::nullopt);
               })
            << "POST /api/servers/s1/channels"
            << QByteArray("{\"name\":\"Lobby\",\"type\":2,\"isPublic\":true}");
        QTest::newRow("createChannel text with topic")
            << Call([](ServerApi& a) -> QCoro::Task<void> {
                   co_await a.createChannel("s1", "general", ServerChannelType::text,
                                            QString("hi"));
               })
            << "POST /api/servers/s1/channels"
            << QByteArray("{\"name\":\"general\",\"type\":1,\"topic\":\"hi\",\"isPublic\":true}");
        QTest::newRow("updateChannel with topic") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.updateChannel("s1", "c1", "n", QString("t"));
        }) << "PUT /api/servers/s1/channels/c1" << QByteArray("{\"name\":\"n\",\"topic\":\"t\"}");
        QTest::newRow("updateChannel without topic") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.updateChannel("s1", "c1", "n", std::nullopt);
        }) << "PUT /api/servers/s1/channels/c1" << QByteArray("{\"name\":\"n\"}");
        QTest::newRow("deleteChannel")
            << Call([](ServerApi& a) -> QCoro::Task<void> { co_await a.deleteChannel("s1", "c1"); })
            << "DELETE /api/servers/s1/channels/c1" << QByteArray();
        // The empty writer list is still sent as [], so all three keys are present.
        QTest::newRow("setChannelPermissions sends all three keys")
            << Call([](ServerApi& a) -> QCoro::Task<void> {
                   const QStringList readers{"r1", "r2"};
                   co_await a.setChannelPermissions("s1", "c1", false, readers, {});
               })
            << "PUT /api/servers/s1/channels/c1/permissions"
            << QByteArray(
                   "{\"isPublic\":false,\"readerRoleIds\":[\"r1\",\"r2\"],\"writerRoleIds\":[]}");
        QTest::newRow("sendInvitation") << Call([](ServerApi& a) -> QCoro::Task<void> {
            // The identifier is sent exactly as given, with its leading space.
            co_await a.sendInvitation("s1", " sara#0001");
        }) << "POST /api/servers/s1/invites"
                                        << QByteArray("{\"identifier\":\" sara#0001\"}");
        QTest::newRow("getMyServerInvitations")
            << Call([](ServerApi& a) -> QCoro::Task<void> { co_await a.getMyServerInvitations(); })
            << "GET /api/users/me/server-invites" << QByteArray();
        QTest::newRow("accept has no body") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.acceptServerInvitation("i1");
        }) << "POST /api/users/me/server-invites/i1/accept"
                                            << QByteArray();
        QTest::newRow("decline has no body") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.declineServerInvitation("i1");
        }) << "POST /api/users/me/server-invites/i1/decline"
                                             << QByteArray();
        QTest::newRow("getInviteLinks")
            << Call([](ServerApi& a) -> QCoro::Task<void> { co_await a.getInviteLinks("s1"); })
            << "GET /api/servers/s1/invite-links" << QByteArray();
        QTest::newRow("createInviteLink with duration")
            << Call([](ServerApi& a) -> QCoro::Task<void> {
                   co_await a.createInviteLink("s1", false, 60);
               })
            << "POST /api/servers/s1/invite-links"
            << QByteArray("{\"isPermanent\":false,\"durationMinutes\":60}");
        QTest::newRow("createInviteLink without duration")
            << Call([](ServerApi& a) -> QCoro::Task<void> {
                   co_await a.createInviteLink("s1", true, std::nullopt);
               })
            << "POST /api/servers/s1/invite-links" << QByteArray("{\"isPermanent\":true}");
        QTest::newRow("deleteInviteLink") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.deleteInviteLink("s1", "l1");
        }) << "DELETE /api/servers/s1/invite-links/l1"
                                          << QByteArray();
        // "?" and "&" are percent-encoded so they cannot start a query string.
        QTest::newRow("accept encodes the invitation id")
            << Call([](ServerApi& a) -> QCoro::Task<void> {
                   co_await a.acceptServerInvitation("i?1&x");
               })
            << "POST /api/users/me/server-invites/i%3F1%26x/accept" << QByteArray();
        QTest::newRow("getLiveKitToken")
            << Call([](ServerApi& a) -> QCoro::Task<void> { co_await a.getLiveKitToken("c1"); })
            << "POST /api/livekit/token" << QByteArray("{\"channelId\":\"c1\"}");
    }
    // Every call gets "{}", so only the request side is under test: exactly one request, its exact
    // body (empty for none), and the bearer token of the fixture's signed-in session.
    void requests() {
        QFETCH(Call, call);
        QFETCH(QString, line);
        QFETCH(QByteArray, body);
        _f->answerAll("{}");
        runTask(call(_f->client));
        QCOMPARE(_f->transport->lines(), QStringList{line});
        const HttpRequest& sent = _f->transport->requests().first();
        QCOMPARE(sent.body, body);
        QCOMPARE(headerValue(sent, "Authorization"), QString("Bearer access"));
    }

    void listShapes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("mine");
        QTest::addColumn<int>("invitations");
        QTest::addColumn<int>("links");
        // Numbers and strings in a list reply are skipped rather than failing the whole list.
        QTest::newRow("bare list, non-objects skipped")
            << QByteArray("[{\"id\":\"a\"},5,\"x\",{\"id\":\"b\"}]") << 2 << 2 << 2;
        // Only getMyServerInvitations and getInviteLinks unwrap a {"data": [...]} reply; getMine
        // finds no list and returns none.
        QTest::newRow("data wrapper: only the invitation and link lists unwrap")
            << QByteArray("{\"data\":[{\"id\":\"a\"}]}") << 0 << 1 << 1;
        QTest::newRow("object without a data list")
            << QByteArray("{\"data\":{\"id\":\"a\"}}") << 0 << 0 << 0;
        // An empty body and a JSON null give empty lists, not errors.
        QTest::newRow("empty reply") << QByteArray() << 0 << 0 << 0;
        QTest::newRow("null") << QByteArray("null") << 0 << 0 << 0;
    }
    void listShapes() {
        QFETCH(QByteArray, body);
        QFETCH(int, mine);
        QFETCH(int, invitations);
        QFETCH(int, links);
        _f->answerAll(body);
        QCOMPARE(runTask(_f->client.getMine()).size(), mine);
        QCOMPARE(runTask(_f->client.getMyServerInvitations()).size(), invitations);
        QCOMPARE(runTask(_f->client.getInviteLinks("s1")).size(), links);
    }

    // Records come back in the order the reply listed them, with no sorting by id or name.
    void listKeepsReplyOrder() {
        _f->answerAll("[{\"id\":\"b\",\"name\":\"B\"},{\"id\":\"a\",\"name\":\"A\"}]");
        const auto mine = runTask(_f->client.getMine());
        QCOMPARE(mine[0].id, QString("b"));
        QCOMPARE(mine[1].name, QString("A"));
    }

    // One element whose usesCount is a string fails the whole call instead of being skipped.
    void unreadableListElementFailsTheList() {
        _f->answerAll("[{\"code\":\"ok\"},{\"usesCount\":\"many\"}]");
        QVERIFY_THROWS_EXCEPTION(AppException, runTask(_f->client.getInviteLinks("s1")));
    }

    // Checks createInviteLink and sendInvitation, which both read a single record from the reply.
    void singleRecordShapes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("id");  // empty: the calls fail
        QTest::newRow("bare record") << QByteArray("{\"id\":\"r1\",\"code\":\"abc\"}") << "r1";
        QTest::newRow("data wrapper")
            << QByteArray("{\"data\":{\"id\":\"r1\",\"code\":\"abc\"}}") << "r1";
        // Keys are read in PascalCase too, inside the data wrapper as well.
        QTest::newRow("PascalCase inside the wrapper")
            << QByteArray("{\"data\":{\"Id\":\"r1\",\"Code\":\"abc\"}}") << "r1";
        // data is unwrapped only when it holds an object, so here the outer id and code are read.
        QTest::newRow("a data value that is no object is not unwrapped")
            << QByteArray("{\"id\":\"r1\",\"code\":\"abc\",\"data\":[1]}") << "r1";
        QTest::newRow("list") << QByteArray("[{\"code\":\"abc\"}]") << "";
        QTest::newRow("text") << QByteArray("\"abc\"") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void singleRecordShapes() {
        QFETCH(QByteArray, body);
        QFETCH(QString, id);
        _f->answerAll(body);
        // An empty id marks the rows in which both calls must throw.
        if (id.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(
                AppException, runTask(_f->client.createInviteLink("s1", true, std::nullopt)));
            QVERIFY_THROWS_EXCEPTION(AppException, runTask(_f->client.sendInvitation("s1", "x")));
            return;
        }
        const auto link = runTask(_f->client.createInviteLink("s1", true, std::nullopt));
        QCOMPARE(link.id, id);
        QCOMPARE(link.code, QString("abc"));
        QCOMPARE(runTask(_f->client.sendInvitation("s1", "x")).id, id);
    }

    void detailReplies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("serverId");
        QTest::addColumn<int>("channels");
        QTest::newRow("nested")
            << QByteArray("{\"server\":{\"id\":\"s1\"},\"channels\":[{\"id\":\"c1\"}]}") << false
            << "s1" << 1;
        QTest::newRow("flat") << QByteArray("{\"id\":\"s1\",\"channels\":[{\"id\":\"c1\"}]}")
                              << false << "s1" << 1;
        // An object is read as it stands: a wrapped detail has no id of its own.
        QTest::newRow("data wrapper is not unwrapped")
            << QByteArray("{\"data\":{\"id\":\"s1\"}}") << false << "" << 0;
        QTest::newRow("list") << QByteArray("[]") << true << "" << 0;
        QTest::newRow("empty") << QByteArray() << true << "" << 0;
        // channels given as an object rather than a list fails the whole detail.
        QTest::newRow("unreadable channels")
            << QByteArray("{\"id\":\"s1\",\"channels\":{}}") << true << "" << 0;
        // A large server's detail (megabytes of JSON) is read on workers: the same records,
        // and a fault comes back as the exception it was.
        QByteArray members;
        // 5000 entries of roughly 55 bytes each give a body well over 100000 bytes, which
        // detailReplies uses to pick out the large rows.
        for (int i = 0; i < 5000; ++i)
            members += (i ? "," : "") + QByteArray("{\"userId\":\"u") + QByteArray::number(i) +
                       "\",\"username\":\"member with a long name " + QByteArray::number(i) + "\"}";
        QTest::newRow("large")
            << QByteArray("{\"id\":\"s1\",\"channels\":[{\"id\":\"c1\"}],\"members\":[" + members +
                          "]}")
            << false << "s1" << 1;
        QTest::newRow("large with unreadable channels")
            << QByteArray("{\"id\":\"s1\",\"channels\":{},\"members\":[" + members + "]}") << true
            << "" << 0;
    }
    void detailReplies() {
        QFETCH(QByteArray, body);
        QFETCH(bool, fails);
        QFETCH(QString, serverId);
        QFETCH(int, channels);
        _f->answerAll(body);
        // getById, create and update all read the same detail reply, so each row is checked
        // against all three.
        const std::function<QCoro::Task<ServerDetailPtr>()> calls[] = {
            [this] { return _f->client.getById("s1"); },
            [this] { return _f->client.create("n", std::nullopt); },
            [this] { return _f->client.update("s1", "n", std::nullopt, std::nullopt); },
        };
        for (const auto& call : calls) {
            if (fails) {
                QVERIFY_THROWS_EXCEPTION(AppException, runTask(call()));
                continue;
            }
            const ServerDetailPtr detail = runTask(call());
            QVERIFY(detail);
            QCOMPARE(detail->server.id, serverId);
            QCOMPARE(detail->channels.size(), channels);
            // Only the two large rows exceed 100000 bytes; for them every member must arrive, in
            // order, up to u4999.
            if (body.size() > 100000) {
                QCOMPARE(detail->members.size(), 5000);
                QCOMPARE(detail->members.last().userId, QString("u4999"));
            }
        }
    }

    // A reply listing the members already held shares the held list (read on this thread or
    // on a worker), so the holders see an unchanged list; any difference gives a list of its own.
    void aReplyOfTheHeldMembersSharesTheirList_data() {
        // Runs at 3 and at 5000 members, so the small and the large reply paths are both checked
        // for sharing.
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("lastName");  // of the reply's last member
        QTest::addColumn<bool>("shared");
        for (int count : {3, 5000}) {
            const QByteArray size = QByteArray::number(count);
            QTest::newRow(size + " members, the same") << count << QByteArray("m") << true;
            QTest::newRow(size + " members, the last renamed") << count << QByteArray("x") << false;
        }
    }
    void aReplyOfTheHeldMembersSharesTheirList() {
        QFETCH(int, count);
        QFETCH(QByteArray, lastName);
        QFETCH(bool, shared);
        // Every member is "m" with a fixed joinedAt except the last, whose name is the row's
        // value, so only the renamed row differs from the held list.
        const auto body = [count](const QByteArray& last) {
            QByteArray members;
            for (int i = 0; i < count; ++i)
                members += (i ? "," : "") + QByteArray("{\"userId\":\"u") + QByteArray::number(i) +
                           "\",\"joinedAt\":\"2024-03-01T00:00:00Z\",\"username\":\"" +
                           (i == count - 1 ? last : "m") + "\"}";
            return "{\"id\":\"s1\",\"members\":[" + members + "]}";
        };
        _f->answerAll(body("m"));
        // The members from the first reply become the list the second call is given as held.
        const QList<ServerMemberDto> held = runTask(_f->client.getById("s1"))->members;
        _f->answerAll(body(lastName));
        const ServerDetailPtr detail = runTask(_f->client.getById("s1", held));
        // isSharedWith compares the QList data itself, so true means the reply reused the held
        // list instead of building an equal copy.
        QCOMPARE(detail->members.isSharedWith(held), shared);
        QCOMPARE(detail->members.size(), count);
        QCOMPARE(detail->members.last().username, QString::fromLatin1(lastName));
    }

    // createChannel reads type 2 as voice; updateChannel given a list instead of an object throws.
    void channelReplyMustBeAnObject() {
        _f->answerAll("{\"id\":\"c1\",\"type\":2}");
        QCOMPARE(
            runTask(_f->client.createChannel("s1", "v", ServerChannelType::voice, std::nullopt))
                .type,
            ServerChannelType::voice);
        _f->answerAll("[]");
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 runTask(_f->client.updateChannel("s1", "c1", "n", std::nullopt)));
    }

    // The token reply comes back as the raw object with every key as sent, including "Url" with
    // its capital; a bare JSON string throws.
    void liveKitTokenKeepsEveryKey() {
        _f->answerAll("{\"Url\":\"wss://media.invalid\",\"token\":\"t\",\"roomName\":\"c1\"}");
        const QJsonObject token = runTask(_f->client.getLiveKitToken("c1"));
        QCOMPARE(token.value("Url").toString(), QString("wss://media.invalid"));
        QCOMPARE(token.value("token").toString(), QString("t"));
        QCOMPARE(token.value("roomName").toString(), QString("c1"));
        _f->answerAll("\"t\"");
        QVERIFY_THROWS_EXCEPTION(AppException, runTask(_f->client.getLiveKitToken("c1")));
    }

    // A 403 is thrown as ApiErrorException carrying the server's message; QFAIL catches the case
    // in which nothing is thrown.
    void backEndFailurePassesThrough() {
        _f->answerAll("{\"message\":\"SERVER_FORBIDDEN\"}", 403);
        try {
            runTask(_f->client.delete_("s1"));
            QFAIL("no failure");
        } catch (const ApiErrorException& e) {
            QCOMPARE(e.message(), QString("SERVER_FORBIDDEN"));
        }
    }

    // Calls that return nothing must succeed whatever body comes back, readable or not.
    void nothingResultsIgnoreTheBody_data() {
        QTest::addColumn<Call>("call");
        QTest::newRow("delete") << Call(
            [](ServerApi& a) -> QCoro::Task<void> { co_await a.delete_("s1"); });
        QTest::newRow("removeMember")
            << Call([](ServerApi& a) -> QCoro::Task<void> { co_await a.removeMember("s1", "u1"); });
        QTest::newRow("deleteChannel") << Call(
            [](ServerApi& a) -> QCoro::Task<void> { co_await a.deleteChannel("s1", "c1"); });
        QTest::newRow("setChannelPermissions") << Call([](ServerApi& a) -> QCoro::Task<void> {
            co_await a.setChannelPermissions("s1", "c1", true, {}, {});
        });
        QTest::newRow("accept") << Call(
            [](ServerApi& a) -> QCoro::Task<void> { co_await a.acceptServerInvitation("i1"); });
        QTest::newRow("decline") << Call(
            [](ServerApi& a) -> QCoro::Task<void> { co_await a.declineServerInvitation("i1"); });
        QTest::newRow("deleteInviteLink") << Call(
            [](ServerApi& a) -> QCoro::Task<void> { co_await a.deleteInviteLink("s1", "l1"); });
    }
    // Each call is run against invalid text, a list, a string and an empty body, and each of the
    // four must be sent and succeed.
    void nothingResultsIgnoreTheBody() {
        QFETCH(Call, call);
        for (const QByteArray& body : {QByteArray("not json at all"), QByteArray("[1]"),
                                       QByteArray("\"x\""), QByteArray()}) {
            _f->answerAll(body);
            runTask(call(_f->client));
        }
        // Four requests confirm that every one of the four bodies was sent and answered without a
        // throw.
        QCOMPARE(_f->transport->requests().size(), 4);
    }
};

DUNAP_TEST_MAIN(TestServerApi)
#include "tst_server_api.moc"
