#pragma once

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <stdexcept>

#include "core/utils/iso_date_time.h"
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

// A time as the fixtures write it ("2024-03-01T10:20:30Z"), read the way the records read it.
inline QDateTime at(const char* text) {
    return *IsoDateTime::parse(QString::fromLatin1(text));
}

// Records stamp a missing or unreadable time with the present moment.
inline bool isAboutNow(const QDateTime& time) {
    return time.isValid() && qAbs(time.secsTo(QDateTime::currentDateTime())) < 60;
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
