/*
 * Tests the settings dialog end to end against the fake server behind ScopeFixture. It covers the
 * responsive layout and tab order, the account form's loading and saving, the avatar preview,
 * picker and upload, password change and sign-out. It also covers the updates tab driven by a fake
 * updater and clock, language switching with its text direction, and the voice and media tabs.
 * Each test builds its own fixture and Dialog, so server state, language and window size belong to
 * that test, and QTRY waits cover replies that arrive only after the event loop turns. The
 * renderings tests save screenshots in English and Persian at a wide and a compact width.
 */
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryFile>
#include <QTextLayout>

#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/utils/file_helper.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "core/widgets/settings_tab_button.h"
#include "dunap_build_config.h"
#include "features/server/state/server_provider.h"
#include "features/settings/screens/media_settings_tab.h"
#include "features/settings/screens/settings_dialog.h"
#include "features/settings/screens/voice_settings_tab.h"
#include "features/settings/state/settings_provider.h"
#include "settings_dialog_fixture.h"
#include "support/fake_open_file_picker.h"
#include "support/test_environment.h"

namespace {
// Writes an 8x8 cyan image into the fixture's temporary directory and returns its path for the
// picker to answer with; QImage::save takes the format from the name's suffix.
QString writeImage(QTemporaryDir& dir, const QString& name) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::cyan);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

// Keeps the order of the given buttons, which the caller arranges to match the order on screen.
QList<QString> visibleTitles(const QList<SettingsTabButton*>& buttons) {
    QList<QString> titles;
    for (auto* b : buttons) titles << b->text();
    return titles;
}
}  // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    void layoutFollowsTheWindowWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        // 600 is the first width that gets the two-column layout; at 599 the tabs are still chips.
        QTest::newRow("599: chips") << 599 << false;
        QTest::newRow("600: two columns") << 600 << true;
    }
    void layoutFollowsTheWindowWidth() {
        QFETCH(int, width);
        QFETCH(bool, wide);
        ScopeFixture f;
        Dialog d(f, QSize(width, 700));
        QCOMPARE(d.dialog->isWideLayout(), wide);
        QCOMPARE(d.part("settings_wide_layout")->isVisible(), wide);
        QCOMPARE(d.part("settings_compact_layout")->isVisible(), !wide);
        const QString prefix = wide ? "settings_tab_" : "settings_chip_";
        QList<SettingsTabButton*> tabs;
        // Object names carry the tab index, and key bindings (5) is listed before updates (4).
        for (int index : {0, 1, 2, 3, 5, 4})
            tabs << d.part<SettingsTabButton>(prefix + QString::number(index));
        QCOMPARE(visibleTitles(tabs),
                 QList<QString>({"My account", "Appearance", "Voice & video", "Media & storage",
                                 "Key bindings", "Updates"}));
        // Listed in that order on screen too.
        for (int i = 1; i < tabs.size(); ++i) {
            const QPoint a = tabs[i - 1]->mapTo(d.dialog, QPoint());
            const QPoint b = tabs[i]->mapTo(d.dialog, QPoint());
            // The wide layout stacks the tab rows downward, and the compact one places chips left
            // to right in this left-to-right test.
            QVERIFY2(wide ? b.y() > a.y() : b.x() > a.x(), qPrintable(tabs[i]->text()));
        }
        // The frame is capped at 720 wide in two columns and keeps 24 pixels of margin in the
        // compact layout, so at 599 it is at most 575.
        QVERIFY(d.dialog->frame()->width() <= (wide ? 720 : width - 24));
        // tabs[4] is the key-bindings button, the fifth in screen order.
        QTest::mouseClick(tabs[4], Qt::LeftButton);
        QCOMPARE(d.dialog->selectedTab(), SettingsDialog::keybindsTab);
        QVERIFY(tabs[4]->isSelected());
        QVERIFY(d.dialog->tabContent(SettingsDialog::keybindsTab)->isVisible());
        // Only the wide layout has a header title to check.
        if (wide) QCOMPARE(d.label("settings_header_title")->text(), QString("Key bindings"));
        // A resize across the threshold switches the layout without closing.
        f.window->resize(wide ? 500 : 900, 700);
        ScopeFixture::settle();
        QCOMPARE(d.dialog->isWideLayout(), !wide);
        QVERIFY(d.dialog->isVisible());
    }

    // A wide page on another tab never pushes the compact layout's content out of view.
    void compactContentFitsItsViewport() {
        ScopeFixture f;
        Dialog d(f, QSize(480, 700));
        QVERIFY(!d.dialog->isWideLayout());
        auto* scroll = d.part<QScrollArea>("settings_content");
        for (int tab : SettingsDialog::tabOrder) {
            d.dialog->selectTab(tab);
            ScopeFixture::settle();
            // A page wider than the viewport would push its content out of view, so its width must
            // stay within the viewport's.
            QVERIFY2(scroll->widget()->width() <= scroll->viewport()->width(),
                     qPrintable(QString::number(tab)));
        }
    }

    // Every tab title of the side column reads whole, on one line or two.
    void tabTitlesFitOrWrap_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void tabTitlesFitOrWrap() {
        QFETCH(QString, language);
        ScopeFixture f;
        f.setLanguage(language);
        Dialog d(f);
        QVERIFY(d.dialog->isWideLayout());
        for (int tab : SettingsDialog::tabOrder) {
            auto* row = d.part<SettingsTabButton>(QStringLiteral("settings_tab_%1").arg(tab));
            QVERIFY(row && row->isVisible());
            // The title's room: after the icon, and short of the end edge.
            const QRect room(0, 0, row->width() - 46, row->height() - 8);
            const QRect needed =
                QFontMetrics(DunapFonts::text(13, QFont::Bold))
                    .boundingRect(QRect(0, 0, room.width(), 1000), Qt::TextWordWrap, row->text());
            QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                     qPrintable(QString("%1 needs %2x%3 in %4x%5")
                                    .arg(row->text())
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(room.width())
                                    .arg(room.height())));
        }
    }

    // In the compact layout the selected chip is in view, whichever it is.
    void selectedChipIsScrolledIntoView_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("tab");
        for (const char* language : {"en", "fa"})
            for (int tab : SettingsDialog::tabOrder)
                QTest::newRow(qPrintable(QStringLiteral("%1, tab %2").arg(language).arg(tab)))
                    << QString(language) << tab;
    }
    void selectedChipIsScrolledIntoView() {
        QFETCH(QString, language);
        QFETCH(int, tab);
        ScopeFixture f;
        f.setLanguage(language);
        Dialog d(f, QSize(480, 700));
        QVERIFY(!d.dialog->isWideLayout());
        // From the far end of the row, whichever that is for the tab.
        d.dialog->selectTab(tab == SettingsDialog::accountTab ? SettingsDialog::updatesTab
                                                              : SettingsDialog::accountTab);
        ScopeFixture::settle();
        d.dialog->selectTab(tab);
        ScopeFixture::settle();
        auto* row = d.part<QScrollArea>("settings_chip_row");
        auto* chip = d.part<SettingsTabButton>(QStringLiteral("settings_chip_%1").arg(tab));
        QVERIFY(row && chip && chip->isSelected());
        // The chip's rectangle in the viewport's coordinates; it must lie wholly inside the
        // viewport.
        const QRect shown(chip->mapTo(row->viewport(), QPoint(0, 0)), chip->size());
        QVERIFY2(row->viewport()->rect().contains(shown),
                 qPrintable(QString("chip at %1..%2 of %3")
                                .arg(shown.left())
                                .arg(shown.right())
                                .arg(row->viewport()->width())));
    }

    void fieldsStartFromTheSessionAndTheReloadFillsTheGaps() {
        ScopeFixture f;
        Dialog d(f);
        // The session knows the name only; the reload after the first frame brings the e-mail.
        QCOMPARE(d.field("settings_username_field")->text(), QString("alice"));
        // The e-mail appears only once the reload reply has arrived, hence the wait.
        QTRY_COMPARE(d.field("settings_email_field")->text(), QString("alice@example.com"));
        QVERIFY(f.users().profile());
    }

    void avatarClickWithoutAnyAvatarOpensThePicker() {
        ScopeFixture f;
        Dialog d(f);
        QTRY_VERIFY(f.users().profile());
        // The default user has no avatar anywhere, so the click opens the picker instead of a
        // preview.
        QVERIFY(!d.dialog->avatarFileId());
        QTest::mouseClick(d.part("settings_avatar"), Qt::LeftButton);
        QTRY_COMPARE(d.picker->calls, 1);
        QVERIFY(!d.part("avatar_preview"));
        // The picker's filter must admit webp images.
        QVERIFY(d.picker->filter.contains("*.webp"));
    }

    void avatarOfTheOwnMemberEntryInTheSelectedServer() {
        ScopeFixture f;
        FakeServer& server = f.server.model().community().addServer(f.userId, "Guild");
        FakeUser& other = f.server.model().addUser("bob", "secret2");
        other.avatarFileId = "bob-avatar";
        f.server.model().community().addMember(server, other.id);
        f.backendUser().avatarFileId = "member-avatar";
        runTask(f.scope->serverProvider().selectServer(server.id));
        ServerDetailPtr detail = f.scope->serverProvider().currentServer();
        QVERIFY(detail);
        // Only the member entry knows the avatar, and under the id in other letter case.
        f.backendUser().avatarFileId.reset();
        for (ServerMemberDto& member : detail->members)
            if (member.userId == f.userId) member.userId = f.userId.toUpper();
        Dialog d(f);
        QTRY_VERIFY(f.users().profile());
        QCOMPARE(d.dialog->avatarFileId(), std::optional<QString>("member-avatar"));
        QCOMPARE(d.part<DunapAvatar>("settings_avatar")->avatarFileId(),
                 std::optional<QString>("member-avatar"));
        QTest::mouseClick(d.part("settings_avatar"), Qt::LeftButton);
        QVERIFY(d.part<DunapDialog>("avatar_preview"));
        // With an avatar known, the click shows the preview and never calls the picker.
        QCOMPARE(d.picker->calls, 0);
    }

    void avatarClickWithAnAvatarShowsThePreview() {
        ScopeFixture f;
        f.backendUser().avatarFileId = "avatar-1";
        Dialog d(f);
        QTRY_COMPARE(d.dialog->avatarFileId(), std::optional<QString>("avatar-1"));
        QTest::mouseClick(d.part("settings_avatar"), Qt::LeftButton);
        auto* preview = d.part<DunapDialog>("avatar_preview");
        QVERIFY(preview);
        QTRY_VERIFY(preview->isVisible());
        QCOMPARE(d.picker->calls, 0);
        // The preview draws the avatar with a radius of 90.
        QCOMPARE(preview->findChild<DunapAvatar*>("avatar_preview_avatar")->radius(), 90.0);
        QCOMPARE(preview->findChild<QLabel*>("avatar_preview_name")->text(), QString("alice"));
        // "Change avatar" closes the preview, then asks for the file.
        QTest::mouseClick(preview->findChild<QPushButton*>("avatar_preview_change"),
                          Qt::LeftButton);
        QTRY_COMPARE(d.picker->calls, 1);
        // The preview is no longer among the dialog's children at all, not merely hidden.
        QTRY_VERIFY(!d.part<DunapDialog>("avatar_preview"));
    }

    void saveSendsBothFieldsTrimmedAndAnEmptyEmail() {
        ScopeFixture f;
        Dialog d(f);
        QTRY_COMPARE(d.field("settings_email_field")->text(), QString("alice@example.com"));
        // The username is typed with spaces on both sides, which must be trimmed before it is
        // sent.
        d.type("settings_username_field", "  alicia ");
        d.field("settings_email_field")->clear();
        QTest::mouseClick(d.button("settings_save_profile_button"), Qt::LeftButton);
        QTRY_VERIFY(d.label("settings_profile_message")->isVisible());
        QCOMPARE(d.label("settings_profile_message")->text(), QString("Your profile was saved."));
        QVERIFY(d.lineIsGreen("settings_profile_message"));
        const FakeRequest* put = nullptr;
        for (const auto& request : f.server.requests())
            if (request.method == "PUT" && request.path == "/api/users/me/profile") put = &request;
        QVERIFY(put);
        // The cleared e-mail goes out as an empty string rather than being left out of the body.
        QCOMPARE(put->body, QByteArray(R"({"username":"alicia","email":""})"));
        QCOMPARE(f.users().profile()->username, QString("alicia"));
    }

    void refusedSaveShowsTheErrorInRed() {
        ScopeFixture f;
        Dialog d(f);
        d.type("settings_email_field", "no-at-sign");
        QTest::mouseClick(d.button("settings_save_profile_button"), Qt::LeftButton);
        QTRY_VERIFY(d.label("settings_profile_message")->isVisible());
        QCOMPARE(d.label("settings_profile_message")->text(),
                 QString("That email address is not valid."));
        QVERIFY(!d.lineIsGreen("settings_profile_message"));
        // After the refusal the button is enabled again, so the user can try once more.
        QVERIFY(d.button("settings_save_profile_button")->isEnabled());
    }

    void passwordChange_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QString>("line");
        QTest::newRow("wrong current password")
            << "nope"
            << "brand-new" << false << "The username or password is incorrect.";
        // Empty passwords are not stopped before sending; the request still goes out and is
        // refused like a wrong one.
        QTest::newRow("both empty, still sent")
            << ""
            << "" << false << "The username or password is incorrect.";
        QTest::newRow("accepted") << "secret1"
                                  << "brand-new" << true << "Your password was changed.";
    }
    void passwordChange() {
        QFETCH(QString, current);
        QFETCH(QString, fresh);
        QFETCH(bool, succeeded);
        QFETCH(QString, line);
        ScopeFixture f;
        Dialog d(f);
        const int before = f.server.requestCount("PUT", "/api/users/me/change-password");
        d.type("settings_current_password_field", current);
        d.type("settings_new_password_field", fresh);
        QCOMPARE(d.field("settings_current_password_field")->echoMode(), QLineEdit::Password);
        QTest::mouseClick(d.button("settings_change_password_button"), Qt::LeftButton);
        QTRY_VERIFY(d.label("settings_password_message")->isVisible());
        QCOMPARE(f.server.requestCount("PUT", "/api/users/me/change-password"), before + 1);
        QCOMPARE(d.label("settings_password_message")->text(), line);
        QCOMPARE(d.lineIsGreen("settings_password_message"), succeeded);
        // The fields are cleared only on success; after a refusal they keep what was typed, which
        // is empty only when nothing was typed.
        QCOMPARE(d.field("settings_current_password_field")->text().isEmpty(),
                 succeeded || current.isEmpty());
        QCOMPARE(d.field("settings_new_password_field")->text().isEmpty(),
                 succeeded || fresh.isEmpty());
    }

    void avatarUpload_data() {
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("green");
        QTest::newRow("uploaded and saved") << QString() << "Your avatar was updated." << true;
        QTest::newRow("presign refused")
            << "/api/files/presign"
            << "The avatar could not be uploaded: STORAGE_DOWN" << false;
        // "profile" faults both profile PUT paths, so the upload succeeds, the save fails, and the
        // message is the bare error code.
        QTest::newRow("uploaded, profile refused") << "profile"
                                                   << "STORAGE_DOWN" << false;
        // Refused from its size alone: never read, nothing sent.
        QTest::newRow("larger than the limit")
            << "too large"
            << "The avatar could not be uploaded: The picture is larger than " +
                   FileHelper::formatBytes(SettingsDialog::maxAvatarBytes)
            << false;
    }
    void avatarUpload() {
        QFETCH(QString, faultPath);
        QFETCH(QString, line);
        QFETCH(bool, green);
        ScopeFixture f;
        const QByteArray body = R"({"error":"STORAGE_DOWN"})";
        if (faultPath == "profile") {
            f.server.faults().add(FakeFault::status_("PUT", "/api/users/me/profile", 500, body));
            f.server.faults().add(FakeFault::status_("PUT", "/api/users/me", 500, body));
        } else if (faultPath.startsWith('/')) {
            f.server.faults().add(FakeFault::status_("POST", faultPath, 500, body));
        }
        Dialog d(f);
        QTRY_VERIFY(f.users().profile());
        d.picker->answer = writeImage(f.dir, "me.png");
        if (faultPath == "too large") {
            QFile huge(*d.picker->answer);
            // One byte over maxAvatarBytes is enough for the file to be refused.
            QVERIFY(huge.resize(SettingsDialog::maxAvatarBytes + 1));  // sparse: costs nothing
        }
        QTest::mouseClick(d.button("settings_change_avatar_button"), Qt::LeftButton);
        QTRY_VERIFY(d.label("settings_profile_message")->isVisible());
        QCOMPARE(d.label("settings_profile_message")->text(), line);
        if (faultPath == "too large")
            QCOMPARE(f.server.requestCount("POST", "/api/files/presign"), 0);
        QCOMPARE(d.lineIsGreen("settings_profile_message"), green);
        // The backend holds an avatar id only when the whole chain succeeded.
        QCOMPARE(f.backendUser().avatarFileId.has_value(), green);
        if (green) QCOMPARE(d.dialog->avatarFileId(), f.backendUser().avatarFileId);
    }

    void cancelledPickerLeavesTheLineAsItWas() {
        ScopeFixture f;
        Dialog d(f);
        QTest::mouseClick(d.button("settings_change_avatar_button"), Qt::LeftButton);
        QTRY_COMPARE(d.picker->calls, 1);
        ScopeFixture::settle();
        // No answer was scripted, so the pick counts as cancelled: no message appears and nothing
        // is sent.
        QVERIFY(!d.label("settings_profile_message")->isVisible());
        QCOMPARE(f.server.requestCount("POST", "/api/files/presign"), 0);
    }

    void replyAfterTheDialogClosedChangesOnlyTheHolder() {
        ScopeFixture f;
        Dialog d(f);
        QTRY_VERIFY(f.users().profile());
        FakeFault hold;
        hold.method = "PUT";
        hold.path = "/api/users/me/profile";
        // hold keeps the request at the fake server until releaseHeld, so the dialog can close
        // while the save is still pending.
        hold.hold = true;
        f.server.faults().add(hold);
        d.type("settings_username_field", "late");
        QTest::mouseClick(d.button("settings_save_profile_button"), Qt::LeftButton);
        QTRY_COMPARE(f.server.heldCount(), 1);
        // The save button stays disabled while its request is in flight.
        QVERIFY(!d.button("settings_save_profile_button")->isEnabled());
        d.dialog->reject();
        // Flushing deferred deletes destroys the dialog now, so the reply lands after it is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!d.dialog);
        f.server.releaseHeld();
        // The late reply still updates the users holder, though no dialog is left to show it.
        QTRY_COMPARE(f.users().profile()->username, QString("late"));
    }

    void signOutClosesTheDialogAndLogsOutOnce() {
        ScopeFixture f;
        Dialog d(f);
        QVERIFY(f.scope->isAuthenticated());
        QTest::mouseClick(d.logout(), Qt::LeftButton);
        QTRY_VERIFY(!d.dialog);
        QTRY_VERIFY(!f.scope->isAuthenticated());
        // Exactly one logout request goes out, even though the dialog closed and the session
        // ended.
        QTRY_COMPARE(f.server.requestCount("POST", "/api/auth/logout"), 1);
    }

    void updatesStatus_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("red");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("barMaximum");  // -1: no bar
        QTest::addColumn<int>("barValue");
        QTest::newRow("idle") << "idle"
                              << "Dunap is up to date" << false << "check" << -1 << 0;
        QTest::newRow("checking") << "checking"
                                  << "Checking for updates…" << false << "none" << -1 << 0;
        // A maximum of 0 turns the QProgressBar into a busy indicator while no progress has been
        // reported.
        QTest::newRow("downloading 0") << "downloading 0"
                                       << "Downloading the update… 0%" << false << "none" << 0 << 0;
        // A report of 150 is clamped to the bar's 100, while the status text shows the raw
        // percentage.
        QTest::newRow("downloading 150")
            << "downloading 150"
            << "Downloading the update… 150%" << false << "none" << 100 << 100;
        QTest::newRow("ready") << "ready"
                               << "Version 1.2.0 is ready. Restart Dunap to finish updating."
                               << false << "restart" << -1 << 0;
        QTest::newRow("error") << "error"
                               << "The update failed: feed unreachable" << true << "check" << -1
                               << 0;
    }
    void updatesStatus() {
        QFETCH(QString, state);
        QFETCH(QString, status);
        QFETCH(bool, red);
        QFETCH(QString, action);
        QFETCH(int, barMaximum);
        QFETCH(int, barValue);
        ScopeFixture f;
        UpdateService& updates = f.scope->updateService();
        if (state != "idle") {
            // Only the "checking" row holds the check back; the others let it find version 1.2.0.
            f.updater->holdChecks = state == "checking";
            f.updater->nextUpdate = QStringLiteral("1.2.0");
            if (state == "error") f.updater->checkError = QStringLiteral("feed unreachable");
            updates.initialize();
            f.clock.advance(std::chrono::seconds(5));
            ScopeFixture::settle();
            if (state.startsWith("downloading")) {
                QVERIFY(f.updater->downloading());
                QVERIFY(updates.isChecking());  // the service keeps checking while it downloads
                // The row's number after the space is the progress to report, and emitProgress
                // returns whether it could be sent.
                QVERIFY(f.updater->emitProgress(state.section(' ', 1).toInt()));
            }
            if (state == "ready") {
                f.updater->finishDownload();
                ScopeFixture::settle();
            }
        }
        // The dialog opens after the state is reached, so it must read the current state when it
        // is built, not only follow later changes.
        Dialog d(f);
        d.dialog->selectTab(SettingsDialog::updatesTab);
        QCOMPARE(d.label("update_status_line")->text(), status);
        QCOMPARE(d.label("update_status_line")->property("isError").toBool(), red);
        QCOMPARE(d.button("update_check_button")->isVisible(), action == "check");
        QCOMPARE(d.button("update_restart_button")->isVisible(), action == "restart");
        auto* bar = d.part<QProgressBar>("update_progress");
        QCOMPARE(bar->isVisible(), barMaximum >= 0);
        if (barMaximum >= 0) {
            QCOMPARE(bar->maximum(), barMaximum);
            QCOMPARE(bar->value(), barValue);
        }
        // The updates tab shows a dot while downloading and when ready, but not when idle,
        // checking or failed.
        const bool dot = state != "idle" && state != "checking" && state != "error";
        QCOMPARE(d.part<SettingsTabButton>("settings_tab_4")->hasDot(), dot);
        // Nothing is left waiting: a released check goes on to download.
        if (state == "checking") f.updater->releaseCheck();
        ScopeFixture::settle();
        // Any download still running is finished, so no work is left pending when the fixture is
        // destroyed.
        if (f.updater->downloading()) f.updater->finishDownload();
        ScopeFixture::settle();
    }

    void versionLineShowsTheBuildsVersionWhenTheUpdaterHasNone() {
        ScopeFixture f;
        Dialog d(f);
        d.dialog->selectTab(SettingsDialog::updatesTab);
        QVERIFY(!f.scope->updateService().currentVersion());
        const QString line = d.label("update_version_line")->text();
        // With no version from the updater, the line falls back to the build's own version
        // numbers, so it must not show "1.1.7".
        QVERIFY2(!line.contains("1.1.7"), qPrintable(line));
        // The number isolated, so it keeps its order inside a right-to-left sentence.
        QCOMPARE(line, QStringLiteral("Version \u2066%1.%2.%3\u2069")
                           .arg(DUNAP_VERSION_MAJOR)
                           .arg(DUNAP_VERSION_MINOR)
                           .arg(DUNAP_VERSION_PATCH));
    }

    // "1.1.14+8" inside the Persian sentence: without its own direction the "+8" lands
    // in front of the number as drawn.
    void versionReadsInOrderInBothLanguages_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void versionReadsInOrderInBothLanguages() {
        QFETCH(QString, language);
        ScopeFixture f;
        f.setLanguage(language);
        f.scope->updateService().initialize();
        ScopeFixture::settle();
        // After initialize, the service reports the fake updater's version, which the line should
        // then show.
        QCOMPARE(f.scope->updateService().currentVersion().value_or(QString()), f.updater->version);
        Dialog d(f);
        d.dialog->selectTab(SettingsDialog::updatesTab);
        QLabel* line = d.label("update_version_line");
        QTRY_VERIFY(line->text().contains(f.updater->version));
        // The label draws through Qt's text layout in its own direction: lay it out the same way.
        QTextLayout layout(line->text(), line->font());
        QTextOption option;
        option.setTextDirection(line->layoutDirection());
        layout.setTextOption(option);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QCOMPARE(line->layoutDirection() == Qt::RightToLeft, language == "fa");
        // Every character of the number stands right of the one before it. (The cursor before
        // its first character sits on the sentence's side of the run, so that one is skipped.)
        const qsizetype first = line->text().indexOf(f.updater->version);
        QVERIFY(first >= 0);
        const QTextLine drawn = layout.lineAt(0);
        // From the second character on, each cursor position must lie to the right of the one
        // before it.
        for (qsizetype i = first + 2; i < first + f.updater->version.size(); ++i)
            QVERIFY2(drawn.cursorToX(int(i)) > drawn.cursorToX(int(i - 1)),
                     qPrintable(QStringLiteral("%1 at %2").arg(line->text()).arg(i - first)));
    }

    void languageSwitchWhileOpenFlipsAndRereadsEverything() {
        ScopeFixture f;
        Dialog d(f);
        d.dialog->selectTab(SettingsDialog::appearanceTab);
        auto* fa = d.button("settings_language_fa");
        auto* en = d.button("settings_language_en");
        // The "current" property marks the button of the active language.
        QVERIFY(en->property("current").toBool());
        QVERIFY(!fa->property("current").toBool());
        QTest::mouseClick(fa, Qt::LeftButton);
        QTRY_COMPARE(f.l10n().languageCode(), QString("fa"));
        QVERIFY(d.dialog && d.dialog->isVisible());
        QCOMPARE(d.dialog->layoutDirection(), Qt::RightToLeft);
        QVERIFY(fa->property("current").toBool());
        // The header is compared with the translation lookup, so it follows whatever the catalogue
        // says.
        QCOMPARE(d.label("settings_header_title")->text(), f.l10n().t("settings.appearance"));
        QCOMPARE(d.part<SettingsTabButton>("settings_tab_0")->text(), QString("حساب من"));
        QCOMPARE(d.label("settings_language_label")->text(), QString("زبان"));
        QCOMPARE(d.logout()->text(), QString("خروج"));
        QCOMPARE(d.field("settings_current_password_field")->placeholderText(),
                 QString("رمز عبور فعلی"));
        // The chosen language is also saved under the dunap.locale setting.
        QCOMPARE(f.scope->storageService().settings().getString("dunap.locale"),
                 std::optional<QString>("fa"));
    }

    void testSoundFailureNotice_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notice");
        QTest::newRow("en") << "en"
                            << "Failed to play test sound";
        QTest::newRow("fa") << "fa"
                            << "پخش صدا با خطا مواجه شد";
    }
    void testSoundFailureNotice() {
        QFETCH(QString, language);
        QFETCH(QString, notice);
        ScopeFixture f;
        f.setLanguage(language);
        Dialog d(f);
        d.dialog->selectTab(SettingsDialog::voiceTab);
        // failWith makes the fake player fail, and the dialog reports that as a floating note in
        // the current language.
        f.player->failWith = "no audio device";
        QTest::mouseClick(d.button("settings_test_sound_button"), Qt::LeftButton);
        QTRY_VERIFY(DunapFloatingNote::current(d.dialog));
        QCOMPARE(DunapFloatingNote::current(d.dialog)->text(), notice);
    }

    void testSoundPlaysTheJoinedSound() {
        ScopeFixture f;
        Dialog d(f);
        d.dialog->selectTab(SettingsDialog::voiceTab);
        QTest::mouseClick(d.button("settings_test_sound_button"), Qt::LeftButton);
        // The player records each file it plays; the test sound is joined.wav.
        QTRY_VERIFY(!f.player->calls.filter("joined.wav").isEmpty());
        ScopeFixture::settle();
        // A sound that plays leaves no note.
        QVERIFY(!DunapFloatingNote::current(d.dialog));
    }

    void noiseSuppressionSwitchMirrorsTheVoiceSession() {
        ScopeFixture f;
        Dialog d(f);
        d.dialog->selectTab(SettingsDialog::voiceTab);
        auto* toggle = d.part<DunapToggleSwitch>("noise_suppression_switch");
        QVERIFY(!toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(f.voice().noiseSuppressionEnabled());
        QVERIFY(toggle->isChecked());
        QVERIFY(f.scope->storageService().getNoiseSuppression());
        // Turning suppression off from the voice session also unchecks the switch without a click,
        // so the switch mirrors the session in both directions.
        runTask(f.voice().toggleNoiseSuppression());
        QVERIFY(!toggle->isChecked());
    }

    void mediaTilesSetTheMode() {
        ScopeFixture f;
        Dialog d(f);
        d.dialog->selectTab(SettingsDialog::mediaTab);
        auto* tab = static_cast<MediaSettingsTab*>(d.dialog->tabContent(SettingsDialog::mediaTab));
        QCOMPARE(tab->tiles().size(), 3);
        // The second of the three tiles marks the starting mode.
        QVERIFY(tab->tiles().at(1)->isSelected());
        QTest::mouseClick(tab->tiles().at(2), Qt::LeftButton);
        QTRY_COMPARE(f.scope->settingsProvider().autoDownloadMode(), AutoDownloadMode::disabled);
        QVERIFY(tab->tiles().at(2)->isSelected());
        QVERIFY(!tab->tiles().at(1)->isSelected());
        // The new mode is stored as well as held by the provider.
        QCOMPARE(f.scope->storageService().getAutoDownloadMode(), AutoDownloadMode::disabled);
    }

    void renderings_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        for (const char* language : {"en", "fa"})
            for (int width : {1000, 480})
                QTest::newRow(qPrintable(QStringLiteral("%1-%2").arg(language).arg(width)))
                    << QString::fromLatin1(language) << width;
    }
    void renderings() {
        QFETCH(QString, language);
        QFETCH(int, width);
        ScopeFixture f;
        f.setLanguage(language);
        // A tag is set so that the account screenshots show it.
        f.backendUser().tag = "0042";
        Dialog d(f, QSize(width, 720));
        QTRY_VERIFY(f.users().profile());
        const QString suffix = QStringLiteral("%1-%2").arg(language).arg(width);
        // The names follow tab indices 0 to 5, with updates at 4 and key bindings at 5.
        const char* names[] = {"account", "appearance", "voice", "media", "updates", "keybinds"};
        for (int index = 0; index < 6; ++index) {
            d.dialog->selectTab(index);
            ScopeFixture::saveShot(d.dialog,
                                   QStringLiteral("settings-%1-%2").arg(names[index], suffix));
        }
        d.dialog->selectTab(SettingsDialog::accountTab);
        // A wrong current password produces the red error line for the error screenshot.
        d.type("settings_current_password_field", "wrong");
        QTest::mouseClick(d.button("settings_change_password_button"), Qt::LeftButton);
        QTRY_VERIFY(d.label("settings_password_message")->isVisible());
        ScopeFixture::saveShot(d.dialog, "settings-account-error-" + suffix);
        // The Persian renderings are drawn right-to-left.
        QCOMPARE(d.dialog->layoutDirection(), language == "fa" ? Qt::RightToLeft : Qt::LeftToRight);
    }
};

DUNAP_TEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
