/*
 * Holds the application's long-lived services and state holders. The constructor moves the
 * ready-made services in, and each holder is made on its first request through its accessor, wired
 * there to the session holder's sign-in and sign-out signals. build() creates the eager holders.
 * Accessors call one another, so asking for one holder can create others first: the keybinds
 * holder makes the voice holder, and every holder except the theme and settings makes the session
 * holder. The constructor also routes the hub's token refusals to the REST client and installs a
 * failing media client when none with a room factory is given.
 */
#include "app_scope.h"

#include "core/localization/app_localizations.h"
#include "core/network/api_client.h"
#include "core/network/file_url_service.h"
#include "core/network/signalr_service.h"
#include "core/services/host_messenger.h"
#include "core/services/update_service.h"
#include "core/services/windows_hotkey_service.h"
#include "core/sound/sound_service.h"
#include "core/storage/storage_service.h"
#include "core/theme/dunap_theme.h"
#include "core/utils/async.h"
#include "core/widgets/network_image_cache.h"
#include "features/auth/data/auth_api.h"
#include "features/auth/state/auth_provider.h"
#include "features/chat/data/chat_api.h"
#include "features/chat/state/audio_playback_provider.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/server/data/server_api.h"
#include "features/server/state/server_provider.h"
#include "features/settings/state/keybinds_provider.h"
#include "features/settings/state/settings_provider.h"
#include "features/shell/screens/shell_links.h"
#include "features/user/data/user_api.h"
#include "features/user/state/user_provider.h"
#include "features/voice/state/voice_provider.h"

// _screenLinks is declared last, so shellScreenLinks receives a scope whose other members are
// already initialised. _hostMessenger is only copied as a pointer and is not owned.
AppScope::AppScope(Given given)
    : _storage(std::move(given.storage)),
      _localizations(std::move(given.localizations)),
      _apiClient(std::move(given.apiClient)),
      _signalRService(std::move(given.signalRService)),
      _soundService(std::move(given.soundService)),
      _updateService(std::move(given.updateService)),
      _authApi(std::move(given.authApi)),
      _serverApi(std::move(given.serverApi)),
      _chatApi(std::move(given.chatApi)),
      _directMessagesApi(std::move(given.directMessagesApi)),
      _userApi(std::move(given.userApi)),
      _audioPlayer(std::move(given.audioPlayer)),
      _mediaClient(std::move(given.mediaClient)),
      _hostMessenger(given.hostMessenger),
      _screenLinks(shellScreenLinks(*this)) {
    // A token the hub refuses is renewed through the REST client; a refused renewal ends the
    // session there (sessionCleared), as for any other request.
    if (_signalRService && _apiClient) {
        // The raw pointer is safe to keep in the hub's handler because _signalRService is declared
        // after _apiClient. It is therefore destroyed first, and the handler never outlives the
        // client the scope owns.
        ApiClient* api = _apiClient.get();
        _signalRService->setTokenRefusedHandler(
            [api](QString refused) { return api->renewRefusedToken(std::move(refused)); });
    }
    // The whole client is replaced with one built from the error text, so any prepare step given
    // together with a missing room factory is dropped as well.
    if (!_mediaClient.roomFactory)
        _mediaClient = livekit::unavailableMediaClient(QStringLiteral(
            "No media server support in this build: voice channels cannot be joined"));
}

AppScope::~AppScope() = default;

DunapTheme& AppScope::dunapTheme() {
    if (!_theme) _theme = std::make_unique<DunapTheme>();
    return *_theme;
}

SettingsProvider& AppScope::settingsProvider() {
    // Settings hang only on storage and are not tied to sign-in or sign-out.
    if (!_settingsProvider) _settingsProvider = std::make_unique<SettingsProvider>(*_storage);
    return *_settingsProvider;
}

void AppScope::build() {
    // A second call returns at once, so the eager entries and the prepare connection are made only
    // once.
    if (_built) return;
    _built = true;
    // Making the keybinds holder also makes the hotkey service, the voice holder and the session
    // holder, in that order.
    keybindsProvider();
    // A signed-in user may join a call at any moment: the media layer is loaded ahead of it,
    // on a worker (a first start builds GStreamer's registry then, not at the first join).
    if (_mediaClient.prepare) {
        auto prepare = _mediaClient.prepare;
        // The session holder is the connection's context, so prepare runs on every later signedIn
        // for as long as that holder lives.
        QObject::connect(&authProvider(), &AuthProvider::signedIn, &authProvider(), prepare);
        // The connection sees only sign-ins that come after it. A session already restored when
        // build runs is covered by this direct call.
        if (authProvider().isAuthenticated()) prepare();
    }
}

AuthProvider& AppScope::authProvider() {
    if (!_authProvider) {
        // The hub is passed as a possibly null pointer here, while the other holders dereference
        // it.
        _authProvider = std::make_unique<AuthProvider>(*_authApi, *_storage, _signalRService.get());
        // The REST client emits sessionCleared after a refused token renewal has cleared the
        // stored tokens. This connection turns that into the session holder's own handling.
        QObject::connect(_apiClient.get(), &ApiClient::sessionCleared, _authProvider.get(),
                         &AuthProvider::onSessionCleared);
        // Nothing of the previous user survives a sign-out.
        QObject::connect(_authProvider.get(), &AuthProvider::signedOut, _authProvider.get(), [] {
            // Both caches are process-wide singletons, so they are cleared here rather than by any
            // holder.
            FileUrlService::instance().clearCache();
            NetworkImageCache::shared().clear();
        });
        // initialize runs after the connections, so signals it emits already reach the slots
        // above.
        _authProvider->initialize();
    }
    return *_authProvider;
}

ServerProvider& AppScope::serverProvider() {
    if (!_serverProvider) {
        _serverProvider =
            std::make_unique<ServerProvider>(*_serverApi, *_storage, *_signalRService);
        // Each connect calls authProvider(), which creates and initialises the session holder if
        // it does not exist yet.
        QObject::connect(&authProvider(), &AuthProvider::signedOut, _serverProvider.get(),
                         &ServerProvider::onSignedOut);
        QObject::connect(&authProvider(), &AuthProvider::signedIn, _serverProvider.get(),
                         &ServerProvider::onSignedIn);
    }
    return *_serverProvider;
}

ChatProvider& AppScope::chatProvider() {
    if (!_chatProvider) {
        _chatProvider = std::make_unique<ChatProvider>(*_chatApi, *_directMessagesApi,
                                                       *_signalRService, *_storage);
        QObject::connect(&authProvider(), &AuthProvider::signedOut, _chatProvider.get(),
                         &ChatProvider::onSignedOut);
        // A refused session keeps the unsent drafts for that user instead of dropping them as a
        // sign-out does.
        QObject::connect(&authProvider(), &AuthProvider::sessionRefused, _chatProvider.get(),
                         &ChatProvider::keepUnsentTextsOf);
        AuthProvider* auth = &authProvider();
        ChatProvider* chat = _chatProvider.get();
        // Raw pointers are captured. The connection's context is the chat holder, and the session
        // holder is declared before it, so it outlives the chat holder. With no user object, an
        // empty id is passed.
        QObject::connect(auth, &AuthProvider::signedIn, chat, [auth, chat] {
            chat->onSignedIn(auth->user() ? auth->user()->id() : QString());
        });
    }
    return *_chatProvider;
}

DirectMessageProvider& AppScope::directMessageProvider() {
    if (!_directMessageProvider) {
        _directMessageProvider = std::make_unique<DirectMessageProvider>(
            *_directMessagesApi, *_storage, *_signalRService);
        QObject::connect(&authProvider(), &AuthProvider::signedOut, _directMessageProvider.get(),
                         &DirectMessageProvider::onSignedOut);
        QObject::connect(&authProvider(), &AuthProvider::signedIn, _directMessageProvider.get(),
                         &DirectMessageProvider::onSignedIn);
    }
    return *_directMessageProvider;
}

UserProvider& AppScope::userProvider() {
    if (!_userProvider)
        _userProvider = std::make_unique<UserProvider>(*_userApi, *_signalRService, authProvider());
    return *_userProvider;
}

VoiceProvider& AppScope::voiceProvider() {
    if (!_voiceProvider) {
        _voiceProvider = std::make_unique<VoiceProvider>(*_serverApi, *_storage, *_signalRService,
                                                         *_soundService, _mediaClient);
        // The voice holder reacts only to sign-out, not to sign-in.
        QObject::connect(&authProvider(), &AuthProvider::signedOut, _voiceProvider.get(),
                         &VoiceProvider::onSignedOut);
    }
    return *_voiceProvider;
}

KeybindsProvider& AppScope::keybindsProvider() {
    if (!_keybindsProvider) {
        _hotkeyService = std::make_unique<WindowsHotkeyService>(
            _hostMessenger ? _hostMessenger : HostMessenger::messenger());
        // The voice holder is made first because the keybinds holder is constructed with a
        // reference to it.
        VoiceProvider& voice = voiceProvider();
        _keybindsProvider = std::make_unique<KeybindsProvider>(*_storage, *_hotkeyService, voice);
        // The accessor returns before initialisation finishes, so callers may use the holder while
        // its stored keybinds are still loading.
        startDetached(_keybindsProvider->initialize());
    }
    return *_keybindsProvider;
}

AudioPlaybackProvider& AppScope::audioPlaybackProvider() {
    if (!_audioPlaybackProvider) {
        // The given player is moved out, leaving _audioPlayer empty; only this first creation
        // receives it.
        _audioPlaybackProvider = std::make_unique<AudioPlaybackProvider>(std::move(_audioPlayer));
        // The previous user's voice note neither plays on under the sign-in page nor comes
        // back in the next session.
        AudioPlaybackProvider* playback = _audioPlaybackProvider.get();
        QObject::connect(&authProvider(), &AuthProvider::signedOut, playback,
                         [playback] { startDetached(playback->dismiss()); });
    }
    return *_audioPlaybackProvider;
}

bool AppScope::isAuthenticated() {
    // Asking this creates and initialises the session holder if it does not exist yet.
    return authProvider().isAuthenticated();
}
