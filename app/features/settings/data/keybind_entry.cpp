/*
 * Builds key-binding entries, copies them with chosen fields replaced, and converts them to and
 * from the JSON list kept under the settings key. readStoredList parses the text and reads each
 * object element through fromJson, which reads its fields with KeybindJson and
 * KeybindShortcut::fromJson; only entries with a non-empty id are kept. storedListText writes the
 * entries back through toJson, whose keys are id, action, shortcut and enabled in that order. A
 * parse error or a field of the wrong kind empties the whole list.
 */
#include "features/settings/data/keybind_entry.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "core/utils/errors.h"
#include "features/settings/data/keybind_json.h"

KeybindEntry KeybindEntry::copyWith(const Changes& changes) const {
    KeybindEntry copy = *this;
    if (changes.action) copy._action = *changes.action;
    // clearShortcut is checked first, so with both set the shortcut is removed; an unset shortcut
    // leaves the old one.
    if (changes.clearShortcut)
        copy._shortcut.reset();
    else if (changes.shortcut)
        copy._shortcut = changes.shortcut;
    if (changes.enabled) copy._enabled = *changes.enabled;
    return copy;
}

KeybindEntry KeybindEntry::fromJson(const QJsonObject& json) {
    const QJsonValue shortcut = json.value(QLatin1String("shortcut"));
    // The entry is enabled unless this value is the literal false: missing, null, or a number such
    // as 0 all read as enabled.
    const QJsonValue enabled = json.value(QLatin1String("enabled"));
    // A missing id reads as empty text, and readStoredList drops such an entry; a missing or
    // unknown action becomes toggle mute.
    return KeybindEntry(KeybindJson::text(json, "id").value_or(QString()),
                        KeybindAction::fromId(KeybindJson::text(json, "action")),
                        shortcut.isObject()
                            ? std::optional(KeybindShortcut::fromJson(shortcut.toObject()))
                            : std::nullopt,
                        !(enabled.isBool() && !enabled.toBool()));
}

OrderedJson KeybindEntry::toJson() const {
    return OrderedJson::object(
        {{QStringLiteral("id"), _id},
         {QStringLiteral("action"), _action.id()},
         {QStringLiteral("shortcut"), _shortcut ? _shortcut->toJson() : OrderedJson()},
         {QStringLiteral("enabled"), _enabled}});
}

KeybindEntry KeybindEntry::defaultEntry() {
    return KeybindEntry(QLatin1String(defaultId), KeybindAction::toggleMute, std::nullopt, true);
}

QList<KeybindEntry> KeybindEntry::readStoredList(const std::optional<QString>& text) {
    // Absent and empty text both mean nothing was stored, so the user gets the single default
    // entry; whitespace-only text is not empty and goes on to the parser.
    if (!text || text->isEmpty()) return {defaultEntry()};
    try {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            // A lone number, text or literal is JSON too, just not a list.
            QJsonParseError wrapped{};
            // Example: the text 42 becomes [42], a one-element array, so the result is an empty
            // list with no debug line; 1,2 gives two elements and abc stays unreadable, so both
            // throw with the first error and its offset.
            const QJsonDocument scalar =
                QJsonDocument::fromJson('[' + text->toUtf8() + ']', &wrapped);
            if (wrapped.error == QJsonParseError::NoError && scalar.array().size() == 1) return {};
            throw AppException(
                QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset));
        }
        // A top-level JSON object is valid but not a list: the result is empty, with no debug
        // line.
        if (!document.isArray()) return {};
        QList<KeybindEntry> entries;
        for (const QJsonArray elements = document.array(); const QJsonValue& element : elements) {
            // Non-object elements are skipped one by one, while an object with a field of the
            // wrong kind makes fromJson throw and fails the whole list.
            if (!element.isObject()) continue;
            KeybindEntry entry = fromJson(element.toObject());
            // Entries without an id are dropped; entries with duplicate ids are all kept.
            if (!entry.id().isEmpty()) entries.append(std::move(entry));
        }
        return entries;
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("Failed to parse saved keybinds: ") + errorText(error);
        return {};
    }
}

QString KeybindEntry::storedListText(const QList<KeybindEntry>& entries) {
    // Entries keep their order; an empty list gives an empty JSON array.
    OrderedJson list = OrderedJson::array();
    for (const KeybindEntry& entry : entries) list.append(entry.toJson());
    return QString::fromUtf8(list.toJson());
}
