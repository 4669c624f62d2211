// libFuzzer target: the clean-up of SVGs from others, alone and on the captcha path. What comes
// out is judged the way the renderer reads it, after parsing, by local name whatever the
// namespace prefix: no reference (href, url(...), @import) that leads outside the document
// survives, so no element loads anything; only "#id" and data: references may remain.
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <cstdio>
#include <cstdlib>

#include "core/utils/svg_sanitizer.h"
#include "features/auth/screens/captcha_svg.h"

namespace {

[[noreturn]] void broken(const char* what, const QString& svg) {
    std::fprintf(stderr, "property broken: %s\n%s\n", what, qPrintable(svg));
    std::abort();
}

bool isLocal(QString target) {
    target = target.trimmed();
    if (target.startsWith(QLatin1Char('\'')) || target.startsWith(QLatin1Char('"')))
        target = target.mid(1).trimmed();
    return target.startsWith(QLatin1Char('#')) ||
           target.startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}

// Style text: every url(...) is local and nothing is imported.
void judgeStyle(const QString& text, const QString& svg) {
    static const QRegularExpression url(QStringLiteral("url\\s*\\(([^)]*)"),
                                        QRegularExpression::CaseInsensitiveOption);
    for (auto it = url.globalMatch(text); it.hasNext();)
        if (!isLocal(it.next().captured(1))) broken("a url() leads outside", svg);
    if (text.contains(QLatin1String("@import"), Qt::CaseInsensitive))
        broken("an @import survived", svg);
}

// Attributes whose url(...) the renderer follows.
bool takesUrl(QStringView name) {
    static const QStringList names{"style",      "fill",      "stroke",       "filter",
                                   "mask",       "clip-path", "marker-start", "marker-mid",
                                   "marker-end", "marker"};
    return names.contains(name.toString(), Qt::CaseInsensitive);
}

void judge(const QString& svg) {
    QXmlStreamReader xml(svg);
    QStringList open;  // local names of the elements around the reader
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            open << xml.name().toString();
            for (const QXmlStreamAttribute& a : xml.attributes()) {
                // Judged by local name, whatever the prefix: the renderer reads it that way.
                if (a.name().compare(QLatin1String("href"), Qt::CaseInsensitive) == 0 &&
                    !isLocal(a.value().toString()))
                    broken("an href leads outside", svg);
                if (takesUrl(a.name())) judgeStyle(a.value().toString(), svg);
            }
        } else if (xml.isEndElement() && !open.isEmpty()) {
            open.removeLast();
        } else if (xml.isCharacters() && !open.isEmpty() &&
                   open.last().compare(QLatin1String("style"), Qt::CaseInsensitive) == 0) {
            judgeStyle(xml.text().toString(), svg);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString svg = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    judge(sanitizeUntrustedSvg(svg));
    // The captcha path as the widget runs it: normalise, clean, then paint without the text.
    const QString captcha = sanitizeUntrustedSvg(CaptchaSvg::sanitize(svg));
    judge(captcha);
    judge(CaptchaSvg::withoutText(captcha));
    CaptchaSvg::parseText(captcha);
    return 0;
}
