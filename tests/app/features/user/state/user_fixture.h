#pragma once

#include "app/features/auth/state/auth_fixture.h"
#include "features/user/data/user_api.h"
#include "features/user/state/user_provider.h"

// The sign-in stack plus the profile holder, signed in as a user with a tag, an e-mail, a
// phone number and an avatar.
struct UserFixture : AuthFixture {
    std::unique_ptr<UserApi> userApi;
    std::unique_ptr<UserProvider> users;
    QString userId;

    explicit UserFixture(bool signIn = true) {
        FakeUser& alice = *server.model().userByUsername(QStringLiteral("alice"));
        alice.avatarFileId = QStringLiteral("avatar-1");
        userId = alice.id;
        userApi = std::make_unique<UserApi>(*api);
        users = std::make_unique<UserProvider>(*userApi, *signalR, *auth);
        if (signIn) signInAs(userId);
    }

    // Stores a session issued by the back-end and restores it, as a restart would.
    void signInAs(const QString& id) {
        const QJsonObject session = server.model().issueSession(id);
        runTask(storage->setAccessToken(session.value("accessToken").toString()));
        runTask(storage->setRefreshToken(session.value("refreshToken").toString()));
        runTask(storage->setUserId(id));
        runTask(storage->setUsername(server.model().user(id)->username));
        auth->initialize();
    }

    FakeUser& backendUser() { return *server.model().user(userId); }
};
