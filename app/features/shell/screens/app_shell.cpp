/*
 * Top-level window content: an update banner, a body row and the audio bar. Below desktopMinWidth
 * the rail and sidebar move into a start drawer and the member list into an end drawer. On a wide
 * but not wide enough community view, the desktop row stays and only the member list moves into
 * the end drawer. _applyLayout() rebuilds the placement from scratch, and resizes call it only
 * when one of those modes flips. Services start once after the first event-loop turn, the hub's
 * reconnect reloads the shared state, and the main pane is rebuilt on each view switch.
 */
#include "features/shell/screens/app_shell.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/network/signalr_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/update_banner.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/screens/direct_messages_chat_view.h"
#include "features/direct_messages/screens/direct_messages_sidebar.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/server/state/server_provider.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/shell/screens/community_chat_view.h"
#include "features/shell/screens/failed_send_notice.h"
#include "features/shell/screens/global_audio_player_bar.h"
#include "features/shell/screens/member_list_panel.h"
#include "features/shell/screens/shell_drawer.h"
#include "features/shell/screens/side_rail.h"
#include "features/user/state/user_provider.h"

AppShell::AppShell(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("AppShell"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#AppShell { background: %1; }")
                      .arg(DunapStyleSheet::css(DunapColors::scaffold())));
    // Follows the language's direction now and again on every language change.
    setLayoutDirection(_scope.appLocalizations().textDirection());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new UpdateBanner(_scope.updateService(), _scope.appLocalizations(), this));
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("shell_body"));
    _row = new QHBoxLayout(_body);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    column->addWidget(_body, 1);
    _audioBar = new GlobalAudioPlayerBar(_scope.audioPlaybackProvider(), this);
    column->addWidget(_audioBar);

    // Children keep these callbacks, so they hold a guarded pointer rather than a raw this.
    QPointer<AppShell> self(this);
    _rail = new SideRail(
        _scope, _viewKind,
        [self](AppViewKind kind) {
            if (self) self->setViewKind(kind);
        },
        _body);
    _channelSidebar = new ChannelSidebar(_scope, _body);
    _memberList = new MemberListPanel(_scope, _body);
    _startDrawer = new ShellDrawer(ShellDrawer::Edge::start, _body);
    _endDrawer = new ShellDrawer(ShellDrawer::Edge::end, _body);
    // Opening or closing the end drawer changes whether the list counts as shown, which the
    // members button reflects.
    connect(_endDrawer, &ShellDrawer::openChanged, this, &AppShell::_showMemberListState);
    _makeMainPane();
    _applyLayout();

    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &AppShell::didChangeAppLifecycleState);
    connect(&_scope.signalRService(), &SignalRService::reconnected, this,
            &AppShell::_onHubReconnected);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            [this] { setLayoutDirection(_scope.appLocalizations().textDirection()); });
    // Side-by-side visibility depends on whether a server is selected, so it is reapplied on every
    // server change.
    connect(&_scope.serverProvider(), &ServerProvider::changed, this,
            &AppShell::_applyMemberListVisibility);
    // The notice is owned through its Qt parent, so no pointer to it is kept.
    new FailedSendNotice(_scope, this);
    // After the first frame, so the window shows before anything is awaited.
    QTimer::singleShot(0, this, [this] { startDetached(_initServices()); });
}

AppShell::~AppShell() = default;

QCoro::Task<void> AppShell::_initServices() {
    // Guards against a second start, so the connection and first loads happen once.
    if (_servicesStarted) co_return;
    _servicesStarted = true;
    // The holders outlive the shell; the shell itself is not touched after a wait.
    SignalRService& hub = _scope.signalRService();
    ServerProvider& servers = _scope.serverProvider();
    DirectMessageProvider& conversations = _scope.directMessageProvider();
    UserProvider& users = _scope.userProvider();
    // Returns whether or not the hub was reached; the loads run either way.
    co_await hub.connect();
    // All three loads are started before any is awaited, so they run at the same time. Awaiting
    // them in order only waits for the slowest.
    QCoro::Task<void> serverLoad = servers.loadServers();
    QCoro::Task<void> conversationLoad = conversations.loadConversations();
    QCoro::Task<void> profileLoad = users.loadProfile();
    co_await std::move(serverLoad);
    co_await std::move(conversationLoad);
    co_await std::move(profileLoad);
}

void AppShell::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // Only becoming active triggers a reconnect check; every other state is ignored.
    if (state == Qt::ApplicationActive) _handleAppResumed();
}

void AppShell::_handleAppResumed() {
    startDetached(_scope.signalRService().ensureConnected());
}

void AppShell::_onHubReconnected() {
    // Whatever was sent during the outage: the server list, the selected server's channels and
    // voice states, conversations and the open chat's latest page (merged with what is shown).
    startDetached(_scope.serverProvider().loadServers());
    startDetached(_scope.serverProvider().reloadSelectedServer());
    startDetached(_scope.directMessageProvider().loadConversations());
    startDetached(_scope.chatProvider().loadMessages());
}

qreal AppShell::startDrawerWidth(qreal width) {
    // At 360 px wide this gives 306. At 300 it clamps up to 280, and at 500 down to 320.
    return std::clamp(width * 0.85, 280.0, 320.0);
}

qreal AppShell::endDrawerWidth(qreal width) {
    // At 360 px wide this gives 270, and at 300 the 225 clamps up to 240.
    return std::clamp(width * 0.75, 240.0, 280.0);
}

void AppShell::setViewKind(AppViewKind viewKind) {
    // The pane is rebuilt only on a real change, but the rail and layout are always reapplied.
    // Repeating the current kind therefore still restores the placement.
    if (viewKind != _viewKind) {
        _viewKind = viewKind;
        _makeMainPane();
    }
    _rail->setViewKind(_viewKind);
    _applyLayout();
}

void AppShell::toggleMemberList() {
    // In the over mode the drawer is toggled and the desktop flag stays as it was, ready for when
    // the list fits beside again.
    if (_memberListOver) {
        if (_endDrawer->isOpen())
            _endDrawer->close();
        else
            _endDrawer->open();
        return;
    }
    _showMemberList = !_showMemberList;
    _applyLayout();
}

void AppShell::_makeMainPane() {
    // A fresh pane per view: the community view hands its channel over again.
    if (_main) delete _main.data();
    if (_viewKind == AppViewKind::community) {
        QPointer<AppShell> self(this);
        _main = new CommunityChatView(
            _scope,
            [self] {
                if (self) self->toggleMemberList();
            },
            _memberListShown(), _body);
    } else {
        auto* view = new DirectMessagesChatView(_scope, _body);
        connect(view, &DirectMessagesChatView::menuRequested, this, &AppShell::openStartDrawer);
        _main = view;
    }
}

// The community sidebar exists from construction. The direct-message sidebar is built on first
// need and then kept.
QWidget* AppShell::_sidebarFor(AppViewKind kind) {
    if (kind == AppViewKind::community) return _channelSidebar;
    if (!_dmSidebar) {
        auto* sidebar = new DirectMessagesSidebar(_scope, _body);
        // Picking a conversation in the drawer shows it; on the desktop it only selects.
        connect(sidebar, &DirectMessagesSidebar::conversationPicked, this, [this] {
            if (isStartDrawerOpen()) closeStartDrawer();
        });
        _dmSidebar = sidebar;
    }
    return _dmSidebar;
}

// Fits when the width left after the rail, the channel sidebar and the 240 px list still reaches
// readableChatWidth.
bool AppShell::_memberListFitsBeside() const {
    return width() - SideRail::railWidth - ChannelSidebar::sidebarWidth -
               MemberListPanel::panelWidth >=
           readableChatWidth;
}

bool AppShell::_memberListShown() const {
    // Over the chat the list is shown only while its drawer is open, whatever the desktop flag.
    if (_mobile || _memberListOver) return _endDrawer && _endDrawer->isOpen();
    return _showMemberList;
}

void AppShell::_showMemberListState() {
    if (auto* community = qobject_cast<CommunityChatView*>(_main.data()))
        community->setShowMemberList(_memberListShown());
}

void AppShell::_putMemberListInDrawer() {
    // The desktop row gives the list a fixed width, and clearing the minimum and maximum lets the
    // drawer panel size it instead.
    _memberList->setParent(_endDrawer->panel());
    _memberList->setMinimumWidth(0);
    _memberList->setMaximumWidth(QWIDGETSIZE_MAX);
    _endDrawer->panelLayout()->addWidget(_memberList);
    _memberList->refresh();
    _memberList->show();  // the drawer shows or hides its panel
    _endDrawer->setPanelWidth(qRound(endDrawerWidth(width())));
}

void AppShell::_applyLayout() {
    // Every pass recomputes both modes and empties the row and both drawer layouts; takeAt deletes
    // only the layout items, not the widgets. Each widget is then reparented and placed again.
    _mobile = width() < desktopMinWidth;
    const bool wasOver = _memberListOver;
    _memberListOver = !_mobile && _viewKind == AppViewKind::community && !_memberListFitsBeside();
    while (_row->count() > 0) delete _row->takeAt(0);
    for (QLayout* l : {static_cast<QLayout*>(_startDrawer->panelLayout()),
                       static_cast<QLayout*>(_endDrawer->panelLayout())})
        while (l->count() > 0) delete l->takeAt(0);

    const bool community = _viewKind == AppViewKind::community;
    QWidget* sidebar = _sidebarFor(_viewKind);
    // The sidebar of the other view goes back to the body and is hidden, so it is not left inside
    // a drawer or the row.
    QWidget* otherSidebar = community ? _dmSidebar.data() : _channelSidebar;
    if (otherSidebar) {
        otherSidebar->setParent(_body);
        otherSidebar->hide();
    }
    const int sidebarWidth = ChannelSidebar::sidebarWidth;
    if (!_mobile) {
        _startDrawer->close();
        _startDrawer->hide();
        // The end drawer stays open only when the list was already over the chat and still is.
        // Every other desktop case starts with it closed.
        if (!_memberListOver || !wasOver) _endDrawer->close();
        if (!_memberListOver) _endDrawer->hide();
        for (QWidget* w : {static_cast<QWidget*>(_rail), sidebar}) w->setParent(_body);
        // Fixed on the desktop; the drawer branch clears it again.
        sidebar->setFixedWidth(sidebarWidth);
        _row->addWidget(_rail);
        _row->addWidget(sidebar);
        _row->addWidget(_main, 1);
        _rail->show();
        sidebar->show();
        _main->show();
        if (_memberListOver) {
            _putMemberListInDrawer();
        } else {
            _memberList->setParent(_body);
            _memberList->setFixedWidth(MemberListPanel::panelWidth);
            // The list joins the row only for the community view with the flag set. Otherwise it
            // stays out of the layout, and the visibility check below hides it.
            if (community && _showMemberList) {
                _row->addWidget(_memberList);
                _memberList->refresh();
            }
            _applyMemberListVisibility();
        }
    } else {
        // The main pane fills the whole row. The rail and sidebar stack in the start drawer, with
        // the sidebar taking the extra height.
        _row->addWidget(_main, 1);
        _main->show();
        _rail->setParent(_startDrawer->panel());
        sidebar->setParent(_startDrawer->panel());
        sidebar->setMinimumWidth(0);
        sidebar->setMaximumWidth(QWIDGETSIZE_MAX);
        _startDrawer->panelLayout()->addWidget(_rail);
        _startDrawer->panelLayout()->addWidget(sidebar, 1);
        _rail->show();
        sidebar->show();
        _startDrawer->setPanelWidth(qRound(startDrawerWidth(width())));
        if (community) {
            _putMemberListInDrawer();
        } else {
            // Outside the community view there is no member list, so its drawer is shut and the
            // list is hidden.
            _endDrawer->close();
            _endDrawer->hide();
            _memberList->setParent(_body);
            _memberList->hide();
        }
    }
    // Compactness may have flipped, and it is part of the community view's content key. So the
    // button state is updated and the view refreshes, rebuilding its header if needed.
    _showMemberListState();
    if (auto* view = qobject_cast<CommunityChatView*>(_main.data())) view->refresh();
    // Raised last so the drawers paint over the widgets just placed in the row.
    _startDrawer->raise();
    _endDrawer->raise();
}

void AppShell::_applyMemberListVisibility() {
    // In the drawer modes the drawer decides visibility, so only the side-by-side list is handled
    // here.
    if (_mobile || _memberListOver) return;
    // Side by side: with the community view, while the user keeps it open and a server is
    // selected (without one it would take room for nothing).
    _memberList->setVisible(_viewKind == AppViewKind::community && _showMemberList &&
                            _scope.serverProvider().currentServer());
}

void AppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool mobile = width() < desktopMinWidth;
    const bool over = !mobile && _viewKind == AppViewKind::community && !_memberListFitsBeside();
    // Going from 1000 to 1100 px without crossing either threshold only resizes the drawers.
    // Crossing desktopMinWidth, or the point where the list no longer fits beside, relays out
    // everything.
    if (mobile != _mobile || over != _memberListOver) {
        _applyLayout();
    } else if (_mobile || _memberListOver) {
        _startDrawer->setPanelWidth(qRound(startDrawerWidth(width())));
        _endDrawer->setPanelWidth(qRound(endDrawerWidth(width())));
    }
}

bool AppShell::isStartDrawerOpen() const {
    // Outside the drawer modes these report closed, whatever state the drawer widget was left in.
    return _mobile && _startDrawer->isOpen();
}

bool AppShell::isEndDrawerOpen() const {
    return (_mobile || _memberListOver) && _endDrawer->isOpen();
}

void AppShell::openStartDrawer() {
    if (_mobile) _startDrawer->open();
}

void AppShell::closeStartDrawer() {
    _startDrawer->close();
}

void AppShell::openEndDrawer() {
    // The end drawer opens only for the community view, and only while the list lives in a drawer.
    if ((_mobile || _memberListOver) && _viewKind == AppViewKind::community) _endDrawer->open();
}

void AppShell::closeEndDrawer() {
    _endDrawer->close();
}
