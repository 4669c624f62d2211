// The channels, members and invite-link tabs of the server settings dialog.
#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <functional>

#include "app_scope.h"
#include "core/constants/api_constants.h"
#include "core/localization/app_localizations.h"
#include "core/storage/storage_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/async_event.h"
#include "core/utils/attempt.h"
#include "core/utils/ids.h"
#include "core/utils/outside_text.h"
#include "core/utils/text_folding.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/start_end_margins.h"
#include "features/server/data/server_api.h"
#include "features/server/screens/server_rights.h"
#include "features/server/screens/server_settings_dialog.h"
#include "features/server/state/server_provider.h"

using namespace DialogParts;

namespace {
constexpr QLatin1StringView noTag("000000");
const QColor chipFallback(0xA7, 0xCB, 0xF8);

// Gives a tab page its one vertical column with the shared page margins and spacing; each tab
// builder calls this only the first time it runs for that page.
QVBoxLayout* pageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    return column;
}

// Makes a small pill label whose text is drawn in `color` over a translucent tint of the same
// color, built from its red, green and blue parts in the rgba() of the style sheet.
QLabel* settingsBadge(const QString& text, const QColor& color, const QString& objectName,
                      QWidget* parent) {
    auto* label = new DunapLabel(text, parent);
    label->setObjectName(objectName);
    label->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2, %3, %4, 38); "
                                        "border-radius: 6px; padding: 1px 6px; font-size: 11px; "
                                        "font-weight: 700;")
                             .arg(DunapStyleSheet::css(color))
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue()));
    return label;
}

// A muted, centred label with room for one empty-state message; used for the members' no-results
// line and the invites' empty line.
QLabel* centredText(const QString& objectName, QWidget* parent) {
    auto* label = new DunapLabel(parent);
    label->setObjectName(objectName);
    label->setProperty("role", QStringLiteral("muted"));
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumHeight(60);
    return label;
}

// Asks before a member is removed; its red button runs the removal and stays busy meanwhile.
// Answers true when removed, false when the removal failed; none when cancelled.
class KickConfirm : public DunapDialog {
  public:
    // Builds the head (icon and title), the plain-text body and the two buttons; the red button
    // does not close the dialog itself but starts `_remove`, which closes it once the removal has
    // answered.
    KickConfirm(QWidget* parent, const QString& title, const QString& text, const QString& cancel,
                const QString& confirm, std::function<QCoro::Task<bool>()> removal)
        : DunapDialog(parent), _removal(std::move(removal)) {
        setObjectName(QStringLiteral("kick_member_confirm"));
        auto* head = new QHBoxLayout;
        head->addWidget(glyphLabel(Glyph::personRemove, DunapColors::error(), 22, frame()));
        auto* titleLabel = new DunapLabel(title, frame());
        titleLabel->setProperty("role", QStringLiteral("dialogTitle"));
        head->addWidget(titleLabel, 1);
        auto* body = new DunapLabel(text, frame());
        body->setObjectName(QStringLiteral("kick_member_text"));
        body->setProperty("role", QStringLiteral("dialogContent"));
        body->setWordWrap(true);
        body->setTextFormat(Qt::PlainText);
        body->setMinimumWidth(320);
        body->setMaximumWidth(420);
        contentLayout()->addLayout(head);
        contentLayout()->addWidget(body);
        _cancel = addButton(cancel, ButtonVariant::text, QStringLiteral("kick_member_cancel"));
        _yes = new BusyButton(QStringLiteral("kick_member_yes"), frame());
        _yes->setProperty("variant", QStringLiteral("danger"));
        _yes->spinner()->setColor(Qt::white);
        _yes->setLabel(confirm);
        actionsLayout()->addWidget(_yes);
        connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
        // `startDetached` lets the removal run on its own; the click handler returns at once and
        // the dialog stays open meanwhile.
        connect(_yes, &QPushButton::clicked, this, [this] { startDetached(_remove()); });
    }
    // Stays empty after a cancel, Escape or close, so the caller can tell "not asked to remove"
    // from "removal failed".
    const std::optional<bool>& answer() const { return _answer; }
    // Escape and the cancel button both reach here, so while the removal runs neither can close
    // the dialog and leave its answer unset.
    void reject() override {
        if (!_yes->isBusy()) DunapDialog::reject();  // the removal answers first
    }

  private:
    // A second click while busy returns at once, so one confirmation runs at most one removal. The
    // cancel button is disabled for the same span.
    QCoro::Task<void> _remove() {
        if (_yes->isBusy()) co_return;
        _yes->setBusy(true);
        _cancel->setEnabled(false);
        // The dialog can be destroyed while the removal is awaited (for example with its parent);
        // the guard makes the rest of the coroutine skip touching members of a dead object.
        QPointer<KickConfirm> self(this);
        auto removal = _removal();
        const bool ok = co_await std::move(removal);
        if (!self) co_return;
        _answer = ok;
        _yes->setBusy(false);
        // The outcome also goes to `done`, so both `answer()` and the dialog's result code tell
        // success from failure.
        done(ok ? QDialog::Accepted : QDialog::Rejected);
    }

    std::function<QCoro::Task<bool>()> _removal;
    std::optional<bool> _answer;
    QPushButton* _cancel;
    BusyButton* _yes;
};
}  // namespace

// A query that is empty or only spaces matches every member. Otherwise the member matches when the
// query is found in the username, the nickname, the tag or any role name, the role names joined
// with spaces into one text.
bool ServerSettingsDialog::matchesQuery(const ServerMemberDto& member, const QString& query) {
    if (query.trimmed().isEmpty()) return true;
    QStringList roleNames;
    for (const ServerRoleDto& role : member.roles) roleNames << role.name;
    // A name typed on an Arabic keyboard, or with other digits, still finds the member.
    return TextFolding::matches(member.username, query) ||
           TextFolding::matches(member.nickname.value_or(QString()), query) ||
           TextFolding::matches(member.tag, query) ||
           TextFolding::matches(roleNames.join(QLatin1Char(' ')), query);
}

// Examples: nickname "Sam", username "sam1" gives "Sam (@sam1)" and no tag; no nickname, tag
// "0042" gives "sam1#0042"; a tag that is empty or equal to `noTag` gives just "sam1".
QString ServerSettingsDialog::displayName(const ServerMemberDto& member) {
    const QString nickname = member.nickname.value_or(QString());
    if (!nickname.isEmpty())
        return nickname + QStringLiteral(" (@") + member.username + QLatin1Char(')');
    if (!member.tag.isEmpty() && member.tag != noTag)
        return member.username + QLatin1Char('#') + member.tag;
    return member.username;
}

// Examples: an empty list gives true; a list holding one permanent link that is valid and not
// revoked gives false; a list whose only permanent link is revoked or invalid gives true, so a new
// permanent link is made.
bool ServerSettingsDialog::nextLinkIsPermanent(const QList<ServerInviteLinkDto>& links) {
    return std::none_of(links.begin(), links.end(), [](const ServerInviteLinkDto& l) {
        return l.isPermanent && l.isValid && !l.isRevoked;
    });
}

// Channels -----------------------------------------------------------------------------------

void ServerSettingsDialog::_buildChannelsTab() {
    // The page's widgets are made only on the first call, while `_channelRows` is still null;
    // later calls, made from refresh, only update the error line and the rows.
    QWidget* page = _tabs[channelsTab];
    if (!_channelRows) {
        QVBoxLayout* column = pageColumn(page);
        _channelsErrorLine = errorLine(QStringLiteral("server_settings_channels_error"), page);
        column->addWidget(_channelsErrorLine);
        _channelRows = new QVBoxLayout;
        _channelRows->setSpacing(4);
        _channelRowList.setLayout(_channelRows);
        column->addLayout(_channelRows);
        column->addStretch(1);
    }
    // An empty text is passed when no error is held, which clears the line of a previous failure.
    setErrorText(_channelsErrorLine, _channelsError.value_or(QString()));
    const QList<ServerChannelDto>& channels = _server->channels;
    // Each item is keyed by the channel id; its content joins the row context, name and type with
    // a separator character, so a change of language, renaming or retyping gives the row a new
    // content text.
    QList<KeyedRows::Item> items;
    items.reserve(channels.size());
    const QString context = _rowContext();
    for (const ServerChannelDto& c : channels) {
        items << KeyedRows::Item{
            c.id, QStringList{context, c.name, QString::number(c.type.value)}.join(QChar(0x1F))};
    }
    // The factory is given an index into `items`, which were built from `channels` in the same
    // order, so `channels[i]` is the channel of that item.
    _channelRowList.sync(items, [&](qsizetype i) {
        const ServerChannelDto& channel = channels[i];
        auto* row = new QFrame(page);
        row->setObjectName(QStringLiteral("server_channel_row"));
        row->setProperty("channelId", channel.id);
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(
            QStringLiteral("#server_channel_row { background: %1; border-radius: 8px; }")
                .arg(DunapStyleSheet::css(DunapColors::card())));
        auto* line = new QHBoxLayout(row);
        setStartEndMargins(row, line, 12, 6, 6, 6);
        // Text channels get the hash glyph; every other type gets the speaker.
        line->addWidget(
            glyphLabel(channel.type == ServerChannelType::text ? Glyph::hash : Glyph::speaker,
                       DunapColors::textMuted(), 18, row));
        // Beside its icon on the start side in either direction, cut with an ellipsis.
        auto* name = new DunapElidedLabel(row);
        name->setObjectName(QStringLiteral("server_channel_name"));
        name->setOutsideText(channel.name);
        line->addWidget(name, 1);
        QPushButton* remove = iconButton(Glyph::bin, DunapColors::error(),
                                         QStringLiteral("server_channel_delete"), row, 18);
        // The id is captured by value, so the click deletes that channel even after the row list
        // has changed.
        connect(remove, &QPushButton::clicked, this,
                [this, id = channel.id] { startDetached(_deleteChannel(id)); });
        line->addWidget(remove);
        return row;
    });
    // A running deletion only disables its button.
    for (const ServerChannelDto& c : channels)
        if (QWidget* row = _channelRowList.row(c.id))
            row->findChild<QPushButton*>(QStringLiteral("server_channel_delete"))
                ->setEnabled(!_deletingChannelIds.contains(c.id));
}

// A second click on the same channel while its deletion runs returns at once. The id is marked and
// refresh called before the await, so its button is disabled during the request.
QCoro::Task<void> ServerSettingsDialog::_deleteChannel(QString channelId) {
    if (_deletingChannelIds.contains(channelId)) co_return;
    _deletingChannelIds.insert(channelId);
    _channelsError.reset();
    refresh();
    QPointer<ServerSettingsDialog> self(this);
    // The record and the provider are held in locals before the await, so the confirmed deletion
    // is still removed from the shared record below even if the dialog was closed or destroyed
    // meanwhile.
    ServerDetailPtr record = _server;
    ServerProvider& servers = _scope.serverProvider();
    const AppLocalizations& l10n = _scope.appLocalizations();
    auto deletion = servers.deleteChannel(record->server.id, channelId);
    const bool ok = co_await std::move(deletion);
    // Only a deletion the back-end confirmed leaves the record.
    if (ok)
        record->channels.removeIf(
            [&](const ServerChannelDto& c) { return ids::exact(c.id, channelId); });
    // Past this point the dialog's own state is touched, so a dialog that is gone or hidden stops
    // here; the record was already updated above.
    if (!self || !self->isVisible()) co_return;
    _deletingChannelIds.remove(channelId);
    if (!ok) {
        const auto& error = servers.error();
        // The provider's last error, translated, is shown when it has one; otherwise a fixed
        // English message is used.
        _channelsError = error && !error->isEmpty() ? l10n.translateError(*error)
                                                    : QStringLiteral("Failed to delete channel");
    }
    refresh();
}

// Members ------------------------------------------------------------------------------------

void ServerSettingsDialog::_buildMembersTab() {
    // As with channels, the search field, count, row list and empty line are made once; each later
    // call updates texts and rows for the current query and language.
    QWidget* page = _tabs[membersTab];
    const AppLocalizations& l10n = _scope.appLocalizations();
    if (!_memberRows) {
        QVBoxLayout* column = pageColumn(page);
        auto* top = new QHBoxLayout;
        _memberSearchController = new QLineEdit(page);
        _memberSearchController->setObjectName(QStringLiteral("server_members_search"));
        auto* searchIcon =
            glyphLabel(Glyph::search, DunapColors::textMuted(), 18, _memberSearchController);
        searchIcon->setFixedWidth(24);
        _memberSearchClear =
            iconButton(Glyph::clear, DunapColors::textMuted(),
                       QStringLiteral("server_members_search_clear"), _memberSearchController, 16);
        // The search icon and clear button sit inside the line edit through a layout of its own,
        // the icon on the start side and the clear button on the end side.
        auto* inField = new QHBoxLayout(_memberSearchController);
        setStartEndMargins(_memberSearchController, inField, 6, 0, 4, 0);
        inField->addWidget(searchIcon);
        inField->addStretch(1);
        inField->addWidget(_memberSearchClear);
        // Typing rebuilds only this tab, not the whole dialog, so the filter follows each
        // keystroke.
        connect(_memberSearchController, &QLineEdit::textChanged, this,
                [this](const QString& text) {
                    _memberQuery = text;
                    _buildMembersTab();
                });
        // Clearing the text emits textChanged, which empties `_memberQuery` and rebuilds the list
        // through the handler above.
        connect(_memberSearchClear, &QPushButton::clicked, this,
                [this] { _memberSearchController->clear(); });
        _memberCount = new DunapLabel(page);
        _memberCount->setObjectName(QStringLiteral("server_members_count"));
        _memberCount->setProperty("role", QStringLiteral("muted"));
        top->addWidget(_memberSearchController, 1);
        top->addWidget(_memberCount);
        column->addLayout(top);
        _memberRows = new QVBoxLayout;
        _memberRows->setSpacing(6);
        _memberRowList.setLayout(_memberRows);
        column->addLayout(_memberRows);
        _membersNone = centredText(QStringLiteral("server_members_no_results"), page);
        _membersNone->hide();
        column->addWidget(_membersNone);
        column->addStretch(1);
    }
    const bool rtl = l10n.isRtl();
    // Keeps the typed text clear of the icon and the clear button: 30 pixels on the icon's side
    // and 28 on the clear button's side, so left 30 and right 28 left to right, and the reverse
    // right to left.
    _memberSearchController->setTextMargins(rtl ? 28 : 30, 0, rtl ? 30 : 28, 0);
    _memberSearchController->setPlaceholderText(l10n.t("server.members.searchPlaceholder"));
    _memberSearchClear->setVisible(!_memberQuery.isEmpty());
    const bool canKick = ServerRights::canKick(*_server);
    const std::optional<QString> ownId = _scope.storageService().getUserId();
    QList<const ServerMemberDto*> shown;
    QList<KeyedRows::Item> items;
    // The row context also carries the kick right, the holder's own id and the owner id, since a
    // row's badges and kick button depend on them; a change to any of them alters every row's
    // content text.
    const QString context = QStringList{_rowContext(), QString::number(canKick),
                                        ownId.value_or(QString()), _server->server.ownerId}
                                .join(QChar(0x1E));
    // Members that do not match the query are left out of both `shown` and `items`, keeping the
    // two lists parallel for the factory's index.
    for (const ServerMemberDto& member : std::as_const(_server->members)) {
        if (!matchesQuery(member, _memberQuery)) continue;
        shown << &member;
        QStringList content{context, member.username, member.nickname.value_or(QString()),
                            member.tag, member.avatarFileId.value_or(QString())};
        for (const ServerRoleDto& role : member.roles) content << role.name << role.color;
        items << KeyedRows::Item{member.userId, content.join(QChar(0x1F))};
    }
    _memberRowList.sync(items, [&](qsizetype i) { return _memberRow(*shown[i], canKick, ownId); });
    _membersNone->setText(l10n.t("server.members.noResults"));
    _membersNone->setVisible(shown.isEmpty());
    // The count is of the members shown, the ones matching the query, not of all the server's
    // members.
    _memberCount->setText(l10n.t("server.members.totalCount",
                                 {{QStringLiteral("0"), QString::number(shown.size())}}));
}

QWidget* ServerSettingsDialog::_memberRow(const ServerMemberDto& member, bool canKick,
                                          const std::optional<QString>& ownId) {
    const AppLocalizations& l10n = _scope.appLocalizations();
    // Both the owner and the holder's own row are found by comparing ids in lower case, so ids
    // that differ only in letter case still match.
    const bool owner = member.userId.toLower() == _server->server.ownerId.toLower();
    const bool own = ownId && member.userId.toLower() == ownId->toLower();
    // Made without a parent; the caller places it in the member rows.
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("server_member_row"));
    row->setProperty("userId", member.userId);
    row->setProperty("owner", owner);
    row->setAttribute(Qt::WA_StyledBackground);
    // The owner's row gets a border in the warning color; every other row gets a fully transparent
    // border of the same width, so all rows have the same size.
    row->setStyleSheet(
        QStringLiteral("#server_member_row { background: %1; border-radius: 10px; "
                       "border: 1px solid %2; }")
            .arg(DunapStyleSheet::css(DunapColors::card()),
                 DunapStyleSheet::css(owner ? DunapColors::warning() : QColor(0, 0, 0, 0))));
    auto* line = new QHBoxLayout(row);
    setStartEndMargins(row, line, 10, 8, 8, 8);
    line->setSpacing(10);
    auto* avatar = new DunapAvatar(row);
    avatar->setAvatarFileId(member.avatarFileId);
    avatar->setUsername(member.username);
    avatar->setRadius(18);
    line->addWidget(avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    const QString nickname = member.nickname.value_or(QString());
    // The nickname leads when set, otherwise the username; the "@username" part is added only when
    // a nickname took its place.
    QString title = nickname.isEmpty() ? member.username : nickname;
    auto* name = new DunapElidedLabel(row);
    name->setObjectName(QStringLiteral("server_member_name"));
    name->setStyleSheet(QStringLiteral("font-weight: 700;"));
    // Each part keeps its own direction; the parts follow the interface's (the mark says
    // which, as isolates alone decide nothing).
    QString shown = QChar(l10n.isRtl() ? 0x200F : 0x200E) + OutsideText::isolated(title);
    if (!nickname.isEmpty())
        shown += QLatin1Char(' ') + OutsideText::isolated(QLatin1Char('@') + member.username);
    // The tag is shown unless it is empty or equal to `noTag`, the same rule `displayName` uses.
    if (!member.tag.isEmpty() && member.tag != noTag)
        shown += QLatin1Char(' ') + OutsideText::isolated(QLatin1Char('#') + member.tag);
    setElidedText(name, shown);
    titleRow->addWidget(name, 1);
    if (owner) {
        QLabel* star = settingsBadge(
            DunapFonts::glyph(Glyph::star) + QLatin1Char(' ') + l10n.t("server.members.owner"),
            DunapColors::warning(), QStringLiteral("server_member_owner_badge"), row);
        star->setToolTip(l10n.t("server.members.owner"));
        titleRow->addWidget(star);
    }
    if (own)
        titleRow->addWidget(settingsBadge(QStringLiteral("YOU"), DunapColors::accent(),
                                          QStringLiteral("server_member_you_badge"), row));
    texts->addLayout(titleRow);
    if (!member.roles.isEmpty()) {
        auto* chips = new QHBoxLayout;
        chips->setSpacing(4);
        for (const ServerRoleDto& role : member.roles) {
            // Each role's stored color is read through `roleColor`, with `chipFallback` used as
            // its fallback color; the chip's text and its tinted background and border follow from
            // that color.
            const QColor color = roleColor(role.color, false, chipFallback);
            auto* chip = new DunapLabel(row);
            chip->setOutsideText(role.name);
            chip->setObjectName(QStringLiteral("server_member_role"));
            chip->setProperty("roleColor", color);
            chip->setTextFormat(Qt::PlainText);
            chip->setStyleSheet(
                QStringLiteral("color: %1; background: rgba(%2, %3, %4, 38); "
                               "border: 1px solid rgba(%2, %3, %4, 128); "
                               "border-radius: 8px; padding: 0 6px; font-size: 11px;")
                    .arg(DunapStyleSheet::css(color))
                    .arg(color.red())
                    .arg(color.green())
                    .arg(color.blue()));
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        texts->addLayout(chips);
    }
    line->addLayout(texts, 1);
    // The kick button is offered only with the right to kick, and never on the owner's row or the
    // holder's own row.
    if (canKick && !owner && !own) {
        QPushButton* kick = iconButton(Glyph::personRemove, DunapColors::error(),
                                       QStringLiteral("server_member_kick"), row, 18);
        kick->setToolTip(l10n.t("server.members.kick"));
        // The member is captured by value, so the confirmation gets its own copy even if the
        // record's list changes before it is shown.
        connect(kick, &QPushButton::clicked, this,
                [this, member] { startDetached(_confirmKickMember(member)); });
        line->addWidget(kick);
    }
    return row;
}

QCoro::Task<void> ServerSettingsDialog::_confirmKickMember(ServerMemberDto member) {
    const AppLocalizations& l10n = _scope.appLocalizations();
    QPointer<ServerSettingsDialog> self(this);
    // The removal lambda below captures the provider pointer and the ids by value, not the dialog,
    // so it can run without touching this dialog.
    ServerProvider* servers = &_scope.serverProvider();
    ServerDetailPtr record = _server;
    const QString serverId = record->server.id;
    const QString userId = member.userId;
    QPointer<KickConfirm> confirm = new KickConfirm(
        this, l10n.t("server.members.kickConfirmTitle"),
        l10n.t("server.members.kickConfirmText",
               {{QStringLiteral("0"), displayName(member)}, {QStringLiteral("1"), member.tag}}),
        l10n.t("common.cancel"), l10n.t("server.members.kick"),
        [servers, serverId, userId] { return servers->removeMember(serverId, userId); });
    // Woken by an event in this frame, on an answer as on the confirmation's destruction.
    AsyncEvent closed;
    // A local object is the context of both connections, so they are dropped when this coroutine's
    // frame ends and the lambdas never reach `closed` after it is gone.
    QObject guard;
    QObject::connect(confirm.data(), &QDialog::finished, &guard, [&closed] { closed.set(); });
    QObject::connect(confirm.data(), &QObject::destroyed, &guard, [&closed] { closed.set(); });
    confirm->open();
    co_await closed;
    // A destroyed confirmation leaves the QPointer null and gives no answer, which counts as
    // cancelled below.
    const std::optional<bool> answer = confirm ? confirm->answer() : std::nullopt;
    if (confirm) confirm->deleteLater();
    if (!answer || !self || !self->isVisible()) co_return;  // cancelled, dismissed or closed
    // Only a confirmed removal takes the member out of the shared record; a failure leaves the
    // list as it was and shows an error note.
    if (*answer) {
        record->members.removeIf(
            [&](const ServerMemberDto& m) { return ids::exact(m.userId, userId); });
        refresh();
        DunapFloatingNote::show(this, l10n.t("server.members.kickedSuccess"),
                                std::chrono::seconds(2));
    } else {
        DunapFloatingNote::show(this, l10n.t("server.members.kickError"), std::chrono::seconds(2),
                                DunapFloatingNote::Kind::error);
    }
}

// Invite links ------------------------------------------------------------------------------

void ServerSettingsDialog::_buildInvitesTab() {
    // The create button, error line, spinner, empty line and row list are made on the first call;
    // later calls update them from the loading, creating and deleting state.
    QWidget* page = _tabs[invitesTab];
    const AppLocalizations& l10n = _scope.appLocalizations();
    if (!_linkRows) {
        QVBoxLayout* column = pageColumn(page);
        _createLinkButton = new BusyButton(QStringLiteral("server_invites_create"), page);
        connect(_createLinkButton, &QPushButton::clicked, this,
                [this] { startDetached(_createNewInviteLink()); });
        column->addWidget(_createLinkButton, 0, Qt::AlignLeading);
        _invitesErrorLine = errorLine(QStringLiteral("server_invites_error"), page);
        column->addWidget(_invitesErrorLine);
        auto* spinner = new DunapSpinner(24, 3, page);
        spinner->setObjectName(QStringLiteral("server_invites_spinner"));
        spinner->setColor(DunapColors::accent());
        spinner->hide();
        _linksSpinner = spinner;
        column->addWidget(_linksSpinner, 0, Qt::AlignHCenter);
        _linksNone = centredText(QStringLiteral("server_invites_empty"), page);
        _linksNone->hide();
        column->addWidget(_linksNone);
        _linkRows = new QVBoxLayout;
        _linkRows->setSpacing(6);
        _linkRowList.setLayout(_linkRows);
        column->addLayout(_linkRows);
        column->addStretch(1);
    }
    // The button is busy only while a creation runs; it is enabled only after a successful load,
    // when no load or creation is running, the same test `_createNewInviteLink` makes.
    _createLinkButton->setLabel(QStringLiteral("+  ") + l10n.t("server.invites.createNew"));
    _createLinkButton->setBusy(_isCreatingLink);
    // A first load must succeed before anything is made: a failed one says nothing of the links.
    _createLinkButton->setEnabled(_inviteLinksLoaded && !_isLoadingInviteLinks && !_isCreatingLink);
    setErrorText(_invitesErrorLine, _invitesError.value_or(QString()));
    _linksSpinner->setVisible(_isLoadingInviteLinks);
    _linksNone->setText(l10n.t("server.invites.noInvites"));
    // The empty message needs a finished, successful load; after a failed first load the list is
    // empty but nothing is known, so only the error shows.
    _linksNone->setVisible(!_isLoadingInviteLinks && _inviteLinks.isEmpty() && _inviteLinksLoaded);
    QList<KeyedRows::Item> items;
    // While a load runs, `items` stays empty, so no links are handed to sync; the spinner stands
    // in for them.
    if (!_isLoadingInviteLinks) {
        for (const ServerInviteLinkDto& link : std::as_const(_inviteLinks)) {
            items << KeyedRows::Item{
                link.id,
                QStringList{_rowContext(), link.code, QString::number(link.isRevoked),
                            QString::number(link.isValid), QString::number(link.isPermanent),
                            QString::number(link.usesCount)}
                    .join(QChar(0x1F))};
        }
    }
    // `items` were built from `_inviteLinks` in the same order, so `_inviteLinks[i]` is the link
    // of that item.
    _linkRowList.sync(items, [&](qsizetype i) {
        const ServerInviteLinkDto& link = _inviteLinks[i];
        auto* row = new QFrame(page);
        row->setObjectName(QStringLiteral("server_invite_row"));
        row->setProperty("linkId", link.id);
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(
            QStringLiteral("#server_invite_row { background: %1; border-radius: 10px; }")
                .arg(DunapStyleSheet::css(DunapColors::card())));
        auto* line = new QHBoxLayout(row);
        setStartEndMargins(row, line, 12, 8, 6, 8);
        line->setSpacing(10);
        line->addWidget(glyphLabel(Glyph::link, DunapColors::textMuted(), 20, row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* head = new QHBoxLayout;
        head->setSpacing(8);
        auto* code = new DunapLabel(row);
        code->setObjectName(QStringLiteral("server_invite_code"));
        code->setOutsideText(link.code);
        code->setStyleSheet(QStringLiteral("font-weight: 700; letter-spacing: 2px;"));
        head->addWidget(code);
        // A revoked or invalid link is badged "Revoked" even when permanent; a valid permanent
        // link gets "Permanent"; a valid temporary link gets no badge.
        if (link.isRevoked || !link.isValid)
            head->addWidget(settingsBadge(QStringLiteral("Revoked"), DunapColors::error(),
                                          QStringLiteral("server_invite_badge"), row));
        else if (link.isPermanent)
            head->addWidget(settingsBadge(QStringLiteral("Permanent"), DunapColors::accent(),
                                          QStringLiteral("server_invite_badge"), row));
        head->addStretch(1);
        const QString url = ApiConstants::inviteUrl(link.code);
        // The address reads left to right and gives way; the count is a sentence of the
        // interface's language, kept whole after it.
        auto* foot = new QHBoxLayout;
        foot->setSpacing(0);
        auto* address = new DunapElidedLabel(row);
        address->setObjectName(QStringLiteral("server_invite_address"));
        address->setProperty("role", QStringLiteral("muted"));
        address->setOutsideText(url);
        address->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto* uses =
            new DunapLabel(QStringLiteral(" • ") +
                               l10n.t("server.invites.usesCount",
                                      {{QStringLiteral("count"), QString::number(link.usesCount)}}),
                           row);
        uses->setObjectName(QStringLiteral("server_invite_uses"));
        uses->setProperty("role", QStringLiteral("muted"));
        foot->addWidget(address, 0);
        foot->addWidget(uses, 0);
        foot->addStretch(1);
        texts->addLayout(head);
        texts->addLayout(foot);
        line->addLayout(texts, 1);
        QPushButton* copy = iconButton(Glyph::copy, DunapColors::textSecondary(),
                                       QStringLiteral("server_invite_copy"), row, 18);
        copy->setToolTip(l10n.t("server.invites.linkCopied"));
        // The full invite address is copied, not the bare code, and a note confirms it for four
        // seconds.
        connect(copy, &QPushButton::clicked, this, [this, url] {
            QGuiApplication::clipboard()->setText(url);
            DunapFloatingNote::show(this, _scope.appLocalizations().t("server.invites.linkCopied"),
                                    std::chrono::seconds(4));
        });
        QPushButton* remove = iconButton(Glyph::bin, DunapColors::error(),
                                         QStringLiteral("server_invite_delete"), row, 18);
        connect(remove, &QPushButton::clicked, this,
                [this, id = link.id] { startDetached(_deleteInviteLink(id)); });
        line->addWidget(copy);
        line->addWidget(remove);
        return row;
    });
    // As with channels, runs after every sync so each row's delete button is disabled exactly
    // while that link's deletion runs.
    for (const ServerInviteLinkDto& link : std::as_const(_inviteLinks))
        if (QWidget* row = _linkRowList.row(link.id))
            row->findChild<QPushButton*>(QStringLiteral("server_invite_delete"))
                ->setEnabled(!_deletingLinkIds.contains(link.id));
}

QCoro::Task<void> ServerSettingsDialog::_loadInviteLinks() {
    QPointer<ServerSettingsDialog> self(this);
    ServerApi& api = _scope.serverApi();
    const AppLocalizations& l10n = _scope.appLocalizations();
    // Both flags are set before refresh, so the spinner shows and the create button is disabled
    // during the request.
    _isLoadingInviteLinks = true;
    // Until this load answers the list may be out of date (a link just made, or none known
    // after a failure): "create" waits, so no second permanent link is made.
    _inviteLinksLoaded = false;
    refresh();
    auto links = co_await attempt(api.getInviteLinks(_server->server.id));
    // The failure is logged before the dialog check, so it is recorded even when the dialog has
    // gone.
    if (!links)
        qDebug().noquote() << QStringLiteral("Error loading server invite links: ") + links.error();
    if (!self || !self->isVisible()) co_return;
    _isLoadingInviteLinks = false;
    // On success the whole list is replaced by the back-end's answer. On failure the previous
    // links stay in `_inviteLinks` but `_inviteLinksLoaded` stays false, so creation stays
    // disabled until a later load succeeds.
    if (links) {
        _inviteLinks = std::move(links).value();
        _inviteLinksLoaded = true;
        _invitesError.reset();
    } else {
        _invitesError = l10n.t("server.invites.loadFailed",
                               {{QStringLiteral("error"), l10n.translateError(links.error())}});
    }
    refresh();
}

QCoro::Task<void> ServerSettingsDialog::_createNewInviteLink() {
    // Repeats the create button's enabling test, so a click that arrives while the list is unknown
    // or a creation runs does nothing.
    if (!_inviteLinksLoaded || _isLoadingInviteLinks || _isCreatingLink) co_return;
    _isCreatingLink = true;
    _invitesError.reset();
    refresh();
    QPointer<ServerSettingsDialog> self(this);
    ServerApi& api = _scope.serverApi();
    const AppLocalizations& l10n = _scope.appLocalizations();
    // Decided from the list as last loaded: a permanent link when no usable permanent one is
    // listed, otherwise a temporary one lasting `temporaryLinkMinutes`.
    const bool permanent = nextLinkIsPermanent(_inviteLinks);
    auto create =
        api.createInviteLink(_server->server.id, permanent,
                             permanent ? std::nullopt : std::optional<int>(temporaryLinkMinutes));
    const auto created = co_await attempt(std::move(create));
    if (!created)
        qDebug().noquote() << QStringLiteral("Error creating invite link: ") + created.error();
    if (!self || !self->isVisible()) co_return;
    _isCreatingLink = false;
    // On failure the error is shown and the list left as it was; no reload follows.
    if (!created) {
        _invitesError = l10n.t("server.invites.createFailed",
                               {{QStringLiteral("error"), l10n.translateError(created.error())}});
        refresh();
        co_return;
    }
    // The new link is not added by hand; the list is loaded again, and that load keeps creation
    // disabled until it answers, so a quick second click cannot make another permanent link.
    startDetached(_loadInviteLinks());
}

QCoro::Task<void> ServerSettingsDialog::_deleteInviteLink(QString linkId) {
    // A second click on the same link while its deletion runs returns at once; the mark disables
    // its button meanwhile.
    if (_deletingLinkIds.contains(linkId)) co_return;
    _deletingLinkIds.insert(linkId);
    _invitesError.reset();
    refresh();
    QPointer<ServerSettingsDialog> self(this);
    ServerApi& api = _scope.serverApi();
    const AppLocalizations& l10n = _scope.appLocalizations();
    const auto deleted = co_await attempt(api.deleteInviteLink(_server->server.id, linkId));
    if (!deleted)
        qDebug().noquote() << QStringLiteral("Error deleting invite link: ") + deleted.error();
    if (!self || !self->isVisible()) co_return;
    // The mark is cleared whether the deletion succeeded or failed, so a failed link's delete
    // button is enabled again.
    _deletingLinkIds.remove(linkId);
    if (!deleted) {
        _invitesError = l10n.t("server.invites.deleteFailed",
                               {{QStringLiteral("error"), l10n.translateError(deleted.error())}});
        refresh();
        co_return;
    }
    // A successful deletion is shown by loading the list again rather than removing the link
    // locally.
    startDetached(_loadInviteLinks());
}
