/*
 * Builds the signed-in user's bar: the avatar, a name and tag block, and icon buttons for
 * microphone, deafen and settings. refresh sets every displayed value from the user provider, the
 * localizations and the voice provider. It runs once at construction and again on each of their
 * change signals. Clicks on the mute and deafen buttons start the voice provider's toggles without
 * awaiting them; the provider's change signal then repaints the buttons through refresh.
 * Left-button releases on the avatar or the name block are caught by an event filter and open a
 * new status menu.
 */
#include "features/user/screens/user_control_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/start_end_margins.h"
#include "features/user/screens/user_status_menu.h"
#include "features/user/state/user_provider.h"
#include "features/voice/state/voice_provider.h"

namespace {
// These are code points painted with the icon font. Each off glyph replaces its on glyph while
// muted or deafened.
constexpr char32_t micGlyph = 0xE029;
constexpr char32_t micOffGlyph = 0xE02B;
constexpr char32_t headsetGlyph = 0xE310;
constexpr char32_t headsetOffGlyph = 0xE311;
constexpr char32_t settingsGlyph = 0xE8B8;
// Keeps "#1234" reading left to right inside right-to-left text.
const QChar leftToRightMark(0x200E);
}  // namespace

// The active ink starts as the error colour. The button is fixed to its 30 by 36 size hint.
UserControlPanel::UserBarIconButton::UserBarIconButton(const QString& objectName, QWidget* parent)
    : QAbstractButton(parent), _activeColor(DunapColors::error()) {
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void UserControlPanel::UserBarIconButton::setGlyph(char32_t glyph) {
    _glyph = glyph;
    update();
}

void UserControlPanel::UserBarIconButton::setActive(bool active) {
    _active = active;
    update();
}

void UserControlPanel::UserBarIconButton::setActiveColor(const QColor& color) {
    _activeColor = color;
    update();
}

void UserControlPanel::UserBarIconButton::enterEvent(QEnterEvent* event) {
    _hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void UserControlPanel::UserBarIconButton::leaveEvent(QEvent* event) {
    _hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Everything is drawn in a centred 28 by 28 square; on the 30 by 36 hint it starts at (1, 4).
// Hovering adds a faint white rounded backing. The ink is chosen in this order: the active colour
// first, so a muted button keeps that colour even under the pointer; otherwise primary text when
// hovered and secondary when not.
void UserControlPanel::UserBarIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(QPointF((width() - 28) / 2.0, (height() - 28) / 2.0), QSizeF(28, 28));
    if (_hovering) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xFF, 0xFF, 16));
        p.drawRoundedRect(square, 8, 8);
    }
    QColor ink = _active     ? _activeColor
                 : _hovering ? DunapColors::textPrimary()
                             : DunapColors::textSecondary();
    p.setPen(ink);
    p.setFont(DunapFonts::icons(17));
    p.drawText(square, Qt::AlignCenter, DunapFonts::glyph(_glyph));
}

UserControlPanel::UserControlPanel(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("UserControlPanel"));
    // Without this attribute, a QWidget subclass does not paint the stylesheet background set
    // next.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#UserControlPanel { background: %1; }")
                      .arg(DunapStyleSheet::css(DunapColors::drawer())));
    auto* row = new QHBoxLayout(this);
    setStartEndMargins(this, row, 8, 6, 6, 6);
    row->setSpacing(6);

    _avatar = new DunapAvatar(this);
    _avatar->setObjectName(QStringLiteral("user_bar_avatar"));
    _avatar->setRadius(16);
    _avatar->setCursor(Qt::PointingHandCursor);
    // The filter turns a left click here into opening the status menu; see eventFilter.
    _avatar->installEventFilter(this);
    row->addWidget(_avatar);

    _nameBlock = new QWidget(this);
    _nameBlock->setObjectName(QStringLiteral("user_bar_name_block"));
    _nameBlock->setCursor(Qt::PointingHandCursor);
    _nameBlock->installEventFilter(this);
    auto* names = new QVBoxLayout(_nameBlock);
    names->setContentsMargins(2, 0, 2, 0);
    names->setSpacing(0);
    _name = new DunapElidedLabel(_nameBlock);
    _name->setObjectName(QStringLiteral("user_bar_name"));
    _name->setFont(DunapFonts::text(13, QFont::DemiBold));
    _name->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    _name->setMinimumWidth(0);
    // The Ignored horizontal policy lets the elided labels shrink below their text width, so the
    // name block gets whatever room the buttons leave.
    _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _tag = new DunapElidedLabel(_nameBlock);
    _tag->setObjectName(QStringLiteral("user_bar_tag"));
    _tag->setFont(DunapFonts::text(11));
    _tag->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    _tag->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Mouse events pass through the labels to the name block, so a click on the text still reaches
    // the filter installed there.
    for (QLabel* label : {_name, _tag}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The stretches on both sides keep the name and tag centred vertically, whether or not the tag
    // is shown.
    names->addStretch(1);
    names->addWidget(_name);
    names->addWidget(_tag);
    names->addStretch(1);
    row->addWidget(_nameBlock, 1);

    _micButton = new UserBarIconButton(QStringLiteral("user_bar_mic_button"), this);
    _deafenButton = new UserBarIconButton(QStringLiteral("user_bar_deafen_button"), this);
    _settingsButton = new UserBarIconButton(QStringLiteral("user_bar_settings_button"), this);
    // Only the settings glyph is fixed here; refresh sets the mic and deafen glyphs from the voice
    // state.
    _settingsButton->setGlyph(settingsGlyph);
    row->addWidget(_micButton);
    row->addWidget(_deafenButton);
    row->addWidget(_settingsButton);
    // The bar does not wait for the voice session.
    connect(_micButton, &QAbstractButton::clicked, this,
            [this] { startDetached(_scope.voiceProvider().toggleMute()); });
    connect(_deafenButton, &QAbstractButton::clicked, this,
            [this] { startDetached(_scope.voiceProvider().toggleDeafen()); });
    connect(_settingsButton, &QAbstractButton::clicked, this, &UserControlPanel::_openSettings);

    // Any change to the profile, the status, the language or the voice state redraws the whole
    // bar.
    connect(&_scope.userProvider(), &UserProvider::changed, this, &UserControlPanel::refresh);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &UserControlPanel::refresh);
    connect(&_scope.voiceProvider(), &VoiceProvider::changed, this, &UserControlPanel::refresh);
    refresh();
}

QString UserControlPanel::displayName() const {
    const auto& profile = _scope.userProvider().profile();
    // Before a profile exists, the bar shows the localized generic user name.
    return profile ? profile->username : _scope.appLocalizations().t("common.user");
}

void UserControlPanel::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    UserProvider& users = _scope.userProvider();
    const auto& profile = users.profile();
    const QString name = displayName();
    const QString tag = profile ? profile->tag : QString();

    // When there is no profile, the avatar gets no file id, the name is the fallback, and the tag
    // is empty and hidden below.
    _avatar->setAvatarFileId(profile ? profile->avatarFileId : std::nullopt);
    _avatar->setUsername(name);
    _avatar->setStatus(users.currentStatus());
    _name->setFullText(name);
    // For example, tag "1234" becomes the mark followed by "#1234", so the hash stays in front
    // even in right-to-left text.
    _tag->setFullText(leftToRightMark + QLatin1Char('#') + tag);
    // On the reading side, beside the avatar: a label would otherwise align by its own text's
    // direction (a Latin name at the far end of a right-to-left bar).
    const Qt::Alignment side =
        Qt::AlignVCenter | Qt::AlignAbsolute |
        (l10n.textDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    _name->setAlignment(side);
    _tag->setAlignment(side);
    _tag->setVisible(!tag.isEmpty());
    // The tooltip reads name#1234, or just the name when there is no tag.
    DunapPlainText::setToolTip(_nameBlock, tag.isEmpty() ? name : name + QLatin1Char('#') + tag);

    const VoiceProvider& voice = _scope.voiceProvider();
    const bool muted = voice.isMuted();
    const bool deafened = voice.isDeafened();
    // Muted means the crossed-out glyph in the active colour; the tooltip names the action a click
    // would take.
    _micButton->setGlyph(muted ? micOffGlyph : micGlyph);
    _micButton->setActive(muted);
    _micButton->setToolTip(muted ? l10n.t("voice.unmuteMic") : l10n.t("voice.muteMic"));
    _deafenButton->setGlyph(deafened ? headsetOffGlyph : headsetGlyph);
    _deafenButton->setActive(deafened);
    _deafenButton->setToolTip(deafened ? l10n.t("voice.undeafenAudio")
                                       : l10n.t("voice.deafenAudio"));
    _settingsButton->setToolTip(l10n.t("settings.title"));
    // Accessible names follow the localized tooltips, so they change with the language.
    for (UserBarIconButton* button : {_micButton, _deafenButton, _settingsButton})
        button->setAccessibleName(button->toolTip());
}

// The left-button release on the avatar or the name block is consumed, so it opens the menu and
// goes no further. Presses, other buttons and other widgets pass on to the default handling.
bool UserControlPanel::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == _avatar || watched == _nameBlock) &&
        event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        _openStatusMenu();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void UserControlPanel::_openStatusMenu() {
    // Each click builds a new menu. WA_DeleteOnClose frees it when it closes, so repeated opens do
    // not pile up dialogs.
    auto* menu = new UserStatusMenu(_scope, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->open();
}

void UserControlPanel::_openSettings() {
    _scope.screenLinks().openSettings(this);
}
