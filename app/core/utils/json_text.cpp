#include "core/utils/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

QString jsonText(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            // toInteger() answers its default for anything that is not a whole 64-bit number;
            // two different defaults tell that apart from a number equal to one of them. A
            // parsed integer stays exact, where its double would lose digits past 2^53.
            const qint64 whole = value.toInteger(0);
            if (whole == value.toInteger(1)) return QString::number(whole);
            return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        }
        case QJsonValue::Object:
            return QString::fromUtf8(
                QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        default:
            return {};
    }
}

std::optional<QString> optionalJsonText(const QJsonValue& value) {
    if (value.isNull() || value.isUndefined()) return std::nullopt;
    return jsonText(value);
}
