/*
 * Checks the server settings dialog against a DialogsFixture's fake server: the layout chosen by
 * window width, saving, icon upload, deleting the server, channels, members and invite links,
 * member search, display names, and drawing in English and Persian. The Settings helper builds a
 * server with three members and a moderator role. It opens the dialog over the fixture window with
 * a fake file picker and waits for the invite-link load that opening starts, so each test begins
 * with no request in flight. Faults and holds are queued before the action that sends the request,
 * and held requests are released before the dialog closes.
 */
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "app/features/server/dialogs/dialogs_fixture.h"
#include "core/utils/async.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/settings_tab_button.h"
#include "features/server/screens/server_settings_dialog.h"
#include "support/fake_open_file_picker.h"
#include "support/ink.h"
#include "support/log_capture.h"
#include "support/plain_text_probe.h"
#include "support/typing.h"

// Registered so a list of links can be a data column in linkRule_data.
Q_DECLARE_METATYPE(QList<ServerInviteLinkDto>)

namespace {
// A server of alice's with members bob (a moderator with a nickname) and carol (no tag).
struct Settings {
    // A reference, so a Settings must not outlive the fixture it was built on.
    DialogsFixture& f;
    // Points into the fixture's fake servers, so tests can change name, iconUrl, roles or members
    // before open.
    FakeServer* server;
    QString bob, carol;
    // Set by open and shared with the dialog; memberSearch and onlyAChangedRowIsBuiltAgain edit it
    // directly to change what the dialog shows.
    ServerDetailPtr detail;
    // Turns null once the dialog is deleted, which is how QTRY_VERIFY(!s.dialog) sees a successful
    // save or deletion close it.
    QPointer<ServerSettingsDialog> dialog;
    // Handed to the dialog in open; tests set `answer` to the path it returns (empty for a cancel)
    // and read `calls`.
    std::shared_ptr<FakeOpenFilePicker> picker = std::make_shared<FakeOpenFilePicker>();

    // An empty owner means the fixture's user, "bob" means bob, and any other string is used as an
    // id. Bob gets the moderator role with kick and manage rights, and carol's tag is set to
    // "000000".
    explicit Settings(DialogsFixture& fixture, const QString& owner = {}) : f(fixture) {
        bob = f.addUser("bob");
        carol = f.addUser("carol");
        server = &f.addServer("Dunap", owner.isEmpty() ? f.userId : (owner == "bob" ? bob : owner));
        f.community().addMember(*server, f.userId);
        f.community().addMember(*server, bob);
        f.community().addMember(*server, carol);
        FakeRole mods;
        mods.id = "role-mods";
        mods.name = "Moderators";
        mods.color = "#22C55E";
        mods.permissions = FakeRights::kickMembers | FakeRights::manageServer;
        server->roles << mods;
        server->member(bob)->roleIds << mods.id;
        f.server.model().user(carol)->tag = "000000";
    }
    // The window is resized first because the dialog's layout follows its width. select makes the
    // server current and returns the detail the dialog is opened on. Failed waits only warn,
    // leaving the test's own checks to report the problem.
    void open(QSize window = QSize(1000, 700)) {
        f.window->resize(window);
        detail = f.select(server->id);
        dialog = ServerSettingsDialog::open(*f.scope, detail, f.window.get());
        dialog->setFilePicker(picker);
        if (!QTest::qWaitForWindowExposed(dialog)) qWarning("settings not exposed");
        // The links load at opening; a test ends only after that request did.
        if (!QTest::qWaitFor([this] { return !dialog->isLoadingInviteLinks(); }))
            qWarning("invite links still loading");
        DialogsFixture::settle();
    }
    template <typename T = QWidget>
    T* part(const QString& name) const {
        // Finds a named child of the dialog through the shared helper; T picks the widget type.
        return ::part<T>(dialog, name);
    }
    // Rows added to a shown tab appear once the event loop has run; in the order shown.
    QList<QFrame*> rows(const char* name) const {
        // Hidden rows are dropped, and rows are sorted by their y in dialog coordinates because
        // findChildren gives no display order; stable_sort keeps the found order when two rows
        // share a y.
        DialogsFixture::settle();
        QList<QFrame*> visible;
        for (QFrame* r : dialog->findChildren<QFrame*>(name))
            if (!r->isHidden()) visible << r;
        std::stable_sort(visible.begin(), visible.end(), [this](QFrame* a, QFrame* b) {
            return a->mapTo(dialog, QPoint()).y() < b->mapTo(dialog, QPoint()).y();
        });
        return visible;
    }
    void save() { QTest::mouseClick(part<QPushButton>("server_settings_save"), Qt::LeftButton); }
};

// Writes an 8×8 cyan PNG into the temporary directory and returns its path; the directory must
// outlive the upload that reads it.
QString writeImage(QTemporaryDir& dir) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::cyan);
    const QString path = dir.filePath("icon.png");
    image.save(path);
    return path;
}

// Only the three flags that nextLinkIsPermanent reads are set.
ServerInviteLinkDto link(bool permanent, bool valid, bool revoked) {
    ServerInviteLinkDto l;
    l.isPermanent = permanent;
    l.isValid = valid;
    l.isRevoked = revoked;
    return l;
}
}  // namespace

class TestServerSettings : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DialogsFixture::setUpApplication(); }
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    void layoutFollowsTheWindow_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        // The boundary is 600 px: 599 gives the compact layout and 600 the wide one.
        QTest::newRow("599: compact") << 599 << false;
        QTest::newRow("600: wide") << 600 << true;
    }
    void layoutFollowsTheWindow() {
        QFETCH(int, width);
        QFETCH(bool, wide);
        DialogsFixture f;
        Settings s(f);
        s.open(QSize(width, 700));
        QCOMPARE(s.dialog->isWideLayout(), wide);
        QCOMPARE(s.part("server_settings_wide_layout")->isVisible(), wide);
        QCOMPARE(s.part("server_settings_compact_layout")->isVisible(), !wide);
        // The wide frame is at most 720 px; the compact one keeps 24 px of the window free, so at
        // 599 it is at most 575 px.
        QVERIFY(s.dialog->frame()->width() <= (wide ? 720 : width - 24));
        // Wide shows side tabs and compact shows chips; index 2 of either is the members tab.
        auto* members =
            s.part<SettingsTabButton>(wide ? "server_settings_tab_2" : "server_settings_chip_2");
        QTest::mouseClick(members, Qt::LeftButton);
        QCOMPARE(s.dialog->selectedTab(), ServerSettingsDialog::membersTab);
        // The compact title's tooltip is the server name, isolated as outside text, followed by
        // the tab name.
        if (!wide)
            QCOMPARE(shownToolTip(s.part<QLabel>("server_settings_compact_title")->toolTip()),
                     OutsideText::isolated("Dunap") + QString(" — Members"));
    }

    // Only the owner sees the deletion, also against a manager.
    void deleteButtonForTheOwnerOnly_data() {
        QTest::addColumn<bool>("owner");
        QTest::newRow("owner") << true;
        QTest::newRow("manager") << false;
    }
    void deleteButtonForTheOwnerOnly() {
        QFETCH(bool, owner);
        DialogsFixture f;
        Settings s(f, owner ? QString() : "bob");
        // Bob owns the server and the user gets the moderator role, so both rows have
        // canManageServer and only ownership differs.
        if (!owner) {
            s.server->member(f.userId)->roleIds << "role-mods";
        }
        s.open();
        QVERIFY(s.detail->permissions.canManageServer);
        bool shown = false;
        // The button may exist once per layout; the check passes when any copy is visible.
        for (auto* b : s.dialog->findChildren<QPushButton*>("server_settings_delete_server"))
            shown |= b->isVisible();
        QCOMPARE(shown, owner);
    }

    // The name is trimmed. A description of only spaces is left out of the body, and a real one is
    // trimmed. Removing the icon sends an empty iconUrl.
    void saveBodies_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("removeIcon");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("no icon, empty description")
            << " Renamed "
            << "  " << false << QJsonObject{{"name", "Renamed"}};
        QTest::newRow("description")
            << "Dunap"
            << " About " << false << QJsonObject{{"name", "Dunap"}, {"description", "About"}};
        QTest::newRow("icon removed")
            << "Dunap"
            << "" << true << QJsonObject{{"name", "Dunap"}, {"iconUrl", ""}};
    }
    void saveBodies() {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(bool, removeIcon);
        QFETCH(QJsonObject, body);
        DialogsFixture f;
        Settings s(f);
        // A current icon is needed for the remove button to show.
        if (removeIcon) s.server->iconUrl = "https://cdn.example/icon.png";
        s.open();
        s.part<QLineEdit>("server_settings_name")->setText(name);
        s.part<QPlainTextEdit>("server_settings_description")->setPlainText(description);
        if (removeIcon) {
            QVERIFY(s.part<QPushButton>("server_settings_remove_icon")->isVisible());
            QTest::mouseClick(s.part<QPushButton>("server_settings_remove_icon"), Qt::LeftButton);
            // With the icon removed, the placeholder shows the name's first letter.
            QCOMPARE(s.part<QLabel>("server_settings_icon_initial")->text(), QString("D"));
        }
        s.save();
        // A successful save closes the dialog; the PUT body must equal the expected object
        // exactly, with no extra keys.
        QTRY_VERIFY(!s.dialog);
        QCOMPARE(f.lastBody("PUT", "/api/servers/{serverId}"), body);
        QCOMPARE(f.servers().servers().first().name, body.value("name").toString());
    }

    // A refused save keeps the dialog open, re-enables save and keeps the typed name, showing the
    // localized 403 text beside the button.
    void saveFailureIsShown() {
        DialogsFixture f;
        Settings s(f);
        s.open();
        f.failNext("PUT", "/api/servers/{serverId}", 403, "SERVER_FORBIDDEN");
        s.part<QLineEdit>("server_settings_name")->setText("Kept");
        s.save();
        auto* error = s.part<QLabel>("server_settings_save_error");
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->text(), QString("You do not have permission to do that"));
        QVERIFY(s.dialog->isVisible());
        QVERIFY(s.part<QPushButton>("server_settings_save")->isEnabled());
        QCOMPARE(s.part<QLineEdit>("server_settings_name")->text(), QString("Kept"));
        s.dialog->reject();
    }

    // An upload's file id is what the next save sends; failures are notes, never crashes.
    void iconUpload_data() {
        QTest::addColumn<QString>("file");  // "image", "missing" or "" (cancelled)
        QTest::addColumn<bool>("uploadFails");
        QTest::addColumn<QString>("note");  // prefix
        QTest::newRow("uploaded") << "image" << false << "";
        QTest::newRow("cancelled") << "" << false << "";
        QTest::newRow("upload fails") << "image" << true << "Error uploading server icon: ";
        QTest::newRow("file unreadable") << "missing" << false << "Error uploading server icon: ";
        // Refused before it is read (not read whole on the UI thread, nor uploaded).
        QTest::newRow("file too large") << "large" << false << "Error uploading server icon: ";
    }
    // In every row the picker is asked once; only an upload that worked leaves a file id behind.
    void iconUpload() {
        QFETCH(QString, file);
        QFETCH(bool, uploadFails);
        QFETCH(QString, note);
        DialogsFixture f;
        Settings s(f);
        s.open();
        QTemporaryDir dir;
        if (file == "image") s.picker->answer = writeImage(dir);
        if (file == "missing") s.picker->answer = dir.filePath("gone.png");
        // Resized to one byte over maxIconBytes without writing content, so the dialog must refuse
        // it by its size.
        if (file == "large") {
            QFile large(dir.filePath("huge.png"));
            QVERIFY(large.open(QIODevice::WriteOnly) &&
                    large.resize(ServerSettingsDialog::maxIconBytes + 1));
            s.picker->answer = large.fileName();
        }
        // The upload's presign request answers 500.
        if (uploadFails) f.failNext("POST", "/api/files/presign", 500, "STORAGE_DOWN");
        QTest::mouseClick(s.part<QPushButton>("server_settings_upload_icon"), Qt::LeftButton);
        QTRY_COMPARE(s.picker->calls, 1);
        if (file == "image" && !uploadFails) {
            // A finished upload sets iconUrl to the file id and turns the button into "Change
            // icon".
            QTRY_VERIFY(s.dialog->iconUrl().has_value() && !s.dialog->isUploadingIcon());
            const QString fileId = *s.dialog->iconUrl();
            QVERIFY(!fileId.isEmpty());
            QCOMPARE(s.part<QPushButton>("server_settings_upload_icon")->text(),
                     QString("Change icon"));
            s.save();
            QTRY_VERIFY(!s.dialog);
            QCOMPARE(f.lastBody("PUT", "/api/servers/{serverId}").value("iconUrl").toString(),
                     fileId);
            return;
        }
        if (!note.isEmpty()) {
            QTRY_VERIFY(DunapFloatingNote::current(s.dialog));
            QVERIFY2(DunapFloatingNote::current(s.dialog)->text().startsWith(note),
                     qPrintable(DunapFloatingNote::current(s.dialog)->text()));
        } else {
            DialogsFixture::settle();
        }
        // A cancel and each failure leave no upload running and no icon id to send.
        QVERIFY(!s.dialog->isUploadingIcon());
        QVERIFY(!s.dialog->iconUrl());
        // The oversized file never reaches the network: no presign request at all.
        if (file == "large") QVERIFY(f.server.requestsTo("POST", "/api/files/presign").isEmpty());
        s.dialog->reject();
    }

    void initialLetter() {
        DialogsFixture f;
        Settings s(f);
        s.server->name = "";
        s.open();
        auto* letter = s.part<QLabel>("server_settings_icon_initial");
        // With an empty server name the placeholder letter is "S".
        QCOMPARE(letter->text(), QString("S"));
        s.part<QLineEdit>("server_settings_name")->setText("  zebra");
        s.dialog->selectTab(ServerSettingsDialog::channelsTab);
        // Leading spaces are skipped and the letter is uppercased: "  zebra" gives "Z".
        QCOMPARE(letter->text(), QString("Z"));
        // An emoji of several code points joined is one initial.
        s.part<QLineEdit>("server_settings_name")->setText("👩‍💻 studio");
        s.dialog->selectTab(ServerSettingsDialog::overviewTab);
        QCOMPARE(letter->text(), QString("👩‍💻"));
    }

    // The red button sends the deletion; both dialogs close only after it succeeded.
    void serverDeletion_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("deleted") << false;
        QTest::newRow("refused") << true;
    }
    void serverDeletion() {
        QFETCH(bool, fails);
        DialogsFixture f;
        Settings s(f);
        s.open();
        if (fails) f.failNext("DELETE", "/api/servers/{serverId}", 500, "BOOM");
        // The button may exist in both layouts; only the visible one is clicked.
        for (auto* b : s.dialog->findChildren<QPushButton*>("server_settings_delete_server"))
            if (b->isVisible()) QTest::mouseClick(b, Qt::LeftButton);
        QPointer<QDialog> confirm;
        QTRY_VERIFY((confirm = s.dialog->findChild<QDialog*>("delete_server_confirm")) &&
                    confirm->isVisible());
        // Nothing is sent until the confirmation's yes is pressed.
        QCOMPARE(f.server.requestCount("DELETE", "/api/servers/{serverId}"), 0);
        QTest::mouseClick(::part<QPushButton>(confirm, "delete_server_yes"), Qt::LeftButton);
        QTRY_COMPARE(f.server.requestCount("DELETE", "/api/servers/{serverId}"), 1);
        if (fails) {
            QTRY_VERIFY(DunapFloatingNote::current(confirm));
            // The failure shows on the confirmation itself, with the error code "BOOM" as its
            // text, and both dialogs stay open.
            QCOMPARE(DunapFloatingNote::current(confirm)->text(), QString("BOOM"));
            QVERIFY(confirm->isVisible() && s.dialog->isVisible());
            // Yes is enabled again, so the deletion can be retried.
            QVERIFY(::part<QPushButton>(confirm, "delete_server_yes")->isEnabled());
            s.dialog->reject();
            return;
        }
        QTRY_VERIFY(!s.dialog);
        // The fixture held only this server, so success leaves the list empty.
        QVERIFY(f.servers().servers().isEmpty());
    }

    // A channel leaves the tab only once its deletion succeeded; a second press waits.
    void channelDeletion_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("deleted") << false;
        QTest::newRow("refused") << true;
    }
    void channelDeletion() {
        QFETCH(bool, fails);
        DialogsFixture f;
        Settings s(f);
        s.open();
        s.dialog->selectTab(ServerSettingsDialog::channelsTab);
        QCOMPARE(s.rows("server_channel_row").size(), 2);
        const QString route = "/api/servers/{serverId}/channels/{channelId}";
        // A fault with hold and times = 1 holds only the first DELETE until releaseHeld; in the
        // failing row it then answers 403 with that error body instead of success.
        FakeFault held;
        held.method = "DELETE";
        held.path = route;
        held.hold = true;
        held.times = 1;
        if (fails) {
            held.status = 403;
            held.body = "{\"error\":\"SERVER_FORBIDDEN\"}";
        }
        f.server.faults().add(held);
        auto* remove =
            s.rows("server_channel_row").first()->findChild<QPushButton*>("server_channel_delete");
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_COMPARE(f.server.heldCount(), 1);
        // While the request is held, the row stays listed.
        QCOMPARE(s.rows("server_channel_row").size(), 2);  // still listed while it runs
        auto* again =
            s.rows("server_channel_row").first()->findChild<QPushButton*>("server_channel_delete");
        // The row's button is disabled while its deletion runs, and a further click still leaves a
        // single DELETE.
        QVERIFY(!again->isEnabled());
        QMetaObject::invokeMethod(again, "click");
        DialogsFixture::settle();
        QCOMPARE(f.server.requestCount("DELETE", route), 1);
        f.server.releaseHeld();
        if (fails) {
            QTRY_VERIFY(s.part<QLabel>("server_settings_channels_error")->isVisible());
            QCOMPARE(s.part<QLabel>("server_settings_channels_error")->text(),
                     QString("You do not have permission to do that"));
            // A refusal keeps both rows and both channels in the shared detail; success drops one
            // from each.
            QCOMPARE(s.rows("server_channel_row").size(), 2);
            QCOMPARE(s.detail->channels.size(), 2);
        } else {
            QTRY_COMPARE(s.rows("server_channel_row").size(), 1);
            QCOMPARE(s.detail->channels.size(), 1);
        }
        s.dialog->reject();
    }

    // In another server's settings the deletion is for that server; the selection stays.
    void channelDeletionOfAnotherServer() {
        DialogsFixture f;
        Settings s(f);
        const FakeServer& other = f.addServer("Other");
        // Another server is selected, and the settings are opened on s.server's detail, fetched
        // apart from the selection.
        f.select(other.id);
        const ServerDetailPtr selected = f.servers().currentServer();
        const ServerDetailPtr detail = runTask(f.servers().fetchServerDetail(s.server->id));
        QPointer<ServerSettingsDialog> dialog =
            ServerSettingsDialog::open(*f.scope, detail, f.window.get());
        dialog->selectTab(ServerSettingsDialog::channelsTab);
        QTest::mouseClick(dialog->findChildren<QPushButton*>("server_channel_delete").first(),
                          Qt::LeftButton);
        QTRY_COMPARE(detail->channels.size(), 1);
        // Splitting the path "/api/servers/<id>/channels/<cid>" on '/' gives "", "api", "servers",
        // <id>, so section 3 is the server id.
        QCOMPARE(f.server.requests().last().path.section('/', 3, 3), s.server->id);
        // The selected server's detail keeps its two channels, and the selection does not move.
        QCOMPARE(selected->channels.size(), 2);
        QCOMPARE(f.servers().currentServer()->server.id, other.id);
        dialog->reject();
    }

    void memberSearch_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        // Empty and spaces-only queries show everyone. The role name matches in any case, a
        // nickname matches, and "l" matches alice and carol by username.
        QTest::newRow("empty") << "" << QStringList{"alice", "bob", "carol"};
        QTest::newRow("only spaces") << "   " << QStringList{"alice", "bob", "carol"};
        QTest::newRow("role name, other case") << "MODER" << QStringList{"bob"};
        QTest::newRow("nickname") << "bobby" << QStringList{"bob"};
        QTest::newRow("two by name") << "l" << QStringList{"alice", "carol"};
        QTest::newRow("none") << "zzz" << QStringList{};
        // Names typed on a Persian or an Arabic keyboard, on either side.
        QTest::newRow("Persian yeh and kaf find the Arabic ones")
            << QString::fromUtf8("ملکی") << QStringList{"alice"};
        QTest::newRow("Arabic yeh and kaf find the Persian ones")
            << QString::fromUtf8("كيان") << QStringList{"carol"};
        QTest::newRow("ASCII digits find Persian ones")
            << QString::fromUtf8("کیان 77") << QStringList{"carol"};
        QTest::newRow("Arabic-Indic digits find Persian ones")
            << QString::fromUtf8("٧٧") << QStringList{"carol"};
        QTest::newRow("Persian digits find an ASCII tag")
            << QString::fromUtf8("۰۰۰۰۰۰") << QStringList{"carol"};
    }
    void memberSearch() {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        DialogsFixture f;
        Settings s(f);
        s.open();
        // Members are in the order they were added: the fixture's user, bob, carol.
        s.detail->members[0].nickname = QString::fromUtf8("ملكي");  // Arabic kaf and yeh
        s.detail->members[1].nickname = "Bobby";
        s.detail->members[2].nickname = QString::fromUtf8("کیان ۷۷");
        s.dialog->selectTab(ServerSettingsDialog::membersTab);
        // Typed, not set, so the search reacts as it would to a keyboard.
        typeAnyText(s.part<QLineEdit>("server_members_search"), query);
        QStringList names;
        // Rows are mapped back to usernames through their userId property, in display order.
        for (QFrame* row : s.rows("server_member_row"))
            for (const auto& m : s.detail->members)
                if (m.userId == row->property("userId").toString()) names << m.username;
        QCOMPARE(names, shown);
        // The count follows the filtered rows, not the whole member list.
        QCOMPARE(s.part<QLabel>("server_members_count")->text(),
                 QString("%1 members").arg(shown.size()));
        const auto nones = s.dialog->findChildren<QLabel*>("server_members_no_results");
        QCOMPARE(std::any_of(nones.begin(), nones.end(), [](QLabel* l) { return !l->isHidden(); }),
                 shown.isEmpty());
        // The clear button shows for any non-empty query, spaces only included.
        QCOMPARE(s.part<QPushButton>("server_members_search_clear")->isVisible(), !query.isEmpty());
    }

    void displayNames_data() {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("name");
        // A nickname gives "nick (@user)", a tag gives "user#tag", and the tag "000000" or an
        // empty tag gives the username alone.
        QTest::newRow("nickname") << "Bobby"
                                  << "1234"
                                  << "Bobby (@bob)";
        QTest::newRow("tag") << ""
                             << "1234"
                             << "bob#1234";
        QTest::newRow("no tag") << ""
                                << "000000"
                                << "bob";
        QTest::newRow("empty tag") << ""
                                   << ""
                                   << "bob";
    }
    void displayNames() {
        QFETCH(QString, nickname);
        QFETCH(QString, tag);
        QFETCH(QString, name);
        ServerMemberDto m;
        m.username = "bob";
        m.tag = tag;
        // The nickname is assigned only when non-empty, so the "tag" rows test a member with none
        // set.
        if (!nickname.isEmpty()) m.nickname = nickname;
        QCOMPARE(ServerSettingsDialog::displayName(m), name);
    }

    // The owner's row and one's own never get the remove button; without a right none does.
    void kickButtons_data() {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QStringList>("kickable");
        // The owner may kick bob and carol but not themselves; a member without rights gets no
        // kick button.
        QTest::newRow("owner") << true << QStringList{"bob", "carol"};
        QTest::newRow("plain member") << false << QStringList{};
    }
    void kickButtons() {
        QFETCH(bool, owner);
        QFETCH(QStringList, kickable);
        DialogsFixture f;
        Settings s(f, owner ? QString() : "bob");
        s.open();
        s.dialog->selectTab(ServerSettingsDialog::membersTab);
        QStringList names;
        for (QFrame* row : s.rows("server_member_row")) {
            if (!row->findChild<QPushButton*>("server_member_kick")) continue;
            for (const auto& m : s.detail->members)
                if (m.userId == row->property("userId").toString()) names << m.username;
        }
        QCOMPARE(names, kickable);
        // The owner's row is marked; so is one's own.
        int owners = 0;
        // In both rows exactly one row is marked as the owner's and exactly one carries the "you"
        // badge.
        for (QFrame* row : s.rows("server_member_row")) owners += row->property("owner").toBool();
        QCOMPARE(owners, 1);
        int own = 0;
        for (QFrame* row : s.rows("server_member_row"))
            own += row->findChild<QLabel*>("server_member_you_badge") != nullptr;
        QCOMPARE(own, 1);
    }

    void kickMember_data() {
        QTest::addColumn<QString>("outcome");  // "removed", "refused", "cancelled"
        QTest::addColumn<QString>("note");
        QTest::newRow("removed") << "removed"
                                 << "Member removed";
        QTest::newRow("refused") << "refused"
                                 << "Could not remove the member";
        QTest::newRow("cancelled") << "cancelled"
                                   << "";
    }
    void kickMember() {
        QFETCH(QString, outcome);
        QFETCH(QString, note);
        DialogsFixture f;
        Settings s(f);
        s.open();
        s.dialog->selectTab(ServerSettingsDialog::membersTab);
        if (outcome == "refused")
            f.failNext("DELETE", "/api/servers/{serverId}/members/{userId}", 403,
                       "SERVER_FORBIDDEN");
        // carol is found by her userId property, since row order is not assumed here.
        QFrame* carolRow = nullptr;
        for (QFrame* row : s.rows("server_member_row"))
            if (row->property("userId").toString() == s.carol) carolRow = row;
        QTest::mouseClick(carolRow->findChild<QPushButton*>("server_member_kick"), Qt::LeftButton);
        QPointer<QDialog> confirm;
        QTRY_VERIFY((confirm = s.dialog->findChild<QDialog*>("kick_member_confirm")) &&
                    confirm->isVisible());
        // No tag shown in the name, but the stored one is the second parameter.
        QCOMPARE(
            ::part<QLabel>(confirm, "kick_member_text")->text(),
            QString(
                "Remove carol (tag 000000) from the server? They can rejoin with a new invitation."));
        // Cancel or yes ends the confirmation; it may then be deleted or only hidden.
        QTest::mouseClick(::part<QPushButton>(confirm, outcome == "cancelled" ? "kick_member_cancel"
                                                                              : "kick_member_yes"),
                          Qt::LeftButton);
        QTRY_VERIFY(!confirm || !confirm->isVisible());
        DialogsFixture::settle();
        const auto* shown = DunapFloatingNote::current(s.dialog);
        QCOMPARE(shown ? shown->text() : QString(), note);
        // The shared detail loses carol only when the removal succeeded.
        QCOMPARE(s.detail->members.size(), outcome == "removed" ? 2 : 3);
        QCOMPARE(f.server.requestCount("DELETE", "/api/servers/{serverId}/members/{userId}"),
                 outcome == "cancelled" ? 0 : 1);
        s.dialog->reject();
    }

    void linkRule_data() {
        QTest::addColumn<QList<ServerInviteLinkDto>>("links");
        QTest::addColumn<bool>("permanent");
        // The next link is permanent unless a permanent link exists that is both valid and not
        // revoked.
        QTest::newRow("none") << QList<ServerInviteLinkDto>{} << true;
        QTest::newRow("valid permanent")
            << QList<ServerInviteLinkDto>{link(true, true, false)} << false;
        QTest::newRow("revoked permanent")
            << QList<ServerInviteLinkDto>{link(true, true, true)} << true;
        QTest::newRow("expired permanent")
            << QList<ServerInviteLinkDto>{link(true, false, false)} << true;
        QTest::newRow("temporary only")
            << QList<ServerInviteLinkDto>{link(false, true, false)} << true;
    }
    void linkRule() {
        QFETCH(QList<ServerInviteLinkDto>, links);
        QFETCH(bool, permanent);
        QCOMPARE(ServerSettingsDialog::nextLinkIsPermanent(links), permanent);
    }

    // Loaded at opening on any tab; the first link is permanent, the next one a week long.
    void inviteLinksCreateAndBadges() {
        DialogsFixture f;
        Settings s(f);
        s.open();
        QTRY_VERIFY(!s.dialog->isLoadingInviteLinks());
        // One GET at opening, before the invites tab was ever shown.
        QCOMPARE(f.server.requestCount("GET", "/api/servers/{serverId}/invite-links"), 1);
        s.dialog->selectTab(ServerSettingsDialog::invitesTab);
        DialogsFixture::settle();
        const auto empties = s.dialog->findChildren<QLabel*>("server_invites_empty");
        QVERIFY(
            std::any_of(empties.begin(), empties.end(), [](QLabel* l) { return l->isVisible(); }));
        auto* create = s.part<QPushButton>("server_invites_create");
        QTest::mouseClick(create, Qt::LeftButton);
        QTRY_COMPARE(s.dialog->inviteLinks().size(), 1);
        QCOMPARE(f.lastBody("POST", "/api/servers/{serverId}/invite-links"),
                 QJsonObject({{"isPermanent", true}}));
        QTest::mouseClick(s.part<QPushButton>("server_invites_create"), Qt::LeftButton);
        QTRY_COMPARE(s.dialog->inviteLinks().size(), 2);
        QCOMPARE(f.lastBody("POST", "/api/servers/{serverId}/invite-links"),
                 QJsonObject({{"isPermanent", false}, {"durationMinutes", 10080}}));
        // The fake state is changed directly; the dialog sees these changes only at its next load.
        f.community().inviteLinks.first().isRevoked = true;
        FakeInviteLink expired = f.community().inviteLinks.last();
        expired.id = "expired";
        expired.code = "EXPIRED1";
        expired.expiresAt = f.server.model().now().addSecs(-1);
        f.community().inviteLinks << expired;
        QTest::mouseClick(
            s.rows("server_invite_row").first()->findChild<QPushButton*>("server_invite_copy"),
            Qt::LeftButton);  // reloads nothing; the badges come from the next load
        QTest::mouseClick(
            s.rows("server_invite_row").last()->findChild<QPushButton*>("server_invite_delete"),
            Qt::LeftButton);
        QTRY_COMPARE(
            f.server.requestCount("DELETE", "/api/servers/{serverId}/invite-links/{linkId}"), 1);
        // Four GETs: one at opening, one after each of the two creations and one after the
        // deletion.
        QTRY_COMPARE(f.server.requestCount("GET", "/api/servers/{serverId}/invite-links"), 4);
        QTRY_VERIFY(!s.dialog->isLoadingInviteLinks());
        QCOMPARE(s.dialog->inviteLinks().size(), 2);
        QStringList badges;
        for (QFrame* row : s.rows("server_invite_row")) {
            auto* b = row->findChild<QLabel*>("server_invite_badge");
            badges << (b ? b->text() : "-");
        }
        QCOMPARE(badges, QStringList({"Revoked", "Revoked"}));  // revoked; expired but not revoked
        // The first row's use count reads " • 0 uses".
        QCOMPARE(
            s.rows("server_invite_row").first()->findChild<QLabel*>("server_invite_uses")->text(),
            QString(" • 0 uses"));
        // Copying put a join link on the clipboard.
        QVERIFY(QGuiApplication::clipboard()->text().contains("/join/"));
        s.dialog->reject();
    }

    // A failed load keeps "create" off, so no second permanent link can be made blindly.
    void failedLoadKeepsCreateOff() {
        DialogsFixture f;
        Settings s(f);
        // Queued before open, so the opening load is the one that fails.
        f.failNext("GET", "/api/servers/{serverId}/invite-links", 500, "BOOM");
        LogCapture log;
        s.open();
        QTRY_VERIFY(!s.dialog->isLoadingInviteLinks());
        s.dialog->selectTab(ServerSettingsDialog::invitesTab);
        QVERIFY(s.part<QLabel>("server_invites_error")->isVisible());
        QVERIFY(s.part<QLabel>("server_invites_error")
                    ->text()
                    .startsWith("Could not load the invite links: "));
        QVERIFY(!s.part<QPushButton>("server_invites_create")->isEnabled());
        const auto empties = s.dialog->findChildren<QLabel*>("server_invites_empty");
        QVERIFY(
            std::none_of(empties.begin(), empties.end(), [](QLabel* l) { return l->isVisible(); }));
        // LogCapture records log output while it lives, so the error's log line can be checked.
        QVERIFY(log.contains("Error loading server invite links: "));
        s.dialog->reject();
    }

    // After a creation the list is reloaded: until that reload answered, and after it failed,
    // "create" stays off, so a second permanent link cannot be made.
    void createWaitsForTheReload_data() {
        QTest::addColumn<bool>("reloadFails");
        QTest::newRow("reload held") << false;
        QTest::newRow("reload fails") << true;
    }
    void createWaitsForTheReload() {
        QFETCH(bool, reloadFails);
        DialogsFixture f;
        Settings s(f);
        s.open();
        s.dialog->selectTab(ServerSettingsDialog::invitesTab);
        const QString route = "/api/servers/{serverId}/invite-links";
        // The second GET is the reload after the creation; it either fails or stays held.
        if (reloadFails)
            f.failNext("GET", route, 500, "BOOM");
        else
            f.holdNext("GET", route);
        LogCapture log;
        QTest::mouseClick(s.part<QPushButton>("server_invites_create"), Qt::LeftButton);
        // Two GETs: the opening load and the reload.
        QTRY_COMPARE(f.server.requestCount("GET", route), 2);
        if (reloadFails) QTRY_VERIFY(s.part<QLabel>("server_invites_error")->isVisible());
        DialogsFixture::settle();
        auto* create = s.part<QPushButton>("server_invites_create");
        QVERIFY(!create->isEnabled());
        QMetaObject::invokeMethod(create, "click");
        DialogsFixture::settle();
        // While the reload is held, or after it failed, create is off and a click sends no second
        // POST.
        QCOMPARE(f.server.requestCount("POST", route), 1);
        if (!reloadFails) {
            f.server.releaseHeld();
            QTRY_VERIFY(s.part<QPushButton>("server_invites_create")->isEnabled());
            // Once the held reload answers, create is enabled again with the new link listed.
            QCOMPARE(s.dialog->inviteLinks().size(), 1);
        }
        s.dialog->reject();
    }

    // A holder's notification (a message in some channel, any presence) leaves every row as
    // it is: a press begun on a row's button ends on it and does what it says.
    void aNotificationKeepsTheRowsAndAPress_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("button");
        QTest::newRow("channels") << int(ServerSettingsDialog::channelsTab) << "server_channel_row"
                                  << "server_channel_delete";
        QTest::newRow("members") << int(ServerSettingsDialog::membersTab) << "server_member_row"
                                 << "server_member_kick";
        QTest::newRow("invite links")
            << int(ServerSettingsDialog::invitesTab) << "server_invite_row"
            << "server_invite_delete";
    }
    void aNotificationKeepsTheRowsAndAPress() {
        QFETCH(int, tab);
        QFETCH(QString, row);
        QFETCH(QString, button);
        DialogsFixture f;
        Settings s(f);
        // A link is added so the invites tab has a row with a delete button.
        FakeInviteLink link;
        link.id = "link-1";
        link.serverId = s.server->id;
        link.code = "ABCDEFGH";
        link.creatorId = f.userId;
        link.isPermanent = true;
        link.createdAt = f.server.model().now();
        f.community().inviteLinks << link;
        s.open();
        s.dialog->selectTab(tab);
        const QList<QFrame*> before = s.rows(qPrintable(row));
        QVERIFY(!before.isEmpty());
        QList<QPointer<QFrame>> kept(before.begin(), before.end());
        QPointer<QPushButton> target;
        for (QFrame* r : before)
            if (auto* b = r->findChild<QPushButton*>(button)) target = b;
        QVERIFY(target);
        // The DELETE is held so a deletion stays in flight; on the members tab the kick opens a
        // confirmation instead.
        f.holdNext("DELETE", tab == ServerSettingsDialog::invitesTab
                                 ? "/api/servers/{serverId}/invite-links/{linkId}"
                                 : "/api/servers/{serverId}/channels/{channelId}");
        // Pressed but not released, so the button must still be down after the notifications.
        QTest::mousePress(target, Qt::LeftButton);
        // Unread counts of a channel, twice in one turn, and once more after it.
        const QString channel = s.detail->channels.first().id;
        // Two notifications in one event-loop turn, then one more in the next turn.
        f.servers().incrementUnread(channel);
        f.servers().incrementUnread(channel);
        DialogsFixture::settle();
        f.servers().incrementUnread(channel);
        DialogsFixture::settle();
        for (const QPointer<QFrame>& r : kept) QVERIFY(r && !r->isHidden());
        // Each row survived and the button is still down, so no row was rebuilt under the press.
        QVERIFY(target && target->isDown());
        // The release ends the press on the same button and completes the click.
        QTest::mouseRelease(target, Qt::LeftButton);
        if (tab == ServerSettingsDialog::membersTab) {
            QTRY_VERIFY(s.dialog->findChild<QDialog*>("kick_member_confirm"));
            s.dialog->findChild<QDialog*>("kick_member_confirm")->reject();
        } else {
            QTRY_COMPARE(f.server.heldCount(), 1);
            f.server.releaseHeld();
        }
        DialogsFixture::settle();
        s.dialog->reject();
    }

    // A change of the record rebuilds the rows it touches and no other.
    void onlyAChangedRowIsBuiltAgain() {
        DialogsFixture f;
        Settings s(f);
        s.open();
        s.dialog->selectTab(ServerSettingsDialog::membersTab);
        // Rows are kept by userId through QPointers, so a deleted row reads as null.
        QHash<QString, QPointer<QFrame>> rows;
        for (QFrame* r : s.rows("server_member_row"))
            rows.insert(r->property("userId").toString(), r);
        QCOMPARE(rows.size(), 3);
        s.detail->members[1].nickname = "Bobby";  // bob
        // dave is a copy of carol with a new id and name, appended last.
        ServerMemberDto dave = s.detail->members[2];
        dave.userId = "dave-id";
        dave.username = "dave";
        s.detail->members << dave;
        // The change reaches the rows only through a notification; any notification will do.
        f.servers().incrementUnread(s.detail->channels.first().id);  // any notification
        QStringList after;
        for (QFrame* r : s.rows("server_member_row")) after << r->property("userId").toString();
        QCOMPARE(after, (QStringList{f.userId, s.bob, s.carol, "dave-id"}));
        QVERIFY(rows[f.userId] && !rows[f.userId]->isHidden());
        QVERIFY(rows[s.carol] && !rows[s.carol]->isHidden());
        // bob's old row is gone or hidden because his nickname changed; the others are the same
        // widgets.
        QVERIFY(!rows[s.bob] || rows[s.bob]->isHidden());  // built again with the nickname
        s.dialog->reject();
    }

    void createAndDeleteAreGuarded() {
        DialogsFixture f;
        Settings s(f);
        s.open();
        QTRY_VERIFY(!s.dialog->isLoadingInviteLinks());
        s.dialog->selectTab(ServerSettingsDialog::invitesTab);
        f.holdNext("POST", "/api/servers/{serverId}/invite-links");
        auto* create = s.part<QPushButton>("server_invites_create");
        QTest::mouseClick(create, Qt::LeftButton);
        // The POST is held, and a second click while it runs sends nothing.
        QTRY_COMPARE(f.server.heldCount(), 1);
        QMetaObject::invokeMethod(s.part<QPushButton>("server_invites_create"), "click");
        DialogsFixture::settle();
        QCOMPARE(f.server.requestCount("POST", "/api/servers/{serverId}/invite-links"), 1);
        f.server.releaseHeld();
        QTRY_COMPARE(s.dialog->inviteLinks().size(), 1);
        // The next link deletion is refused; the error is shown and the link stays listed.
        f.failNext("DELETE", "/api/servers/{serverId}/invite-links/{linkId}", 403,
                   "SERVER_FORBIDDEN");
        QTest::mouseClick(
            s.rows("server_invite_row").first()->findChild<QPushButton*>("server_invite_delete"),
            Qt::LeftButton);
        QTRY_VERIFY(s.part<QLabel>("server_invites_error")->isVisible());
        QVERIFY(s.part<QLabel>("server_invites_error")
                    ->text()
                    .contains("You do not have permission to do that"));
        QCOMPARE(s.dialog->inviteLinks().size(), 1);
        s.dialog->reject();
    }

    // A channel's name stands beside its icon in both languages, also a Latin name in Persian.
    void aChannelNameStandsBesideItsIcon_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void aChannelNameStandsBesideItsIcon() {
        QFETCH(QString, language);
        DialogsFixture f;
        f.setLanguage(language);
        Settings s(f);
        s.open();
        s.dialog->selectTab(ServerSettingsDialog::channelsTab);
        const QList<QFrame*> rows = s.rows("server_channel_row");
        QCOMPARE(rows.size(), s.detail->channels.size());
        for (QFrame* row : rows) {
            const QString id = row->property("channelId").toString();
            QString channelName;
            for (const ServerChannelDto& c : s.detail->channels)
                if (c.id == id) channelName = c.name;
            const QLabel* name = nullptr;
            const QLabel* icon = nullptr;
            // The label whose text equals the channel's name is the name; any other label is taken
            // as the icon.
            for (const QLabel* label : row->findChildren<QLabel*>())
                (label->text() == channelName ? name : icon) = label;
            QVERIFY(name && icon);
            // The gap in drawn pixels between icon and name must be 0 to 16, so they neither
            // overlap nor drift apart.
            const int gap = inkGap(icon, name);
            QVERIFY2(gap >= 0 && gap <= 16,
                     qPrintable(QString("%1: %2 px").arg(channelName).arg(gap)));
        }
        s.dialog->reject();
    }

    // A cut label keeps its text at the interface's start edge, also a Latin name in Persian,
    // and shows the whole text as its tooltip.
    void elidedLabelsStartAtTheStartEdge_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("compact");
        for (const char* language : {"en", "fa"}) {
            QTest::addRow("%s side title", language)
                << language << "server_settings_side_title" << false;
            QTest::addRow("%s compact title", language)
                << language << "server_settings_compact_title" << true;
            QTest::addRow("%s member name", language) << language << "server_member_name" << false;
        }
    }
    void elidedLabelsStartAtTheStartEdge() {
        QFETCH(QString, language);
        QFETCH(QString, label);
        QFETCH(bool, compact);
        DialogsFixture f;
        f.setLanguage(language);
        Settings s(f);
        // 520 px is below the 600 px boundary, so the compact layout and its title are shown.
        s.open(compact ? QSize(520, 700) : QSize(1000, 700));
        s.dialog->selectTab(ServerSettingsDialog::membersTab);
        DialogsFixture::settle();
        QList<QLabel*> shown;
        for (QLabel* l : s.dialog->findChildren<QLabel*>(label))
            if (l->isVisible()) shown << l;
        QVERIFY(!shown.isEmpty());
        for (const QLabel* l : shown) {
            const auto* elided = dynamic_cast<const DunapElidedLabel*>(l);
            // An elided label's tooltip is built from its full text, not from the cut text it
            // shows.
            const QString full = elided ? elided->fullText() : l->text();
            QCOMPARE(l->toolTip(), DunapPlainText::toolTip(full));
            const InkSpan ink = inkSpan(l);
            QVERIFY2(!ink.isEmpty(), qPrintable(full));
            // In Persian the start edge is the right one: a label 200 px wide whose ink ends at x
            // = 197 is 200 − 1 − 197 = 2 px from it.
            const int fromStart = language == "fa" ? l->width() - 1 - ink.right : ink.left;
            QVERIFY2(fromStart <= 4, qPrintable(QString("%1: %2 px").arg(full).arg(fromStart)));
        }
        s.dialog->reject();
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
        Settings s(f);
        s.open();
        // Shots are taken only after the opening load, so the invites tab is not caught mid-load.
        QTRY_VERIFY(!s.dialog->isLoadingInviteLinks());
        s.part<QPlainTextEdit>("server_settings_description")
            ->setPlainText(language == "fa" ? "سرور دوستان" : "Friends and family");
        DialogsFixture::shoot(s.dialog, "server_settings_overview_" + language);
        s.dialog->selectTab(ServerSettingsDialog::channelsTab);
        DialogsFixture::shoot(s.dialog, "server_settings_channels_" + language);
        s.dialog->selectTab(ServerSettingsDialog::membersTab);
        DialogsFixture::shoot(s.dialog, "server_settings_members_" + language);
        s.dialog->selectTab(ServerSettingsDialog::invitesTab);
        QTest::mouseClick(s.part<QPushButton>("server_invites_create"), Qt::LeftButton);
        QTRY_COMPARE(s.dialog->inviteLinks().size(), 1);
        DialogsFixture::shoot(s.dialog, "server_settings_invites_" + language);
        s.dialog->reject();
        // s.dialog is reused by open below, so the first dialog must be gone first.
        QTRY_VERIFY(!s.dialog);
        // Reopened at 520 px for a shot of the compact layout.
        s.open(QSize(520, 700));
        s.dialog->selectTab(ServerSettingsDialog::membersTab);
        DialogsFixture::shoot(s.dialog, "server_settings_compact_" + language);
        s.dialog->reject();
    }
};

// QTEST_MAIN runs the private slots, and the moc include is needed because a Q_OBJECT class is
// declared in this .cpp.
QTEST_MAIN(TestServerSettings)
#include "tst_server_settings.moc"
