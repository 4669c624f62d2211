/*
 * Drives SignalRService through a fake hub connection and checks what it publishes and what
 * presence it reports. Each test builds a SignalRFixture, connects it, and injects hub events with
 * emitEvent. SignalRFixture::deliver then lets queued publications reach the spies. StreamRecorder
 * spies on every signal of the service except "changed" and flattens each emission into a "name
 * value" string that data rows can list. Presence rows run through checkPresence twice: once as
 * sent, and once with statuses syncs padded by withFiller so they are merged on a worker, with
 * finishWorkers draining the thread pool before the checks.
 */
#include <QJsonDocument>
#include <QMetaMethod>
#include <QThreadPool>

#include "signalr_fixture.h"
#include "support/fuzz_repro.h"
#include "support/test_environment.h"

namespace {
// Test texts write JSON with single quotes, which keeps them readable here.
QString J(const char* text) {
    // Every single quote becomes a double quote, so J("['S1',7]") yields ["S1",7]. A
    // backslash-escaped quote, as in the "voice removed four args" row, becomes \" and so stays
    // escaped inside a JSON string.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

QJsonArray parseArgs(const QString& json) {
    // Text that is not valid JSON, or whose top level is not an array, gives an empty QJsonArray,
    // because QJsonDocument::array() returns one for any non-array document.
    return QJsonDocument::fromJson(json.toUtf8()).array();
}

// Records every stream emission as "stream value" with the value in compact JSON.
class StreamRecorder {
  public:
    // Walks only the signals declared from the service's own class on, since methodOffset skips
    // those inherited from QObject, and gives each one except "changed" its own spy.
    explicit StreamRecorder(SignalRService* service) {
        const QMetaObject* mo = service->metaObject();
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            if (m.methodType() != QMetaMethod::Signal || m.name() == "changed") continue;
            // The "2" prefix is what the SIGNAL() macro adds, so QSignalSpy takes the string as a
            // signal signature.
            const QByteArray signature = "2" + m.methodSignature();
            _spies.emplace_back(QString::fromLatin1(m.name()),
                                std::make_unique<QSignalSpy>(service, signature.constData()));
        }
    }
    // Records come grouped by signal in metaobject order, not in emission order. This is harmless
    // for events_data, where each row expects at most one record.
    QStringList records() const {
        QStringList out;
        for (const auto& [name, spy] : _spies) {
            for (const auto& args : *spy)
                out << name + QLatin1Char(' ') +
                           (args.isEmpty() ? QString() : toJson(args.first()));
        }
        return out;
    }

  private:
    // Only the first signal argument is recorded. QJsonDocument writes object keys in sorted
    // order, so expected rows list keys alphabetically: 'roleId' comes before 'serverId' even
    // though the hub sent 'serverId' first.
    static QString toJson(const QVariant& v) {
        if (v.metaType() == QMetaType::fromType<QJsonObject>())
            return QString::fromUtf8(
                QJsonDocument(v.value<QJsonObject>()).toJson(QJsonDocument::Compact));
        if (v.metaType() == QMetaType::fromType<QStringList>())
            return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(v.toStringList()))
                                         .toJson(QJsonDocument::Compact));
        // Any other type goes through QVariant::toString and is wrapped in double quotes without
        // escaping, so a text argument 'S' records as "S".
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    }
    // One spy per signal, paired with the signal's name for records().
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> _spies;
};
// Enough users that a statuses sync is merged on a worker.
constexpr int kWorkerSyncFiller = 4096;

// A statuses sync's arguments with filler users added, so it is merged on a worker.
QJsonArray withFiller(QJsonArray args) {
    // Only the first argument is padded, with keys "filler-0" to "filler-4095", all "online". A
    // padded two-user sync therefore publishes 4098 entries.
    QJsonObject map = args.at(0).toObject();
    for (int i = 0; i < kWorkerSyncFiller; ++i)
        map.insert(QStringLiteral("filler-%1").arg(i), QStringLiteral("online"));
    args[0] = map;
    return args;
}

// Lets every worker end and its result be handed back.
void finishWorkers() {
    // The first wait lets the merges finish. Each processEvents round then hands queued results
    // back to this thread, which may start more pool work, so the wait repeats after every round.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    // Five handover rounds, each bounded by a ten-second wait.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    }
}

// Plays the row's events; with `onAWorker` each sync is padded to the size merged on a
// worker and the workers finish before the check.
void checkPresence(bool onAWorker) {
    // These columns come from presence_data, which presenceOnAWorker_data reuses, so both tests
    // read the same rows.
    QFETCH(QStringList, events);
    QFETCH(QString, user);
    QFETCH(QString, status);
    QFETCH(bool, online);
    SignalRFixture f;
    f.connect();
    for (const QString& e : events) {
        // The event name and its arguments are split at '|', so an argument text must not contain
        // '|'.
        const auto parts = e.split('|');
        QJsonArray args = parseArgs(parts[1]);
        // Only presenceStatusesSync is padded. presenceSync and the single-user events are sent as
        // written.
        if (onAWorker && parts[0] == QLatin1String("presenceStatusesSync")) args = withFiller(args);
        f.connection()->emitEvent(parts[0], args);
    }
    // Without a worker, the checks read the service right after emitEvent with no deliver call.
    // The rows thus require the presence table to change during the handler itself.
    if (onAWorker) finishWorkers();
    // Filler ids never match a row's user, so padding leaves the checked entry unchanged.
    QCOMPARE(f.service->getUserStatus(user), status);
    QCOMPARE(f.service->isUserOnline(user), online);
}

}  // namespace

// Q_OBJECT in a .cpp file needs the generated .moc include at the end of the file.
class TestSignalREvents : public QObject {
    Q_OBJECT
  private slots:
    void events_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QStringList>("published");

        // An empty expectation means the event publishes no signal at all.
        const QStringList none;
        QTest::newRow("copy") << "messageReceived" << J("[{'id':'m1'}]")
                              << QStringList{J("messageReceived {'id':'m1'}")};
        // The event name is matched without regard to case, yet the record uses the service's own
        // signal name.
        QTest::newRow("name in capitals") << "MESSAGERECEIVED" << J("[{'id':'m1'}]")
                                          << QStringList{J("messageReceived {'id':'m1'}")};
        // A message event whose first argument is not an object publishes nothing.
        QTest::newRow("copy needs a map") << "messageUpdated" << J("['m1']") << none;
        QTest::newRow("no arguments") << "messageDeletedForEveryone"
                                      << "[]" << none;
        QTest::newRow("deleted for everyone") << "messageDeletedForEveryone" << J("[{'id':'m'}]")
                                              << QStringList{J("messageDeleted {'id':'m'}")};
        QTest::newRow("dm") << "directMessageReceived" << J("[{'id':'d'}]")
                            << QStringList{J("dmReceived {'id':'d'}")};
        // Rows like this one and the next are accepted events that emit no recorded signal.
        QTest::newRow("accepted, nobody listens")
            << "directMessageUpdated" << J("[{'id':'d'}]") << none;
        QTest::newRow("invite accepted silently")
            << "serverInviteReceived" << J("[{'id':'i'}]") << none;
        QTest::newRow("conversation bare") << "conversationUpdated"
                                           << "[]" << QStringList{"conversationUpdated "};
        // The number 12 and, in the next row, null are published as the texts "12" and "null".
        QTest::newRow("joined number") << "serverJoined"
                                       << "[12]" << QStringList{J("serverJoined '12'")};
        QTest::newRow("joined null") << "serverJoined"
                                     << "[null]" << QStringList{J("serverJoined 'null'")};
        QTest::newRow("kicked") << "serverKicked" << J("['S']")
                                << QStringList{J("serverKicked 'S'")};
        // The positional form takes the server and the user in order and turns the number 7 into
        // the text "7".
        QTest::newRow("removed positional")
            << "serverMemberRemoved" << J("['S1',7]")
            << QStringList{J("serverMemberRemoved {'serverId':'S1','userId':'7'}")};
        // A single positional text is not enough for a removal, so nothing is published.
        QTest::newRow("removed one text") << "serverMemberRemoved" << J("['S1']") << none;
        // In the map form a missing userId is published as an empty text, not dropped.
        QTest::newRow("removed map without user")
            << "serverMemberRemoved" << J("[{'serverId':'S1'}]")
            << QStringList{J("serverMemberRemoved {'serverId':'S1','userId':''}")};
        // The map's 'id' is published under 'roleId'. Without 'id', as in the next row, nothing is
        // published.
        QTest::newRow("role deleted by id")
            << "serverRoleDeleted" << J("[{'serverId':'S','id':'R'}]")
            << QStringList{J("serverRoleDeleted {'roleId':'R','serverId':'S'}")};
        QTest::newRow("role deleted lacking id")
            << "serverRoleDeleted" << J("[{'serverId':'S'}]") << none;
        QTest::newRow("channel deleted positional")
            << "serverChannelDeleted" << J("['S','C']")
            << QStringList{J("channelDeleted {'channelId':'C','serverId':'S'}")};
        // A null roles value is published as an empty list.
        QTest::newRow("member roles null")
            << "serverMemberRolesUpdated" << J("[{'serverId':'S','userId':'U','roles':null}]")
            << QStringList{J("serverMemberRolesUpdated {'roles':[],'serverId':'S','userId':'U'}")};
        QTest::newRow("member roles positional")
            << "serverMemberRolesUpdated" << J("['S','U',['r']]")
            << QStringList{
                   J("serverMemberRolesUpdated {'roles':['r'],'serverId':'S','userId':'U'}")};
        // Two positional values, with no role list, publish nothing.
        QTest::newRow("member roles too few")
            << "serverMemberRolesUpdated" << J("['S','U']") << none;
        // Both "voiceStatesSync" and "voiceStatesSynced" publish voiceStatesSynced, and the map
        // key 'voiceStates' is published as 'states'.
        QTest::newRow("voice sync positional")
            << "voiceStatesSync" << J("['S',[{'u':1}]]")
            << QStringList{J("voiceStatesSynced {'serverId':'S','states':[{'u':1}]}")};
        QTest::newRow("voice sync map voiceStates")
            << "voiceStatesSynced" << J("[{'serverId':'S','voiceStates':[]}]")
            << QStringList{J("voiceStatesSynced {'serverId':'S','states':[]}")};
        // A first argument that is not a map still publishes, with an empty server and empty
        // states.
        QTest::newRow("voice sync non-map")
            << "voiceStatesSynced"
            << "[5]" << QStringList{J("voiceStatesSynced {'serverId':'','states':[]}")};
        // With four arguments the first is read as the server id, so the object becomes its
        // compact JSON text. The fourth argument is ignored.
        QTest::newRow("voice removed four args")
            << "voiceStateRemoved" << J("[{'a':1},'C','U','x']")
            << QStringList{
                   J("voiceStateRemoved {'channelId':'C','serverId':'{\\'a\\':1}','userId':'U'}")};
        QTest::newRow("voice removed map")
            << "voiceStateRemoved" << J("[{'serverId':'S','channelId':'C','userId':'U'}]")
            << QStringList{J("voiceStateRemoved {'channelId':'C','serverId':'S','userId':'U'}")};
        QTest::newRow("voice kicked")
            << "voiceKickedFromChannel" << J("['C']") << QStringList{J("voiceKicked 'C'")};
        // Two bare texts fill no field: every id is empty and mute stays at true.
        QTest::newRow("admin mute two texts")
            << "voiceParticipantMutedByAdmin" << J("['a','b']")
            << QStringList{J("voiceParticipantMutedByAdmin "
                             "{'channelId':'','mute':true,'serverId':'','targetUserId':''}")};
        // The text 'true' is not a JSON boolean, so mute is published as false.
        QTest::newRow("admin mute text true")
            << "voiceParticipantMutedByAdmin"
            << J("[{'serverId':'S','channelId':'C','userId':'U','mute':'true'}]")
            << QStringList{J("voiceParticipantMutedByAdmin "
                             "{'channelId':'C','mute':false,'serverId':'S','targetUserId':'U'}")};
        QTest::newRow("server mute positional")
            << "voiceServerMuteToggled" << J("['C',false]")
            << QStringList{J("voiceServerMuteToggled {'channelId':'C','mute':false}")};
        // An event with no handler publishes nothing and must not fail the test.
        QTest::newRow("unknown event") << "somethingElse" << J("[{'a':1}]") << none;
    }

    void events() {
        QFETCH(QString, event);
        QFETCH(QString, args);
        QFETCH(QStringList, published);
        SignalRFixture f;
        f.connect();
        StreamRecorder recorder(f.service.get());
        f.connection()->emitEvent(event, parseArgs(args));
        // Nothing is published inside the handler, so publication must wait for deliver.
        QVERIFY(recorder.records().isEmpty());  // never inside the handler
        SignalRFixture::deliver();
        QCOMPARE(recorder.records(), published);
    }

    void caseVariantsRunTheHandlerOnce() {
        SignalRFixture f;
        f.connect();
        QSignalSpy spy(f.service.get(), &SignalRService::presenceSync);
        // The name is sent with a capital P. A single emission shows the handler does not run once
        // per spelling of the name.
        QVERIFY(f.connection()->emitEvent("PresenceSync", parseArgs(J("[['a']]"))));
        SignalRFixture::deliver();
        QCOMPARE(spy.size(), 1);
    }

    void presence_data() {
        QTest::addColumn<QStringList>("events");  // "name|args"
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("online");
        // User ids are compared with hyphens removed and case folded, so 'abcdef' and 'ABC-DEF'
        // name one user.
        QTest::newRow("hyphens and case") << QStringList{J("userOnline|['abcdef']")} << "ABC-DEF"
                                          << "online" << true;
        // Blanks around an id are trimmed before comparing.
        QTest::newRow("blanks around") << QStringList{J("userOnline|[' ABC-DEF ']")} << "abcdef"
                                       << "online" << true;
        // userOnline keeps an existing "dnd" instead of resetting it to "online".
        QTest::newRow("online keeps dnd")
            << QStringList{J("userStatusChanged|['u','dnd']"), J("userOnline|['u']")} << "u"
            << "dnd" << true;
        // userOnline replaces an "offline" status with "online".
        QTest::newRow("online revives offline")
            << QStringList{J("userOffline|['u']"), J("userOnline|['u']")} << "u"
            << "online" << true;
        // The status is stored in lower case, and "invisible" counts as not online.
        QTest::newRow("invisible leaves the set")
            << QStringList{J("userStatusChanged|[{'userId':'U1','status':'Invisible'}]")} << "U1"
            << "invisible" << false;
        // A map without a status field is read as "online".
        QTest::newRow("status missing means online")
            << QStringList{J("userStatusChanged|[{'userId':'u'}]")} << "u"
            << "online" << true;
        // A null status in a statuses sync is read as "online", and key 'X-1' is found as 'x-1'.
        QTest::newRow("statuses sync null")
            << QStringList{J("presenceStatusesSync|[{'X-1':null}]")} << "x-1"
            << "online" << true;
        // A user the service never heard of reports "offline".
        QTest::newRow("unknown user") << QStringList{} << "nobody"
                                      << "offline" << false;
        // presenceSync is the full online list: 'c' is absent from it, so 'c' goes offline.
        QTest::newRow("sync drops the missing")
            << QStringList{J("userStatusChanged|['c','idle']"), J("presenceSync|[['a','b']]")}
            << "c"
            << "offline" << false;
        // A listed user keeps the status set before the sync.
        QTest::newRow("sync keeps the listed")
            << QStringList{J("userStatusChanged|['a','idle']"), J("presenceSync|[['a','b']]")}
            << "a"
            << "idle" << true;
        // userStatusChanged with only a user, and no status, changes nothing.
        QTest::newRow("one argument ignored") << QStringList{J("userStatusChanged|['u']")} << "u"
                                              << "offline" << false;
        // One status rule for every handler: never an empty status, and online exactly when
        // the status is neither offline nor invisible.
        QTest::newRow("statuses sync skips an empty status")
            << QStringList{J("presenceStatusesSync|[{'u':'  ','-':''}]")} << "u"
            << "offline" << false;
        // Only text statuses are taken, so a number or a map leaves the user unknown.
        QTest::newRow("statuses sync skips numbers and maps")
            << QStringList{J("presenceStatusesSync|[{'u':5,'v':{}}]")} << "u"
            << "offline" << false;
        // A later numeric status is skipped, so 'idle' stays.
        QTest::newRow("status change skips a number")
            << QStringList{J("userStatusChanged|['u','idle']"), J("userStatusChanged|['u',7]")}
            << "u"
            << "idle" << true;
        // For a user other than oneself, presenceSync overrides "invisible" with "online".
        QTest::newRow("sync brings an invisible user online")
            << QStringList{J("userStatusChanged|['a1','invisible']"), J("presenceSync|[['a1']]")}
            << "a1"
            << "online" << true;
        // userOnline also overrides "invisible".
        QTest::newRow("online revives invisible")
            << QStringList{J("userStatusChanged|['u','invisible']"), J("userOnline|['u']")} << "u"
            << "online" << true;
        // The signed-in user 'me-1', looked up as 'me1', keeps "invisible" through a presenceSync.
        QTest::newRow("own invisible stays hidden in a sync")
            << QStringList{J("userStatusChanged|['me-1','invisible']"),
                           J("presenceSync|[['me-1']]")}
            << "me1"
            << "invisible" << false;
        // An id made only of hyphens normalizes to nothing, so it names no user.
        QTest::newRow("an id of hyphens names nobody")
            << QStringList{J("userOnline|['--']")} << "--"
            << "offline" << false;
        // A later sync changes what an earlier one set, whatever form it writes the id in.
        QTest::newRow("statuses sync over a sync")
            << QStringList{J("presenceStatusesSync|[{'U-1':'idle','v':'dnd'}]"),
                           J("presenceStatusesSync|[{' u1 ':'Offline','v':'dnd'}]")}
            << "u-1"
            << "offline" << false;
        // 'ab-1' and 'AB1' are one user, so the sync's 'idle' replaces 'offline'.
        QTest::newRow("statuses sync over a status change")
            << QStringList{J("userStatusChanged|['ab-1','offline']"),
                           J("presenceStatusesSync|[{'AB1':'idle'}]")}
            << "ab-1"
            << "idle" << true;
        // Events after a statuses sync come after it.
        QTest::newRow("status change after a statuses sync")
            << QStringList{J("presenceStatusesSync|[{'u':'idle'}]"),
                           J("userStatusChanged|['u','dnd']")}
            << "u"
            << "dnd" << true;
        // A userOffline sent after a statuses sync wins over the sync's 'dnd'.
        QTest::newRow("offline after a statuses sync")
            << QStringList{J("presenceStatusesSync|[{'u':'dnd'}]"), J("userOffline|['u']")} << "u"
            << "offline" << false;
        // Made again on a worker's table, "online" reads the sync's status, not the one before.
        QTest::newRow("online after a statuses sync keeps its dnd")
            << QStringList{J("presenceStatusesSync|[{'u':'dnd'}]"), J("userOnline|['u']")} << "u"
            << "dnd" << true;
        // The second userOnline finds the sync's 'idle' and keeps it.
        QTest::newRow("online after a statuses sync keeps its idle")
            << QStringList{J("userOnline|['u']"), J("presenceStatusesSync|[{'u':'idle'}]"),
                           J("userOnline|['u']")}
            << "u"
            << "idle" << true;
        // A presenceSync drops users set only by an earlier statuses sync.
        QTest::newRow("online list after a statuses sync")
            << QStringList{J("presenceStatusesSync|[{'c':'idle'}]"), J("presenceSync|[['a']]")}
            << "c"
            << "offline" << false;
        // Case folding and hyphen removal also apply beyond ASCII.
        QTest::newRow("statuses sync of an id beyond ASCII")
            << QStringList{J("presenceStatusesSync|[{' \u00c4B-1 ':'dnd'}]")} << "\u00e4b1"
            << "dnd" << true;
    }

    void presence() { checkPresence(false); }

    // The same rules when a sync is merged on a worker, and the same order: this fake hands
    // over later events at once, so each is made again on the worker's table.
    void presenceOnAWorker_data() { presence_data(); }
    // The same rows, with statuses syncs padded so they are merged on a worker.
    void presenceOnAWorker() { checkPresence(true); }

    // What the user does while a sync is merged on a worker comes after the sync.
    void localChangeWhileASyncIsMerged_data() {
        // Change 0 sets the own status, 1 disconnects, and 2 destroys the service.
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("published");
        QTest::newRow("own status set") << 0 << "me-1"
                                        << "dnd" << 1;
        QTest::newRow("signed out: the sync is dropped") << 1 << "u-1"
                                                         << "offline" << 0;
        // User and status go unused here, because the test returns once the service is gone.
        QTest::newRow("the service destroyed") << 2 << ""
                                               << "" << 0;
    }
    void localChangeWhileASyncIsMerged() {
        QFETCH(int, change);
        QFETCH(QString, user);
        QFETCH(QString, status);
        QFETCH(int, published);
        SignalRFixture f;
        f.connect();
        QSignalSpy spy(f.service.get(), &SignalRService::presenceStatusesSync);
        // The padded sync is merged on a worker, so the change below happens before that merge is
        // handed back.
        f.connection()->emitEvent("presenceStatusesSync",
                                  withFiller(parseArgs(J("[{'U-1':'idle','ME-1':'idle'}]"))));
        if (change == 0) runTask(f.service->setMyStatus("dnd"));
        if (change == 1) runTask(f.service->disconnect());
        if (change == 2) f.service.reset();
        // Workers finish first so their results exist; deliver then publishes them.
        finishWorkers();
        SignalRFixture::deliver();
        QCOMPARE(spy.size(), published);
        // With the service destroyed, the only check is that nothing was published.
        if (!f.service) return;
        QCOMPARE(f.service->getUserStatus(user), status);
        if (published) {
            const auto table = spy.last().first().value<PresenceStatuses>();
            // 4096 filler users plus 'U-1' and 'ME-1' give 4098 entries. The own 'dnd' set during
            // the merge shows up in the published table.
            QCOMPARE(table.size(), kWorkerSyncFiller + 2);
            // The hub's 'ME-1' is stored as 'me-1': lower case, with hyphens kept.
            QCOMPARE(table.toJsonObject().value(user), QJsonValue(status));
        }
    }

    // 2 000 users in one sync, the size that once froze the window.
    void largeStatusesSync() {
        SignalRFixture f;
        f.connect();
        QSignalSpy spy(f.service.get(), &SignalRService::presenceStatusesSync);
        // Two thousand users come from a stored repro file, with no filler.
        const QJsonArray args =
            QJsonDocument::fromJson(fuzzRepro("presence/presenceStatusesSync-2000-ids.json"))
                .array();
        const QJsonObject sent = args.at(0).toObject();
        QCOMPARE(sent.size(), 2000);
        f.connection()->emitEvent("presenceStatusesSync", args);
        // Only deliver runs here, with no finishWorkers, so the sync must be published by deliver
        // alone.
        SignalRFixture::deliver();
        QCOMPARE(spy.size(), 1);
        const QJsonObject published = spy.first().first().value<PresenceStatuses>().toJsonObject();
        for (auto it = sent.begin(); it != sent.end(); ++it) {
            // Each sent key must appear unchanged in the published table and must report its sent
            // status. A user counts as online exactly when that status is not "offline".
            QCOMPARE(published.value(it.key()), it.value());
            QCOMPARE(f.service->getUserStatus(it.key()), it.value().toString());
            QCOMPARE(f.service->isUserOnline(it.key()), it.value().toString() != "offline");
        }
    }

    // The published table is the one of its sync: a change that comes before the delivery
    // is not in it.
    void publishedTableIsTheOneOfItsSync() {
        SignalRFixture f;
        f.connect();
        QSignalSpy spy(f.service.get(), &SignalRService::presenceStatusesSync);
        f.connection()->emitEvent("presenceStatusesSync",
                                  parseArgs(J("[{'A-1':'DND','b-2':null}]")));
        // This userOffline arrives before deliver. It changes the live table but must not reach
        // the already-made published one.
        f.connection()->emitEvent("userOffline", parseArgs(J("['a-1']")));
        SignalRFixture::deliver();
        QCOMPARE(spy.size(), 1);
        const auto published = spy.first().first().value<PresenceStatuses>();
        const QJsonObject table = published.toJsonObject();  // the own entry too
        // Equal sizes show that no two entries collapse into one JSON key.
        QCOMPARE(table.size(), published.size());
        QCOMPARE(table.value("a-1"), QJsonValue("dnd"));
        QCOMPARE(table.value("b-2"), QJsonValue("online"));
        QCOMPARE(f.service->getUserStatus("a-1"), QString("offline"));
    }

    // The published table names each user by the form of the id the hub sent last.
    void syncPublishesTheLatestIdForm_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("stored");
        QTest::newRow("hyphens dropped") << "A-1"
                                         << "a1"
                                         << "a1";
        // The second form is stored trimmed and lower-cased, keeping its hyphen, so ' A-1 '
        // becomes 'a-1'.
        QTest::newRow("only case and blanks differ") << "a-1"
                                                     << " A-1 "
                                                     << "a-1";
        QTest::newRow("beyond ASCII") << "\u00c4-1"
                                      << "\u00e41"
                                      << "\u00e41";
    }
    void syncPublishesTheLatestIdForm() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, stored);
        SignalRFixture f;
        f.connect();
        QSignalSpy spy(f.service.get(), &SignalRService::presenceStatusesSync);
        // Each sync is delivered before the next is sent, giving two separate emissions.
        for (const QString& id : {first, second}) {
            f.connection()->emitEvent("presenceStatusesSync", QJsonArray{QJsonObject{{id, "dnd"}}});
            SignalRFixture::deliver();
        }
        QCOMPARE(spy.size(), 2);
        const QJsonObject table = spy.last().first().value<PresenceStatuses>().toJsonObject();
        QCOMPARE(table.value(stored), QJsonValue("dnd"));
        // Two entries, the merged user and the own one, show that the two id forms became one
        // entry.
        QCOMPARE(table.size(), 2);  // and the own entry
    }

    void ownStatus() {
        SignalRFixture f;  // signed in as ME-1
        f.connect();
        QSignalSpy changed(f.service.get(), &SignalRService::changed);
        // 'me1' matches the signed-in 'ME-1', so the own status changes.
        f.connection()->emitEvent("userStatusChanged", parseArgs(J("['me1','dnd']")));
        // changed fires inside the handler, with no deliver needed.
        QCOMPARE(changed.size(), 1);  // synchronous
        QCOMPARE(f.service->myStatus(), QString("dnd"));
        QCOMPARE(f.service->getUserStatus("ME-1"), QString("dnd"));
        // Setting the own status to "invisible" also takes oneself out of the online set.
        runTask(f.service->setMyStatus("invisible"));
        QVERIFY(!f.service->isUserOnline("me-1"));
        QCOMPARE(f.service->getUserStatus("me-1"), QString("invisible"));
    }

    void setMyStatusWithoutUser() {
        // No connect here. setMyStatus still keeps the status, and the empty id is never online.
        SignalRFixture f(false);
        runTask(f.service->setMyStatus("idle"));
        QCOMPARE(f.service->myStatus(), QString("idle"));
        QVERIFY(!f.service->isUserOnline(""));
    }

    void disconnectEmptiesTheTable() {
        SignalRFixture f;
        f.connect();
        f.connection()->emitEvent("userOnline", parseArgs(J("['u']")));
        runTask(f.service->disconnect());
        // After disconnect, every user reads "offline" again.
        QCOMPARE(f.service->getUserStatus("u"), QString("offline"));
    }
};

DUNAP_TEST_MAIN(TestSignalREvents)
#include "tst_signalr_events.moc"
