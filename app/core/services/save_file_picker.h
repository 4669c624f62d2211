#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

#include "core/utils/errors.h"

class QWidget;

// The dialog worked and the user chose a place, but the file could not be written there.
class SaveWriteError : public DunapError {
  public:
    using DunapError::DunapError;
    QString text() const override { return message(); }
};

// The save dialog: asks the user where to save, writes `bytes` there and yields the chosen
// path; none when the user cancels. Throws SaveWriteError when the write fails, anything else
// when the dialog does.
class SaveFilePicker {
  public:
    virtual ~SaveFilePicker() = default;
    virtual QCoro::Task<std::optional<QString>> save(QWidget* parent, QString suggestedName,
                                                     QByteArray bytes) = 0;
};
