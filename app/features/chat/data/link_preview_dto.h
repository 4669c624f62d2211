#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "core/utils/ordered_json.h"

// What the back-end found at a web address.
struct LinkPreviewDto {
    QString url;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> imageUrl;
    std::optional<QString> siteName;
    std::optional<QString> faviconUrl;

    static LinkPreviewDto fromJson(const QJsonObject& json);
    // "url" always; the other keys only when present.
    OrderedJson toJson() const;

    // A title, a description or an image worth a card; a site name or an icon alone is not.
    bool hasContent() const;
};
