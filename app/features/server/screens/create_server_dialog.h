#pragma once

#include <QCoroTask>

#include "core/widgets/dunap_dialog.h"

class AppScope;
class BusyButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// Creates a server from a name and an optional description; closes itself once it exists.
class CreateServerDialog : public DunapDialog {
    Q_OBJECT
  public:
    explicit CreateServerDialog(AppScope& scope, QWidget* parent = nullptr);

    // Opens a new dialog over `parent` as a modal dialog that deletes itself when closed.
    static CreateServerDialog* open(AppScope& scope, QWidget* parent);

    bool isCreating() const { return _isCreating; }

  public slots:
    void refresh();

  private:
    QCoro::Task<void> _create();
    void _setCreating(bool creating);

    AppScope& _scope;
    bool _isCreating = false;
    QLabel* _subtitle;
    QLabel* _nameLabel;
    QLineEdit* _nameController;
    QLabel* _descLabel;
    QPlainTextEdit* _descController;
    QLabel* _error;
    QPushButton* _cancel;
    BusyButton* _submit;
};
