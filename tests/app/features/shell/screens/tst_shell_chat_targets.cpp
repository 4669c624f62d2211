// What a user writes goes only where they wrote it: a send that fails while the user is
// elsewhere in the window (another channel, a voice channel, a conversation) comes back only
// into the composer of its own chat, with its files, and the user is told at once.
#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>

#include "core/utils/outside_text.h"
#include "core/widgets/dunap_floating_note.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/message_input_bar.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/screens/direct_messages_chat_view.h"
#include "features/direct_messages/screens/direct_messages_sidebar.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/shell/screens/community_chat_view.h"
#include "features/voice/screens/voice_call_view.h"
#include "shell_fixture.h"
#include "support/test_environment.h"

namespace {

// Ids of three atlas channels, looked up by name, and of two conversations. Each conversation gets
// one incoming message, and general gets one from bob, so each chat has something to load.
struct Targets : ShellFixture {
    QString general, design, studio, withBob, withCarol;

    Targets() {
        for (const FakeChannel& c : atlas->channels) {
            if (c.name == "general") general = c.id;
            if (c.name == "design") design = c.id;
            if (c.name == "Studio") studio = c.id;
        }
        withBob = community().conversationBetween(userId, bob).id;
        withCarol = community().conversationBetween(userId, carol).id;
        community().addMessage(withBob, true, bob, QStringLiteral("hi"));
        community().addMessage(withCarol, true, carol, QStringLiteral("hello"));
        community().addMessage(general, false, bob, QStringLiteral("morning"));
    }

    ChatProvider& chat() { return scope->chatProvider(); }
    // The first MessageInputBar in the shell, or null while none is shown. opened waits for it to
    // exist.
    MessageInputBar* composer() const { return shell->findChild<MessageInputBar*>(); }

    // "#general", "#design", "~Studio" (the voice channel) of Atlas, "@bob", "@carol", and the
    // servers "&Atlas" and "&Borealis".
    bool go(const QString& where) {
        // The first character is the mark and the rest is the name. For example, "#design" gives
        // the name "design".
        const QString name = where.mid(1);
        if (where.startsWith('&')) {
            // Any name other than "Atlas" picks Borealis.
            const QString id = name == "Atlas" ? atlas->id : borealis->id;
            shell->setViewKind(AppViewKind::community);
            auto* item = shell->findChild<QWidget*>("rail_server_" + id);
            if (!item) return false;
            QTest::mouseClick(item, Qt::LeftButton);
            // Clicking the rail item is only done once the current server is that id and no longer
            // loading, within 5 seconds.
            const bool shown = QTest::qWaitFor(
                [&] {
                    const ServerProvider& s = scope->serverProvider();
                    return s.currentServer() && s.currentServer()->server.id == id &&
                           !s.isLoadingServer();
                },
                5000);
            settle();
            return shown;
        }
        const ServerDetailPtr& shown = scope->serverProvider().currentServer();
        // Channel and voice targets belong to Atlas, so when another server is shown this first
        // recurses into go("&Atlas"). Conversation targets skip this step.
        if (!where.startsWith('@') && (!shown || shown->server.id != atlas->id) && !go("&Atlas"))
            return false;
        if (where.startsWith('@')) {
            shell->setViewKind(AppViewKind::directMessages);
            // Any name other than "bob" picks the conversation with carol.
            const QString id = name == "bob" ? withBob : withCarol;
            // The sidebar's tiles can appear after the view switch, so this waits for the tile
            // before clicking.
            if (!QTest::qWaitFor([&] { return tileOf(id); }, 5000)) return false;
            QTest::mouseClick(tileOf(id), Qt::LeftButton);
            return opened(true, id);
        }
        shell->setViewKind(AppViewKind::community);
        // Any name other than general or design picks Studio.
        const QString id = name == "general" ? general : name == "design" ? design : studio;
        auto* tile = shell->findChild<ChannelTile*>("channel_tile_" + id);
        if (!tile) return false;
        QTest::mouseClick(tile, Qt::LeftButton);
        // A voice channel opens no chat. Success here means a VoiceCallView appears.
        if (where.startsWith('~'))
            return QTest::qWaitFor([&] { return shell->findChild<VoiceCallView*>(); }, 5000);
        return opened(false, id);
    }
    bool opened(bool direct, const QString& id) {
        // The chat counts as open once the provider has this chat open, has finished refreshing
        // and a composer exists. settle runs even on a timeout, and the result reports whether the
        // wait succeeded.
        const bool done = QTest::qWaitFor(
            [&] { return chat().isOpenChat(direct, id) && !chat().isRefreshing() && composer(); },
            5000);
        settle();
        return done;
    }
    QWidget* tileOf(const QString& conversationId) const {
        // Null when the direct messages sidebar is not shown.
        auto* sidebar = shell->findChild<DirectMessagesSidebar*>();
        if (!sidebar) return nullptr;
        for (auto* tile : sidebar->tiles())
            if (tile->conversation().id == conversationId) return tile;
        return nullptr;
    }
    QString postPath(const QString& where) const {
        // All direct messages post to one path. Channel posts use general only for "#general" and
        // design for anything else; for example, "#design" gives /api/servers/<atlas
        // id>/channels/<design id>/messages.
        return where.startsWith('@') ? QStringLiteral("/api/direct-messages/messages")
                                     : "/api/servers/" + atlas->id + "/channels/" +
                                           (where == "#general" ? general : design) + "/messages";
    }
    // The next POST to path is held in the fake server until releaseHeld, then answered with
    // status 500. times = 1 limits the fault to one request.
    void holdFailing(const QString& path) {
        FakeFault fault;
        fault.method = "POST";
        fault.path = path;
        fault.hold = true;
        fault.status = 500;
        fault.times = 1;
        server.faults().add(fault);
    }
    QString note() const {
        DunapFloatingNote* n = DunapFloatingNote::current(shell);
        // Empty when no floating note is showing.
        return n ? n->text() : QString();
    }
};

// For id "1": the name "plan-1.txt", the bytes "plan" and a size of 4.
PendingAttachment file(const QString& id) {
    PendingAttachment f;
    f.id = id;
    f.name = "plan-" + id + ".txt";
    f.mimeType = "text/plain";
    f.bytes = "plan";
    f.size = f.bytes.size();
    return f;
}

}  // namespace

class TestShellChatTargets : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { ShellFixture::prepareApplication(); }
    void cleanup() { ShellFixture::closeDialogs(); }

    void aFailedSendComesBackOnlyInItsOwnChat_data() {
        // In each row, told is the same chat as from, written with its mark.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QStringList>("during");  // where the user goes while the send is out
        QTest::addColumn<QString>("after");       // and after it failed
        QTest::addColumn<QString>("told");        // the name the notice gives
        QTest::newRow("DM, voice channel, then a channel")
            << "@bob"
            << "for bob only" << false << QStringList{"~Studio"} << "#general"
            << "@bob";
        QTest::newRow("channel, voice channel, then another channel")
            << "#general"
            << "for general" << false << QStringList{"~Studio"} << "#design"
            << "#general";
        QTest::newRow("channel, voice channel, then a DM")
            << "#general"
            << "for general" << false << QStringList{"~Studio"} << "@carol"
            << "#general";
        QTest::newRow("channel, another channel")
            << "#general"
            << "for general" << false << QStringList{"#design"} << "#design"
            << "#general";
        QTest::newRow("channel, DM, voice channel, another channel")
            << "#general"
            << "for general" << false << QStringList{"@bob", "~Studio"} << "#design"
            << "#general";
        QTest::newRow("text and a file, voice channel, then another channel")
            << "#general"
            << "see the plan" << true << QStringList{"~Studio"} << "#design"
            << "#general";
        // No text at all, so after the failure only the file can make the composer sendable again.
        QTest::newRow("a file alone, another channel")
            << "#general"
            << "" << true << QStringList{"#design"} << "#design"
            << "#general";
        QTest::newRow("channel, another server, then a DM")
            << "#general"
            << "for general" << false << QStringList{"&Borealis"} << "@carol"
            << "#general";
        QTest::newRow("DM with a file, a channel")
            << "@bob"
            << "plan attached" << true << QStringList{"#general"} << "#general"
            << "@bob";
    }
    void aFailedSendComesBackOnlyInItsOwnChat() {
        QFETCH(QString, from);
        QFETCH(QString, text);
        QFETCH(bool, withFile);
        QFETCH(QStringList, during);
        QFETCH(QString, after);
        QFETCH(QString, told);
        Targets f;
        f.makeShell(1280, 720);
        QVERIFY(f.waitForServer());
        // The chat the send starts from must open first, because the attachment and the held fault
        // both belong to it.
        QVERIFY(f.go(from));
        if (withFile) f.chat().addPendingAttachment(file("1"));
        // Registered before Return, so this send's post is the request the fault holds.
        f.holdFailing(f.postPath(from));
        ComposerTextField* field = f.composer()->textField();
        field->setFocus();
        // Typing the text and pressing Return sends the composer's contents.
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        // Files go up first; the post waits.
        QTRY_COMPARE(f.server.heldCount(), 1);
        // Every move must succeed while the post is still held.
        for (const QString& where : during) QVERIFY(f.go(where));
        // The held post now fails with 500.
        f.server.releaseHeld();
        QTRY_VERIFY(f.chat().lastSendFailure());
        f.settle();
        // Told at once, naming the chat (its mark and name one isolated unit in the sentence),
        // wherever the user is.
        QTRY_VERIFY2(f.note().contains(OutsideText::isolated(told)), qPrintable(f.note()));
        QVERIFY(f.go(after));
        // Nothing of it in the chat the user went to: Enter there posts nothing of it.
        QCOMPARE(f.composer()->textField()->toPlainText(), QString());
        QVERIFY(f.chat().pendingAttachments().isEmpty());
        QVERIFY(!f.composer()->canSend());
        // Back in its own chat the text and the file are there again.
        QVERIFY(f.go(from));
        // QTRY, because the restored text can arrive after the composer is shown.
        QTRY_COMPARE(f.composer()->textField()->toPlainText(), text);
        QCOMPARE(f.chat().pendingAttachments().size(), withFile ? 1 : 0);
        // canSend must be true here, even in the file-only row, where it comes from the restored
        // file alone.
        QVERIFY(f.composer()->canSend());
    }

    // Opening a chat puts the keys in its composer, so the first letters typed go there; a
    // dialog keeps them.
    void openingAChatPutsTheKeysInItsComposer_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("another channel") << "#design" << false;
        QTest::newRow("a conversation") << "@bob" << false;
        QTest::newRow("a channel while a dialog is open") << "#design" << true;
    }
    void openingAChatPutsTheKeysInItsComposer() {
        QFETCH(QString, where);
        QFETCH(bool, dialog);
        Targets f;
        f.makeShell(1280, 720);
        // The shell's window is made active, so focus checks have an active window to report on.
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(f.waitForServer());
        // QPointer tracks whether the dialog and line edit are still alive.
        QPointer<QDialog> open;
        QPointer<QLineEdit> typing;
        if (dialog) {
            open = new QDialog(f.window.get());
            typing = new QLineEdit(open);
            open->setModal(true);
            open->show();
            QApplication::setActiveWindow(open);
            typing->setFocus();
            // The modal dialog's line edit holds focus before the chat opens.
            QTRY_COMPARE(QApplication::focusWidget(), typing.data());
        }
        if (dialog) {
            // A hub event or a link can open it while the dialog is up.
            f.scope->serverProvider().selectChannel(f.design);
            QVERIFY(f.opened(false, f.design));
            // The focus stays in the dialog's line edit.
            QCOMPARE(QApplication::focusWidget(), typing.data());
            // The dialog rows end here, so their where value is not used.
            delete open.data();
            return;
        }
        QVERIFY(f.go(where));
        ComposerTextField* field = f.composer()->textField();
        // QTRY, because focus may reach the composer only after the chat has opened.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
        // Types into whatever has focus, not into field, so the check shows where keys really go.
        QTest::keyClicks(QApplication::focusWidget(), "hi");
        QCOMPARE(field->toPlainText(), QString("hi"));
    }
};

DUNAP_TEST_MAIN(TestShellChatTargets)
#include "tst_shell_chat_targets.moc"
