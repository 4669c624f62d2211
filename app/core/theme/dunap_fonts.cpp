#include "core/theme/dunap_fonts.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

#include "core/utils/assets.h"

namespace {

struct SystemFont {
    const char* family;
    const char* path;
};
constexpr SystemFont systemFonts[] = {
    {DunapFonts::iconFamily,
     "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"},
    {DunapFonts::emojiFamily, "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"},
};

// The weights the client draws with (normal, medium, semi-bold, bold, extra-bold). The
// package's other weights are never asked for; registering them cost the UI thread a font
// file's read each before the first screen.
const char* const shippedFaces[] = {"Vazirmatn-Regular.ttf", "Vazirmatn-Medium.ttf",
                                    "Vazirmatn-SemiBold.ttf", "Vazirmatn-Bold.ttf",
                                    "Vazirmatn-ExtraBold.ttf"};

bool registerFile(const QString& path) {
    if (!QFile::exists(path)) return false;
    return QFontDatabase::addApplicationFont(path) >= 0;
}

}  // namespace

namespace DunapFonts {

bool load() {
    static const bool vazirmatn = [] {
        bool any = false;
        const QDir dir(Assets::path(QStringLiteral("assets/fonts")));
        for (const char* name : shippedFaces)
            any = registerFile(dir.filePath(QString::fromLatin1(name))) || any;
        // Both are normally known to the system's font list already. Registering such a file
        // again would read it through for nothing (the emoji font is 10 MB).
        for (const SystemFont& font : systemFonts) {
            if (!QFontDatabase::hasFamily(QString::fromLatin1(font.family)))
                registerFile(QString::fromLatin1(font.path));
        }
        return any;
    }();
    return vazirmatn;
}

QFont text(qreal pixelSize, int weight) {
    QFont font;
    font.setFamilies({QString::fromLatin1(textFamily), QString::fromLatin1(emojiFamily)});
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont icons(qreal pixelSize) {
    QFont font(QString::fromLatin1(iconFamily));
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QString glyph(char32_t codePoint) {
    return QString::fromUcs4(&codePoint, 1);
}

QIcon glyphIcon(char32_t codePoint, const QColor& color, int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(2);
    QPainter p(&pixmap);
    p.setPen(color);
    p.setFont(icons(size));
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, glyph(codePoint));
    p.end();
    return QIcon(pixmap);
}

}  // namespace DunapFonts
