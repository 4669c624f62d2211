/*
 * Keeps a line edit in capitals as the user edits. attach hooks textEdited and passes each edit
 * through formatEditUpdate, with the cursor as a collapsed selection. The result is written back
 * only when its text differs.
 */
#include "core/utils/upper_case_text_formatter.h"

#include <QLineEdit>
#include <memory>

TextEditingValue UpperCaseTextFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                          const TextEditingValue& newValue) {
    Q_UNUSED(oldValue);
    TextEditingValue value = newValue;
    value.text = newValue.text.toUpper();
    return value;
}

void UpperCaseTextFormatter::attach(QLineEdit* field) {
    // Shared by the lambda's copies, so the last value survives from one edit to the next for as
    // long as the connection lives.
    auto previous = std::make_shared<TextEditingValue>(TextEditingValue{field->text()});
    QObject::connect(field, &QLineEdit::textEdited, field, [field, previous](const QString& text) {
        const int cursor = field->cursorPosition();
        const TextEditingValue value =
            formatEditUpdate(*previous, TextEditingValue{text, cursor, cursor});
        *previous = value;
        // When the text is already upper case nothing is set, so the cursor and any undo step are
        // left alone.
        if (value.text == text) return;
        field->setText(value.text);
        // setText moves the cursor to the end, so it is put back where the edit left it.
        field->setCursorPosition(value.selectionExtent);
    });
}
