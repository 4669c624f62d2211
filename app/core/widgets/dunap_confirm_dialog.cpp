#include "core/widgets/dunap_confirm_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/utils/async_event.h"
#include "core/widgets/dunap_label.h"

DunapConfirmDialog::DunapConfirmDialog(QWidget* parent, const QString& title,
                                       const QString& message, const QString& confirmText,
                                       const QString& cancelText, char32_t titleGlyph)
    : DunapDialog(parent) {
    setObjectName(QStringLiteral("confirm_dialog"));
    setTitle(title, titleGlyph, DunapColors::error());
    auto* text = new DunapLabel(message, frame());
    text->setObjectName(QStringLiteral("confirm_dialog_message"));
    text->setProperty("role", QStringLiteral("dialogContent"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    text->setMinimumWidth(320);
    text->setMaximumWidth(420);
    contentLayout()->addWidget(text);
    _cancel = addButton(cancelText, ButtonVariant::text, QStringLiteral("confirm_dialog_cancel"));
    _confirm =
        addButton(confirmText, ButtonVariant::danger, QStringLiteral("confirm_dialog_confirm"));
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, [this] {
        _fromRedButton = true;
        accept();
    });
    _cancel->setFocus();
}

void DunapConfirmDialog::accept() {
    // Whatever else tries to accept (a key, a caller) answers no.
    if (!_fromRedButton) {
        reject();
        return;
    }
    _confirmed = true;
    DunapDialog::accept();
}

QCoro::Task<bool> DunapConfirmDialog::ask(QWidget* parent, QString title, QString message,
                                          QString confirmText, QString cancelText,
                                          char32_t titleGlyph) {
    QPointer<DunapConfirmDialog> dialog =
        new DunapConfirmDialog(parent, title, message, confirmText, cancelText, titleGlyph);
    // Awaiting the dialog's own signal would hang if the dialog were deleted first (the
    // awaiter's wake-up dies with it), so an event in this frame does the waking, on an answer
    // as on the dialog's destruction with its parent. `scope` ends the connections with the
    // frame, before `answered` goes.
    AsyncEvent answered;
    QObject scope;
    QObject::connect(dialog.data(), &QDialog::finished, &scope, [&answered] { answered.set(); });
    QObject::connect(dialog.data(), &QObject::destroyed, &scope, [&answered] { answered.set(); });
    dialog->open();
    co_await answered;
    const bool yes = dialog && dialog->confirmed();
    if (dialog) dialog->deleteLater();
    co_return yes;
}
