#pragma once

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <optional>

#include "core/widgets/dunap_dialog.h"
#include "features/server/data/server_channel_dto.h"
#include "features/server/data/server_detail_dto.h"

class AppScope;
class BusyButton;
class DunapToggleSwitch;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

// Renames a channel of the selected server, sets its topic, makes it private for chosen roles
// that may view it and roles that may write (or speak) in it, copies its id and deletes it.
// The private switch and the role sets start from the channel's stored permissions when the
// record carries them; permissions are sent only when they were changed here.
class EditChannelDialog : public DunapDialog {
    Q_OBJECT
  public:
    static constexpr int overviewTab = 0, permissionsTab = 1;
    static constexpr int compactWidth = 600;
    static constexpr int nameLimit = 100, topicLimit = 1024;

    EditChannelDialog(AppScope& scope, ServerChannelDto channel, int initialTab,
                      ServerDetailPtr server, QWidget* parent = nullptr);

    // Opens the dialog over `context`; completes when it closes.
    static QCoro::Task<void> show(AppScope& scope, QWidget* context, ServerChannelDto channel,
                                  int initialTab, ServerDetailPtr server);

    int selectedTab() const { return _selectedTab; }
    void selectTab(int index);
    bool isPrivate() const { return _isPrivate; }
    void setPrivate(bool isPrivate);
    const QStringList& readerRoleIds() const { return _readerRoleIds; }
    const QStringList& writerRoleIds() const { return _writerRoleIds; }
    // The tick rules: writing implies viewing; no view, no writing.
    void setView(const QString& roleId, bool ticked);
    void setWrite(const QString& roleId, bool ticked);
    bool isSaving() const { return _isSaving; }
    bool isCompact() const { return _compact; }

  public slots:
    void refresh();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    struct RoleRow {
        QString roleId;
        QCheckBox* view;
        QCheckBox* write;
    };

    QWidget* _buildOverview();
    QWidget* _buildPermissions();
    void _applySize();
    bool _permissionsChanged() const;
    QCoro::Task<void> _handleSave();
    QCoro::Task<void> _confirmDelete();
    void _copyId();

    AppScope& _scope;
    ServerChannelDto _channel;
    ServerDetailPtr _server;
    int _selectedTab;
    bool _isPrivate = false;
    QStringList _readerRoleIds;
    QStringList _writerRoleIds;
    ChannelAccess _initial;
    bool _isSaving = false;
    std::optional<QString> _error;
    bool _compact = false;

    QLabel* _titleLabel = nullptr;
    QLabel* _subtitle = nullptr;
    QList<QPushButton*> _tabButtons;
    QLabel* _errorLine = nullptr;
    QScrollArea* _scroll = nullptr;
    QStackedWidget* _pages = nullptr;
    QLabel* _nameLabel = nullptr;
    QLineEdit* _nameController = nullptr;
    QLabel* _topicLabel = nullptr;
    QPlainTextEdit* _topicController = nullptr;
    QPushButton* _copyIdButton = nullptr;
    QLabel* _idLabel = nullptr;
    QLabel* _dangerTitle = nullptr;
    QLabel* _dangerText = nullptr;
    QPushButton* _deleteButton = nullptr;
    QLabel* _privacyIcon = nullptr;
    QLabel* _privateTitle = nullptr;
    QLabel* _privateDesc = nullptr;
    DunapToggleSwitch* _privateSwitch = nullptr;
    QWidget* _rolesBox = nullptr;
    QLabel* _roleColumn = nullptr;
    QLabel* _noRoles = nullptr;
    QList<RoleRow> _roleRows;
    QPushButton* _cancel = nullptr;
    BusyButton* _save = nullptr;
};
