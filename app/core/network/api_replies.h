#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include "core/utils/errors.h"

// Shapes of REST replies shared by the feature clients.
namespace ApiReplies {

// The reply as an object, else an AppException with `failure` as its message.
inline QJsonObject object(const QJsonValue& reply, const char* failure) {
    if (!reply.isObject()) throw AppException(QString::fromLatin1(failure));
    return reply.toObject();
}

// The inner object of {"data": {...}}, else the reply itself.
inline QJsonValue unwrapObject(const QJsonValue& reply) {
    const QJsonValue inner = reply.toObject().value(QLatin1String("data"));
    return inner.isObject() ? inner : reply;
}

// The reply when it is a list, else the "data" list of a reply object, else an empty list.
inline QJsonArray unwrapList(const QJsonValue& reply) {
    if (reply.isArray()) return reply.toArray();
    const QJsonValue inner = reply.toObject().value(QLatin1String("data"));
    return inner.isArray() ? inner.toArray() : QJsonArray();
}

// Every object element read in order; other elements are skipped. A record its reader rejects
// fails the whole list.
template <typename Read>
auto records(const QJsonArray& items, Read read) -> QList<decltype(read(QJsonObject()))> {
    QList<decltype(read(QJsonObject()))> list;
    list.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (item.isObject()) list.append(read(item.toObject()));
    }
    return list;
}

}  // namespace ApiReplies
