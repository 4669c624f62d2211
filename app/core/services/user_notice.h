#pragma once

#include <QString>
#include <chrono>

class QWidget;

// Short on-screen notes (the snack bar) for services that have no screen of their own.
class UserNotice {
  public:
    enum class Kind { normal, error };  // error notes have the red accent background
    virtual ~UserNotice() = default;
    // Hides the note shown now, if any, and shows `text` near `context` for `duration`.
    virtual void show(QWidget* context, const QString& text, Kind kind,
                      std::chrono::milliseconds duration) = 0;
};
