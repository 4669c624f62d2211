/*
 * Qt Test cases for the invite-member dialog and the server-invitations dialog, built on the same
 * DialogsFixture and fake back end. addLink seeds invite links of a chosen kind into the fake
 * community, so tests can check which existing link the dialog picks or when it makes a new one.
 * Other tests cover how the link address is shown and copied, direct invitations by name or by
 * phone number in several digit scripts, permission gating, one send or answer at a time, accept
 * and decline flows with their request order, and inline errors. Each test ends by rejecting its
 * dialog or waiting for it to close.
 */
#include <QClipboard>

#include "app/features/server/dialogs/dialogs_fixture.h"
#include "core/constants/api_constants.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_floating_note.h"
#include "features/server/screens/invite_member_dialog.h"
#include "features/server/screens/server_invitations_dialog.h"
#include "support/log_capture.h"
#include "support/plain_text_probe.h"
#include "support/typing.h"

namespace {
// Flags for one seeded link, with one row of a test's link list per entry.
struct LinkSpec {
    bool permanent;
    bool revoked;
    bool expired;
};
}  // namespace
// Registers QList<LinkSpec> as a metatype so it can be a QTest data column. This must sit at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<LinkSpec>)

class TestInviteDialogs : public QObject {
    Q_OBJECT

    static FakeInviteLink& addLink(DialogsFixture& f, const FakeServer& s, const QString& code,
                                   LinkSpec spec) {
        // Builds a link owned by the server's owner, with a fresh id and the given code.
        FakeInviteLink link;
        link.id = FakeBackendModel::newId();
        link.serverId = s.id;
        link.code = code;
        link.creatorId = s.ownerId;
        link.isPermanent = spec.permanent;
        link.isRevoked = spec.revoked;
        // An expired link gets an expiry one minute before the model's clock. Any other temporary
        // link expires one day ahead, and a permanent link that is not expired gets no expiry set.
        if (spec.expired)
            link.expiresAt = f.server.model().now().addSecs(-60);
        else if (!spec.permanent)
            link.expiresAt = f.server.model().now().addDays(1);
        f.community().inviteLinks.append(link);
        // Returns a reference to the copy stored in the list, not to the local. A later append to
        // inviteLinks may invalidate it.
        return f.community().inviteLinks.last();
    }

  private slots:
    void initTestCase() { DialogsFixture::setUpApplication(); }
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    // The first usable permanent link wins, else the first usable one; none usable: one
    // permanent link is made.
    void linkIsFoundOrCreated_data() {
        QTest::addColumn<QList<LinkSpec>>("links");
        QTest::addColumn<int>("shown");  // index into links; -1: a created one
        // Index 0 is permanent but revoked, so it is unusable. Index 1 is temporary and index 2
        // permanent, both usable, and the permanent one wins even though it comes later, giving 2.
        QTest::newRow("revoked permanent, temporary, permanent")
            << QList<LinkSpec>{{true, true, false}, {false, false, false}, {true, false, false}}
            << 2;
        // The permanent link at index 1 has expired, so the only usable link is the temporary one
        // at index 0.
        QTest::newRow("temporary, invalid permanent")
            << QList<LinkSpec>{{false, false, false}, {true, false, true}} << 0;
        QTest::newRow("none") << QList<LinkSpec>{} << -1;
        // Neither link is usable, so the dialog must create one, just as it does when the list is
        // empty.
        QTest::newRow("only revoked and expired")
            << QList<LinkSpec>{{true, true, false}, {false, false, true}} << -1;
    }
    void linkIsFoundOrCreated() {
        QFETCH(QList<LinkSpec>, links);
        QFETCH(int, shown);
        DialogsFixture f;
        const FakeServer& s = f.addServer("Dunap");
        // Codes follow the index ("code0", "code1", ...), so the shown column maps straight to an
        // expected code.
        for (int i = 0; i < links.size(); ++i) addLink(f, s, QString("code%1").arg(i), links[i]);
        const ServerDetailPtr detail = f.select(s.id);
        QPointer<InviteMemberDialog> dialog =
            InviteMemberDialog::open(*f.scope, detail, f.window.get());
        // Waits for the dialog's own lookup or creation, which starts when it opens, to finish.
        QTRY_VERIFY(!dialog->isLoadingLink());
        QVERIFY(dialog->inviteLink());
        // Exactly one create request is made when no usable link existed, and none otherwise.
        QCOMPARE(f.server.requestCount("POST", "/api/servers/{serverId}/invite-links"),
                 shown < 0 ? 1 : 0);
        if (shown >= 0) {
            QCOMPARE(dialog->inviteLink()->code, QString("code%1").arg(shown));
        } else {
            const QJsonObject permanent{{"isPermanent", true}};
            // The created link's request body asks only for a permanent link.
            QCOMPARE(f.lastBody("POST", "/api/servers/{serverId}/invite-links"), permanent);
            QVERIFY(dialog->inviteLink()->isPermanent);
        }
        // The box shows the address without its scheme; the copy has it.
        const QString url = ApiConstants::inviteUrl(dialog->inviteLink()->code);
        QVERIFY(url.startsWith("http"));
        QCOMPARE(shownToolTip(part<QLabel>(dialog, "invite_member_link")->toolTip()),
                 InviteMemberDialog::shownAddress(url));
        QVERIFY(!InviteMemberDialog::shownAddress(url).startsWith("http"));
        auto* copy = part<QPushButton>(dialog, "invite_member_copy");
        QVERIFY(copy->isEnabled());
        QTest::mouseClick(copy, Qt::LeftButton);
        // The clipboard gets the full address with its scheme, while the tooltip shows the trimmed
        // form.
        QCOMPARE(QGuiApplication::clipboard()->text(), url);
        // Copying also raises a floating note on the dialog.
        QCOMPARE(DunapFloatingNote::current(dialog)->text(), QString("Invite link copied"));
        dialog->reject();
    }

    void shownAddressDropsOnlyTheLeadingScheme_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("https") << "https://dunap.example/join/ab"
                               << "dunap.example/join/ab";
        QTest::newRow("http") << "http://x/join/https://"
                              << "x/join/https://";
        QTest::newRow("no scheme") << "dunap.example/join/ab"
                                   << "dunap.example/join/ab";
    }
    void shownAddressDropsOnlyTheLeadingScheme() {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(InviteMemberDialog::shownAddress(url), shown);
    }

    void failedLinkLoadShowsNoLink() {
        DialogsFixture f;
        const FakeServer& s = f.addServer("Dunap");
        const ServerDetailPtr detail = f.select(s.id);
        // Listing the links fails with 500, and the check below shows that this does not fall back
        // to creating one.
        f.failNext("GET", "/api/servers/{serverId}/invite-links", 500, "BOOM");
        // LogCapture collects log output from here on, so the logged error can be checked.
        LogCapture log;
        QPointer<InviteMemberDialog> dialog =
            InviteMemberDialog::open(*f.scope, detail, f.window.get());
        QTRY_VERIFY(!dialog->isLoadingLink());
        QVERIFY(!dialog->inviteLink());
        QCOMPARE(shownToolTip(part<QLabel>(dialog, "invite_member_link")->toolTip()),
                 QString("No invite link available"));
        // With no link, there is nothing to copy.
        QVERIFY(!part<QPushButton>(dialog, "invite_member_copy")->isEnabled());
        QVERIFY(log.contains("Error fetching/creating invite link: "));
        QCOMPARE(f.server.requestCount("POST", "/api/servers/{serverId}/invite-links"), 0);
        dialog->reject();
    }

    void directInvitation_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("fieldAfter");
        // Typed text is trimmed before it is sent. A success clears the field, a failure keeps the
        // text, and input of only spaces sends nothing and leaves the spaces in place.
        QTest::newRow("known user") << "  bob " << 1 << "Invitation sent to bob"
                                    << "";
        QTest::newRow("unknown user")
            << "nobody" << 1 << "The invitation could not be sent: No user with that name was found"
            << "nobody";
        QTest::newRow("only spaces") << "   " << 0 << ""
                                     << "   ";
        // Digits from a Persian or an Arabic keyboard are sent, and shown, as ASCII ones.
        QTest::newRow("phone number in Persian digits")
            << QString::fromUtf8("۰۹۱۲۰۰۰۰۰۰۹") << 1 << "Invitation sent to 09120000009"
            << "";
        QTest::newRow("phone number in Arabic-Indic and ASCII digits")
            << QString::fromUtf8(" ٠٩١٢0000009") << 1 << "Invitation sent to 09120000009"
            << "";
    }
    void directInvitation() {
        QFETCH(QString, typed);
        QFETCH(int, requests);
        QFETCH(QString, status);
        QFETCH(QString, fieldAfter);
        DialogsFixture f;
        const QString bob = f.addUser("bob");
        // Giving bob this phone number lets the digit rows below resolve to bob.
        f.server.model().user(bob)->phoneNumber = "09120000009";
        const FakeServer& s = f.addServer("Dunap");
        const ServerDetailPtr detail = f.select(s.id);
        QPointer<InviteMemberDialog> dialog =
            InviteMemberDialog::open(*f.scope, detail, f.window.get());
        auto* field = part<QLineEdit>(dialog, "invite_member_identifier");
        field->setFocus();
        typeAnyText(field, typed);
        QTest::mouseClick(part<QPushButton>(dialog, "invite_member_submit"), Qt::LeftButton);
        auto* line = part<QLabel>(dialog, "invite_member_status");
        if (requests) {
            QTRY_VERIFY(line->isVisible());
            // startsWith allows for anything that may follow the expected text.
            QVERIFY2(line->text().startsWith(status), qPrintable(line->text()));
        } else {
            DialogsFixture::settle();
            QVERIFY(!line->isVisible());
        }
        QCOMPARE(f.server.requestCount("POST", "/api/servers/{serverId}/invites"), requests);
        QCOMPARE(field->text(), fieldAfter);
        // Each successful row stores exactly one invitation, and it points at bob.
        if (status.startsWith("Invitation sent")) {
            QCOMPARE(f.community().invitations.size(), 1);
            QCOMPARE(f.community().invitations.first().invitedUserId, bob);
        }
        // Lets the link load the dialog started on opening finish before it is closed.
        QTRY_VERIFY(!dialog->isLoadingLink());
        dialog->reject();
    }

    // The send button is busy while a send runs; the last outcome is shown afterwards.
    void sendIsOneAtATime() {
        DialogsFixture f;
        f.addUser("bob");
        const FakeServer& s = f.addServer("Dunap");
        const ServerDetailPtr detail = f.select(s.id);
        f.holdNext("POST", "/api/servers/{serverId}/invites");
        QPointer<InviteMemberDialog> dialog =
            InviteMemberDialog::open(*f.scope, detail, f.window.get());
        part<QLineEdit>(dialog, "invite_member_identifier")->setText("bob");
        auto* submit = part<QPushButton>(dialog, "invite_member_submit");
        QTest::mouseClick(submit, Qt::LeftButton);
        QTRY_COMPARE(f.server.heldCount(), 1);
        QVERIFY(dialog->isSending());
        QVERIFY(!submit->isEnabled());
        // Return is a second way to send, and it is tried while the first send is still held.
        emit part<QLineEdit>(dialog, "invite_member_identifier")->returnPressed();
        DialogsFixture::settle();
        QCOMPARE(f.server.requestCount("POST", "/api/servers/{serverId}/invites"), 1);
        f.server.releaseHeld();
        QTRY_VERIFY(!dialog->isSending());
        // After the held reply arrives, the status line shows the result of that one send.
        QCOMPARE(part<QLabel>(dialog, "invite_member_status")->text(),
                 QString("Invitation sent to bob"));
        QTRY_VERIFY(!dialog->isLoadingLink());
        dialog->reject();
    }

    // A member without the invite right gets no link made and no invitation sent.
    void withoutTheRightNothingIsCreated() {
        DialogsFixture f;
        const QString carol = f.addUser("carol");
        // The server is owned by carol, and the current user is added only as a member.
        FakeServer& s = f.addServer("Carol's", carol);
        f.community().addMember(s, f.userId);
        const ServerDetailPtr detail = f.select(s.id);
        // Precondition: the detail must say that this member cannot invite.
        QVERIFY(!detail->permissions.canInviteMembers);
        QPointer<InviteMemberDialog> dialog =
            InviteMemberDialog::open(*f.scope, detail, f.window.get());
        // Gives the dialog time to issue any request it would wrongly make.
        DialogsFixture::settle();
        QVERIFY(!dialog->mayInvite());
        QCOMPARE(part<QLabel>(dialog, "invite_member_status")->text(),
                 QString("You do not have permission to invite people to this server."));
        QVERIFY(!part<QPushButton>(dialog, "invite_member_submit")->isEnabled());
        QVERIFY(!part<QPushButton>(dialog, "invite_member_copy")->isEnabled());
        QCOMPARE(f.server.requestCount("GET", "/api/servers/{serverId}/invite-links"), 0);
        // Without the right, the dialog neither looks up nor creates a link.
        QCOMPARE(f.server.requestCount("POST", "/api/servers/{serverId}/invite-links"), 0);
        dialog->reject();
    }

    // Accept, then the list, then the server's detail; the accepted server ends up selected.
    void acceptJoinsAndSelects() {
        DialogsFixture f;
        const QString bob = f.addUser("bob");
        const FakeServer& mine = f.addServer("Mine");
        FakeServer& theirs = f.addServer("Bob's", bob);
        // The invitation's fields are given by position: its id, the server, the inviter, the
        // current user as invitee, and the time.
        f.community().invitations.append(
            {"inv1", theirs.id, bob, f.userId, f.server.model().now()});
        f.select(mine.id);
        // Clearing the log means the order check below sees only requests made by the dialog.
        f.server.clearRequests();
        QPointer<ServerInvitationsDialog> dialog =
            ServerInvitationsDialog::open(*f.scope, f.window.get());
        QTRY_COMPARE(dialog->invitations().size(), 1);
        QCOMPARE(part<QLabel>(dialog, "invitation_invited_by")->text(),
                 "Invited by " + OutsideText::isolated("bob"));
        QTest::mouseClick(part<QPushButton>(dialog, "invitation_accept"), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        QStringList order;
        // Requests under the invitations path are skipped unless they are POSTs, which drops
        // reloads of the list. The first three left must be the accept, the server list and then
        // the accepted server's detail.
        for (const FakeRequest& r : f.server.requests())
            if (!r.path.startsWith("/api/users/me/server-invites") || r.method == "POST")
                order << QString::fromLatin1(r.method) + ' ' + r.path;
        QCOMPARE(order.mid(0, 3),
                 QStringList({"POST /api/users/me/server-invites/inv1/accept", "GET /api/servers",
                              "GET /api/servers/" + theirs.id}));
        // The accepted server, not the one selected before, is current afterwards.
        QCOMPARE(f.servers().currentServer()->server.id, theirs.id);
    }

    void refusedAcceptKeepsTheInvitation() {
        DialogsFixture f;
        const QString bob = f.addUser("bob");
        FakeServer& theirs = f.addServer("Bob's", bob);
        f.community().invitations.append(
            {"inv1", theirs.id, bob, f.userId, f.server.model().now()});
        // The accept path is matched by its route pattern, so the {invitationId} placeholder
        // stands for any invitation.
        f.failNext("POST", "/api/users/me/server-invites/{invitationId}/accept", 400,
                   "INVITATION_EXPIRED");
        QPointer<ServerInvitationsDialog> dialog =
            ServerInvitationsDialog::open(*f.scope, f.window.get());
        QTRY_COMPARE(dialog->invitations().size(), 1);
        QTest::mouseClick(part<QPushButton>(dialog, "invitation_accept"), Qt::LeftButton);
        auto* error = part<QLabel>(dialog, "invitations_error");
        QTRY_VERIFY(error->isVisible());
        // The back-end code is shown as its translated sentence.
        QVERIFY2(error->text().contains("The invitation has expired"), qPrintable(error->text()));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->invitations().size(), 1);
        // After the failure the dialog is no longer answering, so the invitation can be answered
        // again.
        QVERIFY(!dialog->isAnswering());
        dialog->reject();
    }

    void declineReloadsTheList() {
        DialogsFixture f;
        const QString bob = f.addUser("bob");
        // A flag is one initial, not half of its first code point.
        FakeServer& a = f.addServer("🇮🇷 Alpha", bob);
        // A server with no name still gets an initial.
        FakeServer& b = f.addServer("", bob);
        f.community().invitations.append({"inv1", a.id, bob, f.userId, f.server.model().now()});
        f.community().invitations.append({"inv2", b.id, bob, f.userId, f.server.model().now()});
        QPointer<ServerInvitationsDialog> dialog =
            ServerInvitationsDialog::open(*f.scope, f.window.get());
        QTRY_COMPARE(dialog->invitations().size(), 2);
        const auto initials = dialog->findChildren<QLabel*>("invitation_initial");
        QCOMPARE(initials.size(), 2);
        QCOMPARE(initials[0]->text() + initials[1]->text(), QString("🇮🇷S"));  // no name: "S"
        // Holding the reload that follows a decline makes the loading state visible for the checks
        // below.
        f.holdNext("GET", "/api/users/me/server-invites");
        QTest::mouseClick(part<QPushButton>(dialog, "invitation_decline"), Qt::LeftButton);
        QTRY_COMPARE(f.server.heldCount(), 1);
        QVERIFY(dialog->isLoadingInvitations());
        QVERIFY(part(dialog, "invitations_spinner")->isVisible());
        f.server.releaseHeld();
        QTRY_COMPARE(dialog->invitations().size(), 1);
        // After the reload only the invitation that was not declined remains.
        QCOMPARE(dialog->invitations().first().id, QString("inv2"));
        dialog->reject();
    }

    // While one answer runs, further presses are ignored.
    void answersAreOneAtATime() {
        DialogsFixture f;
        const QString bob = f.addUser("bob");
        FakeServer& a = f.addServer("Alpha", bob);
        f.community().invitations.append({"inv1", a.id, bob, f.userId, f.server.model().now()});
        QPointer<ServerInvitationsDialog> dialog =
            ServerInvitationsDialog::open(*f.scope, f.window.get());
        QTRY_COMPARE(dialog->invitations().size(), 1);
        // The hold is set only after the first load, so that load is not the one held.
        f.holdNext("POST", "/api/users/me/server-invites/{invitationId}/accept");
        auto* accept = part<QPushButton>(dialog, "invitation_accept");
        QTest::mouseClick(accept, Qt::LeftButton);
        QTRY_COMPARE(f.server.heldCount(), 1);
        // These presses come while the accept is still held, and the counts below show they send
        // nothing.
        QTest::mouseClick(accept, Qt::LeftButton);
        QTest::mouseClick(part<QPushButton>(dialog, "invitation_decline"), Qt::LeftButton);
        DialogsFixture::settle();
        QCOMPARE(
            f.server.requestCount("POST", "/api/users/me/server-invites/{invitationId}/accept"), 1);
        QCOMPARE(
            f.server.requestCount("POST", "/api/users/me/server-invites/{invitationId}/decline"),
            0);
        f.server.releaseHeld();
        // When the accept reply arrives, the dialog closes as it does on a normal accept.
        QTRY_VERIFY(!dialog);
    }

    // A failed first load is an error, never "no invitations".
    void failedFirstLoadIsAnError() {
        DialogsFixture f;
        f.failNext("GET", "/api/users/me/server-invites", 500, "BOOM");
        LogCapture log;
        QPointer<ServerInvitationsDialog> dialog =
            ServerInvitationsDialog::open(*f.scope, f.window.get());
        auto* error = part<QLabel>(dialog, "invitations_error");
        QTRY_VERIFY(error->isVisible());
        QVERIFY(!dialog->isLoadingInvitations());
        QVERIFY(error->text().startsWith("Could not load your invitations: "));
        // The empty-state label is left blank, so the failure is not shown as an empty list.
        QVERIFY(part<QLabel>(dialog, "invitations_empty")->text().isEmpty());
        QVERIFY(log.contains("Error loading invitations: "));
        dialog->reject();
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
        const QString bob = f.addUser("bob");
        // In Persian the current server gets a Persian name, so the screenshot shows right-to-left
        // text.
        FakeServer& s = f.addServer(language == "fa" ? "گروه دوستان" : "Friends");
        FakeServer& other = f.addServer("Bob's place", bob);
        f.community().invitations.append({"inv1", other.id, bob, f.userId, f.server.model().now()});
        // Two invitations give the list screenshot more than one row, and one of them points at
        // the current server.
        f.community().invitations.append({"inv2", s.id, bob, f.userId, f.server.model().now()});
        const ServerDetailPtr detail = f.select(s.id);
        QPointer<InviteMemberDialog> invite =
            InviteMemberDialog::open(*f.scope, detail, f.window.get());
        // Waits for the link so the screenshot shows an address rather than the loading state.
        QTRY_VERIFY(invite->inviteLink());
        part<QLineEdit>(invite, "invite_member_identifier")->setText("bob");
        QTest::mouseClick(part<QPushButton>(invite, "invite_member_submit"), Qt::LeftButton);
        // The status line must be visible so the screenshot includes the outcome of the send.
        QTRY_VERIFY(part<QLabel>(invite, "invite_member_status")->isVisible());
        DialogsFixture::shoot(invite, "invite_member_" + language);
        invite->reject();
        QPointer<ServerInvitationsDialog> list =
            ServerInvitationsDialog::open(*f.scope, f.window.get());
        QTRY_COMPARE(list->invitations().size(), 2);
        DialogsFixture::shoot(list, "server_invitations_" + language);
        list->reject();
    }
};

// QTEST_MAIN provides main() for the test object, and the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestInviteDialogs)
#include "tst_invite_dialogs.moc"
