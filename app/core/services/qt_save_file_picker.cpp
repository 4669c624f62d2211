#include "core/services/qt_save_file_picker.h"

#include <QFileDialog>
#include <QSaveFile>

#include "core/utils/errors.h"

QCoro::Task<std::optional<QString>> QtSaveFilePicker::save(QWidget* parent, QString suggestedName,
                                                           QByteArray bytes) {
    const QString path = QFileDialog::getSaveFileName(parent, QString(), suggestedName);
    if (path.isEmpty()) co_return std::nullopt;
    // The dialog asked before replacing a file; the replacement is a rename, so a link at
    // the path is replaced rather than followed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw SaveWriteError(file.errorString());
    co_return path;
}
