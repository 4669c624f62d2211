#pragma once

#include <QJsonValue>
#include <QString>
#include <optional>

// The text form of a JSON value as the records read it: a string as it is, a number in decimal
// (integral numbers without ".0"), true/false, objects and lists as compact JSON, null and
// undefined as "".
QString jsonText(const QJsonValue& value);

// None for a missing or null value, else jsonText().
std::optional<QString> optionalJsonText(const QJsonValue& value);
