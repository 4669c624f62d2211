/*
 * Builds an ApiErrorException from a reply body, using its first present "message" or "error"
 * field, else the fallback, and keeps the status code either way.
 */
#include "core/network/api_error_exception.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "core/utils/json_text.h"

ApiErrorException ApiErrorException::fromPayload(const QByteArray& body, const QString& fallback,
                                                 int statusCode) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) {
        const QJsonObject object = doc.object();
        for (const char* key : {"message", "error"}) {
            const QJsonValue value = object.value(QLatin1String(key));
            // A null value counts as absent, so {"message": null, "error": "x"} yields "x".
            if (!value.isNull() && !value.isUndefined())
                return ApiErrorException(jsonText(value), statusCode);
        }
    }
    return ApiErrorException(fallback, statusCode);
}
