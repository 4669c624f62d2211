#pragma once

#include <QString>
#include <array>
#include <optional>

// What a global key binding does when its hotkey is pressed. The order is the editor's order
// of choices; the stored id is what the settings store keeps.
class KeybindAction {
  public:
    enum Value { toggleMute, toggleDeafen, disconnectVoice };

    constexpr KeybindAction(Value value = toggleMute) : _value(value) {}
    constexpr operator Value() const { return _value; }

    QString id() const;
    // The action whose stored id equals the text exactly; toggle mute for any other text
    // and for none.
    static KeybindAction fromId(const std::optional<QString>& id);

    static constexpr std::array<Value, 3> values{toggleMute, toggleDeafen, disconnectVoice};

  private:
    Value _value;
};
