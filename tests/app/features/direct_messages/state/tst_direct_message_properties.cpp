// The conversation list and its unread counts where arrivals interleave with the user:
// messages of the other person and of the user, told by the hub or not (the hub was down),
// selections, and list reloads answered in any order or failing. A small model of the server
// and of what the user has seen says what must be counted.
#include <QJsonArray>
#include <QTest>
#include <sstream>

#include "app/core/network/api_fixture.h"
#include "core/network/signalr_service.h"
#include "core/utils/async.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "support/property_check.h"
#include "support/scripted_hub_connection.h"
#include "support/test_environment.h"

namespace {

const QStringList conversations{"d1", "d2", "d3"};
const QString listLine = QStringLiteral("GET /api/direct-messages/conversations");

struct Command {
    enum Kind { partnerWrites, userWrites, select, reload, conversationUpdated, release };
    Kind kind = partnerWrites;
    int a = 0;        // conversation, held reply
    bool hub = true;  // told by the hub; for a release: answered (else it fails)
};

std::ostream& operator<<(std::ostream& os, const Command& c) {
    static const char* names[] = {"partnerWrites", "userWrites", "select",
                                  "reload",        "updated",    "release"};
    return os << names[c.kind] << ' ' << c.a << (c.hub ? "" : " -");
}

std::vector<Command> parse(const QString& script) {
    static const QStringList names{"partnerWrites", "userWrites", "select",
                                   "reload",        "updated",    "release"};
    std::vector<Command> out;
    for (const QString& part : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList w = part.trimmed().split(' ', Qt::SkipEmptyParts);
        out.push_back(Command{static_cast<Command::Kind>(names.indexOf(w.value(0))),
                              w.value(1).toInt(), w.value(2) != "-"});
    }
    return out;
}

rc::Gen<Command> genCommand() {
    using K = Command::Kind;
    return rc::gen::apply(
        [](K k, int a, bool hub) {
            return Command{k, a, hub};
        },
        rc::gen::weightedElement<K>({{4, K::partnerWrites},
                                     {2, K::userWrites},
                                     {3, K::select},
                                     {3, K::reload},
                                     {1, K::conversationUpdated},
                                     {5, K::release}}),
        rc::gen::inRange(0, 6), rc::gen::weightedElement<bool>({{3, true}, {1, false}}));
}

struct Run : ApiFixture {
    DirectMessagesApi dmApi{*api};
    std::shared_ptr<ScriptedHubConnectionFactory> hubs =
        std::make_shared<ScriptedHubConnectionFactory>();
    std::unique_ptr<SignalRService> signalR;
    std::unique_ptr<DirectMessageProvider> dms;

    // The server: each conversation's messages, "<sender>:<n>", oldest first.
    QHash<QString, QStringList> messages;
    int made = 0;
    // What the user has not seen: the other person's messages since the conversation was
    // last open.
    QHash<QString, int> unseen;
    // Of those, the ones after the user's own last message there.
    QHash<QString, int> unanswered;
    // Opened at some time: its latest page was on screen, so a reload may take what came
    // then as seen.
    QSet<QString> opened;
    std::optional<QString> selected;
    QList<QByteArray> held;  // the list replies, made when they were asked for
    QString fault;

    Run() {
        signIn("access", "refresh");  // "u1"
        signalR = std::make_unique<SignalRService>(
            storage.get(),
            [](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                co_return QStringLiteral("access");
            },
            hubs);
        runTask(signalR->connect());
        transport->setHandler([this](const HttpRequest& r) {
            if (RecordingTransport::lineOf(r, false) != listLine) return ScriptedReply::json(404);
            held << list();
            return ScriptedReply::hold();
        });
        dms = std::make_unique<DirectMessageProvider>(dmApi, *storage, *signalR);
        for (const QString& id : conversations) messages[id] = {};
    }
    ~Run() {
        while (transport->heldCount() > 0) transport->releaseAt(0, ScriptedReply::json(500));
        settle();
    }
    static void settle() {
        for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    }

    QByteArray list() const {
        QJsonArray out;
        for (const QString& id : conversations) {
            QJsonObject c{{"id", id},
                          {"partner", QJsonObject{{"userId", "p-" + id}, {"username", id}}},
                          {"createdAt", "2026-01-01T10:00:00Z"},
                          {"lastMessageAt", "2026-01-01T11:00:00Z"}};
            if (!messages.value(id).isEmpty()) {
                const QString last = messages.value(id).last();
                c["lastMessage"] =
                    QJsonObject{{"id", last},
                                {"senderId", last.startsWith("u1") ? "u1" : "p-" + id},
                                {"text", last},
                                {"createdAt", "2026-01-01T11:00:00Z"}};
            }
            out << c;
        }
        return QJsonDocument(out).toJson(QJsonDocument::Compact);
    }

    void apply(const Command& c) {
        const QString id = conversations.at(c.a % conversations.size());
        switch (c.kind) {
            case Command::partnerWrites:
            case Command::userWrites: {
                const bool mine = c.kind == Command::userWrites;
                const QString message =
                    QStringLiteral("%1:%2").arg(mine ? "u1" : "p", QString::number(++made));
                messages[id] << message;
                // Open but not told by the hub, it was not seen either. Whoever writes has
                // read what came before (here or on another device), though nothing tells
                // this client so.
                if (mine) {
                    unanswered[id] = 0;
                } else if (selected != id || !c.hub) {
                    unseen[id] += 1;
                    unanswered[id] += 1;
                }
                if (c.hub)
                    emit signalR->dmReceived({{"id", message},
                                              {"conversationId", id},
                                              {"senderId", mine ? "u1" : "p-" + id}});
                break;
            }
            case Command::select: {
                DirectConversationSummaryDto pick;
                for (const auto& listed : dms->conversations())
                    if (listed.id == id) pick = listed;
                if (pick.id.isEmpty()) break;  // not listed yet: nothing to click
                dms->selectConversation(pick);
                // A click on the conversation already open shows nothing new: what the hub
                // did not bring stays unseen.
                if (selected == id) break;
                selected = id;
                opened.insert(id);
                unseen[id] = 0;
                unanswered[id] = 0;
                break;
            }
            case Command::reload:
                startDetached(dms->loadConversations());
                break;
            case Command::conversationUpdated:
                emit signalR->conversationUpdated();
                break;
            case Command::release:
                if (held.isEmpty()) break;
                release(c.a % int(held.size()), c.hub);
                break;
        }
        settle();
    }
    void release(int index, bool answered) {
        const QByteArray body = held.takeAt(index);
        transport->releaseAt(index,
                             answered ? ScriptedReply::json(200, body) : ScriptedReply::json(500));
    }

    void check(const std::string& step) {
        if (!fault.isEmpty()) return;
        for (const QString& id : conversations) {
            const int count = dms->getUnreadCount(id);
            if (count < 0) fault = QString::fromStdString(step) + ": " + id + " counts below 0";
            // Never more than what the other person wrote since it was open; the own
            // messages count for nothing.
            if (count > unseen.value(id) && selected != id)
                fault = QString::fromStdString(step) + QStringLiteral(": %1 counts %2, unseen %3")
                                                           .arg(id)
                                                           .arg(count)
                                                           .arg(unseen.value(id));
            if (selected == id && count != 0)
                fault = QString::fromStdString(step) + ": the open " + id + " counts " +
                        QString::number(count);
        }
    }

    // Once every list is answered and one more reload came back: the list is the server's,
    // with each conversation's last message whoever sent it, and what the user has not seen
    // counts at least one, once the list was seen before.
    void checkSettled(bool listSeenBefore) {
        if (!fault.isEmpty()) return;
        while (!held.isEmpty()) release(0, true);
        settle();
        startDetached(dms->loadConversations());
        settle();
        while (!held.isEmpty()) release(0, true);
        settle();
        for (const auto& c : dms->conversations()) {
            const QStringList& server = messages.value(c.id);
            const QString last = c.lastMessage ? c.lastMessage->id : QString();
            if (last != (server.isEmpty() ? QString() : server.last()))
                fault = "settled: " + c.id + " previews " + last;
            if (listSeenBefore && !opened.contains(c.id) && unanswered.value(c.id) > 0 &&
                dms->getUnreadCount(c.id) < 1)
                fault = "settled: " + c.id + " has unseen messages and counts none";
        }
        check("settled");
    }
};

QString runCommands(const std::vector<Command>& commands) {
    Run run;
    // The user has seen the list once (as at every start after the first).
    startDetached(run.dms->loadConversations());
    Run::settle();
    run.release(0, true);
    Run::settle();
    for (const Command& c : commands) {
        std::ostringstream step;
        step << c;
        run.apply(c);
        run.check(step.str());
        if (!run.fault.isEmpty()) return run.fault;
    }
    run.checkSettled(true);
    return run.fault;
}

}  // namespace

class TestDirectMessageProperties : public QObject {
    Q_OBJECT
  private slots:
    // Cases the property found, kept as they were shrunk.
    void foundCases_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("read while open, counted by a reload that answered after the switch")
            << "select 1; partnerWrites 1; select 0; release 0";
        QTest::newRow("written while the hub was down") << "partnerWrites 2 -";
        QTest::newRow("written while the hub was down, then seen in the open conversation")
            << "partnerWrites 0 -; select 0; select 1";
        QTest::newRow("the same, with a list asked for before the opening")
            << "reload 0; partnerWrites 0 -; select 0; select 1";
        QTest::newRow("written while the hub was down into the open one, clicked again")
            << "select 2; partnerWrites 0; partnerWrites 2 -; select 2; select 0";
    }
    void foundCases() {
        QFETCH(QString, script);
        QCOMPARE(runCommands(parse(script)), QString());
    }

    void theCountsFollowWhatTheUserHasNotSeen() {
        QVERIFY(commandsHold("the counts follow what the user has not seen", genCommand(),
                             runCommands, 100));
    }
};

DUNAP_TEST_MAIN(TestDirectMessageProperties)
#include "tst_direct_message_properties.moc"
