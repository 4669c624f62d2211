#pragma once

#include <QAbstractListModel>
#include <QCoroTask>
#include <functional>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include "core/utils/user_presence_status.h"
#include "core/widgets/avatar_picture_cache.h"
#include "features/server/data/server_member_dto.h"
#include "features/shell/presentation/shell_paint.h"

class AppScope;
class QListView;

// The selected server's members, online first, in a virtualised list: only the rows in view
// are painted, so a server of thousands costs what fits on screen.
class MemberListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        KeyRole = Qt::UserRole + 1,  // "member-online-<userId>" / "member-offline-<userId>"
        KindRole,                    // RowKind
        StatusRole,                  // UserPresenceStatus::Value
        DisplayNameRole,
        RoleNameRole,                // the first role's name, or empty
        AvatarFileIdRole,
        UsernameRole,
    };
    enum RowKind { headingRow, memberRow, gapRow };

    struct Row {
        RowKind kind = memberRow;
        QString text;  // the heading text
        ServerMemberDto member;
        bool online = false;
        UserPresenceStatus status;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void setRows(QList<Row> rows);
    const QList<Row>& rows() const { return _rows; }

  private:
    QList<Row> _rows;
};

class MemberListPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int panelWidth = 240;

    explicit MemberListPanel(AppScope& scope, QWidget* parent = nullptr);

    MemberListModel* model() const { return _model; }
    QListView* view() const { return _view; }
    // Where each member goes, in the detail's order: online when the profile holder or the
    // hub's presence table says so; the status an online row is drawn with.
    static QList<MemberListModel::Row> splitMembers(const QList<ServerMemberDto>& members,
                                                    const std::function<bool(const QString&)>& isOnline,
                                                    const std::function<QString(const QString&)>& statusOf,
                                                    const QString& onlineHeading,
                                                    const QString& offlineHeading);
    // A picture for the delegate, scaled to its circle, fetched on first request; null until
    // it is there.
    QImage avatarFor(const QString& fileId);
    const AvatarPictureCache& avatars() const { return _avatars; }

  public slots:
    void refresh();

  private:
    QCoro::Task<void> _fetchAvatar(QString fileId);
    // Whether the selected server or its member list differs from the one last split.
    bool _membersChanged() const;

    AppScope& _scope;
    // The list last split, held so that any change to the holder's list detaches from it.
    QList<ServerMemberDto> _splitMembers;
    QString _splitServerId;
    bool _splitDone = false;
    MemberListModel* _model;
    QListView* _view;
    AvatarPictureCache _avatars;
    // Fetches under way, and those that failed (not asked again while the panel lives).
    QSet<QString> _avatarRequests;
    CoalescedRefresh _refresh{this, [this] { refresh(); }};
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
