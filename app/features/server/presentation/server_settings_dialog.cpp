/*
 * A dialog that edits one server, with four tabs: overview, channels, members and invites. One
 * stacked page inside a scroll area is moved between a wide chrome, which has a side column, and a
 * compact chrome, which has a chip row, depending on the host window's width. refresh redraws
 * everything from the shared server detail and the dialog's own state. It runs when the language
 * or the server provider changes, when a tab is chosen, and around saves and uploads. The overview
 * tab uploads an icon first and keeps the returned file id in _iconUrl until a save sends it with
 * the name and description. Deletion goes through a confirmation dialog that only the owner can
 * reach.
 */
#include "features/server/presentation/server_settings_dialog.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/services/qt_open_file_picker.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/errors.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_image.h"
#include "core/widgets/dunap_spinner.h"
#include "features/server/presentation/server_dialog_parts.h"
#include "features/server/presentation/server_provider.h"
#include "features/settings/presentation/settings_tab_button.h"
#include "features/user/data/user_api.h"

using namespace ServerDialogParts;

namespace {
// Indexed by the tab constants, so its order has to follow them.
constexpr char32_t tabGlyphs[] = {Glyph::info, Glyph::forum, Glyph::group, Glyph::link};
const QString imageFilter = QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp)");

// Two of these are made, one for each chrome. refresh sets their text and shows them only to the
// owner.
QPushButton* deleteServerButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("server_settings_delete_server"));
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; "
                       "border-radius: 8px; padding: 8px 10px; font-weight: 600; } "
                       "QPushButton:hover { background: rgba(239, 68, 68, 30); }")
            .arg(DunapStyleSheet::css(DunapColors::error())));
    return button;
}

// The icon box answers a press like a button.
class PressFilter : public QObject {
  public:
    // Owned by its parent, the icon box, so it is destroyed along with the box.
    PressFilter(QObject* parent, std::function<void()> onPress)
        : QObject(parent), _onPress(std::move(onPress)) {}

  protected:
    // A left-button release runs the callback and is consumed. Every other event passes on to the
    // box.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            _onPress();
            return true;
        }
        return false;
    }

  private:
    std::function<void()> _onPress;
};
// Asks before the server is deleted. Its red button sends the deletion; it and the settings
// close only once that succeeded, and a failure is shown as a note.
class DeleteServerConfirm : public DunapDialog {
  public:
    // The settings dialog is its parent. It is also held through a QPointer, so its destruction
    // while the request runs can be detected.
    DeleteServerConfirm(AppScope& scope, QString serverId, DunapDialog* settings)
        : DunapDialog(settings), _scope(scope), _serverId(std::move(serverId)), _settings(settings) {
        setObjectName(QStringLiteral("delete_server_confirm"));
        const AppLocalizations& l10n = scope.appLocalizations();
        setTitle(l10n.t("server.deleteServer"));
        auto* text = new QLabel(l10n.t("server.deleteServerConfirm"), frame());
        text->setProperty("role", QStringLiteral("dialogContent"));
        text->setWordWrap(true);
        text->setMinimumWidth(320);
        text->setMaximumWidth(420);
        contentLayout()->addWidget(text);
        _cancel = addButton(l10n.t("common.cancel"), ButtonVariant::text,
                            QStringLiteral("delete_server_cancel"));
        _yes = new BusyButton(QStringLiteral("delete_server_yes"), frame());
        _yes->setProperty("variant", QStringLiteral("danger"));
        _yes->spinner()->setColor(Qt::white);
        _yes->setLabel(l10n.t("common.delete"));
        actionsLayout()->addWidget(_yes);
        connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
        // startDetached runs the deletion without the slot waiting for it.
        connect(_yes, &QPushButton::clicked, this, [this] { startDetached(_delete()); });
    }

  private:
    // The busy check ignores repeated clicks. Turning off Cancel and barrier dismissal keeps the
    // dialog from closing by those routes while the request is out.
    QCoro::Task<void> _delete() {
        if (_yes->isBusy()) co_return;
        _yes->setBusy(true);
        _cancel->setEnabled(false);
        setBarrierDismissible(false);
        // Both dialogs can be destroyed during the await, because each closes with
        // WA_DeleteOnClose. Guarded pointers are therefore taken beforehand and checked
        // afterwards.
        QPointer<DeleteServerConfirm> self(this);
        ServerProvider& servers = _scope.serverProvider();
        const AppLocalizations& l10n = _scope.appLocalizations();
        QPointer<DunapDialog> settings = _settings;
        auto deletion = servers.deleteServer(_serverId);
        const bool ok = co_await std::move(deletion);
        // On success the confirmation closes first, then the settings dialog, each only if it
        // still exists.
        if (ok) {
            if (self) self->accept();
            if (settings) settings->accept();
            co_return;
        }
        // A closed or destroyed confirmation is left alone. Only a visible one gets its buttons
        // back and shows the note.
        if (!self || !self->isVisible()) co_return;
        _yes->setBusy(false);
        _cancel->setEnabled(true);
        setBarrierDismissible(true);
        // A missing or empty provider error falls back to the generic localized message.
        const auto& error = servers.error();
        DunapFloatingNote::show(this, error && !error->isEmpty() ? l10n.translateError(*error)
                                                                 : l10n.t("server.delete.failed"),
                                std::chrono::seconds(3), DunapFloatingNote::Kind::error);
    }

    AppScope& _scope;
    QString _serverId;
    QPointer<DunapDialog> _settings;
    QPushButton* _cancel;
    BusyButton* _yes;
};
}  // namespace

// _iconUrl is the dialog's working copy of the icon. It changes on upload or removal and reaches
// the server only when saved. _picker defaults to a QtOpenFilePicker, which setFilePicker can
// replace.
ServerSettingsDialog::ServerSettingsDialog(AppScope& scope, ServerDetailPtr server,
                                           QWidget* parent)
    : DunapDialog(parent),
      _scope(scope),
      _server(std::move(server)),
      _picker(std::make_shared<QtOpenFilePicker>()),
      _iconUrl(_server->server.iconUrl) {
    setObjectName(QStringLiteral("ServerSettingsDialog"));
    // Zero margins and spacing let each chrome fill the frame edge to edge.
    frame()->layout()->setContentsMargins(0, 0, 0, 0);
    frame()->layout()->setSpacing(0);
    // This has to run before the name and description are filled in, because it creates their
    // editors.
    _buildFrame();
    // The editors are filled only here. refresh never writes to them, so typed text survives later
    // provider changes.
    _nameController->setText(_server->server.name);
    _descController->setPlainText(_server->server.description.value_or(QString()));
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &ServerSettingsDialog::refresh);
    // Changes the provider makes to the shared detail, such as a new name or a new owner flag, are
    // picked up by redrawing.
    connect(&_scope.serverProvider(), &ServerProvider::changed, this,
            &ServerSettingsDialog::refresh);
    // Watching the host window's resizes lets eventFilter switch between the wide and compact
    // layouts.
    if (QWidget* host = parentWidget()) host->window()->installEventFilter(this);
    // The first refresh also applies the first layout and sets the frame size.
    refresh();
    // Loaded at once, whichever tab is shown.
    startDetached(_loadInviteLinks());
}

ServerSettingsDialog::~ServerSettingsDialog() = default;

// The dialog deletes itself on close, so the returned pointer is only valid until then.
// QDialog::open shows it window-modal and returns at once.
ServerSettingsDialog* ServerSettingsDialog::open(AppScope& scope, ServerDetailPtr server,
                                                 QWidget* parent) {
    auto* dialog = new ServerSettingsDialog(scope, std::move(server), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->QDialog::open();
    return dialog;
}

// A coroutine already picking keeps its own copy of the old picker, so replacing it here does not
// pull it out from under that pick.
void ServerSettingsDialog::setFilePicker(std::shared_ptr<OpenFilePicker> picker) {
    _picker = std::move(picker);
}

void ServerSettingsDialog::_buildFrame() {
    _pages = new QStackedWidget;
    _pages->setObjectName(QStringLiteral("server_settings_pages"));
    // The order must follow the tab constants, because selectTab, tabContent and the stacked pages
    // all index by them. Only the overview is built here. The other three start empty and are
    // filled by their _build*Tab methods, which refresh calls again each time.
    _tabs = {_buildOverviewTab(), new QWidget, new QWidget, new QWidget};
    _tabs[channelsTab]->setObjectName(QStringLiteral("server_settings_channels"));
    _tabs[membersTab]->setObjectName(QStringLiteral("server_settings_members"));
    _tabs[invitesTab]->setObjectName(QStringLiteral("server_settings_invites"));
    for (QWidget* tab : std::as_const(_tabs)) _pages->addWidget(tab);
    _buildChannelsTab();
    _buildMembersTab();
    _buildInvitesTab();
    // It has no parent yet; _applyLayout puts it into the wide or compact content slot.
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("server_settings_content"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(_pages);
    _scroll->setStyleSheet(
        QStringLiteral("QScrollArea, #server_settings_pages { background: transparent; }"));

    // Wide: a side column with the server's name, the tabs and the deletion.
    _wideChrome = new QWidget(frame());
    _wideChrome->setObjectName(QStringLiteral("server_settings_wide_layout"));
    auto* wideRow = new QHBoxLayout(_wideChrome);
    wideRow->setContentsMargins(0, 0, 0, 0);
    wideRow->setSpacing(0);
    _sideColumn = new QWidget(_wideChrome);
    _sideColumn->setObjectName(QStringLiteral("server_settings_side_column"));
    _sideColumn->setFixedWidth(180);
    _sideColumn->setAttribute(Qt::WA_StyledBackground);
    auto* side = new QVBoxLayout(_sideColumn);
    side->setContentsMargins(12, 20, 12, 14);
    side->setSpacing(4);
    _sideName = new ElidedLabel(_sideColumn);
    _sideName->setObjectName(QStringLiteral("server_settings_side_name"));
    _sideName->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    side->addWidget(_sideName);
    side->addSpacing(10);
    // Each row selects its own index when clicked. The rows are kept in _tabRows so refresh can
    // set their titles and selection.
    for (int index : {overviewTab, channelsTab, membersTab, invitesTab}) {
        auto* row = new SettingsTabButton(index, tabGlyphs[index], SettingsTabButton::Style::row,
                                          _sideColumn);
        row->setObjectName(QStringLiteral("server_settings_tab_%1").arg(index));
        connect(row, &QAbstractButton::clicked, this, [this, index] { selectTab(index); });
        side->addWidget(row);
        _tabRows << row;
    }
    side->addStretch(1);
    _deleteServerButtons << deleteServerButton(_sideColumn);
    side->addWidget(_deleteServerButtons.last(), 0, Qt::AlignLeading);
    wideRow->addWidget(_sideColumn);

    auto* main = new QWidget(_wideChrome);
    auto* mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 12, 12);
    _headerTitle = new QLabel(main);
    _headerTitle->setObjectName(QStringLiteral("server_settings_header_title"));
    _headerTitle->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    header->addWidget(_headerTitle, 1);
    QPushButton* wideClose = closeButton(QStringLiteral("server_settings_close"), main);
    connect(wideClose, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(wideClose);
    mainColumn->addLayout(header);
    mainColumn->addWidget(divider(main));
    // This empty slot receives the scroll area while the wide layout is active.
    _contentSlotWide = new QWidget(main);
    auto* wideSlot = new QVBoxLayout(_contentSlotWide);
    wideSlot->setContentsMargins(0, 0, 0, 0);
    mainColumn->addWidget(_contentSlotWide, 1);
    wideRow->addWidget(main, 1);

    // Compact: a header, a scrolling row of chips, the content, the deletion at the bottom.
    _compactChrome = new QWidget(frame());
    _compactChrome->setObjectName(QStringLiteral("server_settings_compact_layout"));
    auto* compactColumn = new QVBoxLayout(_compactChrome);
    compactColumn->setContentsMargins(0, 0, 0, 0);
    compactColumn->setSpacing(0);
    auto* compactHeader = new QHBoxLayout;
    compactHeader->setContentsMargins(18, 14, 12, 8);
    _compactTitle = new ElidedLabel(_compactChrome);
    _compactTitle->setObjectName(QStringLiteral("server_settings_compact_title"));
    _compactTitle->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    compactHeader->addWidget(_compactTitle, 1);
    QPushButton* compactClose = closeButton(QStringLiteral("server_settings_close"), _compactChrome);
    connect(compactClose, &QPushButton::clicked, this, &QDialog::reject);
    compactHeader->addWidget(compactClose);
    compactColumn->addLayout(compactHeader);
    auto* chipScroll = new QScrollArea(_compactChrome);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setWidgetResizable(true);
    // With vertical scrolling off and a fixed height, the chips only scroll sideways when they do
    // not fit the width.
    chipScroll->setFixedHeight(44);
    chipScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* chips = new QWidget;
    chips->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(14, 2, 14, 6);
    chipRow->setSpacing(8);
    for (int index : {overviewTab, channelsTab, membersTab, invitesTab}) {
        auto* chip = new SettingsTabButton(index, tabGlyphs[index],
                                           SettingsTabButton::Style::chip, chips);
        chip->setObjectName(QStringLiteral("server_settings_chip_%1").arg(index));
        connect(chip, &QAbstractButton::clicked, this, [this, index] { selectTab(index); });
        chipRow->addWidget(chip);
        _tabChips << chip;
    }
    chipRow->addStretch(1);
    chipScroll->setWidget(chips);
    compactColumn->addWidget(chipScroll);
    compactColumn->addWidget(divider(_compactChrome));
    _contentSlotCompact = new QWidget(_compactChrome);
    auto* compactSlot = new QVBoxLayout(_contentSlotCompact);
    compactSlot->setContentsMargins(0, 0, 0, 0);
    compactColumn->addWidget(_contentSlotCompact, 1);
    _deleteServerButtons << deleteServerButton(_compactChrome);
    compactColumn->addWidget(_deleteServerButtons.last());

    // Both chromes sit in the frame. _applyLayout keeps exactly one of them visible.
    frame()->layout()->addWidget(_wideChrome);
    frame()->layout()->addWidget(_compactChrome);
    // Both delete buttons open the same confirmation.
    for (QPushButton* button : std::as_const(_deleteServerButtons))
        connect(button, &QPushButton::clicked, this,
                &ServerSettingsDialog::_confirmDeleteServer);
}

QWidget* ServerSettingsDialog::_buildOverviewTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("server_settings_overview"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);

    auto* iconRow = new QHBoxLayout;
    iconRow->setSpacing(16);
    // Three 72×72 layers are stacked in the box: the image, the initial letter and a dark veil
    // with a spinner. _refreshOverview shows the image or the initial, shows the veil only during
    // an upload, and raises it above the other two.
    _iconBox = new QWidget(page);
    _iconBox->setObjectName(QStringLiteral("server_settings_icon_box"));
    _iconBox->setFixedSize(72, 72);
    _iconBox->setCursor(Qt::PointingHandCursor);
    _iconBox->setAttribute(Qt::WA_StyledBackground);
    _iconBox->setStyleSheet(QStringLiteral("#server_settings_icon_box { background: %1; "
                                           "border-radius: 18px; }")
                                .arg(DunapStyleSheet::css(DunapColors::raised())));
    _iconImage = new DunapImage(_iconBox);
    _iconImage->setObjectName(QStringLiteral("server_settings_icon"));
    _iconImage->setBoxSize(72, 72);
    _iconImage->setBorderRadius(18);
    _iconImage->setGeometry(0, 0, 72, 72);
    _iconInitial = new QLabel(_iconBox);
    _iconInitial->setObjectName(QStringLiteral("server_settings_icon_initial"));
    _iconInitial->setAlignment(Qt::AlignCenter);
    _iconInitial->setGeometry(0, 0, 72, 72);
    _iconInitial->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: 700; color: %1;")
                                    .arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    _iconVeil = new QWidget(_iconBox);
    _iconVeil->setObjectName(QStringLiteral("server_settings_icon_veil"));
    _iconVeil->setGeometry(0, 0, 72, 72);
    _iconVeil->setAttribute(Qt::WA_StyledBackground);
    _iconVeil->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 140); border-radius: 18px;"));
    auto* veilColumn = new QVBoxLayout(_iconVeil);
    auto* veilSpinner = new DunapSpinner(24, 3, _iconVeil);
    veilSpinner->setColor(Qt::white);
    veilColumn->addWidget(veilSpinner, 0, Qt::AlignCenter);
    _iconVeil->hide();
    // Presses during an upload are ignored. The coroutine checks the same flag again.
    _iconBox->installEventFilter(new PressFilter(_iconBox, [this] {
        if (!_isUploadingIcon) startDetached(_pickAndUploadServerIcon());
    }));
    auto* iconSide = new QVBoxLayout;
    iconSide->setSpacing(6);
    _iconLabel = fieldLabel(QStringLiteral("server_settings_icon_label"), page);
    _uploadButton = new QPushButton(page);
    _uploadButton->setObjectName(QStringLiteral("server_settings_upload_icon"));
    _uploadButton->setAutoDefault(false);
    _uploadButton->setCursor(Qt::PointingHandCursor);
    connect(_uploadButton, &QPushButton::clicked, this,
            [this] { startDetached(_pickAndUploadServerIcon()); });
    _removeIconButton = new QPushButton(page);
    _removeIconButton->setObjectName(QStringLiteral("server_settings_remove_icon"));
    _removeIconButton->setProperty("variant", QStringLiteral("text"));
    _removeIconButton->setAutoDefault(false);
    _removeIconButton->setStyleSheet(QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::error())));
    // An empty string, not an absent value, is stored, so the next save sends it. _refreshOverview
    // treats a blank URL as no icon and shows the initial.
    connect(_removeIconButton, &QPushButton::clicked, this, [this] {
        _iconUrl = QString();
        refresh();
    });
    auto* iconButtons = new QHBoxLayout;
    iconButtons->addWidget(_uploadButton);
    iconButtons->addWidget(_removeIconButton);
    iconButtons->addStretch(1);
    iconSide->addWidget(_iconLabel);
    iconSide->addLayout(iconButtons);
    iconRow->addWidget(_iconBox);
    iconRow->addLayout(iconSide, 1);
    column->addLayout(iconRow);
    column->addSpacing(8);

    _nameLabel = fieldLabel(QStringLiteral("server_settings_name_label"), page);
    _nameController = new QLineEdit(page);
    _nameController->setObjectName(QStringLiteral("server_settings_name"));
    _descLabel = fieldLabel(QStringLiteral("server_settings_description_label"), page);
    _descController = new QPlainTextEdit(page);
    _descController->setObjectName(QStringLiteral("server_settings_description"));
    _descController->setTabChangesFocus(true);
    // The editor is sized to three text lines plus 18 px of padding.
    _descController->setFixedHeight(_descController->fontMetrics().lineSpacing() * 3 + 18);
    _saveErrorLine = errorLine(QStringLiteral("server_settings_save_error"), page);
    _saveButton = new BusyButton(QStringLiteral("server_settings_save"), page);
    connect(_saveButton, &QPushButton::clicked, this, [this] { startDetached(_saveOverview()); });
    column->addWidget(_nameLabel);
    column->addWidget(_nameController);
    column->addWidget(_descLabel);
    column->addWidget(_descController);
    column->addWidget(_saveErrorLine);
    column->addWidget(_saveButton, 0, Qt::AlignTrailing);
    column->addStretch(1);
    return page;
}

QWidget* ServerSettingsDialog::tabContent(int index) const {
    // Any index outside the four tabs gives null.
    return index >= 0 && index < _tabs.size() ? _tabs[index] : nullptr;
}

void ServerSettingsDialog::selectTab(int index) {
    // Any index is accepted. refresh hides the pages for an unknown one.
    _selectedTab = index;
    refresh();
}

QString ServerSettingsDialog::_tabTitle(int index) const {
    const AppLocalizations& l10n = _scope.appLocalizations();
    switch (index) {
        case overviewTab:
            return l10n.t("server.settings.overview");
        case channelsTab:
            return l10n.t("server.settings.channels");
        case membersTab:
            return l10n.t("server.settings.members");
        case invitesTab:
            return l10n.t("server.settings.invites");
        // An unknown index gets an empty title, which leaves the header blank.
        default:
            return QString();
    }
}

void ServerSettingsDialog::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    const bool rtl = l10n.isRtl();
    // The side column rounds its leading corners: the left ones in left-to-right languages and the
    // right ones in right-to-left languages.
    _sideColumn->setStyleSheet(QStringLiteral("#server_settings_side_column { background: %1; "
                                              "border-top-%2-radius: 16px; "
                                              "border-bottom-%2-radius: 16px; }")
                                   .arg(DunapStyleSheet::css(DunapColors::surface()),
                                        rtl ? QStringLiteral("right") : QStringLiteral("left")));
    setWindowTitle(l10n.t("server.settings.title"));
    _applyLayout();
    const QString title = _tabTitle(_selectedTab);
    static_cast<ElidedLabel*>(_sideName)->setFullText(_server->server.name);
    _headerTitle->setText(title);
    // For example, "Dunes — Members", cut short by the label when it does not fit.
    static_cast<ElidedLabel*>(_compactTitle)->setFullText(_server->server.name + QStringLiteral(" — ") + title);
    for (const auto& list : {_tabRows, _tabChips}) {
        for (SettingsTabButton* button : list) {
            button->setText(_tabTitle(button->index()));
            button->setSelected(button->index() == _selectedTab);
            button->updateGeometry();
        }
    }
    for (QPushButton* button : std::as_const(_deleteServerButtons)) {
        button->setText(l10n.t("server.deleteServer"));
        // Only the owner sees either delete button.
        button->setVisible(_server->permissions.isOwner);
    }
    // The pages are hidden rather than switched, so an out-of-range tab leaves the content area
    // empty.
    if (_selectedTab >= 0 && _selectedTab < _tabs.size()) {
        _pages->setCurrentIndex(_selectedTab);
        _pages->show();
    } else {
        _pages->hide();  // an unknown tab shows an empty box
    }
    // Every refresh redraws the overview and rebuilds the other three tabs.
    _refreshOverview();
    _buildChannelsTab();
    _buildMembersTab();
    _buildInvitesTab();
}

void ServerSettingsDialog::_refreshOverview() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    // A URL of only spaces counts as no icon.
    const bool hasIcon = _iconUrl && !_iconUrl->trimmed().isEmpty();
    _iconImage->setVisible(hasIcon);
    if (hasIcon) _iconImage->setSource(std::nullopt, _iconUrl);
    const QString typed = _nameController->text().trimmed();
    // The typed name takes precedence over the stored one. For example, "  dunes" gives "D". An
    // empty name on both sides gives "S". The letter only changes when refresh runs.
    const QString basis = !typed.isEmpty() ? typed : _server->server.name;
    _iconInitial->setText(basis.isEmpty() ? QStringLiteral("S") : basis.left(1).toUpper());
    _iconInitial->setVisible(!hasIcon);
    _iconVeil->setVisible(_isUploadingIcon);
    _iconVeil->raise();
    _iconLabel->setText(l10n.t("server.create.icon"));
    _uploadButton->setText(hasIcon ? l10n.t("server.create.changeIcon")
                                   : l10n.t("server.create.uploadIcon"));
    // The upload and remove buttons are disabled while an upload is running.
    _uploadButton->setEnabled(!_isUploadingIcon);
    _removeIconButton->setText(l10n.t("server.create.removeIcon"));
    _removeIconButton->setVisible(hasIcon);
    _removeIconButton->setEnabled(!_isUploadingIcon);
    _nameLabel->setText(l10n.t("server.serverName"));
    _descLabel->setText(l10n.t("server.description"));
    setErrorText(_saveErrorLine, _saveError.value_or(QString()));
    _saveButton->setLabel(l10n.t("common.save"));
    _saveButton->setBusy(_isSaving);
}

void ServerSettingsDialog::_applyLayout() {
    // With no parent, a 1024×720 window is assumed.
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    const QSize window = host ? host->size() : QSize(1024, 720);
    const bool wide = window.width() >= wideLayoutWidth;
    // The scroll area is moved only on the first call or when the mode flips. addWidget reparents
    // it into the chosen slot.
    if (!_layoutApplied || wide != _wide) {
        _wide = wide;
        _layoutApplied = true;
        QWidget* slot = wide ? _contentSlotWide : _contentSlotCompact;
        slot->layout()->addWidget(_scroll);
        _wideChrome->setVisible(wide);
        _compactChrome->setVisible(!wide);
    }
    // Wide takes at most 720×560 with 48 px of margin; a 1280×800 window gives 720×560. Compact
    // takes the width minus 24 and the smaller of 90% of the height or the height minus 48;
    // 400×700 gives 376×630. Neither side goes below 200.
    QSize size;
    if (wide)
        size = QSize(std::min(720, window.width() - 48), std::min(560, window.height() - 48));
    else
        size = QSize(window.width() - 24, std::min(int(window.height() * 0.9), window.height() - 48));
    frame()->setFixedSize(size.expandedTo(QSize(200, 200)));
    if (isVisible()) centreOnParent();
}

bool ServerSettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only resizes of the host window matter here. Every event still reaches the base filter.
    if (event->type() == QEvent::Resize && parentWidget() && watched == parentWidget()->window())
        _applyLayout();
    return DunapDialog::eventFilter(watched, event);
}

// The picker and the API are taken before the first await. stillOpen treats a destroyed or hidden
// dialog as gone, and in that case the result is dropped quietly.
QCoro::Task<void> ServerSettingsDialog::_pickAndUploadServerIcon() {
    if (_isUploadingIcon) co_return;
    QPointer<ServerSettingsDialog> self(this);
    std::shared_ptr<OpenFilePicker> picker = _picker;
    UserApi& api = _scope.userApi();
    const auto stillOpen = [&self] { return self && self->isVisible(); };
    // Choosing and reading the file can fail too; every failure ends as the note below.
    try {
        auto pick = picker->pickFile(this, imageFilter);
        const std::optional<QString> path = co_await std::move(pick);
        // A cancelled pick returns without any message.
        if (!path || !stillOpen()) co_return;
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) throw AppException(file.errorString());
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) throw AppException(file.errorString());
        // The veil and the disabled buttons start only once the file has been read, not while the
        // picker is open.
        _isUploadingIcon = true;
        refresh();
        auto upload = api.uploadAvatar(bytes, QFileInfo(*path).fileName());
        const QString fileId = co_await std::move(upload);
        if (!stillOpen()) co_return;
        // Until a save is made, the server keeps its old icon.
        _iconUrl = fileId;  // sent by the next save
        _isUploadingIcon = false;
        refresh();
    } catch (...) {
        // The exception text is read inside the handler, before the dialog is checked.
        const QString failure = currentExceptionText();
        if (!stillOpen()) co_return;
        _isUploadingIcon = false;
        refresh();
        DunapFloatingNote::show(this, QStringLiteral("Error uploading server icon: ") + failure,
                                std::chrono::seconds(4), DunapFloatingNote::Kind::error);
    }
}

QCoro::Task<void> ServerSettingsDialog::_saveOverview() {
    // Repeated clicks while a save is running are ignored. Clearing the old error and redrawing
    // shows the busy button at once.
    if (_isSaving) co_return;
    _isSaving = true;
    _saveError.reset();
    refresh();
    QPointer<ServerSettingsDialog> self(this);
    ServerProvider& servers = _scope.serverProvider();
    const AppLocalizations& l10n = _scope.appLocalizations();
    // The name and description are trimmed. A blank description is sent as no value. _iconUrl goes
    // as it stands: no value if never touched and the server had none, an empty string if removed,
    // or the uploaded file id.
    const QString description = _descController->toPlainText().trimmed();
    auto update = servers.updateServer(
        _server->server.id, _nameController->text().trimmed(),
        description.isEmpty() ? std::nullopt : std::optional<QString>(description), _iconUrl);
    const bool ok = co_await std::move(update);
    // If the dialog was closed during the request, no member is touched afterwards.
    if (!self || !self->isVisible()) co_return;
    _isSaving = false;
    if (ok) {
        // Accepting closes the dialog, and open() made it delete itself on close.
        accept();
        co_return;
    }
    const auto& error = servers.error();
    // A missing or empty provider error falls back to a fixed English message, which the next
    // refresh shows.
    _saveError = error && !error->isEmpty() ? l10n.translateError(*error)
                                            : QStringLiteral("Failed to update server");
    refresh();
}

void ServerSettingsDialog::_confirmDeleteServer() {
    // The confirmation is a child of this dialog and deletes itself on close.
    auto* confirm = new DeleteServerConfirm(_scope, _server->server.id, this);
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    confirm->open();
}
