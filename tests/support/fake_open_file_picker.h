#pragma once

#include <QStringList>
#include <memory>
#include <optional>

#include "core/services/open_file_picker.h"
#include "core/utils/async_event.h"

// An open-file dialog driven by the test: answers `answer` (none: cancelled) or `answers`
// (several files; empty: cancelled) at once, or, with `hold`, when the test calls release().
class FakeOpenFilePicker : public OpenFilePicker {
  public:
    std::optional<QString> answer;
    QStringList answers;
    bool hold = false;
    int calls = 0;
    QString filter;
    QString title;

    QCoro::Task<std::optional<QString>> pickFile(QWidget*, QString fileFilter) override {
        ++calls;
        filter = fileFilter;
        if (hold) {
            auto released = _released;
            co_await *released;
        }
        std::optional<QString> result = answer;
        co_return result;
    }
    QCoro::Task<QStringList> pickFiles(QWidget*, QString dialogTitle) override {
        ++calls;
        title = dialogTitle;
        if (hold) {
            auto released = _released;
            co_await *released;
        }
        QStringList result = answers;
        co_return result;
    }
    void release() { _released->set(); }

  private:
    std::shared_ptr<AsyncEvent> _released = std::make_shared<AsyncEvent>();
};
