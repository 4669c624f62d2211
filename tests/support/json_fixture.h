#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <stdexcept>

#include "core/utils/ordered_json.h"

// Named JSON cases kept in fixture files: each file is one object of case name to payload.
namespace JsonFixture {

inline QJsonObject file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + path.toStdString());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (!doc.isObject()) throw std::runtime_error("unreadable fixture " + path.toStdString());
    return doc.object();
}

inline QJsonObject entry(const QString& path, const QString& name) {
    const QJsonValue v = file(path).value(name);
    if (!v.isObject()) throw std::runtime_error("no fixture case " + name.toStdString());
    return v.toObject();
}

// A written object decoded again, as the next reader sees it.
inline QJsonObject reread(const OrderedJson& written) {
    return QJsonDocument::fromJson(written.toJson()).object();
}

inline QStringList keysOf(const OrderedJson& object) {
    QStringList keys;
    for (const auto& m : object.members()) keys << m.first;
    return keys;
}

}  // namespace JsonFixture
