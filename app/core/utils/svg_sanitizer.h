#pragma once

#include <QString>

// Makes an SVG from someone else safe to render: removes <image> elements and every
// reference outside the document (href, xlink:href, url(...), @import), keeping same-document
// "#id" references and data: URLs. The renderer would otherwise open files the sender names.
QString sanitizeUntrustedSvg(const QString& svg);
