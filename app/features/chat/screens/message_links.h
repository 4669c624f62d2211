#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A piece of a message text: plain text or the address of a link.
struct MessageLinkSpan {
    QString text;
    bool isLink = false;
    bool operator==(const MessageLinkSpan&) const = default;
};

// Finds the web addresses in a message text. Keeps no state and needs no widgets.
class MessageLinks {
  public:
    MessageLinks() = delete;

    // The text cut into plain pieces and links; the pieces put together give the text back.
    // A link is http(s):// and what follows up to white space, <, > or a double quote, without
    // its trailing punctuation, when the strict address parser takes it, it holds no bidi
    // control and no embedding or override is open before it; anything else stays plain.
    static QList<MessageLinkSpan> spans(const QString& text);
    // The text with every embedding, override and isolate still open at the end of a line (a
    // paragraph end or a line separator) closed there, so it reorders nothing past its line.
    static QString confineBidi(const QString& text);
    // At most `limit` of those links' addresses, in order, one per host.
    static QStringList previewUrls(const QString& text, qsizetype limit);
};
