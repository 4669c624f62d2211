#pragma once

#include <QCoroTask>
#include <QList>
#include <optional>

#include "core/widgets/dunap_dialog.h"
#include "features/server/data/server_invitation_dto.h"

class AppScope;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The signed-in user's pending server invitations, each accepted or declined here. Accepting
// joins the server, reloads the list and selects the new server.
class ServerInvitationsDialog : public DunapDialog {
    Q_OBJECT
  public:
    explicit ServerInvitationsDialog(AppScope& scope, QWidget* parent = nullptr);

    // Opens a new dialog over `parent` as a modal dialog that deletes itself when closed.
    static ServerInvitationsDialog* open(AppScope& scope, QWidget* parent);

    const QList<ServerInvitationDto>& invitations() const { return _invitations; }
    bool isLoadingInvitations() const { return _isLoadingInvitations; }
    // An accept or decline is running; others wait for it.
    bool isAnswering() const { return _isAnswering; }

  public slots:
    void refresh();

  private:
    QCoro::Task<void> _loadInvitations();
    QCoro::Task<void> _acceptInvite(ServerInvitationDto invitation);
    QCoro::Task<void> _declineInvite(ServerInvitationDto invitation);
    void _rebuildCards();
    QWidget* _card(const ServerInvitationDto& invitation);

    AppScope& _scope;
    QList<ServerInvitationDto> _invitations;
    bool _isLoadingInvitations = true;
    bool _isAnswering = false;
    // Whether a load has succeeded yet: before one, an empty list is not "no invitations".
    bool _loaded = false;
    std::optional<QString> _error;

    QLabel* _titleLabel;
    QLabel* _errorLine;
    QStackedWidget* _body;
    QLabel* _emptyText;
    QWidget* _cards;
    QVBoxLayout* _cardColumn;
};
