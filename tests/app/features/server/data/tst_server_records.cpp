/*
 * Checks how the server feature's records (channels, members, roles, server details, voice states,
 * invitations and invite links) read from JSON fixtures, how they write themselves back and which
 * malformed inputs raise AppException. Each test parses a named entry from a fixture file,
 * compares fields, and often writes the record with toJson, rereads that output and parses it
 * again to prove a round trip is stable. Detail tests also check that sameStoredForm agrees with
 * byte equality of the written JSON. They check the exact key order of every written record as
 * well.
 */
#include <QJsonArray>

#include "core/utils/errors.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/server_invitation_dto.h"
#include "features/server/data/server_invite_link_dto.h"
#include "support/fuzz_repro.h"
#include "support/json_fixture.h"
#include "support/test_environment.h"
#include "test_definitions.h"

namespace {

using JsonFixture::at;
using JsonFixture::isAboutNow;

// FIXTURES is joined straight to the file name with no separator added, so the prefix must already
// end with one; the named entry is then taken from that file.
QJsonObject fixture(const char* file, const QString& name) {
    return JsonFixture::entry(QString::fromUtf8(FIXTURES) + QLatin1String(file), name);
}

}  // namespace

// Qt Test private slots: each slot ending in _data fills a table with addColumn and newRow, and
// the slot with the same name minus the suffix runs once per row, taking the columns with QFETCH
// in the same names and types.
class TestServerRecords : public QObject {
    Q_OBJECT
  private slots:
    void channelType_data() {
        QTest::addColumn<qint64>("wire");
        QTest::addColumn<int>("expected");
        QTest::newRow("text") << qint64(1) << 1;
        QTest::newRow("voice") << qint64(2) << 2;
        QTest::newRow("category is 4") << qint64(4) << 4;
        // Only the listed wire values are checked: 1, 2 and 4 keep their value, while 3, 0 and -2
        // all fall back to 1, the text type.
        QTest::newRow("3 is no category") << qint64(3) << 1;
        QTest::newRow("0") << qint64(0) << 1;
        QTest::newRow("negative") << qint64(-2) << 1;
    }
    void channelType() {
        QFETCH(qint64, wire);
        QFETCH(int, expected);
        QCOMPARE(ServerChannelType::fromValue(wire).value, expected);
    }

    void channelReads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("canWrite");
        QTest::addColumn<bool>("isNsfw");
        QTest::addColumn<bool>("isDeleted");
        QTest::newRow("full") << "full"
                              << "c1" << 2 << 3 << false << true << true;
        // The defaults for a record with no keys: empty id, text type, position 0, canWrite true
        // and both other flags false.
        QTest::newRow("empty object: text channel, may write")
            << "empty"
            << "" << 1 << 0 << true << false << false;
        // A key holding JSON null gives the same result as the key being absent.
        QTest::newRow("null values count as missing") << "nulls"
                                                      << "" << 1 << 0 << true << false << false;
        // A numeric id is turned into text ("42") instead of failing; the same fixture also yields
        // serverId "7" and name "1.5" from numbers.
        QTest::newRow("numeric id as text") << "numericId"
                                            << "42" << 1 << 0 << true << false << false;
        QTest::newRow("category") << "category"
                                  << "" << 4 << 0 << true << false << false;
        QTest::newRow("type 3 is text") << "typeThree"
                                        << "" << 1 << 0 << true << false << false;
        QTest::newRow("type 0 is text") << "typeZero"
                                        << "" << 1 << 0 << true << false << false;
        // The expected type 2 and position -1 are what truncating fractional numbers toward zero
        // gives.
        QTest::newRow("fractions cut toward zero") << "typeFraction"
                                                   << "" << 2 << -1 << true << false << false;
        // The row expects the same values as the empty object, so whatever string the fixture
        // holds leaves every flag at its default.
        QTest::newRow("flags in text form") << "canWriteText"
                                            << "" << 1 << 0 << true << false << false;
    }
    void channelReads() {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(int, type);
        QFETCH(int, position);
        QFETCH(bool, canWrite);
        QFETCH(bool, isNsfw);
        QFETCH(bool, isDeleted);
        const auto c = ServerChannelDto::fromJson(fixture("channels.json", name));
        QCOMPARE(c.id, id);
        QCOMPARE(c.type.value, type);
        QCOMPARE(c.position, position);
        QCOMPARE(c.canWrite, canWrite);
        QCOMPARE(c.isNsfw, isNsfw);
        QCOMPARE(c.isDeleted, isDeleted);
    }

    void channelFieldsInDetail() {
        const auto c = ServerChannelDto::fromJson(fixture("channels.json", "full"));
        QCOMPARE(c.serverId, QString("s1"));
        QCOMPARE(c.categoryId, std::optional<QString>("cat1"));
        QCOMPARE(c.name, QString("general"));
        QCOMPARE(c.topic, std::optional<QString>("Say hi"));
        QCOMPARE(c.slowModeInterval, 10);
        QCOMPARE(c.userLimit, std::optional<int>(8));
        QCOMPARE(c.bitrate, std::optional<int>(64000));
        // createdAt is parsed from an ISO 8601 UTC string into the same instant that at() builds.
        QCOMPARE(c.createdAt, at("2024-03-01T10:20:30Z"));

        const auto missing = ServerChannelDto::fromJson(fixture("channels.json", "nulls"));
        QVERIFY(!missing.topic);
        QVERIFY(!missing.userLimit);
        // A missing creation time does not fail; it falls back to the current time, which
        // isAboutNow allows for.
        QVERIFY(isAboutNow(missing.createdAt));
        QCOMPARE(ServerChannelDto::fromJson(fixture("channels.json", "numericId")).serverId,
                 QString("7"));
        QCOMPARE(ServerChannelDto::fromJson(fixture("channels.json", "numericId")).name,
                 QString("1.5"));
    }

    // Unlike the id, a wrongly typed numeric field is not coerced: a string, flag or object where
    // a number belongs throws AppException.
    void channelFails_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("type as text") << "badType";
        QTest::newRow("position as text") << "badPosition";
        QTest::newRow("slow mode as flag") << "badSlowMode";
        QTest::newRow("user limit as text") << "badUserLimit";
        QTest::newRow("bitrate as object") << "badBitrate";
    }
    void channelFails() {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 ServerChannelDto::fromJson(fixture("channels.json", name)));
    }

    void memberReads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("hasNickname");
        QTest::addColumn<int>("roleCount");
        // Role entries in the list that are not objects are dropped without error, so only 2 roles
        // remain.
        QTest::newRow("camelCase, non-object roles skipped") << "camelCase"
                                                             << "m1"
                                                             << "0001" << true << 2;
        QTest::newRow("PascalCase") << "PascalCase"
                                    << "m1"
                                    << "0001" << true << 2;
        // "id", "tag", "nickname" and "roles" have no snake_case form.
        QTest::newRow("snake_case") << "snake_case"
                                    << ""
                                    << "" << false << 0;
    }
    // The fields compared directly, not through the table, must read the same in all three key
    // spellings.
    void memberReads() {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, tag);
        QFETCH(bool, hasNickname);
        QFETCH(int, roleCount);
        const auto m = ServerMemberDto::fromJson(fixture("members.json", name));
        QCOMPARE(m.id, id);
        QCOMPARE(m.serverId, QString("s1"));
        QCOMPARE(m.userId, QString("u1"));
        QCOMPARE(m.username, QString("sara"));
        QCOMPARE(m.tag, tag);
        QCOMPARE(m.nickname.has_value(), hasNickname);
        QCOMPARE(m.avatarFileId, std::optional<QString>("f1"));
        QCOMPARE(m.joinedAt, at("2024-01-02T03:04:05Z"));
        QCOMPARE(m.roles.size(), roleCount);
    }

    // When both spellings are present the camelCase key wins; a null camelCase value counts as
    // absent so the PascalCase one is used; an unreadable date falls back to now instead of
    // throwing.
    void memberKeyPreference() {
        QCOMPARE(ServerMemberDto::fromJson(fixture("members.json", "camelWinsOverPascal")).userId,
                 QString("camel"));
        QCOMPARE(ServerMemberDto::fromJson(fixture("members.json", "nullFallsThrough")).userId,
                 QString("pascal"));
        QVERIFY(isAboutNow(ServerMemberDto::fromJson(fixture("members.json", "badDate")).joinedAt));
    }

    // A join time that an offset carries before year 1 reads as unreadable, and the record
    // then survives the cache.
    void joinTimeBeforeYear1RoundTrips() {
        const auto original = ServerMemberDto::fromJson(
            QJsonDocument::fromJson(
                fuzzRepro("records/member-joinedAt-0001-01-01T00-59-00+0100.json"))
                .object());
        // Because QDateTime comparison is exact, the next checks hold only if the written form
        // keeps every millisecond of the fallback time and reads back to the same instant.
        QVERIFY(isAboutNow(original.joinedAt));
        const auto back = ServerMemberDto::fromJson(JsonFixture::reread(original.toJson()));
        QCOMPARE(back.joinedAt, original.joinedAt);
        QCOMPARE(back.toJson().toJson(), original.toJson().toJson());
    }

    // A roles value that is not a list throws, and so does a role object that fails its own parse,
    // unlike non-object role entries, which are skipped.
    void memberFails_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("roles as object") << "badRoles";
        QTest::newRow("unreadable role") << "badRole";
    }
    void memberFails() {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 ServerMemberDto::fromJson(fixture("members.json", name)));
    }

    void roleReads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("color");
        QTest::newRow("given colour") << "full"
                                      << "#ff0000";
        // A missing or null colour gets the default "#94a3b8", while an empty string is kept as
        // given.
        QTest::newRow("missing colour") << "noColor"
                                        << "#94a3b8";
        QTest::newRow("null colour") << "nullColor"
                                     << "#94a3b8";
        QTest::newRow("empty colour stays empty") << "emptyColor"
                                                  << "";
    }
    void roleReads() {
        QFETCH(QString, name);
        QFETCH(QString, color);
        QCOMPARE(ServerRoleDto::fromJson(fixture("roles.json", name)).color, color);
    }

    void roleKeepsWidePermissionBits() {
        const auto r = ServerRoleDto::fromJson(fixture("roles.json", "full"));
        // 1099511627775 is 2^40 - 1, beyond 32 bits, so this fails if permissions ever pass
        // through an int on reading or on the round trip below.
        QCOMPARE(r.permissions, qint64(1099511627775));
        QCOMPARE(r.memberCount, 12);
        QVERIFY(r.isDefault);
        QCOMPARE(ServerRoleDto::fromJson(JsonFixture::reread(r.toJson())).permissions,
                 qint64(1099511627775));
    }

    // Each of these numeric role fields throws when the fixture gives it a wrong JSON type.
    void roleFails_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("position") << "badPosition";
        QTest::newRow("permissions") << "badPermissions";
        QTest::newRow("member count") << "badMemberCount";
    }
    void roleFails() {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 ServerRoleDto::fromJson(fixture("roles.json", name)));
    }

    // A detail whose server fields sit in a nested object and one whose fields sit at the top
    // level must write byte-identical JSON.
    void detailNestedAndFlatAgree() {
        const auto nested = ServerDetailDto::fromJson(fixture("details.json", "nested"));
        const auto flat = ServerDetailDto::fromJson(fixture("details.json", "flat"));
        QCOMPARE(nested.toJson().toJson(), flat.toJson().toJson());
        QCOMPARE(nested.server.name, QString("Dunap"));
        QCOMPARE(nested.server.defaultChannelId, std::optional<QString>("c1"));
        QCOMPARE(nested.server.updatedAt, at("2024-02-01T00:00:00Z"));
        QCOMPARE(nested.channels.size(), 2);  // the number and the text are skipped
        // The second channel kept after skipping is read as voice, and the first member keeps one
        // role.
        QCOMPARE(nested.channels[1].type, ServerChannelType::voice);
        QCOMPARE(nested.members[0].roles.size(), 1);
        QVERIFY(nested.permissions.isOwner);
        QVERIFY(nested.permissions.canKickMembers);
        QVERIFY(!nested.permissions.canManageServer);
        QCOMPARE(nested.voiceStates.size(), 1);
        QCOMPARE(nested.voiceStates[0].channelId, QString("c2"));
    }

    void detailListVariants_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("serverId");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("voiceStates");
        QTest::addColumn<bool>("isOwner");
        // A non-object server value does not fail the parse; the summary is then read from the
        // top-level keys, so the id is still "s1".
        QTest::newRow("PascalCase lists; a non-object server reads flat") << "pascalLists"
                                                                          << "s1" << 2 << 1 << true;
        QTest::newRow("snake_case voice states") << "snakeVoiceStates"
                                                 << "s1" << 0 << 1 << false;
        QTest::newRow("no permissions: every right false") << "noPermissions"
                                                           << "s1" << 0 << 0 << false;
        // A nested server object with PascalCase keys is not read, so the summary id stays empty
        // while the lists still load.
        QTest::newRow("nested summary is camelCase only") << "nestedPascalSummary"
                                                          << "" << 2 << 0 << false;
    }
    void detailListVariants() {
        QFETCH(QString, name);
        QFETCH(QString, serverId);
        QFETCH(int, channels);
        QFETCH(int, voiceStates);
        QFETCH(bool, isOwner);
        const auto d = ServerDetailDto::fromJson(fixture("details.json", name));
        QCOMPARE(d.server.id, serverId);
        QCOMPARE(d.channels.size(), channels);
        QCOMPARE(d.voiceStates.size(), voiceStates);
        QCOMPARE(d.permissions.isOwner, isOwner);
        // Only this row checks that the whole permissions record equals a default-constructed one.
        if (name == QLatin1String("noPermissions")) QCOMPARE(d.permissions, ServerPermissionsDto());
    }

    // A list or object of the wrong JSON type at detail level throws, and so does a nested channel
    // that fails its own parse, unlike non-object list entries, which are skipped.
    void detailFails_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("channels as object") << "channelsObject";
        QTest::newRow("members as text") << "membersText";
        QTest::newRow("roles as number") << "rolesNumber";
        QTest::newRow("permissions as list") << "permissionsList";
        QTest::newRow("voice states as object") << "voiceStatesObject";
        QTest::newRow("unreadable channel") << "badNestedChannel";
    }
    void detailFails() {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 ServerDetailDto::fromJson(fixture("details.json", name)));
    }

    // toJson does not write voice states, so reading the written form gives an empty list while
    // every other part, timestamps included, survives unchanged.
    void detailRoundTripDropsVoiceStates() {
        const auto original = ServerDetailDto::fromJson(fixture("details.json", "nested"));
        const auto back = ServerDetailDto::fromJson(JsonFixture::reread(original.toJson()));
        QCOMPARE(back.toJson().toJson(), original.toJson().toJson());
        QCOMPARE(back.server.createdAt, original.server.createdAt);
        QCOMPARE(back.members[0].joinedAt, original.members[0].joinedAt);
        QCOMPARE(back.permissions, original.permissions);
        QVERIFY(back.voiceStates.isEmpty());
    }

    // The cache skips rewriting a detail by this comparison: it must agree with the JSON.
    void sameStoredFormFollowsTheJson_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("voice state (not stored)") << "voiceState" << true;
        QTest::newRow("server name") << "serverName" << false;
        QTest::newRow("member nickname set") << "nickname" << false;
        QTest::newRow("a member's role colour") << "memberRole" << false;
        QTest::newRow("member join time") << "joinedAt" << false;
        QTest::newRow("last member gone") << "memberGone" << false;
        QTest::newRow("channel access") << "access" << false;
        QTest::newRow("channel order") << "channelOrder" << false;
        QTest::newRow("role member count") << "roleCount" << false;
        QTest::newRow("a right") << "right" << false;
    }
    // Each row changes one field of a separately parsed copy and leaves original untouched;
    // sameStoredForm must give the expected answer in both directions and match byte equality of
    // the written JSON.
    void sameStoredFormFollowsTheJson() {
        QFETCH(QString, change);
        QFETCH(bool, same);
        const auto original = ServerDetailDto::fromJson(fixture("details.json", "nested"));
        ServerDetailDto changed = ServerDetailDto::fromJson(fixture("details.json", "nested"));
        // These guards make sure the indexes used by the edits below exist in the nested fixture.
        QVERIFY(!changed.members.isEmpty() && !changed.members[0].roles.isEmpty());
        QVERIFY(changed.channels.size() > 1 && !changed.voiceStates.isEmpty());
        if (change == "voiceState")
            changed.voiceStates[0].isSpeaking = !changed.voiceStates[0].isSpeaking;
        if (change == "serverName") changed.server.name += u'!';
        if (change == "nickname") changed.members[0].nickname = QStringLiteral("nick");
        if (change == "memberRole") changed.members[0].roles[0].color = QStringLiteral("#000000");
        if (change == "joinedAt")
            changed.members[0].joinedAt = changed.members[0].joinedAt.addMSecs(1);
        if (change == "memberGone") changed.members.removeLast();
        if (change == "access") changed.channels[0].access = ChannelAccess{false, {"r1"}, {}};
        // Swapping the first two channels must count as a change, so the comparison depends on
        // list order, not only on contents.
        if (change == "channelOrder") changed.channels.swapItemsAt(0, 1);
        if (change == "roleCount") changed.roles[0].memberCount += 1;
        if (change == "right")
            changed.permissions.canManageRoles = !changed.permissions.canManageRoles;
        QCOMPARE(changed.sameStoredForm(original), same);
        QCOMPARE(original.sameStoredForm(changed), same);
        QCOMPARE(changed.toJson().toJson() == original.toJson().toJson(), same);
    }

    // After the round trip the channel keeps canWrite false and the voice type, not the defaults
    // of true and text.
    void fullChannelRoundTrip() {
        const auto original = ServerChannelDto::fromJson(fixture("channels.json", "full"));
        const auto back = ServerChannelDto::fromJson(JsonFixture::reread(original.toJson()));
        QCOMPARE(back.toJson().toJson(), original.toJson().toJson());
        QCOMPARE(back.canWrite, false);
        QCOMPARE(back.type, ServerChannelType::voice);
    }

    // A default-constructed channel writes optional fields as null, canWrite as true, the type as
    // its wire number 2 and the time in UTC with three fraction digits, in this fixed key order.
    void voiceChannelIsWrittenWithWireValue() {
        ServerChannelDto c;
        c.id = "c9";
        c.type = ServerChannelType::voice;
        c.createdAt = at("2024-05-06T07:08:09.010Z");
        QCOMPARE(
            c.toJson().toJson(),
            QByteArray(
                "{\"id\":\"c9\",\"serverId\":\"\",\"categoryId\":null,\"name\":\"\",\"topic\":null,"
                "\"type\":2,\"position\":0,\"isNsfw\":false,\"slowModeInterval\":0,\"userLimit\":"
                "null,"
                "\"bitrate\":null,\"isDeleted\":false,\"canWrite\":true,"
                "\"createdAt\":\"2024-05-06T07:08:09.010Z\"}"));
    }

    // The rows are built while the table is filled, from one parse of the nested detail; the
    // expected lists fix the order in which each record writes its keys.
    void keyOrder_data() {
        QTest::addColumn<QStringList>("actual");
        QTest::addColumn<QStringList>("expected");
        const auto detail = ServerDetailDto::fromJson(fixture("details.json", "nested"));
        QTest::newRow("summary") << JsonFixture::keysOf(detail.server.toJson())
                                 << QStringList{
                                        "id",        "name",     "description", "iconUrl",
                                        "bannerUrl", "ownerId",  "vanityUrl",   "defaultChannelId",
                                        "createdAt", "updatedAt"};
        // The detail writes no voice state key, which matches the round-trip test dropping them.
        QTest::newRow("detail") << JsonFixture::keysOf(detail.toJson())
                                << QStringList{"server", "channels", "members", "roles",
                                               "permissions"};
        QTest::newRow("channel") << JsonFixture::keysOf(detail.channels[0].toJson())
                                 << QStringList{"id",        "serverId", "categoryId",
                                                "name",      "topic",    "type",
                                                "position",  "isNsfw",   "slowModeInterval",
                                                "userLimit", "bitrate",  "isDeleted",
                                                "canWrite",  "createdAt"};
        QTest::newRow("member") << JsonFixture::keysOf(detail.members[0].toJson())
                                << QStringList{"id",           "serverId", "userId",
                                               "username",     "tag",      "nickname",
                                               "avatarFileId", "joinedAt", "roles"};
        QTest::newRow("role") << JsonFixture::keysOf(detail.roles[0].toJson())
                              << QStringList{"id",       "serverId",    "name",      "color",
                                             "position", "permissions", "isDefault", "memberCount"};
        QTest::newRow("permissions")
            << JsonFixture::keysOf(detail.permissions.toJson())
            << QStringList{"isOwner",          "canCreateChannel",
                           "canInviteMembers", "canManageServer",
                           "canManageRoles",   "canKickMembers",
                           "canMuteMembers",   "canMoveOrDisconnectMembers"};
    }
    void keyOrder() {
        QFETCH(QStringList, actual);
        QFETCH(QStringList, expected);
        QCOMPARE(actual, expected);
    }

    void voiceStateReads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("flags");
        QTest::addColumn<bool>("hasNickname");
        QTest::newRow("camelCase") << "camelCase" << true << true;
        QTest::newRow("PascalCase") << "PascalCase" << true << true;
        // snake_case keys are accepted for the identity, channel and time fields, but the six
        // flags and the nickname are read only from camelCase or PascalCase, so here they stay
        // false and absent.
        QTest::newRow("snake_case: no flag variants") << "snake_case" << false << false;
    }
    void voiceStateReads() {
        QFETCH(QString, name);
        QFETCH(bool, flags);
        QFETCH(bool, hasNickname);
        const auto v = VoiceStateDto::fromJson(fixture("voice_states.json", name));
        QCOMPARE(v.userId, QString("u1"));
        QCOMPARE(v.username, QString("sara"));
        QCOMPARE(v.avatarFileId, std::optional<QString>("f1"));
        QCOMPARE(v.serverId, QString("s1"));
        QCOMPARE(v.channelId, QString("c2"));
        QCOMPARE(v.nickname.has_value(), hasNickname);
        QCOMPARE(v.joinedAt, at("2024-01-02T03:04:05Z"));
        // Every one of the six flags must equal the row's value.
        for (bool f : {v.isMuted, v.isDeafened, v.isSpeaking, v.isCameraEnabled, v.isScreenSharing,
                       v.isServerMuted})
            QCOMPARE(f, flags);
    }

    // A flag is true when either spelling holds the literal true, even if the other spelling holds
    // false; a truthy value of another JSON type does not count.
    void voiceStateFlagTakesEitherLiteralTrue() {
        const auto v =
            VoiceStateDto::fromJson(fixture("voice_states.json", "pascalTrueBeatsCamelFalse"));
        QVERIFY(v.isMuted);
        QVERIFY(!v.isDeafened);  // neither value is the literal true
    }

    void invitationReads_data() {
        QTest::addColumn<QString>("name");
        // Keys the invitation does not know are ignored rather than rejected.
        QTest::newRow("camelCase with extra keys") << "invitationCamel";
        QTest::newRow("PascalCase") << "invitationPascal";
    }
    void invitationReads() {
        QFETCH(QString, name);
        const auto i = ServerInvitationDto::fromJson(fixture("invitations.json", name));
        QCOMPARE(i.id, QString("i1"));
        QCOMPARE(i.serverId, QString("s1"));
        QCOMPARE(i.serverName, QString("Dunap"));
        QCOMPARE(i.inviterUsername, QString("sara"));
    }

    void inviteLinkReads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("isPermanent");
        QTest::addColumn<int>("usesCount");
        QTest::addColumn<bool>("isRevoked");
        QTest::addColumn<bool>("isValid");
        QTest::newRow("camelCase") << "linkCamel"
                                   << "abc" << true << 4 << true << false;
        QTest::newRow("PascalCase") << "linkPascal"
                                    << "abc" << true << 4 << true << false;
        // isValid defaults to true, and a string or null in its place leaves that default in force
        // instead of throwing.
        QTest::newRow("empty: valid by default") << "linkEmpty"
                                                 << "" << false << 0 << false << true;
        QTest::newRow("validity as text stays valid") << "linkValidText"
                                                      << "" << false << 0 << false << true;
        QTest::newRow("null validity stays valid") << "linkValidNull"
                                                   << "" << false << 0 << false << true;
    }
    void inviteLinkReads() {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(bool, isPermanent);
        QFETCH(int, usesCount);
        QFETCH(bool, isRevoked);
        QFETCH(bool, isValid);
        const auto l = ServerInviteLinkDto::fromJson(fixture("invitations.json", name));
        QCOMPARE(l.code, code);
        QCOMPARE(l.isPermanent, isPermanent);
        QCOMPARE(l.usesCount, usesCount);
        QCOMPARE(l.isRevoked, isRevoked);
        QCOMPARE(l.isValid, isValid);
    }

    // Unlike the validity flag, a usage count given as text is not ignored: it throws
    // AppException.
    void inviteLinkFailsOnTextCount() {
        QVERIFY_THROWS_EXCEPTION(AppException, ServerInviteLinkDto::fromJson(
                                                   fixture("invitations.json", "linkBadUses")));
    }
};

// The test class is declared in this .cpp, so the moc output included after it supplies the
// meta-object code its slots need.
DUNAP_TEST_MAIN(TestServerRecords)
#include "tst_server_records.moc"
