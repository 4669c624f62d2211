/*
 * Shows a link preview as a clickable card under a message: the URL's preview is looked up once
 * per process through a shared cache, and while it loads or when the reply has no content the
 * widget stays hidden. _resolvePreview sets the loading and preview state and calls _build, which
 * discards any earlier card and makes a new one with a site line, title, description and picture.
 * _fitToWidth then cuts each text and scales the picture to the width the card gets, and runs
 * again whenever that width changes. Pictures arrive later through _loadPicture, which feeds
 * _fitToWidth. Tapping opens the message's own URL; hovering brightens the border and underlines
 * the title.
 */
#include "features/chat/screens/link_preview_embed.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "core/network/file_url_service.h"
#include "core/services/url_launcher.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_label.h"
#include "features/chat/screens/attachment_icons.h"
#include "features/chat/screens/tap_frame.h"

namespace {
// An absent value and one of only whitespace both count as no text.
bool hasEmbedText(const std::optional<QString>& value) {
    return value && !value->trimmed().isEmpty();
}

// Plain text cut after `lines` lines of `width`, the last one ending in an ellipsis.
QString elideLines(const QString& text, const QFont& font, int width, int lines) {
    // Fills each line greedily word by word: a line wider than `width` is shortened back to its
    // previous space, or by one character when no space is left. With room for "hello wor", "hello
    // world again" over 2 lines gives "hello" and then "world again" elided.
    const QFontMetrics metrics(font);
    QString rest = text.simplified();
    QStringList out;
    while (!rest.isEmpty() && out.size() < lines) {
        if (out.size() == lines - 1) {
            out << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        int fit = rest.size();
        while (fit > 0 && metrics.horizontalAdvance(rest.left(fit)) > width) {
            const int space = rest.lastIndexOf(QLatin1Char(' '), fit - 1);
            fit = space > 0 ? space : fit - 1;
        }
        // At least one character is taken, so a glyph wider than the line cannot stop the loop
        // from moving on.
        if (fit <= 0) fit = 1;
        out << rest.left(fit).trimmed();
        rest = rest.mid(fit).trimmed();
    }
    return out.join(QLatin1Char('\n'));
}

// Plain text format shows the preview's texts literally rather than as rich text.
QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& color) {
    auto* label = new DunapLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                             .arg(DunapStyleSheet::css(color)));
    return label;
}

// Cover fills the rounded rectangle and the clip crops what overflows; otherwise the whole image
// fits inside with transparent margins. Example: 400 × 200 covering 300 × 300 is drawn 600 × 300
// at x = −150.
QPixmap rounded(const QImage& image, const QSize& size, qreal radius, bool cover) {
    QPixmap out(size);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    p.setClipPath(clip);
    const QSize scaled =
        image.size().scaled(size, cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    const QRect target(
        QPoint((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled);
    p.drawImage(target, image);
    return out;
}
}  // namespace

// Keyed by the trimmed URL; failed lookups are stored as nullopt, so no URL is looked up twice
// while the process runs.
QHash<QString, std::optional<LinkPreviewDto>>& LinkPreviewEmbed::cache() {
    static QHash<QString, std::optional<LinkPreviewDto>> entries;
    return entries;
}

// _build runs before the lookup, so the widget starts hidden until a preview with content arrives.
LinkPreviewEmbed::LinkPreviewEmbed(QString url, std::shared_ptr<AttachmentServices> services,
                                   QWidget* parent)
    : QWidget(parent), _url(std::move(url)), _services(std::move(services)) {
    setObjectName(QStringLiteral("message_link_preview"));
    setMaximumWidth(maxWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    _build();
    _resolvePreview();
}

void LinkPreviewEmbed::setUrl(const QString& url) {
    if (url == _url) return;
    _url = url;
    _resolvePreview();
}

bool LinkPreviewEmbed::showsCard() const {
    return !_isLoading && _preview && _preview->hasContent();
}

QCoro::Task<void> LinkPreviewEmbed::_resolvePreview() {
    const QString link = _url.trimmed();
    // A blank URL leaves the current state and card as they are.
    if (link.isEmpty()) co_return;
    auto& entries = cache();
    // A cached answer is applied at once, without waiting, and still signals resolved.
    if (auto it = entries.constFind(link); it != entries.constEnd()) {
        _preview = *it;
        _resolvedUrl = link;
        _isLoading = false;
        _build();
        emit resolved();
        co_return;
    }
    // A preview already held for this link is kept without a new lookup.
    if (_resolvedUrl == link && _preview) co_return;
    _isLoading = true;
    // Setting the link before awaiting lets the answer be dropped when setUrl has moved on
    // meanwhile; the _build here hides the card while loading.
    _resolvedUrl = link;
    _build();
    QPointer<LinkPreviewEmbed> self(this);
    // The services pointer is copied so they stay alive across the await even if the widget does
    // not.
    auto services = _services;
    // Without a lookup the embed finishes as having no preview.
    if (!services->lookupPreview) {
        _isLoading = false;
        _build();
        emit resolved();
        co_return;
    }
    std::optional<LinkPreviewDto> answer;
    try {
        answer = co_await services->lookupPreview(link);
    } catch (...) {
        // Any exception counts as no preview and is cached as such.
        answer.reset();
    }
    // Cached even when this widget is gone or now shows another link, so other embeds of the link
    // reuse it.
    cache().insert(link, answer);
    if (!self || _resolvedUrl != link) co_return;
    _preview = answer;
    _isLoading = false;
    _build();
    emit resolved();
}

void LinkPreviewEmbed::_launchUrl() {
    // The message's own link: an address from the preview reply is not trusted to be opened.
    const QUrl url(_url.trimmed(), QUrl::StrictMode);
    // Parsed strictly; an invalid URL, a scheme other than http or https, or a launcher that is
    // missing or declines it opens nothing.
    if (!url.isValid()) return;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return;
    if (!_services->urlLauncher || !_services->urlLauncher->canLaunch(url)) return;
    _services->urlLauncher->launch(url);
}

void LinkPreviewEmbed::_setHovered(bool hovered) {
    // An unchanged state does not restyle the card again.
    if (_isHovered == hovered) return;
    _isHovered = hovered;
    _applyHover();
}

// Both parts are checked because no card exists while the widget is hidden.
void LinkPreviewEmbed::_applyHover() {
    if (_card)
        _card->setStyleSheet(QStringLiteral("QFrame#link_preview_card { background: %1;"
                                            " border: 1px solid %2; border-radius: 8px; }")
                                 .arg(DunapStyleSheet::css(DunapColors::card()),
                                      DunapStyleSheet::css(_isHovered ? QColor(255, 255, 255, 60)
                                                                      : DunapColors::hairline())));
    if (_title) {
        QFont font = _title->font();
        font.setUnderline(_isHovered);
        _title->setFont(font);
    }
}

QSize LinkPreviewEmbed::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    // Its texts are cut to the width it gets and never ask for any: the card asks for its
    // full width and takes less only where less is given.
    if (_card) hint.setWidth(maxWidth);
    return hint;
}

void LinkPreviewEmbed::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A direction change realigns the labels and moves the accent bar's rounded side.
    if (event->type() == QEvent::LayoutDirectionChange) _applyDirection();
}

void LinkPreviewEmbed::_applyDirection() {
    if (!_card) return;
    // QLabel aligns a plain text by the text's own direction: a Latin site name or title
    // would stand at the far end of a right-to-left card. They keep the card's start side.
    const Qt::Alignment start =
        QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading) | Qt::AlignAbsolute;
    // The favicon stays centred; other labels take the start side and keep their vertical
    // alignment.
    for (QLabel* label : _card->findChildren<QLabel*>())
        if (label->objectName() != QLatin1String("link_preview_favicon"))
            label->setAlignment(start | (label->alignment() & Qt::AlignVertical_Mask));
    if (!_accentBar) return;
    // The bar stands on the start edge; its outer corners follow the card's.
    const QString side =
        layoutDirection() == Qt::RightToLeft ? QStringLiteral("right") : QStringLiteral("left");
    _accentBar->setStyleSheet(
        QStringLiteral("background: %1; border: none; border-top-%2-radius: 7px;"
                       " border-bottom-%2-radius: 7px;")
            .arg(DunapStyleSheet::css(DunapColors::accent()), side));
}

int LinkPreviewEmbed::_textWidth() const {
    // Before it is placed the card plans for its widest; then for the width it has.
    const int outer =
        testAttribute(Qt::WA_Resized) || isVisible() ? qMin(width(), maxWidth) : maxWidth;
    // The width minus the card's 1 px margins on both sides, the 4 px accent bar and 12 + 12 px
    // column margins: an outer 320 gives 290, never less than 40.
    return qMax(40, outer - 2 - 4 - 24);
}

void LinkPreviewEmbed::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Refits only when the text width changes, since each refit sets every label's text again.
    if (_textWidth() != _fittedWidth) _fitToWidth();
}

void LinkPreviewEmbed::_fitToWidth() {
    const int width = _textWidth();
    _fittedWidth = width;
    for (const FittedText& fitted : std::as_const(_texts)) {
        if (!fitted.label) continue;
        // Each text's own inset comes off its width; the site name's 20 equals the 14 px favicon
        // plus 6 px spacing.
        const int room = width - fitted.inset;
        fitted.label->setText(
            fitted.lines == 1
                ? fitted.label->fontMetrics().elidedText(fitted.text, Qt::ElideRight, room)
                : elideLines(fitted.text, fitted.label->font(), room, fitted.lines));
    }
    if (_picture && !_pictureImage.isNull()) {
        // Height keeps the image's proportions at the text width, from 1 to 220: 800 × 400 at 290
        // gives 145, while 1200 × 1600 gives 386 and is held at 220.
        const int height = std::min(
            220, std::max(1, _pictureImage.height() * width / std::max(1, _pictureImage.width())));
        _picture->setFixedHeight(height);
        // When the height is capped, cover mode crops the image rather than squeezing it.
        _picture->setPixmap(rounded(_pictureImage, QSize(width, height), 6, true));
        _picture->show();
    }
}

void LinkPreviewEmbed::_build() {
    // The texts, picture, title and bar pointers are cleared so nothing still points into the card
    // being replaced.
    _texts.clear();
    _picture = nullptr;
    _pictureImage = QImage();
    if (_card) {
        _card->hide();
        // deleteLater defers deletion to the event loop, while hide takes the card off screen at
        // once.
        _card->deleteLater();
        _card = nullptr;
        _title = nullptr;
        _accentBar = nullptr;
    }
    // Without a card the whole widget is hidden and its geometry updated so the layout gives it no
    // room.
    if (!showsCard()) {
        setVisible(false);
        updateGeometry();
        return;
    }
    const LinkPreviewDto& preview = *_preview;
    auto* card = new TapFrame(this);
    _card = card;
    card->setObjectName(QStringLiteral("link_preview_card"));
    card->setMaximumWidth(maxWidth);
    card->onTap = [this] {
        _launchUrl();
    };
    card->onHover = [this](bool hovered) {
        _setHovered(hovered);
    };
    auto* row = new QHBoxLayout(card);
    // The 1 px margins leave the card's 1 px border visible around the bar and column.
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);
    auto* accentBar = new QFrame(card);
    accentBar->setObjectName(QStringLiteral("link_preview_accent"));
    accentBar->setFixedWidth(4);
    _accentBar = accentBar;
    row->addWidget(accentBar);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    row->addLayout(column, 1);
    const bool hasTitle = hasEmbedText(preview.title);
    const bool hasDescription = hasEmbedText(preview.description);
    const bool hasImage = hasEmbedText(preview.imageUrl);
    if (hasEmbedText(preview.siteName)) {
        auto* site = new QHBoxLayout;
        site->setSpacing(6);
        if (hasEmbedText(preview.faviconUrl)) {
            QLabel* icon = plainLabel(card, DunapFonts::icons(14), DunapColors::textMuted());
            icon->setObjectName(QStringLiteral("link_preview_favicon"));
            icon->setFixedSize(14, 14);
            icon->setAlignment(Qt::AlignCenter);
            icon->setText(DunapFonts::glyph(AttachmentIcons::globe));
            site->addWidget(icon);
            // The globe glyph stays until the favicon loads and replaces it; the load runs on
            // without being awaited.
            _loadPicture(icon, *preview.faviconUrl, 14, true);
        }
        QLabel* name = plainLabel(card, DunapFonts::text(11.5), DunapColors::textMuted());
        name->setObjectName(QStringLiteral("link_preview_site"));
        // A single line, 20 px narrower to leave room for the favicon.
        _texts << FittedText{name, *preview.siteName, 1, 20};
        site->addWidget(name, 1);
        column->addLayout(site);
        column->addSpacing(6);
    }
    if (hasTitle) {
        _title = plainLabel(card, DunapFonts::text(14, QFont::DemiBold), DunapColors::accent());
        _title->setObjectName(QStringLiteral("link_preview_title"));
        // The title may take two lines and the description three.
        _texts << FittedText{_title, *preview.title, 2, 0};
        column->addWidget(_title);
        // Spacing is added only when something follows.
        if (hasDescription || hasImage) column->addSpacing(4);
    }
    if (hasDescription) {
        QLabel* description =
            plainLabel(card, DunapFonts::text(12.5), DunapColors::textSecondary());
        description->setObjectName(QStringLiteral("link_preview_description"));
        _texts << FittedText{description, *preview.description, 3, 0};
        column->addWidget(description);
        if (hasImage) column->addSpacing(8);
    }
    if (hasImage) {
        QLabel* picture = plainLabel(card, DunapFonts::text(10), DunapColors::textMuted());
        picture->setObjectName(QStringLiteral("link_preview_image"));
        picture->hide();  // takes no space until it loaded
        column->addWidget(picture);
        _picture = picture;
        // Size 0 and false mark the page picture, which _fitToWidth sizes once loaded.
        _loadPicture(picture, *preview.imageUrl, 0, false);
    }
    // The texts and the picture are cut to the card's width rather than widening it.
    for (const FittedText& fitted : std::as_const(_texts))
        fitted.label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (_picture) _picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _fitToWidth();
    _applyHover();
    _applyDirection();
    // The new card goes into the widget's own layout, where the deleted card stood.
    layout()->addWidget(card);
    setVisible(true);
    updateGeometry();
}

QCoro::Task<void> LinkPreviewEmbed::_loadPicture(QLabel* target, QString url, int size,
                                                 bool isIcon) {
    // The label is guarded because a rebuild during the fetch deletes the card and its labels.
    QPointer<QLabel> label(target);
    // Without an image fetcher the globe stays and no picture appears.
    if (!_services->images.fetcher) co_return;
    // Fetched from wherever the page names, it would tell whoever posted the link who viewed
    // it and when: only pictures the back-end itself or its storage serves are shown.
    if (!FileUrlService::instance().isTrustedAddress(url)) co_return;
    const std::optional<QImage> image =
        co_await _services->images.fetcher->fetch(url, std::nullopt);
    if (!label || !image || image->isNull()) co_return;  // globe stays, or no picture
    if (isIcon) {
        // The favicon fits inside its square with 2 px corners and is not cropped.
        label->setPixmap(rounded(*image, QSize(size, size), 2, false));
        co_return;
    }
    // The page's picture spans the card's width, whatever width it gets.
    if (label != _picture) co_return;
    // The image is kept so _fitToWidth can scale it again on every width change.
    _pictureImage = *image;
    _fitToWidth();
    updateGeometry();
}
