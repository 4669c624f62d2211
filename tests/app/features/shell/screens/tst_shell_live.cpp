/*
 * Drives the signed-in shell over a real SignalR hub connection to the in-process back-end,
 * posting as other users over HTTP and checking what the window then shows. postAs signs another
 * user in through issueSession and posts a JSON body. It returns the reply's JSON object, or an
 * empty one after a timeout or error. liveShell routes the shell's hub connections through a real
 * SignalRHubConnectionFactory and returns once the hub lists a connection of the window's user.
 * Each test ends with allLoaded, so loads started by hub events finish before the fixture goes
 * away.
 */
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "core/network/signalr_hub_connection.h"
#include "core/widgets/dunap_elided_label.h"
#include "fake_backend/hub/fake_dunap_hub.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/screens/direct_messages_chat_view.h"
#include "features/direct_messages/screens/direct_messages_sidebar.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/shell/screens/community_chat_view.h"
#include "shell_fixture.h"

// The signed-in window over the in-process back-end's real hub: what other people post
// through the REST interface shows up live, in the open chat or as an unread count.
namespace {
// A post by another signed-in user, as that user's client sends it; the reply's JSON.
QJsonObject postAs(ShellFixture& f, const QString& userId, const QString& path,
                   const QJsonObject& body) {
    // A local manager. qWaitFor runs the event loop while the reply is pending, so the request
    // completes before this function returns.
    QNetworkAccessManager network;
    QNetworkRequest request(f.server.baseUrl().resolved(QUrl(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A new session for userId, so the post is authenticated as that user and not as the window's
    // user.
    const QString token =
        f.server.model().issueSession(userId).value(QStringLiteral("accessToken")).toString();
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson());
    // Gives up after 5 seconds. Callers treat the empty object as failure by checking isEmpty or
    // an empty id.
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000)) return {};
    // deleteLater only takes effect in a later event-loop pass, so reading the reply below is
    // still valid.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) return {};
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// The shell on a real hub connection, once the hub has the window's connection.
AppShell* liveShell(ShellFixture& f) {
    // Set before makeShell, so the shell's hub connection is created through the real factory.
    f.hubs->passThrough = std::make_shared<SignalRHubConnectionFactory>();
    AppShell* shell = f.makeShell(1280);
    if (!f.waitForServer()) return nullptr;
    FakeDunapHub* hub = FakeDunapHub::of(f.server);
    // Posts sent before the hub lists the window's connection could not reach it live, so this
    // waits up to 5 seconds.
    if (!QTest::qWaitFor([&] { return !hub->connectionsOfUser(f.userId).isEmpty(); }, 5000))
        return nullptr;
    return shell;
}

bool chatSettled(ShellFixture& f) {
    return QTest::qWaitFor([&] { return !f.scope->chatProvider().isRefreshing(); }, 5000);
}

// Every load the hub's events started has come back, so none is cut off when the test ends.
bool allLoaded(ShellFixture& f) {
    return QTest::qWaitFor(
        [&] {
            ServerProvider& s = f.scope->serverProvider();
            return !f.scope->chatProvider().isRefreshing() &&
                   !f.scope->directMessageProvider().isLoading() && !s.isLoadingServers() &&
                   !s.isLoadingServer();
        },
        5000);
}

const ChannelTile* tileOf(AppShell* shell, const QString& channelId) {
    // Null when the channel's tile is not shown.
    return shell->findChild<ChannelTile*>(QStringLiteral("channel_tile_") + channelId);
}

_ConversationTile* conversationTile(AppShell* shell, const QString& conversationId) {
    // Expects the direct messages sidebar to exist. Returns null when no tile has that
    // conversation id.
    for (_ConversationTile* tile : shell->findChild<DirectMessagesSidebar*>()->tiles())
        if (tile->conversation().id == conversationId) return tile;
    return nullptr;
}

QString unreadPill(_ConversationTile* tile) {
    auto* pill = tile->findChild<QLabel*>(QStringLiteral("dm_tile_unread"));
    // An empty string when the pill is missing or hidden, so "no badge" compares equal to
    // QString().
    return pill && pill->isVisibleTo(tile) ? pill->text() : QString();
}
}  // namespace

class TestShellLive : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { ShellFixture::prepareApplication(); }

    void channelMessagesOfOtherMembersArriveLive() {
        ShellFixture f;
        AppShell* shell = liveShell(f);
        QVERIFY(shell);
        const QString general = f.atlas->defaultChannelId;
        // Waits until the default channel is the open chat.
        QTRY_COMPARE(f.scope->chatProvider().channelId(), std::optional<QString>(general));
        QVERIFY(chatSettled(f));
        FakeChannel* design = nullptr;
        for (FakeChannel& c : f.atlas->channels)
            if (c.name == QLatin1String("design")) design = &c;
        QVERIFY(design);

        // %2 stays open for the channel id, which each post fills in.
        const QString messages =
            QStringLiteral("/api/servers/%1/channels/%2/messages").arg(f.atlas->id);
        const QJsonObject posted =
            postAs(f, f.bob, messages.arg(general), {{"text", "hello from bob"}});
        const QString id = posted.value(QStringLiteral("id")).toString();
        QVERIFY(!id.isEmpty());
        auto* feed = shell->findChild<CommunityChatView*>()->findChild<ChatFeed*>();
        // The posted message's row appears in the open feed without a reload.
        QTRY_VERIFY(feed->messageRow(id));
        // Expects the posted message at the front of messages().
        QCOMPARE(f.scope->chatProvider().messages().first()->text, QString("hello from bob"));
        // A message that shows in the open channel adds nothing to that channel's unread count.
        QCOMPARE(tileOf(shell, general)->spec().unreadCount, 0);

        // Another channel counts it instead.
        QVERIFY(
            !postAs(f, f.carol, messages.arg(design->id), {{"text", "new mock-ups"}}).isEmpty());
        QTRY_COMPARE(tileOf(shell, design->id)->spec().unreadCount, 1);
        // The newest message in design, carol's post, has no row in general's feed.
        QVERIFY(!feed->messageRow(f.community().messagesOf(design->id).last()->id));
        QVERIFY(allLoaded(f));
    }

    // Another user's direct message: counted while another conversation is open, shown live
    // in the open one.
    void directMessagesArriveLiveWithUnreadBadges() {
        ShellFixture f;
        // The conversations and their first messages are seeded before liveShell, so they are in
        // the list when the window loads.
        const QString withBob = f.community().conversationBetween(f.userId, f.bob).id;
        const QString withCarol = f.community().conversationBetween(f.userId, f.carol).id;
        f.community().addMessage(withBob, true, f.bob, QStringLiteral("hi"));
        f.community().addMessage(withCarol, true, f.carol, QStringLiteral("hello"));
        AppShell* shell = liveShell(f);
        QVERIFY(shell);
        shell->setViewKind(AppViewKind::directMessages);
        QTRY_VERIFY(conversationTile(shell, withBob) && conversationTile(shell, withCarol));
        // The conversation with carol is open, so bob's post below arrives in a conversation that
        // is not open.
        QTest::mouseClick(conversationTile(shell, withCarol), Qt::LeftButton);
        QTRY_COMPARE(f.scope->chatProvider().channelId(), std::optional<QString>(withCarol));
        QVERIFY(chatSettled(f));

        const QString send = QStringLiteral("/api/direct-messages/messages");
        QVERIFY(!postAs(f, f.bob, send, {{"conversationId", withBob}, {"text", "are you there?"}})
                     .isEmpty());
        // Bob's tile shows an unread count of 1, and its preview shows the new text.
        QTRY_COMPARE(unreadPill(conversationTile(shell, withBob)), QString("1"));
        QTRY_COMPARE(conversationTile(shell, withBob)
                         ->findChild<DunapElidedLabel*>("dm_tile_last_message")
                         ->fullText(),
                     QString("are you there?"));

        const QJsonObject posted =
            postAs(f, f.carol, send, {{"conversationId", withCarol}, {"text", "lunch?"}});
        const QString id = posted.value(QStringLiteral("id")).toString();
        QVERIFY(!id.isEmpty());
        auto* feed = shell->findChild<DirectMessagesChatView*>()->feed();
        QTRY_VERIFY(feed->messageRow(id));
        // The message that arrives in the open conversation is shown and leaves both the pill and
        // the provider's count at zero.
        QCOMPARE(unreadPill(conversationTile(shell, withCarol)), QString());
        QCOMPARE(f.scope->directMessageProvider().getUnreadCount(withCarol), 0);
        QVERIFY(allLoaded(f));
    }

    // A first message from someone new starts a conversation on the other side, live.
    void aFirstMessageBringsItsConversationIntoTheList() {
        ShellFixture f;
        AppShell* shell = liveShell(f);
        QVERIFY(shell);
        shell->setViewKind(AppViewKind::directMessages);
        f.settle();
        // The user starts with no conversations at all.
        QVERIFY(f.scope->directMessageProvider().conversations().isEmpty());
        // Sent with targetUserId instead of conversationId. The reply's conversationId is the new
        // conversation.
        const QJsonObject posted =
            postAs(f, f.dave, QStringLiteral("/api/direct-messages/messages"),
                   {{"targetUserId", f.userId}, {"text", "hey alice"}});
        const QString conversation = posted.value(QStringLiteral("conversationId")).toString();
        QVERIFY(!conversation.isEmpty());
        QTRY_VERIFY(conversationTile(shell, conversation));
        QTRY_COMPARE(unreadPill(conversationTile(shell, conversation)), QString("1"));
        QVERIFY(allLoaded(f));
    }
};

QTEST_MAIN(TestShellLive)
#include "tst_shell_live.moc"
