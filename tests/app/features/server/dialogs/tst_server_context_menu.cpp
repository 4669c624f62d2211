/*
 * Checks the server context menu: which entries a set of facts yields, how those facts come from a
 * server summary and an optional loaded detail, and what each action does when run through
 * _handleAction against a DialogsFixture's fake server and window. Actions that ask first are
 * started detached. The test then answers the DunapConfirmDialog and polls a done flag, so the
 * coroutine has ended before the fixture goes away. Failures are queued with failNext before the
 * action runs. Results are read from request counts, floating notes, the clipboard and the
 * fixture's server list.
 */
#include <QClipboard>

#include "app/features/server/dialogs/dialogs_fixture.h"
#include "core/localization/app_localizations.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_confirm_dialog.h"
#include "core/widgets/dunap_floating_note.h"
#include "features/server/screens/create_channel_dialog.h"
#include "features/server/screens/invite_member_dialog.h"
#include "features/server/screens/server_context_menu.h"
#include "features/server/screens/server_settings_dialog.h"

using Facts = ServerContextMenu::Facts;
// Registered so Facts can serve as a QTest data column in entries_data.
Q_DECLARE_METATYPE(Facts)

namespace {
// Turns the menu into one space-joined string, with a separator written as "-", so a whole menu
// compares in a single QCOMPARE; entries settings, separator, copyId give "settings - copyId".
QString values(const QList<DunapPopupMenu::Entry>& entries) {
    QStringList list;
    for (const auto& e : entries) list << (e.isSeparator() ? QStringLiteral("-") : e.value);
    return list.join(' ');
}

// Copies only id, name and ownerId from the fake server; a test that needs another owner id edits
// the returned copy, and the fake server keeps its own.
ServerSummaryDto summaryOf(const FakeServer& s) {
    ServerSummaryDto summary;
    summary.id = s.id;
    summary.name = s.name;
    summary.ownerId = s.ownerId;
    return summary;
}

// Answers the confirmation that the action opened over the window.
void answer(QWidget* window, bool yes) {
    // Held in a QPointer so a dialog deleted between polls reads as null instead of dangling;
    // QTRY_VERIFY polls because the confirmation appears only after the event loop has run the
    // detached action.
    QPointer<DunapConfirmDialog> confirm;
    QTRY_VERIFY((confirm = window->findChild<DunapConfirmDialog*>()) && confirm->isVisible());
    // Yes clicks the confirm button; no emits the barrier's pressed signal, which the dismissed
    // rows expect to end the action without any request.
    if (yes)
        QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    else
        emit confirm->barrier()->pressed();  // a press outside
}

// Runs a menu action for `summary` over the fixture's window; `done` turns true once it ended.
QCoro::Task<void> runAction(DialogsFixture& f, QString value, ServerSummaryDto summary,
                            bool& done) {
    // `done` turns true only after the awaited action has finished, confirmation and requests
    // included, so QTRY_VERIFY(done) waits for all of it; the bool lives on the test's stack and
    // must outlive this task.
    auto action = ServerContextMenu::_handleAction(*f.scope, f.window.get(), value,
                                                   std::function<void()>(), summary, nullptr);
    co_await std::move(action);
    done = true;
}
}  // namespace

// Each slot builds its own DialogsFixture, so fake server state, windows and notes do not carry
// over between rows.
class TestServerContextMenu : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DialogsFixture::setUpApplication(); }
    // Every test starts left-to-right, whatever direction an earlier test left behind.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    // Owner gets delete and everyone else leave. Settings and createChannel appear only when their
    // fact is set, and the first separator appears only when at least one of them does; compare
    // "settings - invite…" with "invite mute…".
    void entries_data() {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<QString>("entries");
        // owner, settings, create, invite, muted
        QTest::newRow("owner") << Facts{true, true, true, true, false}
                               << "settings createChannel - invite mute - copyId - delete";
        QTest::newRow("member without detail")
            << Facts{false, false, false, true, false} << "invite mute - copyId - leave";
        QTest::newRow("manager, no create")
            << Facts{false, true, false, true, true} << "settings - invite mute - copyId - leave";
        QTest::newRow("member without the invite right")
            << Facts{false, false, false, false, false} << "mute - copyId - leave";
    }
    void entries() {
        QFETCH(Facts, facts);
        QFETCH(QString, entries);
        DialogsFixture f;
        // Entry texts come from the fixture's localizations, so the mute label is checked in
        // English.
        const auto list = ServerContextMenu::entries(facts, f.l10n());
        QCOMPARE(values(list), entries);
        // Every row has a mute entry, so the iterator is never end; its text switches on
        // facts.muted alone.
        const auto mute =
            std::find_if(list.begin(), list.end(), [](const auto& e) { return e.value == "mute"; });
        QCOMPARE(mute->text, QString(facts.muted ? "Unmute server" : "Mute server"));
        // In every row the last entry is delete or leave, and it must carry a color.
        QVERIFY(list.last().textColor.has_value());  // delete and leave are red
    }

    // Who is owner and which rights the menu sees, with and without a loaded detail.
    void facts_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("withDetail");
        QTest::addColumn<QString>("entries");
        // Only the summary's ownerId is uppercased; the row still expects the owner's menu, so
        // ownership is matched without regard to case.
        QTest::newRow("owner, by id in another case, no detail")
            << "owner-upper" << false << "settings createChannel - invite mute - copyId - delete";
        QTest::newRow("member, no detail") << "member" << false << "invite mute - copyId - leave";
        // With no detail, invite is offered; a loaded detail without the invite right removes it,
        // so the detail's rights win over the default.
        QTest::newRow("member, detail without rights")
            << "member" << true << "mute - copyId - leave";
        QTest::newRow("manager") << "manager" << true << "settings - invite mute - copyId - leave";
        // The stored user id is cleared, and the menu falls back to the plain member's entries
        // with leave, not delete.
        QTest::newRow("no user id and no profile")
            << "nobody" << false << "invite mute - copyId - leave";
    }
    void facts() {
        QFETCH(QString, who);
        QFETCH(bool, withDetail);
        QFETCH(QString, entries);
        DialogsFixture f;
        const QString bob = f.addUser("bob");
        // Owner rows create the server as the fixture's user; the others make it bob's and add the
        // user as a plain member.
        FakeServer& s = who.startsWith("owner") ? f.addServer("Mine") : f.addServer("Bob's", bob);
        if (!who.startsWith("owner")) f.community().addMember(s, f.userId);
        // A role with only manageServer brings settings but not createChannel, as the "manager"
        // row expects.
        if (who == "manager") {
            FakeRole managers;
            managers.id = "role-managers";
            managers.name = "Managers";
            managers.permissions = FakeRights::manageServer;
            s.roles << managers;
            s.member(f.userId)->roleIds << managers.id;
        }
        ServerSummaryDto summary = summaryOf(s);
        if (who == "owner-upper") summary.ownerId = summary.ownerId.toUpper();
        // Clears the stored user id before factsFor reads it, so no one can match the owner.
        if (who == "nobody") runTask(f.scope->storageService().setUserId(QString()));
        // Without a detail factsFor gets nullptr and can only use the summary and the stored user.
        ServerDetailPtr detail = withDetail ? runTask(f.scope->serverApi().getById(s.id)) : nullptr;
        QCOMPARE(values(ServerContextMenu::entries(
                     ServerContextMenu::factsFor(*f.scope, summary, detail), f.l10n())),
                 entries);
    }

    void menuOpensAtThePointer() {
        DialogsFixture f;
        const FakeServer& s = f.addServer("Mine");
        // The point (40, 40) is mapped to global coordinates because show takes a screen position.
        QPointer<DunapPopupMenu> menu =
            ServerContextMenu::show(*f.scope, f.window.get(), f.window->mapToGlobal(QPoint(40, 40)),
                                    {}, summaryOf(s), nullptr);
        QVERIFY(menu && menu->isVisible());
        // Escape closes the menu, and QTRY_VERIFY(!menu) shows it is then deleted, not only
        // hidden.
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu);
        // With no parent window, show returns null instead of a menu.
        QVERIFY(!ServerContextMenu::show(*f.scope, nullptr, {}, {}, summaryOf(s), nullptr));
    }

    void muteTwice() {
        DialogsFixture f;
        const FakeServer& s = f.addServer("Mine");
        // Mute toggles: the first run on the same server mutes and says so, the second unmutes.
        // runTask waits for the action to end, so the note is already there.
        runTask(ServerContextMenu::_handleAction(*f.scope, f.window.get(), "mute", {}, summaryOf(s),
                                                 nullptr));
        QVERIFY(f.servers().isServerMuted(s.id));
        QCOMPARE(DunapFloatingNote::current(f.window.get())->text(), QString("Server muted"));
        runTask(ServerContextMenu::_handleAction(*f.scope, f.window.get(), "mute", {}, summaryOf(s),
                                                 nullptr));
        QVERIFY(!f.servers().isServerMuted(s.id));
        QCOMPARE(DunapFloatingNote::current(f.window.get())->text(), QString("Server unmuted"));
    }

    void copyId() {
        DialogsFixture f;
        const FakeServer& s = f.addServer("Mine");
        // copyId puts the raw server id on the application clipboard and confirms with a note.
        runTask(ServerContextMenu::_handleAction(*f.scope, f.window.get(), "copyId", {},
                                                 summaryOf(s), nullptr));
        QCOMPARE(QGuiApplication::clipboard()->text(), s.id);
        QCOMPARE(DunapFloatingNote::current(f.window.get())->text(), QString("Server ID copied"));
    }

    // Leave and delete ask first; only the red button goes on.
    void leaveAndDelete_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("note");
        QTest::newRow("leave") << "leave" << true << false << "You left the server";
        // A dismissed confirmation sends nothing and shows no note, which compares as an empty
        // string.
        QTest::newRow("leave dismissed") << "leave" << false << false << "";
        // The refusal is a 403 SERVER_FORBIDDEN; the expected note is the localized permission
        // message.
        QTest::newRow("leave refused")
            << "leave" << true << true << "You do not have permission to do that";
        QTest::newRow("delete") << "delete" << true << false << "Server deleted";
        QTest::newRow("delete refused")
            << "delete" << true << true << "You do not have permission to do that";
    }
    void leaveAndDelete() {
        QFETCH(QString, value);
        QFETCH(bool, yes);
        QFETCH(bool, fails);
        QFETCH(QString, note);
        DialogsFixture f;
        const QString bob = f.addUser("bob");
        // Delete is tried on the user's own server, and leave on bob's server, where the user is a
        // member.
        FakeServer& s = value == "delete" ? f.addServer("Mine") : f.addServer("Bob's", bob);
        if (value == "leave") f.community().addMember(s, f.userId);
        const QString sid = s.id;
        f.select(sid);
        // The route templates let the injected fault and the request count match any server or
        // user id; leave deletes the membership, delete the server.
        const QString route = value == "leave" ? "/api/servers/{serverId}/members/{userId}"
                                               : "/api/servers/{serverId}";
        if (fails) f.failNext("DELETE", route, 403, "SERVER_FORBIDDEN");
        bool done = false;
        // Started detached because the action waits on the confirmation, which the test must
        // answer from outside before it can wait for done.
        startDetached(runAction(f, value, summaryOf(s), done));
        answer(f.window.get(), yes);
        QTRY_VERIFY(done);
        // Exactly one DELETE when confirmed, none when dismissed, and a refusal still counts as
        // one.
        QCOMPARE(f.server.requestCount("DELETE", route), yes ? 1 : 0);
        const auto* shown = DunapFloatingNote::current(f.window.get());
        QCOMPARE(shown ? shown->text() : QString(), note);
        // The server leaves the list only when the request was both confirmed and accepted.
        const bool gone = yes && !fails;
        QCOMPARE(std::none_of(f.servers().servers().begin(), f.servers().servers().end(),
                              [&](const auto& x) { return x.id == sid; }),
                 gone);
    }

    // Create channel from a server that is not selected: the community view, the selection,
    // then the dialog.
    void createChannelSelectsFirst() {
        DialogsFixture f;
        const FakeServer& a = f.addServer("Alpha");
        const FakeServer& b = f.addServer("Beta");
        f.select(a.id);
        QStringList order;
        // Records which server was current when the view switch ran; the expected order shows it
        // ran once, while a was still selected, before b became current.
        const auto switchView = [&] {
            order << "community:" + f.servers().currentServer()->server.id;
        };
        startDetached(ServerContextMenu::_handleAction(*f.scope, f.window.get(), "createChannel",
                                                       switchView, summaryOf(b), nullptr));
        QPointer<CreateChannelDialog> dialog;
        QTRY_VERIFY((dialog = f.window->findChild<CreateChannelDialog*>()) && dialog->isVisible());
        QCOMPARE(order, QStringList({"community:" + a.id}));
        QCOMPARE(f.servers().currentServer()->server.id, b.id);
        // Closing the dialog here leaves no window of the test open at the end.
        dialog->reject();
    }

    // When the menu's server cannot be selected, no dialog opens (it would create in the
    // server still selected): the failure is said instead.
    void createChannelNeedsTheSelection() {
        DialogsFixture f;
        const FakeServer& a = f.addServer("Alpha");
        const FakeServer& b = f.addServer("Beta");
        f.select(a.id);
        // The next GET of a server answers 404, so selecting b fails while a stays selected.
        f.failNext("GET", "/api/servers/{serverId}", 404, "SERVER_NOT_FOUND");
        bool done = false;
        startDetached(runAction(f, "createChannel", summaryOf(b), done));
        QTRY_VERIFY(done);
        // Lets queued events run, so a dialog that opened late would be found.
        DialogsFixture::settle();
        QVERIFY(!f.window->findChild<CreateChannelDialog*>());
        const auto* shown = DunapFloatingNote::current(f.window.get());
        QVERIFY(shown);
        // The note is the localized text for SERVER_NOT_FOUND.
        QCOMPARE(shown->text(), QString("The server no longer exists"));
    }

    // Settings and invite take the detail at hand, or fetch it; without one nothing opens.
    void settingsAndInviteFindTheDetail_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("fetchFails");
        QTest::newRow("settings") << "settings" << false;
        QTest::newRow("invite") << "invite" << false;
        QTest::newRow("settings, fetch fails") << "settings" << true;
    }
    void settingsAndInviteFindTheDetail() {
        QFETCH(QString, value);
        QFETCH(bool, fetchFails);
        DialogsFixture f;
        const FakeServer& a = f.addServer("Alpha");
        const FakeServer& b = f.addServer("Beta");
        f.select(a.id);
        // A 500 on the detail GET leaves the action with no detail, so no dialog opens.
        if (fetchFails) f.failNext("GET", "/api/servers/{serverId}", 500, "BOOM");
        // A null detail is passed, so b's detail must be fetched; a stays current throughout.
        runTask(ServerContextMenu::_handleAction(*f.scope, f.window.get(), value, {}, summaryOf(b),
                                                 nullptr));
        DialogsFixture::settle();
        QDialog* opened = value == "settings"
                              ? static_cast<QDialog*>(f.window->findChild<ServerSettingsDialog*>())
                              : f.window->findChild<InviteMemberDialog*>();
        QCOMPARE(opened != nullptr, !fetchFails);
        QCOMPARE(f.servers().currentServer()->server.id, a.id);  // nothing selected by it
        // Each dialog loads links at opening; the test ends after that request did.
        if (auto* settings = qobject_cast<ServerSettingsDialog*>(opened))
            QTRY_VERIFY(!settings->isLoadingInviteLinks());
        if (auto* invite = qobject_cast<InviteMemberDialog*>(opened))
            QTRY_VERIFY(!invite->isLoadingLink());
        // Rejected only after the link load has ended, so no request outlives the fixture.
        if (opened) opened->reject();
    }

    void renderings_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void renderings() {
        QFETCH(QString, language);
        DialogsFixture f;
        f.setLanguage(language);
        const FakeServer& s = f.addServer("Mine");
        // Muted first, so the shown menu carries the unmute entry.
        runTask(f.servers().toggleServerMute(s.id));
        QPointer<DunapPopupMenu> menu = ServerContextMenu::show(
            *f.scope, f.window.get(), f.window->mapToGlobal(QPoint(500, 100)), {}, summaryOf(s),
            nullptr);
        DialogsFixture::shoot(menu, "server_menu_" + language);
        menu->close();
        bool done = false;
        const ServerSummaryDto summary = summaryOf(s);
        // Same pattern as runAction, but the confirmation is closed with reject instead of through
        // answer(), and the action must still end.
        const auto run = [&]() -> QCoro::Task<void> {
            auto action = ServerContextMenu::_handleAction(
                *f.scope, f.window.get(), "delete", std::function<void()>(), summary, nullptr);
            co_await std::move(action);
            done = true;
        };
        startDetached(run());
        QPointer<DunapConfirmDialog> confirm;
        QTRY_VERIFY((confirm = f.window->findChild<DunapConfirmDialog*>()) && confirm->isVisible());
        DialogsFixture::shoot(confirm, "server_delete_confirm_" + language);
        confirm->reject();
        QTRY_VERIFY(done);  // the action has ended: nothing of it outlives the test
    }
};

// QTEST_MAIN runs the private slots, and the moc include is needed because a Q_OBJECT class is
// declared in this .cpp.
QTEST_MAIN(TestServerContextMenu)
#include "tst_server_context_menu.moc"
