// The message row's text: link spans, escaped rich text, previews and the code block view.
#include <QAbstractButton>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include "core/localization/app_localizations.h"
#include "core/services/url_launcher.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/start_end_margins.h"
#include "features/chat/screens/message_attachment_factory.h"
#include "features/chat/screens/message_icons.h"
#include "features/chat/screens/message_item.h"
#include "features/chat/screens/message_item_context.h"
#include "features/chat/screens/message_links.h"
#include "features/chat/screens/message_text_view.h"

namespace {
// The block's Copy: a copy glyph and the word, lit while hovered.
class CopyButton : public QAbstractButton {
  public:
    CopyButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("code_block_copy"));
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override {
        return QSize(12 + 4 + QFontMetrics(DunapFonts::text(11)).horizontalAdvance(text()) + 12,
                     22);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool lit = underMouse();
        if (lit) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 14));
            p.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        p.setPen(lit ? DunapColors::textPrimary() : DunapColors::textSecondary());
        // The glyph leads in the interface's direction; the sides are absolute, the painter
        // does not mirror them.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        p.setFont(DunapFonts::icons(12));
        p.drawText(rtl ? QRect(width() - 18, 0, 12, height()) : QRect(6, 0, 12, height()),
                   Qt::AlignCenter, DunapFonts::glyph(MessageIcons::copy));
        p.setFont(DunapFonts::text(11));
        p.drawText(rtl ? QRect(0, 0, width() - 22, height()) : QRect(22, 0, width() - 22, height()),
                   Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   text());
    }
    void enterEvent(QEnterEvent* e) override {
        update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        update();
        QAbstractButton::leaveEvent(e);
    }
};
// The block's card: drawn here rather than styled, since a feed makes one for every code block
// that comes into view.
class CodeBox : public QWidget {
  public:
    explicit CodeBox(QWidget* parent) : QWidget(parent) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        // The border is the outer shape filled and the card the inner one: an antialiased
        // stroke of the outline costs many times a fill.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor border = QColor(255, 255, 255, 20);
        const QColor card = DunapColors::card();
        p.setBrush(QColor::fromRgbF(card.redF() + (1 - card.redF()) * border.alphaF(),
                                    card.greenF() + (1 - card.greenF()) * border.alphaF(),
                                    card.blueF() + (1 - card.blueF()) * border.alphaF()));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        p.setBrush(card);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
};

// A hairline across the block, under its bar.
class Rule : public QWidget {
  public:
    explicit Rule(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(255, 255, 255, 20));
    }
};
}  // namespace

QList<MessageItem::Span> MessageItem::_linkSpans(const QString& text) {
    return MessageLinks::spans(text);
}

QStringList MessageItem::_extractUrls(const QString& displayText) {
    return MessageLinks::previewUrls(displayText, maxPreviews);
}

void MessageItem::_buildMessageContent(const QString& displayText, bool isOwn) {
    (void)isOwn;  // the text's hand-over reads the flag when the menu opens
    auto* column = static_cast<QVBoxLayout*>(_body->layout());
    for (const MessageSegment& segment : CoordinateBlockParser::parseSegments(displayText)) {
        if (const auto* code = std::get_if<CodeBlockSegment>(&segment)) {
            column->addLayout(_atStart(_buildCodeBlock(*code)));
        } else if (const auto& text = std::get<TextSegment>(segment).text; !text.isEmpty()) {
            column->addWidget(_buildRichText(text));
        }
    }
    if (!_context->attachments) return;
    for (const QString& url : _extractUrls(displayText)) {
        if (QWidget* preview = _context->attachments->createLinkPreview(url, _body)) {
            column->addSpacing(6);
            column->addLayout(_atStart(preview));
        }
    }
}

QLayout* MessageItem::_atStart(QWidget* widget) {
    // A box narrower than the column stands at its start edge and may still grow to its
    // maximum width.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(widget, 1);
    row->addStretch(0);
    return row;
}

namespace {
// Of the message text's line, against the font's own height.
constexpr qreal messageLineHeight = 1.45;
}  // namespace

QWidget* MessageItem::_buildRichText(const QString& text) {
    auto* view = new MessageTextView(MessageTextView::Menu::handOver, _body);
    view->setLocalizations(_context->localizations);
    view->setFont(DunapFonts::text(14));
    // An override in the text reorders its own line only, never the lines after it.
    view->setSpans(_linkSpans(MessageLinks::confineBidi(text)), DunapColors::textPrimary(),
                   DunapColors::accent());
    const bool rtlInterface = _context->localizations && _context->localizations->isRtl();
    // Each paragraph reads in its own direction; alignment follows the interface.
    view->setParagraphDirections(&ChatUiHelpers::detectDirection,
                                 rtlInterface ? Qt::AlignRight : Qt::AlignLeft, messageLineHeight);
    connect(view, &MessageTextView::linkClicked, this, [this](const QString& address) {
        const QUrl url(address, QUrl::StrictMode);
        if (url.isValid() && _context->urlLauncher && _context->urlLauncher->canLaunch(url))
            _context->urlLauncher->launch(url);
    });
    connect(view, &MessageTextView::messageMenuRequested, this, [this](const QPoint& at) {
        if (isVisible()) _showFloatingContextMenu(at, isOwnMessage());
    });
    return view;
}

QWidget* MessageItem::_buildCodeBlock(const CodeBlockSegment& segment) {
    auto* box = new CodeBox(_body);
    box->setObjectName(QStringLiteral("code_block"));
    const AppLocalizations& l10n = *_context->localizations;
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    box->setMaximumWidth(maxCodeBlockWidth);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(1, 7, 1, 7);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    setStartEndMargins(box, bar, 10, 6, 6, 6);
    // The header follows the interface's direction; the code below reads left to right.
    const QString language =
        segment.language.value_or(l10n.t(QStringLiteral("chat.codeBlock"))).toUpper();
    auto* label = new DunapLabel(box);
    label->setOutsideText(language);
    label->setObjectName(QStringLiteral("code_block_language"));
    QFont labelFont = DunapFonts::text(10, QFont::Bold);
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(labelFont);
    QPalette muted = label->palette();
    muted.setColor(QPalette::WindowText, DunapColors::textMuted());
    label->setPalette(muted);
    bar->addWidget(label);
    bar->addStretch(1);
    auto* copy = new CopyButton(l10n.t(QStringLiteral("common.copy")), box);
    const QString code = segment.code;
    connect(copy, &QAbstractButton::clicked, this, [this, code] { _copy(code); });
    bar->addWidget(copy);
    column->addLayout(bar);

    column->addWidget(new Rule(box));

    auto* body = new MessageTextView(MessageTextView::Menu::standard, box);
    body->setLocalizations(_context->localizations);
    body->setLayoutDirection(Qt::LeftToRight);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    // 12.5 px: a pixel size is whole, a point size is not.
    mono.setPointSizeF(codeFontPixels * 72.0 / body->logicalDpiY());
    body->setFont(mono);
    body->document()->setDocumentMargin(10);
    body->setPlainText(code);
    body->setParagraphLayout(Qt::LeftToRight, Qt::AlignLeft);
    QTextCursor all(body->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(codeLineHeightPercent, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(spacing);
    QPalette palette = body->palette();
    palette.setColor(QPalette::Text, DunapColors::textPrimary());
    body->setPalette(palette);
    body->setMaximumContentHeight(maxCodeBlockHeight - 48);
    column->addWidget(body);
    return box;
}
