#pragma once

#include <QString>

// Text that comes from outside (names, titles, addresses) is shown as it stands and never
// reorders what is around it: its explicit bidi controls are dropped, and inside a sentence it
// stands in an isolate that takes its direction from its own first strong character.
namespace OutsideText {

// Whether `c` is an explicit embedding, override or isolate control (U+202A-U+202E,
// U+2066-U+2069).
bool isBidiControl(QChar c);
// The text without its explicit bidi controls.
QString shown(const QString& text);
// shown(text) between a first-strong isolate and its pop, ready to put into a sentence.
QString isolated(const QString& text);
// A channel's name after its "#" mark, isolated for a sentence: a name that already starts with
// the mark keeps its own and gets no second one.
QString isolatedChannel(const QString& name);
// The direction of shown(text)'s first strong character; left to right when it has none.
Qt::LayoutDirection direction(const QString& text);
// The first grapheme of shown(text), upper-cased (a flag or a joined emoji stays whole);
// `fallback` when there is none.
QString initial(const QString& text, const QString& fallback);

}  // namespace OutsideText
