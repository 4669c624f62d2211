/*
 * Builds the settings dialog: six tab pages in one stacked widget inside one scroll area, framed
 * either by a wide chrome or by a compact one. The wide chrome has a side column of tab rows and a
 * header title; the compact chrome has a scrolling row of chips and sign-out at the bottom. Both
 * chromes exist at once: _applyLayout shows one and moves the scroll area into its content slot
 * when the host window's width crosses wideLayoutWidth. refresh resets every text, the selection,
 * the updates dot and the layout from current state. It runs on construction, on each tab
 * selection and on every change signal of localization, user, auth and updates.
 */
#include "features/settings/presentation/settings_dialog.h"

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
#include "features/auth/presentation/auth_provider.h"
#include "features/settings/presentation/appearance_settings_tab.h"
#include "features/settings/presentation/keybinds_settings_tab.h"
#include "features/settings/presentation/media_settings_tab.h"
#include "features/settings/presentation/settings_tab_button.h"
#include "features/settings/presentation/settings_tab_widgets.h"
#include "features/settings/presentation/updates_settings_tab.h"
#include "features/settings/presentation/voice_settings_tab.h"
#include "features/user/presentation/user_provider.h"

namespace {
// Indexed by tab constant, not by position in tabOrder: each button takes tabGlyphs[index].
constexpr char32_t tabGlyphs[] = {0xE7FF, 0xE40A, 0xE029, 0xE2C0, 0xE62A, 0xE312};
constexpr char32_t logoutGlyph = 0xE9BA;
constexpr char32_t closeGlyph = 0xE5CD;

QPushButton* closeButton(QWidget* parent) {
    auto* button = new QPushButton(DunapFonts::glyph(closeGlyph), parent);
    button->setObjectName(QStringLiteral("settings_close_button"));
    button->setFont(DunapFonts::icons(20));
    button->setCursor(Qt::PointingHandCursor);
    // Not auto-default, so focusing it never makes it the dialog's default button for Enter.
    button->setAutoDefault(false);
    button->setFixedSize(32, 32);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; "
                       "border-radius: 8px; } QPushButton:hover { background: %2; color: %3; }")
            .arg(DunapStyleSheet::css(DunapColors::textSecondary()),
                 DunapStyleSheet::css(QColor(0xFF, 0xFF, 0xFF, 0x14)),
                 DunapStyleSheet::css(DunapColors::textPrimary())));
    return button;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain QWidget paints a style-sheet background only with this attribute; without it the
    // hairline stays invisible.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(DunapStyleSheet::css(DunapColors::hairline())));
    return line;
}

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

// The order in which rows and chips appear; selection, titles and pages all use the tab constant
// itself as index.
const QList<int> SettingsDialog::tabOrder = {accountTab, appearanceTab, voiceTab,
                                             mediaTab,   keybindsTab,   updatesTab};

SettingsDialog::SettingsDialog(AppScope& scope, QWidget* parent)
    : DunapDialog(parent),
      _scope(scope),
      _picker(std::make_shared<QtOpenFilePicker>()) {
    setObjectName(QStringLiteral("SettingsDialog"));
    // The frame's layout holds both chromes with no margin or gap, so the chromes' own margins set
    // the spacing.
    frame()->layout()->setContentsMargins(0, 0, 0, 0);
    frame()->layout()->setSpacing(0);
    _buildFrame();
    _buildAccountTab();

    // The fields start from what is known now; the reload after the first frame fills gaps.
    const auto& profile = _scope.userProvider().profile();
    const auto& user = _scope.authProvider().user();
    // Username and e-mail come from the stored profile first, then from the signed-in user, and
    // otherwise stay empty; a missing e-mail gives empty text.
    _usernameController->setText(profile ? profile->username : user ? user->username() : QString());
    _emailController->setText(profile ? profile->email.value_or(QString())
                              : user  ? user->email().value_or(QString())
                                      : QString());

    // Each of these signals reruns refresh in full.
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &SettingsDialog::refresh);
    connect(&_scope.userProvider(), &UserProvider::changed, this, &SettingsDialog::refresh);
    connect(&_scope.authProvider(), &AuthProvider::changed, this, &SettingsDialog::refresh);
    connect(&_scope.updateService(), &UpdateService::changed, this, &SettingsDialog::refresh);
    // Only with a parent: the dialog filters events of the parent's top-level window, whose size
    // _applyLayout reads.
    if (QWidget* host = parentWidget()) host->window()->installEventFilter(this);
    // Runs last, so the layout is chosen and every text is set before the first show.
    refresh();
}

SettingsDialog::~SettingsDialog() = default;

// Replaces the QtOpenFilePicker made in the constructor; the old picker is released once no other
// owner holds it.
void SettingsDialog::setFilePicker(std::shared_ptr<OpenFilePicker> picker) {
    _picker = std::move(picker);
}

void SettingsDialog::_buildFrame() {
    auto* stack = frame()->layout();

    _pages = new QStackedWidget;
    _pages->setObjectName(QStringLiteral("settings_pages"));
    AppLocalizations& l10n = _scope.appLocalizations();
    // Position in this list is the page index, and _pages->setCurrentIndex(_selectedTab) and
    // tabContent both index it by tab constant. The account entry is a bare QWidget.
    _tabs = {new QWidget,
             new AppearanceSettingsTab(l10n),
             new VoiceSettingsTab(l10n, _scope.voiceProvider(), _scope.soundService()),
             new MediaSettingsTab(l10n, _scope.settingsProvider()),
             new UpdatesSettingsTab(l10n, _scope.updateService()),
             new KeybindsSettingsTab(l10n, _scope.keybindsProvider())};
    for (QWidget* tab : std::as_const(_tabs)) _pages->addWidget(tab);
    // Created without a parent; _applyLayout places it in a content slot, and setWidget gives the
    // scroll area ownership of _pages.
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("settings_content"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Pages scroll only vertically; with widgetResizable set, they take the viewport's width.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(_pages);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, #settings_pages { background: transparent; }"));

    // Wide: tabs in a side column, the selected tab's title over its content.
    _wideChrome = new QWidget(frame());
    _wideChrome->setObjectName(QStringLiteral("settings_wide_layout"));
    auto* wideRow = new QHBoxLayout(_wideChrome);
    wideRow->setContentsMargins(0, 0, 0, 0);
    wideRow->setSpacing(0);
    auto* side = new QWidget(_wideChrome);
    side->setObjectName(QStringLiteral("settings_side_column"));
    side->setFixedWidth(180);
    side->setAttribute(Qt::WA_StyledBackground);
    _sideColumn = side;
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(12, 20, 12, 14);
    sideColumn->setSpacing(4);
    _sideTitle = SettingsTabWidgets::textLabel(QStringLiteral("settings_side_title"), 17,
                                               QFont::Bold,
                                               DunapStyleSheet::css(DunapColors::textPrimary()),
                                               side);
    sideColumn->addWidget(_sideTitle);
    sideColumn->addSpacing(10);
    // Each row captures its tab constant, so a click selects that tab whatever the row's position.
    for (int index : tabOrder) {
        auto* row = new SettingsTabButton(index, tabGlyphs[index], SettingsTabButton::Style::row,
                                          side);
        connect(row, &QAbstractButton::clicked, this, [this, index] { selectTab(index); });
        sideColumn->addWidget(row);
        _tabRows << row;
    }
    sideColumn->addStretch(1);
    // One sign-out button per chrome; both are collected in _logoutButtons and wired to _signOut
    // at the end of this method.
    _logoutButtons << logoutButton(side);
    sideColumn->addWidget(_logoutButtons.last(), 0, Qt::AlignLeading);
    wideRow->addWidget(side);

    auto* main = new QWidget(_wideChrome);
    auto* mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 12, 12);
    _headerTitle = SettingsTabWidgets::textLabel(QStringLiteral("settings_header_title"), 16,
                                                 QFont::Bold,
                                                 DunapStyleSheet::css(DunapColors::textPrimary()),
                                                 main);
    header->addWidget(_headerTitle, 1);
    QPushButton* wideClose = closeButton(main);
    connect(wideClose, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(wideClose);
    mainColumn->addLayout(header);
    mainColumn->addWidget(divider(main));
    _contentSlotWide = new QWidget(main);
    auto* wideSlot = new QVBoxLayout(_contentSlotWide);
    wideSlot->setContentsMargins(0, 0, 0, 0);
    mainColumn->addWidget(_contentSlotWide, 1);
    wideRow->addWidget(main, 1);

    // Compact: a header, a scrolling row of chips, the content, sign-out at the bottom.
    _compactChrome = new QWidget(frame());
    _compactChrome->setObjectName(QStringLiteral("settings_compact_layout"));
    auto* compactColumn = new QVBoxLayout(_compactChrome);
    compactColumn->setContentsMargins(0, 0, 0, 0);
    compactColumn->setSpacing(0);
    auto* compactHeader = new QHBoxLayout;
    compactHeader->setContentsMargins(18, 14, 12, 8);
    _compactTitle = SettingsTabWidgets::textLabel(QStringLiteral("settings_compact_title"), 17,
                                                  QFont::Bold,
                                                  DunapStyleSheet::css(DunapColors::textPrimary()),
                                                  _compactChrome);
    compactHeader->addWidget(_compactTitle, 1);
    QPushButton* compactClose = closeButton(_compactChrome);
    connect(compactClose, &QPushButton::clicked, this, &QDialog::reject);
    compactHeader->addWidget(compactClose);
    compactColumn->addLayout(compactHeader);
    auto* chipScroll = new QScrollArea(_compactChrome);
    chipScroll->setObjectName(QStringLiteral("settings_chip_row"));
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipScroll->setWidgetResizable(true);
    // A fixed 50 pixels, so the chip row never grows; the chips scroll sideways when they
    // overflow.
    chipScroll->setFixedHeight(50);
    chipScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Built without a parent; setWidget below hands ownership to the chip scroll area.
    auto* chips = new QWidget;
    chips->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(14, 4, 14, 8);
    chipRow->setSpacing(8);
    for (int index : tabOrder) {
        auto* chip = new SettingsTabButton(index, tabGlyphs[index],
                                           SettingsTabButton::Style::chip, chips);
        connect(chip, &QAbstractButton::clicked, this, [this, index] { selectTab(index); });
        chipRow->addWidget(chip);
        _tabChips << chip;
    }
    chipRow->addStretch(1);
    chipScroll->setWidget(chips);
    compactColumn->addWidget(chipScroll);
    compactColumn->addWidget(divider(_compactChrome));
    _contentSlotCompact = new QWidget(_compactChrome);
    auto* compactSlot = new QVBoxLayout(_contentSlotCompact);
    compactSlot->setContentsMargins(0, 0, 0, 0);
    compactColumn->addWidget(_contentSlotCompact, 1);
    compactColumn->addWidget(divider(_compactChrome));
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 8, 12, 10);
    _logoutButtons << logoutButton(_compactChrome);
    bottom->addWidget(_logoutButtons.last());
    bottom->addStretch(1);
    compactColumn->addLayout(bottom);

    // Both chromes sit in the frame's layout; _applyLayout hides whichever is not in use.
    stack->addWidget(_wideChrome);
    stack->addWidget(_compactChrome);
    for (QPushButton* button : std::as_const(_logoutButtons))
        connect(button, &QPushButton::clicked, this, &SettingsDialog::_signOut);
}

QWidget* SettingsDialog::tabContent(int index) const {
    // Nothing for an index outside the pages.
    return index >= 0 && index < _tabs.size() ? _tabs[index] : nullptr;
}

void SettingsDialog::selectTab(int index) {
    // Out-of-range indexes are ignored and leave the selection as it was.
    if (index < 0 || index >= _tabs.size()) return;
    _selectedTab = index;
    refresh();
}

QString SettingsDialog::_tabTitle(int index) const {
    const AppLocalizations& l10n = _scope.appLocalizations();
    // Any other index gives empty text.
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
            return QString();
    }
}

void SettingsDialog::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    // The direction is set first, so everything set below lays out for the current language.
    setLayoutDirection(l10n.textDirection());
    // The side column's outer corners follow the frame's, on whichever side it stands.
    const bool rtl = l10n.isRtl();
    // Left to right gives border-top-left-radius and border-bottom-left-radius of 16px; right to
    // left gives the right corners instead.
    _sideColumn->setStyleSheet(QStringLiteral("#settings_side_column { background: %1; "
                                              "border-top-%2-radius: 16px; "
                                              "border-bottom-%2-radius: 16px; }")
                                   .arg(DunapStyleSheet::css(DunapColors::surface()),
                                        rtl ? QStringLiteral("right") : QStringLiteral("left")));
    setWindowTitle(l10n.t("settings.title"));
    _applyLayout();
    _sideTitle->setText(l10n.t("settings.title"));
    _compactTitle->setText(l10n.t("settings.title"));
    _headerTitle->setText(_tabTitle(_selectedTab));
    const UpdateService& updates = _scope.updateService();
    // The updates tab shows a dot while an update is ready, is downloading, or a new version is
    // known.
    const bool updateOnItsWay =
        updates.isUpdateReady() || updates.isDownloading() || updates.newVersion().has_value();
    // Rows and chips get the same text, selection and dot; updateGeometry lets each layout resize
    // a button whose title changed with the language.
    for (const auto& list : {_tabRows, _tabChips}) {
        for (SettingsTabButton* button : list) {
            button->setText(_tabTitle(button->index()));
            button->setSelected(button->index() == _selectedTab);
            button->setDot(button->index() == updatesTab && updateOnItsWay);
            button->updateGeometry();
        }
    }
    for (QPushButton* button : std::as_const(_logoutButtons)) button->setText(l10n.t("auth.logout"));
    // The page index equals the tab constant.
    _pages->setCurrentIndex(_selectedTab);
    _refreshAccount();
}

void SettingsDialog::_applyLayout() {
    // Sizes follow the host's top-level window; without a parent, a 1024 by 720 window is assumed.
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    const QSize window = host ? host->size() : QSize(1024, 720);
    const bool wide = window.width() >= wideLayoutWidth;
    // The scroll area moves only on the first call or when the width crosses wideLayoutWidth;
    // addWidget reparents it, taking it out of the other slot.
    if (!_layoutApplied || wide != _wide) {
        _wide = wide;
        _layoutApplied = true;
        QWidget* slot = wide ? _contentSlotWide : _contentSlotCompact;
        slot->layout()->addWidget(_scroll);
        _wideChrome->setVisible(wide);
        _compactChrome->setVisible(!wide);
    }
    QSize size;
    // Example: wide with a 1280 by 800 window gives min(720, 1232) by min(560, 752), which is 720
    // by 560; compact with 600 by 700 gives 576 by min(630, 652), which is 576 by 630.
    if (wide) {
        size = QSize(std::min(720, window.width() - 48), std::min(560, window.height() - 48));
    } else {
        size = QSize(window.width() - 24,
                     std::min(int(window.height() * 0.9), window.height() - 48));
    }
    // Never below 200 by 200: a compact 200 by 200 window would give 176 by 152, which is raised
    // to 200 by 200.
    frame()->setFixedSize(size.expandedTo(QSize(200, 200)));
    // The frame is centred only once the dialog is shown.
    if (isVisible()) centreOnParent();
}

// The zero-delay timer runs the reload from the event loop after the show finishes; because the
// timer is tied to this dialog, the lambda does not run once the dialog is destroyed.
void SettingsDialog::showEvent(QShowEvent* event) {
    DunapDialog::showEvent(event);
    // After the first frame: read the profile again and fill the fields still empty.
    QTimer::singleShot(0, this, [this] { startDetached(_reloadProfile()); });
}

// The provider is taken from the scope, the dialog closes, and only then does logout start.
void SettingsDialog::_signOut() {
    AuthProvider& auth = _scope.authProvider();
    reject();
    startDetached(auth.logout());
}
