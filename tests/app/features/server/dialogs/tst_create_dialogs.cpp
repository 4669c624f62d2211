/*
 * Qt Test cases for the create-server and create-channel dialogs, run against a DialogsFixture
 * that supplies the application scope, a parent window and a fake back end whose requests can be
 * counted, held, released or made to fail. Each test opens a dialog, fills its parts (found by
 * object name through part<>), presses submit, and then checks either the request body and
 * resulting server state or the inline error and busy state. Data-driven tests pair a _data slot
 * that declares columns and rows with a slot that reads them through QFETCH. The rendering test
 * also saves screenshots in English and Persian and checks where an icon sits.
 */
#include <QPlainTextEdit>
#include <QRadioButton>

#include "app/features/server/dialogs/dialogs_fixture.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_spinner.h"
#include "features/server/screens/create_channel_dialog.h"
#include "features/server/screens/create_server_dialog.h"

class TestCreateDialogs : public QObject {
    Q_OBJECT
  private slots:
    // Runs once before any test function, so every test shares the one application the fixture
    // prepares.
    void initTestCase() { DialogsFixture::setUpApplication(); }
    // Runs before every test function and every data row, so each starts left-to-right whatever an
    // earlier test, such as the Persian rendering, left behind.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    // The rows trace normalizeName: the ends are trimmed, letters are lower-cased and each inner
    // space becomes one hyphen, so two spaces give "my--chan". A tab is neither trimmed from
    // inside nor replaced, input of only spaces ends up empty, and non-Latin letters are
    // lower-cased too.
    void channelNameIsNormalised_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("spaces around, two inside") << " My  Chan "
                                                   << "my--chan";
        QTest::newRow("two capitalised words") << "  Team Talk  "
                                               << "team-talk";
        QTest::newRow("tab kept") << "a\tb"
                                  << "a\tb";
        QTest::newRow("only spaces") << "    "
                                     << "";
        QTest::newRow("non-latin letters") << "Ünïcode Çhat"
                                           << "ünïcode-çhat";
    }
    void channelNameIsNormalised() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        // normalizeName is static, so no dialog or fixture is needed for this check.
        QCOMPARE(CreateChannelDialog::normalizeName(typed), sent);
    }

    void createServerSendsTrimmedFields_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QJsonObject>("body");  // empty: no request
        // Both fields are trimmed, and a description of only whitespace is left out of the body
        // rather than sent as an empty string.
        QTest::newRow("name only") << "  Dunap  "
                                   << "   " << QJsonObject{{"name", "Dunap"}};
        QTest::newRow("with description")
            << "Dunap"
            << " About us \n"
            << QJsonObject{{"name", "Dunap"}, {"description", "About us"}};
        // The name trims to nothing, so no request goes out even though the description has text.
        QTest::newRow("only spaces") << "    "
                                     << "text" << QJsonObject();
    }
    void createServerSendsTrimmedFields() {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QJsonObject, body);
        DialogsFixture f;
        // The QPointer turns null once the dialog is deleted, which is how the later
        // QTRY_VERIFY(!dialog) notices that it closed.
        QPointer<CreateServerDialog> dialog = CreateServerDialog::open(*f.scope, f.window.get());
        part<QLineEdit>(dialog, "create_server_name")->setText(name);
        part<QPlainTextEdit>(dialog, "create_server_description")->setPlainText(description);
        QTest::mouseClick(part<QPushButton>(dialog, "create_server_submit"), Qt::LeftButton);
        if (body.isEmpty()) {
            // settle lets pending events run, so a request that was wrongly queued would show up
            // in the count.
            DialogsFixture::settle();
            QCOMPARE(f.server.requestCount("POST", "/api/servers"), 0);
            QVERIFY(dialog && dialog->isVisible());
            // The refused press must not leave the dialog in its busy state.
            QVERIFY(!dialog->isCreating());
            return;
        }
        QTRY_VERIFY(!dialog);  // closed and deleted after the creation
        // The whole object is compared, so an extra key, such as an empty description, would fail
        // the row.
        QCOMPARE(f.lastBody("POST", "/api/servers"), body);
        QCOMPARE(f.servers().servers().size(), 1);
        // The new server is added to the list and becomes the current one.
        QCOMPARE(f.servers().currentServer()->server.name, QString("Dunap"));
    }

    // Both rows type "  Team Talk  ", which normalises to "team-talk". In the expected bodies text
    // is type 1 and voice is type 2, isPublic is true, and a topic of only spaces is left out.
    void createChannelSendsKindAndTopic_data() {
        QTest::addColumn<bool>("voice");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("text, no topic")
            << false << "  " << QJsonObject{{"name", "team-talk"}, {"type", 1}, {"isPublic", true}};
        QTest::newRow("voice with topic")
            << true << " Stand-ups "
            << QJsonObject{
                   {"name", "team-talk"}, {"type", 2}, {"topic", "Stand-ups"}, {"isPublic", true}};
    }
    void createChannelSendsKindAndTopic() {
        QFETCH(bool, voice);
        QFETCH(QString, topic);
        QFETCH(QJsonObject, body);
        DialogsFixture f;
        // A server must be selected because the channel request goes to a path under that server's
        // id.
        const FakeServer& s = f.addServer("Dunap");
        f.select(s.id);
        QPointer<CreateChannelDialog> dialog = CreateChannelDialog::open(*f.scope, f.window.get());
        // A freshly opened dialog starts with the text kind chosen.
        QCOMPARE(dialog->chosenType(), ServerChannelType::text);
        if (voice) {
            // A press anywhere on the row chooses it.
            QTest::mouseClick(part(dialog, "create_channel_voice_option"), Qt::LeftButton, {},
                              QPoint(40, 12));
            // Pressing the row checks the radio button inside it and sets the row's "chosen"
            // property.
            QVERIFY(part<QRadioButton>(dialog, "create_channel_voice_option_radio")->isChecked());
            QVERIFY(part(dialog, "create_channel_voice_option")->property("chosen").toBool());
        }
        // keyClicks sends real key events one at a time, so the name passes through the field's
        // own input handling rather than through setText.
        QTest::keyClicks(part<QLineEdit>(dialog, "create_channel_name"), "  Team Talk  ");
        part<QLineEdit>(dialog, "create_channel_topic")->setText(topic);
        QTest::mouseClick(part<QPushButton>(dialog, "create_channel_submit"), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        // The fake server records requests under their route pattern, so the {serverId}
        // placeholder is looked up literally.
        QCOMPARE(f.lastBody("POST", "/api/servers/{serverId}/channels"), body);
        // The created channel must appear in the list that matches its kind.
        const auto channels = voice ? f.servers().voiceChannels() : f.servers().textChannels();
        QVERIFY(std::any_of(channels.begin(), channels.end(),
                            [](const auto& c) { return c.name == "team-talk"; }));
    }

    // From the press until the reply the create button is disabled with a spinner; cancel stays.
    void createButtonIsBusyWhileTheReplyIsHeld() {
        DialogsFixture f;
        // holdNext keeps the next matching request unanswered until releaseHeld, which leaves the
        // dialog in its in-flight state.
        f.holdNext("POST", "/api/servers");
        QPointer<CreateServerDialog> dialog = CreateServerDialog::open(*f.scope, f.window.get());
        part<QLineEdit>(dialog, "create_server_name")->setText("Dunap");
        auto* submit = part<QPushButton>(dialog, "create_server_submit");
        QTest::mouseClick(submit, Qt::LeftButton);
        // Waits until the request has actually reached the fake server before checking the busy
        // state.
        QTRY_COMPARE(f.server.heldCount(), 1);
        QVERIFY(dialog->isCreating());
        QVERIFY(!submit->isEnabled());
        QVERIFY(submit->text().isEmpty());
        // The spinner is found by type with an empty object name, as a child of the button.
        QVERIFY(part<DunapSpinner>(submit, QString())->isVisible());
        QVERIFY(part<QPushButton>(dialog, "create_server_cancel")->isEnabled());
        // A second press while it runs sends nothing more.
        QMetaObject::invokeMethod(submit, "click");
        DialogsFixture::settle();
        QCOMPARE(f.server.requestCount("POST", "/api/servers"), 1);
        f.server.releaseHeld();
        // Once the held reply arrives, the dialog closes and is deleted.
        QTRY_VERIFY(!dialog);
    }

    // Closing the dialog mid-request leaves the creation running; the holder still gets it.
    void closingMidRequestKeepsTheCreation() {
        DialogsFixture f;
        const FakeServer& s = f.addServer("Dunap");
        f.select(s.id);
        f.holdNext("POST", "/api/servers/{serverId}/channels");
        QPointer<CreateChannelDialog> dialog = CreateChannelDialog::open(*f.scope, f.window.get());
        part<QLineEdit>(dialog, "create_channel_name")->setText("later");
        QTest::mouseClick(part<QPushButton>(dialog, "create_channel_submit"), Qt::LeftButton);
        QTRY_COMPARE(f.server.heldCount(), 1);
        // Cancel is pressed while the create request is still held.
        QTest::mouseClick(part<QPushButton>(dialog, "create_channel_cancel"), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        f.server.releaseHeld();
        // The channel made after the dialog is gone still becomes the active channel, so the reply
        // is handled by something that outlives the dialog.
        QTRY_VERIFY(f.servers().activeChannel() && f.servers().activeChannel()->name == "later");
    }

    // A refused creation keeps the dialog and its input, enables the button again and says why.
    void failureIsShownInline_data() {
        // One test body covers both dialogs, and prefix picks the object names for each one.
        QTest::addColumn<bool>("channel");
        QTest::newRow("server") << false;
        QTest::newRow("channel") << true;
    }
    void failureIsShownInline() {
        QFETCH(bool, channel);
        DialogsFixture f;
        const FakeServer& s = f.addServer("Dunap");
        f.select(s.id);
        // Both dialog types fit in a QPointer<DunapDialog>, so the checks below use only the
        // shared base.
        QPointer<DunapDialog> dialog;
        QString prefix;
        if (channel) {
            // failNext makes the next matching request fail with the given HTTP status and
            // back-end error code.
            f.failNext("POST", "/api/servers/{serverId}/channels", 403, "SERVER_FORBIDDEN");
            dialog = CreateChannelDialog::open(*f.scope, f.window.get());
            prefix = "create_channel_";
        } else {
            f.failNext("POST", "/api/servers", 400, "SERVER_NAME_REQUIRED");
            dialog = CreateServerDialog::open(*f.scope, f.window.get());
            prefix = "create_server_";
        }
        auto* error = part<QLabel>(dialog, prefix + "error");
        // The error label stays hidden until an attempt fails.
        QVERIFY(!error->isVisible());
        part<QLineEdit>(dialog, prefix + "name")->setText("kept");
        auto* submit = part<QPushButton>(dialog, prefix + "submit");
        QTest::mouseClick(submit, Qt::LeftButton);
        QTRY_VERIFY(error->isVisible());
        // The back-end's code is shown as the sentence it stands for, never as the raw code.
        const QString code = channel ? "SERVER_FORBIDDEN" : "SERVER_NAME_REQUIRED";
        const QString sentence = f.scope->appLocalizations().translateError(code);
        // Guards the test itself, because if translateError returned the code unchanged the
        // contains checks below could not tell a sentence from the raw code.
        QVERIFY(sentence != code);
        QVERIFY2(error->text().contains(sentence) && !error->text().contains(code),
                 qPrintable(error->text()));
        QVERIFY(dialog->isVisible());
        QVERIFY(submit->isEnabled());
        QCOMPARE(part<QLineEdit>(dialog, prefix + "name")->text(), QString("kept"));
        // Closing the dialog explicitly ends the test with nothing left open.
        dialog->reject();
    }

    // Without a selected server the channel dialog sends nothing and says it failed.
    void channelWithoutServerFailsWithoutRequest() {
        DialogsFixture f;
        // No server is selected here, so the dialog has no id to put in the request path.
        QPointer<CreateChannelDialog> dialog = CreateChannelDialog::open(*f.scope, f.window.get());
        part<QLineEdit>(dialog, "create_channel_name")->setText("general");
        QTest::mouseClick(part<QPushButton>(dialog, "create_channel_submit"), Qt::LeftButton);
        QTRY_VERIFY(part<QLabel>(dialog, "create_channel_error")->isVisible());
        // The message is the generic local one, because no back-end error exists to translate.
        QCOMPARE(part<QLabel>(dialog, "create_channel_error")->text(),
                 QString("Failed to create channel"));
        QCOMPARE(f.server.requestCount("POST", "/api/servers/{serverId}/channels"), 0);
        dialog->reject();
    }

    // "fa" gives a right-to-left layout, which the icon check below relies on.
    void renderings_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void renderings() {
        QFETCH(QString, language);
        DialogsFixture f;
        f.setLanguage(language);
        QPointer<CreateServerDialog> server = CreateServerDialog::open(*f.scope, f.window.get());
        // Waiting until the window is exposed gives the screenshot real geometry and painted
        // content.
        QVERIFY(QTest::qWaitForWindowExposed(server));
        // shoot saves an image named after the dialog and the language.
        DialogsFixture::shoot(server, "create_server_" + language);
        server->reject();
        QPointer<CreateChannelDialog> channel = CreateChannelDialog::open(*f.scope, f.window.get());
        QVERIFY(QTest::qWaitForWindowExposed(channel));
        // The kind is chosen by calling the dialog directly, so the screenshot shows voice without
        // simulating a click.
        channel->chooseType(ServerChannelType::voice);
        part<QLineEdit>(channel, "create_channel_name")->setText("lobby");
        DialogsFixture::shoot(channel, "create_channel_" + language);
        // The name icon sits at the field's start edge.
        auto* field = part<QLineEdit>(channel, "create_channel_name");
        const QLabel* icon = part<QLabel>(channel, "create_channel_name_icon");
        // Compares the x of the icon's centre with half the field's width: the right half counts
        // as the start in Persian, the left half in English.
        const bool atStart = language == "fa" ? icon->geometry().center().x() > field->width() / 2
                                              : icon->geometry().center().x() < field->width() / 2;
        QVERIFY(atStart);
        channel->reject();
    }

    void perceivedLengthCountsGraphemes() {
        // A family emoji is one character to the user but many UTF-16 units.
        const QString family = QString::fromUtf8(
            "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
        QCOMPARE(DialogParts::perceivedLength(family), 1);
        // Three letters plus one cluster give 4, not the number of UTF-16 units.
        QCOMPARE(DialogParts::perceivedLength(QStringLiteral("abc") + family), 4);
        // A null string counts as zero.
        QCOMPARE(DialogParts::perceivedLength(QString()), 0);
    }
};

// QTEST_MAIN provides main() for the test object, and the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestCreateDialogs)
#include "tst_create_dialogs.moc"
