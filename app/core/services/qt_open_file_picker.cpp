#include "core/services/qt_open_file_picker.h"

#include <QFileDialog>
#include <QPointer>
#include <memory>

#include "core/utils/async_event.h"

QCoro::Task<std::optional<QString>> QtOpenFilePicker::pickFile(QWidget* parent, QString filter) {
    auto answered = std::make_shared<AsyncEvent>();
    auto chosen = std::make_shared<std::optional<QString>>();
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QString(), QString(), filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& path) { *chosen = path; });
    // Closing in any way (also the parent going away) ends the wait.
    QObject::connect(dialog, &QDialog::finished, [answered] { answered->set(); });
    QObject::connect(dialog, &QObject::destroyed, [answered] { answered->set(); });
    dialog->open();
    co_await *answered;
    std::optional<QString> result = *chosen;
    co_return result;
}
