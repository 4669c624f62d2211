#pragma once

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/network/api_client.h"
#include "core/network/file_url_service.h"
#include "core/network/signalr_service.h"
#include "core/services/update_service.h"
#include "core/sound/sound_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_service.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "fake_backend/fake_backend_server.h"
#include "features/auth/data/auth_api.h"
#include "features/auth/state/auth_provider.h"
#include "features/chat/data/chat_api.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "features/server/data/server_api.h"
#include "features/user/data/user_api.h"
#include "features/user/state/user_provider.h"
#include "features/voice/state/voice_provider.h"
#include "support/async_test.h"
#include "support/event_loop.h"
#include "support/fake_audio_player.h"
#include "support/fake_hotkey_host.h"
#include "support/fake_media_room.h"
#include "support/fake_updater.h"
#include "support/rendering_check.h"
#include "support/scripted_hub_connection.h"
#include "support/scripted_media_player.h"
#include "support/virtual_clock.h"

// The application scope over an in-process back-end, signed in as "alice" (with a tag, an
// e-mail and a phone number), in a host window the screens open their dialogs over. The
// hotkey channel goes to a fake host unless the test hands in a host of its own.
struct ScopeFixture {
    DrainEventsAtEnd drained;
    QTemporaryDir dir;
    VirtualClock clock;  // handed to the update service
    FakeBackendServer server;
    std::shared_ptr<ScriptedHubConnectionFactory> hubs =
        std::make_shared<ScriptedHubConnectionFactory>();
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    FakeAudioPlayer* player = nullptr;
    ScriptedMediaPlayer* playbackPlayer = nullptr;  // the application-wide audio playback's
    fakemedia::FakeMedia media;                     // the voice holder's media layer
    FakeHotkeyHost hotkeys;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QString userId;
    // The profile's keychain: kept across restart().
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();

    // `seed` fills the back-end and names the user to sign in as; without one, "alice".
    // Without a media client the voice holder gets the scripted one in `media`. The voice
    // holder is built with the scope (the key bindings need it), on `voiceClock` if given.
    explicit ScopeFixture(bool signIn = true,
                          const std::function<QString(FakeBackendModel&)>& seed = {},
                          livekit::MediaClient mediaClient = {},
                          dunap::engine::BinaryMessenger* hostMessenger = nullptr,
                          VirtualClock* voiceClock = nullptr) {
        // The virtual clock drives the update service only: picture and address look-ups keep
        // the real one, so one still running when the test ends cannot reach a dead clock.
        Clock::setSystemForTesting(nullptr);
        server.start();
        userId =
            seed ? seed(server.model())
                 : server.model()
                       .addUser(QStringLiteral("alice"), QStringLiteral("secret1"),
                                QStringLiteral("09120000001"), QStringLiteral("alice@example.com"))
                       .id;
        const QString username = server.model().user(userId)->username;
        auto storage = openStorage();
        storage->settings().setString(QStringLiteral("dunap.base_url"),
                                      server.baseUrl().toString());
        if (signIn) {
            const QJsonObject session = server.model().issueSession(userId);
            runTask(storage->setAccessToken(session.value("accessToken").toString()));
            runTask(storage->setRefreshToken(session.value("refreshToken").toString()));
            runTask(storage->setUserId(userId));
            runTask(storage->setUsername(username));
        }
        makeScope(std::move(storage), std::move(mediaClient), hostMessenger, voiceClock);
        window->resize(1000, 700);
        window->show();
    }

    // The settings store of this fixture's profile, opened as a start of the program does.
    std::unique_ptr<StorageService> openStorage() {
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = secrets;
        return runTask(StorageService::init(options));
    }

    // The program started again on the same profile: new application objects over the
    // settings store and the keychain the last run left.
    void restart() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scope.reset();
        makeScope(openStorage());
    }

    void makeScope(std::unique_ptr<StorageService> storage, livekit::MediaClient mediaClient = {},
                   dunap::engine::BinaryMessenger* hostMessenger = nullptr,
                   VirtualClock* voiceClock = nullptr) {
        auto localizations = std::make_unique<AppLocalizations>(storage.get());
        runTask(localizations->initialize());
        runTask(localizations->setLocale(QLocale(QLocale::English)));
        auto api = std::make_unique<ApiClient>(*storage);
        // Kept across tests: a picture look-up of an earlier test may still be finishing.
        FileUrlService::instance().clearCache();
        FileUrlService::instance().setApiClient(api.get());
        ApiClient* tokens = api.get();
        AppScope::Given given;
        given.signalRService = std::make_unique<SignalRService>(
            storage.get(),
            [tokens](std::chrono::seconds validFor) {
                return tokens->ensureValidAccessToken(validFor);
            },
            hubs);
        auto audio = std::make_unique<FakeAudioPlayer>();
        player = audio.get();
        given.soundService = std::make_unique<SoundService>(std::move(audio));
        auto playback = std::make_unique<ScriptedMediaPlayer>();
        playbackPlayer = playback.get();
        given.audioPlayer = std::move(playback);
        given.updateService = std::make_unique<UpdateService>(updater, clock);
        given.authApi = std::make_unique<AuthApi>(*api);
        given.serverApi = std::make_unique<ServerApi>(*api);
        given.chatApi = std::make_unique<ChatApi>(*api);
        given.directMessagesApi = std::make_unique<DirectMessagesApi>(*api);
        given.userApi = std::make_unique<UserApi>(*api);
        given.mediaClient = mediaClient.roomFactory ? std::move(mediaClient) : media.client();
        given.hostMessenger = hostMessenger ? hostMessenger : &hotkeys.appMessenger();
        given.storage = std::move(storage);
        given.localizations = std::move(localizations);
        given.apiClient = std::move(api);
        scope = std::make_unique<AppScope>(std::move(given));
        Clock::setSystemForTesting(voiceClock);
        scope->build();
        Clock::setSystemForTesting(nullptr);
    }

    ~ScopeFixture() {
        // A picture's address looked up for a widget of this test ends against this back-end,
        // not in a later test (or never, after the last one).
        if (!QTest::qWaitFor([] { return FileUrlService::instance().runningLookups() == 0; },
                             20000))
            qWarning("A picture address look-up outlived its test");
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scope.reset();
    }

    FakeUser& backendUser() { return *server.model().user(userId); }
    UserProvider& users() { return scope->userProvider(); }
    VoiceProvider& voice() { return scope->voiceProvider(); }
    AppLocalizations& l10n() { return scope->appLocalizations(); }
    void setLanguage(const QString& code) {
        runTask(l10n().setLocale(code == QLatin1String("en") ? QLocale(QLocale::English)
                                                             : QLocale(code)));
        QGuiApplication::setLayoutDirection(l10n().textDirection());
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // The application's fonts and dark theme, as the screens are shown to people.
    static void prepareApplication() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }
    static QString shotDir() {
        return qEnvironmentVariable("DUNAP_SCREENSHOT_DIR",
                                    QDir::tempPath() + "/dunap-screenshots");
    }
    // The picture, checked for what a person would see wrong (support/rendering_check.h).
    static void saveShot(QWidget* widget, const QString& name) {
        settle();
        RenderingCheck::saveChecked(widget,
                                    shotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
};
