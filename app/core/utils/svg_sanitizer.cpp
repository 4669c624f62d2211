/*
 * Rebuilds an SVG by reading it with QXmlStreamReader and writing a new document with
 * QXmlStreamWriter. Only allow-listed elements and attributes are kept, and url targets outside
 * the document are rewritten. While writing, each kept element becomes a Node that records its id,
 * its children and the ids it references. Once the stream ends, DrawnSize walks that tree from the
 * root to bound the total drawn work and the reference depth, and to refuse cycles. Any refusal
 * returns an empty string rather than a partial document.
 */
#include "core/utils/svg_sanitizer.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <optional>

namespace {

// Every kept element is written in this namespace, whatever prefix or default the input used.
constexpr QLatin1StringView svgNamespace("http://www.w3.org/2000/svg");
constexpr QLatin1StringView xlinkNamespace("http://www.w3.org/1999/xlink");

// Drawing elements only: nothing that loads, scripts, links or styles by selector.
const QSet<QString>& allowedElements() {
    // Built once on first call and shared. These are local names; the namespace is checked apart
    // in isSvgElement.
    static const QSet<QString> names = {
        QStringLiteral("svg"),
        QStringLiteral("g"),
        QStringLiteral("defs"),
        QStringLiteral("title"),
        QStringLiteral("desc"),
        QStringLiteral("symbol"),
        QStringLiteral("use"),
        QStringLiteral("path"),
        QStringLiteral("rect"),
        QStringLiteral("circle"),
        QStringLiteral("ellipse"),
        QStringLiteral("line"),
        QStringLiteral("polyline"),
        QStringLiteral("polygon"),
        QStringLiteral("text"),
        QStringLiteral("tspan"),
        QStringLiteral("textPath"),
        QStringLiteral("linearGradient"),
        QStringLiteral("radialGradient"),
        QStringLiteral("stop"),
        QStringLiteral("clipPath"),
        QStringLiteral("mask"),
        QStringLiteral("pattern"),
        QStringLiteral("marker"),
    };
    return names;
}

// Only attributes with no namespace are looked up here; href is handled separately in
// writeAttributes. A listed attribute's value must still pass localValue, which is what screens
// "style".
const QSet<QString>& allowedAttributes() {
    static const QSet<QString> names = {
        "id",
        "x",
        "y",
        "x1",
        "y1",
        "x2",
        "y2",
        "cx",
        "cy",
        "r",
        "rx",
        "ry",
        "fx",
        "fy",
        "dx",
        "dy",
        "width",
        "height",
        "d",
        "points",
        "transform",
        "viewBox",
        "preserveAspectRatio",
        "version",
        "baseProfile",
        "fill",
        "fill-opacity",
        "fill-rule",
        "stroke",
        "stroke-width",
        "stroke-opacity",
        "stroke-linecap",
        "stroke-linejoin",
        "stroke-dasharray",
        "stroke-dashoffset",
        "stroke-miterlimit",
        "opacity",
        "color",
        "visibility",
        "display",
        "offset",
        "stop-color",
        "stop-opacity",
        "gradientUnits",
        "gradientTransform",
        "spreadMethod",
        "font-family",
        "font-size",
        "font-weight",
        "font-style",
        "text-anchor",
        "dominant-baseline",
        "letter-spacing",
        "word-spacing",
        "rotate",
        "textLength",
        "lengthAdjust",
        "clip-path",
        "clip-rule",
        "clipPathUnits",
        "mask",
        "maskUnits",
        "maskContentUnits",
        "patternUnits",
        "patternContentUnits",
        "patternTransform",
        "marker-start",
        "marker-mid",
        "marker-end",
        "markerWidth",
        "markerHeight",
        "refX",
        "refY",
        "orient",
        "markerUnits",
        "style",
    };
    return names;
}

// Trims the target and drops one pair of matching quotes, so url( '#a' ) yields #a and passes.
// Only same-document fragments and data: URLs count as local; a target like pic.png fails.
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
    // A backslash could spell "url" or a quote through CSS escapes, and '@' could start an
    // at-rule. Either one refuses the whole value rather than trying to read it.
    if (value.contains(u'\\') || value.contains(u'@')) return std::nullopt;
    static const QRegularExpression url(QStringLiteral("url\\s*\\("),
                                        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    for (auto it = url.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The matches come in order without overlapping, so one that starts before `last` lies
        // inside the previous url(...). For example, url(url(#a)) closes at the first ')' and the
        // second match falls inside it.
        if (m.capturedStart() < last) return std::nullopt;  // a url( inside a url(
        // The first ')' after the opening closes the call.
        const qsizetype close = value.indexOf(u')', m.capturedEnd());
        if (close < 0) return std::nullopt;
        out += QStringView(value).mid(last, m.capturedStart() - last);
        const QStringView target = QStringView(value).mid(m.capturedEnd(), close - m.capturedEnd());
        // A local call is copied as written, e.g. "url(#g)". An outside one such as "url(pic.png)"
        // becomes "none", so the property falls back to no paint.
        out += isLocalTarget(target) ? value.mid(m.capturedStart(), close + 1 - m.capturedStart())
                                     : QStringLiteral("none");
        last = close + 1;
    }
    // Copies the tail after the last closed call, or the whole value when there was none.
    out += QStringView(value).mid(last);
    return out;
}

// Elements with no namespace also count as SVG, so input without an xmlns still passes. Elements
// in any other namespace are dropped.
bool isSvgElement(const QXmlStreamReader& reader) {
    const QStringView ns = reader.namespaceUri();
    return (ns.isEmpty() || ns == svgNamespace) &&
           allowedElements().contains(reader.name().toString());
}

// Bounds of what a picture may make the renderer do: each reference (a use, a url(#id) fill,
// clip, mask or marker) draws its target again, so nested references multiply the work.
constexpr int maxElements = 4000;
// maxElements and maxNesting are checked while writing in sanitizeUntrustedSvg. maxReferenceDepth
// and maxDrawnElements are checked by DrawnSize once the tree is known.
constexpr int maxNesting = 64;
constexpr int maxReferenceDepth = 8;
constexpr qint64 maxDrawnElements = 20000;

// One written element: its id, its children and the ids it draws by reference.
struct Node {
    // Empty when the element has no id.
    QString id;
    QList<int> children;
    QStringList references;
};

// Collects fragment ids from url(#id) forms, allowing spaces and quotes; url( '#grad') adds
// "grad". Only values that localValue has already accepted reach here.
void addReferences(const QString& value, QStringList& references) {
    static const QRegularExpression url(QStringLiteral("url\\s*\\(\\s*['\"]?#([^'\")\\s]+)"),
                                        QRegularExpression::CaseInsensitiveOption);
    for (auto it = url.globalMatch(value); it.hasNext();) references << it.next().captured(1);
}

void writeAttributes(const QXmlStreamAttributes& attributes, QXmlStreamWriter& writer, Node& node) {
    for (const QXmlStreamAttribute& attribute : attributes) {
        const QStringView ns = attribute.namespaceUri();
        const QString name = attribute.name().toString();
        const QString value = attribute.value().toString();
        // href is taken with no namespace or with xlink's, and is always written back as
        // xlink:href. That is the prefix the root declares.
        if (name == QLatin1String("href") && (ns.isEmpty() || ns == xlinkNamespace)) {
            if (!isLocalTarget(value)) continue;
            writer.writeAttribute(xlinkNamespace, name, value);
            // Only '#id' targets become references; data: URLs are kept but record nothing.
            if (const QString target = value.trimmed(); target.startsWith(u'#'))
                node.references << target.mid(1);
            continue;
        }
        // Any other namespaced attribute, and any name off the allow-list, is dropped.
        if (!ns.isEmpty() || !allowedAttributes().contains(name)) continue;
        // A value that localValue refuses drops only this attribute; the element itself is still
        // written.
        if (const auto local = localValue(value)) {
            writer.writeAttribute(name, *local);
            // The id is stored as written; every other attribute adds the ids it draws.
            if (name == QLatin1String("id"))
                node.id = *local;
            else
                addReferences(*local, node.references);
        }
    }
}

// How many elements the renderer draws with every reference followed, and how deep the
// references go; a cycle is refused. Memoised per element, so the walk is linear.
class DrawnSize {
  public:
    explicit DrawnSize(const QList<Node>& nodes)
        : _nodes(nodes), _cost(nodes.size(), -1), _depth(nodes.size(), 0), _state(nodes.size(), 0) {
        // Walking back to front means the earliest element with a given id is inserted last and
        // overwrites the others.
        for (int i = int(nodes.size()) - 1; i >= 0; --i)
            if (!nodes.at(i).id.isEmpty()) _byId.insert(nodes.at(i).id, i);  // the first one wins
    }

    // False when the picture is over a bound or refers to itself.
    bool withinBounds(int root) { return _visit(root) && _cost[root] <= maxDrawnElements; }

  private:
    // Post-order walk: an element's cost is 1 plus the cost of each child and each referenced
    // target. For example, a use that references a g with three children costs 1 + 4 = 5 at depth
    // 1. State 2 returns the memoised result, and state 1 marks the current path.
    bool _visit(int index) {
        if (_state[index] == 2) return true;
        if (_state[index] == 1) return false;  // a cycle
        // Deeper than nesting and reference depth allow together: over a bound anyway.
        if (++_active > maxNesting * (maxReferenceDepth + 1)) return false;
        _state[index] = 1;
        qint64 cost = 1;
        int depth = 0;
        const Node& node = _nodes.at(index);
        for (int child : node.children) {
            if (!_visit(child)) return false;
            cost += _cost[child];
            depth = std::max(depth, _depth[child]);
            if (cost > maxDrawnElements) return false;
        }
        for (const QString& id : node.references) {
            const auto target = _byId.constFind(id);
            // A reference to an id that no element carries draws nothing and is ignored.
            if (target == _byId.constEnd()) continue;
            if (!_visit(*target)) return false;
            cost += _cost[*target];
            // Children pass their depth up unchanged, while each reference hop adds one. A chain
            // of nine hops reaches 9, which is over 8, and is refused.
            depth = std::max(depth, _depth[*target] + 1);
            if (cost > maxDrawnElements || depth > maxReferenceDepth) return false;
        }
        _cost[index] = cost;
        _depth[index] = depth;
        _state[index] = 2;
        --_active;
        return true;
    }

    const QList<Node>& _nodes;
    QHash<QString, int> _byId;
    QList<qint64> _cost;
    QList<int> _depth;
    // 0 means not seen, 1 means on the current path, 2 means done.
    QList<char> _state;  // 0 not seen, 1 on the walk, 2 done
    int _active = 0;
};

}  // namespace

QString sanitizeUntrustedSvg(const QString& svg) {
    QXmlStreamReader reader(svg);
    QString out;
    QXmlStreamWriter writer(&out);
    // Counts nesting inside a dropped element, so its matching end tag and everything inside it
    // are skipped too.
    int skipped = 0;  // depth inside an element that is left out with all it holds
    bool sawRoot = false;
    QList<Node> nodes;
    // Indices into `nodes`; the last one is the parent of the next kept element.
    QList<int> open;  // the written elements the reader is inside
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::EntityReference:
                // Declarations can spell any markup and name outside files: refused whole.
                return QString();
            case QXmlStreamReader::StartElement:
                // Everything inside a dropped element, and any element after the root has closed,
                // is skipped.
                if (skipped > 0 || (open.isEmpty() && sawRoot)) {
                    ++skipped;
                    break;
                }
                // The first element must be svg in the SVG namespace or in none; anything else
                // refuses the whole input.
                if (open.isEmpty() &&
                    (reader.name() != QLatin1String("svg") || !isSvgElement(reader)))
                    return QString();
                if (!isSvgElement(reader)) {
                    ++skipped;
                    break;
                }
                // Checked before writing, so an oversized picture is refused rather than
                // truncated; the 4001st element, or the 65th open level, returns empty.
                if (nodes.size() >= maxElements || open.size() >= maxNesting) return QString();
                writer.writeStartElement(svgNamespace, reader.name().toString());
                // The root declares the default SVG namespace and the xlink prefix once, so
                // nothing written below it needs its own declaration.
                if (open.isEmpty()) {
                    writer.writeDefaultNamespace(svgNamespace);
                    writer.writeNamespace(xlinkNamespace, QStringLiteral("xlink"));
                    sawRoot = true;
                }
                // The node is appended first so that nodes.last() is this element, and it is
                // linked to open.last() before being pushed as the new parent.
                nodes.append(Node{});
                writeAttributes(reader.attributes(), writer, nodes.last());
                if (!open.isEmpty()) nodes[open.last()].children.append(int(nodes.size()) - 1);
                open.append(int(nodes.size()) - 1);
                break;
            case QXmlStreamReader::EndElement:
                if (skipped > 0) {
                    --skipped;
                    break;
                }
                // Only end tags of written elements reach here, because `skipped` absorbs the
                // others, so the writer and `open` stay in step with the reader.
                writer.writeEndElement();
                open.removeLast();
                break;
            case QXmlStreamReader::Characters:
                // Text is kept only inside written elements, and the writer escapes it.
                if (skipped == 0 && !open.isEmpty())
                    writer.writeCharacters(reader.text().toString());
                break;
            default:  // comments, processing instructions, the XML declaration
                break;
        }
    }
    // A parse error refuses the input even though part of it was already written.
    if (reader.hasError() || !sawRoot) return QString();
    // The root is node 0 because it is the first one appended.
    if (!DrawnSize(nodes).withinBounds(0)) return QString();
    return out;
}
