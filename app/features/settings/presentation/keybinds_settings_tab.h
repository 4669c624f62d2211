#pragma once

#include <QWidget>

class AppScope;
class QLabel;

// The key-bindings tab; a labelled panel until the key-binding editor takes its place.
class KeybindsSettingsTab : public QWidget {
    Q_OBJECT
  public:
    explicit KeybindsSettingsTab(AppScope& scope, QWidget* parent = nullptr);

  private:
    QLabel* _label;
};
