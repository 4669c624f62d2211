/*
 * Checks how the direct-message records are read from JSON, written back and read again, using
 * named entries from the conversations.json fixture file. Each test reads one entry through the
 * conversation summary or user lookup reader and compares the fields it gets. Keys that are
 * missing, null or unreadable are expected to fall back to empty values, while values of the wrong
 * JSON kind are expected to throw. The round trip fixes the order in which keys are written and
 * requires that a rewritten record gives the same bytes.
 */
#include "core/utils/errors.h"
#include "features/direct_messages/data/direct_conversation_summary_dto.h"
#include "features/direct_messages/data/direct_user_lookup_dto.h"
#include "support/json_fixture.h"
#include "support/test_environment.h"
#include "test_definitions.h"

namespace {

using JsonFixture::at;
using JsonFixture::isAboutNow;

// Reads the entry called name from the conversations.json file in the FIXTURES directory, so every
// test reads its input from that one file.
QJsonObject fixture(const QString& name) {
    return JsonFixture::entry(QString::fromUtf8(FIXTURES) + QLatin1String("conversations.json"),
                              name);
}

}  // namespace

class TestDirectMessageRecords : public QObject {
    Q_OBJECT
  private slots:
    // The last message time has a fractional second, so this also checks that parts of a second
    // are kept and not cut off at whole seconds.
    void fullConversation() {
        const auto c = DirectConversationSummaryDto::fromJson(fixture("full"));
        QCOMPARE(c.id, QString("d1"));
        QCOMPARE(c.partner.userId, QString("u2"));
        QCOMPARE(c.partner.username, QString("reza"));
        QCOMPARE(c.partner.avatarFileId, std::optional<QString>("f2"));
        QCOMPARE(c.createdAt, at("2024-01-01T00:00:00Z"));
        QCOMPARE(c.lastMessageAt, at("2024-03-01T10:20:30.5Z"));
        QVERIFY(c.lastMessage);
        QCOMPARE(c.lastMessage->id, QString("m9"));
        QCOMPARE(c.lastMessage->senderId, QString("u2"));
        QCOMPARE(c.lastMessage->text, std::optional<QString>("salam"));
        QVERIFY(c.lastMessage->hasAttachments);
    }

    // Both rows should end in the same defaults, so a missing key and a key holding null or an
    // unreadable value must be treated alike.
    void missingParts_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("keys missing") << "bare";
        QTest::newRow("keys null or unreadable") << "nulls";
    }
    void missingParts() {
        QFETCH(QString, name);
        const auto c = DirectConversationSummaryDto::fromJson(fixture(name));
        QCOMPARE(c.partner.userId, QString());
        QCOMPARE(c.partner.username, QString());
        QVERIFY(!c.partner.avatarFileId);
        QVERIFY(!c.lastMessage);
        // Unreadable or absent times are expected to fall back to the current time, not to an
        // invalid or epoch value, hence the closeness check rather than equality.
        QVERIFY(isAboutNow(c.createdAt));
        QVERIFY(isAboutNow(c.lastMessageAt));
    }

    // A preview object is still produced even when its own fields are unusable: the flag must be
    // false, the time is defaulted to about now and the text is absent rather than empty.
    void previewFlagIsLiteralTrueOnly() {
        const auto c = DirectConversationSummaryDto::fromJson(fixture("previewFlags"));
        QVERIFY(c.lastMessage);
        QVERIFY(!c.lastMessage->hasAttachments);
        QVERIFY(isAboutNow(c.lastMessage->createdAt));
        QVERIFY(!c.lastMessage->text);
    }

    void wrongKindsFail_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("partner as text") << "partnerText";
        QTest::newRow("last message as list") << "lastMessageList";
    }
    // Unlike null or missing parts, a partner or last message of the wrong JSON kind cannot be
    // read, and the reader must throw AppException rather than default.
    void wrongKindsFail() {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 DirectConversationSummaryDto::fromJson(fixture(name)));
    }

    void roundTripAndKeyOrder_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("with preview") << "full";
        QTest::newRow("without preview") << "bare";
    }
    // The writer's key order is part of the contract, so the test checks it at both levels and
    // then reads the written JSON back and writes it again, which must give identical bytes.
    void roundTripAndKeyOrder() {
        QFETCH(QString, name);
        const auto original = DirectConversationSummaryDto::fromJson(fixture(name));
        const OrderedJson written = original.toJson();
        QCOMPARE(JsonFixture::keysOf(written),
                 (QStringList{"id", "partner", "createdAt", "lastMessageAt", "lastMessage"}));
        // Index 1 of the top-level keys is partner and index 4 is lastMessage, following the order
        // checked just above.
        const auto& partner = written.members()[1].second;
        QCOMPARE(JsonFixture::keysOf(partner), (QStringList{"userId", "username", "avatarFileId"}));
        const auto& last = written.members()[4].second;
        if (original.lastMessage) {
            QCOMPARE(JsonFixture::keysOf(last),
                     (QStringList{"id", "senderId", "text", "hasAttachments", "createdAt"}));
        } else {
            // Without a preview the lastMessage key is still written, holding null, so the
            // top-level key list stays the same in both rows.
            QVERIFY(last.isNull());
        }
        const auto back = DirectConversationSummaryDto::fromJson(JsonFixture::reread(written));
        QCOMPARE(back.toJson().toJson(), written.toJson());
        // Compared on its own because the written text alone would not show whether the time read
        // back equals the original, fractional part included.
        QCOMPARE(back.lastMessageAt, original.lastMessageAt);
        QCOMPARE(back.lastMessage.has_value(), original.lastMessage.has_value());
    }

    // The second row's values come from text forms of the fields, and isSelf is expected to be
    // true only when the fixture holds a literal true.
    void lookup_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("isSelf");
        QTest::newRow("full, extra keys ignored") << "lookup"
                                                  << "u5"
                                                  << "0042" << true;
        QTest::newRow("text forms; self only for literal true") << "lookupTextSelf"
                                                                << "5"
                                                                << "42" << false;
    }
    void lookup() {
        QFETCH(QString, name);
        QFETCH(QString, userId);
        QFETCH(QString, tag);
        QFETCH(bool, isSelf);
        const auto l = DirectUserLookupDto::fromJson(fixture(name));
        QCOMPARE(l.userId, userId);
        QCOMPARE(l.tag, tag);
        QCOMPARE(l.isSelf, isSelf);
    }
};

DUNAP_TEST_MAIN(TestDirectMessageRecords)
#include "tst_direct_message_records.moc"
