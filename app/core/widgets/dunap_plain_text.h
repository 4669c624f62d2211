#pragma once

#include <QString>

class QWidget;

// Text that came from outside (names, topics, file names, message text) is shown, never
// interpreted. Labels of the kit (DunapLabel and the labels built on it) are plain text; a
// tooltip cannot be: Qt reads any tooltip that looks like markup as rich text and loads the
// pictures it names. These wrap such a text so that Qt shows it as it stands.
namespace DunapPlainText {

// A tooltip shows at most this many characters of a text, then an ellipsis: laying out a name
// of a hundred thousand characters would freeze the window for nothing anyone reads.
inline constexpr qsizetype maxToolTipLength = 2000;

// `text` (cut to maxToolTipLength) escaped inside a paragraph that keeps its white space; an
// empty text stays empty (no tooltip).
QString toolTip(const QString& text);
// What toolTip(text) shows.
QString shownText(const QString& text);
void setToolTip(QWidget* widget, const QString& text);
// Whether a tooltip is one of toolTip()'s, or one that Qt shows as plain text anyway.
bool isPlainToolTip(const QString& toolTip);

}  // namespace DunapPlainText
