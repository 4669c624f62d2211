#pragma once

#include <QString>

class QLineEdit;

// A text field's content with its selection (cursor = both ends equal).
struct TextEditingValue {
    QString text;
    int selectionBase = 0;
    int selectionExtent = 0;
    bool operator==(const TextEditingValue&) const = default;
};

// Keeps a text field's content in capitals.
class UpperCaseTextFormatter {
  public:
    // The new value with its text in capitals; its selection stays. The old value is unused.
    static TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                             const TextEditingValue& newValue);
    // Applies the formatter to every edit the user makes in `field`.
    static void attach(QLineEdit* field);
};
