#pragma once

#include <QCoroTask>
#include <optional>

#include "core/widgets/dunap_dialog.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/server_invite_link_dto.h"

class AppScope;
class BusyButton;
class DunapElidedLabel;
class QLabel;
class QLineEdit;

// Invites people to one server: a direct invitation by an identifier, and the server's
// shareable link, found or created when the dialog opens. Without the right to invite it
// sends and creates nothing and says so.
class InviteMemberDialog : public DunapDialog {
    Q_OBJECT
  public:
    InviteMemberDialog(AppScope& scope, ServerDetailPtr serverDetail, QWidget* parent = nullptr);

    // Opens a new dialog over `parent` as a modal dialog that deletes itself when closed.
    static InviteMemberDialog* open(AppScope& scope, ServerDetailPtr serverDetail, QWidget* parent);

    // The address without its scheme, as the link box shows it.
    static QString shownAddress(const QString& url);

    const std::optional<ServerInviteLinkDto>& inviteLink() const { return _inviteLink; }
    bool isLoadingLink() const { return _isLoadingLink; }
    bool isSending() const { return _isSending; }
    bool mayInvite() const { return _mayInvite; }

  public slots:
    void refresh();

  private:
    QCoro::Task<void> _fetchOrCreateInviteLink();
    QCoro::Task<void> _sendDirectInvite();
    void _copyLink();

    AppScope& _scope;
    ServerDetailPtr _serverDetail;
    bool _mayInvite;
    std::optional<ServerInviteLinkDto> _inviteLink;
    bool _isLoadingLink = true;
    bool _isSending = false;
    std::optional<QString> _statusMessage;
    bool _statusIsError = false;

    QLabel* _titleLabel;
    QLabel* _sendCaption;
    QLineEdit* _identifierController;
    BusyButton* _submit;
    QLabel* _status;
    QLabel* _linkCaption;
    DunapElidedLabel* _linkBox;
    QPushButton* _copy;
};
