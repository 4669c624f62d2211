/*
 * Reads typed fields from a key-binding JSON object: a missing or null value gives the reader's
 * default. integer and text throw AppException through wrongKeybindKind when the value has another
 * kind, with a message naming the key and the expected kind. isTrue never throws.
 */
#include "features/settings/data/keybind_json.h"

#include <cmath>

#include "core/utils/errors.h"

namespace KeybindJson {

namespace {
[[noreturn]] void wrongKeybindKind(const char* key, const char* expected) {
    throw AppException(
        QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}
}  // namespace

int integer(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return 0;
    if (!value.isDouble()) wrongKeybindKind(key, "a number");
    // The value is cut toward zero before the range check: 65.9 gives 65 and -3.7 gives -3, and
    // 2147483647.5 passes as 2147483647; beyond ±2147483647 it throws.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || std::fabs(number) > 2147483647.0)
        wrongKeybindKind(key, "an integer");
    return static_cast<int>(number);
}

std::optional<QString> text(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) wrongKeybindKind(key, "a text");
    return value.toString();
}

bool isTrue(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    // A non-bool value such as 1 or the text true reads as false.
    return value.isBool() && value.toBool();
}

}  // namespace KeybindJson
