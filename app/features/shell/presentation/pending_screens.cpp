/*
 * Builds labelled placeholder frames with a dashed muted border and centred muted text. The text
 * is the component name, with the detail on a second line when one is given. Each subclass passes
 * its own name and fixes the size its slot in the shell needs.
 */
#include "features/shell/presentation/pending_screens.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_style_sheet.h"

PendingScreen::PendingScreen(const QString& componentName, const QString& detail,
                             QWidget* parent)
    : QFrame(parent) {
    setObjectName(componentName);
    setAttribute(Qt::WA_StyledBackground);
    // The type selector also matches the Q_OBJECT subclasses. The label's own "border: none" keeps
    // the dashed border from appearing around the text.
    setStyleSheet(QStringLiteral("PendingScreen { border: 1px dashed %1; border-radius: 8px; }")
                      .arg(DunapStyleSheet::css(DunapColors::textMuted())));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    auto* label = new QLabel(detail.isEmpty() ? componentName : componentName + u'\n' + detail,
                             this);
    label->setObjectName(QStringLiteral("pending_screen_label"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; border: none;")
                             .arg(DunapStyleSheet::css(DunapColors::textMuted())));
    column->addWidget(label);
}

// The hint text becomes the second line under the name, and the fixed height makes the placeholder
// sit like a composer row.
MessageInputBar::MessageInputBar(AppScope&, const QString& hintText, QWidget* parent)
    : PendingScreen(QStringLiteral("MessageInputBar"), hintText, parent) {
    setFixedHeight(56);
}

DirectMessagesSidebar::DirectMessagesSidebar(AppScope&, QWidget* parent)
    : PendingScreen(QStringLiteral("DirectMessagesSidebar"), QString(), parent) {
    setFixedWidth(260);
}

DirectMessagesChatView::DirectMessagesChatView(AppScope&, QWidget* parent)
    : PendingScreen(QStringLiteral("DirectMessagesChatView"), QString(), parent) {}
