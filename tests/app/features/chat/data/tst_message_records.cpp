/*
 * Tests how chat records are read from and written to JSON: attachment kind derivation, message
 * field aliases and dates, round trips and link-preview content. Fixtures are named objects inside
 * JSON files under FIXTURES, fetched by fixture(), and message() parses one into a ChatMessageDto.
 * Most tests go through fromJson, then toJson, then JsonFixture::reread and fromJson again, and
 * compare serialized bytes, so key order and formatting must stay stable. Malformed structure is
 * expected to throw AppException, while unreadable optional values such as bad dates fall back
 * instead.
 */
#include <QJsonArray>

#include "core/utils/errors.h"
#include "features/chat/data/chat_message_dto.h"
#include "features/chat/data/link_preview_dto.h"
#include "support/fuzz_repro.h"
#include "support/json_fixture.h"
#include "support/test_environment.h"
#include "test_definitions.h"

namespace {

using JsonFixture::at;
using JsonFixture::isAboutNow;

QJsonObject fixture(const char* file, const QString& name) {
    // The file name is appended with no separator, so FIXTURES must end with one.
    return JsonFixture::entry(QString::fromUtf8(FIXTURES) + QLatin1String(file), name);
}

ChatMessageDto message(const QString& name) {
    return ChatMessageDto::fromJson(fixture("messages.json", name));
}

}  // namespace

class TestMessageRecords : public QObject {
    Q_OBJECT
  private slots:
    // Wire values 1 to 4 map to themselves; anything else, such as 0 or 9, maps to file (3).
    void kindFromValue_data() {
        QTest::addColumn<qint64>("wire");
        QTest::addColumn<int>("expected");
        QTest::newRow("image") << qint64(1) << 1;
        QTest::newRow("video") << qint64(2) << 2;
        QTest::newRow("file") << qint64(3) << 3;
        QTest::newRow("audio") << qint64(4) << 4;
        QTest::newRow("0 is a file") << qint64(0) << 3;
        QTest::newRow("9 is a file") << qint64(9) << 3;
    }
    void kindFromValue() {
        QFETCH(qint64, wire);
        QFETCH(int, expected);
        QCOMPARE(ChatAttachmentKind::fromValue(wire).value, expected);
    }

    // The file name or content type can override the sent kind: an .ogg sent as a file becomes
    // audio, image/png sent as video becomes image, and an audio content type beats an image file
    // name. The sent kind is kept for files that give no hint, and a missing or null kind falls
    // back to file.
    void attachmentKind_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::newRow("ogg name sent as file is audio")
            << "oggSentAsFile" << ChatAttachmentKind::audio.value;
        QTest::newRow("image/png sent as video is image")
            << "pngTypeSentAsVideo" << ChatAttachmentKind::image.value;
        QTest::newRow("mp4 sent as file is video")
            << "mp4SentAsFile" << ChatAttachmentKind::video.value;
        QTest::newRow("audio wins over image")
            << "audioTypeBeatsImageName" << ChatAttachmentKind::audio.value;
        QTest::newRow("unknown kind, text file")
            << "unknownKindTextFile" << ChatAttachmentKind::file.value;
        QTest::newRow("sent kind decides for unknown files")
            << "kindTrustedForUnknownFile" << ChatAttachmentKind::video.value;
        QTest::newRow("no kind, no hint") << "noKindNoHint" << ChatAttachmentKind::file.value;
        QTest::newRow("null kind") << "nullKind" << ChatAttachmentKind::file.value;
        // A fractional kind is truncated, here landing on video.
        QTest::newRow("fraction cut") << "fractionKind" << ChatAttachmentKind::video.value;
    }
    void attachmentKind() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        const auto a = ChatAttachmentDto::fromJson(fixture("attachments.json", name));
        QCOMPARE(a.kind.value, kind);
        // Writing and reading again derives the same kind.
        QCOMPARE(ChatAttachmentDto::fromJson(JsonFixture::reread(a.toJson())).kind.value, kind);
    }

    void attachmentFields() {
        const auto a = ChatAttachmentDto::fromJson(fixture("attachments.json", "full"));
        QCOMPARE(a.id, QString("a1"));
        QCOMPARE(a.fileId, QString("f1"));
        QCOMPARE(a.fileName, QString("cat.png"));
        QCOMPARE(a.contentType, QString("image/png"));
        // 5,000,000,000 does not fit in 32 bits, so size must be parsed and held as a 64-bit
        // value.
        QCOMPARE(a.size, qint64(5000000000));
        // keysOf reports the written keys in order, and that order is expected to be exactly this.
        QCOMPARE(JsonFixture::keysOf(a.toJson()),
                 (QStringList{"id", "fileId", "kind", "fileName", "contentType", "size"}));
        QCOMPARE(ChatAttachmentDto::fromJson(fixture("attachments.json", "fractionKind")).size,
                 qint64(10));
        // Numeric ids are read as their decimal text, so 11 becomes "11".
        const auto numeric = ChatAttachmentDto::fromJson(fixture("attachments.json", "numericIds"));
        QCOMPARE(numeric.id, QString("11"));
        QCOMPARE(numeric.fileId, QString("12"));
    }

    void attachmentFails_data() {
        QTest::addColumn<QString>("name");
        // A kind or size given as text is an error rather than a default.
        QTest::newRow("kind as text") << "badKind";
        QTest::newRow("size as text") << "badSize";
    }
    void attachmentFails() {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 ChatAttachmentDto::fromJson(fixture("attachments.json", name)));
    }

    // Expected fields for each message fixture; an empty QString or nullopt means the field is
    // absent or unreadable in that fixture.
    void messageKeys_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("channelId");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("username");
        QTest::addColumn<std::optional<QString>>("avatarFileId");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::newRow("channel keys")
            << "channel"
            << "m1"
            << "c1"
            << "u1"
            << "sara" << std::optional<QString>("f1") << std::optional<QString>("hello");
        // A direct message fills the same channelId, userId, username and avatarFileId fields as a
        // channel message.
        QTest::newRow("direct-message keys")
            << "direct"
            << "m2"
            << "d1"
            << "u2"
            << "reza" << std::optional<QString>("f2") << std::optional<QString>("salam");
        // When both key sets are present the channel keys win, and a null channel value falls back
        // to the other key, giving avatarFileId "f2".
        QTest::newRow("channel keys win; null falls back")
            << "channelWins"
            << ""
            << "c1"
            << "u1"
            << "sara" << std::optional<QString>("f2") << std::optional<QString>();
        // Numbers given where text is expected read as their text, as with "123" and "4.5".
        QTest::newRow("numbers as text")
            << "numeric"
            << "123"
            << "9"
            << ""
            << "" << std::optional<QString>() << std::optional<QString>("4.5");
        QTest::newRow("empty") << "empty"
                               << ""
                               << ""
                               << ""
                               << "" << std::optional<QString>() << std::optional<QString>();
    }
    void messageKeys() {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, channelId);
        QFETCH(QString, userId);
        QFETCH(QString, username);
        QFETCH(std::optional<QString>, avatarFileId);
        QFETCH(std::optional<QString>, text);
        const auto m = message(name);
        QCOMPARE(m.id, id);
        QCOMPARE(m.channelId, channelId);
        QCOMPARE(m.userId, userId);
        QCOMPARE(m.username, username);
        QCOMPARE(m.avatarFileId, avatarFileId);
        QCOMPARE(m.text, text);
    }

    // Items in the attachment list that are not objects are dropped, leaving the one audio
    // attachment.
    void messageAttachmentsSkipNonObjects() {
        const auto m = message("channel");
        QCOMPARE(m.attachments.size(), 1);
        QCOMPARE(m.attachments[0].kind, ChatAttachmentKind::audio);
        QVERIFY(message("empty").attachments.isEmpty());
    }

    void messageDates() {
        const auto channel = message("channel");
        // createdAt must come out in UTC and keep the milliseconds.
        QCOMPARE(channel.createdAt, at("2024-03-01T10:20:30.123Z"));
        QCOMPARE(channel.createdAt.timeSpec(), Qt::UTC);
        QCOMPARE(channel.editedAt, std::optional<QDateTime>(at("2024-03-01T11:00:00Z")));
        QVERIFY(!channel.deletedForEveryoneAt);
        // The cursor keeps the back-end's own precision.
        QCOMPARE(channel.beforeCursor(), QString("2024-03-01T10:20:30.1234567Z"));

        const auto direct = message("direct");
        QCOMPARE(direct.createdAt, at("2024-03-01T06:50:30Z"));
        // A +03:30 offset is converted for createdAt (10:20:30 minus 3:30 gives 06:50:30 UTC), but
        // the cursor keeps the text as received.
        QCOMPARE(direct.beforeCursor(), QString("2024-03-01T10:20:30+03:30"));

        const auto bad = message("badDates");
        // An unreadable createdAt falls back to roughly the current time, while unreadable
        // optional dates become empty.
        QVERIFY(isAboutNow(bad.createdAt));
        QVERIFY(!bad.editedAt);
        QVERIFY(!bad.deletedForEveryoneAt);

        const auto local = message("localTime");
        // A time with no zone stays local time rather than being taken as UTC.
        QCOMPARE(local.createdAt.timeSpec(), Qt::LocalTime);
        QCOMPARE(local.createdAt,
                 QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30, 500), Qt::LocalTime));
        QCOMPARE(local.deletedForEveryoneAt, std::optional<QDateTime>(at("2024-03-02T00:00:00Z")));
    }

    // Once createdAt changes, the cursor is rebuilt from it with millisecond precision and a Z
    // suffix for UTC.
    void cursorFollowsChangedTime() {
        auto m = message("channel");
        m.createdAt = at("2024-04-01T00:00:00Z");
        QCOMPARE(m.beforeCursor(), QString("2024-04-01T00:00:00.000Z"));
        ChatMessageDto built;
        built.createdAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::LocalTime);
        // Local times are written with no zone suffix, and 6 ms is written as .006.
        QCOMPARE(built.beforeCursor(), QString("2024-01-02T03:04:05.006"));
    }

    void messageFails_data() {
        QTest::addColumn<QString>("name");
        // An attachments value that is an object, or one attachment that cannot be read, fails the
        // whole message.
        QTest::newRow("attachments as object") << "badAttachments";
        QTest::newRow("unreadable attachment") << "badAttachmentKind";
    }
    void messageFails() {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(AppException, message(name));
    }

    void messageRoundTrip_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("channel") << "channel";
        QTest::newRow("direct") << "direct";
        QTest::newRow("local time") << "localTime";
        QTest::newRow("empty") << "empty";
    }
    void messageRoundTrip() {
        QFETCH(QString, name);
        const auto original = message(name);
        const auto back = ChatMessageDto::fromJson(JsonFixture::reread(original.toJson()));
        // Comparing serialized bytes checks key order and value formatting, not just field
        // equality.
        QCOMPARE(back.toJson().toJson(), original.toJson().toJson());
        QCOMPARE(back.createdAt, original.createdAt);
        // QDateTime equality compares instants only, so the time spec is checked on its own.
        QCOMPARE(back.createdAt.timeSpec(), original.createdAt.timeSpec());
        QCOMPARE(back.editedAt, original.editedAt);
        QCOMPARE(back.deletedForEveryoneAt, original.deletedForEveryoneAt);
        QCOMPARE(back.beforeCursor(), original.beforeCursor());
        QCOMPARE(back.attachments.size(), original.attachments.size());
    }

    // An edit time that an offset carries past year 9999 is refused, not written unreadable.
    void editTimeBeyondYear9999IsRefused() {
        // 23:59:59 at -01:00 is 00:59:59 UTC on 1 January of year 10000, past what the writer can
        // express.
        const auto original = ChatMessageDto::fromJson(
            QJsonDocument::fromJson(
                fuzzRepro("records/chat-message-editedAt-9999-12-31T23-59-59-0100.json"))
                .object());
        QVERIFY(!original.editedAt.has_value());
        const auto back = ChatMessageDto::fromJson(JsonFixture::reread(original.toJson()));
        // The written form must read back to the same bytes, so the dropped edit time stays
        // dropped.
        QCOMPARE(back.toJson().toJson(), original.toJson().toJson());
        QCOMPARE(back.createdAt, at("2024-01-01T00:00:00Z"));
    }

    void directMessageIsWrittenWithChannelKeys() {
        // Direct-message fields are written under the channel keys in this fixed order, and an
        // unset editedAt is written as null.
        const OrderedJson written = message("direct").toJson();
        QCOMPARE(JsonFixture::keysOf(written),
                 (QStringList{"id", "channelId", "userId", "username", "avatarFileId", "text",
                              "createdAt", "editedAt", "deletedForEveryoneAt", "attachments"}));
        const QJsonObject reread = JsonFixture::reread(written);
        QCOMPARE(reread.value("channelId").toString(), QString("d1"));
        QCOMPARE(reread.value("userId").toString(), QString("u2"));
        QCOMPARE(reread.value("username").toString(), QString("reza"));
        QCOMPARE(reread.value("avatarFileId").toString(), QString("f2"));
        QVERIFY(reread.value("editedAt").isNull());
        QVERIFY(reread.value("attachments").isArray());
        // The direct-message key is not written back.
        QVERIFY(!reread.contains("conversationId"));
    }

    // A preview counts as content with a non-blank title, a description or an image; a site name
    // and icon alone, or a blank title alone, do not.
    void previewHasContent_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hasContent");
        QTest::newRow("full") << "full" << true;
        QTest::newRow("site name and icon alone") << "siteOnly" << false;
        QTest::newRow("blank title, description") << "blankTitleWithDescription" << true;
        QTest::newRow("blank title alone") << "blankTitleOnly" << false;
        QTest::newRow("image alone") << "imageOnly" << true;
        QTest::newRow("nulls") << "nulls" << false;
    }
    void previewHasContent() {
        QFETCH(QString, name);
        QFETCH(bool, hasContent);
        QCOMPARE(LinkPreviewDto::fromJson(fixture("previews.json", name)).hasContent(), hasContent);
    }

    // Unset optional fields are left out of the JSON, while url is written even when it is empty.
    void previewWritesPresentKeysOnly() {
        const auto full = LinkPreviewDto::fromJson(fixture("previews.json", "full"));
        QCOMPARE(
            JsonFixture::keysOf(full.toJson()),
            (QStringList{"url", "title", "description", "imageUrl", "siteName", "faviconUrl"}));
        const auto site = LinkPreviewDto::fromJson(fixture("previews.json", "siteOnly"));
        QCOMPARE(JsonFixture::keysOf(site.toJson()),
                 (QStringList{"url", "siteName", "faviconUrl"}));
        const auto nulls = LinkPreviewDto::fromJson(fixture("previews.json", "nulls"));
        QCOMPARE(nulls.toJson().toJson(), QByteArray("{\"url\":\"\"}"));
        const auto back = LinkPreviewDto::fromJson(JsonFixture::reread(full.toJson()));
        QCOMPARE(back.toJson().toJson(), full.toJson().toJson());
        // The favicon URL survives a write and reread unchanged.
        QCOMPARE(back.faviconUrl, std::optional<QString>("https://example.org/f.ico"));
    }
};

DUNAP_TEST_MAIN(TestMessageRecords)
#include "tst_message_records.moc"
