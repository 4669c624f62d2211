#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "core/theme/dunap_theme_data.h"

class AppScope;
class QStackedLayout;

// The root: the sign-in screens while nobody is signed in, the shell otherwise; after each
// rebuild the window takes the matching shape.
class DunapApp : public QWidget {
    Q_OBJECT
  public:
    explicit DunapApp(AppScope& scope, QWidget* parent = nullptr);

    QWidget* currentScreen() const;

  public slots:
    void refresh();

  private:
    void afterFrame();
    void applyTheme();

    AppScope& _scope;
    QStackedLayout* _stack = nullptr;
    QPointer<QWidget> _loginScreen;
    QPointer<QWidget> _shell;
    bool _syncQueued = false;
    std::optional<DunapThemeData> _appliedTheme;
};
