/*
 * Shows the current server's members in an online section and an offline section of a custom list
 * view. MemberListPanel builds a MemberSplit (an order of members, online statuses, headings and
 * status texts) from the hub's presence and the localized texts, keeps a few recent splits by
 * server, and gives the split to MemberListModel. The model lays rows out at fixed heights
 * (heading, online members, gap, heading, offline members) and answers role queries.
 * MemberTileDelegate paints each row and asks the panel for avatars, which are fetched on demand
 * and cached. Refreshes go through _refresh, and _epoch marks kept splits stale when presence or
 * language changes.
 */
#include "features/shell/screens/member_list_panel.h"
#include "features/shell/screens/shell_paint.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/network/signalr_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/avatar_rules.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/image_services.h"
#include "core/widgets/outside_name_line.h"
#include "features/server/state/server_provider.h"
#include "features/shell/screens/member_list_view.h"
#include "features/user/state/user_provider.h"

namespace {
// Radius in pixels: avatars are 32 px circles and are cached at that side.
constexpr qreal kAvatarRadius = 16;
}  // namespace

// --- MemberListModel ----------------------------------------------------------------------

int MemberListModel::rowCount(const QModelIndex& parent) const {
    // Two headings and the gap between the sections, around the members.
    return parent.isValid() || _empty ? 0 : int(_split.members.size()) + 3;
}

Qt::ItemFlags MemberListModel::flags(const QModelIndex& index) const {
    // The invalid (root) index gets no flags.
    if (!index.isValid()) return Qt::NoItemFlags;
    // Rows are shown, not chosen: a click does nothing.
    return Qt::ItemIsEnabled;
}

// With n online members, rows 0 and n+2 are headings, row n+1 is the gap and every other row is a
// member. Example n = 2: row 0 heading, rows 1–2 online, row 3 gap, row 4 heading, rows 5 on
// offline.
MemberListModel::RowKind MemberListModel::kindOf(int row) const {
    const int online = _split.onlineCount();
    if (row == 0 || row == online + 2) return headingRow;
    if (row == online + 1) return gapRow;
    return memberRow;
}

// Row heights come from the model's constants alone, so rowTop, rowAt and the delegate's sizeHint
// agree.
int MemberListModel::rowHeight(int row) const {
    switch (kindOf(row)) {
        case headingRow:
            return headingHeight;
        case gapRow:
            return gapHeight;
        default:
            return memberHeight;
    }
}

// The rows: the online heading, the online members, the gap, the offline heading, the
// offline members.
int MemberListModel::rowTop(int row) const {
    // Example with 2 online, heading H, member M, gap G: row 1 starts at H, row 3 (the gap) at
    // H+2M, row 4 (the offline heading) at H+2M+G, and row 5 at 2H+2M+G.
    if (row <= 0 || rowCount() == 0) return 0;
    const int online = _split.onlineCount();
    if (row <= online + 1) return headingHeight + (row - 1) * memberHeight;
    const int offlineHeading = headingHeight + online * memberHeight + gapHeight;
    if (row == online + 2) return offlineHeading;
    return offlineHeading + headingHeight + (row - online - 3) * memberHeight;
}

int MemberListModel::rowAt(int y) const {
    // The inverse of rowTop; a y outside 0..contentHeight gives -1.
    if (y < 0 || y >= contentHeight()) return -1;
    const int online = _split.onlineCount();
    if (y < headingHeight) return 0;
    const int gapTop = rowTop(online + 1);
    // Inside the online section the row follows from dividing by the member height.
    if (y < gapTop) return 1 + (y - headingHeight) / memberHeight;
    if (y < gapTop + gapHeight) return online + 1;
    if (y < gapTop + gapHeight + headingHeight) return online + 2;
    return online + 3 + (y - gapTop - gapHeight - headingHeight) / memberHeight;
}

const ServerMemberDto* MemberListModel::_member(int row, bool* online) const {
    if (kindOf(row) != memberRow) return nullptr;
    const int count = _split.onlineCount();
    // Online rows start at 1 and offline rows at n+3, so both map to consecutive places in the
    // order: with n online, row n+3 is place n. The place then picks the member's index in
    // members.
    const int place = row <= count ? row - 1 : row - 3;
    if (online) *online = row <= count;
    // A pointer into the model's own split, valid until the split is replaced.
    return &_split.members[_split.order[place]];
}

QVariant MemberListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    const RowKind kind = kindOf(row);
    // Headings and the gap answer their kind, headings their text, and an offline status, so a
    // status query never comes back empty.
    if (kind != memberRow) {
        if (role == KindRole) return int(kind);
        if (role == Qt::DisplayRole && kind == headingRow)
            return row == 0 ? _split.onlineHeading : _split.offlineHeading;
        if (role == StatusRole) return int(UserPresenceStatus::offline);
        return {};
    }
    bool online = false;
    const ServerMemberDto& member = *_member(row, &online);
    switch (role) {
        case Qt::DisplayRole:
        case DisplayNameRole:
            // The nickname when set, otherwise the username.
            return member.nickname.value_or(member.username);
        case KindRole:
            return int(kind);
        case KeyRole:
            // The key carries the section, so a member moving between online and offline gets a
            // new key.
            return (online ? QStringLiteral("member-online-") : QStringLiteral("member-offline-")) +
                   member.userId;
        case StatusRole:
            // onlineStatus is indexed by online place (row - 1); offline members always read as
            // offline.
            return int(online ? UserPresenceStatus::Value(_split.onlineStatus[row - 1])
                              : UserPresenceStatus::offline);
        case RoleNameRole:
            return member.roles.isEmpty() ? QString() : member.roles.first().name;
        case AvatarFileIdRole:
            return member.avatarFileId.value_or(QString());
        case UsernameRole:
            return member.username;
        case UserIdRole:
            return member.userId;
        case StatusTextRole: {
            const int status =
                online ? int(_split.onlineStatus[row - 1]) : int(UserPresenceStatus::offline);
            // statusTexts is indexed by the presence value and is filled in _makeSplit.
            return _split.statusTexts[status];
        }
        case Qt::ToolTipRole:
            return QVariant(DunapPlainText::toolTip(member.nickname.value_or(member.username)));
        default:
            return {};
    }
}

// Searches the display order and returns the row in the same numbering as kindOf, or -1. Example
// with 2 online: place 0 gives row 1, place 2 gives row 5.
int MemberListModel::rowOfMember(const QString& userId) const {
    const int online = _split.onlineCount();
    for (qsizetype place = 0; place < _split.order.size(); ++place)
        if (_split.members.at(_split.order.at(place)).userId == userId)
            return int(place < online ? place + 1 : place + 3);
    return -1;
}

void MemberListModel::setSplit(MemberSplit split) {
    // Same rows for the same members: only what they show changes (a status, a heading's
    // count stays with its row), and the view keeps its scroll and hover.
    bool sameShape =
        !_empty && split.order == _split.order && split.onlineCount() == _split.onlineCount();
    // A split kept for the same members shares its order: nothing to compare then.
    if (sameShape && !split.members.isSharedWith(_split.members) &&
        !split.order.isSharedWith(_split.order)) {
        // Member ids are compared one by one only when neither list is shared, since an equal
        // order of indexes alone could hide different members.
        sameShape = split.members.size() == _split.members.size();
        for (qsizetype i = 0; sameShape && i < split.members.size(); ++i)
            sameShape = split.members.at(i).userId == _split.members.at(i).userId;
    }
    // dataChanged over every row keeps the view's rows, scroll and hover; any other change resets
    // the model.
    if (sameShape) {
        _split = std::move(split);
        emit dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    beginResetModel();
    _split = std::move(split);
    // The reset also ends the empty state, so rowCount shows rows again.
    _empty = false;
    endResetModel();
}

void MemberListModel::clear() {
    // Clearing an empty model does nothing and sends no reset.
    if (_empty) return;
    beginResetModel();
    _split = {};
    _empty = true;
    endResetModel();
}

// --- MemberListPanel ----------------------------------------------------------------------

MemberListPanel::MemberListPanel(AppScope& scope, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _model(new MemberListModel(this)),
      _view(new MemberListView(this)) {
    setObjectName(QStringLiteral("member_list_panel"));
    setFixedWidth(panelWidth);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#member_list_panel { background: %1; }")
                      .arg(DunapStyleSheet::css(DunapColors::surface())));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _view->setObjectName(QStringLiteral("member_list"));
    _view->setModel(_model);
    // The delegate is owned by the panel and gets row heights and avatars from it.
    _view->setItemDelegate(new MemberTileDelegate(this));
    _view->setFrameShape(QFrame::NoFrame);
    _view->setMouseTracking(true);
    // Rows cannot be selected, but with strong focus the keyboard still moves a current row, which
    // the delegate rings.
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setFocusPolicy(Qt::StrongFocus);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->viewport()->setCursor(Qt::PointingHandCursor);
    _view->setStyleSheet(QStringLiteral("#member_list { background: transparent; }"));
    column->addWidget(_view);

    // Presence and language decide every split: a change of either makes the kept ones stale.
    auto schedule = [this] {
        // Bumping the epoch marks every kept split stale before the coalesced refresh runs.
        ++_epoch;
        _refresh.request();
    };
    // Voice states and channels notify often; only another server or member list is split anew.
    connect(&_scope.serverProvider(), &ServerProvider::changed, this, [this] {
        // Server changes do not bump the epoch, so an unchanged member list can keep its split.
        if (_membersChanged()) _refresh.request();
    });
    connect(&_scope.userProvider(), &UserProvider::changed, this, schedule);
    connect(&_scope.signalRService(), &SignalRService::changed, this, schedule);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this, schedule);
    refresh();
}

MemberSplit MemberListPanel::splitMembers(const QList<ServerMemberDto>& members,
                                          const std::function<bool(const QString&)>& isOnline,
                                          const std::function<QString(const QString&)>& statusOf,
                                          const QString& onlineHeading,
                                          const QString& offlineHeading) {
    MemberSplit split;
    split.members = members;
    split.order.resize(members.size());
    // Online members fill the order from the front, offline ones from the back (reversed
    // once at the end), so one walk places both in the detail's order.
    qsizetype front = 0;
    qsizetype back = members.size();
    for (qsizetype i = 0; i < members.size(); ++i) {
        const QString& id = members[i].userId;
        if (isOnline(id)) {
            // Example: members A, B, C, D with B and D online. The front gets B then D; the back
            // gets A at index 3, then C at index 2, giving [B, D, C, A]. Reversing the tail gives
            // [B, D, A, C], each section in the detail's order.
            split.order[front++] = int(i);
            // onlineStatus grows only for online members, in the same order as their places, which
            // is what data reads as row - 1.
            split.onlineStatus << UserPresenceStatus::fromString(statusOf(id));
        } else {
            split.order[--back] = int(i);
        }
    }
    std::reverse(split.order.begin() + front, split.order.end());
    // Each heading is the localized text in upper case, a dash and that section's count; front is
    // the online count after the walk.
    split.onlineHeading = onlineHeading.toUpper() + QStringLiteral(" — ") + QString::number(front);
    split.offlineHeading =
        offlineHeading.toUpper() + QStringLiteral(" — ") + QString::number(members.size() - front);
    return split;
}

bool MemberListPanel::_membersChanged() const {
    const ServerDetailPtr& server = _scope.serverProvider().currentServer();
    // True before the first split, when a server appears or goes away, or when the server id, the
    // shared list data or the list size differs. An equal but unshared list counts as changed;
    // _splitFor then decides whether the old split still fits.
    if (!_splitDone || bool(server) != !_splitServerId.isNull()) return true;
    return server &&
           (server->server.id != _splitServerId || !_splitMembers.isSharedWith(server->members) ||
            _splitMembers.size() != server->members.size());
}

void MemberListPanel::refresh() {
    const ServerDetailPtr& server = _scope.serverProvider().currentServer();
    // The state recorded here is what _membersChanged compares with at the next server change.
    _splitDone = true;
    _splitMembers = server ? server->members : QList<ServerMemberDto>();
    _splitServerId = server ? server->server.id : QString();
    // Set on each refresh, so a language change also updates the list's accessible name.
    _view->setAccessibleName(_scope.appLocalizations().t(QStringLiteral("shell.members")));
    // Whether the panel shows is the shell's alone: a refresh never brings back a closed list.
    if (!server) {
        // No current server leaves the model empty.
        _model->clear();
        return;
    }
    _model->setSplit(_splitFor(_splitServerId, server->members));
}

MemberSplit MemberListPanel::_splitFor(const QString& serverId,
                                       const QList<ServerMemberDto>& members) {
    // A kept split is looked up by server id and taken out. A reused or new split is appended at
    // the end, so the front holds the one used least recently.
    const auto kept = std::find_if(_keptSplits.begin(), _keptSplits.end(),
                                   [&](const KeptSplit& k) { return k.serverId == serverId; });
    if (kept != _keptSplits.end()) {
        KeptSplit found = std::move(*kept);
        _keptSplits.erase(kept);
        const QList<ServerMemberDto>& before = found.split.members;
        // The same members in the same order (a fresh reply of an unchanged list) sit where
        // they sat: only the list they are read from is the new one.
        const bool same = found.epoch == _epoch &&
                          (before.isSharedWith(members) ||
                           std::equal(before.begin(), before.end(), members.begin(), members.end(),
                                      [](const ServerMemberDto& a, const ServerMemberDto& b) {
                                          return a.userId == b.userId;
                                      }));
        // Reused only when no presence or language change came after it was made, and the member
        // ids match in the same order.
        if (same) {
            // The new list replaces the old one, so nicknames, roles and avatars are read fresh
            // while the order and statuses stay.
            found.split.members = members;
            _keptSplits.append(found);
            return found.split;
        }
    }
    MemberSplit split = _makeSplit(members);
    // At most keptSplits entries are kept, and the oldest is dropped first. A stale split for this
    // server was already taken out above, so it is not kept twice.
    if (_keptSplits.size() >= keptSplits) _keptSplits.removeFirst();
    _keptSplits.append(KeptSplit{serverId, _epoch, split});
    return split;
}

MemberSplit MemberListPanel::_makeSplit(const QList<ServerMemberDto>& members) {
    // The profile holder's presence is the hub's: asked once a member, of the hub itself.
    SignalRService& hub = _scope.signalRService();
    // The lambdas capture by reference and are used only inside splitMembers, while hub is alive.
    auto isOnline = [&](const QString& id) {
        return hub.isUserOnline(id);
    };
    auto statusOf = [&](const QString& id) {
        return hub.getUserStatus(id);
    };
    AppLocalizations& l10n = _scope.appLocalizations();
    MemberSplit split =
        splitMembers(members, isOnline, statusOf, l10n.t(QStringLiteral("status.online")),
                     l10n.t(QStringLiteral("status.offline")));
    // These texts are read through StatusTextRole by presence value.
    split.statusTexts[UserPresenceStatus::online] = l10n.t(QStringLiteral("status.online"));
    split.statusTexts[UserPresenceStatus::idle] = l10n.t(QStringLiteral("status.idle"));
    split.statusTexts[UserPresenceStatus::dnd] = l10n.t(QStringLiteral("status.dnd"));
    split.statusTexts[UserPresenceStatus::offline] = l10n.t(QStringLiteral("status.offline"));
    return split;
}

QImage MemberListPanel::avatarFor(const QString& fileId) {
    // A blank id has no avatar; the delegate draws the initial instead.
    if (fileId.trimmed().isEmpty()) return {};
    const QImage cached = _avatars.picture(fileId);
    if (!cached.isNull()) return cached;
    // One dropped for the budget comes back from the picture cache.
    if (_avatarRequests.contains(fileId)) return {};
    if (const auto retry = _avatarRetryAt.constFind(fileId); retry != _avatarRetryAt.constEnd()) {
        // After a failure the id is not asked for again before its retry time; once that time
        // passes, the entry is dropped and a new fetch starts.
        if (Clock::system().now() < *retry) return {};
        _avatarRetryAt.erase(retry);
    }
    _avatarRequests.insert(fileId);
    // The fetch runs detached; the row shows the initial until the image is cached and the
    // viewport is repainted.
    startDetached(_fetchAvatar(fileId));
    return {};
}

void MemberListPanel::_avatarFailed(const QString& fileId) {
    _avatarRequests.remove(fileId);
    // The retry time lets the next paint after the delay ask for the avatar again.
    _avatarRetryAt.insert(fileId, Clock::system().now() + avatarRetryDelay);
    // The rows are drawn again then, and those still failing ask once more.
    if (_avatarRetryTimer && _avatarRetryTimer->isActive()) return;
    QPointer<MemberListPanel> self(this);
    _avatarRetryTimer = Clock::system().singleShot(avatarRetryDelay, [self] {
        // The panel may be gone by the time the timer fires, so the QPointer is checked first.
        if (self) self->_view->viewport()->update();
    });
}

QCoro::Task<void> MemberListPanel::_fetchAvatar(QString fileId) {
    // The services are copied before the first suspension, so the whole fetch uses the same
    // resolver and fetcher.
    const ImageServices services = _imageServices;
    // Checked after every co_await: if the panel is destroyed while suspended, none of its members
    // are touched.
    QPointer<MemberListPanel> self(this);
    std::optional<QImage> image;
    // A direct storage address is fetched as it stands, with one try. Other ids are resolved, and
    // a second try first invalidates the resolver's entry.
    const bool direct = ImageRules::isDirectStorageAddress(fileId);
    // A failed download drops the address and resolves it once more, as the avatars do.
    for (int attempt = 0; attempt < (direct ? 1 : 2) && !image; ++attempt) {
        std::optional<QString> url;
        std::optional<QString> key;
        if (direct) {
            url = fileId.trimmed();
        } else if (services.resolver) {
            if (attempt > 0) services.resolver->invalidate(fileId);
            key = services.resolver->extractFileId(fileId);
            url = co_await services.resolver->resolveUrl(fileId);
            if (!self) co_return;
        }
        // No address, or no fetcher, ends the tries, and the fetch counts as failed.
        if (!url || !services.fetcher) break;
        image = co_await services.fetcher->fetch(*url, key);
        if (!self) co_return;
    }
    if (!image) {
        _avatarFailed(fileId);
        co_return;
    }
    _avatarRequests.remove(fileId);
    // Cached at the avatar's side and the viewport's device pixel ratio, then repainted so the
    // rows pick it up.
    _avatars.insert(fileId, *image, int(2 * kAvatarRadius), _view->viewport()->devicePixelRatioF());
    _view->viewport()->update();
}

// --- MemberTileDelegate -------------------------------------------------------------------

MemberTileDelegate::MemberTileDelegate(MemberListPanel* panel)
    : QStyledItemDelegate(panel), _panel(panel) {}

QSize MemberTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The width is always the panel's; the height follows the row's kind.
    return QSize(MemberListPanel::panelWidth, _panel->model()->rowHeight(index.row()));
}

void MemberTileDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const int kind = index.data(MemberListModel::KindRole).toInt();
    // The gap row is left blank.
    if (kind == MemberListModel::gapRow) return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool rtl = option.direction == Qt::RightToLeft;
    // Rows are inset by 8 px on both sides.
    const QRect r = option.rect.adjusted(8, 0, -8, 0);
    // Absolute: the painter of a right-to-left view would mirror the side once more.
    const Qt::Alignment start = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    if (kind == MemberListModel::headingRow) {
        p->setFont(DunapFonts::text(11, QFont::DemiBold));
        p->setPen(DunapColors::textMuted());
        p->drawText(r.adjusted(8, 8, -8, 0), start | Qt::AlignVCenter,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
        return;
    }
    // The hover look fades in and out; the keyboard's row is ringed while the list has focus.
    const qreal hover = _panel->view()->hoverLevel(index.row());
    if (hover > 0) {
        p->setPen(Qt::NoPen);
        // The white fill's alpha is the hover level times 0x0F. Example: at half hover qRound(7.5)
        // gives 8.
        p->setBrush(QColor(255, 255, 255, qRound(0x0F * hover)));
        p->drawRoundedRect(QRectF(r).adjusted(0, 2, 0, -2), 6, 6);
    }
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(DunapColors::accent(), 1.5));
        p->setBrush(Qt::NoBrush);
        // Inset by half the 1.5 px pen, so the ring stays inside the hover shape.
        p->drawRoundedRect(QRectF(r).adjusted(0.75, 2.75, -0.75, -2.75), 6, 6);
    }
    const auto status = UserPresenceStatus(
        UserPresenceStatus::Value(index.data(MemberListModel::StatusRole).toInt()));
    const bool offline = status == UserPresenceStatus::offline;

    // The avatar: picture or initial on its gradient, with the presence dot.
    const qreal side = 2 * kAvatarRadius;
    // The avatar sits 8 px in from the start side, which is the right side for right-to-left text.
    const qreal ax = rtl ? r.right() - 8 - side : r.left() + 8;
    const QRectF avatar(ax, r.center().y() - kAvatarRadius + 0.5, side, side);
    const QString username = index.data(MemberListModel::UsernameRole).toString();
    const QImage picture =
        _panel->avatarFor(index.data(MemberListModel::AvatarFileIdRole).toString());
    QPainterPath circle;
    circle.addEllipse(avatar);
    if (!picture.isNull()) {
        p->save();
        p->setClipPath(circle);
        p->drawImage(avatar, picture);
        p->restore();
    } else {
        // The gradient is chosen from the username, so a user keeps the same colours on every row.
        const auto [from, to] = AvatarRules::gradient(AvatarRules::gradientIndex(username));
        QLinearGradient fill(avatar.topLeft(), avatar.bottomRight());
        fill.setColorAt(0, from);
        fill.setColorAt(1, to);
        p->fillPath(circle, fill);
        p->setPen(Qt::white);
        p->setFont(DunapFonts::text(AvatarRules::initialFontSize(kAvatarRadius), QFont::Bold));
        p->drawText(avatar, Qt::AlignCenter, AvatarRules::initial(username));
    }
    const qreal d = AvatarRules::dotDiameter(kAvatarRadius);
    const qreal border = AvatarRules::dotBorder(kAvatarRadius);
    // The dot sits at the avatar's bottom end corner, 1 px past its edge. A surface-coloured disc
    // is drawn first, then the status disc inset by the border, which leaves a ring.
    const QRectF dot(avatar.right() - d + 1, avatar.bottom() - d + 1, d, d);
    p->setPen(Qt::NoPen);
    p->setBrush(DunapColors::surface());
    p->drawEllipse(dot);
    p->setBrush(DunapColors::getStatusColor(status));
    p->drawEllipse(dot.adjusted(border, border, -border, -border));

    // Name and first role.
    QRect text = r.adjusted(0, 0, 0, 0);
    if (rtl)
        text.setRight(int(avatar.left()) - 10);
    else
        text.setLeft(int(avatar.right()) + 10);
    // 4 px are kept free at the end side of the text box.
    text.adjust(rtl ? 4 : 0, 0, rtl ? 0 : -4, 0);
    const QString name = index.data(MemberListModel::DisplayNameRole).toString();
    const QString role = index.data(MemberListModel::RoleNameRole).toString();
    // Offline members' names are drawn in normal weight and the muted colour.
    const QFont nameFont = DunapFonts::text(13, offline ? QFont::Normal : QFont::DemiBold);
    const QFontMetrics nameMetrics(nameFont);
    const int nameHeight = nameMetrics.height();
    QRect nameBox = text;
    QRect roleBox;
    // With a role, the name and role lines are stacked and centred together. Without one, the name
    // gets the whole text box.
    if (!role.isEmpty()) {
        const QFont roleFont = DunapFonts::text(10);
        const int roleHeight = QFontMetrics(roleFont).height();
        const int top = text.center().y() - (nameHeight + roleHeight) / 2;
        nameBox = QRect(text.left(), top, text.width(), nameHeight);
        roleBox = QRect(text.left(), top + nameHeight, text.width(), roleHeight);
        OutsideNameLine::paint(p, roleBox, role, roleFont, DunapColors::textMuted(),
                               option.direction);
    }
    OutsideNameLine::paint(p, nameBox, name, nameFont,
                           offline ? DunapColors::textMuted() : DunapColors::textPrimary(),
                           option.direction);
    p->restore();
}
