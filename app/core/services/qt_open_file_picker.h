#pragma once

#include "core/services/open_file_picker.h"

// OpenFilePicker over a QFileDialog that is opened, not run: the window keeps painting and
// the caller's coroutine waits for the answer.
class QtOpenFilePicker : public OpenFilePicker {
  public:
    QCoro::Task<std::optional<QString>> pickFile(QWidget* parent, QString filter) override;
    QCoro::Task<QStringList> pickFiles(QWidget* parent, QString title) override;
};
