#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

class QWidget;

// The open-file dialog for one file: yields the chosen path, none when the user cancels.
class OpenFilePicker {
  public:
    virtual ~OpenFilePicker() = default;
    // `filter` in the dialog's form, e.g. "Images (*.png *.jpg)".
    virtual QCoro::Task<std::optional<QString>> pickFile(QWidget* parent, QString filter) = 0;
};
