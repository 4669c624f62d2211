#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "core/utils/ordered_json.h"
#include "features/settings/data/keybind_action.h"
#include "features/settings/data/keybind_shortcut.h"

// One global key binding: an action, an optional shortcut and whether it is on.
class KeybindEntry {
  public:
    static constexpr const char* defaultId = "default_toggle_mute";

    KeybindEntry() = default;
    KeybindEntry(QString id, KeybindAction action, std::optional<KeybindShortcut> shortcut,
                 bool enabled)
        : _id(std::move(id)), _action(action), _shortcut(std::move(shortcut)), _enabled(enabled) {}

    const QString& id() const { return _id; }
    KeybindAction action() const { return _action; }
    const std::optional<KeybindShortcut>& shortcut() const { return _shortcut; }
    bool enabled() const { return _enabled; }

    // The fields a copy replaces; `clearShortcut` removes the shortcut and wins over `shortcut`.
    struct Changes {
        std::optional<KeybindAction> action = std::nullopt;
        std::optional<KeybindShortcut> shortcut = std::nullopt;
        bool clearShortcut = false;
        std::optional<bool> enabled = std::nullopt;
    };
    KeybindEntry copyWith(const Changes& changes) const;

    // Throws AppException when a present value has the wrong kind (a number as the id).
    static KeybindEntry fromJson(const QJsonObject& json);
    OrderedJson toJson() const;

    // Toggle mute, no shortcut, enabled: the list of a user who never stored one.
    static KeybindEntry defaultEntry();

    // The list stored under the settings key: absent or empty text gives the default entry;
    // text that cannot be read gives an empty list and a debug line.
    static QList<KeybindEntry> readStoredList(const std::optional<QString>& text);
    static QString storedListText(const QList<KeybindEntry>& entries);

    bool operator==(const KeybindEntry& other) const {
        return _id == other._id && _action == other._action && _shortcut == other._shortcut &&
               _enabled == other._enabled;
    }

  private:
    QString _id;
    KeybindAction _action;
    std::optional<KeybindShortcut> _shortcut;
    bool _enabled = true;
};
