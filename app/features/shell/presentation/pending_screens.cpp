#include "features/shell/presentation/pending_screens.h"

#include <QPushButton>
#include <QLabel>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_style_sheet.h"

PendingScreen::PendingScreen(const QString& componentName, const QString& detail,
                             QWidget* parent)
    : QFrame(parent) {
    setObjectName(componentName);
    setAttribute(Qt::WA_StyledBackground);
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

PendingDialog::PendingDialog(const QString& componentName, const QString& detail,
                             QWidget* parent)
    : DunapDialog(parent) {
    setObjectName(componentName);
    setAttribute(Qt::WA_DeleteOnClose);
    setTitle(componentName);
    if (!detail.isEmpty()) contentLayout()->addWidget(new QLabel(detail, this));
    QObject::connect(addButton(QStringLiteral("OK"), ButtonVariant::text,
                               QStringLiteral("pending_dialog_ok")),
                     &QAbstractButton::clicked, this, &QDialog::accept);
}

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

VoiceCallView::VoiceCallView(AppScope&, std::function<void()> onMembersPressed, QWidget* parent)
    : PendingScreen(QStringLiteral("VoiceCallView"), QString(), parent) {
    // The members action is the one input the real view uses from here.
    setProperty("hasMembersAction", bool(onMembersPressed));
}

VoiceControlBar::VoiceControlBar(AppScope&, QWidget* parent)
    : PendingScreen(QStringLiteral("VoiceControlBar"), QString(), parent) {
    hide();
}

CreateServerDialog::CreateServerDialog(AppScope&, QWidget* parent)
    : PendingDialog(QStringLiteral("CreateServerDialog"), QString(), parent) {}

CreateChannelDialog::CreateChannelDialog(AppScope&, QWidget* parent)
    : PendingDialog(QStringLiteral("CreateChannelDialog"), QString(), parent) {}

ServerInvitationsDialog::ServerInvitationsDialog(AppScope&, QWidget* parent)
    : PendingDialog(QStringLiteral("ServerInvitationsDialog"), QString(), parent) {}

InviteMemberDialog::InviteMemberDialog(AppScope&, ServerDetailPtr server, QWidget* parent)
    : PendingDialog(QStringLiteral("InviteMemberDialog"), server ? server->server.name : QString(),
                    parent) {}

ServerSettingsDialog::ServerSettingsDialog(AppScope&, ServerDetailPtr server, QWidget* parent)
    : PendingDialog(QStringLiteral("ServerSettingsDialog"),
                    server ? server->server.name : QString(), parent) {}

void ServerContextMenu::show(AppScope&, QWidget* context, QPoint, std::function<void()>,
                             const ServerSummaryDto& server, ServerDetailPtr detail) {
    auto* dialog =
        new PendingDialog(QStringLiteral("ServerContextMenu"),
                          server.name + (detail ? QStringLiteral(" (detail)") : QString()),
                          context ? context->window() : nullptr);
    dialog->open();
}

void ChannelContextMenu::show(AppScope&, QWidget* context, const ServerChannelDto& channel,
                              QPoint, ServerDetailPtr) {
    auto* dialog = new PendingDialog(QStringLiteral("ChannelContextMenu"), channel.name,
                                     context ? context->window() : nullptr);
    dialog->open();
}

void ParticipantActionDialog::show(AppScope&, QWidget* context, const VoiceStateDto& participant) {
    auto* dialog = new PendingDialog(QStringLiteral("ParticipantActionDialog"),
                                     participant.nickname.value_or(participant.username),
                                     context ? context->window() : nullptr);
    dialog->open();
}
