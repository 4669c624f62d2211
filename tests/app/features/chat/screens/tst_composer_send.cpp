/*
 * End-to-end test of sending from the composer through an in-process back-end. It seeds a guild
 * with two users and one message. It then builds storage, API, hub client, chat state and
 * localisation as the app does and drives the real MessageInputBar. The checks compare what the
 * back-end stored with what the chat list holds, first after the send and again after a faked hub
 * broadcast of the same message.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/localization/app_localizations.h"
#include "core/network/api_client.h"
#include "core/network/signalr_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "fake_backend/fake_backend_server.h"
#include "fake_backend/hub/fake_dunap_hub.h"
#include "features/chat/data/chat_api.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/message_input_bar.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "support/async_test.h"
#include "support/fake_open_file_picker.h"
#include "support/test_environment.h"

// The composer against the in-process back-end and its hub: a reply with a picked file goes
// out, and the hub's echo of the sent message leaves it once in the list.
class TestComposerSend : public QObject {
    Q_OBJECT
  private slots:
    void aReplyWithAFileGoesOutAndItsEchoShowsOnce() {
        Clock::setSystemForTesting(nullptr);
        FakeBackendServer server;
        // A zero return from start means the server did not come up.
        QVERIFY(server.start() != 0);
        FakeDunapHub* hub = FakeDunapHub::of(server);
        QVERIFY(hub);
        FakeCommunityState& community = server.model().community();
        const QString alice = server.model().addUser("alice", "secret1").id;
        const QString bob = server.model().addUser("bob", "secret2").id;
        // Bob owns the guild and alice is added as a member, so alice, who signs in below, can
        // read and post in its default channel.
        FakeServer& guild = community.addServer(bob, "Guild");
        community.addMember(guild, alice);
        const QString serverId = guild.id;
        const QString channelId = guild.defaultChannelId;
        // The seeded message contains a line break; the stored reply header later shows it joined
        // by a space.
        community.addMessage(channelId, false, bob, "Anyone up\nfor lunch?");

        // The settings database sits in a temporary directory and secrets live in memory, so
        // nothing is left behind when dir goes out of scope.
        QTemporaryDir dir;
        StorageService::Options options;
        options.databasePath = dir.filePath("settings.sqlite3");
        options.secrets = std::make_shared<MemorySecretStore>();
        auto storage = runTask(StorageService::init(options));
        // The base URL, tokens and user id are written before ApiClient is built, so requests go
        // to the fake server as alice.
        storage->settings().setString(StorageKeys::baseUrl, server.baseUrl().toString());
        const QString token = server.model().issueAccessToken(alice);
        QVERIFY(runTask(storage->setAccessToken(token)));
        QVERIFY(runTask(storage->setRefreshToken("refresh")));
        QVERIFY(runTask(storage->setUserId(alice)));
        ApiClient api(*storage);
        ChatApi chatApi(api);
        DirectMessagesApi dmApi(api);
        // The token provider ignores the requested lifetime and always yields alice's token.
        SignalRService signalR(
            storage.get(), [token](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                co_return std::optional<QString>(token);
            });
        ChatProvider chat(chatApi, dmApi, signalR, *storage);
        AppLocalizations l10n(storage.get());
        runTask(l10n.initialize());
        runTask(l10n.setLocale(QLocale(QLocale::English)));

        // The hub connection and channel join come before setChannel, so the client is subscribed
        // when the channel's events are broadcast.
        runTask(signalR.connect());
        QVERIFY(signalR.isConnected());
        runTask(signalR.joinChannel(channelId));
        runTask(chat.setChannel(serverId, channelId));
        // Only the seeded message is loaded, and it becomes the reply target.
        QCOMPARE(chat.messages().size(), 1);
        chat.setReplyingTo(chat.messages().first());

        QWidget window;
        window.resize(700, 300);
        auto* bar = new MessageInputBar(chat, l10n, "Message general",
                                        MessageInputBar::Chat(false, channelId), &window);
        bar->setGeometry(window.rect());
        auto picker = std::make_shared<FakeOpenFilePicker>();
        bar->setFilePicker(picker);
        window.show();
        QFile photo(dir.filePath("lunch.jpg"));
        QVERIFY(photo.open(QIODevice::WriteOnly));
        photo.write("jpeg bytes");
        photo.close();
        // The fake picker answers the next open dialog with the written file. Adding the
        // attachment finishes asynchronously, hence the wait.
        picker->answers = {photo.fileName()};
        bar->findChild<QAbstractButton*>("message_attach_button")->click();
        QVERIFY(QTest::qWaitFor([&] { return chat.pendingAttachments().size() == 1; }));

        bar->textField()->setFocus();
        bar->textField()->insertPlainText("I'm in ");
        // A bare Return sent straight to the field is the send gesture.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(bar->textField(), &enter);
        // Allows up to ten seconds for the upload and the post to finish.
        QVERIFY(QTest::qWaitFor([&] { return !bar->isSending(); }, 10000));
        QCOMPARE(chat.messages().size(), 2);

        const QList<FakeMessage*> stored = community.messagesOf(channelId);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.last()->userId, alice);
        // The stored text is the quote header built from bob's message, a blank line, then the
        // typed text with its trailing space trimmed.
        QCOMPARE(stored.last()->text, QString("> @bob: Anyone up for lunch?\n\nI'm in"));
        QCOMPARE(stored.last()->fileIds.size(), 1);
        QCOMPARE(server.model().file(stored.last()->fileIds.first())->data,
                 QByteArray("jpeg bytes"));
        // A successful send clears the field, the pending attachments and the reply target.
        QVERIFY(bar->textField()->toPlainText().isEmpty());
        QVERIFY(chat.pendingAttachments().isEmpty());
        QVERIFY(!chat.replyingTo());

        // The back-end's broadcast of the same message to the channel.
        QSignalSpy echoed(&signalR, &SignalRService::messageReceived);
        hub->emitToGroup(FakeDunapHub::group("channel", channelId), "messageReceived",
                         QJsonArray{community.messageJson(*stored.last())});
        QVERIFY(echoed.wait(5000));
        // Lets the chat state handle the received message before the list is checked.
        QCoreApplication::processEvents();
        QCOMPARE(chat.messages().size(), 2);
        // The newest message is first in the list. The echo must have merged into the sent entry,
        // attachment included, rather than adding a third.
        QCOMPARE(chat.messages().first()->id, stored.last()->id);
        QCOMPARE(chat.messages().first()->attachments.size(), 1);
        runTask(signalR.disconnect());
    }

    // The hub client's network manager is deleted later; delete it before the application
    // goes, or its HTTP thread can still be dispatching when Qt Core is torn down.
    void cleanupTestCase() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

DUNAP_TEST_MAIN(TestComposerSend)
#include "tst_composer_send.moc"
