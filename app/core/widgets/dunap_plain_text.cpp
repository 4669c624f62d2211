/*
 * Wraps outside text into escaped, white-space-keeping paragraph tooltips, and recognises tooltips
 * that Qt will show as plain text.
 */
#include "core/widgets/dunap_plain_text.h"

#include <QTextDocument>
#include <QWidget>

namespace {
const QLatin1String head("<p style=\"white-space:pre-wrap\">");
const QLatin1String tail("</p>");
}  // namespace

namespace DunapPlainText {

QString shownText(const QString& text) {
    // A 2500-character text becomes its first 2000 characters plus an ellipsis.
    return text.size() > maxToolTipLength ? text.left(maxToolTipLength) + QChar(0x2026) : text;
}

QString toolTip(const QString& text) {
    if (text.isEmpty()) return text;
    return head + shownText(text).toHtmlEscaped() + tail;
}

void setToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(toolTip(text));
}

bool isPlainToolTip(const QString& toolTip) {
    // Text that Qt does not take for rich text is shown plainly already.
    if (!Qt::mightBeRichText(toolTip)) return true;
    if (!toolTip.startsWith(head) || !toolTip.endsWith(tail)) return false;
    // Escaped text holds no markup of its own.
    const QStringView inner =
        QStringView(toolTip).sliced(head.size(), toolTip.size() - head.size() - tail.size());
    // After escaping, angle brackets only appear as entities, so a literal one means markup beyond
    // toolTip()'s own.
    return !inner.contains(u'<') && !inner.contains(u'>');
}

}  // namespace DunapPlainText
