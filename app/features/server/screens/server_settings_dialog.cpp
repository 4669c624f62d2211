/*
 * Edits one server in a tabbed settings dialog. The overview tab holds the icon, name and
 * description and saves them with updateServer. The channels, members and invites pages are
 * created empty here and filled by their own builders after the frame exists. Language and
 * provider changes only request a deferred refresh through _refreshLater; refresh redraws the
 * chrome and only the selected tab. An uploaded icon's file id is kept in _iconUrl and sent only
 * by the next save, just as "remove" only clears it locally. Deletion goes through
 * DeleteServerConfirm, which closes itself and this dialog once the provider reports success.
 */
#include "features/server/screens/server_settings_dialog.h"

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
#include "core/utils/bounded_file_read.h"
#include "core/utils/errors.h"
#include "core/utils/file_helper.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_image.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/settings_tab_button.h"
#include "features/server/state/server_provider.h"
#include "features/user/data/user_api.h"

using namespace DialogParts;

namespace {
// Indexed by the tab constants, so its order has to follow their values.
constexpr char32_t tabGlyphs[] = {Glyph::info, Glyph::forum, Glyph::group, Glyph::link};
// Filter handed to the file picker for the server icon.
constexpr QLatin1StringView imageFilter("Images (*.png *.jpg *.jpeg *.gif *.webp)");

// Not auto-default, so pressing Enter elsewhere in the dialog does not set off a deletion. Its
// text is set and its visibility decided in refresh.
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
    PressFilter(QObject* parent, std::function<void()> onPress)
        : QObject(parent), _onPress(std::move(onPress)) {}

  protected:
    // Consumes only left-button releases and runs the callback on them. Presses and every other
    // event pass on untouched.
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
    // Parented to the settings dialog. That dialog is also kept through a QPointer so it can be
    // closed later if it still exists.
    DeleteServerConfirm(AppScope& scope, QString serverId, DunapDialog* settings)
        : DunapDialog(settings),
          _scope(scope),
          _serverId(std::move(serverId)),
          _settings(settings) {
        setObjectName(QStringLiteral("delete_server_confirm"));
        const AppLocalizations& l10n = scope.appLocalizations();
        setTitle(l10n.t("server.deleteServer"));
        auto* text = new DunapLabel(l10n.t("server.deleteServerConfirm"), frame());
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
        connect(_yes, &QPushButton::clicked, this, [this] { startDetached(_delete()); });
    }

  private:
    // While the request runs, the button shows busy, cancel is disabled and the dialog cannot be
    // dismissed from outside. A second click while busy is ignored.
    QCoro::Task<void> _delete() {
        if (_yes->isBusy()) co_return;
        _yes->setBusy(true);
        _cancel->setEnabled(false);
        setBarrierDismissible(false);
        QPointer<DeleteServerConfirm> self(this);
        ServerProvider& servers = _scope.serverProvider();
        const AppLocalizations& l10n = _scope.appLocalizations();
        // Copied into locals before the await, since this object may be destroyed while waiting
        // and its members could no longer be read.
        QPointer<DunapDialog> settings = _settings;
        auto deletion = servers.deleteServer(_serverId);
        const bool ok = co_await std::move(deletion);
        // On success each dialog is closed only if it still exists. The settings dialog is
        // accepted even if this confirm is already gone.
        if (ok) {
            if (self) self->accept();
            if (settings) settings->accept();
            co_return;
        }
        // On failure the controls are restored and a note shows the provider's error, or a generic
        // text when the error is empty.
        if (!self || !self->isVisible()) co_return;
        _yes->setBusy(false);
        _cancel->setEnabled(true);
        setBarrierDismissible(true);
        const auto& error = servers.error();
        DunapFloatingNote::show(this,
                                error && !error->isEmpty() ? l10n.translateError(*error)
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

// `server` must not be null, as the initializer already reads its icon url. _iconUrl starts as the
// server's stored icon and is what the next save sends.
ServerSettingsDialog::ServerSettingsDialog(AppScope& scope, ServerDetailPtr server, QWidget* parent)
    : TabbedSettingsDialog(parent),
      _scope(scope),
      _server(std::move(server)),
      _picker(std::make_shared<QtOpenFilePicker>()),
      _iconUrl(_server->server.iconUrl) {
    setObjectName(QStringLiteral("ServerSettingsDialog"));
    // Set before building, because the frame and refresh both show the selected tab.
    _selectedTab = overviewTab;
    _buildFrame();
    // The textChanged connection comes after the initial setText, so filling the field does not
    // refresh by itself; the refresh below does.
    _nameController->setText(_server->server.name);
    // The initial letter follows the typed name.
    connect(_nameController, &QLineEdit::textChanged, this,
            &ServerSettingsDialog::_refreshOverview);
    _descController->setPlainText(_server->server.description.value_or(QString()));
    // Bumping _language changes _rowContext, and both signals only request a deferred refresh, so
    // a burst of changes can be handled together.
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this, [this] {
        ++_language;
        _refreshLater.request();
    });
    connect(&_scope.serverProvider(), &ServerProvider::changed, this,
            [this] { _refreshLater.request(); });
    refresh();
    // Loaded at once, whichever tab is shown.
    startDetached(_loadInviteLinks());
}

ServerSettingsDialog::~ServerSettingsDialog() = default;

// The dialog is not exec'ed: open() returns at once and WA_DeleteOnClose frees the dialog when it
// closes.
ServerSettingsDialog* ServerSettingsDialog::open(AppScope& scope, ServerDetailPtr server,
                                                 QWidget* parent) {
    auto* dialog = new ServerSettingsDialog(scope, std::move(server), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->QDialog::open();
    return dialog;
}

// A running pick keeps the picker it copied at its start; the new one applies from the next pick.
void ServerSettingsDialog::setFilePicker(std::shared_ptr<OpenFilePicker> picker) {
    _picker = std::move(picker);
}

// The pages list follows the tab constants' order, just as tabGlyphs does. The three tab builders
// run only after buildFrame has put the pages into the frame.
void ServerSettingsDialog::_buildFrame() {
    Chrome chrome;
    chrome.prefix = QStringLiteral("server_settings");
    chrome.namedTabButtons = true;
    chrome.closeButtonName = QStringLiteral("server_settings_close");
    chrome.chipRowHeight = 44;
    chrome.chipRowMargins = QMargins(14, 2, 14, 6);
    chrome.paddedCompactFooter = false;
    chrome.title = [](Title title, const QString& objectName, QWidget* parent) {
        // The header title is a plain label and every other title an elided one. refresh casts
        // _sideTitle and _compactTitle to DunapElidedLabel, so those must come from a non-header
        // title.
        QLabel* label = title == Title::header ? static_cast<QLabel*>(new DunapLabel(parent))
                                               : new DunapElidedLabel(parent);
        label->setObjectName(objectName);
        label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
        return label;
    };
    // Each footer button gets its own connection to the delete confirm; refresh labels all of them
    // and shows them only to an owner.
    chrome.footerButton = [this](QWidget* parent) {
        QPushButton* button = deleteServerButton(parent);
        connect(button, &QPushButton::clicked, this, &ServerSettingsDialog::_confirmDeleteServer);
        return button;
    };
    QList<Tab> tabs;
    for (int index : {overviewTab, channelsTab, membersTab, invitesTab})
        tabs << Tab{index, tabGlyphs[index]};
    QList<QWidget*> pages{_buildOverviewTab(), new QWidget, new QWidget, new QWidget};
    pages[channelsTab]->setObjectName(QStringLiteral("server_settings_channels"));
    pages[membersTab]->setObjectName(QStringLiteral("server_settings_members"));
    pages[invitesTab]->setObjectName(QStringLiteral("server_settings_invites"));
    buildFrame(chrome, tabs, pages);
    _buildChannelsTab();
    _buildMembersTab();
    _buildInvitesTab();
}

// The icon box stacks three 72 by 72 layers, in creation order: the image, the initial letter and
// the spinner veil. _refreshOverview chooses which show and keeps the veil on top.
QWidget* ServerSettingsDialog::_buildOverviewTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("server_settings_overview"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);

    auto* iconRow = new QHBoxLayout;
    iconRow->setSpacing(16);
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
    _iconInitial = new DunapLabel(_iconBox);
    _iconInitial->setObjectName(QStringLiteral("server_settings_icon_initial"));
    _iconInitial->setAlignment(Qt::AlignCenter);
    _iconInitial->setGeometry(0, 0, 72, 72);
    _iconInitial->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: 700; color: %1;")
                                    .arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    _iconVeil = new QWidget(_iconBox);
    _iconVeil->setObjectName(QStringLiteral("server_settings_icon_veil"));
    _iconVeil->setGeometry(0, 0, 72, 72);
    _iconVeil->setAttribute(Qt::WA_StyledBackground);
    _iconVeil->setStyleSheet(
        QStringLiteral("background: rgba(0, 0, 0, 140); border-radius: 18px;"));
    auto* veilColumn = new QVBoxLayout(_iconVeil);
    auto* veilSpinner = new DunapSpinner(24, 3, _iconVeil);
    veilSpinner->setColor(Qt::white);
    veilColumn->addWidget(veilSpinner, 0, Qt::AlignCenter);
    _iconVeil->hide();
    // The filter is parented to the box, so both go together. A press during an upload does
    // nothing.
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
    _removeIconButton->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::error())));
    // Only clears the local url; the server keeps its icon until a save sends the empty value.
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
    alignWithInterface(_descController);
    _descController->setObjectName(QStringLiteral("server_settings_description"));
    _descController->setTabChangesFocus(true);
    // Three text lines plus 18 px for frame and margins; with a line spacing of 17 px that gives
    // 69 px.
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

// An index outside the four tabs gives an empty title.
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
        default:
            return QString();
    }
}

// The chrome is redrawn for the current language and direction first, then only the selected tab's
// content.
void ServerSettingsDialog::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    styleSideColumn(l10n.isRtl());
    setWindowTitle(l10n.t("server.settings.title"));
    applyLayout();
    const QString title = _tabTitle(_selectedTab);
    // The side title shows the server name as it was loaded, not the name being typed.
    static_cast<DunapElidedLabel*>(_sideTitle)->setOutsideText(_server->server.name);
    _headerTitle->setText(title);
    // The compact title joins the isolated server name and the tab title with " — ", for example
    // "MyServer — Members".
    setElidedText(static_cast<DunapElidedLabel*>(_compactTitle),
                  OutsideText::isolated(_server->server.name) + QStringLiteral(" — ") + title);
    refreshTabButtons([this](int index) { return _tabTitle(index); });
    for (QPushButton* button : std::as_const(_footerButtons)) {
        button->setText(l10n.t("server.deleteServer"));
        // Visibility follows the detail's isOwner permission alone.
        button->setVisible(_server->permissions.isOwner);
    }
    showSelectedPage();
    // Only the shown tab: the others follow when they are picked.
    switch (_selectedTab) {
        case overviewTab:
            _refreshOverview();
            break;
        case channelsTab:
            _buildChannelsTab();
            break;
        case membersTab:
            _buildMembersTab();
            break;
        case invitesTab:
            _buildInvitesTab();
            break;
        default:
            break;
    }
}

// A string that changes with every language change, built from the _language counter.
QString ServerSettingsDialog::_rowContext() const {
    return QString::number(_language);
}

// An icon counts only when its url is not blank. Otherwise the initial shows, taken from the
// trimmed typed name, else the stored name, else "S".
void ServerSettingsDialog::_refreshOverview() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    const bool hasIcon = _iconUrl && !_iconUrl->trimmed().isEmpty();
    _iconImage->setVisible(hasIcon);
    // The image source is only set when there is an icon to show.
    if (hasIcon) _iconImage->setSource(std::nullopt, _iconUrl);
    const QString typed = _nameController->text().trimmed();
    const QString basis = !typed.isEmpty() ? typed : _server->server.name;
    _iconInitial->setText(OutsideText::initial(basis, QStringLiteral("S")));
    _iconInitial->setVisible(!hasIcon);
    // The veil is raised on every refresh so it stays above the image and the initial while an
    // upload runs.
    _iconVeil->setVisible(_isUploadingIcon);
    _iconVeil->raise();
    _iconLabel->setText(l10n.t("server.create.icon"));
    _uploadButton->setText(hasIcon ? l10n.t("server.create.changeIcon")
                                   : l10n.t("server.create.uploadIcon"));
    // Upload and remove are disabled during an upload, so the url cannot change under it.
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

// Picks a file, reads it with a size cap, uploads it and keeps the returned id as the new icon. A
// second call during an upload returns at once.
QCoro::Task<void> ServerSettingsDialog::_pickAndUploadServerIcon() {
    if (_isUploadingIcon) co_return;
    QPointer<ServerSettingsDialog> self(this);
    // A local copy, so the picker stays alive and unchanged for the whole pick even if
    // setFilePicker runs meanwhile.
    std::shared_ptr<OpenFilePicker> picker = _picker;
    UserApi& api = _scope.userApi();
    // Checked after each await: once the dialog is gone or hidden, nothing more is touched.
    const auto stillOpen = [&self] {
        return self && self->isVisible();
    };
    // Choosing and reading the file can fail too; every failure ends as the note below.
    try {
        auto pick = picker->pickFile(this, imageFilter);
        const std::optional<QString> path = co_await std::move(pick);
        // A cancelled pick gives no path and ends quietly.
        if (!path || !stillOpen()) co_return;
        // Looked at before it is read, and read off the UI thread.
        auto reading = readFileUpToOffThread(*path, maxIconBytes);
        const BoundedFileRead read = co_await std::move(reading);
        if (!stillOpen()) co_return;
        // Errors from here on are thrown so that the single catch below turns them into one note.
        if (read.tooLarge)
            throw AppException(QStringLiteral("The picture is larger than %1")
                                   .arg(FileHelper::formatBytes(maxIconBytes)));
        if (!read.error.isEmpty()) throw AppException(read.error);
        const QByteArray bytes = read.bytes;
        // The veil and disabled buttons show from here until the upload ends either way.
        _isUploadingIcon = true;
        refresh();
        auto upload = api.uploadAvatar(bytes, QFileInfo(*path).fileName());
        const QString fileId = co_await std::move(upload);
        if (!stillOpen()) co_return;
        // Only the local url changes; the server is updated by the save button.
        _iconUrl = fileId;  // sent by the next save
        _isUploadingIcon = false;
        refresh();
    } catch (...) {
        const QString failure = currentExceptionText();
        if (!stillOpen()) co_return;
        _isUploadingIcon = false;
        refresh();
        DunapFloatingNote::show(this, QStringLiteral("Error uploading server icon: ") + failure,
                                std::chrono::seconds(4), DunapFloatingNote::Kind::error);
    }
}

// Sends the trimmed name, the trimmed description (or nullopt when it is empty) and _iconUrl. A
// removed icon is sent as an empty string, while an icon that never existed stays nullopt.
QCoro::Task<void> ServerSettingsDialog::_saveOverview() {
    if (_isSaving) co_return;
    _isSaving = true;
    _saveError.reset();
    refresh();
    QPointer<ServerSettingsDialog> self(this);
    ServerProvider& servers = _scope.serverProvider();
    const AppLocalizations& l10n = _scope.appLocalizations();
    const QString description = _descController->toPlainText().trimmed();
    auto update = servers.updateServer(
        _server->server.id, _nameController->text().trimmed(),
        description.isEmpty() ? std::nullopt : std::optional<QString>(description), _iconUrl);
    const bool ok = co_await std::move(update);
    // The dialog is gone: the saving flag and the error are left as they are.
    if (!self || !self->isVisible()) co_return;
    _isSaving = false;
    if (ok) {
        // A successful save closes the dialog.
        accept();
        co_return;
    }
    const auto& error = servers.error();
    // The provider's error is shown when it has one, else a fixed fallback text, and the dialog
    // stays open.
    _saveError = error && !error->isEmpty() ? l10n.translateError(*error)
                                            : QStringLiteral("Failed to update server");
    refresh();
}

// The confirm is a child of this dialog, opened modally, and deletes itself when closed.
void ServerSettingsDialog::_confirmDeleteServer() {
    auto* confirm = new DeleteServerConfirm(_scope, _server->server.id, this);
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    confirm->open();
}
