// The server holder under random interleavings of hub events, selections whose detail replies
// come back in any order, mutes, counted messages, and sign-out and sign-in as another
// account, against a model of what the back-end holds and what each user did. After every
// step: the selected server's detail is what the back-end holds (also when the back-end
// answered before a hub event and the reply arrived after it), nothing of a signed-out
// session stays or is written, and mutes and counts are those of the signed-in account.
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <algorithm>
#include <map>
#include <ostream>

#include "app/features/server/state/server_provider_fixture.h"
#include "core/storage/local_cache_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "support/property_check.h"
#include "support/test_environment.h"

namespace {

struct Command {
    enum Kind {
        select,          // a: which of the account's servers
        release,         // a: which held detail request
        channelCreated,  // a: server
        channelDeleted,  // a: server, b: which channel
        channelRenamed,  // a: server, b: which channel
        memberAdded,     // a: server, b: who
        memberRemoved,
        roleCreated,
        roleDeleted,
        kicked,   // a: server
        message,  // a: server, b: which channel
        muteChannel,
        muteServer,
        signOut,
        signIn,  // a: which account
        answer,  // a: which held detail request; its reply is sent later by release
        kinds
    };
    Command() = default;
    Command(int k, int x, int y) : kind(Kind(k)), a(x), b(y) {}
    Kind kind = select;
    int a = 0;
    int b = 0;
};

std::ostream& operator<<(std::ostream& os, const Command& c) {
    static const char* names[] = {
        "select",         "release",     "channelCreated", "channelDeleted",
        "channelRenamed", "memberAdded", "memberRemoved",  "roleCreated",
        "roleDeleted",    "kicked",      "message",        "muteChannel",
        "muteServer",     "signOut",     "signIn",         "answer"};
    return os << names[c.kind] << "(" << c.a << "," << c.b << ")";
}

const QStringList allServers{"s1", "s2", "s3"};
const QStringList accounts{"u1", "u2"};

// What the back-end holds of one server.
struct ServerRecord {
    QList<std::pair<QString, QString>> channels;  // id, name
    QStringList members;
    QStringList roles;
    int created = 0;

    QJsonObject detail(const QString& id) const {
        QJsonArray channelList, memberList, roleList;
        for (const auto& [channelId, name] : channels) {
            QJsonObject c = json::channel(channelId, 1, false, id);
            c.insert("name", name);
            channelList.append(c);
        }
        for (const QString& m : members) memberList.append(json::member(m, {}, id));
        for (const QString& r : roles) roleList.append(json::role(r, id));
        return json::detail(id, channelList, {}, {}, memberList, roleList);
    }
};

// What one account chose and was counted; keys are the ids as the holder normalises them.
struct AccountRecord {
    QStringList servers;  // the account's list, in order
    QSet<QString> mutedChannels, mutedServers;
    QHash<QString, int> unread;
};

struct Held {
    QString serverId;
    QString account;
    std::optional<ScriptedReply> reply;  // what the back-end answered, still on its way
};

struct Session : ServerProviderFixture {
    std::map<QString, ServerRecord> backend;
    std::map<QString, AccountRecord> users;
    std::optional<QString> account = QStringLiteral("u1");  // none: signed out
    QList<Held> held;
    std::optional<QString> expectedCurrent;  // the newest selection, when it is known
    std::optional<QString> lastActive;

    Session() {
        for (const QString& s : allServers) {
            ServerRecord record;
            record.channels = {{s + "-a", s + "-a-name"}, {s + "-b", s + "-b-name"}};
            record.members = {"u1", "u2"};
            record.roles = {s + "-r1"};
            backend[s] = record;
        }
        users["u1"].servers = {"s1", "s2"};
        users["u2"].servers = {"s2", "s3"};
        transport->setHandler([this](const HttpRequest& r) {
            const QString line = RecordingTransport::lineOf(r, false);
            if (line == QLatin1String("GET /api/servers")) {
                QJsonArray list;
                if (account)
                    for (const QString& s : users[*account].servers) list.append(json::summary(s));
                return ScriptedReply::json(200, json::bytes(list));
            }
            const QString prefix = QStringLiteral("GET /api/servers/");
            if (line.startsWith(prefix) && account) {
                held.append({line.mid(prefix.size()), *account, std::nullopt});
                return ScriptedReply::hold();
            }
            return ScriptedReply::json(404, R"({"message":"Not found"})");
        });
        runTask(storage->storeSession("access", "refresh", "u1", "u1", std::nullopt));
        provider->onSignedIn();
        startDetached(provider->loadServers());
        settle();
    }

    ~Session() {
        while (!held.isEmpty()) releaseHeld(0);
        settle();
    }

    void settle() {
        for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
    }

    void event(const QString& name, const QJsonArray& arguments) {
        if (account) hub().emitEvent(name, arguments);  // the hub is down while signed out
    }

    // The back-end's answer as it holds things now, for the account that asked.
    ScriptedReply answerNow(const Held& request) {
        const QString& id = request.serverId;
        return users[request.account].servers.contains(id)
                   ? ScriptedReply::json(200, json::bytes(backend[id].detail(id)))
                   : ScriptedReply::json(404, R"({"message":"Not found"})");
    }

    // The back-end answers, but the reply is still on its way: what happens meanwhile is not
    // in it.
    void answerHeld(int index) {
        Held& request = held[index];
        if (!request.reply) request.reply = answerNow(request);
    }

    // The reply arrives: the answer given earlier, else one as of now. The transport answers
    // the oldest request of a line, so the oldest of that server's goes here too.
    void releaseHeld(int index) {
        const QString id = held.at(index).serverId;
        int first = 0;
        while (held.at(first).serverId != id) ++first;
        const Held answered = held.takeAt(first);
        transport->release("GET /api/servers/" + id, answered.reply.value_or(answerNow(answered)));
    }

    ServerRecord& server(int a) { return backend[allServers.at(a % allServers.size())]; }
    QString serverId(int a) const { return allServers.at(a % allServers.size()); }

    QStringList knownChannels() const {
        QStringList list;
        for (const auto& [id, record] : backend)
            for (const auto& c : record.channels) list << c.first;
        for (const QString& s : allServers) list << s + "-a" << s + "-b";
        list.removeDuplicates();
        return list;
    }

    void apply(const Command& c) {
        switch (c.kind) {
            case Command::select: {
                if (!account || users[*account].servers.isEmpty()) break;
                const QStringList& mine = users[*account].servers;
                const QString id = mine.at(c.a % mine.size());
                expectedCurrent = id;
                startDetached(provider->selectServer(id));
                break;
            }
            case Command::release:
                if (!held.isEmpty()) releaseHeld(c.a % held.size());
                break;
            case Command::answer:
                if (!held.isEmpty()) answerHeld(c.a % held.size());
                break;
            case Command::channelCreated: {
                ServerRecord& record = server(c.a);
                const QString id = serverId(c.a) + "-c" + QString::number(++record.created);
                record.channels.append({id, id + "-name"});
                QJsonObject payload = json::channel(id, 1, false, serverId(c.a));
                payload.insert("name", id + "-name");
                event("serverChannelCreated", {payload});
                break;
            }
            case Command::channelDeleted: {
                ServerRecord& record = server(c.a);
                if (record.channels.isEmpty()) break;
                const QString id = record.channels.takeAt(c.b % record.channels.size()).first;
                event("serverChannelDeleted",
                      {QJsonObject{{"serverId", serverId(c.a)}, {"channelId", id}}});
                break;
            }
            case Command::channelRenamed: {
                ServerRecord& record = server(c.a);
                if (record.channels.isEmpty()) break;
                auto& [id, name] = record.channels[c.b % record.channels.size()];
                name += "+";
                QJsonObject payload = json::channel(id, 1, false, serverId(c.a));
                payload.insert("name", name);
                event("serverChannelUpdated", {payload});
                break;
            }
            case Command::memberAdded: {
                const QString who = "m" + QString::number(c.b % 3);
                ServerRecord& record = server(c.a);
                if (!record.members.contains(who)) record.members.append(who);
                event("serverMemberAdded", {json::member(who, {}, serverId(c.a))});
                break;
            }
            case Command::memberRemoved: {
                ServerRecord& record = server(c.a);
                if (record.members.isEmpty()) break;
                const QString who = record.members.takeAt(c.b % record.members.size());
                event("serverMemberRemoved",
                      {QJsonObject{{"serverId", serverId(c.a)}, {"userId", who}}});
                break;
            }
            case Command::roleCreated: {
                ServerRecord& record = server(c.a);
                const QString id = serverId(c.a) + "-r" +
                                   QString::number(record.roles.size() + 10 * ++record.created);
                record.roles.append(id);
                event("serverRoleCreated", {json::role(id, serverId(c.a))});
                break;
            }
            case Command::roleDeleted: {
                ServerRecord& record = server(c.a);
                if (record.roles.isEmpty()) break;
                const QString id = record.roles.takeAt(c.b % record.roles.size());
                event("serverRoleDeleted",
                      {QJsonObject{{"serverId", serverId(c.a)}, {"roleId", id}}});
                break;
            }
            case Command::kicked: {
                if (!account) break;
                const QString id = serverId(c.a);
                if (!users[*account].servers.removeAll(id)) break;
                const bool wasCurrent = currentId(*provider) == id;
                event("serverKicked", {id});
                if (expectedCurrent == id || wasCurrent) expectedCurrent.reset();
                break;
            }
            case Command::message: {
                if (!account) break;
                const ServerRecord& record = server(c.a);
                if (record.channels.isEmpty()) break;
                const QString channel = record.channels.at(c.b % record.channels.size()).first;
                if (!(provider->activeChannelId() && *provider->activeChannelId() == channel))
                    users[*account].unread[channel] += 1;
                event("messageReceived",
                      {QJsonObject{{"channelId", channel}, {"userId", "m9"}, {"id", "x"}}});

                break;
            }
            case Command::muteChannel: {
                if (!account) break;
                const QStringList channels = knownChannels();
                const QString channel = channels.at(c.a % channels.size());
                auto& muted = users[*account].mutedChannels;
                if (!muted.remove(channel)) muted.insert(channel);
                runTask(provider->toggleChannelMute(channel));
                break;
            }
            case Command::muteServer: {
                if (!account) break;
                const QString id = serverId(c.a);
                auto& muted = users[*account].mutedServers;
                if (!muted.remove(id)) muted.insert(id);
                runTask(provider->toggleServerMute(id));
                break;
            }
            case Command::signOut:
                if (!account) break;
                runTask(storage->clearAuth());
                provider->onSignedOut();
                account.reset();
                expectedCurrent.reset();
                lastActive.reset();
                break;
            case Command::signIn: {
                if (account) break;
                const QString who = accounts.at(c.a % accounts.size());
                runTask(storage->storeSession("access", "refresh", who, who, std::nullopt));
                provider->onSignedIn();
                account = who;
                adoptStoredChoices();
                startDetached(provider->loadServers());
                break;
            }
            case Command::kinds:
                break;
        }
        afterStep();
    }

    void afterStep() {
        settle();
        // Opening a channel reads it.
        if (account && provider->activeChannelId() && provider->activeChannelId() != lastActive)
            users[*account].unread.remove(*provider->activeChannelId());
        lastActive = provider->activeChannelId();
    }

    // An account that signs in finds its own mutes and counts as it left them, whoever
    // signed in meanwhile, and never another account's.
    void adoptStoredChoices() {
        const AccountRecord& mine = users[*account];
        for (const QString& ch : knownChannels()) {
            RC_ASSERT(provider->isChannelMuted(ch) == mine.mutedChannels.contains(ch));
            RC_ASSERT(provider->getUnreadCount(ch) == mine.unread.value(ch));
        }
        for (const QString& s : allServers)
            RC_ASSERT(provider->isServerMuted(s) == mine.mutedServers.contains(s));
    }
};

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

void checkInvariants(Session& s) {
    ServerProvider& p = *s.provider;
    const QStringList channels = s.knownChannels();
    if (!s.account) {
        // Nothing of the previous session in memory, and nothing of it written since.
        RC_ASSERT(p.servers().isEmpty());
        RC_ASSERT(!p.currentServer());
        RC_ASSERT(!p.activeChannelId());
        for (const QString& server : allServers) {
            RC_ASSERT(!CachedRecordsOf::detail(s.storage->cache(), server));
            RC_ASSERT(!p.isServerMuted(server));
        }
        RC_ASSERT(CachedRecordsOf::servers(s.storage->cache()).isEmpty());
        for (const QString& ch : channels) {
            RC_ASSERT(p.getUnreadCount(ch) == 0);
            RC_ASSERT(!p.isChannelMuted(ch));
        }
        return;
    }

    // Mutes and counts are the signed-in account's.
    const AccountRecord& mine = s.users[*s.account];
    for (const QString& ch : channels) {
        RC_ASSERT(p.isChannelMuted(ch) == mine.mutedChannels.contains(ch));
        RC_ASSERT(p.getUnreadCount(ch) == mine.unread.value(ch));
    }
    for (const QString& server : allServers)
        RC_ASSERT(p.isServerMuted(server) == mine.mutedServers.contains(server));

    if (!s.held.isEmpty() || p.isLoadingServers()) return;
    // Settled: the list is the account's, the selection is the newest one asked for, and its
    // detail is what the back-end holds now.
    RC_ASSERT(listIds(p.servers()) == mine.servers);
    if (s.expectedCurrent && mine.servers.contains(*s.expectedCurrent))
        RC_ASSERT(currentId(p) == *s.expectedCurrent);
    if (!p.currentServer()) return;
    const QString current = currentId(p);
    RC_ASSERT(mine.servers.contains(current));
    const ServerRecord& record = s.backend[current];
    QStringList ids, names, expectedIds, expectedNames;
    for (const auto& c : p.currentServer()->channels) ids << c.id, names << c.name;
    for (const auto& [id, name] : record.channels) expectedIds << id, expectedNames << name;
    RC_ASSERT(ids == expectedIds);
    RC_ASSERT(names == expectedNames);
    QStringList members, roles;
    for (const auto& m : p.currentServer()->members) members << m.userId;
    for (const auto& r : p.currentServer()->roles) roles << r.id;
    RC_ASSERT(sorted(members) == sorted(record.members));
    RC_ASSERT(sorted(roles) == sorted(record.roles));
    if (p.activeChannelId()) RC_ASSERT(expectedIds.contains(*p.activeChannelId()));
    int sum = 0;
    for (const QString& id : expectedIds) sum += mine.unread.value(id);
    RC_ASSERT(p.getServerUnreadCount(current) == sum);
}

void runCommands(const std::vector<Command>& commands) {
    Session s;
    checkInvariants(s);
    for (const Command& c : commands) {
        s.apply(c);
        checkInvariants(s);
    }
    while (!s.held.isEmpty()) {
        s.releaseHeld(0);
        s.afterStep();
    }
    checkInvariants(s);
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Command>)

class TestServerProviderProperties : public QObject {
    Q_OBJECT
  private slots:
    void interleavingsKeepTheLatestDetailAndTheAccountsApart() {
        QVERIFY(commandsHold(
            "server holder interleavings",
            rc::gen::construct<Command>(anyOf(int(Command::kinds)), anyOf(6), anyOf(6)),
            runCommands, 50, 40));
    }

    // Interleavings kept whatever the generator draws; the first selection's reply is still
    // out when each starts. The property found the first two with a guard of the holder taken
    // out (the selection's number checked after the reply; the number bumped at sign-out).
    void fixedCases_data() {
        QTest::addColumn<std::vector<Command>>("commands");
        QTest::newRow("replies in reverse order") << std::vector<Command>{
            {Command::select, 1, 0}, {Command::release, 1, 0}, {Command::release, 0, 0}};
        QTest::newRow("a reply after sign-out")
            << std::vector<Command>{{Command::signOut, 0, 0}, {Command::release, 0, 0}};
        QTest::newRow("a reply after signing in as another account") << std::vector<Command>{
            {Command::signOut, 0, 0}, {Command::signIn, 1, 0}, {Command::release, 0, 0}};
        QTest::newRow("a message while the first reply is out")
            << std::vector<Command>{{Command::message, 0, 0}};
        QTest::newRow("a channel created while the reply is out")
            << std::vector<Command>{{Command::channelCreated, 0, 0}, {Command::release, 0, 0}};
        QTest::newRow("each account finds its own mutes and counts") << std::vector<Command>{
            {Command::muteChannel, 0, 0}, {Command::message, 1, 1},     {Command::signOut, 0, 0},
            {Command::signIn, 1, 0},      {Command::muteChannel, 2, 0}, {Command::muteServer, 1, 0},
            {Command::message, 2, 0},     {Command::signOut, 0, 0},     {Command::signIn, 0, 0}};
        QTest::newRow("a channel created after the back-end answered") << std::vector<Command>{
            {Command::answer, 0, 0}, {Command::channelCreated, 0, 0}, {Command::release, 0, 0}};
        QTest::newRow("a channel renamed and one deleted after the back-end answered")
            << std::vector<Command>{{Command::answer, 0, 0},
                                    {Command::channelRenamed, 0, 0},
                                    {Command::channelDeleted, 0, 1},
                                    {Command::release, 0, 0}};
        QTest::newRow("members and roles changed after the back-end answered")
            << std::vector<Command>{{Command::answer, 0, 0},        {Command::memberAdded, 0, 0},
                                    {Command::memberRemoved, 0, 0}, {Command::roleCreated, 0, 0},
                                    {Command::roleDeleted, 0, 0},   {Command::release, 0, 0}};
        QTest::newRow("kicked after the back-end answered the selection") << std::vector<Command>{
            {Command::select, 1, 0}, {Command::answer, 1, 0}, {Command::kicked, 1, 0}};
        QTest::newRow("kicked from the server being selected") << std::vector<Command>{
            {Command::select, 1, 0}, {Command::kicked, 1, 0}, {Command::release, 1, 0}};
    }
    void fixedCases() {
        QFETCH(std::vector<Command>, commands);
        QVERIFY(propertyHolds(
            "fixed case", [commands] { runCommands(commands); }, 1));
    }
};

DUNAP_TEST_MAIN(TestServerProviderProperties)
#include "tst_server_provider_properties.moc"
