// The open chat where arrivals interleave with the user: hub messages, edits and deletions of
// held and unheld messages, latest and older pages answered in any order, sends that go out,
// fail or wait on their upload, and switches between two channels, two conversations, a voice
// channel and no chat, each composer made before the holder opens its chat, as the views do (the
// conversations share one composer, as the direct-message view keeps it), and files picked
// whose reading ends after a switch. A small model of what the server holds says what must be
// shown.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <sstream>

#include "app/features/chat/state/chat_fixture.h"
#include "core/localization/app_localizations.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_floating_note.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/message_input_bar.h"
#include "features/chat/screens/message_item_context.h"
#include "support/fake_open_file_picker.h"
#include "support/property_check.h"
#include "support/recording_notice.h"
#include "support/test_environment.h"

namespace {

const QStringList chats{"c1", "c2", "d1", "d2"};  // two channels of server s1, two conversations
const QStringList views{"c1", "c2", "d1", "voice", "none", "d2"};

struct Command {
    enum Kind {
        hubNew,
        silentNew,
        hubEdit,
        hubDelete,
        open,
        reload,
        older,
        send,
        attach,
        release,
        pick,      // the attach button: the dialog stays open until pickEnd
        pickEnd,   // the oldest open dialog answers a file, read off the UI thread
        scrollUp,  // the feed scrolled up by a steps of 150 px (0: to the newest message)
    };
    Kind kind = hubNew;
    int a = 0;  // chat, view, held request
    int b = 0;  // which message; the outcome of a release (0 fails, 1 answers, 2 the hub first)
    int c = 0;  // how a message is deleted: 0 for everyone (whole), 1 by id only, 2 removed
};

std::ostream& operator<<(std::ostream& os, const Command& c) {
    switch (c.kind) {
        case Command::hubNew:
            return os << "hubNew " << c.a;
        case Command::silentNew:
            return os << "silentNew " << c.a;
        case Command::hubEdit:
            return os << "hubEdit " << c.a << ' ' << c.b;
        case Command::hubDelete:
            return os << "hubDelete " << c.a << ' ' << c.b << ' ' << c.c;
        case Command::open:
            return os << "open " << c.a;
        case Command::reload:
            return os << "reload";
        case Command::older:
            return os << "older";
        case Command::send:
            return os << "send";
        case Command::attach:
            return os << "attach";
        case Command::release:
            return os << "release " << c.a << ' ' << c.b;
        case Command::pick:
            return os << "pick";
        case Command::pickEnd:
            return os << "pickEnd";
        case Command::scrollUp:
            return os << "scrollUp " << c.a;
    }
    return os;
}

// "open 2; send; open 3; release 0 0; open 0": the notation operator<< prints, one command
// per ';'.
std::vector<Command> parse(const QString& script) {
    static const QStringList names{"hubNew", "silentNew", "hubEdit", "hubDelete", "open",
                                   "reload", "older",     "send",    "attach",    "release",
                                   "pick",   "pickEnd",   "scrollUp"};
    std::vector<Command> out;
    for (const QString& part : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList w = part.trimmed().split(' ', Qt::SkipEmptyParts);
        Command c;
        c.kind = static_cast<Command::Kind>(names.indexOf(w.value(0)));
        c.a = w.value(1).toInt();
        c.b = w.value(2).toInt();
        c.c = w.value(3).toInt();
        out.push_back(c);
    }
    return out;
}

// Weighted towards what interleaves: releases, loads and the hub's changes; chats and views
// mostly the first channel and the conversation, so the changes meet what is open.
rc::Gen<Command> genCommand() {
    using K = Command::Kind;
    const auto kind = rc::gen::weightedElement<K>({{3, K::hubNew},
                                                   {2, K::silentNew},
                                                   {3, K::hubEdit},
                                                   {3, K::hubDelete},
                                                   {3, K::open},
                                                   {3, K::reload},
                                                   {2, K::older},
                                                   {3, K::send},
                                                   {1, K::attach},
                                                   {6, K::release},
                                                   {1, K::pick},
                                                   {1, K::pickEnd},
                                                   {3, K::scrollUp}});
    return rc::gen::apply(
        [](K k, int a, int b, int c) {
            return Command{k, a, b, c};
        },
        kind, rc::gen::weightedElement<int>({{4, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {2, 5}}),
        rc::gen::inRange(0, 60), rc::gen::inRange(0, 3));
}

// What the server holds.
struct ServerMessage {
    QString id;
    QString chat;
    int at = 0;  // seconds after a fixed time
    QString text;
    bool deleted = false;  // for everyone
    bool removed = false;  // gone for the user
};

struct Model {
    QList<ServerMessage> messages;  // in creation order
    int clock = 0;
    int made = 0;

    ServerMessage& add(const QString& chat, const QString& text) {
        messages.append(ServerMessage{QStringLiteral("m%1").arg(++made), chat, ++clock, text});
        return messages.last();
    }
    QList<ServerMessage*> visible(const QString& chat) {
        QList<ServerMessage*> out;
        for (ServerMessage& m : messages)
            if (m.chat == chat && !m.removed) out << &m;
        return out;
    }
    ServerMessage* find(const QString& id) {
        for (ServerMessage& m : messages)
            if (m.id == id) return &m;
        return nullptr;
    }
    static QJsonObject json(const ServerMessage& m) {
        QJsonObject o{
            {"id", m.id},
            {"userId", "u2"},
            {"username", "bob"},
            {"text", m.deleted ? QJsonValue(QJsonValue::Null) : QJsonValue(m.text)},
            {"createdAt", ChatFixture::createdText(m.at)},
            {"deletedForEveryoneAt", m.deleted ? QJsonValue(ChatFixture::createdText(m.at + 1000))
                                               : QJsonValue(QJsonValue::Null)}};
        o.insert(m.chat.startsWith('d') ? "conversationId" : "channelId", m.chat);
        return o;
    }
    // The newest 50 before `before` (seconds; none: the latest), oldest first.
    QByteArray page(const QString& chat, std::optional<int> before) {
        QList<ServerMessage*> list = visible(chat);
        if (before) list.removeIf([&](ServerMessage* m) { return m->at >= *before; });
        QJsonArray out;
        for (qsizetype i = std::max<qsizetype>(0, list.size() - ChatProvider::pageSize);
             i < list.size(); ++i)
            out << json(*list.at(i));
        return QJsonDocument(out).toJson(QJsonDocument::Compact);
    }
};

// A request the test answers when a command says so.
struct Held {
    enum Kind { page, upload, post } kind = page;
    QByteArray body;  // a page's, made when it was asked for
    QString chat;     // the chat of a send's upload or post
    QString text;
};

struct Run : ChatFixture {
    Model model;
    QList<Held> held;
    AppLocalizations l10n{storage.get()};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QPointer<MessageInputBar> composer;
    int view = 4;
    int typed = 0;
    int files = 0;
    // The chat whose send the requests made now belong to (its Enter, or the release of its
    // request before).
    QString sendingFor;
    QTemporaryDir dir;
    struct Pick {
        std::shared_ptr<FakeOpenFilePicker> picker;
        QPointer<MessageInputBar> composer;
        QString name;
    };
    QList<Pick> picks;  // dialogs open
    // The feed over the holder: it tells of newer messages only when the holder let the held
    // history go.
    std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
    QPointer<ChatFeed> feed;
    qsizetype noticesSeen = 0;
    quint64 historySeen = 0;
    QString fault;  // the first broken invariant

    Run() {
        runTask(l10n.initialize());
        window->resize(600, 300);
        auto context = std::make_shared<MessageItemContext>();
        context->localizations = &l10n;
        context->chat = chat.get();
        context->notice = notice;
        feed = new ChatFeed(context, "general", std::nullopt, window.get());
        feed->setGeometry(0, 0, 600, 200);
        window->show();
        transport->setHandler([this](const HttpRequest& r) { return onRequest(r); });
    }
    ~Run() {
        delete composer.data();
        // Dialogs still open answer now; their composers are gone, so nothing is read.
        for (const Pick& p : std::as_const(picks)) p.picker->release();
        settle();
        // Whatever is still out ends as a failure, so no coroutine outlives the holder.
        while (transport->heldCount() > 0) transport->releaseAt(0, ScriptedReply::json(500));
        settle();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static void settle() {
        for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    }

    ScriptedReply onRequest(const HttpRequest& r) {
        const QString line = RecordingTransport::lineOf(r, false);
        const QStringList parts = r.url.path().split('/');
        Held h;
        if (r.method == "GET") {
            h.kind = Held::page;
            const QString chat = parts.value(parts.size() - 2);
            const QString before = QUrlQuery(r.url).queryItemValue("before", QUrl::FullyDecoded);
            // Message i was made at 10:00 plus i seconds and a fraction: older ones are before i.
            std::optional<int> cursor;
            if (!before.isEmpty())
                cursor = QTime(10, 0).secsTo(QTime::fromString(before.mid(11, 8), "HH:mm:ss"));
            h.body = model.page(chat, cursor);
        } else if (line == QLatin1String("POST /api/files/chat")) {
            h.kind = Held::upload;
            h.chat = sendingFor;
        } else {
            h.kind = Held::post;
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            h.chat = body.contains("conversationId") ? body.value("conversationId").toString()
                                                     : parts.value(parts.size() - 2);
            h.text = body.value("text").toString();
            // What the user writes goes only where they wrote it.
            for (const QString& word : h.text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
                if (word.startsWith('w') && !word.endsWith('@' + h.chat) && fault.isEmpty())
                    fault = "posted to " + h.chat + ": " + word;
        }
        held.append(h);
        return ScriptedReply::hold();
    }

    void hubMessage(const QString& event, const QJsonObject& payload) {
        if (event == "messageReceived") emit signalR->messageReceived(payload);
        if (event == "directMessageReceived") emit signalR->dmReceived(payload);
        if (event == "messageUpdated") emit signalR->messageUpdated(payload);
        if (event == "messageDeletedForEveryone") emit signalR->messageDeleted(payload);
        if (event == "directMessageUpdated") emit signalR->dmUpdated(payload);
        if (event == "directMessageDeletedForEveryone") emit signalR->dmDeleted(payload);
    }
    // A send of that chat is out: one of its uploads or its post waits.
    bool sendOut(const QString& chat) const {
        return std::any_of(held.cbegin(), held.cend(),
                           [&](const Held& h) { return h.kind != Held::page && h.chat == chat; });
    }

    void apply(const Command& c) {
        const QString chat = chats.at(c.a % chats.size());
        const bool direct = chat.startsWith('d');
        switch (c.kind) {
            case Command::hubNew: {
                const ServerMessage& m = model.add(chat, "news");
                hubMessage(direct ? "directMessageReceived" : "messageReceived", Model::json(m));
                break;
            }
            case Command::silentNew:
                model.add(chat, "while away");
                break;
            case Command::hubEdit: {
                QList<ServerMessage*> list = model.visible(chat);
                if (list.isEmpty()) break;
                ServerMessage* m = list.at(c.b % list.size());
                if (m->deleted) break;
                m->text = QStringLiteral("edit %1").arg(++model.clock);
                // The other person of a conversation edits through the direct-message event.
                hubMessage(direct ? "directMessageUpdated" : "messageUpdated", Model::json(*m));
                break;
            }
            case Command::hubDelete: {
                QList<ServerMessage*> list = model.visible(chat);
                if (list.isEmpty()) break;
                ServerMessage* m = list.at(c.b % list.size());
                const QString event =
                    direct ? "directMessageDeletedForEveryone" : "messageDeletedForEveryone";
                const QString key = direct ? "conversationId" : "channelId";
                if (c.c == 2) {
                    m->removed = true;
                    hubMessage(event, {{"id", m->id}, {key, chat}});
                } else {
                    m->deleted = true;
                    QJsonObject payload =
                        c.c == 0 ? Model::json(*m) : QJsonObject{{"messageId", m->id}};
                    payload.insert(key, chat);
                    payload.insert("isDeleted", true);
                    hubMessage(event, payload);
                }
                break;
            }
            case Command::open:
                openView(c.a % views.size());
                break;
            case Command::reload:
                startDetached(this->chat->loadMessages());
                break;
            case Command::older:
                startDetached(this->chat->loadMoreMessages());
                break;
            case Command::send: {
                if (!composer) break;
                const QString here = views.at(view);
                // Every word says where it was written.
                composer->textField()->insertPlainText(
                    QStringLiteral(" w%1@%2").arg(++typed).arg(here));
                // Open, with no send of its own out: Enter sends, whatever another chat does.
                const bool goes =
                    this->chat->isOpenChat(here.startsWith('d'), here) && !sendOut(here);
                sendingFor = here;
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
                QApplication::sendEvent(composer->textField(), &enter);
                settle();
                sendingFor.clear();
                if (goes && !composer->textField()->toPlainText().trimmed().isEmpty() &&
                    fault.isEmpty())
                    fault = "send: Enter in " + here + " sent nothing";
                break;
            }
            case Command::attach: {
                if (!composer) break;
                const QString id = QString::number(++files);
                // Each file says where it was picked.
                this->chat->addPendingAttachment(PendingAttachment{
                    id, id + "@" + views.at(view) + ".txt", "text/plain", 1, id.toUtf8()});
                break;
            }
            case Command::pick: {
                if (!composer) break;
                Pick p{std::make_shared<FakeOpenFilePicker>(), composer,
                       QStringLiteral("%1@%2.txt").arg(++files).arg(views.at(view))};
                QFile out(dir.filePath(p.name));
                if (out.open(QIODevice::WriteOnly)) out.write("x");
                p.picker->answers = {out.fileName()};
                p.picker->hold = true;
                composer->setFilePicker(p.picker);
                composer->findChild<QAbstractButton*>("message_attach_button")->click();
                picks.append(p);
                break;
            }
            case Command::scrollUp:
                feed->setScrollOffset(std::min(feed->maxScrollOffset(), c.a * 150.0));
                break;
            case Command::pickEnd: {
                if (picks.isEmpty()) break;
                const Pick p = picks.takeFirst();
                p.picker->release();
                // Until the file is read: taken as a chip, or refused with a note.
                const auto read = [&] {
                    if (!p.composer) return true;
                    for (const PendingAttachment& a : this->chat->pendingAttachments())
                        if (a.name == p.name) return true;
                    const DunapFloatingNote* note = DunapFloatingNote::current(p.composer);
                    return note && note->text().contains(p.name);
                };
                if (!QTest::qWaitFor(read, 10000) && fault.isEmpty())
                    fault = "pickEnd: " + p.name + " never read";
                break;
            }
            case Command::release:
                if (!held.isEmpty()) release(c.a % int(held.size()), c.b % 3);
                break;
        }
        settle();
    }

    void openView(int next) {
        const bool wasDirect = views.at(view).startsWith('d');
        view = next;
        const QString id = views.at(next);
        const bool direct = id.startsWith('d');
        // The direct-message view keeps its composer from one conversation to the next.
        if (!(direct && wasDirect && composer)) delete composer.data();
        if (next == 3 || next == 4) return;  // the voice pane and no chat leave the holder
        // The views make the composer first and hand the chat to the holder a frame later.
        if (direct) {
            if (!composer)
                composer = new MessageInputBar(*chat, l10n, "hint", std::nullopt, window.get());
            composer->setChat(true, id);
        } else {
            composer = new MessageInputBar(*chat, l10n, "hint", MessageInputBar::Chat(false, id),
                                           window.get());
        }
        composer->show();
        ChatProvider* holder = chat.get();
        QTimer::singleShot(0, window.get(), [holder, id, direct] {
            if (direct)
                startDetached(holder->setDmConversation(id, "p-" + id));
            else
                startDetached(holder->setChannel("s1", id));
        });
    }

    void release(int index, int outcome) {
        const Held h = held.takeAt(index);
        // The next upload or the post of that send belongs to the same chat.
        sendingFor = h.kind == Held::page ? QString() : h.chat;
        const auto done = qScopeGuard([this] {
            settle();
            sendingFor.clear();
        });
        if (outcome == 0) {
            transport->releaseAt(index, ScriptedReply::json(500));
            return;
        }
        switch (h.kind) {
            case Held::page:
                transport->releaseAt(index, ScriptedReply::json(200, h.body));
                break;
            case Held::upload:
                transport->releaseAt(
                    index, ScriptedReply::json(
                               200, QStringLiteral("{\"fileId\":\"f%1\"}").arg(index).toUtf8()));
                break;
            case Held::post: {
                const ServerMessage& m = model.add(h.chat, h.text.trimmed());
                const QJsonObject json = Model::json(m);
                if (outcome == 2)
                    hubMessage(h.chat.startsWith('d') ? "directMessageReceived" : "messageReceived",
                               json);
                transport->releaseAt(index, ScriptedReply::json(201, QJsonDocument(json).toJson()));
                break;
            }
        }
    }

    // Every reply out answered as the server would, then the latest page once more, as after
    // a reconnect.
    void settleAll() {
        for (int round = 0; round < 20 && !held.isEmpty(); ++round) {
            while (!held.isEmpty()) release(0, 1);
            settle();
        }
        if (!chat->channelId()) return;
        startDetached(chat->loadMessages());
        settle();
        while (!held.isEmpty()) {
            release(0, 1);
            settle();
        }
    }

    // After every step.
    void check(const std::string& step) {
        if (!fault.isEmpty()) return;
        QSet<QString> seen;
        for (const ChatMessagePtr& m : chat->messages()) {
            if (seen.contains(m->id)) return fail(step, "listed twice: " + m->id);
            seen.insert(m->id);
            const ServerMessage* truth = model.find(m->id);
            if (!truth) return fail(step, "unknown message " + m->id);
            if (truth->chat != *chat->channelId()) return fail(step, m->id + " of another chat");
            if (truth->removed) return fail(step, "removed message listed: " + m->id);
            if (truth->deleted && (m->text || !m->deletedForEveryoneAt))
                return fail(step, "deleted message shows its text: " + m->id);
            if (!truth->deleted && m->text.value_or(QString()) != truth->text)
                return fail(step, m->id + " shows \"" + m->text.value_or("<none>") +
                                      "\", the server holds \"" + truth->text + "\"");
        }
        const quint64 history = chat->historyGeneration();
        const bool letGo = history != historySeen;
        historySeen = history;
        if (notice->notes.size() > noticesSeen) {
            noticesSeen = notice->notes.size();
            if (!letGo) return fail(step, "told of newer messages while the history was kept");
        }
        for (const PendingAttachment& a : chat->pendingAttachments())
            if (!chat->channelId() || !a.name.endsWith('@' + *chat->channelId() + ".txt"))
                return fail(step, "a file of another chat is pending: " + a.name);
        if (composer && view != 3 && view != 4) {
            const QString here = '@' + views.at(view);
            for (const QString& word : composer->textField()->toPlainText().split(
                     QRegularExpression("\\s+"), Qt::SkipEmptyParts))
                if (!word.endsWith(here))
                    return fail(step, "the composer of " + views.at(view) + " holds " + word);
        }
    }

    // Once everything is answered: the newest messages without a hole, down to the oldest shown.
    void checkSettled() {
        if (!fault.isEmpty() || !chat->channelId()) return;
        const QList<ChatMessagePtr>& shown = chat->messages();
        QStringList expected;
        const QList<ServerMessage*> truth = model.visible(*chat->channelId());
        const int oldest = shown.isEmpty() ? INT_MAX : model.find(shown.last()->id)->at;
        for (auto it = truth.crbegin(); it != truth.crend(); ++it)
            if ((*it)->at >= oldest) expected << (*it)->id;
        QStringList ids;
        for (const ChatMessagePtr& m : shown) ids << m->id;
        if (truth.isEmpty() != shown.isEmpty() || ids != expected)
            fail("settled", "shown " + ids.join(',') + ", expected " + expected.join(','));
    }

    void fail(const std::string& step, const QString& what) {
        fault = QString::fromStdString(step) + ": " + what;
    }
};

// Runs the commands; the first broken invariant, or nothing.
QString runCommands(const std::vector<Command>& commands) {
    Run run;
    for (const Command& c : commands) {
        std::ostringstream step;
        step << c;
        run.apply(c);
        run.check(step.str());
        if (!run.fault.isEmpty()) return run.fault;
    }
    run.settleAll();
    run.check("settled");
    run.checkSettled();
    return run.fault;
}

}  // namespace

class TestChatProperties : public QObject {
    Q_OBJECT
  private slots:

    // Cases the property found, kept as they were shrunk.
    void foundCases_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("a send whose upload ends after another chat opened")
            << "open 0; attach; send; open 2";
        QTest::newRow("a DM's failed send, then a channel after the voice pane")
            << "open 2; release 0 1; send; open 3; release 0 0; open 0";
        QTest::newRow("a DM's failed send, then a channel after no chat")
            << "open 2; send; open 4; release 1 0; open 0";
        QTest::newRow("an unheld message deleted while the latest page is out")
            << "open 0; silentNew 0; reload; hubDelete 0 0 0; release 3 1";
        QTest::newRow("the message at the bottom edge of a scrolled-up feed removed")
            << "open 0; hubNew 0; hubNew 0; hubNew 0; hubNew 0; hubNew 0; hubNew 0; hubNew 0; "
               "hubNew 0; hubNew 0; hubNew 0; scrollUp 1; hubDelete 0 5 2";
        QTest::newRow("a file read after the next conversation opened")
            << "open 2; pick; open 5; pickEnd";
        QTest::newRow("a send held while another conversation is written in")
            << "open 2; attach; send; open 5; send";
        QTest::newRow("the other person edits and deletes in the open conversation")
            << "open 2; hubNew 2; hubEdit 2 0; hubNew 2; hubDelete 2 1 2";
    }
    void foundCases() {
        QFETCH(QString, script);
        QCOMPARE(runCommands(parse(script)), QString());
    }

    void theOpenChatFollowsTheServer() {
        // 250 cases: a post sent to the chat open when its upload ended took 163 to find.
        QVERIFY(commandsHold("the open chat follows the server", genCommand(), runCommands, 250));
    }
};

DUNAP_TEST_MAIN(TestChatProperties)
#include "tst_chat_properties.moc"
