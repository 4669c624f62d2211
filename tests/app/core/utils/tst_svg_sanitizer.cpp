/*
 * Feeds hostile and harmless SVG documents to sanitizeUntrustedSvg and judges the output with
 * checks of its own. An XML walk collects element and attribute names, externalReferences lists
 * anything that could load from outside the document, and pixelAt renders the result to see that
 * the drawing still shows. Hostile rows must either come out empty, or come out well formed, free
 * of outside references and still painting the red square. Size rows check that pictures whose
 * references multiply the renderer's work are refused whole, and reproduced inputs also go through
 * the captcha path.
 */
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include "core/utils/svg_sanitizer.h"
#include "features/auth/screens/captcha_svg.h"
#include "support/fuzz_repro.h"
#include "support/test_environment.h"

namespace {

// Test texts write double quotes as single quotes.
QString J(const char* text) {
    // This lets test SVG sit inside C string literals without escapes, but a single quote meant as
    // text cannot be written through it.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// Every element, attribute name and value of a document, for the checks below.
struct Parts {
    QStringList elements;
    QStringList attributes;  // "name=value"
    bool wellFormed = false;
};

// Records only start elements; reader.name() is the local name, so a prefixed s:image is recorded
// as image, while attributes keep their qualified name, as in xlink:href=...
Parts partsOf(const QString& svg) {
    Parts parts;
    QXmlStreamReader reader(svg);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        parts.elements << reader.name().toString();
        for (const QXmlStreamAttribute& a : reader.attributes())
            parts.attributes << a.qualifiedName().toString() + "=" + a.value().toString();
    }
    // Set once the walk stops, so an error anywhere marks the document not well formed even though
    // the lists keep what was read before the error.
    parts.wellFormed = !reader.hasError();
    return parts;
}

// What in `svg` could make the renderer reach outside the document.
QStringList externalReferences(const QString& svg) {
    QStringList found;
    const Parts parts = partsOf(svg);
    // image, style and script match in any letter case; foreignObject and feImage match only as
    // spelled.
    for (const QString& e : parts.elements)
        if (!e.compare("image", Qt::CaseInsensitive) || !e.compare("style", Qt::CaseInsensitive) ||
            !e.compare("script", Qt::CaseInsensitive) || !e.compare("foreignObject") ||
            !e.compare("feImage"))
            found << "<" + e + ">";
    static const QRegularExpression url(QStringLiteral("url\\s*\\(\\s*['\"]?\\s*([^)'\"]*)"),
                                        QRegularExpression::CaseInsensitiveOption);
    for (const QString& a : parts.attributes) {
        // section('=', 1) keeps everything after the first '=', so a value that itself holds '='
        // is checked whole.
        const QString name = a.section('=', 0, 0);
        const QString value = a.section('=', 1).trimmed();
        // Any name ending in href counts, which covers href, xlink:href and an odd prefix such as
        // l:href; only # targets inside the document and data: addresses pass.
        if (name.endsWith("href") && !value.startsWith('#') && !value.startsWith("data:"))
            found << a;
        for (auto it = url.globalMatch(value); it.hasNext();)
            if (!it.next().captured(1).startsWith('#')) found << a;
        // A backslash can hide a CSS escape and an @ can begin an @import, so either one is
        // flagged whatever else the value holds.
        if (value.contains('\\') || value.contains('@')) found << a;
    }
    // Checked on the raw text because none of these are start elements: <! catches a DOCTYPE, an
    // entity declaration, a comment or CDATA, and <? catches a processing instruction such as
    // xml-stylesheet.
    if (svg.contains("<!", Qt::CaseInsensitive) || svg.contains("<?")) found << "markup";
    return found;
}

QColor pixelAt(const QString& svg, QPoint at) {
    QSvgRenderer renderer(svg.toUtf8());
    // An invalid document yields an invalid QColor, which never equals red, so a render failure
    // fails the comparison.
    if (!renderer.isValid()) return QColor();
    // The 20 x 20 canvas matches the test documents' 0 0 20 20 viewBox, so one user unit is one
    // pixel.
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, 20, 20));
    // The painter must end before the pixel is read back from the image.
    painter.end();
    return image.pixelColor(at);
}

// Each hostile document draws this red square, so what survives must still render it.
const char* kSquare = "<rect width='20' height='20' fill='#ff0000'/>";

QString withSquare(const char* before, const char* after = "</svg>") {
    return J(before) + J(kSquare) + J(after);
}

}  // namespace

class TestSvgSanitizer : public QObject {
    Q_OBJECT
  private slots:
    void hostileDocuments_data() {
        QTest::addColumn<QString>("svg");
        QTest::addColumn<bool>("refused");  // nothing comes out at all
        const char* head =
            "<svg xmlns='http://www.w3.org/2000/svg' "
            "xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='0 0 20 20'>";
        const QString h = J(head);
        // In rows marked false the added shapes are at most 5 by 5 at the origin or sit in defs,
        // so a red pixel at (15, 15) comes from the square itself.
        QTest::newRow("image element")
            << withSquare(head, "<image href='file:///etc/passwd'/></svg>") << false;
        QTest::newRow("image under another prefix")
            << withSquare(
                   "<svg xmlns='http://www.w3.org/2000/svg' "
                   "xmlns:s='http://www.w3.org/2000/svg' viewBox='0 0 20 20'>",
                   "<s:image xlink:href='file:///etc/passwd' "
                   "xmlns:xlink='http://www.w3.org/1999/xlink'/></svg>")
            << false;
        QTest::newRow("entity that spells an image")
            << J("<!DOCTYPE svg [<!ENTITY i \"<image href='file:///etc/passwd'/>\">]>") + h +
                   J(kSquare) + "&i;</svg>"
            << true;
        // An external DTD, like the entity rows, gets no output at all rather than a trimmed copy.
        QTest::newRow("external DTD")
            << J("<!DOCTYPE svg SYSTEM 'http://x.test/a.dtd'>") + withSquare(head) << true;
        QTest::newRow("undeclared entity") << h + J(kSquare) + "&ext;</svg>" << true;
        QTest::newRow("url in a style attribute")
            << withSquare(head,
                          "<rect width='5' height='5' style='fill:url(http://x.test/p)'/>"
                          "</svg>")
            << false;
        QTest::newRow("url in capitals with quotes and blanks")
            << withSquare(head, "<circle r='2' fill='URL( &quot;https://x.test/p&quot; )'/></svg>")
            << false;
        // externalReferences flags the backslash on its own, so the escaped value cannot survive
        // unchanged.
        QTest::newRow("CSS escape spelling url")
            << withSquare(head,
                          "<rect width='5' height='5' style='fill:u\\72l(http://x.test)'/>"
                          "</svg>")
            << false;
        // Without a closing bracket the regex still captures the address, so leaving the value as
        // it is would fail.
        QTest::newRow("unclosed url")
            << withSquare(head, "<rect width='5' height='5' fill='url(http://x.test/p'/></svg>")
            << false;
        QTest::newRow("style element with an import")
            << withSquare(head, "<style>@import url(http://x.test/a.css);</style></svg>") << false;
        // The processing instruction sits before the root element, so only the raw <? check can
        // see it.
        QTest::newRow("stylesheet processing instruction")
            << J("<?xml-stylesheet href='http://x.test/a.css'?>") + withSquare(head) << false;
        QTest::newRow("xlink under an unusual prefix")
            << withSquare(
                   "<svg xmlns='http://www.w3.org/2000/svg' "
                   "xmlns:l='http://www.w3.org/1999/xlink' viewBox='0 0 20 20'>",
                   "<use l:href='http://x.test/a.svg#b'/></svg>")
            << false;
        QTest::newRow("external gradient and pattern")
            << withSquare(head,
                          "<defs><linearGradient id='g' href='http://x.test/g'/>"
                          "<pattern id='p' xlink:href='//x.test/p'/></defs></svg>")
            << false;
        QTest::newRow("foreign object, script, link and filter image")
            << withSquare(head,
                          "<foreignObject><img src='http://x.test/i'/></foreignObject>"
                          "<script>fetch('http://x.test')</script>"
                          "<a href='http://x.test'><rect width='1' height='1'/></a>"
                          "<filter><feImage href='http://x.test/f'/></filter></svg>")
            << false;
        // Once the image is removed, the use still points at #i, which passes because local
        // references are allowed.
        QTest::newRow("image hidden in defs and used")
            << withSquare(head,
                          "<defs><image id='i' href='file:///etc/passwd'/></defs>"
                          "<use href='#i'/></svg>")
            << false;
        // The wrapper is not in the SVG namespace, yet the image inside it must still go, or the
        // element check flags it.
        QTest::newRow("element of another namespace holding an image")
            << withSquare(head,
                          "<x:wrap xmlns:x='urn:x'><image href='file:///etc/passwd'/></x:wrap>"
                          "</svg>")
            << false;
        // The checker flags a.svg#b itself because it does not start with #, so the base address
        // alone is not what fails.
        QTest::newRow("base address attribute")
            << withSquare(
                   "<svg xmlns='http://www.w3.org/2000/svg' xml:base='http://x.test/' "
                   "viewBox='0 0 20 20'>",
                   "<use href='a.svg#b'/></svg>")
            << false;
        // The <g> is never closed.
        QTest::newRow("not well formed") << h + J(kSquare) + "<g></svg>" << true;
        // The root element is html, not svg.
        QTest::newRow("root is not svg") << J("<html><svg/></html>") << true;
    }

    void hostileDocuments() {
        QFETCH(QString, svg);
        QFETCH(bool, refused);
        const QString out = sanitizeUntrustedSvg(svg);
        if (refused) {
            QVERIFY2(out.isEmpty(), qPrintable(out));
            return;
        }
        // The output must parse, reference nothing outside the document and still paint the square
        // at (15, 15).
        QVERIFY(partsOf(out).wellFormed);
        QCOMPARE(externalReferences(out), QStringList());
        QCOMPARE(pixelAt(out, QPoint(15, 15)), QColor(Qt::red));
    }

    void drawingSurvives_data() {
        QTest::addColumn<QString>("svg");
        QTest::addColumn<QString>("kept");
        // These documents have no namespace or viewBox; only the output text is checked here, not
        // its rendering.
        QTest::newRow("local use") << J("<svg><use href='#glyph'/></svg>") << "#glyph";
        QTest::newRow("local gradient") << J("<svg><rect fill='url(#g)'/></svg>") << "url(#g)";
        QTest::newRow("data reference")
            << J("<svg><use href='data:image/png;base64,AA'/></svg>") << "data:image/png";
        // An outside paint is replaced by none, rather than the element or the attribute being
        // dropped.
        QTest::newRow("external fill becomes none")
            << J("<svg><rect fill='url(http://x.test/p)'/></svg>") << "fill=\"none\"";
        // The CDATA section must come out as escaped text, since any <! left in the output is
        // flagged as markup.
        QTest::newRow("text and its characters")
            << J("<svg><text x='1' y='2'>a&amp;<![CDATA[<b>]]></text></svg>") << "a&amp;&lt;b";
        QTest::newRow("transform and presentation")
            << J("<svg><path d='M0 0L1 1' transform='rotate(5)' stroke-width='2'/></svg>")
            << "transform=\"rotate(5)\"";
    }

    void drawingSurvives() {
        QFETCH(QString, svg);
        QFETCH(QString, kept);
        const QString out = sanitizeUntrustedSvg(svg);
        QVERIFY2(out.contains(kept), qPrintable(out));
        QCOMPARE(externalReferences(out), QStringList());
    }

    // References draw their targets again, so nesting them multiplies the renderer's work: a
    // picture over the bounds is refused whole, one within them still draws.
    void drawnSizeIsBounded_data() {
        QTest::addColumn<QString>("svg");
        QTest::addColumn<bool>("refused");
        const QString head =
            J("<svg xmlns='http://www.w3.org/2000/svg' "
              "xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='0 0 20 20'>");
        const QString square = J(kSquare);
        // `levels` groups, each drawing the one below `fanOut` times through `reference`.
        const auto fan = [&](int levels, int fanOut, const QString& reference) {
            // Level 0 holds the square and level n holds fanOut references to level n - 1, with a
            // final use of the top level. So fan(8, 10) asks for 10^8 squares and fan(2, 10) for
            // 100; with fanOut 1 only the depth of the chain grows.
            QString svg = head + J("<defs><g id='l0'>") + square + "</g>";
            for (int level = 1; level <= levels; ++level) {
                svg += QStringLiteral("<g id=\"l%1\">").arg(level);
                for (int i = 0; i < fanOut; ++i) svg += reference.arg(level - 1);
                svg += "</g>";
            }
            // The square after </defs> is drawn directly, so an accepted picture shows red at (15,
            // 15) whatever the references draw.
            return svg + QStringLiteral("</defs><use href=\"#l%1\"/>").arg(levels) + square +
                   "</svg>";
        };
        const QString use = QStringLiteral("<use href=\"#l%1\"/>");
        const QString xlinkUse = QStringLiteral("<use xlink:href=\"#l%1\"/>");
        QTest::newRow("use fan-out") << fan(8, 10, use) << true;
        QTest::newRow("xlink use fan-out") << fan(8, 10, xlinkUse) << true;
        // A chain of twelve references must be refused while a chain of six must draw, so the rows
        // pin the depth limit between those two.
        QTest::newRow("use chain deeper than the bound") << fan(12, 1, use) << true;
        // A reference to its own group never ends, so it is refused even though the document is
        // tiny.
        QTest::newRow("use of itself")
            << head + J("<g id='a'><use href='#a'/></g>") + square + "</svg>" << true;
        QTest::newRow("two uses of each other")
            << head + J("<g id='a'><use href='#b'/></g><g id='b'><use href='#a'/></g>") + square +
                   "</svg>"
            << true;
        // Six pattern levels, each filling ten rectangles with the level below, ask for 10^6 fills
        // through url() paint instead of use.
        QString patterns =
            head + J("<defs><pattern id='p0' width='2' height='2'>") + square + "</pattern>";
        for (int level = 1; level <= 6; ++level) {
            patterns += QStringLiteral("<pattern id=\"p%1\" width=\"2\" height=\"2\">").arg(level);
            for (int i = 0; i < 10; ++i)
                patterns += QStringLiteral("<rect width=\"2\" height=\"2\" fill=\"url(#p%1)\"/>")
                                .arg(level - 1);
            patterns += "</pattern>";
        }
        QTest::newRow("pattern fan-out")
            << patterns + J("</defs><rect width='20' height='20' fill='url(#p6)'/>") + square +
                   "</svg>"
            << true;
        // The same fan-out runs through markers, with the reference written inside a style
        // attribute, so only a count that reads style text can catch it.
        QString markers = head + J("<defs><marker id='m0'>") + square + "</marker>";
        for (int level = 1; level <= 6; ++level) {
            markers += QStringLiteral("<marker id=\"m%1\">").arg(level);
            for (int i = 0; i < 10; ++i)
                markers += QStringLiteral("<path d=\"M0 0L1 1\" style=\"marker-end: url(#m%1)\"/>")
                               .arg(level - 1);
            markers += "</marker>";
        }
        QTest::newRow("marker fan-out in a style")
            << markers + J("</defs><path d='M0 0L1 1' marker-start='url(#m6)'/>") + square +
                   "</svg>"
            << true;
        QString many = head;
        // 5000 one-pixel rectangles must be refused on count alone, while the 500 paths further
        // down must draw.
        for (int i = 0; i < 5000; ++i) many += J("<rect width='1' height='1'/>");
        QTest::newRow("thousands of elements") << many + square + "</svg>" << true;
        // One hundred nested groups must be refused.
        QTest::newRow("nested too deep") << head + QString("<g>").repeated(100) + square +
                                                QString("</g>").repeated(100) + "</svg>"
                                         << true;
        // Ten copies over two levels, 100 squares in all, stay within the bounds.
        QTest::newRow("a few uses draw") << fan(2, 10, use) << false;
        QTest::newRow("a short chain draws") << fan(6, 1, xlinkUse) << false;
        QString paths = head;
        for (int i = 0; i < 500; ++i) paths += J("<path d='M0 0L1 1' stroke='#000'/>");
        QTest::newRow("hundreds of paths draw") << paths + square + "</svg>" << false;
    }

    void drawnSizeIsBounded() {
        QFETCH(QString, svg);
        QFETCH(bool, refused);
        const QString out = sanitizeUntrustedSvg(svg);
        if (refused) {
            QVERIFY2(out.isEmpty(), qPrintable(out.left(300)));
            return;
        }
        QCOMPARE(pixelAt(out, QPoint(15, 15)), QColor(Qt::red));
    }

    // Inputs that once got a loading element past the clean-up or tripped Qt, on both the plain
    // and the captcha path (normalised, cleaned, then painted without its text).
    void reproducedInputs_data() {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"svg/empty-quoted-url.svg", "svg/import-removal-rebuilds-image.svg",
              "svg/prefixed-image.svg", "svg/text-removal-rebuilds-image.svg"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void reproducedInputs() {
        QFETCH(QString, name);
        const QString svg = QString::fromUtf8(fuzzRepro(name));
        // Only the absence of outside references is checked for these inputs, not their rendering
        // or well-formedness.
        QCOMPARE(externalReferences(sanitizeUntrustedSvg(svg)), QStringList());
        const QString captcha = sanitizeUntrustedSvg(CaptchaSvg::sanitize(svg));
        QCOMPARE(externalReferences(captcha), QStringList());
        QCOMPARE(externalReferences(CaptchaSvg::withoutText(captcha)), QStringList());
    }
};

DUNAP_TEST_MAIN(TestSvgSanitizer)
#include "tst_svg_sanitizer.moc"
