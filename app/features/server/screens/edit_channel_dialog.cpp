/*
 * Builds a channel settings dialog with two tabbed pages inside a scroll area. The overview page
 * has name, topic, a copyable id and a delete section; the permissions page has a private switch
 * and view and write check boxes for each role. Edits only change members (_isPrivate,
 * _readerRoleIds, _writerRoleIds, _selectedTab) and then call refresh, which pushes that state and
 * every localized text into the widgets. _handleSave updates name and topic, then sends
 * permissions as a second request only if they differ as sets from what the channel held at
 * opening. _applySize sizes the frame and scroll area from the host window and runs again on that
 * window's resizes through an event filter.
 */
#include "features/server/screens/edit_channel_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/storage/storage_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/async_event.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_highlight_fade.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "core/widgets/start_end_margins.h"
#include "features/server/screens/delete_channel_confirm_dialog.h"
#include "features/server/state/server_provider.h"

using namespace DialogParts;

namespace {
char32_t typeGlyph(ServerChannelType type) {
    // Voice gets the speaker glyph; any other type gets the hash glyph.
    return type == ServerChannelType::voice ? Glyph::speaker : Glyph::hash;
}

QFrame* card(const QString& objectName, const QColor& border, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_StyledBackground);
    // The rule is scoped by #objectName, so background and border apply to this frame only and not
    // to the labels and buttons inside it.
    box->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; "
                                      "border-radius: 10px; }")
                           .arg(objectName, DunapStyleSheet::css(DunapColors::card()),
                                DunapStyleSheet::css(border)));
    return box;
}

// Appends `id` unless listed, keeping the order of first addition.
void addOnce(QStringList& list, const QString& id) {
    if (!list.contains(id)) list << id;
}

bool sameSet(const QStringList& a, const QStringList& b) {
    // Ignores order and repeats: ["a","b"] equals ["b","a","a"], since both become {a, b}.
    return QSet<QString>(a.begin(), a.end()) == QSet<QString>(b.begin(), b.end());
}

// One of the two tabs: the selected one is highlighted, the change shown over 160 ms.
class TabButton : public QPushButton {
  public:
    explicit TabButton(QWidget* parent)
        : QPushButton(parent), _fade(new DunapHighlightFade(160, this)) {
        setCheckable(true);
        // Keeps Enter in the dialog from pressing a tab.
        setAutoDefault(false);
        setCursor(Qt::PointingHandCursor);
        // WA_Hover repaints on hover enter and leave, which the underMouse branch in paintEvent
        // needs.
        setAttribute(Qt::WA_Hover);
        setFont(DunapFonts::text(13, QFont::DemiBold));
        // Drawn here alone: the application's button look stays out from under it.
        setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
        // The checked state drives the fade, and paintEvent reads the fade's current value.
        connect(this, &QAbstractButton::toggled, this, [this](bool on) { _fade->setOn(on); });
    }
    QSize sizeHint() const override {
        // Text width plus 16 by font height plus 16; for example, 60 px of text with a 17 px font
        // height gives 76 by 33. The minimum equals this, so the row never squeezes a tab below
        // its label.
        return QSize(fontMetrics().horizontalAdvance(text()) + 16, fontMetrics().height() + 16);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // t follows the fade between unchecked and checked. The fill and the text colour are both
        // blended by it, so a tab changes look gradually when selected.
        const qreal t = _fade->value();
        QColor fill =
            DunapHighlightFade::mix(QColor(102, 227, 205, 0), QColor(102, 227, 205, 36), t);
        // A hovered tab that is not checked starts its blend from a faint white fill instead, so
        // hover shows on idle tabs.
        if (underMouse() && !isChecked())
            fill = DunapHighlightFade::mix(QColor(255, 255, 255, 14), fill, t);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        p.setFont(font());
        p.setPen(DunapHighlightFade::mix(DunapColors::textSecondary(), DunapColors::accent(), t));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

  private:
    DunapHighlightFade* _fade;
};
}  // namespace

EditChannelDialog::EditChannelDialog(AppScope& scope, ServerChannelDto channel, int initialTab,
                                     ServerDetailPtr server, QWidget* parent)
    : DunapDialog(parent),
      _scope(scope),
      _channel(std::move(channel)),
      _server(std::move(server)),
      _selectedTab(initialTab) {
    setObjectName(QStringLiteral("EditChannelDialog"));
    // What the channel holds now; an editor that starts blank would erase it on save.
    _initial = _channel.access.value_or(ChannelAccess{});
    _isPrivate = !_initial.isPublic;
    for (const QString& id : std::as_const(_initial.readerRoleIds)) addOnce(_readerRoleIds, id);
    // Each writer is also made a reader, the rule setView and setWrite keep later. For example,
    // readers [a] and writers [b] become readers [a, b] and writers [b].
    for (const QString& id : std::as_const(_initial.writerRoleIds)) {
        addOnce(_writerRoleIds, id);
        addOnce(_readerRoleIds, id);
    }
    // Compared with what the invariant made of it, so opening and saving changes nothing.
    _initial.readerRoleIds = _readerRoleIds;
    _initial.writerRoleIds = _writerRoleIds;

    QWidget* box = frame();
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    // The header icon shows the channel's type glyph.
    QLabel* icon = glyphLabel(typeGlyph(_channel.type), DunapColors::accent(), 24, box);
    icon->setObjectName(QStringLiteral("edit_channel_type_icon"));
    icon->setFixedSize(40, 40);
    icon->setStyleSheet(QStringLiteral("color: %1; background: rgba(102, 227, 205, 30); "
                                       "border-radius: 10px;")
                            .arg(DunapStyleSheet::css(DunapColors::accent())));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    _titleLabel = new DunapLabel(box);
    _titleLabel->setProperty("role", QStringLiteral("dialogTitle"));
    // Elided, and at the title's side whatever the name's own direction.
    _subtitle = new DunapElidedLabel(box);
    _subtitle->setObjectName(QStringLiteral("edit_channel_subtitle"));
    static_cast<DunapElidedLabel*>(_subtitle)->setOutsideText(_channel.name);
    _subtitle->setProperty("role", QStringLiteral("muted"));
    titles->addWidget(_titleLabel);
    titles->addWidget(_subtitle);
    QPushButton* close = closeButton(QStringLiteral("edit_channel_close"), box);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    head->addWidget(icon);
    head->addLayout(titles, 1);
    head->addWidget(close, 0, Qt::AlignTop);

    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(6);
    // Buttons are stored in the order overviewTab, permissionsTab, which refresh relies on when it
    // indexes _tabButtons[0] and [1].
    for (int index : {overviewTab, permissionsTab}) {
        auto* tab = new TabButton(box);
        tab->setObjectName(QStringLiteral("edit_channel_tab_%1").arg(index));
        connect(tab, &QPushButton::clicked, this, [this, index] { selectTab(index); });
        tabs->addWidget(tab, 1);
        _tabButtons << tab;
    }
    _errorLine = errorLine(QStringLiteral("edit_channel_error"), box);

    // Page 0 is the overview and page 1 is permissions, matching the index refresh picks from
    // _selectedTab.
    _pages = new QStackedWidget;
    _pages->addWidget(_buildOverview());
    _pages->addWidget(_buildPermissions());
    _scroll = new QScrollArea(box);
    _scroll->setObjectName(QStringLiteral("edit_channel_scroll"));
    // The page takes the scroll area's width, and with the horizontal bar off, content only ever
    // scrolls vertically.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                       "{ background: transparent; }"));
    _scroll->setWidget(_pages);

    QVBoxLayout* content = contentLayout();
    content->addLayout(head);
    content->addLayout(tabs);
    content->addWidget(_errorLine);
    content->addWidget(_scroll, 1);

    _cancel = addButton(QString(), ButtonVariant::text, QStringLiteral("edit_channel_cancel"));
    _save = new BusyButton(QStringLiteral("edit_channel_save"), box);
    actionsLayout()->addWidget(_save);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_save, &QPushButton::clicked, this, [this] { startDetached(_handleSave()); });
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &EditChannelDialog::refresh);
    // Watches the host's top-level window rather than the direct parent, so resizing the window
    // re-fits the dialog through eventFilter.
    if (QWidget* host = parentWidget()) host->window()->installEventFilter(this);
    refresh();
    // Runs after refresh, because the measured heights depend on the texts and on which page is
    // current.
    _applySize();
}

QWidget* EditChannelDialog::_buildOverview() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("edit_channel_overview"));
    auto* column = new QVBoxLayout(page);
    setStartEndMargins(page, column, 0, 0, 4, 0);
    column->setSpacing(8);
    _nameLabel = fieldLabel(QStringLiteral("edit_channel_name_label"), page);
    // Both fields start from the channel's current values, so saving without edits sends them
    // unchanged.
    _nameController = new QLineEdit(_channel.name, page);
    _nameController->setObjectName(QStringLiteral("edit_channel_name"));
    _nameController->setValidator(new PerceivedLengthValidator(nameLimit, _nameController));
    auto* nameIcon =
        glyphLabel(typeGlyph(_channel.type), DunapColors::textMuted(), 18, _nameController);
    nameIcon->setFixedWidth(24);
    // As in the create dialog, the 6 px start margin and 24 px icon match the 30 px text margin
    // that refresh sets.
    auto* iconRow = new QHBoxLayout(_nameController);
    setStartEndMargins(_nameController, iconRow, 6, 0, 0, 0);
    iconRow->addWidget(nameIcon);
    iconRow->addStretch(1);
    _topicLabel = fieldLabel(QStringLiteral("edit_channel_topic_label"), page);
    _topicController = new QPlainTextEdit(_channel.topic.value_or(QString()), page);
    alignWithInterface(_topicController);
    _topicController->setObjectName(QStringLiteral("edit_channel_topic"));
    _topicController->setTabChangesFocus(true);
    // Three line spacings plus 18 px for frame and padding.
    _topicController->setFixedHeight(_topicController->fontMetrics().lineSpacing() * 3 + 18);
    // The topic length cap is applied by the helper with topicLimit, as the name has its own limit
    // through the validator.
    limitPlainText(_topicController, topicLimit);

    QFrame* idBox = card(QStringLiteral("edit_channel_id_box"), DunapColors::hairline(), page);
    auto* idRow = new QHBoxLayout(idBox);
    setStartEndMargins(idBox, idRow, 12, 8, 8, 8);
    auto* idTexts = new QVBoxLayout;
    idTexts->setSpacing(2);
    _idLabel = new DunapLabel(idBox);
    QLabel* idLabel = _idLabel;
    idLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 700;")
                               .arg(DunapStyleSheet::css(DunapColors::textMuted())));
    auto* idValue = new DunapLabel(_channel.id, idBox);
    idValue->setObjectName(QStringLiteral("edit_channel_id"));
    // The id is shown as plain text and is selectable but not editable.
    idValue->setTextFormat(Qt::PlainText);
    idValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    idValue->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 12px;"));
    idTexts->addWidget(idLabel);
    idTexts->addWidget(idValue);
    _copyIdButton = iconButton(Glyph::copy, DunapColors::textSecondary(),
                               QStringLiteral("edit_channel_copy_id"), idBox, 18);
    // The copy button puts the id on the clipboard and shows a short note.
    connect(_copyIdButton, &QPushButton::clicked, this, &EditChannelDialog::_copyId);
    idRow->addLayout(idTexts, 1);
    idRow->addWidget(_copyIdButton);

    QFrame* danger =
        card(QStringLiteral("edit_channel_danger_box"), QColor(0xEF, 0x44, 0x44, 0x66), page);
    auto* dangerColumn = new QVBoxLayout(danger);
    dangerColumn->setContentsMargins(14, 12, 14, 12);
    _dangerTitle = new DunapLabel(danger);
    _dangerTitle->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;")
                                    .arg(DunapStyleSheet::css(DunapColors::error())));
    _dangerText = new DunapLabel(danger);
    _dangerText->setProperty("role", QStringLiteral("muted"));
    _dangerText->setWordWrap(true);
    _deleteButton = new QPushButton(danger);
    _deleteButton->setObjectName(QStringLiteral("edit_channel_delete"));
    _deleteButton->setAutoDefault(false);
    _deleteButton->setCursor(Qt::PointingHandCursor);
    _deleteButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; "
                       "border-radius: 8px; padding: 7px 14px; } "
                       "QPushButton:hover { background: rgba(239, 68, 68, 30); }")
            .arg(DunapStyleSheet::css(DunapColors::error())));
    // Deletion goes through the confirmation dialog; see _confirmDelete.
    connect(_deleteButton, &QPushButton::clicked, this,
            [this] { startDetached(_confirmDelete()); });
    dangerColumn->addWidget(_dangerTitle);
    dangerColumn->addWidget(_dangerText);
    dangerColumn->addWidget(_deleteButton, 0, Qt::AlignLeading);

    column->addWidget(_nameLabel);
    column->addWidget(_nameController);
    column->addSpacing(4);
    column->addWidget(_topicLabel);
    column->addWidget(_topicController);
    column->addSpacing(8);
    column->addWidget(idBox);
    column->addSpacing(8);
    column->addWidget(danger);
    column->addStretch(1);
    return page;
}

QWidget* EditChannelDialog::_buildPermissions() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("edit_channel_permissions"));
    auto* column = new QVBoxLayout(page);
    setStartEndMargins(page, column, 0, 0, 4, 0);
    column->setSpacing(8);
    QFrame* privacy =
        card(QStringLiteral("edit_channel_privacy_card"), DunapColors::hairline(), page);
    auto* row = new QHBoxLayout(privacy);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    _privacyIcon = glyphLabel(Glyph::globe, DunapColors::accent(), 22, privacy);
    _privacyIcon->setObjectName(QStringLiteral("edit_channel_privacy_icon"));
    auto* texts = new QVBoxLayout;
    _privateTitle = new DunapLabel(privacy);
    _privateTitle->setStyleSheet(QStringLiteral("font-weight: 700;"));
    _privateDesc = new DunapLabel(privacy);
    _privateDesc->setProperty("role", QStringLiteral("muted"));
    _privateDesc->setWordWrap(true);
    texts->addWidget(_privateTitle);
    texts->addWidget(_privateDesc);
    _privateSwitch = new DunapToggleSwitch(privacy);
    _privateSwitch->setObjectName(QStringLiteral("edit_channel_private_switch"));
    // Toggling leads to setPrivate and refresh. refresh only sets the switch when the value
    // differs, and an equal setChecked emits nothing, so no loop forms.
    connect(_privateSwitch, &QAbstractButton::toggled, this, &EditChannelDialog::setPrivate);
    row->addWidget(_privacyIcon);
    row->addLayout(texts, 1);
    row->addWidget(_privateSwitch);
    column->addWidget(privacy);

    _rolesBox = new QWidget(page);
    _rolesBox->setObjectName(QStringLiteral("edit_channel_roles"));
    auto* roles = new QVBoxLayout(_rolesBox);
    roles->setContentsMargins(0, 4, 0, 0);
    roles->setSpacing(4);
    _roleColumn = fieldLabel(QStringLiteral("edit_channel_role_column"), _rolesBox);
    roles->addWidget(_roleColumn);
    _noRoles = new DunapLabel(_rolesBox);
    _noRoles->setObjectName(QStringLiteral("edit_channel_no_roles"));
    _noRoles->setProperty("role", QStringLiteral("muted"));
    _noRoles->setAlignment(Qt::AlignCenter);
    roles->addWidget(_noRoles);
    // A null server gives an empty list, which shows the "no roles" label and builds no rows.
    const QList<ServerRoleDto> roleList = _server ? _server->roles : QList<ServerRoleDto>();
    _noRoles->setVisible(roleList.isEmpty());
    for (const ServerRoleDto& role : roleList) {
        auto* line = new QWidget(_rolesBox);
        line->setObjectName(QStringLiteral("edit_channel_role_") + role.id);
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(8, 4, 8, 4);
        const QColor color = roleColor(role.color, true, DunapColors::accent());
        auto* dot = new DunapLabel(line);
        dot->setObjectName(QStringLiteral("role_dot"));
        dot->setFixedSize(10, 10);
        dot->setProperty("roleColor", color);
        dot->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 5px;").arg(DunapStyleSheet::css(color)));
        // Beside its dot on the start side in either direction, cut with an ellipsis.
        auto* name = new DunapElidedLabel(line);
        name->setObjectName(QStringLiteral("role_name"));
        name->setOutsideText(role.name);
        name->setStyleSheet(
            QStringLiteral("color: %1; font-weight: 600;").arg(DunapStyleSheet::css(color)));
        auto* view = new QCheckBox(line);
        view->setObjectName(QStringLiteral("role_view"));
        auto* write = new QCheckBox(line);
        write->setObjectName(QStringLiteral("role_write"));
        // Copied so that each row's lambdas keep their own role id.
        const QString id = role.id;
        // clicked fires only for user clicks, not for refresh's setChecked calls, so updating the
        // boxes never feeds back into setView or setWrite.
        connect(view, &QCheckBox::clicked, this, [this, id](bool on) { setView(id, on); });
        connect(write, &QCheckBox::clicked, this, [this, id](bool on) { setWrite(id, on); });
        lineRow->addWidget(dot);
        lineRow->addWidget(name, 1);
        lineRow->addWidget(view);
        lineRow->addWidget(write);
        roles->addWidget(line);
        // Kept so refresh can set each row's texts and check states.
        _roleRows << RoleRow{id, view, write};
    }
    column->addWidget(_rolesBox);
    column->addStretch(1);
    return page;
}

QCoro::Task<void> EditChannelDialog::show(AppScope& scope, QWidget* context,
                                          ServerChannelDto channel, int initialTab,
                                          ServerDetailPtr server) {
    QPointer<EditChannelDialog> dialog =
        new EditChannelDialog(scope, std::move(channel), initialTab, std::move(server), context);
    // Deletes itself on close, since no answer is read back. The task resolves on finished or on
    // destruction, whichever comes first.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    AsyncEvent closed;
    // As a connection context, the guard cuts both connections when this frame ends, so the
    // captured reference to closed cannot dangle.
    QObject guard;
    QObject::connect(dialog.data(), &QDialog::finished, &guard, [&closed] { closed.set(); });
    QObject::connect(dialog.data(), &QObject::destroyed, &guard, [&closed] { closed.set(); });
    dialog->open();
    co_await closed;
}

void EditChannelDialog::selectTab(int index) {
    _selectedTab = index;
    refresh();
}

void EditChannelDialog::setPrivate(bool isPrivate) {
    _isPrivate = isPrivate;
    refresh();
}

void EditChannelDialog::setView(const QString& roleId, bool ticked) {
    // Ticking view only adds a reader. Unticking it also drops write, since a writer must be a
    // reader.
    if (ticked) {
        addOnce(_readerRoleIds, roleId);
    } else {
        _readerRoleIds.removeAll(roleId);
        _writerRoleIds.removeAll(roleId);
    }
    refresh();
}

void EditChannelDialog::setWrite(const QString& roleId, bool ticked) {
    // Ticking write also adds view. Unticking write leaves view as it is: for role r, write on
    // then off leaves r a reader only.
    if (ticked) {
        addOnce(_readerRoleIds, roleId);
        addOnce(_writerRoleIds, roleId);
    } else {
        _writerRoleIds.removeAll(roleId);
    }
    refresh();
}

// Derives every widget from the members and current language, so it can be called after any
// change, including a language change.
void EditChannelDialog::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    _titleLabel->setText(l10n.t("channel.edit.title"));
    setWindowTitle(_titleLabel->text());
    _tabButtons[0]->setText(l10n.t("channel.edit.tabOverview"));
    _tabButtons[1]->setText(l10n.t("channel.edit.tabPermissions"));
    for (int i = 0; i < _tabButtons.size(); ++i)
        _tabButtons[i]->setChecked(i == (_selectedTab == overviewTab ? 0 : 1));
    setErrorText(_errorLine, _error.value_or(QString()));
    _pages->setCurrentIndex(_selectedTab == overviewTab ? 0 : 1);

    _nameLabel->setText(l10n.t("channel.edit.name"));
    _nameController->setPlaceholderText(l10n.t("channel.edit.namePlaceholder"));
    const bool rtl = l10n.isRtl();
    // 30 px on the start side, equal to the icon's 6 px margin plus its 24 px width.
    _nameController->setTextMargins(rtl ? 0 : 30, 0, rtl ? 30 : 0, 0);
    _topicLabel->setText(l10n.t("channel.edit.topic"));
    _topicController->setPlaceholderText(l10n.t("channel.edit.topicPlaceholder"));
    _copyIdButton->setToolTip(l10n.t("channel.menu.copyId"));
    _idLabel->setText(l10n.t("channel.edit.channelId").toUpper());
    _dangerTitle->setText(l10n.t("channel.edit.deleteTitle"));
    _dangerText->setText(l10n.t("channel.edit.deleteConfirm"));
    _deleteButton->setText(l10n.t("channel.edit.delete"));

    _privacyIcon->setText(DunapFonts::glyph(_isPrivate ? Glyph::lock : Glyph::globe));
    _privateTitle->setText(l10n.t("channel.perms.privateTitle"));
    _privateDesc->setText(l10n.t("channel.perms.privateDesc"));
    // Not blocked: the switch animates on its own toggled signal; an equal value is no change.
    if (_privateSwitch->isChecked() != _isPrivate) _privateSwitch->setChecked(_isPrivate);
    // Role rows are shown only for a private channel. The role lists are kept while public, so
    // switching back restores them.
    _rolesBox->setVisible(_isPrivate);
    _roleColumn->setText(l10n.t("channel.perms.roleColumn"));
    _noRoles->setText(l10n.t("channel.perms.noRoles"));
    // A voice channel labels the second box "speak" and any other type labels it "write".
    const QString writeLabel = _channel.type == ServerChannelType::voice
                                   ? l10n.t("channel.perms.speak")
                                   : l10n.t("channel.perms.write");
    for (const RoleRow& row : std::as_const(_roleRows)) {
        row.view->setText(l10n.t("channel.perms.view"));
        row.write->setText(writeLabel);
        row.view->setChecked(_readerRoleIds.contains(row.roleId));
        row.write->setChecked(_writerRoleIds.contains(row.roleId));
    }

    _cancel->setText(l10n.t("channel.edit.cancel"));
    // Cancel is disabled while saving, and the save button shows busy.
    _cancel->setEnabled(!_isSaving);
    _save->setLabel(l10n.t("channel.edit.save"));
    _save->setBusy(_isSaving);
}

void EditChannelDialog::_applySize() {
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    const QSize window = host ? host->size() : QSize(1000, 700);
    // The layout is compact when the host window is narrower than compactWidth; without a host, a
    // 1000 by 700 window is assumed.
    _compact = window.width() < compactWidth;
    const int sideRoom = _compact ? 12 : 32;
    const int verticalRoom = _compact ? 20 : 36;
    // Window width less twice the side room, clamped to 280..580. Non-compact at 1000 px gives
    // 936, which is cut to 580; with side room 12, a 300 px window gives 276, which is raised to
    // 280.
    frame()->setFixedWidth(qMax(280, qMin(580, window.width() - 2 * sideRoom)));
    const int maxHeight =
        qMin(static_cast<int>(window.height() * 0.88), window.height() - 2 * verticalRoom);
    frame()->setMaximumHeight(maxHeight);
    // The tab's content scrolls inside what is left by the header, the tabs, the error line
    // and the footer, measured as they are laid out (their heights change with the language).
    const int scrollHint = _scroll->sizeHint()
                               .expandedTo(_scroll->minimumSize())
                               .boundedTo(_scroll->maximumSize())
                               .height();
    // Whatever the frame's layout wants beyond the scroll area is the fixed chrome around it.
    const int chrome = frame()->layout()->sizeHint().height() - scrollHint;
    const int contentHeight = _pages->currentWidget()->sizeHint().height();
    // Shows the whole page if it fits, otherwise what is left under the cap, and never less than
    // 80. For example, maxHeight 616, chrome 250 and content 500 give min(500, 366) = 366.
    _scroll->setMinimumHeight(qMax(80, qMin(contentHeight, maxHeight - chrome)));
}

bool EditChannelDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only resizes of the host window matter. The event is always passed on to the base, so
    // nothing is swallowed.
    if (event->type() == QEvent::Resize && parentWidget() && watched == parentWidget()->window()) {
        _applySize();
        // Re-centres over the parent only once the dialog is visible.
        if (isVisible()) centreOnParent();
    }
    return DunapDialog::eventFilter(watched, event);
}

void EditChannelDialog::showEvent(QShowEvent* event) {
    // Sizes before showing, since the page or texts may have changed since construction.
    _applySize();
    DunapDialog::showEvent(event);
}

bool EditChannelDialog::_permissionsChanged() const {
    // Compares as sets, so reordering roles alone is not a change and sends no permission request.
    return _isPrivate != !_initial.isPublic || !sameSet(_readerRoleIds, _initial.readerRoleIds) ||
           !sameSet(_writerRoleIds, _initial.writerRoleIds);
}

void EditChannelDialog::_copyId() {
    QGuiApplication::clipboard()->setText(_channel.id);
    // Confirms the copy with a one-second note over this dialog.
    DunapFloatingNote::show(this, _scope.appLocalizations().t("channel.menu.channelIdCopied"),
                            std::chrono::seconds(1));
}

QCoro::Task<void> EditChannelDialog::_handleSave() {
    const QString name = _nameController->text().trimmed();
    // An empty or all-space name does nothing; a second save while one is pending is also dropped.
    if (name.isEmpty() || _isSaving) co_return;
    _isSaving = true;
    _error.reset();
    // Shows the busy save button, the disabled Cancel and the cleared error before the request.
    refresh();
    const QString topic = _topicController->toPlainText().trimmed();
    // Taken now: the permission request still goes out if the dialog closes meanwhile.
    const bool sendPermissions = _permissionsChanged();
    const bool isPublic = !_isPrivate;
    const QStringList readers = _readerRoleIds;
    const QStringList writers = _writerRoleIds;
    const QString channelId = _channel.id;
    QPointer<EditChannelDialog> self(this);
    // The note's anchor is taken before awaiting, so the success note can appear after this dialog
    // closes.
    QPointer<QWidget> host = noteAnchor(parentWidget());
    ServerProvider& servers = _scope.serverProvider();
    const AppLocalizations& l10n = _scope.appLocalizations();

    auto update = servers.updateChannel(
        channelId, name, topic.isEmpty() ? std::nullopt : std::optional<QString>(topic));
    bool ok = co_await std::move(update);
    QString fallback = QStringLiteral("Failed to update channel");
    // Permissions are sent only after the name and topic update succeeded and only if they
    // changed. The fallback then names that step, so a failure message says which request failed.
    if (ok && sendPermissions) {
        auto permissions = servers.setChannelPermissions(channelId, isPublic, readers, writers);
        ok = co_await std::move(permissions);
        fallback = QStringLiteral("Failed to update channel permissions");
    }
    // A dialog destroyed or hidden during either await is left untouched.
    if (!self || !self->isVisible()) co_return;
    if (ok) {
        accept();
        if (host)
            DunapFloatingNote::show(
                host,
                l10n.t("channel.menu.updateChannelSuccess",
                       {{QStringLiteral("0"), OutsideText::isolatedChannel(name)}}),
                std::chrono::seconds(2), DunapFloatingNote::Kind::success);
        co_return;
    }
    _isSaving = false;
    const auto& error = servers.error();
    // An absent or empty provider error falls back to the step's message; otherwise the provider's
    // text is translated.
    _error = error && !error->isEmpty() ? l10n.translateError(*error) : fallback;
    refresh();
    // Re-measured because the error line now takes room from the scroll area.
    _applySize();
}

QCoro::Task<void> EditChannelDialog::_confirmDelete() {
    QPointer<EditChannelDialog> self(this);
    // Opens the confirmation over this dialog and waits for it.
    auto ask = DeleteChannelConfirmDialog::show(_scope, this, _channel);
    const std::optional<bool> deleted = co_await std::move(ask);
    // Closes only when the channel was deleted and this dialog is still open. Cancel (false) or
    // another dismissal (nullopt) keeps the editor open.
    if (deleted.value_or(false) && self && self->isVisible()) accept();
}
