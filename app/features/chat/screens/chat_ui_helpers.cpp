/*
 * Answers small display questions about chat content: whether text reads right-to-left, which icon
 * glyph and accent colour fit a file name, what colour an author's name gets, how a hex colour
 * string parses, and how a leading quoted-reply header splits from the body. Each helper takes
 * plain values and returns a result without keeping any state; getAuthorColor relies on
 * parseHexColor and the fixed palette below.
 */
#include "features/chat/screens/chat_ui_helpers.h"

#include <QRegularExpression>
#include <QStringList>
#include <initializer_list>

namespace {

// Covers four Unicode blocks of the Arabic script; the Persian letters fall inside them.
bool isArabicScript(char16_t u) {
    return (u >= 0x0600 && u <= 0x06FF) || (u >= 0x0750 && u <= 0x077F) ||
           (u >= 0xFB50 && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFF);
}

// The name must already be lower-cased, since endsWith here compares case-sensitively.
bool endsWithAny(const QString& lowerName, std::initializer_list<const char*> endings) {
    for (const char* ending : endings) {
        if (lowerName.endsWith(QLatin1String(ending))) return true;
    }
    return false;
}

// Twelve fallback name colours, picked by getAuthorColor's hash.
const QColor kPalette[] = {
    QColor(0x66, 0xE3, 0xCD), QColor(0x60, 0xA5, 0xFA), QColor(0xA7, 0x8B, 0xFA),
    QColor(0xF4, 0x72, 0xB6), QColor(0xFB, 0xBF, 0x24), QColor(0x34, 0xD3, 0x99),
    QColor(0x38, 0xBD, 0xF8), QColor(0xFB, 0x71, 0x85), QColor(0xA3, 0xE6, 0x35),
    QColor(0x81, 0x8C, 0xF8), QColor(0xE8, 0x79, 0xF9), QColor(0x2D, 0xD4, 0xBF),
};

}  // namespace

// Digits, spaces, punctuation and other scripts are skipped, so a text that leads with a number
// before an Arabic word still counts as right-to-left; text with no deciding letter, or empty
// text, is left-to-right.
bool ChatUiHelpers::isRtlText(const QString& text) {
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (isArabicScript(u)) return true;
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')) return false;
    }
    return false;
}

// Matching is case-insensitive and only looks at the ending, so "report.PDF" is a pdf and
// "x.tar.gz" is an archive; a name with no listed ending gets the generic glyph.
char32_t ChatUiHelpers::getFileIcon(const QString& fileName) {
    const QString name = fileName.toLower();
    if (endsWithAny(name, {".pdf"})) return FileIcon::pdf;
    if (endsWithAny(name, {".zip", ".rar", ".7z", ".tar", ".gz"})) return FileIcon::archive;
    if (endsWithAny(name, {".cs", ".js", ".ts", ".json", ".html", ".css", ".py", ".cpp"}))
        return FileIcon::code;
    if (endsWithAny(name, {".mp4", ".mov", ".webm", ".mkv"})) return FileIcon::video;
    if (endsWithAny(name, {".mp3", ".wav", ".ogg", ".m4a", ".aac"})) return FileIcon::audio;
    if (endsWithAny(name, {".png", ".jpg", ".jpeg", ".webp", ".gif"})) return FileIcon::image;
    return FileIcon::generic;
}

// Fewer endings than getFileIcon: ".tar", ".gz", ".json" and the audio and image kinds all fall to
// the last colour.
QColor ChatUiHelpers::getFileAccentColor(const QString& fileName) {
    const QString name = fileName.toLower();
    if (endsWithAny(name, {".pdf"})) return QColor(0xEF, 0x44, 0x44);
    if (endsWithAny(name, {".zip", ".rar", ".7z"})) return QColor(0xF5, 0x9E, 0x0B);
    if (endsWithAny(name, {".cs", ".ts", ".js", ".cpp"})) return QColor(0x66, 0xE3, 0xCD);
    if (endsWithAny(name, {".mp4", ".mov"})) return QColor(0xA7, 0x8B, 0xFA);
    return QColor(0xA7, 0xCB, 0xF8);
}

// Ids compare case-insensitively. Only the first member with that id is looked at: when none of
// its roles has a qualifying colour, the loop stops and the hash decides.
QColor ChatUiHelpers::getAuthorColor(const QString& userId, const QString& userName,
                                     const QList<ServerMemberDto>& members) {
    const QString wantedId = userId.toLower();
    for (const ServerMemberDto& member : members) {
        if (member.userId.toLower() != wantedId) continue;
        // Roles that came without a colour carry the neutral default, which never colours a name.
        for (const ServerRoleDto& role : member.roles) {
            const std::optional<QColor> color = parseHexColor(role.color);
            if (color && role.color.toLower() != ServerRoleDto::defaultColor) return *color;
        }
        break;
    }
    // Worked hash for the seed "ab": 'a' gives 97, then 97 * 37 + 98 = 3687, and 3687 % 12 = 3
    // picks kPalette[3]. An empty seed leaves h at 0 and picks kPalette[0]. The 24-bit mask keeps
    // h from overflowing.
    const QString& seed = userId.isEmpty() ? userName : userId;
    quint32 h = 0;
    for (const QChar ch : seed) h = (h * 37 + ch.unicode()) & 0xFFFFFF;
    return kPalette[h % std::size(kPalette)];
}

std::optional<QColor> ChatUiHelpers::parseHexColor(const QString& text) {
    // Every '#' is removed, not just a leading one. "#66E3CD" becomes "FF66E3CD", so a six-digit
    // colour is fully opaque.
    QString hex = QString(text).remove(QLatin1Char('#')).trimmed();
    if (hex.size() == 6) hex.prepend(QLatin1String("FF"));
    if (hex.size() != 8) return std::nullopt;
    // Only hex digits: the number reader alone would also take a sign or a "0x" prefix.
    for (const QChar ch : hex) {
        const char16_t u = ch.unicode();
        const bool digit =
            (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!digit) return std::nullopt;
    }
    bool ok = false;
    const quint32 argb = hex.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    // The top byte is alpha: "80FF0000" gives red 255, green 0, blue 0, alpha 128.
    return QColor(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF),
                  int((argb >> 24) & 0xFF));
}

// Example: "> @user1: hello\n\nthanks" gives userName "user1", snippet "hello" and body "thanks".
// At most one blank line after the header is eaten. When nothing matches, both header parts are
// empty and the body is the whole text, untrimmed.
QuoteParts ChatUiHelpers::parseQuote(const QString& text) {
    static const QRegularExpression quote(
        QStringLiteral("^>\\s*@?([^\\s:]+):\\s*([^\\n\\r]+)(?:\\r?\\n\\r?\\n|\\r?\\n)?"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = quote.match(text);
    if (!match.hasMatch()) return QuoteParts{std::nullopt, std::nullopt, text};
    return QuoteParts{match.captured(1).trimmed(), match.captured(2).trimmed(),
                      text.mid(match.capturedEnd(0)).trimmed()};
}
