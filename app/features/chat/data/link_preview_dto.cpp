/*
 * Reads and writes link previews, writing only the fields that arrived, and judges whether a
 * preview has enough in it to show.
 */
#include "features/chat/data/link_preview_dto.h"

#include "core/utils/json_fields.h"

using namespace JsonFields;

namespace {

bool hasText(const std::optional<QString>& value) {
    // Text made only of whitespace counts as absent, so a title of "  " alone earns no card.
    return value && !value->trimmed().isEmpty();
}

void setIfPresent(OrderedJson& out, const char* key, const std::optional<QString>& value) {
    // Only nullopt drops the key; a present but empty string is still written.
    if (value) out.set(QLatin1String(key), *value);
}

}  // namespace

LinkPreviewDto LinkPreviewDto::fromJson(const QJsonObject& json) {
    LinkPreviewDto p;
    p.url = string(json, {"url"});
    p.title = optionalString(json, {"title"});
    p.description = optionalString(json, {"description"});
    p.imageUrl = optionalString(json, {"imageUrl"});
    p.siteName = optionalString(json, {"siteName"});
    p.faviconUrl = optionalString(json, {"faviconUrl"});
    return p;
}

OrderedJson LinkPreviewDto::toJson() const {
    OrderedJson out = OrderedJson::object({{"url", url}});
    setIfPresent(out, "title", title);
    setIfPresent(out, "description", description);
    setIfPresent(out, "imageUrl", imageUrl);
    setIfPresent(out, "siteName", siteName);
    setIfPresent(out, "faviconUrl", faviconUrl);
    return out;
}

bool LinkPreviewDto::hasContent() const {
    // The site name and favicon are left out on purpose, so a page offering only those gives
    // false.
    return hasText(title) || hasText(description) || hasText(imageUrl);
}
