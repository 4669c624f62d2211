#pragma once

#include <QObject>

#include "core/theme/dunap_theme_data.h"

enum class ThemeMode { light, dark, system };

// The application's theme holder. The client has one, dark, theme; nothing changes it, so
// `changed()` is never emitted, but the root listens to it like to every holder.
class DunapTheme : public QObject {
    Q_OBJECT
  public:
    explicit DunapTheme(QObject* parent = nullptr) : QObject(parent) {}

    ThemeMode themeMode() const { return _themeMode; }

    // Builds the dark theme anew on every call.
    static DunapThemeData darkTheme();

  signals:
    void changed();

  private:
    ThemeMode _themeMode = ThemeMode::dark;
};
