/*
 * Qt Test checks for the channel context menu, the edit-channel dialog and the delete
 * confirmation, run against the fake back-end through DialogsFixture. Each test function builds
 * its own fixture and a Community, a server with two roles and two channels, and then drives the
 * widgets by object name. It checks the outcome through the requests the fake server recorded, the
 * floating note, the clipboard, the fake's stored records and the inked pixels of rendered
 * widgets. Slots ending in _data supply rows that the slot of the same name reads with QFETCH.
 * Dialog tasks run through runTask when the test waits for them, or through startDetached when
 * they stay open. QTRY_ macros and QPointer then wait for the widgets to show or be deleted.
 */
#include <QCheckBox>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QVariantAnimation>

#include "app/features/server/dialogs/dialogs_fixture.h"
#include "core/constants/api_constants.h"
#include "core/localization/app_localizations.h"
#include "core/utils/async.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "features/server/screens/channel_context_menu.h"
#include "features/server/screens/delete_channel_confirm_dialog.h"
#include "features/server/screens/edit_channel_dialog.h"
#include "features/server/screens/invite_member_dialog.h"
#include "support/animations.h"
#include "support/ink.h"

using Facts = ChannelContextMenu::Facts;
// QTest::addColumn<Facts> and QFETCH keep each row in a QVariant, so Facts has to be a registered
// metatype or the menuEntries data column does not compile.
Q_DECLARE_METATYPE(Facts)

namespace {
// Flattens menu entries into their values joined by spaces, with "-" for each separator. For
// example mute, separator, copyLink, copyId gives "mute - copyLink copyId", so the expected
// strings check order and separators as well as which entries appear.
QString values(const QList<DunapPopupMenu::Entry>& entries) {
    QStringList list;
    for (const auto& e : entries) list << (e.isSeparator() ? QStringLiteral("-") : e.value);
    return list.join(' ');
}

// A server owned by alice with two roles and one text and one voice channel.
struct Community {
    // Reference to the fixture that owns the scope and window, so a Community must not outlive the
    // DialogsFixture it was built from.
    DialogsFixture& f;
    // Points at the fake server record that addServer returned; tests change its channels directly
    // and read them back after requests.
    FakeServer* server;
    // The channels are taken by position, the first as text and the second as voice, so a new fake
    // server must start with those two channels in that order.
    QString text, voice, mods, guests;
    // The selected server as loaded through the provider; tests reassign it with select after
    // changing the fake, so the dialogs read the new record.
    ServerDetailPtr detail;

    // The roles are added to the fake before select loads the server, so the loaded detail carries
    // them. The guests colour is deliberately not hex, so tickRules can check that its dot falls
    // back to the accent colour.
    explicit Community(DialogsFixture& fixture) : f(fixture) {
        server = &f.addServer("Dunap");
        FakeRole mod;
        mod.id = "role-mods";
        mod.name = "Mods";
        mod.color = "#22C55E";
        FakeRole guest;
        guest.id = "role-guests";
        guest.name = "Guests";
        guest.color = "not a colour";
        server->roles << mod << guest;
        mods = mod.id;
        guests = guest.id;
        text = server->channels[0].id;
        voice = server->channels[1].id;
        detail = f.select(server->id);
    }
    // Linear search of the loaded channels by id; an unknown id gives a default-constructed
    // ServerChannelDto.
    ServerChannelDto channel(const QString& id) const {
        for (const auto& c : detail->channels)
            if (c.id == id) return c;
        return {};
    }
    // The show task waits while the dialog is open, so it is started detached and the dialog is
    // then found as a child of the window. The QPointer turns null once the dialog is deleted,
    // which tests use after a save to see that it closed. A missing dialog comes back null.
    QPointer<EditChannelDialog> edit(const QString& id, int tab = EditChannelDialog::overviewTab) {
        startDetached(EditChannelDialog::show(*f.scope, f.window.get(), channel(id), tab, detail));
        QPointer<EditChannelDialog> dialog = f.window->findChild<EditChannelDialog*>();
        if (dialog && !QTest::qWaitForWindowExposed(dialog)) qWarning("edit dialog not exposed");
        return dialog;
    }
    // Dereferences the fake's channel without a check, so it is used only while the channel still
    // exists in the fake.
    FakeChannel& fake(const QString& id) { return *server->channel(id); }
};

// Finds the row widget named "edit_channel_role_<roleId>", then the checkbox inside it named by
// which, "role_view" or "role_write".
QCheckBox* box(QWidget* dialog, const QString& roleId, const char* which) {
    return part<QWidget>(dialog, "edit_channel_role_" + roleId)->findChild<QCheckBox*>(which);
}
}  // namespace

class TestChannelDialogs : public QObject {
    Q_OBJECT
  private slots:
    // Fonts and the dark theme are applied once for the run, before any fixture; the pixel checks
    // of the tab highlight depend on the theme's colours.
    void initTestCase() { DialogsFixture::setUpApplication(); }
    // Runs before every test function, so each one starts left-to-right whatever direction the one
    // before it left.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    // The Facts fields go in this order: unread, muted, voice, connected, manage, invite. In
    // "voice connected, invite only", voice and connected give leaveVoice instead of joinVoice,
    // invite adds invite, and manage being false leaves out edit, permissions and delete.
    void menuEntries_data() {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<QString>("entries");
        // unread, muted, voice, connected, manage, invite
        QTest::newRow("text, no rights")
            << Facts{false, false, false, false, false, false} << "mute - copyLink copyId";
        QTest::newRow("unread text, manage")
            << Facts{true, false, false, false, true, false}
            << "markAsRead - mute - edit permissions - copyLink copyId - delete";
        QTest::newRow("voice connected, invite only")
            << Facts{false, false, true, true, false, true}
            << "mute leaveVoice invite - copyLink copyId";
        QTest::newRow("voice not connected, manage and invite")
            << Facts{false, true, true, false, true, true}
            << "mute joinVoice invite - edit permissions - copyLink copyId - delete";
    }
    // Checks the flattened values first, then the label of the mute entry; every row contains
    // "mute", so the iterator from find_if is never the end.
    void menuEntries() {
        QFETCH(Facts, facts);
        QFETCH(QString, entries);
        DialogsFixture f;
        const auto list = ChannelContextMenu::entries(facts, f.l10n());
        QCOMPARE(values(list), entries);
        const auto mute =
            std::find_if(list.begin(), list.end(), [](const auto& e) { return e.value == "mute"; });
        // The label follows the muted fact. The row "voice not connected, manage and invite" is
        // muted, so it expects "Unmute channel".
        QCOMPARE(mute->text, QString(facts.muted ? "Unmute channel" : "Mute channel"));
    }

    // Manage counts creating channels; invite counts managing the server.
    void menuRights_data() {
        // Names the single permission that the row grants, or empty for none.
        QTest::addColumn<QString>("right");
        QTest::addColumn<bool>("manage");
        QTest::addColumn<bool>("invite");
        QTest::newRow("invite only") << "invite" << false << true;
        QTest::newRow("create channel only") << "create" << true << false;
        QTest::newRow("manage server") << "manageServer" << true << true;
        QTest::newRow("nothing") << "" << false << false;
    }
    // Copies the loaded detail and replaces its permissions, so factsFor sees only the granted
    // right. It also checks that the voice fact comes from the channel itself: false for the text
    // channel, true for the voice one.
    void menuRights() {
        QFETCH(QString, right);
        QFETCH(bool, manage);
        QFETCH(bool, invite);
        DialogsFixture f;
        Community c(f);
        ServerDetailDto d = *c.detail;
        // Starting from a default-constructed permissions record leaves every flag false except
        // the one that the next lines set from the row.
        d.permissions = ServerPermissionsDto{};
        d.permissions.canInviteMembers = right == "invite";
        d.permissions.canCreateChannel = right == "create";
        d.permissions.canManageServer = right == "manageServer";
        const Facts facts = ChannelContextMenu::factsFor(*f.scope, c.channel(c.text), d);
        QCOMPARE(facts.manage, manage);
        QCOMPARE(facts.invite, invite);
        QVERIFY(!facts.voice);
        QVERIFY(ChannelContextMenu::factsFor(*f.scope, c.channel(c.voice), d).voice);
    }

    // Opens the menu at a point of the window, clicks an entry and waits for its effect. The menu
    // closes after the choice, and a null parent makes show return no menu.
    void menuOpensAtThePointerAndRunsTheChoice() {
        DialogsFixture f;
        Community c(f);
        // One unread message makes the menu offer markAsRead, which is listed only for an unread
        // channel.
        f.servers().incrementUnread(c.text);
        QPointer<DunapPopupMenu> menu =
            ChannelContextMenu::show(*f.scope, f.window.get(), c.channel(c.text),
                                     f.window->mapToGlobal(QPoint(50, 60)), c.detail);
        QVERIFY(menu);
        QVERIFY(menu->isVisible());
        QVERIFY(menu->row("markAsRead"));
        QTest::mouseClick(menu->row("markAsRead"), Qt::LeftButton);
        // The action completes asynchronously after the click, so the count is polled until it
        // reaches zero.
        QTRY_COMPARE(f.servers().getUnreadCount(c.text), 0);
        // The QPointer turns null once the menu deletes itself after the choice.
        QTRY_VERIFY(!menu);
        // No context, no menu.
        QVERIFY(!ChannelContextMenu::show(*f.scope, nullptr, c.channel(c.text), {}, c.detail));
    }

    void muteAndCopyActions_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("clipboard");  // "link", "id" or empty
        // clipboard is empty for the mute row, so neither clipboard branch runs and only the note
        // is checked.
        QTest::newRow("mute") << "mute"
                              << "Channel muted"
                              << "";
        QTest::newRow("copy link") << "copyLink"
                                   << "Channel link copied"
                                   << "link";
        QTest::newRow("copy id") << "copyId"
                                 << "Channel ID copied"
                                 << "id";
    }
    void muteAndCopyActions() {
        QFETCH(QString, value);
        QFETCH(QString, note);
        QFETCH(QString, clipboard);
        DialogsFixture f;
        Community c(f);
        // Clearing first means a text left on the clipboard by another test cannot satisfy the
        // checks.
        QGuiApplication::clipboard()->clear();
        // runTask returns after the action finishes, so the note and the clipboard can be read
        // right away.
        runTask(ChannelContextMenu::_handleAction(*f.scope, f.window.get(), value,
                                                  c.channel(c.text), c.detail));
        QCOMPARE(DunapFloatingNote::current(f.window.get())->text(), note);
        if (clipboard == "link") {
            const QString link = QGuiApplication::clipboard()->text();
            // The link is the web app base URL followed by "/channels/<serverId>/<channelId>".
            QVERIFY(link.startsWith(ApiConstants::webAppBaseUrl));
            QVERIFY(link.endsWith("/channels/" + c.server->id + "/" + c.text));
        } else if (clipboard == "id") {
            QCOMPARE(QGuiApplication::clipboard()->text(), c.text);
        }
        // Mute toggles: a second run of the same action unmutes and shows a different note.
        if (value == "mute") {
            QVERIFY(f.servers().isChannelMuted(c.text));
            runTask(ChannelContextMenu::_handleAction(*f.scope, f.window.get(), value,
                                                      c.channel(c.text), c.detail));
            QVERIFY(!f.servers().isChannelMuted(c.text));
            QCOMPARE(DunapFloatingNote::current(f.window.get())->text(),
                     QString("Channel unmuted"));
        }
    }

    void menuOpensTheDialogs_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("dialog");
        // -1 marks dialogs without tabs, for which the selected tab is not checked.
        QTest::addColumn<int>("tab");
        QTest::newRow("edit") << "edit"
                              << "EditChannelDialog" << 0;
        QTest::newRow("permissions") << "permissions"
                                     << "EditChannelDialog" << 1;
        QTest::newRow("invite") << "invite"
                                << "InviteMemberDialog" << -1;
        QTest::newRow("delete") << "delete"
                                << "DeleteChannelConfirmDialog" << -1;
    }
    void menuOpensTheDialogs() {
        QFETCH(QString, value);
        QFETCH(QString, dialog);
        QFETCH(int, tab);
        DialogsFixture f;
        Community c(f);
        // These actions open a dialog and wait on it, so they are started detached and the test
        // goes on while the dialog is open.
        startDetached(ChannelContextMenu::_handleAction(*f.scope, f.window.get(), value,
                                                        c.channel(c.text), c.detail));
        QPointer<QDialog> opened;
        // findChild with a name matches the object name, which these rows give as the dialog's
        // class name; the assignment sits inside the retry so each poll looks again.
        QTRY_VERIFY((opened = f.window->findChild<QDialog*>(dialog)) && opened->isVisible());
        if (tab >= 0) {
            // Only the edit rows have a tab of 0 or more, so the cast always applies to an
            // EditChannelDialog.
            QCOMPARE(static_cast<EditChannelDialog*>(opened.data())->selectedTab(), tab);
            // Tab 1 must show the permissions page and tab 0 the overview page.
            QCOMPARE(
                part<QWidget>(opened, tab ? "edit_channel_permissions" : "edit_channel_overview")
                    ->isVisible(),
                true);
        }
        opened->reject();
        // After rejecting, the dialog may be deleted or only hidden, and both count as closed.
        QTRY_VERIFY(!opened || !opened->isVisible());
    }

    // Joining from the menu makes the voice channel active and leads to exactly one LiveKit token
    // request; the request may come after the action returns, hence the polling.
    void joinFromTheMenuOpensTheChannel() {
        DialogsFixture f;
        Community c(f);
        runTask(ChannelContextMenu::_handleAction(*f.scope, f.window.get(), "joinVoice",
                                                  c.channel(c.voice), c.detail));
        QCOMPARE(f.servers().activeChannelId(), std::optional<QString>(c.voice));
        QTRY_COMPARE(f.server.requestCount("POST", "/api/livekit/token"), 1);
    }

    // What a save sends: the update always, the permissions only when they changed.
    void saveRequests_data() {
        // Steps are space-separated clicks on the permissions tab: "private" or "public" toggle
        // the switch, and "view-", "write-" and "unview-" tick a role's boxes.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QJsonObject>("update");
        QTest::addColumn<QJsonObject>("permissions");  // empty: not sent
        // An empty array for the role lists that a private channel with no ticked roles sends.
        const QJsonArray none;
        // The name typed is always "  renamed " and the update carries it trimmed. A topic of
        // spaces is left out, and " News " is sent as "News".
        QTest::newRow("rename only") << ""
                                     << "" << QJsonObject{{"name", "renamed"}} << QJsonObject();
        QTest::newRow("topic of spaces")
            << ""
            << "   " << QJsonObject{{"name", "renamed"}} << QJsonObject();
        QTest::newRow("topic") << ""
                               << " News " << QJsonObject{{"name", "renamed"}, {"topic", "News"}}
                               << QJsonObject();
        QTest::newRow("private, no roles")
            << "private"
            << "" << QJsonObject{{"name", "renamed"}}
            << QJsonObject{{"isPublic", false}, {"readerRoleIds", none}, {"writerRoleIds", none}};
        // Ticking write also ticks view, so both lists hold role-mods. Switching back to public
        // keeps the ticked roles in the request.
        QTest::newRow("write ticked, switched back to public")
            << "private write-mods public"
            << "" << QJsonObject{{"name", "renamed"}}
            << QJsonObject{{"isPublic", true},
                           {"readerRoleIds", QJsonArray{"role-mods"}},
                           {"writerRoleIds", QJsonArray{"role-mods"}}};
        // Ticking and unticking returns to the stored state, so no permissions request is sent at
        // all.
        QTest::newRow("ticked and unticked again")
            << "private view-mods unview-mods public"
            << "" << QJsonObject{{"name", "renamed"}} << QJsonObject();
    }
    void saveRequests() {
        QFETCH(QString, steps);
        QFETCH(QString, topic);
        QFETCH(QJsonObject, update);
        QFETCH(QJsonObject, permissions);
        DialogsFixture f;
        Community c(f);
        QPointer<EditChannelDialog> dialog = c.edit(c.text);
        QVERIFY(dialog);
        // Spaces around the name check that the save trims it before sending.
        part<QLineEdit>(dialog, "edit_channel_name")->setText("  renamed ");
        part<QPlainTextEdit>(dialog, "edit_channel_topic")->setPlainText(topic);
        // The role boxes live on the permissions tab, and mouse clicks need them shown.
        dialog->selectTab(EditChannelDialog::permissionsTab);
        // mid drops the step's prefix. "write-mods" gives "mods", so the row looked up is
        // "role-mods".
        for (const QString& step : steps.split(' ', Qt::SkipEmptyParts)) {
            if (step == "private" || step == "public")
                QTest::mouseClick(part<QWidget>(dialog, "edit_channel_private_switch"),
                                  Qt::LeftButton);
            else if (step.startsWith("write-"))
                QTest::mouseClick(box(dialog, "role-" + step.mid(6), "role_write"), Qt::LeftButton);
            else if (step.startsWith("view-"))
                QTest::mouseClick(box(dialog, "role-" + step.mid(5), "role_view"), Qt::LeftButton);
            else if (step.startsWith("unview-"))
                QTest::mouseClick(box(dialog, "role-" + step.mid(7), "role_view"), Qt::LeftButton);
        }
        QTest::mouseClick(part<QPushButton>(dialog, "edit_channel_save"), Qt::LeftButton);
        // The dialog deletes itself after a save that succeeds, which turns the QPointer null.
        QTRY_VERIFY(!dialog);
        // The fake server counts and records requests by route template, with the placeholders,
        // not the concrete ids.
        const QString route = "/api/servers/{serverId}/channels/{channelId}";
        QCOMPARE(f.server.requestCount("PUT", route), 1);
        QCOMPARE(f.lastBody("PUT", route), update);
        // The permissions request is expected exactly once when the row gives a body, and never
        // when it is empty.
        QCOMPARE(f.server.requestCount("PUT", route + "/permissions"),
                 permissions.isEmpty() ? 0 : 1);
        if (!permissions.isEmpty())
            QCOMPARE(f.lastBody("PUT", route + "/permissions"), permissions);
        // The note wraps the new name, with its leading "#", in OutsideText::isolated and adds "
        // updated".
        QCOMPARE(DunapFloatingNote::current(f.window.get())->text(),
                 OutsideText::isolated("#renamed") + " updated");
    }

    // A stored private channel opens as it is, and a rename leaves its grants alone.
    void startsFromTheStoredPermissions() {
        DialogsFixture f;
        Community c(f);
        // A reference to the fake's channel, changed before the server is reloaded and read again
        // after the save.
        FakeChannel& stored = c.fake(c.text);
        stored.isPublic = false;
        stored.readerRoleIds = {c.guests};
        stored.writerRoleIds = {c.mods};
        // The dialog reads c.detail, so the server must be selected again for the stored grants to
        // reach it.
        c.detail = f.select(c.server->id);  // reloaded: the record carries them
        QPointer<EditChannelDialog> dialog = c.edit(c.text, EditChannelDialog::permissionsTab);
        QVERIFY(dialog->isPrivate());
        QVERIFY(part<DunapToggleSwitch>(dialog, "edit_channel_private_switch")->isChecked());
        // The mods role is only a writer in the store, but it is listed as a reader too, after
        // guests, because write implies view.
        QCOMPARE(dialog->readerRoleIds(), QStringList({c.guests, c.mods}));
        QCOMPARE(dialog->writerRoleIds(), QStringList({c.mods}));
        QVERIFY(box(dialog, c.mods, "role_view")->isChecked());
        part<QLineEdit>(dialog, "edit_channel_name")->setText("renamed");
        QTest::mouseClick(part<QPushButton>(dialog, "edit_channel_save"), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        // Only the name changed, so no permissions request is sent and the stored grants stay as
        // they were.
        QCOMPARE(f.server.requestCount("PUT",
                                       "/api/servers/{serverId}/channels/{channelId}/permissions"),
                 0);
        QVERIFY(!stored.isPublic);
        QCOMPARE(stored.writerRoleIds, QStringList({c.mods}));
    }

    // Saved permissions are there when the editor opens again.
    void savedPermissionsComeBack() {
        DialogsFixture f;
        Community c(f);
        // setPrivate and setWrite set the state directly rather than through clicks.
        QPointer<EditChannelDialog> dialog = c.edit(c.voice, EditChannelDialog::permissionsTab);
        dialog->setPrivate(true);
        dialog->setWrite(c.mods, true);
        QTest::mouseClick(part<QPushButton>(dialog, "edit_channel_save"), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        // The save reached the fake store.
        QCOMPARE(c.fake(c.voice).writerRoleIds, QStringList({c.mods}));
        // Reopening reads c.detail again, so this passes only if the save updated the record that
        // detail points to.
        QPointer<EditChannelDialog> again = c.edit(c.voice, EditChannelDialog::permissionsTab);
        QVERIFY(again->isPrivate());
        QCOMPARE(again->writerRoleIds(), QStringList({c.mods}));
        // A voice channel speaks rather than writes.
        QCOMPARE(box(again, c.mods, "role_write")->text(), QString("Speak"));
        again->reject();
    }

    // Checks how the view and write boxes depend on each other for a role, and that the roles list
    // shows only while the channel is private.
    void tickRules() {
        DialogsFixture f;
        Community c(f);
        QPointer<EditChannelDialog> dialog = c.edit(c.text, EditChannelDialog::permissionsTab);
        dialog->setPrivate(true);
        // On a text channel the write box reads "Write"; savedPermissionsComeBack shows that a
        // voice channel reads "Speak".
        QCOMPARE(box(dialog, c.mods, "role_write")->text(), QString("Write"));
        QTest::mouseClick(box(dialog, c.mods, "role_write"), Qt::LeftButton);
        QVERIFY(box(dialog, c.mods, "role_view")->isChecked());  // write implies view
        QTest::mouseClick(box(dialog, c.mods, "role_write"), Qt::LeftButton);
        QVERIFY(box(dialog, c.mods, "role_view")->isChecked());  // unticking write keeps view
        QVERIFY(!box(dialog, c.mods, "role_write")->isChecked());
        QTest::mouseClick(box(dialog, c.mods, "role_write"), Qt::LeftButton);
        // Write is ticked again here, so unticking view must also clear write, which leaves both
        // lists empty.
        QTest::mouseClick(box(dialog, c.mods, "role_view"), Qt::LeftButton);
        QVERIFY(!box(dialog, c.mods, "role_write")->isChecked());  // no view, no write
        QCOMPARE(dialog->readerRoleIds(), QStringList());
        QCOMPARE(dialog->writerRoleIds(), QStringList());
        // The roles show only while the channel is private; colours fall back to the accent.
        const auto* dot =
            part<QWidget>(dialog, "edit_channel_role_" + c.guests)->findChild<QLabel*>("role_dot");
        // The guests role was given the colour text "not a colour", so its dot shows the accent
        // colour.
        QCOMPARE(dot->property("roleColor").value<QColor>(), QColor(0x66, 0xE3, 0xCD));
        dialog->setPrivate(false);
        // Switching back to public hides the whole roles area.
        QVERIFY(!part<QWidget>(dialog, "edit_channel_roles")->isVisible());
        dialog->reject();
    }

    // Choosing a tab moves the highlight over 160 ms: half way, the new tab is neither plain
    // nor lit; at the end it is lit as the old one was, and the old one is plain.
    void theTabHighlightMovesOver160Ms() {
        DialogsFixture f;
        Community c(f);
        QPointer<EditChannelDialog> dialog = c.edit(c.text);
        auto* overview = part<QPushButton>(dialog, "edit_channel_tab_0");
        auto* permissions = part<QPushButton>(dialog, "edit_channel_tab_1");
        // Samples one pixel 10 px in from the tab's left edge, half way down, of the tab as
        // rendered.
        const auto fill = [](QWidget* tab) {
            return tab->grab().toImage().pixelColor(10, tab->height() / 2);
        };
        const QColor lit = fill(overview);
        const QColor plain = fill(permissions);
        QVERIFY(lit != plain);
        QTest::mouseClick(permissions, Qt::LeftButton);
        QCOMPARE(dialog->selectedTab(), int(EditChannelDialog::permissionsTab));
        // The highlight fade is a QVariantAnimation child of each tab button.
        auto* fade = permissions->findChild<QVariantAnimation*>();
        QVERIFY(fade);
        QCOMPARE(fade->duration(), 160);
        QCOMPARE(fade->state(), QAbstractAnimation::Running);
        // 80 ms is half of the 160 ms duration, so the fill must lie between the plain and the lit
        // colour.
        fade->setCurrentTime(80);
        const QColor halfway = fill(permissions);
        QVERIFY2(halfway != lit && halfway != plain, qPrintable(halfway.name(QColor::HexArgb)));
        // Jumps every running animation in the dialog to its end, after which both fades have
        // stopped.
        finishAnimations(dialog);
        QCOMPARE(fade->state(), QAbstractAnimation::Stopped);
        QCOMPARE(overview->findChild<QVariantAnimation*>()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(fill(permissions), lit);
        QCOMPARE(fill(overview), plain);
        dialog->reject();
    }

    // A role's name stands beside its dot in both languages, also a Latin name in Persian
    // (which would otherwise align by its own direction, at the row's far end).
    void aRoleNameStandsBesideItsDot_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void aRoleNameStandsBesideItsDot() {
        QFETCH(QString, language);
        DialogsFixture f;
        // The language is set before the Community is built, so the dialog is created in it.
        f.setLanguage(language);
        Community c(f);
        QPointer<EditChannelDialog> dialog = c.edit(c.text, EditChannelDialog::permissionsTab);
        dialog->setPrivate(true);
        // Lets layout and direction changes finish before the widgets are measured.
        DialogsFixture::settle();
        for (const auto& [role, roleName] :
             {std::pair(c.mods, QString("Mods")), std::pair(c.guests, QString("Guests"))}) {
            auto* row = part<QWidget>(dialog, "edit_channel_role_" + role);
            const QWidget* dot = row->findChild<QLabel*>("role_dot");
            const QLabel* name = nullptr;
            // The name label has no object name of its own, so it is found by its text.
            for (const QLabel* label : row->findChildren<QLabel*>())
                if (label->text() == roleName) name = label;
            QVERIFY(dot && name);
            // The gap between the inked pixels of the dot and of the name must be between 0 and 16
            // px; a negative value fails.
            const int gap = inkGap(dot, name);
            QVERIFY2(gap >= 0 && gap <= 16, qPrintable(QString("%1: %2 px").arg(role).arg(gap)));
        }
        dialog->reject();
    }

    // The channel's Latin name under the title and a Persian topic stand at the start edge
    // of the interface in both languages, not where their own direction would put them.
    void headerNameAndTopicStandAtTheStartEdge_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void headerNameAndTopicStandAtTheStartEdge() {
        QFETCH(QString, language);
        DialogsFixture f;
        f.setLanguage(language);
        Community c(f);
        ServerChannelDto channel = c.channel(c.text);
        // A Persian topic on a copy of the record, so the dialog is shown directly from that copy
        // rather than through c.edit.
        channel.topic = QString::fromUtf8("گفتگوی روزانه");
        startDetached(EditChannelDialog::show(*f.scope, f.window.get(), channel,
                                              EditChannelDialog::overviewTab, c.detail));
        QPointer<EditChannelDialog> dialog = f.window->findChild<EditChannelDialog*>();
        QVERIFY(dialog && QTest::qWaitForWindowExposed(dialog));
        DialogsFixture::settle();
        const bool rtl = language == "fa";
        const auto* subtitle = part<QLabel>(dialog, "edit_channel_subtitle");
        QLabel* title = nullptr;
        // The title is the label whose dynamic property "role" is "dialogTitle".
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->property("role").toString() == "dialogTitle") title = label;
        QVERIFY(title && subtitle);
        const QWidget* window = dialog->window();
        // Maps the left and right inked columns of a widget into window coordinates, so labels in
        // different parents can be compared.
        const auto edges = [window](const QWidget* w) {
            const InkSpan ink = inkSpan(w);
            return std::pair(w->mapTo(window, QPoint(ink.left, 0)).x(),
                             w->mapTo(window, QPoint(ink.right, 0)).x());
        };
        const auto [titleLeft, titleRight] = edges(title);
        const auto [nameLeft, nameRight] = edges(subtitle);
        // English compares left ink edges and Persian right ones. A title ending at x 500 and a
        // name ending at 497 give an offset of 3, within the 6 px allowed.
        const int offset = rtl ? titleRight - nameRight : nameLeft - titleLeft;
        QVERIFY2(std::abs(offset) <= 6,
                 qPrintable(QString("name %1 px from the title's edge").arg(offset)));
        auto* topic = part<QPlainTextEdit>(dialog, "edit_channel_topic");
        const InkSpan ink = inkSpan(topic->viewport());
        QVERIFY(!ink.isEmpty());
        // Right-to-left measures from the viewport's last column. A width of 400 with ink ending
        // at 390 gives 400 - 1 - 390 = 9 px, within 12.
        const int fromStart = rtl ? topic->viewport()->width() - 1 - ink.right : ink.left;
        QVERIFY2(fromStart <= 12,
                 qPrintable(QString("topic %1 px from its start edge").arg(fromStart)));
        dialog->reject();
    }

    void roleColourRule_data() {
        QTest::addColumn<QString>("text");
        // everyHash decides whether every leading "#" is dropped or only the first. "##22C55E"
        // reads as hex with true, and with false it gives the fallback.
        QTest::addColumn<bool>("everyHash");
        QTest::addColumn<QColor>("colour");
        const QColor fallback(1, 2, 3);
        QTest::newRow("grey-blue") << "#94a3b8" << true << QColor(0x94, 0xA3, 0xB8);
        QTest::newRow("not hex") << "blue" << true << fallback;
        QTest::newRow("two hashes, every one") << "##22C55E" << true << QColor(0x22, 0xC5, 0x5E);
        QTest::newRow("two hashes, the first") << "##22C55E" << false << fallback;
        // No digits: the colour of a role the server sent none for, never a transparent one.
        const QColor standard(0x94, 0xA3, 0xB8);
        // Empty text or a hash alone gives the standard grey-blue, not the fallback that the
        // caller passes.
        QTest::newRow("empty") << "" << false << standard;
        QTest::newRow("empty, every hash") << "" << true << standard;
        QTest::newRow("a hash alone") << "#" << false << standard;
    }
    void roleColourRule() {
        QFETCH(QString, text);
        QFETCH(bool, everyHash);
        QFETCH(QColor, colour);
        // rgba is compared so that the alpha counts too, ruling out a transparent colour with the
        // right channels.
        QCOMPARE(DialogParts::roleColor(text, everyHash, QColor(1, 2, 3)).rgba(), colour.rgba());
    }

    void noRolesText() {
        DialogsFixture f;
        Community c(f);
        // The roles are cleared in the loaded record before the dialog opens, so it is built with
        // none.
        c.detail->roles.clear();
        QPointer<EditChannelDialog> dialog = c.edit(c.text, EditChannelDialog::permissionsTab);
        dialog->setPrivate(true);
        QVERIFY(part<QLabel>(dialog, "edit_channel_no_roles")->isVisible());
        QCOMPARE(part<QLabel>(dialog, "edit_channel_no_roles")->text(),
                 QString("This server has no roles yet"));
        dialog->reject();
    }

    // A refused update or permissions request keeps the dialog with the error and no note.
    void failedSaveShowsTheError_data() {
        QTest::addColumn<bool>("permissions");
        QTest::addColumn<QString>("text");
        // The forbidden code is shown as a readable sentence, while the error of the 500 response
        // shows its injected code.
        QTest::newRow("update refused") << false << "You do not have permission to do that";
        QTest::newRow("permissions fail") << true << "INJECTED";
    }
    void failedSaveShowsTheError() {
        QFETCH(bool, permissions);
        QFETCH(QString, text);
        DialogsFixture f;
        Community c(f);
        const QString route = "/api/servers/{serverId}/channels/{channelId}";
        if (permissions)
            f.failNext("PUT", route + "/permissions", 500, "INJECTED");
        else
            f.failNext("PUT", route, 403, "SERVER_FORBIDDEN");
        QPointer<EditChannelDialog> dialog = c.edit(c.text);
        // Switching to private makes the save send a permissions request too, which the
        // "permissions fail" row needs to reach its injected failure.
        dialog->setPrivate(true);
        QTest::mouseClick(part<QPushButton>(dialog, "edit_channel_save"), Qt::LeftButton);
        auto* error = part<QLabel>(dialog, "edit_channel_error");
        QTRY_VERIFY(error->isVisible());
        QVERIFY2(error->text().contains(text), qPrintable(error->text()));
        QVERIFY(dialog->isVisible());
        // After a failure the dialog leaves the saving state and enables Save again, so the user
        // can retry.
        QVERIFY(!dialog->isSaving());
        QVERIFY(part<QPushButton>(dialog, "edit_channel_save")->isEnabled());
        QVERIFY(!DunapFloatingNote::current(f.window.get()));
        dialog->reject();
    }

    void deleteConfirmation_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("deleted") << false;
        QTest::newRow("refused") << true;
    }
    void deleteConfirmation() {
        QFETCH(bool, fails);
        DialogsFixture f;
        Community c(f);
        if (fails)
            f.failNext("DELETE", "/api/servers/{serverId}/channels/{channelId}", 403,
                       "SERVER_FORBIDDEN");
        QPointer<EditChannelDialog> dialog = c.edit(c.text);
        QTest::mouseClick(part<QPushButton>(dialog, "edit_channel_delete"), Qt::LeftButton);
        QPointer<DeleteChannelConfirmDialog> confirm;
        // The confirmation is a child of the edit dialog, found once it shows.
        QTRY_VERIFY((confirm = dialog->findChild<DeleteChannelConfirmDialog*>()) &&
                    confirm->isVisible());
        // "#general" is the name of the fake server's first channel, wrapped like the other
        // outside names.
        QCOMPARE(part<QLabel>(confirm, "delete_channel_text")->text(),
                 "Delete " + OutsideText::isolated("#general") + "? This cannot be undone.");
        QTest::mouseClick(part<QPushButton>(confirm, "delete_channel_confirm"), Qt::LeftButton);
        if (fails) {
            QTRY_VERIFY(part<QLabel>(confirm, "delete_channel_error")->isVisible());
            QCOMPARE(part<QLabel>(confirm, "delete_channel_error")->text(),
                     QString("You do not have permission to do that"));
            QVERIFY(confirm->isVisible() && dialog->isVisible());
            QVERIFY(part<QPushButton>(confirm, "delete_channel_confirm")->isEnabled());
            // After a refusal the channel is still in the fake.
            QVERIFY(c.fake(c.text).id == c.text);
            dialog->reject();
            return;
        }
        // A successful delete closes the edit dialog as well as the confirmation.
        QTRY_VERIFY(!dialog);
        QCOMPARE(DunapFloatingNote::current(f.window.get())->text(),
                 OutsideText::isolated("#general") + " deleted");
        // The channel is gone both from the fake and from the loaded record that detail points to.
        QVERIFY(!c.server->channel(c.text));
        QVERIFY(std::none_of(c.detail->channels.begin(), c.detail->channels.end(),
                             [&](const auto& ch) { return ch.id == c.text; }));
    }

    void compactMargins_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("frameWidth");
        // Below a width of 600 the dialog is compact and the frame is the window width minus 24,
        // so 599 gives 575. At 600 and above the frame is 580 minus 44 at 600, and 580 at 1000.
        QTest::newRow("599") << 599 << true << 599 - 24;
        QTest::newRow("600") << 600 << false << 580 - 44;
        QTest::newRow("1000") << 1000 << false << 580;
    }
    void compactMargins() {
        QFETCH(int, width);
        QFETCH(bool, compact);
        QFETCH(int, frameWidth);
        DialogsFixture f;
        Community c(f);
        f.window->resize(width, 700);
        QPointer<EditChannelDialog> dialog = c.edit(c.text);
        QCOMPARE(dialog->isCompact(), compact);
        // The frame never grows past 580 px.
        QCOMPARE(dialog->frame()->width(), qMin(frameWidth, 580));
        // The frame's height stays within 88% of the 700 px window, that is 616 px.
        QVERIFY(dialog->frame()->height() <= 700 * 0.88);
        dialog->reject();
    }

    void nameLimitCountsPerceivedCharacters() {
        // Built with the dialog's own limit and no parent, so it can be tested without a dialog.
        DialogParts::PerceivedLengthValidator limit(EditChannelDialog::nameLimit, nullptr);
        const QString family = QString::fromUtf8(
            "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
        // The validator counts perceived characters. Each repeat of this joined sequence counts as
        // one, so 100 repeats are accepted although they hold many more code units, while 101
        // plain letters are rejected.
        QString hundred = family.repeated(100);
        int pos = 0;
        QCOMPARE(limit.validate(hundred, pos), QValidator::Acceptable);
        QString tooLong = QString("a").repeated(101);
        QCOMPARE(limit.validate(tooLong, pos), QValidator::Invalid);
    }

    void renderings_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    // Saves screenshots of the menu, both tabs of the edit dialog and the delete confirmation in
    // each language.
    void renderings() {
        QFETCH(QString, language);
        DialogsFixture f;
        f.setLanguage(language);
        Community c(f);
        // An unread message puts markAsRead into the menu being shot.
        f.servers().incrementUnread(c.text);
        QPointer<DunapPopupMenu> menu =
            ChannelContextMenu::show(*f.scope, f.window.get(), c.channel(c.text),
                                     f.window->mapToGlobal(QPoint(300, 100)), c.detail);
        DialogsFixture::shoot(menu, "channel_menu_" + language);
        // The menu is closed before the dialog opens, so it does not appear in the later shots.
        menu->close();
        QPointer<EditChannelDialog> dialog = c.edit(c.text);
        part<QPlainTextEdit>(dialog, "edit_channel_topic")
            ->setPlainText(language == "fa" ? "گفتگوی روزانه" : "Daily talk");
        DialogsFixture::shoot(dialog, "edit_channel_overview_" + language);
        dialog->selectTab(EditChannelDialog::permissionsTab);
        dialog->setPrivate(true);
        dialog->setWrite(c.mods, true);
        DialogsFixture::shoot(dialog, "edit_channel_permissions_" + language);
        // Shown detached over the edit dialog, which its task waits on while it stays open.
        startDetached(DeleteChannelConfirmDialog::show(*f.scope, dialog, c.channel(c.text)));
        QPointer<DeleteChannelConfirmDialog> confirm;
        QTRY_VERIFY((confirm = dialog->findChild<DeleteChannelConfirmDialog*>()) &&
                    confirm->isVisible());
        DialogsFixture::shoot(confirm, "delete_channel_" + language);
        // Rejecting the edit dialog leaves the confirmation to the fixture's destructor, which
        // closes any dialog still visible.
        dialog->reject();
    }
};

// QTEST_MAIN creates the application object and runs the slots; the moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestChannelDialogs)
#include "tst_channel_dialogs.moc"
