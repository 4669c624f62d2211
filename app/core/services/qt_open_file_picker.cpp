/*
 * Shows a non-blocking QFileDialog for one or several existing files and suspends the calling
 * coroutine until the dialog closes. Both pickers build a dialog, set its file mode and hand it to
 * runOpen, which collects the selection and resumes when the dialog finishes or is destroyed.
 */
#include "core/services/qt_open_file_picker.h"

#include <QFileDialog>
#include <QPointer>
#include <memory>

#include "core/utils/async_event.h"

namespace {
// Opens `dialog` and waits until it closes in any way (also the parent going away).
QCoro::Task<QStringList> runOpen(QFileDialog* dialog) {
    // Held in shared pointers so the connected lambdas can still reach them after the dialog
    // deletes itself on close.
    auto answered = std::make_shared<AsyncEvent>();
    auto chosen = std::make_shared<QStringList>();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [chosen](const QStringList& paths) { *chosen = paths; });
    QObject::connect(dialog, &QDialog::finished, [answered] { answered->set(); });
    QObject::connect(dialog, &QObject::destroyed, [answered] { answered->set(); });
    dialog->open();
    co_await *answered;
    QStringList result = *chosen;
    co_return result;
}
}  // namespace

QCoro::Task<std::optional<QString>> QtOpenFilePicker::pickFile(QWidget* parent, QString filter) {
    auto* dialog = new QFileDialog(parent, QString(), QString(), filter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    auto run = runOpen(dialog);
    const QStringList chosen = co_await std::move(run);
    std::optional<QString> result;
    // An empty list gives no value; it comes from a cancel or from the dialog being destroyed
    // before any selection.
    if (!chosen.isEmpty()) result = chosen.first();
    co_return result;
}

QCoro::Task<QStringList> QtOpenFilePicker::pickFiles(QWidget* parent, QString title) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    auto run = runOpen(dialog);
    QStringList chosen = co_await std::move(run);
    co_return chosen;
}
