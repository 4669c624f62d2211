#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dunap/engine/method_channel.h"

// The application's side of the host's hotkey channel: asks the host to register global
// hotkeys under numbers and to drop them all, and hands each pressed hotkey to one listener.
class WindowsHotkeyService {
  public:
    static constexpr const char* channelName = "dunap/windows_hotkeys";

    // Without a messenger (no host) every call fails softly: false, and a debug line.
    explicit WindowsHotkeyService(dunap::engine::BinaryMessenger* messenger);
    ~WindowsHotkeyService();
    WindowsHotkeyService(const WindowsHotkeyService&) = delete;
    WindowsHotkeyService& operator=(const WindowsHotkeyService&) = delete;

    // Whether the system accepted the hotkey; false on an empty answer and on any failure.
    // Never throws.
    QCoro::Task<bool> registerHotKey(int id, int modifiers, int vk);
    // Whether the host's last answer to a registration said that this session has no global
    // hotkeys at all (a Wayland desktop), rather than that a combination is taken.
    bool hotkeysUnavailable() const { return _unavailable; }
    static constexpr const char* unavailableCode = "UNAVAILABLE";
    // Whether the host's last answer to a registration said that the keyboard has no such key.
    bool keyUnavailable() const { return _keyUnavailable; }
    static constexpr const char* keyUnavailableCode = "KEY_UNAVAILABLE";
    // Never throws; the answer is not used.
    QCoro::Task<void> unregisterAll();
    // The same, sent without a coroutine waiting for the answer: at shutdown the host may
    // never answer, and nothing should be left waiting for it.
    void unregisterAllWithoutWaiting();
    // Removes the handler of incoming calls and the listener; later presses reach nobody.
    // Calls still waiting for the host end quietly (false, nothing logged), as they do when the
    // service is destroyed: a host that never answers must not leave them suspended.
    void dispose();

    // The listener of pressed hotkeys (their numbers).
    std::function<void(int)> onHotKey;

  private:
    void _handleMethodCall(const dunap::engine::MethodCall& call,
                           std::unique_ptr<dunap::engine::MethodResult> result);
    struct PendingReply;
    // None: the service ended before the host answered.
    QCoro::Task<std::optional<dunap::engine::MethodResponse>> _invoke(
        std::string method, dunap::engine::EncodableValue arguments);
    void _abandonPending();

    dunap::engine::BinaryMessenger* _messenger;
    dunap::engine::MethodChannel _channel;
    bool _disposed = false;
    bool _unavailable = false;
    bool _keyUnavailable = false;
    std::vector<std::weak_ptr<PendingReply>> _pending;
};
