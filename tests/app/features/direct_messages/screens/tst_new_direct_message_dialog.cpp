#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/features/direct_messages/screens/dm_screens_fixture.h"
#include "features/direct_messages/screens/new_direct_message_dialog.h"

namespace {
using namespace std::chrono_literals;
}

// The dialog over the fixture's window, shown; deleted when it closes.
struct DialogFixture : DmScreensFixture {
    QPointer<NewDirectMessageDialog> dialog;

    DialogFixture() {
        dialog = new NewDirectMessageDialog(*scope, window.get(), clock);
        dialog->show();
        settle();
    }
    ~DialogFixture() { delete dialog.data(); }

    void type(const QString& text) { dialog->searchField()->setText(text); }
    // Types the text, lets the delay pass and waits for the answer.
    void search(const QString& text) {
        type(text);
        clock.advance(NewDirectMessageDialog::searchDelay);
        QTRY_VERIFY(!dialog->isSearching());
    }
    QPushButton* button() const { return shown<QPushButton>(dialog, "dm_start_chat"); }
};

// The ASCII digits of text written with the digits from zero upwards.
static QString inDigits(QString text, char16_t zero) {
    for (QChar& c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) c = QChar(zero + (c.unicode() - u'0'));
    return text;
}

class TestNewDirectMessageDialog : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DmScreensFixture::applyLook(); }

    void typingQuicklySendsOneLookupAfterTheLastChange() {
        DialogFixture f;
        QVERIFY(f.dialog->searchField()->hasFocus());
        for (const char* text : {"s", "sa", "sar", "sara"}) {
            f.type(QString::fromLatin1(text));
            f.clock.advance(300ms);
        }
        f.settle();
        QCOMPARE(f.lookups(), QStringList());
        QVERIFY(!f.dialog->isSearching());
        f.clock.advance(100ms);
        QTRY_VERIFY(f.dialog->result());
        QCOMPARE(f.lookups(), QStringList{"sara"});
        QVERIFY(f.dialog->result());
        QCOMPARE(f.dialog->result()->userId, f.saraId);
        QCOMPARE(f.shown<QLabel>(f.dialog, "dm_result_name")->text(), QString("sara"));
        QCOMPARE(f.shown<QLabel>(f.dialog, "dm_result_tag")->text(), "#" + f.sara().tag);
        QCOMPARE(f.shown<QLabel>(f.dialog, "dm_result_initial")->text(), QString("S"));
        QCOMPARE(f.button()->text(), QString("Start chat"));
        QVERIFY(f.button()->isEnabled());
    }

    // The initial is the name's whole first character, not half of a surrogate pair.
    void aNameStartingWithAnEmojiShowsItWhole() {
        DialogFixture f;
        const QString name = QStringLiteral("\U0001F600joy");
        f.server.model().addUser(name, "joy12345", "09120000009", "joy@example.com");
        f.search(name);
        QVERIFY(f.dialog->result());
        QCOMPARE(f.shown<QLabel>(f.dialog, "dm_result_initial")->text(),
                 QStringLiteral("\U0001F600"));
    }

    void theQueryIsTrimmedAndTheTagNarrowsIt_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("found");
        QTest::newRow("blanks around the name") << "  sara \t"
                                                << "sara" << true;
        QTest::newRow("name and tag") << "sara#TAG"
                                      << "sara#TAG" << true;
        QTest::newRow("name with another tag") << "sara#0001"
                                               << "sara#0001" << false;
        QTest::newRow("nobody") << " nobody "
                                << "nobody" << false;
        // Digits from a Persian or an Arabic keyboard are looked up as ASCII ones.
        QTest::newRow("tag in Persian digits") << "sara#PERSIAN_TAG"
                                               << "sara#TAG" << true;
        QTest::newRow("tag in Arabic-Indic digits") << "sara#ARABIC_TAG"
                                                    << "sara#TAG" << true;
        QTest::newRow("phone number in Persian digits")
            << QString::fromUtf8("۰۹۱۲۰۰۰۰۰۰۲") << "09120000002" << true;
        QTest::newRow("phone number, mixed digits")
            << QString::fromUtf8("09١٢۰۰۰۰۰۰2") << "09120000002" << true;
    }
    void theQueryIsTrimmedAndTheTagNarrowsIt() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(bool, found);
        DialogFixture f;
        typed.replace("PERSIAN_TAG", inDigits(f.sara().tag, 0x06F0));
        typed.replace("ARABIC_TAG", inDigits(f.sara().tag, 0x0660));
        typed.replace("TAG", f.sara().tag);
        sent.replace("TAG", f.sara().tag);
        f.search(typed);
        QCOMPARE(f.lookups(), QStringList{sent});
        QCOMPARE(f.dialog->result().has_value(), found);
        QCOMPARE(bool(f.shown<QWidget>(f.dialog, "dm_result_card")), found);
        QCOMPARE(bool(f.shown<QLabel>(f.dialog, "dm_not_found")), !found);
        if (!found) {
            QCOMPARE(f.dialog->notFoundText(), std::optional<QString>(sent));
            QCOMPARE(f.shown<QLabel>(f.dialog, "dm_not_found")->text(), QString("No user found"));
        }
    }

    void aFailingLookupReadsAsNotFound() {
        DialogFixture f;
        f.server.faults().add(FakeFault::status_("GET", DmScreensFixture::lookupRoute, 500));
        f.search("sara");
        QVERIFY(!f.dialog->result());
        QCOMPARE(f.dialog->notFoundText(), std::optional<QString>("sara"));
        QVERIFY(f.shown<QLabel>(f.dialog, "dm_not_found"));
    }

    void blankTextClearsAtOnceAndSendsNothing_data() {
        QTest::addColumn<QString>("blank");
        QTest::newRow("empty") << "";
        QTest::newRow("only blanks") << "   ";
    }
    void blankTextClearsAtOnceAndSendsNothing() {
        QFETCH(QString, blank);
        DialogFixture f;
        f.search("sara");
        f.type("sar");  // a timer runs for this text
        f.type(blank);
        QVERIFY(!f.dialog->result());
        QVERIFY(!f.dialog->notFoundText());
        QVERIFY(!f.shown<QWidget>(f.dialog, "dm_result_card"));
        f.clock.advance(1s);
        f.settle();
        QCOMPARE(f.lookups(), QStringList{"sara"});

        f.search("nobody");
        QVERIFY(f.dialog->notFoundText());
        f.type(blank);
        QVERIFY(!f.dialog->notFoundText());
        QVERIFY(!f.shown<QLabel>(f.dialog, "dm_not_found"));
    }

    void aSlowAnswerForAnOlderTextIsIgnored() {
        DialogFixture f;
        FakeFault slow;
        slow.method = "GET";
        slow.path = DmScreensFixture::lookupRoute;
        slow.hold = true;
        slow.times = 1;
        f.server.faults().add(slow);
        f.type("bob");
        f.clock.advance(NewDirectMessageDialog::searchDelay);
        QTRY_COMPARE(f.server.heldCount(), 1);
        QVERIFY(f.dialog->isSearching());
        QVERIFY(f.shown<QWidget>(f.dialog, "dm_search_spinner"));
        QVERIFY(!f.shown<QWidget>(f.dialog, "dm_result_card"));
        f.search("sara");
        QCOMPARE(f.dialog->result()->username, QString("sara"));
        f.server.releaseHeld();
        QTRY_COMPARE(f.dialog->lookupsInFlight(), 0);
        QCOMPARE(f.lookups(), QStringList({"bob", "sara"}));
        QCOMPARE(f.dialog->result()->username, QString("sara"));
        QVERIFY(!f.dialog->isSearching());
    }

    void theOwnAccountCannotBeStarted() {
        DialogFixture f;
        f.search("alice");
        QVERIFY(f.dialog->result()->isSelf);
        QCOMPARE(f.button()->text(), QString("Your account"));
        QVERIFY(!f.button()->isEnabled());
    }

    void startChatOpensTheConversationAndCloses() {
        DialogFixture f;
        QSignalSpy accepted(f.dialog.data(), &QDialog::accepted);
        f.search("sara");
        QTest::mouseClick(f.button(), Qt::LeftButton);
        QTRY_COMPARE(accepted.count(), 1);
        QTRY_VERIFY(!f.dialog);
        QVERIFY(f.dms().selectedConversation());
        QCOMPARE(f.dms().selectedConversation()->partner.userId, f.saraId);
        QVERIFY(f.server.requestCount("GET", "/api/direct-messages/users/" + f.saraId) >= 1);
    }

    void aFailedStartIsShownAndTheDialogStaysOpen() {
        DialogFixture f;
        f.search("sara");
        const int fault = f.server.faults().add(
            FakeFault::status_("GET", "/api/direct-messages/users/{userId}", 500));
        QTest::mouseClick(f.button(), Qt::LeftButton);
        QTRY_VERIFY(f.dialog->startError());
        QVERIFY(f.dialog->isVisible());
        QVERIFY(!f.dms().selectedConversation());
        QLabel* error = f.shown<QLabel>(f.dialog, "dm_start_error");
        QVERIFY(error);
        QVERIFY(!error->text().isEmpty());
        QVERIFY(f.button()->isEnabled());  // the user may try again

        f.server.faults().remove(fault);
        QTest::mouseClick(f.button(), Qt::LeftButton);
        QTRY_VERIFY(!f.dialog);
        QCOMPARE(f.dms().selectedConversation()->partner.userId, f.saraId);
    }

    void closingCancelsThePendingLookup() {
        DialogFixture f;
        f.type("sara");
        f.dialog->close();
        QTRY_VERIFY(!f.dialog);
        f.clock.advance(1s);
        f.settle();
        QCOMPARE(f.lookups(), QStringList());
    }

    void renderings() {
        for (const char* code : {"en", "fa"}) {
            const QString language = QString::fromLatin1(code);
            DialogFixture f;
            f.setLanguage(language);
            const QString prefix = "dm_dialog_" + language + "_";
            f.saveShot(f.dialog, prefix + "empty");
            FakeFault slow;
            slow.path = DmScreensFixture::lookupRoute;
            slow.hold = true;
            slow.times = 1;
            f.server.faults().add(slow);
            f.type("sara");
            f.clock.advance(NewDirectMessageDialog::searchDelay);
            QTRY_COMPARE(f.server.heldCount(), 1);
            f.saveShot(f.dialog, prefix + "searching");
            f.server.releaseHeld();
            QTRY_VERIFY(!f.dialog->isSearching());
            f.saveShot(f.dialog, prefix + "found");
            f.search("alice");
            f.saveShot(f.dialog, prefix + "own_account");
            f.search("nobody");
            f.saveShot(f.dialog, prefix + "not_found");
            f.search("sara");
            f.server.faults().add(
                FakeFault::status_("GET", "/api/direct-messages/users/{userId}", 500));
            QTest::mouseClick(f.button(), Qt::LeftButton);
            QTRY_VERIFY(f.dialog->startError());
            f.saveShot(f.dialog, prefix + "start_failed");
        }
    }
};

QTEST_MAIN(TestNewDirectMessageDialog)
#include "tst_new_direct_message_dialog.moc"
