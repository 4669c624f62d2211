#pragma once

#include <QString>

// Makes an SVG from someone else safe to render. The document is parsed (a DOCTYPE or an
// entity declaration refuses it whole) and written out anew with only drawing elements and
// presentation attributes; references keep only same-document "#id" targets and data: URLs,
// other url(...) values become "none". Empty when the input is refused or not a well-formed
// SVG document, and when it is too big to draw: more than a few thousand elements, nested too
// deep, references (use, url(#id)) nested more than a few deep, in a cycle, or drawing tens of
// thousands of elements once every reference is followed. The renderer would otherwise open files
// and addresses the sender names.
QString sanitizeUntrustedSvg(const QString& svg);
