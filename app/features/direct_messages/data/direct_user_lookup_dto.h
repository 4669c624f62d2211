#pragma once

#include <QJsonObject>
#include <QString>

// The answer of the user lookup.
struct DirectUserLookupDto {
    QString userId;
    QString username;
    QString tag;
    bool isSelf = false;  // the found user is the signed-in user

    static DirectUserLookupDto fromJson(const QJsonObject& json);
};
