#pragma once

#include <QCoroTask>
#include <optional>

#include "core/widgets/dunap_dialog.h"
#include "features/server/data/server_channel_dto.h"

class AppScope;
class BusyButton;
class QLabel;

// Asks before a channel of the selected server is deleted, and deletes it. Stays open with
// the failure's text when the deletion fails.
class DeleteChannelConfirmDialog : public DunapDialog {
    Q_OBJECT
  public:
    DeleteChannelConfirmDialog(AppScope& scope, ServerChannelDto channel,
                               QWidget* parent = nullptr);

    // Opens the confirmation over `context` and yields true when the channel was deleted,
    // false for Cancel, nothing when it was dismissed otherwise.
    static QCoro::Task<std::optional<bool>> show(AppScope& scope, QWidget* context,
                                                 ServerChannelDto channel);

    bool isDeleting() const { return _isDeleting; }
    const std::optional<bool>& answer() const { return _answer; }

  public slots:
    void refresh();

  private:
    QCoro::Task<void> _handleDelete();

    AppScope& _scope;
    ServerChannelDto _channel;
    bool _isDeleting = false;
    std::optional<bool> _answer;
    QLabel* _titleLabel;
    QLabel* _text;
    QLabel* _error;
    QPushButton* _cancel;
    BusyButton* _delete;
};
