#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// Strict readers of the stored key-binding records: a missing or null value takes its
// default, a value of another kind throws AppException (so one bad element fails the list).
namespace KeybindJson {
// A number cut toward zero; missing or null: 0.
int integer(const QJsonObject& json, const char* key);
// A text; missing or null: none.
std::optional<QString> text(const QJsonObject& json, const char* key);
// True only for the literal true.
bool isTrue(const QJsonObject& json, const char* key);
}  // namespace KeybindJson
