#pragma once

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>
#include <array>
#include <functional>

#include "core/utils/clock.h"
#include "core/utils/user_presence_status.h"
#include "core/widgets/avatar_picture_cache.h"
#include "core/widgets/image_services.h"
#include "features/server/data/server_member_dto.h"
#include "features/shell/screens/shell_paint.h"

class AppScope;
class MemberListView;

// The members of one server as the list shows them: the holder's list (shared, not copied),
// the online members then the offline ones by their place in it, the status each online one
// is drawn with, and the two headings. Made once per change; the rows are read from it.
struct MemberSplit {
    QList<ServerMemberDto> members;
    QList<int> order;  // indices into members: the online ones, then the offline ones
    QList<UserPresenceStatus> onlineStatus;  // one for each online entry of order
    QString onlineHeading;
    QString offlineHeading;
    std::array<QString, 4> statusTexts;  // by UserPresenceStatus::Value, as a reader hears them

    int onlineCount() const { return int(onlineStatus.size()); }
};

// The selected server's members, online first, in a virtualised list: rows are read from the
// split as the view asks for them and only the rows in view are painted, so a server of
// thousands costs what fits on screen.
class MemberListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        KeyRole = Qt::UserRole + 1,  // "member-online-<userId>" / "member-offline-<userId>"
        KindRole,                    // RowKind
        StatusRole,                  // UserPresenceStatus::Value
        DisplayNameRole,
        RoleNameRole,  // the first role's name, or empty
        AvatarFileIdRole,
        UsernameRole,
        UserIdRole,
        StatusTextRole,  // the status in words, for an accessibility client
    };
    enum RowKind { headingRow, memberRow, gapRow };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void setSplit(MemberSplit split);
    void clear();
    const MemberSplit& split() const { return _split; }
    // Read by the delegate and the view for the rows they draw, so it costs no QVariant.
    RowKind kindOf(int row) const;
    // Places in pixels, from the row kinds' fixed heights: no row is measured.
    static constexpr int headingHeight = 30;
    static constexpr int memberHeight = 44;
    static constexpr int gapHeight = 18;
    int rowHeight(int row) const;
    int rowTop(int row) const;  // rowTop(rowCount()) is the height of all rows
    int contentHeight() const { return rowTop(rowCount()); }
    int rowAt(int y) const;  // -1 outside the rows
    // The row of a member by user id, or -1.
    int rowOfMember(const QString& userId) const;

  private:
    // The member a member row shows, or null for a heading or the gap.
    const ServerMemberDto* _member(int row, bool* online = nullptr) const;

    MemberSplit _split;
    bool _empty = true;  // no server: no rows at all
};

class MemberListPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int panelWidth = 240;

    explicit MemberListPanel(AppScope& scope, QWidget* parent = nullptr);

    MemberListModel* model() const { return _model; }
    MemberListView* view() const { return _view; }
    // Where each member goes, in the detail's order: online when the profile holder or the
    // hub's presence table says so; the status an online row is drawn with.
    static MemberSplit splitMembers(const QList<ServerMemberDto>& members,
                                    const std::function<bool(const QString&)>& isOnline,
                                    const std::function<QString(const QString&)>& statusOf,
                                    const QString& onlineHeading, const QString& offlineHeading);
    // A picture for the delegate, scaled to its circle, fetched on first request; null until
    // it is there.
    QImage avatarFor(const QString& fileId);
    const AvatarPictureCache& avatars() const { return _avatars; }
    // After a picture failed (and its one retry with a fresh address too), it is asked for
    // again when drawn this long later.
    static constexpr std::chrono::seconds avatarRetryDelay{60};
    // Where pictures come from: FileUrlService and the network image cache unless set.
    void setImageServices(const ImageServices& services) { _imageServices = services; }

  public slots:
    void refresh();

  private:
    QCoro::Task<void> _fetchAvatar(QString fileId);
    void _avatarFailed(const QString& fileId);
    // Whether the selected server or its member list differs from the one last split.
    bool _membersChanged() const;
    // The split of a server's members as it stands: the one made since the last presence or
    // language change when it still fits the list, else made now and kept.
    MemberSplit _splitFor(const QString& serverId, const QList<ServerMemberDto>& members);
    MemberSplit _makeSplit(const QList<ServerMemberDto>& members);

    // The splits of the servers shown last (a few), each of the presence and the language
    // as they were at _epoch; any change of either makes them all stale.
    struct KeptSplit {
        QString serverId;
        quint64 epoch = 0;
        MemberSplit split;
    };
    static constexpr qsizetype keptSplits = 4;
    QList<KeptSplit> _keptSplits;  // the one used last at the end
    quint64 _epoch = 0;

    AppScope& _scope;
    // The list last split, held so that any change to the holder's list detaches from it.
    QList<ServerMemberDto> _splitMembers;
    QString _splitServerId;
    bool _splitDone = false;
    MemberListModel* _model;
    MemberListView* _view;
    AvatarPictureCache _avatars;
    ImageServices _imageServices = ImageServices::defaults();
    // Fetches under way, and when those that failed may be asked for again.
    QSet<QString> _avatarRequests;
    QHash<QString, std::chrono::steady_clock::time_point> _avatarRetryAt;
    std::unique_ptr<Clock::Timer> _avatarRetryTimer;
    CoalescedRefresh _refresh{this, [this] {
                                  refresh();
                              }};
};

// Paints member rows and headings.
class MemberTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit MemberTileDelegate(MemberListPanel* panel);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    MemberListPanel* _panel;
};
