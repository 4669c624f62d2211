// libFuzzer target: the parsers of a message's text, as the row runs them on what others
// send: the quoted-reply header, the cut into text, fenced code and coordinate blocks, and the
// links and preview addresses of the text. Besides not crashing, each keeps what it protects:
// the cut neither loses nor invents a character (fences aside), the link pieces give the text
// back, previews are valid http(s) addresses of distinct hosts found in the text, and a quote
// header is only read from the start of the text.
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

#include "features/chat/screens/chat_ui_helpers.h"
#include "features/chat/screens/coordinate_block_parser.h"
#include "features/chat/screens/message_links.h"

namespace {

[[noreturn]] void broken(const char* what, const QString& text) {
    std::fprintf(stderr, "property broken: %s\n%s\n", what, qPrintable(text));
    std::abort();
}

QString withoutSpace(const QString& text) {
    QString out;
    for (const QChar ch : text)
        if (!ch.isSpace()) out += ch;
    return out;
}

bool isSubsequence(const QString& part, const QString& whole) {
    qsizetype at = 0;
    for (const QChar ch : part) {
        while (at < whole.size() && whole.at(at) != ch) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

void checkSegments(const QString& text) {
    QString kept;
    for (const MessageSegment& segment : CoordinateBlockParser::parseSegments(text)) {
        if (const auto* plain = std::get_if<TextSegment>(&segment)) {
            if (plain->text.trimmed().isEmpty()) broken("a blank text segment", text);
            kept += plain->text;
            continue;
        }
        const auto& block = std::get<CodeBlockSegment>(segment);
        if (block.code != block.code.trimmed()) broken("code kept its outer blanks", text);
        if (block.language == CodeBlockSegment::coordinatesLanguage && block.code.isEmpty())
            broken("an empty coordinate block", text);
        kept += block.code;
    }
    const QString source = withoutSpace(text);
    const QString cut = withoutSpace(kept);
    if (!isSubsequence(cut, source)) broken("the cut invented or reordered characters", text);
    if (!text.contains(QLatin1String("```")) && cut != source)
        broken("the cut lost characters", text);
}

void checkQuote(const QString& text) {
    const QuoteParts parts = ChatUiHelpers::parseQuote(text);
    if (!parts.userName) {
        if (parts.snippet || parts.body != text) broken("no quote, yet the text changed", text);
        return;
    }
    if (!text.startsWith(QLatin1Char('>'))) broken("a quote not at the start", text);
    if (parts.userName->isEmpty() || !parts.snippet) broken("a quote without a name", text);
    for (const QChar ch : *parts.userName)
        if (ch.isSpace() || ch == QLatin1Char(':')) broken("a name with a blank or colon", text);
    if (parts.snippet->contains(QLatin1Char('\n')) || parts.snippet->contains(QLatin1Char('\r')))
        broken("a snippet over two lines", text);
    if (!text.trimmed().endsWith(parts.body)) broken("the body is not the end of the text", text);
}

void checkLinks(const QString& text) {
    static const QRegularExpression stop(QStringLiteral("[\\s<>\"]"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression bidi(
        QStringLiteral("[\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}\\x{200E}\\x{200F}\\x{061C}]"));
    QString joined;
    for (const MessageLinkSpan& span : MessageLinks::spans(text)) {
        if (span.text.isEmpty()) broken("an empty piece", text);
        if (span.isLink && (!span.text.startsWith(QLatin1String("http"), Qt::CaseInsensitive) ||
                            span.text.contains(stop)))
            broken("a link without its scheme or with a blank", text);
        // What is drawn as a link is what a click opens.
        if (span.isLink &&
            (!QUrl(span.text, QUrl::StrictMode).isValid() || span.text.contains(bidi)))
            broken("a link the strict parser refuses or that holds a bidi control", text);
        joined += span.text;
    }
    if (joined != text) broken("the pieces do not give the text back", text);

    const QStringList previews = MessageLinks::previewUrls(text, 3);
    if (previews.size() > 3) broken("more previews than asked", text);
    QSet<QString> hosts;
    for (const QString& address : previews) {
        const QUrl url(address, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            broken("a preview that is no web address", text);
        if (!text.contains(address)) broken("a preview not in the text", text);
        const QString host = url.host().toLower();
        if (!host.isEmpty() && hosts.contains(host)) broken("two previews of one host", text);
        hosts.insert(host);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // The row reads the quote header off first, then cuts and links the body.
    checkQuote(text);
    const QString body = ChatUiHelpers::parseQuote(text).body;
    checkSegments(text);
    checkSegments(body);
    checkLinks(body);
    return 0;
}
