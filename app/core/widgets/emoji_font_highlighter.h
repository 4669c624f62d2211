#pragma once

#include <QList>
#include <QPair>
#include <QStringView>
#include <QSyntaxHighlighter>

// Draws the emoji of a text document in the emoji font alone. The emoji font maps no variation
// selector U+FE0F: with fallback per character the selector, and the heart before it with it,
// come from another font, and a joined sequence such as "❤️‍🔥" shows as two pictures.
class EmojiFontHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
  public:
    explicit EmojiFontHighlighter(QTextDocument* document);

    // The runs of emoji in a text as [start, length) in UTF-16 units: a pictograph or a
    // character turned into one by U+FE0F or a keycap, with its variation selectors, skin
    // tones, tags and joined parts.
    static QList<QPair<qsizetype, qsizetype>> emojiRuns(QStringView text);

  protected:
    void highlightBlock(const QString& text) override;
};
