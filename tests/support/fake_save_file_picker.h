#pragma once

#include <QFile>
#include <optional>

#include "core/services/save_file_picker.h"
#include "core/utils/errors.h"

// A save dialog driven by the test: answers `answer` (none: cancelled), optionally writing
// the bytes itself as the native dialog does, or fails.
class FakeSaveFilePicker : public SaveFilePicker {
  public:
    std::optional<QString> answer;
    bool writes = false;
    std::optional<QString> error;       // the dialog fails
    std::optional<QString> writeError;  // a place is chosen, the write there fails
    int calls = 0;
    QString suggestedName;

    QCoro::Task<std::optional<QString>> save(QWidget*, QString suggested,
                                             QByteArray bytes) override {
        ++calls;
        suggestedName = suggested;
        if (error) throw AppException(*error);
        if (writeError) throw SaveWriteError(*writeError);
        if (answer && writes) {
            QFile file(*answer);
            if (file.open(QIODevice::WriteOnly)) file.write(bytes);
        }
        co_return answer;
    }
};
