#pragma once

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "core/widgets/coalesced_refresh.h"
#include "core/widgets/tabbed_settings_dialog.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/server_invite_link_dto.h"
#include "features/server/data/server_member_dto.h"
#include "features/server/screens/keyed_rows.h"

class AppScope;
class BusyButton;
class DunapImage;
class OpenFilePicker;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class SettingsTabButton;

// The settings of one server: overview (name, description, icon), channels, members and
// invite links, and for the owner the server's deletion. Works on the holder's own record of
// the server: deleted channels and removed members leave that record's lists.
class ServerSettingsDialog : public TabbedSettingsDialog {
    Q_OBJECT
  public:
    static constexpr int overviewTab = 0, channelsTab = 1, membersTab = 2, invitesTab = 3;
    // A temporary invite link lasts seven days.
    static constexpr int temporaryLinkMinutes = 10080;
    // A picked icon over this size is refused before it is read, as the account avatar is.
    static constexpr qint64 maxIconBytes = 16LL * 1024 * 1024;

    ServerSettingsDialog(AppScope& scope, ServerDetailPtr server, QWidget* parent = nullptr);
    ~ServerSettingsDialog() override;

    // Opens a new dialog over `parent` as a modal dialog that deletes itself when closed.
    static ServerSettingsDialog* open(AppScope& scope, ServerDetailPtr server, QWidget* parent);

    // The open-file dialog of the icon upload (a QFileDialog unless replaced).
    void setFilePicker(std::shared_ptr<OpenFilePicker> picker);

    // Rules of the tabs, kept apart so they can be checked on their own.
    static bool matchesQuery(const ServerMemberDto& member, const QString& query);
    static QString displayName(const ServerMemberDto& member);
    // Whether the next link is permanent: yes unless a valid permanent link is listed.
    static bool nextLinkIsPermanent(const QList<ServerInviteLinkDto>& links);

    const std::optional<QString>& iconUrl() const { return _iconUrl; }
    bool isUploadingIcon() const { return _isUploadingIcon; }
    bool isSaving() const { return _isSaving; }
    const QList<ServerInviteLinkDto>& inviteLinks() const { return _inviteLinks; }
    bool isLoadingInviteLinks() const { return _isLoadingInviteLinks; }

  public slots:
    void refresh() override;

  private:
    // What a row shows beyond its own record: the language it is written in.
    QString _rowContext() const;
    void _buildFrame();
    QWidget* _buildOverviewTab();
    QString _tabTitle(int index) const;
    void _refreshOverview();
    QCoro::Task<void> _pickAndUploadServerIcon();
    QCoro::Task<void> _saveOverview();
    void _confirmDeleteServer();

    // Channels and members.
    void _buildChannelsTab();
    void _buildMembersTab();
    QWidget* _memberRow(const ServerMemberDto& member, bool canKick,
                        const std::optional<QString>& ownId);
    QCoro::Task<void> _deleteChannel(QString channelId);
    QCoro::Task<void> _confirmKickMember(ServerMemberDto member);

    // Invite links.
    void _buildInvitesTab();
    QCoro::Task<void> _loadInviteLinks();
    QCoro::Task<void> _createNewInviteLink();
    QCoro::Task<void> _deleteInviteLink(QString linkId);

    AppScope& _scope;
    ServerDetailPtr _server;
    std::shared_ptr<OpenFilePicker> _picker;

    std::optional<QString> _iconUrl;
    bool _isUploadingIcon = false;
    bool _isSaving = false;
    std::optional<QString> _saveError;

    QString _memberQuery;
    QSet<QString> _deletingChannelIds;
    std::optional<QString> _channelsError;

    QList<ServerInviteLinkDto> _inviteLinks;
    bool _isLoadingInviteLinks = false;
    bool _inviteLinksLoaded = false;
    bool _isCreatingLink = false;
    QSet<QString> _deletingLinkIds;
    std::optional<QString> _invitesError;

    // Overview.
    QWidget* _iconBox = nullptr;
    DunapImage* _iconImage = nullptr;
    QLabel* _iconInitial = nullptr;
    QWidget* _iconVeil = nullptr;
    QLabel* _iconLabel = nullptr;
    QPushButton* _uploadButton = nullptr;
    QPushButton* _removeIconButton = nullptr;
    QLabel* _nameLabel = nullptr;
    QLineEdit* _nameController = nullptr;
    QLabel* _descLabel = nullptr;
    QPlainTextEdit* _descController = nullptr;
    QLabel* _saveErrorLine = nullptr;
    BusyButton* _saveButton = nullptr;

    // Channels, members, invites.
    QVBoxLayout* _channelRows = nullptr;
    KeyedRows _channelRowList;
    KeyedRows _memberRowList;
    KeyedRows _linkRowList;
    QLabel* _membersNone = nullptr;
    QWidget* _linksSpinner = nullptr;
    QLabel* _linksNone = nullptr;
    int _language = 0;  // counts language changes
    // Holders notify on every message of any channel: the shown tab follows once per turn.
    CoalescedRefresh _refreshLater{this, [this] {
                                       refresh();
                                   }};
    QLabel* _channelsErrorLine = nullptr;
    QLineEdit* _memberSearchController = nullptr;
    QPushButton* _memberSearchClear = nullptr;
    QLabel* _memberCount = nullptr;
    QVBoxLayout* _memberRows = nullptr;
    BusyButton* _createLinkButton = nullptr;
    QLabel* _invitesErrorLine = nullptr;
    QVBoxLayout* _linkRows = nullptr;
};
