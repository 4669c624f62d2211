/*
 * Converts each key-binding action to the id the settings store keeps and back, with toggle mute
 * as the fallback both ways.
 */
#include "features/settings/data/keybind_action.h"

QString KeybindAction::id() const {
    switch (_value) {
        case toggleDeafen:
            return QStringLiteral("toggle_deafen");
        case disconnectVoice:
            return QStringLiteral("disconnect_voice");
        case toggleMute:
            break;
    }
    return QStringLiteral("toggle_mute");
}

KeybindAction KeybindAction::fromId(const std::optional<QString>& id) {
    if (id) {
        // Each value's id is compared in enum order, and the first exact match wins.
        for (Value value : values)
            if (KeybindAction(value).id() == *id) return value;
    }
    return toggleMute;
}
