#include "core/utils/svg_sanitizer.h"

#include <QRegularExpression>

namespace {
bool isLocalReference(QString target) {
    target = target.trimmed();
    if (target.startsWith(QLatin1Char('\'')) || target.startsWith(QLatin1Char('"')))
        target = target.mid(1).chopped(1).trimmed();
    return target.startsWith(QLatin1Char('#')) ||
           target.startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}
}  // namespace

QString sanitizeUntrustedSvg(const QString& svg) {
    QString out = svg;
    static const QRegularExpression imagePair(
        QStringLiteral("<image\\b[^>]*>.*?</image\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression imageTag(QStringLiteral("<image\\b[^>]*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    out.remove(imagePair);
    out.remove(imageTag);

    // Attributes that point somewhere: keep only local ones.
    static const QRegularExpression hrefAttr(
        QStringLiteral("\\s(?:xlink:)?href\\s*=\\s*(\"[^\"]*\"|'[^']*')"),
        QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype last = 0;
    for (auto it = hrefAttr.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        result += out.mid(last, m.capturedStart() - last);
        if (isLocalReference(m.captured(1))) result += m.captured(0);
        last = m.capturedEnd();
    }
    result += out.mid(last);

    static const QRegularExpression urlRef(QStringLiteral("url\\(([^)]*)\\)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString cleaned;
    last = 0;
    for (auto it = urlRef.globalMatch(result); it.hasNext();) {
        const auto m = it.next();
        cleaned += result.mid(last, m.capturedStart() - last);
        cleaned += isLocalReference(m.captured(1)) ? m.captured(0) : QStringLiteral("none");
        last = m.capturedEnd();
    }
    cleaned += result.mid(last);

    static const QRegularExpression import(QStringLiteral("@import[^;]*;?"),
                                           QRegularExpression::CaseInsensitiveOption);
    cleaned.remove(import);
    return cleaned;
}
