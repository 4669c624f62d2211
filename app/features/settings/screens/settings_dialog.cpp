/*
 * Assembles the settings dialog on a shared tabbed frame: it supplies the tab list with symbols,
 * the title labels, a sign-out footer button and six pages, then fills the account page
 * separately. The constructor builds the frame and account widgets before anything calls refresh,
 * since refresh writes into the titles, tab buttons and account fields. refresh runs again
 * whenever localization, the user profile, sign-in state or the update service changes, and
 * redraws every text, the layout direction and the update dot. Showing the dialog schedules a
 * profile reload that only fills fields still empty.
 */
#include "features/settings/screens/settings_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/services/qt_open_file_picker.h"
#include "core/services/update_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/settings_tab_button.h"
#include "features/auth/state/auth_provider.h"
#include "features/settings/screens/appearance_settings_tab.h"
#include "features/settings/screens/keybinds_settings_tab.h"
#include "features/settings/screens/media_settings_tab.h"
#include "features/settings/screens/settings_tab_widgets.h"
#include "features/settings/screens/updates_settings_tab.h"
#include "features/settings/screens/voice_settings_tab.h"
#include "features/user/state/user_provider.h"

namespace {
// Indexed by tab index, not by position in tabOrder.
constexpr char32_t settingsTabGlyphs[] = {0xE7FF, 0xE40A, 0xE029, 0xE2C0, 0xE62A, 0xE312};
constexpr char32_t logoutGlyph = 0xE9BA;

// Turning autoDefault off keeps this button from becoming the dialog's default button that Enter
// would press.
QPushButton* logoutButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("settings_logout_button"));
    button->setIcon(DunapFonts::glyphIcon(logoutGlyph, DunapColors::error()));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; "
                       "border-radius: 8px; padding: 8px 10px; font-weight: 600; } "
                       "QPushButton:hover { background: rgba(239, 68, 68, 30); }")
            .arg(DunapStyleSheet::css(DunapColors::error())));
    return button;
}
}  // namespace

// Key bindings (index 5) is listed before updates (index 4), so list position and index differ for
// the last two tabs.
const QList<int> SettingsDialog::tabOrder = {accountTab, appearanceTab, voiceTab,
                                             mediaTab,   keybindsTab,   updatesTab};

SettingsDialog::SettingsDialog(AppScope& scope, QWidget* parent)
    : TabbedSettingsDialog(parent), _scope(scope), _picker(std::make_shared<QtOpenFilePicker>()) {
    setObjectName(QStringLiteral("SettingsDialog"));
    // The frame must exist first: _buildAccountTab fills the page it created.
    _buildFrame();
    _buildAccountTab();

    // The fields start from what is known now; the reload after the first frame fills gaps.
    const auto& profile = _scope.userProvider().profile();
    const auto& user = _scope.authProvider().user();
    // Profile first, then the signed-in user, then empty: with no profile but a user named "ana",
    // the field starts as "ana".
    _usernameController->setText(profile ? profile->username : user ? user->username() : QString());
    _emailController->setText(profile ? profile->email.value_or(QString())
                              : user  ? user->email().value_or(QString())
                                      : QString());

    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this, &SettingsDialog::refresh);
    connect(&_scope.userProvider(), &UserProvider::changed, this, &SettingsDialog::refresh);
    connect(&_scope.authProvider(), &AuthProvider::changed, this, &SettingsDialog::refresh);
    connect(&_scope.updateService(), &UpdateService::changed, this, &SettingsDialog::refresh);
    refresh();
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::setFilePicker(std::shared_ptr<OpenFilePicker> picker) {
    _picker = std::move(picker);
}

void SettingsDialog::_buildFrame() {
    AppLocalizations& l10n = _scope.appLocalizations();
    QList<Tab> tabs;
    // Each tab takes the symbol at its own index, so key bindings, listed fifth, takes the sixth
    // symbol.
    for (int index : tabOrder) tabs << Tab{index, settingsTabGlyphs[index]};
    Chrome chrome;
    chrome.prefix = QStringLiteral("settings");
    chrome.closeButtonName = QStringLiteral("settings_close_button");
    // Header titles are 16 pt, every other title 17 pt.
    chrome.title = [](Title title, const QString& objectName, QWidget* parent) {
        return SettingsTabWidgets::textLabel(
            objectName, title == Title::header ? 16 : 17, QFont::Bold,
            DunapStyleSheet::css(DunapColors::textPrimary()), parent);
    };
    chrome.footerButton = [this](QWidget* parent) {
        QPushButton* button = logoutButton(parent);
        connect(button, &QPushButton::clicked, this, &SettingsDialog::_signOut);
        return button;
    };
    // Pages are passed in index order, so updates is the fifth page and key bindings the sixth;
    // the first is a blank widget that _buildAccountTab fills.
    buildFrame(chrome, tabs,
               {new QWidget, new AppearanceSettingsTab(l10n),
                new VoiceSettingsTab(l10n, _scope.voiceProvider(), _scope.soundService()),
                new MediaSettingsTab(l10n, _scope.settingsProvider()),
                new UpdatesSettingsTab(l10n, _scope.updateService()),
                new KeybindsSettingsTab(l10n, _scope.keybindsProvider())});
}

void SettingsDialog::selectTab(int index) {
    // Out-of-range indexes such as -1 or 6 are ignored instead of reaching the frame.
    if (index < 0 || index >= _tabs.size()) return;
    TabbedSettingsDialog::selectTab(index);
}

QString SettingsDialog::_tabTitle(int index) const {
    const AppLocalizations& l10n = _scope.appLocalizations();
    switch (index) {
        case accountTab:
            return l10n.t("settings.account");
        case appearanceTab:
            return l10n.t("settings.appearance");
        case voiceTab:
            return l10n.t("settings.voiceVideo");
        case mediaTab:
            return l10n.t("settings.mediaAndStorage");
        case updatesTab:
            return l10n.t("settings.updates");
        case keybindsTab:
            return l10n.t("settings.keybinds");
        default:
            // Unknown indexes get an empty title.
            return QString();
    }
}

void SettingsDialog::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    // The direction and side column style are set before applyLayout, so the layout is built for
    // the current language direction.
    setLayoutDirection(l10n.textDirection());
    styleSideColumn(l10n.isRtl());
    setWindowTitle(l10n.t("settings.title"));
    applyLayout();
    _sideTitle->setText(l10n.t("settings.title"));
    _compactTitle->setText(l10n.t("settings.title"));
    _headerTitle->setText(_tabTitle(_selectedTab));
    const UpdateService& updates = _scope.updateService();
    // The updates tab carries a dot while an update is ready, downloading, or a newer version is
    // known.
    const bool updateOnItsWay =
        updates.isUpdateReady() || updates.isDownloading() || updates.newVersion().has_value();
    refreshTabButtons([this](int index) { return _tabTitle(index); });
    // Both the side rows and the chips get the dot, so it shows in either layout.
    for (const auto& list : {_tabRows, _tabChips})
        for (SettingsTabButton* button : list)
            button->setDot(button->index() == updatesTab && updateOnItsWay);
    for (QPushButton* button : std::as_const(_footerButtons))
        button->setText(l10n.t("auth.logout"));
    showSelectedPage();
    // Account texts, result lines and busy states are redrawn last, after the frame texts.
    _refreshAccount();
}

void SettingsDialog::showEvent(QShowEvent* event) {
    TabbedSettingsDialog::showEvent(event);
    // After the first frame: read the profile again and fill the fields still empty.
    QTimer::singleShot(0, this, [this] { startDetached(_reloadProfile()); });
}

void SettingsDialog::_signOut() {
    // The provider reference is taken before the dialog closes; the dialog closes first and logout
    // then runs without being awaited.
    AuthProvider& auth = _scope.authProvider();
    reject();
    startDetached(auth.logout());
}
