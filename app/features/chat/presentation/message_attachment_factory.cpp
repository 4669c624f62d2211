/*
 * Builds the plain widgets placed inside a message: a card for an attached file and a card for a
 * link preview. Both are rounded, bordered frames holding theme-coloured labels, and createDefault
 * hands out this plain factory whatever the scope holds.
 */
#include "features/chat/presentation/message_attachment_factory.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/file_helper.h"
#include "features/chat/presentation/chat_ui_helpers.h"

namespace {
QFrame* card(const QString& objectName, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    // The selector matches only the frame's own object name, so its border and background do not
    // spread to the labels inside it.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3;"
                                        " border-radius: 8px; }")
                             .arg(objectName, DunapStyleSheet::css(DunapColors::card()),
                                  DunapStyleSheet::css(DunapColors::hairline())));
    return frame;
}

// Labels get no border and a transparent background of their own, so they show the card behind
// them.
QLabel* line(const QString& text, qreal size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(DunapFonts::text(size));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                             .arg(DunapStyleSheet::css(color)));
    return label;
}
}  // namespace

std::shared_ptr<MessageAttachmentFactory> MessageAttachmentFactory::createDefault(AppScope&) {
    return std::make_shared<PlainMessageAttachmentFactory>();
}

QWidget* PlainMessageAttachmentFactory::createAttachment(const ChatAttachmentDto& attachment,
                                                         QWidget* parent) {
    QFrame* frame = card(QStringLiteral("message_attachment"), parent);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(10, 8, 12, 8);
    row->setSpacing(10);
    // Built with size 0, then switched to the 22 pt icon font; the glyph and its colour follow the
    // file name's kind.
    QLabel* icon = line(DunapFonts::glyph(ChatUiHelpers::getFileIcon(attachment.fileName)), 0,
                        ChatUiHelpers::getFileAccentColor(attachment.fileName), frame);
    icon->setFont(DunapFonts::icons(22));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    QLabel* name = line(attachment.fileName, 13, DunapColors::textPrimary(), frame);
    name->setMaximumWidth(260);
    // Long names keep both ends, with the middle elided to fit 260 px.
    name->setText(name->fontMetrics().elidedText(attachment.fileName, Qt::ElideMiddle, 260));
    texts->addWidget(name);
    texts->addWidget(line(FileHelper::formatBytes(attachment.size), 11, DunapColors::textMuted(),
                          frame));
    row->addLayout(texts);
    return frame;
}

QWidget* PlainMessageAttachmentFactory::createLinkPreview(const QString& url, QWidget* parent) {
    QFrame* frame = card(QStringLiteral("message_link_preview"), parent);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 8, 12, 8);
    QLabel* address = line(url, 12, DunapColors::textMuted(), frame);
    address->setMaximumWidth(400);
    // The address is cut at its end to 400 px.
    address->setText(address->fontMetrics().elidedText(url, Qt::ElideRight, 400));
    column->addWidget(address);
    // 424 is the 400 px address plus the 12 px margin on each side.
    frame->setMaximumWidth(424);
    return frame;
}
