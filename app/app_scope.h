#pragma once

#include <memory>

#include "core/sound/media_player.h"
#include "livekit/media_client.h"
#include "screen_links.h"

class ApiClient;
class AppLocalizations;
class AuthApi;
class AudioPlaybackProvider;
class AuthProvider;
class ChatApi;
class ChatProvider;
class DirectMessageProvider;
class DirectMessagesApi;
class DunapTheme;
class KeybindsProvider;
class ServerApi;
class ServerProvider;
class SettingsProvider;
class SignalRService;
class SoundService;
class StorageService;
class UpdateService;
class UserApi;
class UserProvider;
class VoiceProvider;
class WindowsHotkeyService;

namespace dunap::engine {
class BinaryMessenger;
}

// The application-wide objects, in their fixed order. Given entries are handed in ready-made;
// lazy ones are made on first access; eager ones when the scope is built. Everything lives
// until the scope is destroyed, in reverse order.
class AppScope {
  public:
    struct Given {
        std::unique_ptr<StorageService> storage;
        std::unique_ptr<AppLocalizations> localizations;
        std::unique_ptr<ApiClient> apiClient;
        std::unique_ptr<SignalRService> signalRService;
        std::unique_ptr<SoundService> soundService;
        std::unique_ptr<UpdateService> updateService;
        std::unique_ptr<AuthApi> authApi;
        std::unique_ptr<ServerApi> serverApi;
        std::unique_ptr<ChatApi> chatApi;
        std::unique_ptr<DirectMessagesApi> directMessagesApi;
        std::unique_ptr<UserApi> userApi;
        // The player behind the application-wide audio playback; Qt Multimedia's when none.
        std::unique_ptr<MediaPlayer> audioPlayer;
        // The media layer for voice; without one, joining fails with a clear error.
        livekit::MediaClient mediaClient;
        // The host's end of its channels for the hotkey service; HostMessenger's when none.
        dunap::engine::BinaryMessenger* hostMessenger = nullptr;
    };

    explicit AppScope(Given given);
    ~AppScope();
    AppScope(const AppScope&) = delete;
    AppScope& operator=(const AppScope&) = delete;

    // Runs the eager entries; called once, when the root is first built.
    void build();

    StorageService& storageService() { return *_storage; }
    AppLocalizations& appLocalizations() { return *_localizations; }
    DunapTheme& dunapTheme();
    SettingsProvider& settingsProvider();
    ApiClient& apiClient() { return *_apiClient; }
    SignalRService& signalRService() { return *_signalRService; }
    SoundService& soundService() { return *_soundService; }
    UpdateService& updateService() { return *_updateService; }
    AuthApi& authApi() { return *_authApi; }
    ServerApi& serverApi() { return *_serverApi; }
    ChatApi& chatApi() { return *_chatApi; }
    DirectMessagesApi& directMessagesApi() { return *_directMessagesApi; }
    UserApi& userApi() { return *_userApi; }
    // Lazy: made on first access, then restores the stored session.
    AuthProvider& authProvider();
    // Lazy; drops the previous user's servers at every sign-out.
    ServerProvider& serverProvider();
    // Lazy; drops the previous user's messages at sign-out.
    ChatProvider& chatProvider();
    // Lazy; drops the previous user's conversations and counts at sign-out.
    DirectMessageProvider& directMessageProvider();
    // Lazy, made with the scope's session holder; a later session change keeps this one.
    UserProvider& userProvider();
    // Lazy: the one voice holder; leaves voice at every sign-out.
    VoiceProvider& voiceProvider();
    // Eager: made by build() with its hotkey service, which makes the voice holder too;
    // its initialisation is started, not awaited.
    KeybindsProvider& keybindsProvider();
    // Lazy, last of the scope: the one audio player of the application; stopped and cleared
    // at every sign-out.
    AudioPlaybackProvider& audioPlaybackProvider();

    // The session holder's state (makes the holder on first use).
    bool isAuthenticated();

    // How screens open and place other features' screens; wired by the shell.
    const ScreenLinks& screenLinks() const { return _screenLinks; }

  private:
    // Declaration order is the scope's order; destruction runs backwards.
    std::unique_ptr<StorageService> _storage;
    std::unique_ptr<AppLocalizations> _localizations;
    std::unique_ptr<DunapTheme> _theme;
    std::unique_ptr<SettingsProvider> _settingsProvider;
    std::unique_ptr<ApiClient> _apiClient;
    std::unique_ptr<SignalRService> _signalRService;
    std::unique_ptr<SoundService> _soundService;
    std::unique_ptr<UpdateService> _updateService;
    std::unique_ptr<AuthApi> _authApi;
    std::unique_ptr<ServerApi> _serverApi;
    std::unique_ptr<ChatApi> _chatApi;
    std::unique_ptr<DirectMessagesApi> _directMessagesApi;
    std::unique_ptr<UserApi> _userApi;
    std::unique_ptr<MediaPlayer> _audioPlayer;  // until the playback holder takes it
    // Before the holders that use it, so it outlives them.
    livekit::MediaClient _mediaClient;
    std::unique_ptr<AuthProvider> _authProvider;
    std::unique_ptr<ServerProvider> _serverProvider;
    std::unique_ptr<ChatProvider> _chatProvider;
    std::unique_ptr<DirectMessageProvider> _directMessageProvider;
    std::unique_ptr<UserProvider> _userProvider;
    std::unique_ptr<VoiceProvider> _voiceProvider;
    dunap::engine::BinaryMessenger* _hostMessenger;
    std::unique_ptr<WindowsHotkeyService> _hotkeyService;
    std::unique_ptr<KeybindsProvider> _keybindsProvider;
    std::unique_ptr<AudioPlaybackProvider> _audioPlaybackProvider;
    ScreenLinks _screenLinks;
    bool _built = false;
};
