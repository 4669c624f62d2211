/*
 * SaveFilePicker that asks through the static QFileDialog save dialog, then writes with QSaveFile.
 */
#pragma once

#include "core/services/save_file_picker.h"

// SaveFilePicker over QFileDialog.
class QtSaveFilePicker : public SaveFilePicker {
  public:
    QCoro::Task<std::optional<QString>> save(QWidget* parent, QString suggestedName,
                                             QByteArray bytes) override;
};
