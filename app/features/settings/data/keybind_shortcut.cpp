/*
 * Reads and writes one shortcut object with the keys virtualKey, ctrl, alt, shift, win and
 * displayLabel, and hashes it. A missing key code reads as 0, a modifier is set only by a literal
 * true, and a missing label reads as empty text.
 */
#include "features/settings/data/keybind_shortcut.h"

#include <QHashFunctions>

#include "features/settings/data/keybind_json.h"

KeybindShortcut KeybindShortcut::fromJson(const QJsonObject& json) {
    using namespace KeybindJson;
    return KeybindShortcut(integer(json, "virtualKey"), isTrue(json, "ctrl"), isTrue(json, "alt"),
                           isTrue(json, "shift"), isTrue(json, "win"),
                           text(json, "displayLabel").value_or(QString()));
}

OrderedJson KeybindShortcut::toJson() const {
    return OrderedJson::object({{QStringLiteral("virtualKey"), _virtualKey},
                                {QStringLiteral("ctrl"), _ctrl},
                                {QStringLiteral("alt"), _alt},
                                {QStringLiteral("shift"), _shift},
                                {QStringLiteral("win"), _win},
                                {QStringLiteral("displayLabel"), _displayLabel}});
}

// Hashes the same five fields that operator== compares and leaves out the label, so shortcuts that
// are equal by key and modifiers hash alike.
size_t qHash(const KeybindShortcut& shortcut, size_t seed) {
    return qHashMulti(seed, shortcut.virtualKey(), shortcut.ctrl(), shortcut.alt(),
                      shortcut.shift(), shortcut.win());
}
