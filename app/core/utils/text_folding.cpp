/*
 * Implements the TextFolding helpers as per-character rewrites. asciiDigits maps both digit ranges
 * onto '0'-'9' by offset, and forMatching adds case folding and the Persian letter forms.
 * AsciiDigitsValidator plugs asciiDigits into a line edit.
 */
#include "core/utils/text_folding.h"

#include <QLineEdit>
#include <QValidator>

namespace {
// Rewrites the digits in place and takes everything: the field shows the rewritten text.
class AsciiDigitsValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        // Each digit maps to exactly one character, so the length, and with it the cursor position
        // the validator is given, stays valid.
        input = TextFolding::asciiDigits(std::move(input));
        return Acceptable;
    }
};
}  // namespace

QString TextFolding::asciiDigits(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x06F0 && u <= 0x06F9)
            c = QChar(u'0' + (u - 0x06F0));
        else if (u >= 0x0660 && u <= 0x0669)
            c = QChar(u'0' + (u - 0x0660));
    }
    return text;
}

QString TextFolding::forMatching(const QString& text) {
    QString folded = asciiDigits(text).toCaseFolded();
    for (QChar& c : folded) {
        switch (c.unicode()) {
            case 0x064A:  // Arabic yeh
            case 0x0649:  // alef maksura, the final yeh of Arabic keyboards
                // Both become the Persian yeh, U+06CC.
                c = QChar(0x06CC);
                break;
            case 0x0643:  // Arabic kaf
                c = QChar(0x06A9);
                break;
            default:
                break;
        }
    }
    return folded;
}

bool TextFolding::matches(const QString& text, const QString& query) {
    // The query is trimmed before folding, so a query of spaces becomes empty and matches every
    // text.
    const QString q = forMatching(query.trimmed());
    return q.isEmpty() || forMatching(text).contains(q);
}

void TextFolding::asciiDigitsAsTyped(QLineEdit* field) {
    // The validator is parented to the field, which owns it.
    field->setValidator(new AsciiDigitsValidator(field));
    field->setText(field->text());
}
