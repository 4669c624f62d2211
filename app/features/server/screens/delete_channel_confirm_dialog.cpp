/*
 * Builds a confirmation dialog for deleting one channel, with a warning badge, the channel's name
 * inside the localized question, and an error line. The Delete button runs _handleDelete as a
 * detached coroutine. It locks both buttons and asks the server provider to delete the channel. On
 * success it records the answer, closes and shows a success note over the parent; on failure it
 * unlocks the buttons and stays open with the error. The static show opens the dialog, waits until
 * it finishes or is destroyed, and hands back the recorded answer.
 */
#include "features/server/screens/delete_channel_confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/utils/async.h"
#include "core/utils/async_event.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_spinner.h"
#include "features/server/state/server_provider.h"

using namespace DialogParts;

DeleteChannelConfirmDialog::DeleteChannelConfirmDialog(AppScope& scope, ServerChannelDto channel,
                                                       QWidget* parent)
    : DunapDialog(parent), _scope(scope), _channel(std::move(channel)) {
    setObjectName(QStringLiteral("DeleteChannelConfirmDialog"));
    frame()->setMaximumWidth(440);
    frame()->setMinimumWidth(360);
    QWidget* box = frame();
    auto* badge = glyphLabel(Glyph::warning, DunapColors::error(), 22, box);
    badge->setFixedSize(40, 40);
    badge->setStyleSheet(
        QStringLiteral("color: #EF4444; background: rgba(239, 68, 68, 38); "
                       "border-radius: 20px;"));
    _titleLabel = new DunapLabel(box);
    _titleLabel->setProperty("role", QStringLiteral("dialogTitle"));
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(badge);
    head->addWidget(_titleLabel, 1);
    _text = new DunapLabel(box);
    _text->setObjectName(QStringLiteral("delete_channel_text"));
    _text->setProperty("role", QStringLiteral("dialogContent"));
    _text->setWordWrap(true);
    // Plain text, so the channel name placed in this text is never read as rich-text markup.
    _text->setTextFormat(Qt::PlainText);
    _error = errorLine(QStringLiteral("delete_channel_error"), box);
    contentLayout()->addLayout(head);
    contentLayout()->addWidget(_text);
    contentLayout()->addWidget(_error);
    _cancel = addButton(QString(), ButtonVariant::text, QStringLiteral("delete_channel_cancel"));
    _delete = new BusyButton(QStringLiteral("delete_channel_confirm"), box);
    _delete->setProperty("variant", QStringLiteral("danger"));
    // Delete uses the "danger" variant, and its spinner is drawn in white to show against that
    // button.
    _delete->spinner()->setColor(Qt::white);
    actionsLayout()->addWidget(_delete);
    connect(_cancel, &QPushButton::clicked, this, [this] {
        // Cancel records an explicit false before rejecting. That is how show tells Cancel apart
        // from other dismissals, which leave _answer empty.
        _answer = false;
        reject();
    });
    connect(_delete, &QPushButton::clicked, this, [this] { startDetached(_handleDelete()); });
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &DeleteChannelConfirmDialog::refresh);
    refresh();
}

void DeleteChannelConfirmDialog::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    _titleLabel->setText(l10n.t("channel.edit.deleteTitle"));
    setWindowTitle(_titleLabel->text());
    // Placeholder "0" in the localized question receives the channel name.
    _text->setText(l10n.t("channel.edit.deleteSubtitle",
                          {{QStringLiteral("0"), OutsideText::isolatedChannel(_channel.name)}}));
    _cancel->setText(l10n.t("channel.edit.cancel"));
    _delete->setLabel(l10n.t("channel.edit.delete"));
}

QCoro::Task<void> DeleteChannelConfirmDialog::_handleDelete() {
    // Blocks a second click while a deletion is pending. Cancel is also disabled, so the dialog
    // cannot be answered false mid-request.
    if (_isDeleting) co_return;
    _isDeleting = true;
    _delete->setBusy(true);
    _cancel->setEnabled(false);
    setErrorText(_error, QString());
    QPointer<DeleteChannelConfirmDialog> self(this);
    // The note's anchor is taken before awaiting and held as a QPointer, so the success note can
    // still be shown after this dialog closes, and is skipped if the anchor is gone.
    QPointer<QWidget> host = noteAnchor(parentWidget());
    ServerProvider& servers = _scope.serverProvider();
    const AppLocalizations& l10n = _scope.appLocalizations();
    const QString serverId =
        servers.currentServer() ? servers.currentServer()->server.id : _channel.serverId;
    auto deletion = servers.deleteChannel(serverId, _channel.id);
    const bool ok = co_await std::move(deletion);
    // A dialog destroyed or hidden during the await is left untouched.
    if (!self || !self->isVisible()) co_return;
    if (ok) {
        _answer = true;
        accept();
        // The dialog is accepted first, and the success note is then shown over the host rather
        // than over the closing dialog.
        if (host)
            DunapFloatingNote::show(
                host,
                l10n.t("channel.menu.deleteChannelSuccess",
                       {{QStringLiteral("0"), OutsideText::isolatedChannel(_channel.name)}}),
                std::chrono::seconds(2), DunapFloatingNote::Kind::success);
        co_return;
    }
    // On failure the flag, the busy look and Cancel are restored, so the user can retry or cancel.
    _isDeleting = false;
    _delete->setBusy(false);
    _cancel->setEnabled(true);
    showFailure(_error, l10n, servers.error(), QStringLiteral("Failed to delete channel"));
}

QCoro::Task<std::optional<bool>> DeleteChannelConfirmDialog::show(AppScope& scope, QWidget* context,
                                                                  ServerChannelDto channel) {
    // WA_DeleteOnClose is not set here, so the dialog outlives finishing and answer() can still be
    // read below.
    QPointer<DeleteChannelConfirmDialog> dialog =
        new DeleteChannelConfirmDialog(scope, std::move(channel), context);
    // Woken by an event in this frame, on an answer as on the dialog's destruction.
    AsyncEvent closed;
    // A local context object: both connections end when this frame's guard is destroyed, so the
    // lambdas holding closed by reference cannot fire after the coroutine is done.
    QObject scopeGuard;
    QObject::connect(dialog.data(), &QDialog::finished, &scopeGuard, [&closed] { closed.set(); });
    QObject::connect(dialog.data(), &QObject::destroyed, &scopeGuard, [&closed] { closed.set(); });
    dialog->open();
    co_await closed;
    // If something destroyed the dialog first, the pointer is null and the result is nullopt.
    // Otherwise it is what the buttons recorded, which is also nullopt for other dismissals.
    std::optional<bool> answer = dialog ? dialog->answer() : std::nullopt;
    // Deleted later rather than now, since it may still be inside its own signal handling.
    if (dialog) dialog->deleteLater();
    co_return answer;
}
