/*
 * Builds the widgets once, then lets refresh() rewrite every text, enabled state, status line and
 * the link box from the state fields, so each step below changes those fields and then calls
 * refresh(). When the user may invite, the constructor starts a detached task that finds a usable
 * invite link for the server or creates one; otherwise a no-permission error is shown and no
 * request is made. A direct invite runs from the submit button or Return. Both tasks keep a
 * QPointer to the dialog and stop without touching its state if it was destroyed or hidden while
 * they waited.
 */
#include "features/server/screens/invite_member_dialog.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/constants/api_constants.h"
#include "core/localization/app_localizations.h"
#include "core/storage/storage_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/errors.h"
#include "core/utils/outside_text.h"
#include "core/utils/text_folding.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_spinner.h"
#include "features/server/data/server_api.h"
#include "features/server/screens/server_rights.h"

using namespace DialogParts;

// _mayInvite is false when no server detail is given, and both tasks only run when it is true, so
// they never read a null detail; refresh() checks for null on its own.
InviteMemberDialog::InviteMemberDialog(AppScope& scope, ServerDetailPtr serverDetail,
                                       QWidget* parent)
    : DunapDialog(parent),
      _scope(scope),
      _serverDetail(std::move(serverDetail)),
      _mayInvite(_serverDetail &&
                 ServerRights::canInvite(*_serverDetail, scope.storageService().getUserId())) {
    setObjectName(QStringLiteral("InviteMemberDialog"));
    frame()->setMaximumWidth(440);
    frame()->setMinimumWidth(400);
    QWidget* box = frame();

    auto* titleRow = new QHBoxLayout;
    _titleLabel = new DunapLabel(box);
    _titleLabel->setObjectName(QStringLiteral("invite_member_title"));
    _titleLabel->setProperty("role", QStringLiteral("dialogTitle"));
    _titleLabel->setWordWrap(true);
    QPushButton* close = closeButton(QStringLiteral("invite_member_close"), box);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(_titleLabel, 1);
    titleRow->addWidget(close, 0, Qt::AlignTop);

    _sendCaption = fieldLabel(QStringLiteral("invite_member_send_caption"), box);
    _identifierController = new QLineEdit(box);
    _identifierController->setObjectName(QStringLiteral("invite_member_identifier"));
    TextFolding::asciiDigitsAsTyped(_identifierController);
    _submit = new BusyButton(QStringLiteral("invite_member_submit"), box);
    _submit->spinner()->setColor(Qt::white);
    auto* sendRow = new QHBoxLayout;
    sendRow->addWidget(_identifierController, 1);
    sendRow->addWidget(_submit);
    _status = new DunapLabel(box);
    _status->setObjectName(QStringLiteral("invite_member_status"));
    _status->setWordWrap(true);
    _status->setTextFormat(Qt::PlainText);
    _status->hide();

    _linkCaption = fieldLabel(QStringLiteral("invite_member_link_caption"), box);
    _linkBox = new DunapElidedLabel(box);
    _linkBox->setObjectName(QStringLiteral("invite_member_link"));
    // An address reads left to right in both languages.
    _linkBox->setLayoutDirection(Qt::LeftToRight);
    _linkBox->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _linkBox->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; "
                                           "border-radius: 8px; padding: 9px 12px; color: %3;")
                                .arg(DunapStyleSheet::css(DunapColors::card()),
                                     DunapStyleSheet::css(DunapColors::hairline()),
                                     DunapStyleSheet::css(DunapColors::textSecondary())));
    // Not auto-default, so this button does not become the dialog's default button when it takes
    // focus.
    _copy = new QPushButton(box);
    _copy->setObjectName(QStringLiteral("invite_member_copy"));
    _copy->setAutoDefault(false);
    _copy->setCursor(Qt::PointingHandCursor);
    auto* linkRow = new QHBoxLayout;
    linkRow->addWidget(_linkBox, 1);
    linkRow->addWidget(_copy);

    QVBoxLayout* content = contentLayout();
    content->addLayout(titleRow);
    content->addWidget(_sendCaption);
    content->addLayout(sendRow);
    content->addWidget(_status);
    content->addWidget(divider(box));
    content->addWidget(_linkCaption);
    content->addLayout(linkRow);

    // The button and Return start the same task; its _isSending check turns a second press during
    // a send into a no-op.
    connect(_submit, &QPushButton::clicked, this, [this] { startDetached(_sendDirectInvite()); });
    connect(_identifierController, &QLineEdit::returnPressed, this,
            [this] { startDetached(_sendDirectInvite()); });
    connect(_copy, &QPushButton::clicked, this, &InviteMemberDialog::_copyLink);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &InviteMemberDialog::refresh);
    // Without the right no link is fetched, so loading is ended here and the link box shows the
    // no-link text instead of the loading text.
    if (_mayInvite) {
        startDetached(_fetchOrCreateInviteLink());
    } else {
        _isLoadingLink = false;
        _statusMessage = _scope.appLocalizations().t("member.invite.noPermission");
        _statusIsError = true;
    }
    // The labels are still empty until this first refresh() fills them.
    refresh();
}

InviteMemberDialog* InviteMemberDialog::open(AppScope& scope, ServerDetailPtr serverDetail,
                                             QWidget* parent) {
    auto* dialog = new InviteMemberDialog(scope, std::move(serverDetail), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qualified because the static open() hides the base member; QDialog::open() shows the dialog
    // window-modal and returns at once, and with WA_DeleteOnClose the returned pointer dangles
    // once the dialog closes.
    dialog->QDialog::open();
    return dialog;
}

QString InviteMemberDialog::shownAddress(const QString& url) {
    static const QRegularExpression scheme(QStringLiteral("^https?://"));
    QString shown = url;
    shown.remove(scheme);
    return shown;
}

void InviteMemberDialog::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    const QString name = _serverDetail ? _serverDetail->server.name : QString();
    _titleLabel->setText(
        l10n.t("member.invite.toServer", {{QStringLiteral("name"), OutsideText::isolated(name)}}));
    setWindowTitle(_titleLabel->text());
    _sendCaption->setText(l10n.t("member.invite.sendDirect"));
    _identifierController->setPlaceholderText(l10n.t("member.invite.identifierPlaceholder"));
    _submit->setLabel(l10n.t("member.invite.submit"));
    _submit->setBusy(_isSending);
    _submit->setEnabled(_mayInvite && !_isSending);
    _identifierController->setEnabled(_mayInvite);
    // The status text is set even while hidden, and the colour follows _statusIsError, so a
    // success and an error look different.
    _status->setVisible(_statusMessage.has_value());
    _status->setText(_statusMessage.value_or(QString()));
    _status->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;")
                               .arg(DunapStyleSheet::css(_statusIsError ? DunapColors::error()
                                                                        : DunapColors::success())));
    _linkCaption->setText(l10n.t("member.invite.orShareLink"));
    QString link;
    // A failed fetch or create also leaves _inviteLink empty, so it ends on the no-link text as
    // well.
    if (_isLoadingLink)
        link = l10n.t("member.invite.generatingLink");
    else if (_inviteLink)
        link = shownAddress(ApiConstants::inviteUrl(_inviteLink->code));
    else
        link = l10n.t("member.invite.noLinkFound");
    setElidedText(_linkBox, link);
    _copy->setText(l10n.t("common.copy"));
    // Copying needs a link; while loading or with none it stays disabled.
    _copy->setEnabled(_inviteLink.has_value());
}

QCoro::Task<void> InviteMemberDialog::_fetchOrCreateInviteLink() {
    // Taken before the first co_await, so the check after the awaits can tell whether the dialog
    // was destroyed meanwhile.
    QPointer<InviteMemberDialog> self(this);
    ServerApi& api = _scope.serverApi();
    const QString serverId = _serverDetail->server.id;
    _isLoadingLink = true;
    std::optional<ServerInviteLinkDto> chosen;
    try {
        auto fetch = api.getInviteLinks(serverId);
        const QList<ServerInviteLinkDto> links = co_await std::move(fetch);
        const ServerInviteLinkDto* firstUsable = nullptr;
        // Invalid and revoked links are skipped; the first permanent one wins at once, else the
        // first usable one is kept. For links [revoked, temporary A, permanent B] B is chosen; for
        // [temporary A, temporary B] A is chosen.
        for (const ServerInviteLinkDto& link : links) {
            if (!link.isValid || link.isRevoked) continue;
            if (!firstUsable) firstUsable = &link;
            if (link.isPermanent) {
                chosen = link;
                break;
            }
        }
        // firstUsable points into links, which lives only inside this try block, so the copy must
        // be made here.
        if (!chosen && firstUsable) chosen = *firstUsable;
        // With no usable link a new one is created and becomes the chosen link.
        if (!chosen) {
            auto create = api.createInviteLink(serverId, true, std::nullopt);
            chosen = co_await std::move(create);
        }
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Error fetching/creating invite link: ") +
                                  currentExceptionText();
        chosen.reset();
    }
    // A closed or hidden dialog keeps its state as it was.
    if (!self || !self->isVisible()) co_return;
    _inviteLink = chosen;
    _isLoadingLink = false;
    refresh();
}

QCoro::Task<void> InviteMemberDialog::_sendDirectInvite() {
    const QString identifier = _identifierController->text().trimmed();
    // Nothing happens for an empty or all-space identifier, while a send is in flight, or without
    // the right to invite.
    if (identifier.isEmpty() || _isSending || !_mayInvite) co_return;
    _isSending = true;
    // The previous result is cleared and the busy state shown before the request starts.
    _statusMessage.reset();
    refresh();
    QPointer<InviteMemberDialog> self(this);
    const AppLocalizations& l10n = _scope.appLocalizations();
    // attempt() turns a failure into a falsy result carrying an error, so no exception escapes
    // this task.
    const auto sent =
        co_await attempt(_scope.serverApi().sendInvitation(_serverDetail->server.id, identifier));
    if (!self || !self->isVisible()) co_return;
    _isSending = false;
    if (!sent) {
        _statusMessage = l10n.t("member.invite.sendError",
                                {{QStringLiteral("error"), l10n.translateError(sent.error())}});
        _statusIsError = true;
    } else {
        _statusMessage =
            l10n.t("member.invite.sentTo", {{QStringLiteral("identifier"), identifier}});
        _statusIsError = false;
        // The field is cleared only after success, so a failed identifier stays in place for
        // another try.
        _identifierController->clear();
    }
    refresh();
}

void InviteMemberDialog::_copyLink() {
    if (!_inviteLink) return;
    // The clipboard gets the full address with its scheme, unlike the shortened text in the link
    // box.
    QGuiApplication::clipboard()->setText(ApiConstants::inviteUrl(_inviteLink->code));
    DunapFloatingNote::show(this, _scope.appLocalizations().t("member.invite.linkCopied"),
                            std::chrono::milliseconds(4000));
}
