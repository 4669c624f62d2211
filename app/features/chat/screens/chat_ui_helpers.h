#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <Qt>
#include <optional>

#include "features/server/data/server_member_dto.h"

// A message text split into its quoted-reply header and the body under it.
struct QuoteParts {
    std::optional<QString> userName;
    std::optional<QString> snippet;
    QString body;
};

// Side-effect-free helpers shared by the message row, the composer and the file card.
class ChatUiHelpers {
  public:
    ChatUiHelpers() = delete;

    // Glyphs of the Material Icons font for the seven file kinds.
    struct FileIcon {
        static constexpr char32_t pdf = 0xE415;      // picture_as_pdf
        static constexpr char32_t archive = 0xEB2C;  // folder_zip
        static constexpr char32_t code = 0xE86F;     // code
        static constexpr char32_t video = 0xE02C;    // movie
        static constexpr char32_t audio = 0xE405;    // music_note
        static constexpr char32_t image = 0xE3F4;    // image
        static constexpr char32_t generic = 0xE24D;  // insert_drive_file
    };

    // True when the first character that decides (an Arabic-script or an ASCII letter) is
    // right-to-left; everything else is passed over.
    static bool isRtlText(const QString& text);
    static Qt::LayoutDirection detectDirection(const QString& text) {
        return isRtlText(text) ? Qt::RightToLeft : Qt::LeftToRight;
    }

    static char32_t getFileIcon(const QString& fileName);
    static QColor getFileAccentColor(const QString& fileName);

    // The first qualifying role colour of the author's membership, else a colour hashed from
    // the user id (or the user name when the id is empty).
    static QColor getAuthorColor(const QString& userId, const QString& userName,
                                 const QList<ServerMemberDto>& members = {});

    // "RRGGBB" or "AARRGGBB", with or without "#"; anything else gives none.
    static std::optional<QColor> parseHexColor(const QString& text);

    static QuoteParts parseQuote(const QString& text);
};
