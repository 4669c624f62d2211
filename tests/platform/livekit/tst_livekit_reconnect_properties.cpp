// The media room's retry loop under random interleavings of what the server and the network do
// (resumes accepted, refused or cut off, media that comes back or not, rejoins that work or
// fail, the path lost again meanwhile) and of the user leaving. The signal client is the real
// one over a scripted socket; the peer connections and the clock are scripted. After every step
// the loop must be in one state, end the call only when its attempts are spent or the user
// left, keep the own publications across a rejoin, run one attempt at a time and do nothing
// once the user has left.
#include <QCoroFuture>
#include <QLoggingCategory>
#include <QPromise>
#include <QtTest>
#include <ostream>

#include "livekit/errors.h"
#include "room/reconnect_loop.h"
#include "scripted_signal.h"
#include "signal/detach.h"
#include "signal/signal_client.h"
#include "support/async_test.h"
#include "support/event_loop.h"
#include "support/property_check.h"

using namespace livekit;

namespace {

// One step of a walk: a kind below kinds and an arg that only pathLost reads, where an odd arg
// asks for a full rejoin and an even one for a plain recovery.
struct Command {
    enum Kind {
        pathLost,  // arg 1: beyond a resume (a broken media pipeline)
        advance,   // the clock moves to the next timer
        acceptResume,
        refuseResume,  // the server no longer has the session
        cutResume,     // the resume's socket closes before an answer
        mediaBack,
        mediaStaysAway,
        breakIceRestart,  // the next ICE restart fails
        rejoinWorks,
        rejoinFails,
        signalDrops,
        leave,
        // Not a command: the number of kinds above, which the generator draws below; apply does
        // nothing with it.
        kinds
    };
    Command() = default;
    // Takes plain ints so that the generator's construct and script can build commands; the int is
    // cast to Kind unchecked.
    Command(int k, int a) : kind(Kind(k)), arg(a) {}
    Kind kind = pathLost;
    int arg = 0;
};

// Indexed by the enum value, so the names must keep the enum's order; kinds has no entry and must
// not be passed here.
const char* reconnectCommandName(Command::Kind kind) {
    static const char* names[] = {"pathLost",    "advance",     "acceptResume",   "refuseResume",
                                  "cutResume",   "mediaBack",   "mediaStaysAway", "breakIceRestart",
                                  "rejoinWorks", "rejoinFails", "signalDrops",    "leave"};
    return names[kind];
}

// Prints a step as its name and arg, for example pathLost(1), so a failing walk reads as a list of
// commands.
std::ostream& operator<<(std::ostream& os, const Command& command) {
    return os << reconnectCommandName(command.kind) << "(" << command.arg << ")";
}

// The pause before each attempt of one run, four attempts in all. Attempt i is due at the sum of
// entries 0 to i after the run started: the first at once, the second at 300 ms, the third at 1500
// ms, the fourth at 4200 ms.
const QList<qint64> kDelaysMs = {0, 300, 1200, 2700};
const QString kUrl = QStringLiteral("ws://sfu.test");
// The own publications: republish restores them, and a connected room must show exactly these.
const QStringList kOwnTracks = {QStringLiteral("microphone"), QStringLiteral("screen")};

// The server's join answer; its participant sid carries the session number, so the second join
// yields PA_2 and each join a new sid.
proto::SignalResponse joinAnswer(int session) {
    proto::SignalResponse r;
    r.mutable_join()->mutable_room()->set_name("r");
    r.mutable_join()->mutable_participant()->set_sid(
        QStringLiteral("PA_%1").arg(session).toStdString());
    r.mutable_join()->mutable_participant()->set_identity("me");
    return r;
}

// An operation the loop waits on until a command settles it.
struct Gate {
    // Shared so that settle can take the promise out of the member before finishing it.
    std::shared_ptr<QPromise<bool>> promise;
    bool open() const { return promise != nullptr; }
    // Starts a fresh promise on each call; the caller awaits its future until a command settles
    // it.
    QFuture<bool> arm() {
        promise = std::make_shared<QPromise<bool>>();
        promise->start();
        return promise->future();
    }
    void settle(bool ok) {
        // Settling a gate that nothing armed does nothing, so a command with no waiter is
        // harmless.
        if (!promise) return;
        // Clearing the member before the result is delivered keeps open() false from then on, and
        // an arm() made after the result arrives starts a new promise instead of reusing the
        // finished one.
        auto settling = std::exchange(promise, nullptr);
        settling->addResult(ok);
        settling->finish();
    }
};

// The kind of the attempt the model last saw start; reconnected checks that attempt's own rules
// against it.
enum class Kind { none, resume, rejoin };
// What the user is shown: leave and gaveUp set disconnected, while reconnecting and reconnected
// move between the other two.
enum class Shown { connected, reconnecting, disconnected };

// The room as the loop sees it, with a model of what it should do next.
class ScriptedPeers final : public ReconnectPeers {
  public:
    // The scripted time; advanceClock jumps it to the next due timer.
    VirtualClock virtualClock;
    // Hands out scripted sockets and keeps every one it opened: last() is the newest, and the
    // count of sockets is what the after-leave check compares.
    std::shared_ptr<ScriptedSignalConnector> connector =
        std::make_shared<ScriptedSignalConnector>();
    // The same virtual time behind the Clock interface, shared by each signal client and the loop.
    std::shared_ptr<livekit::Clock> mediaClock =
        std::make_shared<VirtualLiveKitClock>(virtualClock);
    // Replaced by a new client on each successful rejoin.
    std::unique_ptr<SignalClient> client;
    // Declared after mediaClock because it is built from it, and members are built in declaration
    // order.
    ReconnectLoop loop{*this, mediaClock, kDelaysMs};

    Shown shown = Shown::connected;
    bool left = false;
    // False from the start of a rejoin until its join has finished; canResume reports it, so the
    // loop may resume only while it holds.
    bool peersUp = true;
    QStringList published = kOwnTracks;  // the own tracks on the current connections
    // Joins answered so far; numbers the participant sids.
    int sessions = 0;
    // loop.run calls not yet returned; the invariants allow at most one, and none once stop has
    // run.
    int runsActive = 0;
    // The wait for media in a resume, settled by mediaBack or mediaStaysAway.
    Gate media;
    // The wait inside a rejoin, settled by rejoinWorks or rejoinFails.
    Gate joining;
    // One-shot: set by breakIceRestart, used up by the next restartIce.
    bool iceRestartBreaks = false;
    // Set when this attempt's ICE restart threw; a wait for media later in the same attempt is
    // then a fault.
    bool attemptIceFailed = false;
    // The first rule broken, empty while none has been; note keeps only the first.
    QString fault;

    // The model.
    bool mustRejoin = false;
    // Attempts since reconnecting() last started a run, checked against the schedule's length.
    int attemptsThisRun = 0;
    // Virtual time when the run began; every attempt's delay is measured from it.
    qint64 runStartedAt = 0;
    Kind attempt = Kind::none;
    bool attemptMediaFlowed = false;
    bool attemptRepublished = false;
    // -1 until the user leaves, then the socket count at that moment, which must not grow
    // afterwards.
    qsizetype socketsAtLeave = -1;

    // Opens the first session before any command: the join is started, the newest socket is
    // accepted and answered with session 1, the join runs to its end and held messages go out, so
    // every walk starts connected with kOwnTracks.
    ScriptedPeers() {
        newClient();
        auto joined = client->join(kUrl, QStringLiteral("tok"), {});
        answerJoin();
        runTask(std::move(joined));
        client->releaseHeldMessages();
    }

    // Stops first, so no run of the loop outlives the object it calls back into.
    ~ScriptedPeers() override { stop(); }

    // The user leaves; the loop finishes the step it is in and stops, nothing stays suspended.
    void stop() {
        // Each round fails whatever gate waits and moves the clock to the next timer, for at most
        // 50 rounds, until no run is left.
        if (!left) leave();
        for (int round = 0; round < 50 && runsActive > 0; ++round) {
            media.settle(false);
            joining.settle(false);
            advanceClock();
        }
    }

    // Each new client's lost connection starts a plain recovery; only pathLost with an odd arg
    // asks for a full one.
    void newClient() {
        client = std::make_unique<SignalClient>(connector, mediaClock);
        QObject::connect(client.get(), &SignalClient::connectionLost,
                         [this](const QString& why) { startRecovery(why, false); });
    }
    // Accepts the newest socket and answers it with the next session number.
    void answerJoin() {
        connector->last()->accept();
        connector->last()->say(joinAnswer(++sessions));
    }

    static bool live(const ScriptedSignalSocket* socket) {
        return !socket->closedByClient && !socket->dropped;
    }
    // The socket of a resume still waiting for the server's answer.
    ScriptedSignalSocket* resumeSocket() const {
        // A pending resume is the newest socket while the client is reconnecting, if its query
        // carries reconnect=1 and it is neither closed nor dropped; otherwise the resume commands
        // find nothing and do nothing.
        ScriptedSignalSocket* socket = connector->last();
        if (!socket || !client || client->state() != SignalClient::State::Reconnecting)
            return nullptr;
        if (socket->query(QStringLiteral("reconnect")) != QLatin1String("1") || !live(socket))
            return nullptr;
        return socket;
    }

    void note(const QString& what) {
        // Keeps only the first fault, so a failing walk names the earliest broken rule.
        if (fault.isEmpty()) fault = what;
    }
    // Any call into the room after the user left is a fault.
    void afterLeave(const char* what) {
        if (left) note(QStringLiteral("%1 after the user left").arg(QLatin1String(what)));
    }

    // A full recovery tells the loop a rejoin is required before the run starts, and the model
    // then expects rejoins until reconnected clears it.
    void startRecovery(const QString& why, bool full) {
        if (full) {
            loop.requireRejoin();
            mustRejoin = true;
        }
        detach(track(why));
    }
    // Takes why by value so the coroutine keeps its own copy. runsActive counts the run from its
    // start until it returns; the decrement is reached only if the run completes.
    QCoro::Task<void> track(QString why) {
        ++runsActive;
        auto running = loop.run(why, proto::RR_SIGNAL_DISCONNECTED);
        co_await std::move(running);
        --runsActive;
    }

    // Checks each attempt against the model as it starts: no other attempt waiting, the right
    // kind, not before its delay and not past the schedule; then clears the attempt's flags.
    void startAttempt(Kind kind) {
        afterLeave("an attempt");
        if (media.open() || joining.open()) note(QStringLiteral("two attempts at once"));
        // A resume is due only when nothing demanded a rejoin and the peer connections are up;
        // otherwise only a rejoin can work.
        const Kind expected = !mustRejoin && peersUp ? Kind::resume : Kind::rejoin;
        if (kind != expected)
            note(kind == Kind::resume ? QStringLiteral("resumed where only a rejoin can work")
                                      : QStringLiteral("rejoined where a resume was due"));
        qint64 due = 0;
        // Sums the delays up to this attempt: with two attempts made, due is 0 + 300 + 1200 = 1500
        // ms after the run started.
        for (int i = 0; i <= attemptsThisRun && i < kDelaysMs.size(); ++i) due += kDelaysMs[i];
        if (mediaClock->nowMs() - runStartedAt < due)
            note(QStringLiteral("an attempt came before its delay"));
        ++attemptsThisRun;
        // More attempts than the schedule's four entries is a fault.
        if (attemptsThisRun > kDelaysMs.size())
            note(QStringLiteral("more attempts than the schedule has"));
        attempt = kind;
        attemptMediaFlowed = false;
        attemptRepublished = false;
        attemptIceFailed = false;
    }

    // What the loop drives.
    bool ended() const override { return left || shown == Shown::disconnected; }
    bool disposed() const override { return false; }
    SignalClient* signal() const override { return client.get(); }
    bool canResume() const override { return peersUp; }
    // The model takes this call as the start of a resume attempt.
    void markTraffic() override { startAttempt(Kind::resume); }
    // Fails once after breakIceRestart, throwing as if the media server never answered, and marks
    // the attempt so that it may not go on to wait for media.
    QCoro::Task<void> restartIce() override {
        afterLeave("an ICE restart");
        if (std::exchange(iceRestartBreaks, false)) {
            attemptIceFailed = true;
            throw LiveKitException(
                QStringLiteral("the media server did not answer the publisher offer"));
        }
        co_return;
    }
    // Suspends on the media gate until mediaBack or mediaStaysAway and records the answer for
    // sendSyncState and reconnected.
    QCoro::Task<bool> mediaFlows() override {
        afterLeave("a wait for media");
        if (attemptIceFailed) note(QStringLiteral("waited for media after the ICE restart failed"));
        const bool ok = co_await media.arm();
        attemptMediaFlowed = ok;
        co_return ok;
    }
    // A sync state is only due after this attempt's media flowed.
    void sendSyncState() override {
        afterLeave("a sync state");
        if (!attemptMediaFlowed) note(QStringLiteral("sync state before the media flowed"));
    }
    // A rejoin counts as an attempt: it drops the old signal, the peer connections and the own
    // publications, then waits on the joining gate.
    QCoro::Task<bool> rejoin() override {
        startAttempt(Kind::rejoin);
        client->close();
        peersUp = false;
        published.clear();
        const bool ok = co_await joining.arm();
        // Leaving closes the session the join was opening.
        if (left) throw SignalError(QStringLiteral("the room was closed"), false);
        if (!ok) throw SignalError(QStringLiteral("the media server is unreachable"), false);
        // The new session is joined and answered at once on the scripted socket, then the peers
        // count as up again; the tracks stay empty until republish.
        newClient();
        auto joined = client->join(kUrl, QStringLiteral("tok"), {});
        answerJoin();
        co_await std::move(joined);
        client->releaseHeldMessages();
        peersUp = true;
        co_return true;
    }
    QCoro::Task<void> republish() override {
        afterLeave("a republish");
        published = kOwnTracks;
        attemptRepublished = true;
        co_return;
    }
    // Starts a run: the room must have been connected, and the attempt count and the run's start
    // time reset here.
    void reconnecting() override {
        afterLeave("reconnecting");
        if (shown != Shown::connected) note(QStringLiteral("reconnecting while not connected"));
        shown = Shown::reconnecting;
        attemptsThisRun = 0;
        runStartedAt = mediaClock->nowMs();
    }
    // A finished reconnect must match its attempt: media for a resume, the own tracks for a
    // rejoin, and a connected signal either way. It also lifts the demand for a rejoin.
    void reconnected() override {
        afterLeave("reconnected");
        if (shown != Shown::reconnecting)
            note(QStringLiteral("reconnected while not reconnecting"));
        if (attempt == Kind::resume && !attemptMediaFlowed)
            note(QStringLiteral("resumed without media"));
        if (attempt == Kind::rejoin && !attemptRepublished)
            note(QStringLiteral("rejoined without the own tracks"));
        if (!client || client->state() != SignalClient::State::Connected)
            note(QStringLiteral("reconnected without a signal"));
        shown = Shown::connected;
        mustRejoin = false;
    }
    // The call may end only after all four attempts of the run.
    void gaveUp() override {
        afterLeave("the call ended");
        if (attemptsThisRun != kDelaysMs.size())
            note(QStringLiteral("the call ended after %1 of %2 attempts")
                     .arg(attemptsThisRun)
                     .arg(kDelaysMs.size()));
        shown = Shown::disconnected;
    }

    // Moves to the next due timer, or one second ahead when none is due, then lets queued events
    // run.
    void advanceClock() {
        const qint64 next = virtualClock.nextDueInMs();
        virtualClock.advance(std::chrono::milliseconds(next >= 0 ? next : 1000));
        drainEvents(4);
    }

    // left is set before the client leaves, so anything the leave sets off counts as after the
    // user left; the socket count taken afterwards is the limit from then on.
    void leave() {
        left = true;
        shown = Shown::disconnected;
        if (client) client->leave();
        socketsAtLeave = connector->sockets.size();
    }

    // A command that does not fit the state does nothing, so any drawn walk is valid. Events
    // queued by the command run before the invariants are checked.
    void apply(const Command& command) {
        switch (command.kind) {
            case Command::pathLost:
                // A lost path starts recovery only while the call is on.
                if (!left && shown != Shown::disconnected)
                    startRecovery(QStringLiteral("the path was lost"), command.arg % 2 == 1);
                break;
            case Command::advance:
                advanceClock();
                break;
            case Command::acceptResume:
                // Accepts the pending resume's socket and answers it with a reconnect response.
                if (auto* socket = resumeSocket()) {
                    proto::SignalResponse answer;
                    answer.mutable_reconnect();
                    socket->accept();
                    socket->say(answer);
                }
                break;
            case Command::refuseResume:
                if (auto* socket = resumeSocket()) {
                    proto::SignalResponse answer;
                    // The server answers with a leave for a session it no longer has, so the model
                    // expects a rejoin next.
                    answer.mutable_leave()->set_reason(proto::STATE_MISMATCH);
                    socket->say(answer);
                    mustRejoin = true;
                }
                break;
            case Command::cutResume:
                if (auto* socket = resumeSocket()) socket->drop(QStringLiteral("connection reset"));
                break;
            case Command::mediaBack:
            case Command::mediaStaysAway:
                media.settle(command.kind == Command::mediaBack);
                break;
            case Command::breakIceRestart:
                iceRestartBreaks = true;
                break;
            case Command::rejoinWorks:
            case Command::rejoinFails:
                joining.settle(command.kind == Command::rejoinWorks);
                break;
            // Dropping the connected client's live socket makes the client report a lost
            // connection, which newClient's handler turns into a plain recovery.
            case Command::signalDrops:
                if (client && client->state() == SignalClient::State::Connected &&
                    connector->last() && live(connector->last()))
                    connector->last()->drop(QStringLiteral("connection reset"));
                break;
            case Command::leave:
                if (!left) leave();
                break;
            case Command::kinds:
                break;
        }
        drainEvents(4);
    }
};

// Checked after every step: no fault noted and at most one run. While the user is in the call the
// room shows reconnecting exactly while the loop runs, and a connected room has its peers up and
// its own tracks; after leaving, no new socket opens.
void checkReconnectInvariants(const ScriptedPeers& p) {
    RC_ASSERT(p.fault.toStdString() == std::string());
    RC_ASSERT(p.runsActive <= 1);
    if (!p.left) {
        // The state shown is the loop's: reconnecting exactly while it runs.
        RC_ASSERT(p.loop.running() == (p.shown == Shown::reconnecting));
        if (p.shown == Shown::connected) {
            RC_ASSERT(p.peersUp);
            RC_ASSERT(p.published == kOwnTracks);
        }
    } else {
        // No socket opened once the user left.
        RC_ASSERT(p.connector->sockets.size() == p.socketsAtLeave);
    }
}

// The property over one walk: apply and check each command, then stop, check again and require
// that no run is left.
void runReconnectCommands(const std::vector<Command>& commands) {
    ScriptedPeers p;
    for (const Command& command : commands) {
        p.apply(command);
        checkReconnectInvariants(p);
    }
    p.stop();
    checkReconnectInvariants(p);
    RC_ASSERT(p.runsActive == 0);
}

// Builds a fixed walk from pairs of kind and arg.
std::vector<Command> script(std::initializer_list<std::pair<Command::Kind, int>> steps) {
    std::vector<Command> commands;
    for (const auto& [kind, arg] : steps) commands.emplace_back(kind, arg);
    return commands;
}

}  // namespace

// Lets QFETCH carry a walk as a test column.
Q_DECLARE_METATYPE(std::vector<Command>)

class TestReconnectProperties : public QObject {
    Q_OBJECT
  private slots:
    // Failed rejoins are the point here, not news.
    void initTestCase() {
        QLoggingCategory::setFilterRules(QStringLiteral("livekit.warning=false"));
    }

    // Each command is built from a drawn kind below kinds and a drawn arg.
    void interleavingsKeepTheCallInOneState() {
        QVERIFY(commandsHold("reconnect loop interleavings",
                             rc::gen::construct<Command>(anyOf(int(Command::kinds)), anyOf(2)),
                             runReconnectCommands, 300, 50));
    }

    // Walks kept whatever the generator draws; the "found" rows are what the property shrank to
    // with a guard of the loop taken out (the second loop, the check after the pause, the
    // rejoin after a refusal, the resume after a rejoin, the media wait's answer).
    void fixedCases_data() {
        using C = Command;
        QTest::addColumn<std::vector<Command>>("commands");
        QTest::newRow("resume accepted, media back")
            << script({{C::pathLost, 0}, {C::acceptResume, 0}, {C::mediaBack, 0}});
        QTest::newRow("refused resume, then a rejoin keeps the own tracks") << script(
            {{C::pathLost, 0}, {C::refuseResume, 0}, {C::advance, 0}, {C::rejoinWorks, 0}});
        // pathLost(1) forces rejoins; each rejoinFails fails one attempt and advance reaches the
        // next delay, so the fourth failure spends the schedule and gaveUp must follow.
        QTest::newRow("every attempt spent ends the call") << script({{C::pathLost, 1},
                                                                      {C::rejoinFails, 0},
                                                                      {C::advance, 0},
                                                                      {C::rejoinFails, 0},
                                                                      {C::advance, 0},
                                                                      {C::rejoinFails, 0},
                                                                      {C::advance, 0},
                                                                      {C::rejoinFails, 0}});
        QTest::newRow("media back after the user left")
            << script({{C::pathLost, 0}, {C::acceptResume, 0}, {C::leave, 0}, {C::mediaBack, 0}});
        // Recovery is asked for twice more while the first resume waits for media, and runsActive
        // must still stay at one or less after each step.
        QTest::newRow("path lost again while a resume waits for media")
            << script({{C::pathLost, 0},
                       {C::acceptResume, 0},
                       {C::pathLost, 0},
                       {C::pathLost, 1},
                       {C::mediaBack, 0},
                       {C::advance, 0},
                       {C::rejoinWorks, 0}});
        // breakIceRestart comes before the path is lost, so the first accepted resume fails at its
        // ICE restart, and the second resume after advance must bring the call back.
        QTest::newRow("a failed ICE restart fails the attempt") << script({{C::breakIceRestart, 0},
                                                                           {C::pathLost, 0},
                                                                           {C::acceptResume, 0},
                                                                           {C::advance, 0},
                                                                           {C::acceptResume, 0},
                                                                           {C::mediaBack, 0}});
        // After leave, the last rejoinFails meets a rejoin that throws because the room was
        // closed; the loop must then neither end the call nor start anything.
        QTest::newRow("leave during the last attempt") << script({{C::pathLost, 1},
                                                                  {C::rejoinFails, 0},
                                                                  {C::advance, 0},
                                                                  {C::rejoinFails, 0},
                                                                  {C::advance, 0},
                                                                  {C::rejoinFails, 0},
                                                                  {C::advance, 0},
                                                                  {C::leave, 0},
                                                                  {C::rejoinFails, 0}});
        QTest::newRow("signal drops while the media comes back") << script({{C::pathLost, 0},
                                                                            {C::acceptResume, 0},
                                                                            {C::signalDrops, 0},
                                                                            {C::mediaBack, 0},
                                                                            {C::advance, 0},
                                                                            {C::acceptResume, 0},
                                                                            {C::mediaBack, 0}});
        QTest::newRow("found: path lost twice") << script({{C::pathLost, 0}, {C::pathLost, 0}});
        QTest::newRow("found: leave in the pause after a refusal")
            << script({{C::pathLost, 0}, {C::refuseResume, 0}});
        QTest::newRow("found: refused, then the next attempt")
            << script({{C::pathLost, 0}, {C::refuseResume, 0}, {C::advance, 0}});
        QTest::newRow("found: a resume again after a rejoin")
            << script({{C::pathLost, 1}, {C::rejoinWorks, 0}, {C::pathLost, 0}});
        QTest::newRow("found: media stays away after an accepted resume")
            << script({{C::pathLost, 0}, {C::acceptResume, 0}, {C::mediaStaysAway, 0}});
    }
    // Runs one fixed walk through the same property as the generated ones.
    void fixedCases() {
        QFETCH(std::vector<Command>, commands);
        QVERIFY(propertyHolds(
            "fixed case", [commands] { runReconnectCommands(commands); }, 1));
    }
};

QTEST_GUILESS_MAIN(TestReconnectProperties)
#include "tst_livekit_reconnect_properties.moc"
