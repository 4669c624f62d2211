#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "core/widgets/shell_drawers.h"
#include "features/shell/screens/app_view_kind.h"

class AppScope;
class ChannelSidebar;
class CommunityChatView;
class GlobalAudioPlayerBar;
class MemberListPanel;
class QHBoxLayout;
class ShellDrawer;
class SideRail;

// The signed-in window. After its first frame it connects the hub and then loads the servers,
// the conversations and the profile together; it checks the hub when the application comes
// back to the foreground, and reloads what an outage may have hidden once the hub reconnects.
// It lays out the rail, the sidebar, the main pane and the member list: side by side from 768
// wide, below that the main pane alone with the rest in two drawers. Side by side, the member
// list gives way first: where it would leave the chat narrower than a readable column, it
// opens over the chat from the end edge (as the narrow layout's end drawer) instead.
class AppShell : public QWidget, public ShellDrawers {
    Q_OBJECT
  public:
    static constexpr int desktopMinWidth = 768;
    // The narrowest chat column that keeps a line of text and a link readable.
    static constexpr int readableChatWidth = 480;

    explicit AppShell(AppScope& scope, QWidget* parent = nullptr);
    ~AppShell() override;

    AppViewKind viewKind() const { return _viewKind; }
    bool showMemberList() const { return _showMemberList; }
    bool servicesStarted() const { return _servicesStarted; }
    bool isMobileLayout() const { return _mobile; }
    // Side by side, with the member list over the chat rather than beside it.
    bool isMemberListOverChat() const { return _memberListOver; }

    // The view switch handed to the rail.
    void setViewKind(AppViewKind viewKind);
    // The member-list toggle handed to the community view.
    void toggleMemberList();

    // Drawer widths of the narrow layout for a view `width` wide.
    static qreal startDrawerWidth(qreal width);
    static qreal endDrawerWidth(qreal width);

    // The start sequence; runs at most once per shell.
    QCoro::Task<void> _initServices();
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    // ShellDrawers
    bool hasDrawers() const override { return _mobile; }
    bool isStartDrawerOpen() const override;
    bool isEndDrawerOpen() const override;
    void openStartDrawer() override;
    void closeStartDrawer() override;
    void openEndDrawer() override;
    void closeEndDrawer() override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _handleAppResumed();
    void _onHubReconnected();
    void _applyLayout();
    void _applyMemberListVisibility();
    bool _memberListFitsBeside() const;
    // Whether the member list is on screen, beside the chat or in its open drawer; the
    // members button is lit by it.
    bool _memberListShown() const;
    void _showMemberListState();
    void _putMemberListInDrawer();
    void _makeMainPane();
    QWidget* _sidebarFor(AppViewKind kind);

    AppScope& _scope;
    AppViewKind _viewKind = AppViewKind::community;
    bool _showMemberList = true;
    bool _servicesStarted = false;
    bool _mobile = false;
    bool _memberListOver = false;

    QWidget* _body;
    QHBoxLayout* _row;
    SideRail* _rail;
    ChannelSidebar* _channelSidebar;
    QPointer<QWidget> _dmSidebar;
    MemberListPanel* _memberList;
    QPointer<QWidget> _main;  // CommunityChatView or the direct-message view
    ShellDrawer* _startDrawer;
    ShellDrawer* _endDrawer;
    GlobalAudioPlayerBar* _audioBar;
};
