// The account tab of the settings dialog: avatar, username, e-mail and password.
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/services/open_file_picker.h"
#include "core/storage/storage_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/bounded_file_read.h"
#include "core/utils/errors.h"
#include "core/utils/file_helper.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_spinner.h"
#include "features/auth/state/auth_provider.h"
#include "features/server/state/server_provider.h"
#include "features/settings/screens/account_avatar.h"
#include "features/settings/screens/settings_dialog.h"
#include "features/settings/screens/settings_tab_widgets.h"
#include "features/user/data/user_api.h"
#include "features/user/state/user_provider.h"

namespace {
constexpr char32_t cameraGlyph = 0xE412;
// A picked picture the upload refuses; it reads as its message.
class PictureRefused : public DunapError {
  public:
    using DunapError::DunapError;
    // Its text is its message alone.
    QString text() const override { return message(); }
};

// Passed to the picker as the filter; six image extensions are offered.
constexpr QLatin1StringView avatarImageFilter("Images (*.bmp *.gif *.jpeg *.jpg *.png *.webp)");

// The dialog is still open: not deleted, not closed.
bool dialogStillOpen(const QPointer<SettingsDialog>& dialog) {
    // Every coroutine below checks this after each await, since the dialog may be deleted, which
    // nulls the pointer, or closed while a task waits.
    return dialog && dialog->isVisible();
}

QLineEdit* field(const QString& objectName, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    // Gives every account field the same 38 px minimum height.
    edit->setMinimumHeight(38);
    return edit;
}

QPushButton* primaryButton(const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // Off, so the button never becomes the dialog's default button pressed by Enter; the disabled
    // style below is what shows while a task runs.
    button->setAutoDefault(false);
    button->setMinimumSize(110, 36);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: "
                       "10px; padding: 6px 16px; font-weight: 700; } QPushButton:disabled { "
                       "background: %3; }")
            .arg(DunapStyleSheet::css(DunapColors::accent()),
                 DunapStyleSheet::css(DunapColors::onAccent()),
                 DunapStyleSheet::css(QColor(0x66, 0xE3, 0xCD, 0x66))));
    return button;
}

DunapSpinner* buttonSpinner(QPushButton* button) {
    // A child of the button and hidden at first; placeSpinner shows it centred while busy.
    auto* spinner = new DunapSpinner(18, 2, button);
    spinner->setColor(DunapColors::onAccent());
    spinner->hide();
    return spinner;
}

void placeSpinner(QPushButton* button, DunapSpinner* spinner, bool busy) {
    // Recentred on every call because the button may have been resized since; a 110 by 36 button
    // with an 18 by 18 spinner puts it at (46, 9).
    spinner->move((button->width() - spinner->width()) / 2,
                  (button->height() - spinner->height()) / 2);
    spinner->setVisible(busy);
}

void showResultLine(QLabel* line, const std::optional<QString>& message, bool succeeded) {
    // No message hides the line; the property and color record success in green or error in red.
    line->setVisible(message.has_value());
    line->setText(message.value_or(QString()));
    line->setProperty("succeeded", succeeded);
    line->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;")
            .arg(DunapStyleSheet::css(succeeded ? DunapColors::success() : DunapColors::error())));
}
}  // namespace

void SettingsDialog::_buildAccountTab() {
    using DunapStyleSheet::css;
    // The page was made by the frame as a blank widget; this fills it.
    QWidget* page = _tabs[accountTab];
    page->setObjectName(QStringLiteral("AccountSettingsTab"));
    auto* column = SettingsTabWidgets::pageColumn(page);

    auto* avatarRow = new QHBoxLayout;
    avatarRow->setSpacing(16);
    auto* avatarBox = new QWidget(page);
    // The avatar sits at the origin and the badge overlaps its lower corner at (42, 40);
    // _refreshAccount moves the badge to x 0 right-to-left.
    avatarBox->setFixedSize(66, 64);
    _avatar = new DunapAvatar(avatarBox);
    _avatar->setObjectName(QStringLiteral("settings_avatar"));
    _avatar->setRadius(30);
    _avatar->move(0, 0);
    _avatar->setCursor(Qt::PointingHandCursor);
    // Clicks on the avatar are caught in eventFilter, so a picture can be previewed before
    // changing it.
    _avatar->installEventFilter(this);
    _avatarBadge = new QPushButton(avatarBox);
    _avatarBadge->setObjectName(QStringLiteral("settings_avatar_badge"));
    _avatarBadge->setIcon(DunapFonts::glyphIcon(cameraGlyph, DunapColors::onAccent(), 14));
    _avatarBadge->setIconSize(QSize(14, 14));
    _avatarBadge->setFixedSize(24, 24);
    _avatarBadge->setCursor(Qt::PointingHandCursor);
    _avatarBadge->setAutoDefault(false);
    _avatarBadge->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: "
                                               "2px solid %3; border-radius: 12px; padding: 0; "
                                               "min-width: 0; min-height: 0; }")
                                    .arg(css(DunapColors::accent()), css(DunapColors::onAccent()),
                                         css(DunapColors::raised())));
    _avatarBadge->move(42, 40);
    avatarRow->addWidget(avatarBox);
    _changeAvatarButton = new QPushButton(page);
    _changeAvatarButton->setObjectName(QStringLiteral("settings_change_avatar_button"));
    _changeAvatarButton->setIcon(DunapFonts::glyphIcon(cameraGlyph, DunapColors::textPrimary()));
    _changeAvatarButton->setCursor(Qt::PointingHandCursor);
    _changeAvatarButton->setAutoDefault(false);
    avatarRow->addWidget(_changeAvatarButton);
    avatarRow->addStretch(1);
    column->addLayout(avatarRow);
    // The badge and the text button skip the preview and go straight to picking a file.
    for (QPushButton* button : {_avatarBadge, _changeAvatarButton})
        connect(button, &QPushButton::clicked, this,
                [this] { startDetached(_pickAndUploadAvatar()); });

    QVBoxLayout* profileColumn = nullptr;
    QWidget* profileCard =
        SettingsTabWidgets::card(QStringLiteral("settings_profile_card"), page, &profileColumn);
    const QString labelColor = css(DunapColors::textSecondary());
    _usernameLabel = SettingsTabWidgets::textLabel(QStringLiteral("settings_username_label"), 12,
                                                   QFont::DemiBold, labelColor, profileCard);
    _usernameController = field(QStringLiteral("settings_username_field"), profileCard);
    _emailLabel = SettingsTabWidgets::textLabel(QStringLiteral("settings_email_label"), 12,
                                                QFont::DemiBold, labelColor, profileCard);
    _emailController = field(QStringLiteral("settings_email_field"), profileCard);
    _profileLine = SettingsTabWidgets::textLabel(QStringLiteral("settings_profile_message"), 12,
                                                 QFont::Normal, labelColor, profileCard);
    profileColumn->addWidget(_usernameLabel);
    profileColumn->addWidget(_usernameController);
    profileColumn->addWidget(_emailLabel);
    profileColumn->addWidget(_emailController);
    profileColumn->addWidget(_profileLine);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    _saveButton = primaryButton(QStringLiteral("settings_save_profile_button"), profileCard);
    _saveSpinner = buttonSpinner(_saveButton);
    saveRow->addWidget(_saveButton);
    profileColumn->addLayout(saveRow);
    column->addWidget(profileCard);
    // Saving runs without being awaited; _saveProfile sets the busy state itself.
    connect(_saveButton, &QPushButton::clicked, this, [this] { startDetached(_saveProfile()); });

    QVBoxLayout* passwordColumn = nullptr;
    QWidget* passwordCard =
        SettingsTabWidgets::card(QStringLiteral("settings_password_card"), page, &passwordColumn);
    _passwordTitle =
        SettingsTabWidgets::textLabel(QStringLiteral("settings_password_title"), 14, QFont::Bold,
                                      css(DunapColors::textPrimary()), passwordCard);
    _currentPasswordController =
        field(QStringLiteral("settings_current_password_field"), passwordCard);
    _newPasswordController = field(QStringLiteral("settings_new_password_field"), passwordCard);
    // Both password fields hide what is typed.
    for (QLineEdit* edit : {_currentPasswordController, _newPasswordController})
        edit->setEchoMode(QLineEdit::Password);
    _passwordLine = SettingsTabWidgets::textLabel(QStringLiteral("settings_password_message"), 12,
                                                  QFont::Normal, labelColor, passwordCard);
    _passwordButton =
        primaryButton(QStringLiteral("settings_change_password_button"), passwordCard);
    _passwordSpinner = buttonSpinner(_passwordButton);
    passwordColumn->addWidget(_passwordTitle);
    passwordColumn->addWidget(_currentPasswordController);
    passwordColumn->addWidget(_newPasswordController);
    passwordColumn->addWidget(_passwordLine);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addStretch(1);
    passwordRow->addWidget(_passwordButton);
    passwordColumn->addLayout(passwordRow);
    column->addWidget(passwordCard);
    connect(_passwordButton, &QPushButton::clicked, this,
            [this] { startDetached(_changePassword()); });
}

std::optional<QString> SettingsDialog::avatarFileId() const {
    // The choice between profile, signed-in user, stored id and current server is left to
    // accountAvatarFileId.
    return accountAvatarFileId(_scope.userProvider().profile(), _scope.authProvider().user(),
                               _scope.storageService().getAvatarFileId(),
                               _scope.serverProvider().currentServer().get());
}

// The profile's name wins if not empty, then the signed-in user's; with neither, "U" is returned
// so the avatar still has something to show.
QString SettingsDialog::displayName() const {
    const auto& profile = _scope.userProvider().profile();
    if (profile && !profile->username.isEmpty()) return profile->username;
    const auto& user = _scope.authProvider().user();
    if (user && !user->username().isEmpty()) return user->username();
    return QStringLiteral("U");
}

// Rebuilt on every refresh from the busy flags and stored messages, so the tasks only change state
// and call refresh.
void SettingsDialog::_refreshAccount() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    _avatar->setAvatarFileId(avatarFileId());
    _avatar->setUsername(displayName());
    // Mirrors the badge to the other lower corner right-to-left: x 0 instead of 42.
    _avatarBadge->move(layoutDirection() == Qt::RightToLeft ? 0 : 42, 40);
    _changeAvatarButton->setText(l10n.t("settings.changeAvatar"));
    _usernameLabel->setText(l10n.t("auth.username"));
    _emailLabel->setText(l10n.t("auth.email"));
    showResultLine(_profileLine, _profileMessage, _profileSucceeded);
    // While saving, the button is disabled and empty so only the spinner shows and a second save
    // cannot start.
    _saveButton->setEnabled(!_isSavingProfile);
    _saveButton->setText(_isSavingProfile ? QString() : l10n.t("common.save"));
    placeSpinner(_saveButton, _saveSpinner, _isSavingProfile);
    _passwordTitle->setText(l10n.t("auth.changePassword"));
    _currentPasswordController->setPlaceholderText(l10n.t("auth.currentPassword"));
    _newPasswordController->setPlaceholderText(l10n.t("auth.newPassword"));
    showResultLine(_passwordLine, _passwordMessage, _passwordSucceeded);
    // Same busy handling as the save button, for the password change.
    _passwordButton->setEnabled(!_isChangingPassword);
    _passwordButton->setText(_isChangingPassword ? QString() : l10n.t("auth.changePassword"));
    placeSpinner(_passwordButton, _passwordSpinner, _isChangingPassword);
}

bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only a left-button release on the avatar is consumed; everything else goes to the base
    // filter.
    if (watched == _avatar && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        _onAvatarClicked();
        return true;
    }
    return TabbedSettingsDialog::eventFilter(watched, event);
}

// With a non-empty avatar id the preview opens; with none, or an empty one, the file picker opens
// at once.
void SettingsDialog::_onAvatarClicked() {
    const auto id = avatarFileId();
    if (id && !id->isEmpty())
        _showAvatarPreview();
    else
        startDetached(_pickAndUploadAvatar());
}

QCoro::Task<void> SettingsDialog::_reloadProfile() {
    // self turns null if the dialog is deleted during the await; members are reached through it
    // afterwards.
    QPointer<SettingsDialog> self(this);
    UserProvider& users = _scope.userProvider();
    auto load = users.loadProfile();
    co_await std::move(load);
    // Nothing happens if the dialog closed or no profile loaded.
    if (!dialogStillOpen(self) || !users.profile()) co_return;
    const UserProfileDto& profile = *users.profile();
    // Only empty fields are filled, so text typed before the reload finished is kept.
    if (self->_usernameController->text().isEmpty())
        self->_usernameController->setText(profile.username);
    if (self->_emailController->text().isEmpty() && profile.email)
        self->_emailController->setText(*profile.email);
}

QCoro::Task<void> SettingsDialog::_saveProfile() {
    QPointer<SettingsDialog> self(this);
    UserProvider& users = _scope.userProvider();
    // Busy state and a cleared message are shown before the request starts.
    _isSavingProfile = true;
    _profileMessage.reset();
    refresh();
    UserApi::ProfileUpdate update;
    // Username and e-mail are sent trimmed: "  ana " goes as "ana".
    update.username = _usernameController->text().trimmed();
    update.email = _emailController->text().trimmed();
    auto save = users.updateProfile(std::move(update));
    const bool saved = co_await std::move(save);
    // A closed dialog is left as is; the result is not shown.
    if (!dialogStillOpen(self)) co_return;
    const AppLocalizations& l10n = _scope.appLocalizations();
    _isSavingProfile = false;
    _profileSucceeded = saved;
    // Success gives a fixed message; failure shows the provider's translated error if it has one,
    // otherwise a generic save error.
    _profileMessage = saved ? l10n.t("account.profileUpdated")
                            : (users.error() ? l10n.translateError(*users.error())
                                             : l10n.t("settings.profileSaveError"));
    refresh();
}

QCoro::Task<void> SettingsDialog::_changePassword() {
    QPointer<SettingsDialog> self(this);
    UserProvider& users = _scope.userProvider();
    _isChangingPassword = true;
    _passwordMessage.reset();
    refresh();
    auto change =
        users.changePassword(_currentPasswordController->text(), _newPasswordController->text());
    const bool changed = co_await std::move(change);
    if (!dialogStillOpen(self)) co_return;
    const AppLocalizations& l10n = _scope.appLocalizations();
    _isChangingPassword = false;
    _passwordSucceeded = changed;
    if (changed) {
        _passwordMessage = l10n.t("account.passwordChanged");
        // The fields are cleared only on success, so a failed attempt can be corrected.
        _currentPasswordController->clear();
        _newPasswordController->clear();
    } else {
        // Without a provider error the failure reads as a wrong current password.
        _passwordMessage = (users.error() ? l10n.translateError(*users.error())
                                          : l10n.t("settings.currentPasswordWrong"));
    }
    refresh();
}

QCoro::Task<void> SettingsDialog::_pickAndUploadAvatar() {
    QPointer<SettingsDialog> self(this);
    // A local copy keeps this picker alive for the whole await even if setFilePicker replaces it
    // meanwhile.
    std::shared_ptr<OpenFilePicker> picker = _picker;
    UserApi& api = _scope.userApi();
    UserProvider& users = _scope.userProvider();
    const AppLocalizations& l10n = _scope.appLocalizations();
    auto pick = picker->pickFile(this, avatarImageFilter);
    const std::optional<QString> path = co_await std::move(pick);
    // No path means the pick was cancelled; nothing changes and no message appears.
    if (!path || !dialogStillOpen(self)) co_return;
    try {
        // Looked at before it is read, and read off the UI thread: a huge or slow file never
        // freezes the window.
        auto reading = readFileUpToOffThread(*path, maxAvatarBytes);
        const BoundedFileRead read = co_await std::move(reading);
        if (!dialogStillOpen(self)) co_return;
        // A file over 16 MiB (16,777,216 bytes) is refused before upload with a message naming the
        // limit.
        if (read.tooLarge)
            throw PictureRefused(QStringLiteral("The picture is larger than %1")
                                     .arg(FileHelper::formatBytes(maxAvatarBytes)));
        if (!read.error.isEmpty()) throw AppException(read.error);
        // The upload returns a file id, which is then stored in the profile by a second request.
        auto upload = api.uploadAvatar(read.bytes, QFileInfo(*path).fileName());
        const QString fileId = co_await std::move(upload);
        if (!dialogStillOpen(self)) co_return;
        UserApi::ProfileUpdate update;
        update.avatarFileId = fileId;
        auto save = users.updateProfile(std::move(update));
        const bool saved = co_await std::move(save);
        if (!dialogStillOpen(self)) co_return;
        // A refused profile update after a good upload is a failure the user must see.
        self->_profileSucceeded = saved;
        self->_profileMessage = saved ? l10n.t("settings.avatarUpdated")
                                      : (users.error() ? l10n.translateError(*users.error())
                                                       : l10n.t("settings.profileSaveError"));
    } catch (...) {
        if (!dialogStillOpen(self)) co_return;
        self->_profileSucceeded = false;
        self->_profileMessage =
            l10n.t("settings.avatarUploadError", {{"error", currentExceptionText()}});
    }
    // Runs after success and after caught failures alike, so the message and avatar are redrawn
    // either way.
    self->refresh();
}

void SettingsDialog::_showAvatarPreview() {
    // Only one preview at a time: the pointer is cleared when the preview is deleted on close.
    if (_preview) return;
    auto* preview = new DunapDialog(this);
    _preview = preview;
    preview->setObjectName(QStringLiteral("avatar_preview"));
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->frame()->setMaximumWidth(340);
    // The preview follows the dialog's direction.
    preview->setLayoutDirection(layoutDirection());
    auto* header = new QHBoxLayout;
    auto* name = SettingsTabWidgets::textLabel(
        QStringLiteral("avatar_preview_name"), 16, QFont::Bold,
        DunapStyleSheet::css(DunapColors::textPrimary()), preview->frame());
    name->setText(displayName());
    header->addWidget(name, 1);
    auto* close = new QPushButton(DunapFonts::glyph(0xE5CD), preview->frame());
    close->setObjectName(QStringLiteral("avatar_preview_close"));
    close->setFont(DunapFonts::icons(20));
    close->setFlat(true);
    close->setFixedSize(32, 32);
    close->setCursor(Qt::PointingHandCursor);
    // Close and cancel both just dismiss the preview.
    connect(close, &QPushButton::clicked, preview, &QDialog::reject);
    header->addWidget(close);
    preview->contentLayout()->addLayout(header);
    auto* big = new DunapAvatar(preview->frame());
    big->setObjectName(QStringLiteral("avatar_preview_avatar"));
    big->setRadius(90);
    big->setAvatarFileId(avatarFileId());
    big->setUsername(displayName());
    preview->contentLayout()->addWidget(big, 0, Qt::AlignHCenter);
    const AppLocalizations& l10n = _scope.appLocalizations();
    QPushButton* cancel =
        preview->addButton(l10n.t("common.cancel"), DunapDialog::ButtonVariant::text,
                           QStringLiteral("avatar_preview_cancel"));
    connect(cancel, &QPushButton::clicked, preview, &QDialog::reject);
    QPushButton* change =
        preview->addButton(l10n.t("settings.changeAvatar"), DunapDialog::ButtonVariant::raised,
                           QStringLiteral("avatar_preview_change"));
    change->setIcon(DunapFonts::glyphIcon(cameraGlyph, DunapColors::textPrimary()));
    // The preview is dismissed before picking starts, so the file picker does not open on top of
    // it.
    connect(change, &QPushButton::clicked, this, [this, preview] {
        preview->reject();
        startDetached(_pickAndUploadAvatar());
    });
    preview->open();
}
