/*
 * Builds a community whose people, channels, role, voice rooms, invitation and invite link carry
 * the shared table's names, then opens the shell in English or Persian and saves renderings of the
 * shell, the code block, the channel dialog, direct messages, server settings and invitations.
 * NamesFixture's constructor fills the fake back-end model before any window exists. start then
 * sets the language, builds the shell and waits for the server, the chat refresh and the voice
 * participant lines, so every test calls start before it looks at widgets. englishIn scans a
 * Persian screen for labels and buttons written only in Latin letters. start returns nullptr on
 * any timeout, and every test checks that result with QVERIFY.
 */
#include <QUuid>

#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/server/screens/edit_channel_dialog.h"
#include "features/server/screens/server_invitations_dialog.h"
#include "features/server/screens/server_settings_dialog.h"
#include "features/server/state/server_provider.h"
#include "features/shell/screens/channel_sidebar.h"
#include "shell_fixture.h"
#include "support/animations.h"
#include "support/ink.h"
#include "support/outside_names.h"

// The names of the shared table (support/outside_names.h) on the screens that show them, in
// English and Persian: every saved rendering is checked for them reading in their own order.
namespace {

// A random UUID without braces, used as the id of the role, the invitation and the invite link.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The test community with the table's names for people, channels, a role, a voice room's
// people, an invitation and an invite link.
struct NamesFixture : ShellFixture {
    // Ids of the three users added below. invitedTo is the id of the emoji-named server that bob
    // invites the user to.
    QString persian, longName, override_;
    QString invitedTo;

    NamesFixture() {
        FakeBackendModel& model = server.model();
        // Renames the existing users in place and keeps their ids, so the voice states and
        // statuses below still point at them.
        model.user(bob)->username = OutsideNames::bang();
        model.user(carol)->username = OutsideNames::slash();
        model.user(dave)->username = OutsideNames::emoji();
        // Each added user gets its own phone number and email. Only the returned id is kept.
        persian =
            model.addUser(OutsideNames::persian(), "secret1", "09120000005", "n@example.com").id;
        longName =
            model.addUser(OutsideNames::longName(), "secret1", "09120000006", "l@example.com").id;
        override_ =
            model.addUser(OutsideNames::override_(), "secret1", "09120000007", "o@example.com").id;
        // Joins atlas first, because the role step below dereferences atlas->member(persian).
        for (const QString& id : {persian, longName, override_}) community().addMember(*atlas, id);

        // By id: a reference into the list would not survive the next channel.
        const QString general = atlas->defaultChannelId;
        atlas->channel(general)->name = OutsideNames::hash();
        community().addChannel(*atlas, OutsideNames::override_(), 1);
        community().addChannel(*atlas, OutsideNames::emoji(), 2);

        // A slash-named role at position 1, given to bob and to the Persian-named user. The
        // members tab then shows the role beside names in both scripts.
        FakeRole role;
        role.id = newId();
        role.name = OutsideNames::slash();
        role.position = 1;
        atlas->roles << role;
        atlas->member(bob)->roleIds << role.id;
        atlas->member(persian)->roleIds << role.id;

        // Studio holds four people, the emoji-named room one.
        QString studio, emojiRoom;
        // Studio is not added here, so it must already be in atlas. If either name is missing, its
        // id stays empty.
        for (const FakeChannel& c : atlas->channels) {
            if (c.name == QLatin1String("Studio")) studio = c.id;
            if (c.name == OutsideNames::emoji()) emojiRoom = c.id;
        }
        // Builds one voice-state object. The username is read from the model when the lambda is
        // called, so it carries the renamed usernames.
        const auto state = [&](const QString& channel, const QString& user) {
            return QJsonObject{{"userId", user},        {"username", model.user(user)->username},
                               {"serverId", atlas->id}, {"channelId", channel},
                               {"isMuted", false},      {"isDeafened", false},
                               {"isSpeaking", false}};
        };
        // Five states: bob, carol, persian and override_ in Studio, and dave in the emoji room.
        // This count of five is what start waits for in VoiceParticipantLine widgets.
        community().standingVoiceStates << state(studio, bob) << state(studio, carol)
                                        << state(studio, persian) << state(studio, override_)
                                        << state(emojiRoom, dave);
        // override_ is left out of this list, so it is the one member not marked online.
        for (const QString& id : {bob, carol, dave, persian, longName})
            community().standingStatuses.insert(id, QStringLiteral("online"));
        answerDemoVoiceStates();

        // The fenced js block renders as the widget named code_block that the tests wait for.
        // "JS", "const" and "bob!" come from this text, which is why codeBlockHeader exempts them.
        community().addMessage(general, false, bob,
                               QStringLiteral("The fix:\n```js\nconst name = \"bob!\";\n```"));
        community().addMessage(general, false, persian, QStringLiteral("سلام به همه"));

        // Bob's conversation gets one message. The next call only creates the Persian user's
        // conversation, with no messages; its return value is dropped.
        FakeConversation& talk = community().conversationBetween(userId, bob);
        community().addMessage(talk.id, true, bob, QStringLiteral("hi"));
        community().conversationBetween(userId, persian);

        // A second server owned by dave, named with the emoji name. Bob invites the user to it
        // below, and the invitations test waits for that invitation's card.
        FakeServer& other = community().addServer(dave, OutsideNames::emoji());
        invitedTo = other.id;
        community().invitations << FakeInvitation{newId(), other.id, bob, userId,
                                                  QDateTime::currentDateTimeUtc()};
        // The invite link on atlas. The serverSettings test waits for its server_invite_row.
        community().inviteLinks << FakeInviteLink{
            newId(), atlas->id, QStringLiteral("Ab3dE9"),       userId, true, std::nullopt,
            0,       false,     QDateTime::currentDateTimeUtc()};
    }

    // The language is set before makeShell, so the shell is built in it. The height is fixed at
    // 720. Each wait allows 10 seconds, and any timeout yields nullptr.
    AppShell* start(const QString& language, int width = 1280) {
        setLanguage(language);
        AppShell* s = makeShell(width, 720);
        if (!waitForServer()) return nullptr;
        sendDemoPresenceAndArrivals();
        if (!QTest::qWaitFor([&] { return !scope->chatProvider().isRefreshing(); }, 10000))
            return nullptr;
        // Five lines, one for each voice state set in the constructor.
        if (!QTest::qWaitFor([&] { return s->findChildren<VoiceParticipantLine*>().size() >= 5; },
                             10000))
            return nullptr;
        settle();
        return s;
    }
};

// The labels and buttons of `root` whose text has Latin letters and no Persian ones, other
// than those showing `data` (names, ids): in the Persian interface, untranslated texts.
QStringList englishIn(QWidget* root, const QStringList& data) {
    // Each hit is recorded as "objectName: text", so a failure message names the widget.
    QStringList found;
    const auto check = [&](QWidget* w, const QString& text) {
        // Skips widgets hidden relative to root and empty texts. An empty text must be skipped,
        // because every data entry contains the empty string and it would be exempted anyway.
        if (!w->isVisibleTo(root) || text.isEmpty()) return;
        bool latin = false, persian = false;
        // Persian letters belong to the Arabic script in QChar::script. That is why Script_Arabic
        // stands for Persian here.
        for (QChar c : text) {
            if (c.script() == QChar::Script_Latin) latin = true;
            if (c.script() == QChar::Script_Arabic) persian = true;
        }
        // Only texts that are all Latin count. A translated sentence that embeds a Latin name has
        // Arabic-script letters, so it passes.
        if (!latin || persian) return;
        // The match works both ways. A label "JS" equals a data entry, and a button reading "bob"
        // would pass because "bob!" contains it.
        for (const QString& d : data)
            if (text.contains(d) || d.contains(text)) return;
        found << w->objectName() + ": " + text;
    };
    // Only QLabel and QAbstractButton texts are checked. Other text widgets are not looked at.
    for (QLabel* label : root->findChildren<QLabel*>()) check(label, label->text());
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        check(button, button->text());
    return found;
}

// The shared data rows: one in English and one in Persian.
void addLanguages() {
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("fa") << "fa";
}

}  // namespace

class TestReadingOrder : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { ShellFixture::prepareApplication(); }
    // Closes any dialog a test left open before the next test starts.
    void cleanup() { ShellFixture::closeDialogs(); }

    // The sidebar with its channels and voice rooms, the member list, the channel's header,
    // its feed with a code block and the composer's hint.
    // Also in the window's smallest size, 900 by 600, with the member list over the chat.
    void shell_data() {
        // Three rows per language, six in all: full size, smallest, and smallest with the member
        // drawer open.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("members");  // the members button pressed
        for (const char* language : {"en", "fa"}) {
            QTest::addRow("%s", language) << language << QSize(1280, 720) << false;
            QTest::addRow("%s smallest", language) << language << QSize(900, 600) << false;
            QTest::addRow("%s smallest with members", language)
                << language << QSize(900, 600) << true;
        }
    }
    void shell() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(bool, members);
        NamesFixture f;
        // start builds the shell at the row's width only. The resize that follows also applies the
        // row's height, for example 600.
        AppShell* shell = f.start(language, size.width());
        QVERIFY(shell);
        f.resize(size.width(), size.height());
        // Waits for bob's code message to render before the shot.
        QTRY_VERIFY(shell->findChild<QWidget*>(QStringLiteral("code_block")));
        if (members) {
            shell->findChild<QAbstractButton*>(QStringLiteral("community_members_button"))->click();
            // Ends the drawer animation, so the open state and the rendering are final.
            finishAnimations(shell);
            QVERIFY(shell->isEndDrawerOpen());
        }
        // For example "reading_order_shell_fa_900x600_members", or
        // "reading_order_shell_en_1280x720" when members is false.
        ScopeFixture::saveShot(f.window.get(), QStringLiteral("reading_order_shell_%1_%2x%3%4")
                                                   .arg(language)
                                                   .arg(size.width())
                                                   .arg(size.height())
                                                   .arg(members ? "_members" : ""));
    }

    // The code block's header reads in the interface's language and direction: the language
    // at the start edge, the copy button at the end, its words from the tables; the code
    // itself stays left to right.
    void codeBlockHeader_data() { addLanguages(); }
    void codeBlockHeader() {
        QFETCH(QString, language);
        NamesFixture f;
        AppShell* shell = f.start(language);
        QVERIFY(shell);
        QWidget* block = nullptr;
        // The doubled parentheses assign block inside the retried condition, so block holds the
        // widget once it is found.
        QTRY_VERIFY((block = shell->findChild<QWidget*>(QStringLiteral("code_block"))));
        f.settle();
        auto* label = block->findChild<QLabel*>(QStringLiteral("code_block_language"));
        auto* copy = block->findChild<QAbstractButton*>(QStringLiteral("code_block_copy"));
        QVERIFY(label && copy);
        QCOMPARE(copy->text(), f.l10n().t("common.copy"));
        // Takes the left of each widget's inkSpan, mapped into shell coordinates, so the
        // comparison uses where the text is drawn and not the widget's frame.
        const int labelX = label->mapTo(shell, QPoint(inkSpan(label).left, 0)).x();
        const int copyX = copy->mapTo(shell, QPoint(inkSpan(copy).left, 0)).x();
        // Right to left in Persian: for example, labelX 700 and copyX 200 pass for fa and fail for
        // en.
        QVERIFY2(language == "fa" ? labelX > copyX : labelX < copyX,
                 qPrintable(QString("label at %1, copy at %2").arg(labelX).arg(copyX)));
        if (language == "fa") QVERIFY(englishIn(block, {"JS", "const", "bob!"}).isEmpty());
        // Every QTextEdit inside the block, which holds the code, must stay left to right even in
        // the Persian interface.
        for (QWidget* w : block->findChildren<QWidget*>())
            if (w->inherits("QTextEdit")) QCOMPARE(w->layoutDirection(), Qt::LeftToRight);
    }

    // Every text of the channel dialog is translated in Persian.
    void channelDialogIsPersian() {
        NamesFixture f;
        QVERIFY(f.start("fa"));
        const ServerDetailPtr detail = f.scope->serverProvider().currentServer();
        // Opens the first channel of the current server on its overview tab, parented to the test
        // window.
        auto* dialog =
            new EditChannelDialog(*f.scope, detail->channels.first(),
                                  EditChannelDialog::overviewTab, detail, f.window.get());
        // Calls QWidget's show directly, not any show that EditChannelDialog declares.
        dialog->QWidget::show();
        f.settle();
        const QString channel = detail->channels.first().name;
        // The channel's name and id are data, not interface text, so they are exempt.
        const QStringList english = englishIn(dialog, {channel, detail->channels.first().id});
        QVERIFY2(english.isEmpty(), qPrintable(english.join('\n')));
        ScopeFixture::saveShot(dialog, QStringLiteral("reading_order_edit_channel_fa"));
        dialog->close();
    }

    void directMessages_data() { addLanguages(); }
    void directMessages() {
        QFETCH(QString, language);
        NamesFixture f;
        AppShell* shell = f.start(language);
        QVERIFY(shell);
        shell->setViewKind(AppViewKind::directMessages);
        DirectMessageProvider& dms = f.scope->directMessageProvider();
        QTRY_VERIFY(!dms.conversations().isEmpty());
        // Opens only the conversation with bob. The conversation with the Persian user stays in
        // the list unopened.
        for (const DirectConversationSummaryDto& c : dms.conversations())
            if (c.partner.userId == f.bob) dms.selectConversation(c);
        // The selected conversation loads through the chat provider, so the shot waits for that
        // refresh to end.
        QTRY_VERIFY(!f.scope->chatProvider().isRefreshing());
        f.settle();
        ScopeFixture::saveShot(f.window.get(), QStringLiteral("reading_order_dm_") + language);
    }

    // The members tab (names, nicknames, roles) and the invite links.
    void serverSettings_data() { addLanguages(); }
    void serverSettings() {
        QFETCH(QString, language);
        NamesFixture f;
        QVERIFY(f.start(language));
        // Opened on the current server, which is atlas after start.
        ServerSettingsDialog* settings = ServerSettingsDialog::open(
            *f.scope, f.scope->serverProvider().currentServer(), f.window.get());
        settings->selectTab(ServerSettingsDialog::membersTab);
        f.settle();
        ScopeFixture::saveShot(settings,
                               QStringLiteral("reading_order_settings_members_") + language);
        settings->selectTab(ServerSettingsDialog::invitesTab);
        // The invites tab fills later, so the shot waits for the fixture's invite link row.
        QTRY_VERIFY(settings->findChild<QWidget*>(QStringLiteral("server_invite_row")));
        f.settle();
        ScopeFixture::saveShot(settings,
                               QStringLiteral("reading_order_settings_invites_") + language);
    }

    void invitations_data() { addLanguages(); }
    void invitations() {
        QFETCH(QString, language);
        NamesFixture f;
        QVERIFY(f.start(language));
        ServerInvitationsDialog* dialog = ServerInvitationsDialog::open(*f.scope, f.window.get());
        // Waits for the card of bob's invitation to the emoji-named server.
        QTRY_VERIFY(dialog->findChild<QWidget*>(QStringLiteral("invitation_card")));
        f.settle();
        ScopeFixture::saveShot(dialog, QStringLiteral("reading_order_invitations_") + language);
    }
};

QTEST_MAIN(TestReadingOrder)
#include "tst_reading_order.moc"
