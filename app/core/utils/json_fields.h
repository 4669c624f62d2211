#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <initializer_list>
#include <optional>

// Lenient readers of decoded JSON records. Key variants are tried in the order given and the
// first one present and not null is taken; a null value counts as missing. Only a value of the
// wrong kind where a number, a list or an object is required makes a reader throw
// (AppException), which fails the whole record.
namespace JsonFields {

using Keys = std::initializer_list<const char*>;

// The first variant present and not null, else an undefined value.
QJsonValue pick(const QJsonObject& object, Keys keys);

QString string(const QJsonObject& object, Keys keys, const QString& fallback = QString());
std::optional<QString> optionalString(const QJsonObject& object, Keys keys);

// True only for the literal true.
bool flag(const QJsonObject& object, Keys keys);
// False only for the literal false.
bool flagUnlessFalse(const QJsonObject& object, Keys keys);
// True when any variant holds the literal true.
bool anyFlag(const QJsonObject& object, Keys keys);

// Numbers are cut toward zero; anything else that is present throws.
qint64 integer64(const QJsonObject& object, Keys keys, qint64 fallback = 0);
int integer(const QJsonObject& object, Keys keys, int fallback = 0);
std::optional<int> optionalInteger(const QJsonObject& object, Keys keys);

// A missing or unreadable date-time reads as the current local time.
QDateTime dateTime(const QJsonObject& object, Keys keys);
std::optional<QDateTime> optionalDateTime(const QJsonObject& object, Keys keys);

// Missing: an empty list. Present and not a list: throws.
QJsonArray array(const QJsonObject& object, Keys keys);
// Missing: none. Present and not an object: throws.
std::optional<QJsonObject> optionalObject(const QJsonObject& object, Keys keys);

}  // namespace JsonFields
