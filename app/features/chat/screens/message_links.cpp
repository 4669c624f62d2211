#include "features/chat/screens/message_links.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <optional>

namespace {

// Unicode mode: any white space ends a link, not only ASCII's.
const QRegularExpression& urlPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("https?://[^\\s<>\"]+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// A match without its trailing punctuation: the Persian comma, semicolon and question mark
// too, and the closing quotation marks (», ’, ”, ›) that end a quoted address.
QString trimmedAddress(const QString& match) {
    static const QRegularExpression trailing(QStringLiteral(
        "[.,;!?\\)>\\]\\x{060C}\\x{061B}\\x{061F}\\x{00BB}\\x{2019}\\x{201D}\\x{203A}]+$"));
    QString out = match;
    out.remove(trailing);
    return out;
}

bool isBidiControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

// Paragraph ends, and the line separator: the text shown is closed at each (confineBidi).
bool endsParagraph(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2029 || c == 0x2028 || c == 0x0085 ||
           (c >= 0x1C && c <= 0x1E);
}

// The embeddings, overrides and isolates still open at a point of the text: text standing
// inside one is drawn in an order the link's own characters do not give.
class BidiScope {
  public:
    explicit BidiScope(const QString& text) : _text(text) {}

    bool openAt(qsizetype position) {
        for (; _at < position; ++_at) {
            const char16_t c = _text.at(_at).unicode();
            if (endsParagraph(c)) {
                _open.clear();
            } else if ((c >= 0x202A && c <= 0x202B) || (c >= 0x202D && c <= 0x202E)) {
                _open.append(u'e');
            } else if (c == 0x202C) {
                if (!_open.isEmpty() && _open.last() == u'e') _open.removeLast();
            } else if (c >= 0x2066 && c <= 0x2068) {
                _open.append(u'i');
            } else if (c == 0x2069 && _open.contains(u'i')) {
                while (_open.takeLast() != u'i') {
                }
            }
        }
        return !_open.isEmpty();
    }
    // What closes the scopes open at `position`, innermost first.
    QString closersAt(qsizetype position) {
        openAt(position);
        QString out;
        for (auto it = _open.crbegin(); it != _open.crend(); ++it)
            out += *it == u'i' ? QChar(0x2069) : QChar(0x202C);
        return out;
    }

  private:
    const QString& _text;
    qsizetype _at = 0;
    QList<char16_t> _open;
};

// The address a match links to, or nothing when it must stay plain text: what is drawn as a
// link is exactly what a click opens, so an address the strict parser refuses, one holding
// a bidi control or one drawn inside an open embedding is no link.
std::optional<QString> linkAddress(const QRegularExpressionMatch& match, BidiScope& scope) {
    const QString address = trimmedAddress(match.captured());
    if (address.isEmpty() || scope.openAt(match.capturedStart())) return std::nullopt;
    for (const QChar c : address)
        if (isBidiControl(c.unicode())) return std::nullopt;
    if (!QUrl(address, QUrl::StrictMode).isValid()) return std::nullopt;
    return address;
}

}  // namespace

QList<MessageLinkSpan> MessageLinks::spans(const QString& text) {
    QList<MessageLinkSpan> spans;
    BidiScope scope(text);
    qsizetype p = 0;
    auto it = urlPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const std::optional<QString> address = linkAddress(m, scope);
        if (!address) continue;  // stays in the plain text around it
        if (m.capturedStart() > p) spans.append({text.mid(p, m.capturedStart() - p), false});
        spans.append({*address, true});
        const QString rest = m.captured().mid(address->size());
        if (!rest.isEmpty()) spans.append({rest, false});
        p = m.capturedEnd();
    }
    if (p < text.size()) spans.append({text.mid(p), false});
    return spans;
}

QString MessageLinks::confineBidi(const QString& text) {
    BidiScope scope(text);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (endsParagraph(text.at(i).unicode())) out += scope.closersAt(i);
        out += text.at(i);
    }
    out += scope.closersAt(text.size());
    return out;
}

QStringList MessageLinks::previewUrls(const QString& text, qsizetype limit) {
    QStringList out;
    if (text.trimmed().isEmpty()) return out;
    QSet<QString> hosts;
    BidiScope scope(text);
    auto it = urlPattern().globalMatch(text);
    while (it.hasNext() && out.size() < limit) {
        const std::optional<QString> address = linkAddress(it.next(), scope);
        if (!address) continue;
        const QUrl url(*address, QUrl::StrictMode);
        const QString host = url.host().toLower();
        if (!host.isEmpty()) {
            if (hosts.contains(host)) continue;
            hosts.insert(host);
            out << *address;
        } else if (!out.contains(*address)) {
            out << *address;
        }
    }
    return out;
}
