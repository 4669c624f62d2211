/*
 * Lists the user's pending server invitations and lets each be accepted or declined. The
 * constructor builds a stacked body with a spinner page, an empty-text page and a scrolling column
 * of cards, then starts _loadInvitations. refresh maps the flags _isLoadingInvitations, _loaded
 * and _error to the texts and the shown page, and rebuilds every card each time. Accept and
 * decline share the _isAnswering flag, so only one runs at a time. Each coroutine holds a QPointer
 * to the dialog and stops touching members once the dialog is gone or hidden.
 */
#include "features/server/screens/server_invitations_dialog.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_spinner.h"
#include "features/server/data/server_api.h"
#include "features/server/state/server_provider.h"

using namespace DialogParts;

namespace {
// Indices of the stacked pages; they must match the insertWidget calls below.
enum Page { loadingPage = 0, emptyPage = 1, listPage = 2 };
}

ServerInvitationsDialog::ServerInvitationsDialog(AppScope& scope, QWidget* parent)
    : DunapDialog(parent), _scope(scope) {
    setObjectName(QStringLiteral("ServerInvitationsDialog"));
    // A fixed 480 by 450 frame, so a long list scrolls inside the body instead of growing the
    // dialog.
    frame()->setFixedWidth(480);
    frame()->setFixedHeight(450);
    QWidget* box = frame();

    auto* titleRow = new QHBoxLayout;
    _titleLabel = new DunapLabel(box);
    _titleLabel->setObjectName(QStringLiteral("invitations_title"));
    _titleLabel->setProperty("role", QStringLiteral("dialogTitle"));
    QPushButton* close = closeButton(QStringLiteral("invitations_close"), box);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(_titleLabel, 1);
    titleRow->addWidget(close);

    // The error line sits above the body and is filled from _error on each refresh.
    _errorLine = errorLine(QStringLiteral("invitations_error"), box);
    _body = new QStackedWidget(box);
    _body->setObjectName(QStringLiteral("invitations_body"));
    auto* loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* spinner = new DunapSpinner(28, 3, loading);
    spinner->setObjectName(QStringLiteral("invitations_spinner"));
    spinner->setColor(DunapColors::accent());
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    _emptyText = new DunapLabel;
    _emptyText->setObjectName(QStringLiteral("invitations_empty"));
    _emptyText->setProperty("role", QStringLiteral("muted"));
    _emptyText->setAlignment(Qt::AlignCenter);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("invitations_list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the scroll area, its viewport and the card column transparent so only the cards show a
    // background.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget, #invitations_cards "
                       "{ background: transparent; }"));
    _cards = new QWidget;
    _cards->setObjectName(QStringLiteral("invitations_cards"));
    _cardColumn = new QVBoxLayout(_cards);
    _cardColumn->setContentsMargins(0, 0, 0, 0);
    _cardColumn->setSpacing(10);
    // This stretch stays the last item: cards are inserted before it so they stack at the top, and
    // _rebuildCards removes everything but it.
    _cardColumn->addStretch(1);
    scroll->setWidget(_cards);
    _body->insertWidget(loadingPage, loading);
    _body->insertWidget(emptyPage, _emptyText);
    _body->insertWidget(listPage, scroll);

    QVBoxLayout* content = contentLayout();
    content->addLayout(titleRow);
    content->addWidget(divider(box));
    content->addWidget(_errorLine);
    content->addWidget(_body, 1);

    // A language change reruns refresh, which also rebuilds the cards with new texts.
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &ServerInvitationsDialog::refresh);
    // _isLoadingInvitations starts true, so this first refresh already shows the spinner page.
    refresh();
    startDetached(_loadInvitations());
}

// The dialog is not exec'ed: open() returns at once and WA_DeleteOnClose frees the dialog when it
// closes.
ServerInvitationsDialog* ServerInvitationsDialog::open(AppScope& scope, QWidget* parent) {
    auto* dialog = new ServerInvitationsDialog(scope, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->QDialog::open();
    return dialog;
}

// Safe to call repeatedly; every call rewrites all texts and cards from the current state.
void ServerInvitationsDialog::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    _titleLabel->setText(l10n.t("invites.title"));
    setWindowTitle(_titleLabel->text());
    // Until a load succeeded an empty list means nothing: the error line says why.
    _emptyText->setText(_loaded ? l10n.t("invites.empty") : QString());
    setErrorText(_errorLine, _error.value_or(QString()));
    // Loading comes first: while a reload runs, the spinner replaces even a non-empty list.
    _body->setCurrentIndex(_isLoadingInvitations    ? loadingPage
                           : _invitations.isEmpty() ? emptyPage
                                                    : listPage);
    // All cards are thrown away and rebuilt, so a card never outlives the list it came from.
    _rebuildCards();
}

// Each button's lambda captures its own copy of the invitation, so the card does not depend on
// _invitations staying unchanged.
QWidget* ServerInvitationsDialog::_card(const ServerInvitationDto& invitation) {
    const AppLocalizations& l10n = _scope.appLocalizations();
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("invitation_card"));
    card->setProperty("invitationId", invitation.id);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#invitation_card { background: %1; border-radius: 10px; }")
                            .arg(DunapStyleSheet::css(DunapColors::card())));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* circle =
        new DunapLabel(OutsideText::initial(invitation.serverName, QStringLiteral("S")), card);
    circle->setObjectName(QStringLiteral("invitation_initial"));
    circle->setAlignment(Qt::AlignCenter);
    circle->setFixedSize(40, 40);
    circle->setStyleSheet(QStringLiteral("background: %1; color: #FFFFFF; border-radius: 20px; "
                                         "font-weight: 700; font-size: 16px;")
                              .arg(DunapStyleSheet::css(DunapColors::accent())));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new DunapElidedLabel(card);
    name->setObjectName(QStringLiteral("invitation_server_name"));
    name->setStyleSheet(QStringLiteral("font-weight: 700;"));
    name->setOutsideText(invitation.serverName);
    auto* by = new DunapElidedLabel(card);
    by->setObjectName(QStringLiteral("invitation_invited_by"));
    by->setFullText(l10n.t("invites.invitedBy") + QLatin1Char(' ') +
                    OutsideText::isolated(invitation.inviterUsername));
    by->setProperty("role", QStringLiteral("muted"));
    texts->addWidget(name);
    texts->addWidget(by);
    QPushButton* accept = iconButton(Glyph::checkCircle, DunapColors::success(),
                                     QStringLiteral("invitation_accept"), card, 26);
    QPushButton* decline = iconButton(Glyph::cancelCircle, DunapColors::error(),
                                      QStringLiteral("invitation_decline"), card, 26);
    // Clicks start the coroutines detached; a click while another answer runs is dropped there.
    connect(accept, &QPushButton::clicked, this,
            [this, invitation] { startDetached(_acceptInvite(invitation)); });
    connect(decline, &QPushButton::clicked, this,
            [this, invitation] { startDetached(_declineInvite(invitation)); });
    row->addWidget(circle);
    row->addLayout(texts, 1);
    row->addWidget(accept);
    row->addWidget(decline);
    return card;
}

// Takes out every item except the trailing stretch. Widgets are deleted with deleteLater, so their
// destruction waits until control returns to the event loop.
void ServerInvitationsDialog::_rebuildCards() {
    while (_cardColumn->count() > 1) {
        QLayoutItem* item = _cardColumn->takeAt(0);
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // Inserting at index i keeps the list order and keeps the stretch last.
    for (qsizetype i = 0; i < _invitations.size(); ++i)
        _cardColumn->insertWidget(static_cast<int>(i), _card(_invitations.at(i)));
}

QCoro::Task<void> ServerInvitationsDialog::_loadInvitations() {
    QPointer<ServerInvitationsDialog> self(this);
    // Set before the request so the spinner page shows while it runs.
    _isLoadingInvitations = true;
    refresh();
    auto list = co_await attempt(_scope.serverApi().getMyServerInvitations());
    // Failures are logged even when the dialog has closed meanwhile.
    if (!list) qDebug().noquote() << QStringLiteral("Error loading invitations: ") + list.error();
    // A dialog that is gone or hidden is left as it is.
    if (!self || !self->isVisible()) co_return;
    _isLoadingInvitations = false;
    if (list) {
        // A success replaces the list and clears any earlier error.
        _invitations = std::move(list).value();
        _loaded = true;
        _error.reset();
    } else {
        // A failure keeps the previous list and _loaded as they were; only the error text changes.
        _error = _scope.appLocalizations().t(
            "invites.loadFailed",
            {{QStringLiteral("error"), _scope.appLocalizations().translateError(list.error())}});
    }
    refresh();
}

QCoro::Task<void> ServerInvitationsDialog::_acceptInvite(ServerInvitationDto invitation) {
    // A second accept or decline during a running one is ignored.
    if (_isAnswering) co_return;
    _isAnswering = true;
    QPointer<ServerInvitationsDialog> self(this);
    ServerApi& api = _scope.serverApi();
    ServerProvider& servers = _scope.serverProvider();
    AppLocalizations& l10n = _scope.appLocalizations();
    // attempt wraps the request so its failure arrives as a value with an error instead of an
    // exception.
    const auto accepted = co_await attempt(api.acceptServerInvitation(invitation.id));
    if (!accepted) {
        qDebug().noquote() << QStringLiteral("Error accepting invitation: ") + accepted.error();
        // The dialog is gone: nothing is left to update.
        if (!self || !self->isVisible()) co_return;
        _isAnswering = false;
        _error = l10n.t("invites.acceptFailed",
                        {{QStringLiteral("error"), l10n.translateError(accepted.error())}});
        refresh();
        co_return;
    }
    // Joined: the list and the selection follow even when the dialog has closed meanwhile.
    auto reload = servers.loadServers();
    co_await std::move(reload);
    auto select = servers.selectServer(invitation.serverId);
    co_await std::move(select);
    if (!self || !self->isVisible()) co_return;
    _isAnswering = false;
    // Success closes the dialog, which then deletes itself when opened through open().
    accept();
}

// Same one-at-a-time rule as accepting; a failure keeps the dialog open with the error.
QCoro::Task<void> ServerInvitationsDialog::_declineInvite(ServerInvitationDto invitation) {
    if (_isAnswering) co_return;
    _isAnswering = true;
    QPointer<ServerInvitationsDialog> self(this);
    AppLocalizations& l10n = _scope.appLocalizations();
    const auto declined =
        co_await attempt(_scope.serverApi().declineServerInvitation(invitation.id));
    if (!declined)
        qDebug().noquote() << QStringLiteral("Error declining invitation: ") + declined.error();
    if (!self || !self->isVisible()) co_return;
    _isAnswering = false;
    if (!declined) {
        _error = l10n.t("invites.declineFailed",
                        {{QStringLiteral("error"), l10n.translateError(declined.error())}});
        refresh();
        co_return;
    }
    // After a decline the list is loaded again from the server instead of dropping the card
    // locally, and the reload refreshes the view.
    _error.reset();
    startDetached(_loadInvitations());
}
