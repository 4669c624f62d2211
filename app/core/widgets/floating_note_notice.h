#pragma once

#include "core/services/user_notice.h"

// Shows services' notes as floating notes over the window of the asking view.
class FloatingNoteNotice : public UserNotice {
  public:
    void show(QWidget* context, const QString& text, Kind kind,
              std::chrono::milliseconds duration) override;
};
