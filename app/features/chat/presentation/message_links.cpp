/*
 * Splits message text into plain and link spans, and picks addresses for link previews. Both use
 * one case-insensitive pattern for http and https addresses, which ends at whitespace, angle
 * brackets or double quotes. Each match has its trailing punctuation cut off before use.
 */
#include "features/chat/presentation/message_links.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace {

const QRegularExpression& urlPattern() {
    static const QRegularExpression pattern(QStringLiteral("https?://[^\\s<>\"]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// A match without its trailing punctuation.
QString trimmedAddress(const QString& match) {
    static const QRegularExpression trailing(QStringLiteral("[.,;!?\\)>\\]]+$"));
    QString out = match;
    out.remove(trailing);
    return out;
}

}  // namespace

QList<MessageLinkSpan> MessageLinks::spans(const QString& text) {
    QList<MessageLinkSpan> spans;
    qsizetype p = 0;
    auto it = urlPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // p is the end of the previous match; the text between it and this match becomes a plain
        // span, so joining all spans gives back the whole text.
        if (m.capturedStart() > p) spans.append({text.mid(p, m.capturedStart() - p), false});
        const QString address = trimmedAddress(m.captured());
        if (!address.isEmpty()) spans.append({address, true});
        // The trimmed punctuation is kept as its own plain span so no character is lost.
        const QString rest = m.captured().mid(address.size());
        if (!rest.isEmpty()) spans.append({rest, false});
        p = m.capturedEnd();
    }
    if (p < text.size()) spans.append({text.mid(p), false});
    return spans;
}

QStringList MessageLinks::previewUrls(const QString& text, qsizetype limit) {
    QStringList out;
    if (text.trimmed().isEmpty()) return out;
    QSet<QString> hosts;
    auto it = urlPattern().globalMatch(text);
    // Stops once limit addresses are collected; a limit of zero or less returns none.
    while (it.hasNext() && out.size() < limit) {
        const QString address = trimmedAddress(it.next().captured());
        const QUrl url(address, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            continue;
        const QString host = url.host().toLower();
        // Keeps at most one address per host, compared lowercased. An address without a host is
        // kept once, compared by its exact text.
        if (!host.isEmpty()) {
            if (hosts.contains(host)) continue;
            hosts.insert(host);
            out << address;
        } else if (!out.contains(address)) {
            out << address;
        }
    }
    return out;
}
