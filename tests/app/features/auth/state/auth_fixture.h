/*
 * Builds the whole sign-in stack for auth tests against an in-process fake back-end that has one
 * known user. The constructor runs in a set order: start the server and add the user, open storage
 * in a temporary directory, write the server's address into settings, then build the API client,
 * auth API, SignalR service, auth provider and localizations, each on top of the ones before it.
 */
#pragma once

#include <QTemporaryDir>
#include <memory>

#include "core/localization/app_localizations.h"
#include "core/network/api_client.h"
#include "core/network/signalr_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_service.h"
#include "fake_backend/fake_backend_server.h"
#include "features/auth/data/auth_api.h"
#include "features/auth/state/auth_provider.h"
#include "support/async_test.h"
#include "support/scripted_hub_connection.h"

// The sign-in stack against an in-process fake back-end with one known user.
struct AuthFixture {
    // Declared first, so it is destroyed last, after the storage whose database file it holds.
    QTemporaryDir dir;
    FakeBackendServer server;
    // The same secret store is handed to StorageService through its options.
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<AuthApi> authApi;
    std::shared_ptr<ScriptedHubConnectionFactory> hubs =
        std::make_shared<ScriptedHubConnectionFactory>();
    std::unique_ptr<SignalRService> signalR;
    std::unique_ptr<AuthProvider> auth;
    std::unique_ptr<AppLocalizations> l10n;

    AuthFixture() {
        server.start();
        // The password includes its leading and trailing spaces.
        server.model().addUser(QStringLiteral("alice"), QStringLiteral(" secret "),
                               QStringLiteral("09120000001"), QStringLiteral("alice@example.com"));
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = secrets;
        storage = runTask(StorageService::init(options));
        // The fake server's address is stored before ApiClient is built on this storage.
        storage->settings().setString(QStringLiteral("dunap.base_url"),
                                      server.baseUrl().toString());
        api = std::make_unique<ApiClient>(*storage);
        authApi = std::make_unique<AuthApi>(*api);
        // The lambda keeps a raw pointer to the client; it stays valid because api is declared
        // before signalR and so outlives it.
        ApiClient* tokens = api.get();
        signalR = std::make_unique<SignalRService>(
            storage.get(),
            [tokens](std::chrono::seconds validFor) {
                return tokens->ensureValidAccessToken(validFor);
            },
            hubs);
        auth = std::make_unique<AuthProvider>(*authApi, *storage, signalR.get());
        l10n = std::make_unique<AppLocalizations>(storage.get());
        runTask(l10n->initialize());
    }

    // Runs any pending deleteLater deletions before the members are torn down.
    ~AuthFixture() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void setLanguage(const QString& code) {
        // English is built from the enum, and any other code is parsed by QLocale.
        runTask(l10n->setLocale(code == QLatin1String("en") ? QLocale(QLocale::English)
                                                            : QLocale(code)));
    }

    // Reads from the fake model the answer to the most recently issued captcha, so a test can pass
    // it.
    QString lastCaptchaAnswer() {
        return server.model().captchaAnswer(server.model().lastCaptchaId());
    }
};
