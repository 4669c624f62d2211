#pragma once

#include <QString>
#include <array>

// The presence states, in this order. The text form is the member name.
class UserPresenceStatus {
  public:
    enum Value { online, idle, dnd, offline };

    constexpr UserPresenceStatus(Value value = offline) : _value(value) {}
    constexpr operator Value() const { return _value; }

    QString name() const;
    // Any text onto the four states: unknown texts, "invisible" and "" are offline.
    static UserPresenceStatus fromString(const QString& text);

    static constexpr std::array<Value, 4> values{online, idle, dnd, offline};

  private:
    Value _value;
};
