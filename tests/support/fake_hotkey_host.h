#pragma once

#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "dunap/engine/method_channel.h"
#include "dunap/engine_qt/qt_messenger_pair.h"

// The host's end of the hotkey channel for application tests, over a queued messenger pair.
// It records every call ("unregisterAll", "register 1 2 77"), keeps the registrations a host
// would hold (a number registered again is replaced), answers "registerHotKey" by `accepts`,
// can hold its answers until the test releases them, and presses hotkeys.
class FakeHotkeyHost {
  public:
    FakeHotkeyHost();
    ~FakeHotkeyHost();

    dunap::engine::BinaryMessenger& appMessenger() { return _pair.app(); }

    // Whether the system accepts a combination; by default every one that no other number
    // holds.
    std::function<bool(int id, int modifiers, int vk)> accepts;
    // While set, every registration gets the "no global hotkeys in this session" error.
    bool unavailable = false;
    // When set, a registration of a key it answers false for gets the "no such key" error.
    std::function<bool(int vk)> hasKey;
    // While set, answers wait for releaseReplies().
    bool holdReplies = false;
    void releaseReplies();
    int heldReplies() const { return static_cast<int>(_held.size()); }

    // Sends "onHotKeyPressed" with the number.
    void press(int id);

    QStringList calls;
    // number -> (modifiers, virtual key)
    std::map<int, std::pair<int, int>> registered;
    // The registrations as "number modifiers vk", in number order.
    QStringList registrations() const;

  private:
    dunap::engine::QtMessengerPair _pair;
    dunap::engine::MethodChannel _channel;
    std::vector<std::pair<std::unique_ptr<dunap::engine::MethodResult>, bool>> _held;
};
