/*
 * Shows one voice participant: a header with avatar, names and status badges, then either a note
 * (for the signed-in user) or a per-user volume slider and a local mute switch, and, when the
 * server permissions allow it, a server mute switch and a disconnect action. The participant
 * record is a copy taken at opening. The badges and the server mute switch reflect that copy,
 * while the volume and the local mute are read from VoiceProvider each time. refresh condenses
 * self, the two permissions and the language into a key and rebuilds the body only when the key
 * changes; otherwise _updateValues redraws the live values. Every change is sent through a
 * detached task.
 */
#include "features/voice/screens/participant_action_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_confirm_dialog.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "core/widgets/flow_layout.h"
#include "features/auth/state/auth_provider.h"
#include "features/server/state/server_provider.h"
#include "features/voice/screens/voice_ui.h"
#include "features/voice/state/voice_provider.h"

// Each of the four sources can change what the body shows: voice for volumes and mutes, server for
// permissions, auth for who is self, and localization for the texts and direction.
ParticipantActionDialog::ParticipantActionDialog(AppScope& scope, VoiceStateDto participant,
                                                 QWidget* parent)
    : DunapDialog(parent), _scope(scope), _participant(std::move(participant)) {
    setObjectName(QStringLiteral("participant_action_dialog"));
    frame()->setMinimumWidth(360);
    frame()->setMaximumWidth(420);
    connect(&_scope.voiceProvider(), &VoiceProvider::changed, this,
            &ParticipantActionDialog::refresh);
    connect(&_scope.serverProvider(), &ServerProvider::changed, this,
            &ParticipantActionDialog::refresh);
    connect(&_scope.authProvider(), &AuthProvider::changed, this,
            &ParticipantActionDialog::refresh);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &ParticipantActionDialog::refresh);
    refresh();
}

// Parents the dialog to the context's top-level window, or to nothing when context is null, and
// finishes when the task from VoiceUi::openAndWait finishes.
QCoro::Task<void> ParticipantActionDialog::show(QWidget* context, AppScope& scope,
                                                VoiceStateDto participant) {
    QWidget* window = context ? context->window() : nullptr;
    auto waiting =
        VoiceUi::openAndWait(new ParticipantActionDialog(scope, std::move(participant), window));
    co_await std::move(waiting);
}

// Returns the Persian text when the language code is "fa" and the English text for every other
// language.
QString ParticipantActionDialog::_fixed(const char* english, const char* persian) const {
    return _scope.appLocalizations().languageCode() == QLatin1String("fa")
               ? QString::fromUtf8(persian)
               : QString::fromUtf8(english);
}

// Compares ids ignoring case; when nobody is signed in, the participant's id is compared with an
// empty string.
bool ParticipantActionDialog::isSelf() const {
    const auto& user = _scope.authProvider().user();
    return ids::equalsIgnoreCase(_participant.userId, user ? user->id() : QString());
}

// Never for yourself or when there is no current server; otherwise owner, mute-members or
// manage-server rights are each enough.
bool ParticipantActionDialog::canMute() const {
    const auto& server = _scope.serverProvider().currentServer();
    if (isSelf() || !server) return false;
    const auto& rights = server->permissions;
    return rights.isOwner || rights.canMuteMembers || rights.canManageServer;
}

// Same rules as canMute, with move-or-disconnect, kick, owner and manage-server as the qualifying
// rights.
bool ParticipantActionDialog::canDisconnect() const {
    const auto& server = _scope.serverProvider().currentServer();
    if (isSelf() || !server) return false;
    const auto& rights = server->permissions;
    return rights.isOwner || rights.canMoveOrDisconnectMembers || rights.canKickMembers ||
           rights.canManageServer;
}

void ParticipantActionDialog::refresh() {
    // The booleans are formatted as digits, so a participant who may be muted but not
    // disconnected, viewed in English, gives "010 en".
    const QString structure = QStringLiteral("%1%2%3 %4")
                                  .arg(isSelf())
                                  .arg(canMute())
                                  .arg(canDisconnect())
                                  .arg(_scope.appLocalizations().languageCode());
    // Same key and an existing body: only the values change, so the slider, the scroll and the
    // hover state survive frequent voice notifications.
    if (structure == _structure && _body) {
        _updateValues();
        return;
    }
    _structure = structure;
    // The pointers are cleared with the body because they point into it, and because the self
    // layout never recreates them; _updateValues checks _slider and _muteForMe for null.
    VoiceUi::discard(_body);
    _volumeIcon = nullptr;
    _volumeChip = nullptr;
    _resetButton = nullptr;
    _slider = nullptr;
    _muteForMe = nullptr;
    setLayoutDirection(_scope.appLocalizations().textDirection());
    _body = new QWidget(frame());
    _body->setObjectName(QStringLiteral("participant_dialog_body"));
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(_header(_body));
    // Your own card gets a note instead of a volume and a local mute, since those controls only
    // apply to other people.
    if (isSelf()) {
        auto* note = VoiceUi::box(_body, QStringLiteral("participant_self_note"),
                                  VoiceUi::withAlpha(VoiceUi::teal(), 0.08),
                                  VoiceUi::withAlpha(VoiceUi::teal(), 0.3), 10);
        auto* row = new QHBoxLayout(note);
        row->setContentsMargins(12, 10, 12, 10);
        row->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::info, 18, VoiceUi::teal(), note), 0,
                       Qt::AlignTop);
        auto* text = VoiceUi::textLabel(
            _fixed("This is your profile. Use the bottom toolbar to control your microphone and "
                   "audio.",
                   "این پروفایل خود شماست. برای کنترل میکروفن و خروجی صدا از نوار پایین استفاده "
                   "کنید."),
            12.5, QFont::Normal, DunapColors::textSecondary(), note);
        text->setObjectName(QStringLiteral("participant_self_text"));
        text->setWordWrap(true);
        row->addWidget(text, 1);
        column->addWidget(note);
    } else {
        column->addWidget(_volumeSection(_body));
        // The id is copied so the switch callback does not read _participant later.
        const QString id = _participant.userId;
        column->addWidget(VoiceUi::switchTile(
            _body, QStringLiteral("participant_mute_for_me"), VoiceUi::Icon::volumeOff,
            _scope.appLocalizations().t(QStringLiteral("voice.muteForMe")),
            _fixed("Mute this participant only for yourself", "قطع صدای این کاربر فقط برای شما"),
            _scope.voiceProvider().isParticipantLocallyMuted(id), VoiceUi::amber(),
            [this, id](bool on) {
                // Unlike the server mute, the local mute passes the switch's new value straight
                // through.
                startDetached(_scope.voiceProvider().setParticipantLocallyMuted(id, on));
            }));
        // Looked up by the name switchTile gives the switch, so _updateValues can set it quietly.
        _muteForMe =
            _body->findChild<DunapToggleSwitch*>(QStringLiteral("participant_mute_for_me_switch"));
    }
    // The moderation block appears only when at least one moderation action is permitted.
    if (canMute() || canDisconnect()) column->addWidget(_moderationSection(_body));
    contentLayout()->addWidget(_body);
    _updateValues();
    // Re-centred because a rebuild can change the dialog's height.
    if (isVisible()) centreOnParent();
}

// Builds the avatar, the display name, the handle and the badges, plus a close button that rejects
// the dialog.
QWidget* ParticipantActionDialog::_header(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* avatar = new DunapAvatar(header);
    avatar->setObjectName(QStringLiteral("participant_dialog_avatar"));
    avatar->setRadius(26);
    avatar->setAvatarFileId(_participant.avatarFileId);
    avatar->setUsername(_participant.username);
    avatar->setSpeaking(_participant.isSpeaking);
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = VoiceUi::textLabel(VoiceUi::displayName(_participant), 16, QFont::DemiBold,
                                    DunapColors::textPrimary(), header);
    name->setObjectName(QStringLiteral("participant_dialog_name"));
    // An ignored width lets a long name shrink instead of stretching the frame past its 420 px
    // maximum.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(name);
    // The handle is shown only when a non-empty nickname exists.
    if (_participant.nickname && !_participant.nickname->isEmpty()) {
        auto* handle = VoiceUi::textLabel(QStringLiteral("@") + _participant.username, 12,
                                          QFont::Normal, DunapColors::textMuted(), header);
        handle->setObjectName(QStringLiteral("participant_dialog_username"));
        names->addWidget(handle);
    }
    // As many badges a line as fit, so a long label goes to the next line instead of being cut.
    auto* badges = new QWidget(header);
    badges->setObjectName(QStringLiteral("participant_dialog_badges"));
    auto* flow = new FlowLayout(badges, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    // Each badge is a tinted chip added to the flow row; the lambda captures by reference and is
    // used only inside this function.
    auto badge = [&](const char* key, const char* objectName, const QColor& color, char32_t glyph) {
        QWidget* chip = VoiceUi::chip(badges, VoiceUi::withAlpha(color, 0.16), color,
                                      _scope.appLocalizations().t(QLatin1String(key)), glyph, 11,
                                      QFont::DemiBold);
        chip->setObjectName(QLatin1String(objectName));
        flow->addWidget(chip);
    };
    // The badges show the record as it was when the dialog opened, the local mute as it is.
    if (_participant.isSpeaking)
        badge("voice.speaking", "badge_speaking", VoiceUi::green(), VoiceUi::Icon::graphicEq);
    if (_scope.voiceProvider().isParticipantLocallyMuted(_participant.userId))
        badge("voice.muteForMe", "badge_muted_for_me", VoiceUi::amber(), VoiceUi::Icon::volumeOff);
    // Only a moderator's mute counts: a user who muted themselves is not muted for everyone.
    if (_participant.isServerMuted)
        badge("voice.muteForEveryone", "badge_muted_for_everyone", VoiceUi::red(),
              VoiceUi::Icon::micOff);
    if (_participant.isScreenSharing)
        badge("voice.isSharingScreen", "badge_sharing", VoiceUi::teal(),
              VoiceUi::Icon::screenShare);
    // With no badges the empty holder is deleted, so it adds no blank line or spacing under the
    // names.
    if (flow->count() > 0)
        names->addWidget(badges);
    else
        delete badges;
    row->addLayout(names, 1);
    auto* close = new VoiceRoundButton(VoiceUi::Icon::close, 32, 20, header);
    close->setObjectName(QStringLiteral("participant_dialog_close"));
    close->setColors(QColor(255, 255, 255, 12), DunapColors::textSecondary());
    close->setToolTip(_scope.appLocalizations().t(QStringLiteral("common.close")));
    connect(close, &VoiceRoundButton::clicked, this, &QDialog::reject);
    row->addWidget(close, 0, Qt::AlignTop);
    return header;
}

// Builds the per-user volume row and slider, and keeps the icon, chip, reset button and slider for
// _updateValues.
QWidget* ParticipantActionDialog::_volumeSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    _volumeIcon = VoiceUi::iconLabel(VoiceUi::Icon::volumeUp, 20, VoiceUi::teal(), section);
    _volumeIcon->setObjectName(QStringLiteral("participant_volume_icon"));
    row->addWidget(_volumeIcon);
    row->addWidget(
        VoiceUi::textLabel(_scope.appLocalizations().t(QStringLiteral("voice.peerVolume")), 13,
                           QFont::DemiBold, DunapColors::textPrimary(), section),
        1);
    _volumeChip = VoiceUi::textLabel(QString(), 12, QFont::Bold, VoiceUi::teal(), section);
    _volumeChip->setObjectName(QStringLiteral("participant_volume_percent"));
    _volumeChip->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 6px; padding: 2px 8px;")
            .arg(DunapStyleSheet::css(VoiceUi::teal()),
                 DunapStyleSheet::css(VoiceUi::withAlpha(VoiceUi::teal(), 0.14))));
    row->addWidget(_volumeChip);
    auto* reset = new VoiceRoundButton(VoiceUi::Icon::refresh, 26, 16, section);
    reset->setObjectName(QStringLiteral("participant_volume_reset"));
    reset->setColors(QColor(0, 0, 0, 0), DunapColors::textSecondary());
    reset->setToolTip(_fixed("Reset to 100%", "بازنشانی به ۱۰۰٪"));
    const QString id = _participant.userId;
    // The reset sets this user's volume back to 1.0; _updateValues decides whether the button is
    // visible.
    connect(reset, &VoiceRoundButton::clicked, this,
            [this, id] { startDetached(_scope.voiceProvider().setParticipantVolume(id, 1.0)); });
    _resetButton = reset;
    row->addWidget(reset);
    column->addLayout(row);
    _slider = VoiceUi::volumeSlider(section);
    _slider->setObjectName(QStringLiteral("participant_volume_slider"));
    connect(_slider, &QSlider::valueChanged, this, [this, id](int position) {
        const double volume = VoiceUi::sliderVolume(position);
        // Skips writes when the slider's converted volume equals the stored one within 1e-9, so
        // positions that map back to the current value send nothing.
        if (std::abs(volume - _scope.voiceProvider().getParticipantVolume(id)) < 1e-9) return;
        startDetached(_scope.voiceProvider().setParticipantVolume(id, volume));
    });
    column->addWidget(_slider);
    return section;
}

// Builds the heading and whichever of the server mute switch and the disconnect row the
// permissions allow.
QWidget* ParticipantActionDialog::_moderationSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("participant_moderation"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(
        VoiceUi::iconLabel(VoiceUi::Icon::shield, 16, DunapColors::textMuted(), section));
    heading->addWidget(VoiceUi::textLabel(_fixed("Server Moderation", "مدیریت سرور"), 12,
                                          QFont::Bold, DunapColors::textMuted(), section),
                       1);
    column->addLayout(heading);
    const QString id = _participant.userId;
    if (canMute()) {
        // The switch shows the record as it was when the dialog opened, until it is opened
        // again: a tap only asks for the other state, and the answer comes as a hub event.
        const bool recorded = _participant.isServerMuted;
        // The tile's own callback does nothing; the request is sent from the clicked connection
        // below.
        QFrame* tile = VoiceUi::switchTile(
            section, QStringLiteral("participant_mute_for_everyone"), VoiceUi::Icon::micOff,
            _scope.appLocalizations().t(QStringLiteral("voice.muteForEveryone")),
            _fixed("Mute this user for everyone in channel", "قطع صدای کاربر برای همه اعضای چنل"),
            recorded, VoiceUi::red(), [](bool) {});
        auto* toggle = tile->findChild<DunapToggleSwitch*>(
            QStringLiteral("participant_mute_for_everyone_switch"));
        toggle->setHeld(true);
        VoiceProvider* voice = &_scope.voiceProvider();
        // Every tap asks for the opposite of the recorded state, so repeated taps all send the
        // same request until the dialog is reopened. The connection is queued so the request goes
        // out after the click has been handled.
        connect(
            toggle, &QAbstractButton::clicked, this,
            [voice, id, recorded] { startDetached(voice->muteParticipant(id, !recorded)); },
            Qt::QueuedConnection);
        column->addWidget(tile);
    }
    // A red pressable row whose hover style darkens its fill.
    if (canDisconnect()) {
        auto* row = new VoicePressable(section);
        row->setObjectName(QStringLiteral("participant_disconnect"));
        row->setCursor(Qt::PointingHandCursor);
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(
            QStringLiteral(
                "#participant_disconnect { background: %1; border: 1px solid %2; "
                "border-radius: 10px; } #participant_disconnect:hover { background: %3; }")
                .arg(DunapStyleSheet::css(VoiceUi::withAlpha(VoiceUi::red(), 0.08)),
                     DunapStyleSheet::css(VoiceUi::withAlpha(VoiceUi::red(), 0.35)),
                     DunapStyleSheet::css(VoiceUi::withAlpha(VoiceUi::red(), 0.16))));
        auto* inner = new QHBoxLayout(row);
        inner->setContentsMargins(12, 9, 12, 9);
        inner->setSpacing(10);
        inner->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::callEnd, 20, VoiceUi::red(), row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = VoiceUi::textLabel(
            _scope.appLocalizations().t(QStringLiteral("voice.disconnectParticipant")), 13,
            QFont::DemiBold, VoiceUi::red(), row);
        auto* sub = VoiceUi::textLabel(
            _fixed("Kick this user from active voice channel", "اخراج این کاربر از چنل صوتی فعال"),
            11.5, QFont::Normal, DunapColors::textMuted(), row);
        // The labels let mouse events through so presses on the text reach the row.
        for (QLabel* label : {title, sub}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(title);
        texts->addWidget(sub);
        inner->addLayout(texts, 1);
        // A tap only opens the confirmation; nothing is sent until it is answered.
        row->onTap = [this] {
            startDetached(_confirmDisconnect());
        };
        column->addWidget(row);
    }
    return section;
}

// Does nothing without a slider (the self layout). Otherwise it redraws the icon, the chip and the
// reset button from the live volume, colouring the icon amber at or below 0.001 and teal above it.
// It moves the slider only while it is not being dragged, and sets the slider and the local mute
// switch under signal blockers so neither writes the value back.
void ParticipantActionDialog::_updateValues() {
    if (!_slider) return;
    VoiceProvider& voice = _scope.voiceProvider();
    const double volume = voice.getParticipantVolume(_participant.userId);
    _volumeIcon->setText(DunapFonts::glyph(VoiceUi::volumeGlyph(volume)));
    _volumeIcon->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;")
            .arg(DunapStyleSheet::css(volume <= 0.001 ? VoiceUi::amber() : VoiceUi::teal())));
    _volumeChip->setText(VoiceUi::percentText(volume));
    _resetButton->setVisible(VoiceUi::offersVolumeReset(volume));
    if (!_slider->isSliderDown()) {
        const QSignalBlocker quiet(_slider);
        _slider->setValue(VoiceUi::sliderPosition(volume));
    }
    if (_muteForMe) {
        const QSignalBlocker quiet(_muteForMe);
        _muteForMe->setChecked(voice.isParticipantLocallyMuted(_participant.userId));
    }
}

// Asks for confirmation, then disconnects the participant and closes the dialog once the call
// returns. The QPointer guards both awaits, because the dialog may be destroyed while the question
// is open or while the disconnect is pending.
QCoro::Task<void> ParticipantActionDialog::_confirmDisconnect() {
    QPointer<ParticipantActionDialog> self = this;
    AppLocalizations& l10n = _scope.appLocalizations();
    // Someone else's name: its bidi controls dropped, isolated from the sentence around it.
    const QString name = OutsideText::isolated(VoiceUi::displayName(_participant));
    // The confirmation text is built here in Persian or English by language code, with the
    // isolated name inserted in the middle.
    const QString message = l10n.languageCode() == QLatin1String("fa")
                                ? QStringLiteral("آیا از قطع تماس و اخراج کاربر ") + name +
                                      QStringLiteral(" از چنل صوتی مطمئن هستید؟")
                                : QStringLiteral("Are you sure you want to disconnect ") + name +
                                      QStringLiteral(" from the voice channel?");
    auto asking = DunapConfirmDialog::ask(
        this, l10n.t(QStringLiteral("voice.disconnectParticipant")), message,
        l10n.t(QStringLiteral("voice.disconnect")), l10n.t(QStringLiteral("common.cancel")));
    const bool yes = co_await std::move(asking);
    // A refusal, or a dialog that is already gone, ends the task before anything is sent.
    if (!yes || !self) co_return;
    const QString id = _participant.userId;
    AppScope& scope = _scope;
    auto disconnecting = scope.voiceProvider().disconnectParticipant(id);
    co_await std::move(disconnecting);
    // Accepts only if the dialog still exists after the disconnect call.
    if (self) self->accept();
}
