/*
 * Reads the fields of decoded JSON records. pick chooses the first key variant that is present and
 * not null. Each typed reader then converts that value, falls back to a default, or calls
 * wrongKind, which throws an AppException. Numbers pass through truncated, which clamps them to
 * the qint64 range before cutting toward zero. Date-times go through IsoDateTime::parse and
 * strings through jsonText.
 */
#include "core/utils/json_fields.h"

#include <cmath>
#include <limits>

#include "core/utils/errors.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/json_text.h"

namespace {

[[noreturn]] void wrongKind(JsonFields::Keys keys, const char* expected) {
    // The message names the first key in the list, even when a later variant held the value.
    throw AppException(QStringLiteral("\"%1\" is not %2")
                           .arg(QLatin1String(*keys.begin()), QLatin1String(expected)));
}

qint64 truncated(double d) {
    constexpr double limit = 9.2233720368547748e18;  // just below 2^63
    // NaN maps to 0, and values at or beyond the limit clamp to the qint64 extremes, because
    // casting an out-of-range double to an integer is undefined behaviour.
    if (std::isnan(d)) return 0;
    if (d >= limit) return std::numeric_limits<qint64>::max();
    if (d <= -limit) return std::numeric_limits<qint64>::min();
    // Example: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<qint64>(std::trunc(d));
}

}  // namespace

namespace JsonFields {

QJsonValue pick(const QJsonObject& object, Keys keys) {
    for (const char* key : keys) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull()) return v;
    }
    return QJsonValue(QJsonValue::Undefined);
}

QString string(const QJsonObject& object, Keys keys, const QString& fallback) {
    const QJsonValue v = pick(object, keys);
    // Any present kind is accepted: the number 42 reads as "42" and true reads as "true".
    return v.isUndefined() ? fallback : jsonText(v);
}

std::optional<QString> optionalString(const QJsonObject& object, Keys keys) {
    const QJsonValue v = pick(object, keys);
    if (v.isUndefined()) return std::nullopt;
    return jsonText(v);
}

bool flag(const QJsonObject& object, Keys keys) {
    const QJsonValue v = pick(object, keys);
    return v.isBool() && v.toBool();
}

bool flagUnlessFalse(const QJsonObject& object, Keys keys) {
    const QJsonValue v = pick(object, keys);
    // Example: a missing field, null, "no" and 0 all read as true.
    return !(v.isBool() && !v.toBool());
}

bool anyFlag(const QJsonObject& object, Keys keys) {
    for (const char* key : keys) {
        const QJsonValue v = object.value(QLatin1String(key));
        // Unlike flag, a false or non-bool value in an earlier variant does not hide a true in a
        // later one.
        if (v.isBool() && v.toBool()) return true;
    }
    return false;
}

qint64 integer64(const QJsonObject& object, Keys keys, qint64 fallback) {
    const QJsonValue v = pick(object, keys);
    if (v.isUndefined()) return fallback;
    if (!v.isDouble()) wrongKind(keys, "a number");
    return truncated(v.toDouble());
}

int integer(const QJsonObject& object, Keys keys, int fallback) {
    const qint64 v = integer64(object, keys, fallback);
    // Example: 5e9 clamps to the largest int rather than wrapping around.
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

std::optional<int> optionalInteger(const QJsonObject& object, Keys keys) {
    if (pick(object, keys).isUndefined()) return std::nullopt;
    // The default fallback of integer is never reached here, because the value is known to be
    // present.
    return integer(object, keys);
}

QDateTime dateTime(const QJsonObject& object, Keys keys) {
    // Not value_or: the current time reads the time zone, costly per record of a long list.
    if (std::optional<QDateTime> stored = optionalDateTime(object, keys)) return *stored;
    return QDateTime::currentDateTime();
}

std::optional<QDateTime> optionalDateTime(const QJsonObject& object, Keys keys) {
    const QJsonValue v = pick(object, keys);
    if (v.isUndefined()) return std::nullopt;
    // A value that is not a string is parsed from its jsonText form, so a number parses only if
    // its digits spell a compact date such as yyyyMMdd.
    if (v.isString()) return IsoDateTime::parse(v.toString());
    return IsoDateTime::parse(jsonText(v));
}

QJsonArray array(const QJsonObject& object, Keys keys) {
    const QJsonValue v = pick(object, keys);
    if (v.isUndefined()) return {};
    if (!v.isArray()) wrongKind(keys, "a list");
    return v.toArray();
}

std::optional<QJsonObject> optionalObject(const QJsonObject& object, Keys keys) {
    const QJsonValue v = pick(object, keys);
    if (v.isUndefined()) return std::nullopt;
    if (!v.isObject()) wrongKind(keys, "an object");
    return v.toObject();
}

}  // namespace JsonFields
