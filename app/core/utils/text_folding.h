#pragma once

#include <QString>

class QLineEdit;

// Persian text typed on another keyboard: the Persian (U+06F0-U+06F9) and Arabic-Indic
// (U+0660-U+0669) digits, and the Arabic forms of yeh and kaf that Arabic keyboards give for
// the Persian letters.
namespace TextFolding {

// The text with those digits as ASCII digits; nothing else changes, the length neither.
QString asciiDigits(QString text);
// The form a query and the names it is matched against are both brought to: ASCII digits,
// the Persian yeh and kaf, case folded.
QString forMatching(const QString& text);
// Whether text holds query once both are folded; an empty (or blank) query matches anything.
bool matches(const QString& text, const QString& query);
// Makes field turn those digits into ASCII ones as they are typed or pasted, so the user sees
// the number that is sent.
void asciiDigitsAsTyped(QLineEdit* field);

}  // namespace TextFolding
