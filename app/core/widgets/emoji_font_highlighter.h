#pragma once

#include <QList>
#include <QPair>
#include <QStringView>
#include <QSyntaxHighlighter>
#include <QTextLayout>

class QLineEdit;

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
    // The formats that draw the emoji runs of a text in the emoji font alone; a pictograph
    // that font does not draw keeps the fallback fonts.
    static QList<QTextLayout::FormatRange> emojiFormats(const QString& text);
    // Keeps a line field's emoji in the emoji font as its text changes.
    static void formatLineEdit(QLineEdit* field);

  protected:
    void highlightBlock(const QString& text) override;
};
