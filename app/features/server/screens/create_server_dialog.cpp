/*
 * Builds a modal form that creates a server from a required name and an optional multi-line
 * description, with a centred subtitle and an error line. Submit runs _create as a detached
 * coroutine: it trims the inputs, refuses an empty name or a second run while _isCreating is set,
 * awaits the server provider, and then accepts the dialog or shows the provider's error. refresh
 * fills every text, centres the title label made by the dialog base, and runs again whenever the
 * localization changes.
 */
#include "features/server/screens/create_server_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/utils/async.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_label.h"
#include "features/server/state/server_provider.h"

using namespace DialogParts;

CreateServerDialog::CreateServerDialog(AppScope& scope, QWidget* parent)
    : DunapDialog(parent), _scope(scope) {
    setObjectName(QStringLiteral("CreateServerDialog"));
    frame()->setMaximumWidth(420);
    frame()->setMinimumWidth(360);
    QWidget* box = frame();
    _subtitle = new DunapLabel(box);
    _subtitle->setObjectName(QStringLiteral("create_server_subtitle"));
    _subtitle->setProperty("role", QStringLiteral("muted"));
    _subtitle->setAlignment(Qt::AlignCenter);
    _subtitle->setWordWrap(true);
    _nameLabel = fieldLabel(QStringLiteral("create_server_name_label"), box);
    _nameController = new QLineEdit(box);
    _nameController->setObjectName(QStringLiteral("create_server_name"));
    _descLabel = fieldLabel(QStringLiteral("create_server_description_label"), box);
    _descController = new QPlainTextEdit(box);
    alignWithInterface(_descController);
    _descController->setObjectName(QStringLiteral("create_server_description"));
    // Tab moves focus on to the next control instead of inserting a tab character into the
    // description.
    _descController->setTabChangesFocus(true);
    // Two lines of text.
    _descController->setFixedHeight(_descController->fontMetrics().lineSpacing() * 2 + 18);
    _error = errorLine(QStringLiteral("create_server_error"), box);

    QVBoxLayout* content = contentLayout();
    content->addWidget(_subtitle);
    content->addSpacing(4);
    content->addWidget(_nameLabel);
    content->addWidget(_nameController);
    content->addWidget(_descLabel);
    content->addWidget(_descController);
    content->addWidget(_error);

    // Cancel starts with empty text; refresh sets it, like every other visible string.
    _cancel = addButton(QString(), ButtonVariant::text, QStringLiteral("create_server_cancel"));
    _submit = new BusyButton(QStringLiteral("create_server_submit"), box);
    actionsLayout()->addWidget(_submit);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Each click starts a detached _create. A click while a request is pending is dropped inside
    // it.
    connect(_submit, &QPushButton::clicked, this, [this] { startDetached(_create()); });
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &CreateServerDialog::refresh);
    refresh();
    _nameController->setFocus();
}

CreateServerDialog* CreateServerDialog::open(AppScope& scope, QWidget* parent) {
    auto* dialog = new CreateServerDialog(scope, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->QDialog::open();
    return dialog;
}

void CreateServerDialog::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    setTitle(l10n.t("server.createTitle"));
    // The title label belongs to the dialog base and is found by its object name so it can be
    // centred to match the subtitle. This is repeated on each refresh, after setTitle.
    findChild<QLabel*>(QStringLiteral("dialog_title"))->setAlignment(Qt::AlignCenter);
    _subtitle->setText(l10n.t("server.createSubtitle"));
    _nameLabel->setText(l10n.t("server.serverName"));
    _nameController->setPlaceholderText(l10n.t("server.serverNamePlaceholder"));
    _descLabel->setText(l10n.t("server.description"));
    _descController->setPlaceholderText(l10n.t("server.descriptionPlaceholder"));
    _cancel->setText(l10n.t("common.cancel"));
    _submit->setLabel(l10n.t("server.createSubmit"));
}

void CreateServerDialog::_setCreating(bool creating) {
    _isCreating = creating;
    _submit->setBusy(creating);
}

QCoro::Task<void> CreateServerDialog::_create() {
    const QString name = _nameController->text().trimmed();
    // An empty or all-space name does nothing and shows no error; a second submit while one is
    // pending is also dropped.
    if (name.isEmpty() || _isCreating) co_return;
    _setCreating(true);
    setErrorText(_error, QString());
    const QString description = _descController->toPlainText().trimmed();
    // The dialog deletes itself on close, so this pointer detects, after the await, that it has
    // been destroyed.
    QPointer<CreateServerDialog> self(this);
    ServerProvider& servers = _scope.serverProvider();
    auto created = servers.createServer(
        name, description.isEmpty() ? std::nullopt : std::optional<QString>(description));
    const bool ok = co_await std::move(created);
    // A dialog destroyed or hidden during the await is left untouched.
    if (!self || !self->isVisible()) co_return;
    _setCreating(false);
    if (ok) {
        accept();
        co_return;
    }
    // The provider's error is passed on whenever there is one; showFailure also gets the fallback
    // text.
    const std::optional<QString> error = servers.error();
    showFailure(_error, _scope.appLocalizations(), error,
                QStringLiteral("Failed to create server"));
}
