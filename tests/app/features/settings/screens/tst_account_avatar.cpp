/*
 * Checks the order in which accountAvatarFileId picks the account's avatar id: the profile's id,
 * then the session user's, then the stored one, then the own entry in the selected server's member
 * list. Each data row leaves the earlier sources empty or absent so that the next source decides.
 * An empty string counts as no id and is skipped.
 */
#include <QtTest>

#include "features/settings/screens/account_avatar.h"
#include "support/test_environment.h"

namespace {
using Id = std::optional<QString>;

ServerMemberDto member(const QString& userId, const Id& avatar) {
    ServerMemberDto m;
    m.userId = userId;
    m.avatarFileId = avatar;
    return m;
}
}  // namespace

class TestAccountAvatar : public QObject {
    Q_OBJECT
  private slots:
    void firstKnownAvatarWins_data() {
        QTest::addColumn<Id>("profile");
        QTest::addColumn<Id>("session");
        QTest::addColumn<Id>("stored");
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<Id>("expected");
        const Id none;
        QTest::newRow("profile first") << Id("p") << Id("s") << Id("k") << true << Id("p");
        QTest::newRow("empty profile id is skipped")
            << Id("") << Id("s") << Id("k") << true << Id("s");
        QTest::newRow("stored next") << none << Id("") << Id("k") << true << Id("k");
        QTest::newRow("own member entry, other letter case")
            << none << none << none << true << Id("m");
        QTest::newRow("no selected server") << none << none << none << false << none;
    }
    void firstKnownAvatarWins() {
        QFETCH(Id, profile);
        QFETCH(Id, session);
        QFETCH(Id, stored);
        QFETCH(bool, withServer);
        QFETCH(Id, expected);
        std::optional<UserProfileDto> p;
        // The profile id "ME-1" and the session id "Me-1" differ from the member id "me-1" only in
        // letter case, and the member-entry row relies on that.
        if (profile) p = UserProfileDto{"ME-1", "alice", "", std::nullopt, profile};
        const std::optional<AuthUserDto> user =
            AuthUserDto("Me-1", "alice", std::nullopt, std::nullopt, std::nullopt, session);
        ServerDetailDto server;
        // Someone else's entry comes first and has an avatar too.
        server.members = {member("other", Id("x")), member("me-1", Id("m"))};
        // A null server means no server is selected; that row then expects no id, even though the
        // member list holds avatars.
        QCOMPARE(accountAvatarFileId(p, user, stored, withServer ? &server : nullptr), expected);
    }

    void withoutSessionOnlyAnEmptyIdMatches() {
        // Without a profile or a session user there is no own id, so only the member with an empty
        // user id matches, not "me-1".
        ServerDetailDto server;
        server.members = {member("me-1", Id("m")), member("", Id("blank"))};
        QCOMPARE(accountAvatarFileId(std::nullopt, std::nullopt, std::nullopt, &server),
                 Id("blank"));
    }
};

DUNAP_TEST_MAIN(TestAccountAvatar)
#include "tst_account_avatar.moc"
