#pragma once

#include <QCoroTask>

#include "core/widgets/dunap_dialog.h"

// Asks before a destructive action. The answer is yes only when the red button was pressed;
// Escape, the cancel button, a press on the barrier, closing the window and Enter all answer
// no.
class DunapConfirmDialog : public DunapDialog {
    Q_OBJECT
  public:
    DunapConfirmDialog(QWidget* parent, const QString& title, const QString& message,
                       const QString& confirmText, const QString& cancelText,
                       char32_t titleGlyph = 0);

    QPushButton* confirmButton() const { return _confirm; }
    QPushButton* cancelButton() const { return _cancel; }
    bool confirmed() const { return _confirmed; }

    // Opens the dialog and yields the answer once it closes.
    static QCoro::Task<bool> ask(QWidget* parent, QString title, QString message,
                                 QString confirmText, QString cancelText, char32_t titleGlyph = 0);

  public slots:
    void accept() override;

  private:
    QPushButton* _confirm;
    QPushButton* _cancel;
    bool _confirmed = false;
    bool _fromRedButton = false;
};
