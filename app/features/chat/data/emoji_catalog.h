#pragma once

#include <QStringList>
#include <QStringView>

#include <span>

#include "features/chat/data/emoji_category.h"

// The words one emoji is found by in a search: English words first, then Persian.
struct EmojiKeywords {
    QStringView emoji;
    std::span<const QStringView> words;
};

// The constant emoji catalog of the picker: eight categories and a small keyword table for
// searching by word. Nothing here changes at run time.
class EmojiCatalog {
  public:
    static std::span<const EmojiCategory> categories();
    static std::span<const EmojiKeywords> keywords();

    // The emojis whose own text, or failing that one of whose keywords, contains the trimmed,
    // lower-cased query; each once, in catalog order. An empty query finds nothing.
    static QStringList search(const QString& query);
};
