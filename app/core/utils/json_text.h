#pragma once

#include <QJsonValue>
#include <QString>
#include <optional>

// The text form of a JSON value, the one every reader uses: a string as it is, a whole number
// in decimal without ".0" (exact up to the 64-bit range), other numbers in their shortest form
// that reads back the same (0.1 gives "0.1"), true/false, objects and lists as compact JSON,
// null and undefined as "".
QString jsonText(const QJsonValue& value);

// None for a missing or null value, else jsonText().
std::optional<QString> optionalJsonText(const QJsonValue& value);
