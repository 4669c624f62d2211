#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// The open-file dialog: yields the chosen path(s), none when the user cancels.
class OpenFilePicker {
  public:
    virtual ~OpenFilePicker() = default;
    // `filter` in the dialog's form, e.g. "Images (*.png *.jpg)".
    virtual QCoro::Task<std::optional<QString>> pickFile(QWidget* parent, QString filter) = 0;
    // Files of any type, several selectable, in the dialog's order; empty when cancelled.
    virtual QCoro::Task<QStringList> pickFiles(QWidget* parent, QString title) = 0;
};
