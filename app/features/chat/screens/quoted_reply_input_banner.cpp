/*
 * Shows, above the message input, the message a reply will quote: a reply arrow, one line naming
 * the author with a snippet of the text, and a close button that runs the cancel callback.
 * `setMessage`, `refresh` and `resizeEvent` all rebuild the line through `_updateLine`, which fits
 * a bold head and an italic snippet into the label's current width. `paintEvent` draws the card
 * and an accent bar at the start edge, inside the wider margin the layout keeps for it.
 */
#include "features/chat/screens/quoted_reply_input_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_plain_text.h"
#include "features/chat/screens/chat_ui_helpers.h"

namespace {
constexpr char32_t replyGlyph = 0xE15E;  // reply
// Used both for the layout's extra margin and for the painted bar.
constexpr int barWidth = 3;

// An icon glyph drawn mirrored in right-to-left layout, so the arrow points back to the start.
class MirroredGlyph : public DunapLabel {
  public:
    using DunapLabel::DunapLabel;

  protected:
    // Draws the text itself so it can be flipped about the centre: shift by the width, then mirror
    // horizontally.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (layoutDirection() == Qt::RightToLeft) {
            p.translate(width(), 0);
            p.scale(-1, 1);
        }
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};
}  // namespace

QuotedReplyInputBanner::QuotedReplyInputBanner(const AppLocalizations& l10n,
                                               std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent),
      _l10n(l10n),
      _onCancel(std::move(onCancel)),
      _arrow(new MirroredGlyph(this)),
      _line(new DunapLabel(this)),
      _close(new DunapHoverIconButton(DunapFonts::Icon::close, QString(), this, 24, 16)) {
    setObjectName(QStringLiteral("quoted_reply_input_banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(barWidth + 10, 6, 6, 6);
    row->setSpacing(8);
    _arrow->setFont(DunapFonts::icons(16));
    _arrow->setText(DunapFonts::glyph(replyGlyph));
    QPalette arrowPalette = _arrow->palette();
    arrowPalette.setColor(QPalette::WindowText, DunapColors::accent());
    _arrow->setPalette(arrowPalette);
    _line->setObjectName(QStringLiteral("quoted_reply_input_line"));
    _line->setFont(DunapFonts::text(13));
    // Ignored: the label's text never widens the banner; the layout sets its width and
    // `_updateLine` cuts the text to it.
    _line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _close->setObjectName(QStringLiteral("quoted_reply_input_cancel"));
    connect(_close, &QAbstractButton::clicked, this, [this] {
        // The callback may be empty, so it is tested before the call.
        if (_onCancel) _onCancel();
    });
    row->addWidget(_arrow);
    row->addWidget(_line, 1);
    row->addWidget(_close);
    // Fills the tooltip and the line once at the start.
    refresh();
}

QString QuotedReplyInputBanner::snippet(const ChatMessageDto& message,
                                        const AppLocalizations& l10n) {
    QString text = message.text.value_or(QString());
    // Newlines become spaces so the snippet stays on one line.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = text.trimmed();
    // Missing or blank text shows the localized placeholder instead.
    if (text.isEmpty()) return l10n.t(QStringLiteral("chat.attachmentSnippet"));
    if (text.size() > snippetLength) {
        // Never half an emoji: a pair cut at its middle would show as a broken glyph.
        const qsizetype cut =
            text.at(snippetLength - 1).isHighSurrogate() ? snippetLength - 1 : snippetLength;
        return text.left(cut) + QStringLiteral("...");
    }
    return text;
}

void QuotedReplyInputBanner::setMessage(ChatMessagePtr message) {
    _message = std::move(message);
    _updateLine();
}

void QuotedReplyInputBanner::refresh() {
    _close->setToolTip(_l10n.t(QStringLiteral("chat.cancelReply")));
    _updateLine();
}

void QuotedReplyInputBanner::_updateLine() {
    if (!_message) {
        // With no message the line is left empty.
        _line->clear();
        return;
    }
    // The name and the quoted words each keep their own direction inside the sentence of the
    // screen's language: a mark of that direction on both sides holds a "/" or an emoji at
    // the piece's own end.
    const auto isolated = [](const QString& text) {
        // The mark's direction is chosen by `ChatUiHelpers::isRtlText` on the piece itself.
        const QChar mark = ChatUiHelpers::isRtlText(text) ? QChar(0x200F) : QChar(0x200E);
        return mark + text + mark;
    };
    const QString head = _l10n.t(QStringLiteral("chat.replyingTo"),
                                 {{QStringLiteral("name"), isolated(_message->username)}}) +
                         QLatin1Char(' ');
    const QString body = isolated(snippet(*_message, _l10n));
    // One line cut with an ellipsis: the head is kept whole while it fits, the snippet shrinks.
    const QFontMetrics metrics(_line->font());
    QFont bold = _line->font();
    bold.setBold(true);
    const int width = qMax(0, _line->width());
    // Measured in bold because the head is drawn bold; `left` is the width still free after it.
    const QString cutHead = QFontMetrics(bold).elidedText(head, Qt::ElideRight, width);
    const int left = qMax(0, width - QFontMetrics(bold).horizontalAdvance(cutHead));
    const QString cutBody =
        cutHead == head ? metrics.elidedText(body, Qt::ElideRight, left) : QString();
    QFont italic = _line->font();
    italic.setItalic(true);
    _line->setRuns(
        {{cutHead, bold, DunapColors::accent()}, {cutBody, italic, DunapColors::textMuted()}});
    // The tooltip carries the full, uncut head and snippet.
    DunapPlainText::setToolTip(_line, head + body);
}

void QuotedReplyInputBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width means a new cut.
    _updateLine();
}

void QuotedReplyInputBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DunapColors::card());
    // The rounded card fills the whole widget.
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    // The accent bar sits at the start edge.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // In right-to-left layout the bar's x moves to the right edge.
    const QRectF bar(rtl ? width() - barWidth : 0, 0, barWidth, height());
    p.setBrush(DunapColors::accent());
    p.drawRoundedRect(bar, 1.5, 1.5);
}
