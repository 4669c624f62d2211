#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "core/widgets/tabbed_settings_dialog.h"

class AppScope;
class DunapAvatar;
class DunapSpinner;
class OpenFilePicker;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class SettingsTabButton;

// The user's settings: account, appearance, voice and video, media and storage, key bindings
// and updates, with sign-out. Two layouts: a side column of tabs from a window width of 600,
// a row of chips below it.
class SettingsDialog : public TabbedSettingsDialog {
    Q_OBJECT
  public:
    // Tab indexes, in the order the dialog lists them.
    static constexpr int accountTab = 0, appearanceTab = 1, voiceTab = 2, mediaTab = 3,
                         updatesTab = 4, keybindsTab = 5;
    static const QList<int> tabOrder;
    // The largest picture the avatar upload reads.
    static constexpr qint64 maxAvatarBytes = 16LL * 1024 * 1024;

    explicit SettingsDialog(AppScope& scope, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The open-file dialog of the avatar upload (a QFileDialog unless replaced).
    void setFilePicker(std::shared_ptr<OpenFilePicker> picker);

    void selectTab(int index) override;
    std::optional<QString> avatarFileId() const;
    QString displayName() const;

  public slots:
    void refresh() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void _buildFrame();
    void _buildAccountTab();
    void _signOut();
    void _refreshAccount();
    QString _tabTitle(int index) const;

    QCoro::Task<void> _reloadProfile();
    QCoro::Task<void> _saveProfile();
    QCoro::Task<void> _changePassword();
    QCoro::Task<void> _pickAndUploadAvatar();
    void _showAvatarPreview();
    void _onAvatarClicked();

    AppScope& _scope;
    std::shared_ptr<OpenFilePicker> _picker;

    bool _isSavingProfile = false;
    bool _isChangingPassword = false;
    std::optional<QString> _profileMessage;
    bool _profileSucceeded = false;
    std::optional<QString> _passwordMessage;
    bool _passwordSucceeded = false;

    // Account tab.
    DunapAvatar* _avatar = nullptr;
    QPushButton* _avatarBadge = nullptr;
    QPushButton* _changeAvatarButton = nullptr;
    QLabel* _usernameLabel = nullptr;
    QLabel* _emailLabel = nullptr;
    QLineEdit* _usernameController = nullptr;
    QLineEdit* _emailController = nullptr;
    QLabel* _profileLine = nullptr;
    QPushButton* _saveButton = nullptr;
    DunapSpinner* _saveSpinner = nullptr;
    QLabel* _passwordTitle = nullptr;
    QLineEdit* _currentPasswordController = nullptr;
    QLineEdit* _newPasswordController = nullptr;
    QLabel* _passwordLine = nullptr;
    QPushButton* _passwordButton = nullptr;
    DunapSpinner* _passwordSpinner = nullptr;
    QPointer<DunapDialog> _preview;
};
