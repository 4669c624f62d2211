/*
 * Root widget that shows either the sign-in screen or the shell in one stacked layout. refresh
 * runs at construction and on localization, sign-in or theme changes. It applies the theme and
 * text direction, builds the wanted screen if it is missing, shows it and schedules the other for
 * deletion. It then queues one window sync for the next turn of the event loop.
 */
#include "dunap_app.h"

#include <QApplication>
#include <QStackedLayout>
#include <QTimer>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/services/desktop_window_service.h"
#include "core/theme/dunap_theme.h"
#include "core/utils/async.h"
#include "features/auth/screens/login_screen.h"
#include "features/auth/state/auth_provider.h"
#include "features/shell/screens/app_shell.h"

DunapApp::DunapApp(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("DunapApp"));
    setWindowTitle(QStringLiteral("Dunap"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this, &DunapApp::refresh);
    connect(&_scope.authProvider(), &AuthProvider::changed, this, &DunapApp::refresh);
    connect(&_scope.dunapTheme(), &DunapTheme::changed, this, &DunapApp::refresh);
    refresh();
}

QWidget* DunapApp::currentScreen() const {
    return _stack->currentWidget();
}

void DunapApp::refresh() {
    applyTheme();
    QGuiApplication::setLayoutDirection(_scope.appLocalizations().textDirection());
    const bool signedIn = _scope.isAuthenticated();
    // References to the members themselves, so assigning a new screen below fills the member.
    QPointer<QWidget>& wanted = signedIn ? _shell : _loginScreen;
    QPointer<QWidget>& other = signedIn ? _loginScreen : _shell;
    if (!wanted) {
        if (signedIn) {
            // Built in place: moving a finished screen into the window restyles all of it.
            wanted = new AppShell(_scope, this);
        } else {
            wanted = new LoginScreen(_scope.appLocalizations(), _scope.authProvider(),
                                     _scope.authApi(), this);
        }
        _stack->addWidget(wanted);
    }
    _stack->setCurrentWidget(wanted);
    // deleteLater defers destruction to the event loop; the QPointer then clears, and the screen
    // is built afresh on the next switch back.
    if (other) other->deleteLater();
    afterFrame();
}

void DunapApp::applyTheme() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    // Re-applying an unchanged style sheet would repolish every widget for nothing.
    DunapThemeData theme = DunapTheme::darkTheme();
    // Equal theme data means the stylesheet was already applied, so the app is left untouched.
    if (_appliedTheme && *_appliedTheme == theme) return;
    theme.applyTo(*app);
    _appliedTheme = std::move(theme);
}

void DunapApp::afterFrame() {
    // Several refreshes in one turn share a single queued sync.
    if (_syncQueued) return;
    _syncQueued = true;
    // Runs once the frame being built has been handed to the window.
    QTimer::singleShot(0, this, [this] {
        _syncQueued = false;
        // The sign-in state is read when the timer fires, so the sync follows the last refresh.
        startDetached(DesktopWindowService::instance().syncForAuthState(_scope.isAuthenticated()));
    });
}
