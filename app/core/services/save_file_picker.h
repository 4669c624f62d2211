#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

class QWidget;

// The save dialog: asks the user where to save, writes `bytes` there and yields the chosen
// path; none when the user cancels. Throws when the dialog or the write fails.
class SaveFilePicker {
  public:
    virtual ~SaveFilePicker() = default;
    virtual QCoro::Task<std::optional<QString>> save(QWidget* parent, QString suggestedName,
                                                     QByteArray bytes) = 0;
};
