/*
 * Lays out the noise-suppression card with its title, subtitle and toggle, plus a button that
 * plays the interface sound. The toggle keeps no state of its own: a click asks the voice provider
 * to flip the preference, and refresh copies the provider's value back into it, as do the
 * provider's and the localizations' change signals. The test button runs a coroutine that reports
 * a failed playback with a short floating note.
 */
#include "features/settings/screens/voice_settings_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/localization/app_localizations.h"
#include "core/sound/sound_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "features/settings/screens/settings_tab_widgets.h"
#include "features/voice/state/voice_provider.h"

namespace {
constexpr char32_t speakerGlyph = 0xE050;
}

VoiceSettingsTab::VoiceSettingsTab(AppLocalizations& l10n, VoiceProvider& voice,
                                   SoundService& sounds, QWidget* parent)
    : QWidget(parent), _l10n(l10n), _voice(voice), _sounds(sounds) {
    setObjectName(QStringLiteral("VoiceSettingsTab"));
    using DunapStyleSheet::css;
    auto* column = SettingsTabWidgets::pageColumn(this);
    QVBoxLayout* cardColumn = nullptr;
    QWidget* card =
        SettingsTabWidgets::card(QStringLiteral("noise_suppression_card"), this, &cardColumn);
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = SettingsTabWidgets::textLabel(QStringLiteral("noise_suppression_title"), 14,
                                           QFont::DemiBold, css(DunapColors::textPrimary()), card);
    _subtitle = SettingsTabWidgets::textLabel(QStringLiteral("noise_suppression_subtitle"), 12,
                                              QFont::Normal, css(DunapColors::textMuted()), card);
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    _switch = new DunapToggleSwitch(card);
    _switch->setObjectName(QStringLiteral("noise_suppression_switch"));
    row->addWidget(_switch, 0, Qt::AlignVCenter);
    cardColumn->addLayout(row);
    column->addWidget(card);

    _testButton = new QPushButton(this);
    _testButton->setObjectName(QStringLiteral("settings_test_sound_button"));
    _testButton->setCursor(Qt::PointingHandCursor);
    _testButton->setAutoDefault(false);
    // Maximum width keeps the button at its text's size instead of stretching it across the
    // column.
    _testButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    _testButton->setIcon(DunapFonts::glyphIcon(speakerGlyph, DunapColors::textPrimary()));
    column->addWidget(_testButton);

    // The holder flips and stores the preference; the switch only mirrors it.
    connect(_switch, &QAbstractButton::clicked, this, [this] {
        startDetached(_voice.toggleNoiseSuppression());
        // Sets the switch to the provider's value at this moment; the provider's changed signal
        // refreshes it again once the stored value moves.
        refresh();
    });
    connect(_testButton, &QPushButton::clicked, this, [this] { startDetached(_playTestSound()); });
    connect(&_l10n, &AppLocalizations::changed, this, &VoiceSettingsTab::refresh);
    connect(&_voice, &VoiceProvider::changed, this, &VoiceSettingsTab::refresh);
    refresh();
}

// Only the "fa" code gets its own text; every other language code falls back to English.
QString VoiceSettingsTab::testSoundFailure(const QString& languageCode) {
    return languageCode == QLatin1String("fa") ? QStringLiteral("پخش صدا با خطا مواجه شد")
                                               : QStringLiteral("Failed to play test sound");
}

void VoiceSettingsTab::refresh() {
    _title->setText(_l10n.t("voice.noiseSuppression"));
    _subtitle->setText(_l10n.t("settings.noiseSuppressionSubtitle"));
    _switch->setChecked(_voice.noiseSuppressionEnabled());
    _testButton->setText(_l10n.t("settings.testSound"));
}

QCoro::Task<void> VoiceSettingsTab::_playTestSound() {
    // The tab can be destroyed while the sound plays, so after the await it is reached only
    // through this guard.
    QPointer<VoiceSettingsTab> self(this);
    auto play = _sounds.playJoined();
    const bool played = co_await std::move(play);
    // Nothing is shown when playback succeeded or the tab is gone; only a false result shows the
    // error note, for two seconds.
    if (!self || played) co_return;
    DunapFloatingNote::show(self, testSoundFailure(self->_l10n.languageCode()),
                            std::chrono::seconds(2), DunapFloatingNote::Kind::error);
}
