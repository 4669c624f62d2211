#include "core/utils/svg_sanitizer.h"

#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString svgNamespace = QStringLiteral("http://www.w3.org/2000/svg");
const QString xlinkNamespace = QStringLiteral("http://www.w3.org/1999/xlink");

// Drawing elements only: nothing that loads, scripts, links or styles by selector.
const QSet<QString>& allowedElements() {
    static const QSet<QString> names = {
        QStringLiteral("svg"),           QStringLiteral("g"),
        QStringLiteral("defs"),          QStringLiteral("title"),
        QStringLiteral("desc"),          QStringLiteral("symbol"),
        QStringLiteral("use"),           QStringLiteral("path"),
        QStringLiteral("rect"),          QStringLiteral("circle"),
        QStringLiteral("ellipse"),       QStringLiteral("line"),
        QStringLiteral("polyline"),      QStringLiteral("polygon"),
        QStringLiteral("text"),          QStringLiteral("tspan"),
        QStringLiteral("textPath"),      QStringLiteral("linearGradient"),
        QStringLiteral("radialGradient"), QStringLiteral("stop"),
        QStringLiteral("clipPath"),      QStringLiteral("mask"),
        QStringLiteral("pattern"),       QStringLiteral("marker"),
    };
    return names;
}

const QSet<QString>& allowedAttributes() {
    static const QSet<QString> names = {
        "id", "x", "y", "x1", "y1", "x2", "y2", "cx", "cy", "r", "rx", "ry", "fx", "fy", "dx",
        "dy", "width", "height", "d", "points", "transform", "viewBox", "preserveAspectRatio",
        "version", "baseProfile", "fill", "fill-opacity", "fill-rule", "stroke", "stroke-width",
        "stroke-opacity", "stroke-linecap", "stroke-linejoin", "stroke-dasharray",
        "stroke-dashoffset", "stroke-miterlimit", "opacity", "color", "visibility", "display",
        "offset", "stop-color", "stop-opacity", "gradientUnits", "gradientTransform",
        "spreadMethod", "font-family", "font-size", "font-weight", "font-style", "text-anchor",
        "dominant-baseline", "letter-spacing", "word-spacing", "rotate", "textLength",
        "lengthAdjust", "clip-path", "clip-rule", "clipPathUnits", "mask", "maskUnits",
        "maskContentUnits", "patternUnits", "patternContentUnits", "patternTransform",
        "marker-start", "marker-mid", "marker-end", "markerWidth", "markerHeight", "refX",
        "refY", "orient", "markerUnits", "style",
    };
    return names;
}

bool isLocalTarget(QStringView target) {
    target = target.trimmed();
    if (target.size() >= 2 && (target.front() == u'\'' || target.front() == u'"') &&
        target.back() == target.front())
        target = target.mid(1, target.size() - 2).trimmed();
    return target.startsWith(u'#') || target.startsWith(u"data:", Qt::CaseInsensitive);
}

// A value with every url(...) pointing outside the document turned into "none"; nothing when
// the value hides what it says (CSS escapes, at-rules, an unclosed url).
std::optional<QString> localValue(const QString& value) {
    if (value.contains(u'\\') || value.contains(u'@')) return std::nullopt;
    static const QRegularExpression url(QStringLiteral("url\\s*\\("),
                                        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    for (auto it = url.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() < last) return std::nullopt;  // a url( inside a url(
        const qsizetype close = value.indexOf(u')', m.capturedEnd());
        if (close < 0) return std::nullopt;
        out += value.mid(last, m.capturedStart() - last);
        const QStringView target = QStringView(value).mid(m.capturedEnd(), close - m.capturedEnd());
        out += isLocalTarget(target) ? value.mid(m.capturedStart(), close + 1 - m.capturedStart())
                                     : QStringLiteral("none");
        last = close + 1;
    }
    out += value.mid(last);
    return out;
}

bool isSvgElement(const QXmlStreamReader& reader) {
    const QStringView ns = reader.namespaceUri();
    return (ns.isEmpty() || ns == svgNamespace) &&
           allowedElements().contains(reader.name().toString());
}

void writeAttributes(const QXmlStreamAttributes& attributes, QXmlStreamWriter& writer) {
    for (const QXmlStreamAttribute& attribute : attributes) {
        const QStringView ns = attribute.namespaceUri();
        const QString name = attribute.name().toString();
        const QString value = attribute.value().toString();
        if (name == QLatin1String("href") && (ns.isEmpty() || ns == xlinkNamespace)) {
            if (isLocalTarget(value)) writer.writeAttribute(xlinkNamespace, name, value);
            continue;
        }
        if (!ns.isEmpty() || !allowedAttributes().contains(name)) continue;
        if (const auto local = localValue(value)) writer.writeAttribute(name, *local);
    }
}

}  // namespace

QString sanitizeUntrustedSvg(const QString& svg) {
    QXmlStreamReader reader(svg);
    QString out;
    QXmlStreamWriter writer(&out);
    int skipped = 0;  // depth inside an element that is left out with all it holds
    int depth = 0;
    bool sawRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            // Declarations can spell any markup and name outside files: refused whole.
            return QString();
        case QXmlStreamReader::StartElement:
            if (skipped > 0 || (depth == 0 && sawRoot)) {
                ++skipped;
                break;
            }
            if (depth == 0 && (reader.name() != QLatin1String("svg") || !isSvgElement(reader)))
                return QString();
            if (!isSvgElement(reader)) {
                ++skipped;
                break;
            }
            writer.writeStartElement(svgNamespace, reader.name().toString());
            if (depth == 0) {
                writer.writeDefaultNamespace(svgNamespace);
                writer.writeNamespace(xlinkNamespace, QStringLiteral("xlink"));
                sawRoot = true;
            }
            writeAttributes(reader.attributes(), writer);
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            if (skipped > 0) {
                --skipped;
                break;
            }
            writer.writeEndElement();
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (skipped == 0 && depth > 0) writer.writeCharacters(reader.text().toString());
            break;
        default:  // comments, processing instructions, the XML declaration
            break;
        }
    }
    if (reader.hasError() || !sawRoot) return QString();
    return out;
}
