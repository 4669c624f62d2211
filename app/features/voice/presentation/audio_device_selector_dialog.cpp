/*
 * Builds the audio settings dialog entirely from VoiceProvider state. refresh discards the whole
 * body and rebuilds the header, both device lists, the volume slider and the processing switches,
 * and it runs on every provider or localization change. Every control writes straight to the
 * provider through a detached task, and the provider's changed signal triggers the next rebuild. A
 * device rescan goes through _refresh, which shows a spinner in place of the refresh button while
 * it awaits. Across rebuilds the dialog keeps only the refreshing flag and pointers to the current
 * body and slider.
 */
#include "features/voice/presentation/audio_device_selector_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "features/voice/presentation/voice_provider.h"
#include "features/voice/presentation/voice_ui.h"

namespace {
// Shared dark ground for the empty-list, unselected device, gone-device and volume boxes.
const QColor darkFill(0x14, 0x1D, 0x2C);

// Icon and bold title row for a section; the title ignores its width hint, so a long localized
// title can shrink inside the row instead of forcing it wider in the fixed 440-pixel frame.
QHBoxLayout* sectionHeader(QWidget* parent, char32_t glyph, const QString& title) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(VoiceUi::iconLabel(glyph, 16, DunapColors::textSecondary(), parent));
    auto* label = VoiceUi::textLabel(title, 13, QFont::DemiBold, DunapColors::textPrimary(), parent);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    return row;
}
}  // namespace

AudioDeviceSelectorDialog::AudioDeviceSelectorDialog(VoiceProvider& voiceProvider, AppLocalizations& localizations,
                                                     QWidget* parent)
    : DunapDialog(parent), _voice(voiceProvider), _l10n(localizations) {
    setObjectName(QStringLiteral("audio_device_dialog"));
    frame()->setFixedWidth(440);
    // Both signals lead to a full rebuild, so the device lists, the volume and the text direction
    // follow the provider and the language without further bookkeeping.
    connect(&_voice, &VoiceProvider::changed, this, &AudioDeviceSelectorDialog::refresh);
    connect(&_l10n, &AppLocalizations::changed, this, &AudioDeviceSelectorDialog::refresh);
    // The first build shows the lists the provider already has; the detached rescan then rebuilds
    // when it finishes.
    refresh();
    startDetached(_refresh());
}

QCoro::Task<void> AudioDeviceSelectorDialog::show(QWidget* context, VoiceProvider& voiceProvider,
                                                  AppLocalizations& localizations) {
    // The dialog is parented to the context's top-level window, or to nothing without a context;
    // this task ends when openAndWait's task does.
    QWidget* window = context ? context->window() : nullptr;
    auto waiting = VoiceUi::openAndWait(new AudioDeviceSelectorDialog(voiceProvider, localizations, window));
    co_await std::move(waiting);
}

QCoro::Task<void> AudioDeviceSelectorDialog::_refresh() {
    // A request while a scan runs returns at once, so repeated clicks never start parallel scans.
    if (_isRefreshing) co_return;
    QPointer<AudioDeviceSelectorDialog> self = this;
    _isRefreshing = true;
    // Rebuilds before the await so the header already shows the spinner in place of the refresh
    // button.
    refresh();
    VoiceProvider& voice = _voice;
    co_await voice.refreshAudioDevices();
    // The dialog may have been closed and deleted while the provider scanned; then neither the
    // flag nor any widget is touched.
    if (!self) co_return;
    _isRefreshing = false;
    // The provider's changed signal may already have rebuilt during the scan; this pass restores
    // the refresh button now that the flag is clear.
    refresh();
}

void AudioDeviceSelectorDialog::refresh() {
    // A rebuild under a dragging finger would drop the drag: wait for the release.
    if (_slider && _slider->isSliderDown()) return;
    setLayoutDirection(_l10n.textDirection());
    VoiceUi::discard(_body);
    // Cleared together with the old body so the drag guard above never reads a discarded slider;
    // _outputVolumeSection sets it again.
    _slider = nullptr;
    _body = new QWidget(frame());
    _body->setObjectName(QStringLiteral("audio_device_body"));
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(_header(_body));
    auto* scroll = new QScrollArea(_body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* sections = new QWidget;
    auto* list = new QVBoxLayout(sections);
    list->setContentsMargins(0, 0, 4, 0);
    list->setSpacing(18);
    list->addWidget(_deviceSection(sections, QStringLiteral("microphone_section"),
                                   _l10n.t(QStringLiteral("voice.audioDevices.microphone")), VoiceUi::Icon::mic, true));
    list->addWidget(_deviceSection(sections, QStringLiteral("speaker_section"),
                                   _l10n.t(QStringLiteral("voice.audioDevices.speaker")), VoiceUi::Icon::speaker,
                                   false));
    list->addWidget(_outputVolumeSection(sections));
    list->addWidget(_processingSection(sections));
    list->addStretch(1);
    scroll->setWidget(sections);
    // Height budget: 620 pixels, or the window height less 48 when that is smaller; the list gets
    // the budget less 100, but never under 200. A 700-pixel window gives 620 and a 520 cap; a
    // 400-pixel window gives 352 and a 252 cap.
    const int limit = parentWidget() ? std::min(620, parentWidget()->window()->height() - 48) : 620;
    scroll->setMaximumHeight(std::max(200, limit - 100));
    // The minimum lets a short list show whole without a scroll bar, while a long one stops at the
    // cap.
    scroll->setMinimumHeight(std::min(sections->sizeHint().height(), std::max(200, limit - 100)));
    column->addWidget(scroll, 1);
    contentLayout()->addWidget(_body);
    // A rebuild can change the dialog's height, so a dialog already on screen is centred again.
    if (isVisible()) centreOnParent();
}

QWidget* AudioDeviceSelectorDialog::_header(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::tune, 22, VoiceUi::teal(), header));
    auto* title = VoiceUi::textLabel(_l10n.t(QStringLiteral("voice.audioDevices.title")), 17, QFont::DemiBold,
                            DunapColors::textPrimary(), header);
    row->addWidget(title, 1);
    // While scanning, a spinner takes the refresh button's place, so no rescan can be started from
    // the header.
    if (_isRefreshing) {
        auto* spinner = new DunapSpinner(18, 2, header);
        spinner->setObjectName(QStringLiteral("audio_devices_refreshing"));
        spinner->setColor(VoiceUi::teal());
        row->addWidget(spinner);
    } else {
        auto* refresh = new VoiceRoundButton(VoiceUi::Icon::refresh, 32, 20, header);
        refresh->setObjectName(QStringLiteral("audio_devices_refresh"));
        refresh->setColors(QColor(0, 0, 0, 0), DunapColors::textSecondary());
        refresh->setToolTip(_l10n.t(QStringLiteral("voice.audioDevices.refresh")));
        // The button belongs to the body and is discarded by the next rebuild; the click only
        // launches the detached rescan.
        connect(refresh, &VoiceRoundButton::clicked, this, [this] { startDetached(_refresh()); });
        row->addWidget(refresh);
    }
    auto* close = new VoiceRoundButton(VoiceUi::Icon::close, 32, 20, header);
    close->setObjectName(QStringLiteral("audio_devices_close"));
    close->setColors(QColor(255, 255, 255, 12), DunapColors::textSecondary());
    close->setToolTip(_l10n.t(QStringLiteral("common.close")));
    // Closing rejects the dialog, the same result as pressing Escape in a QDialog.
    connect(close, &VoiceRoundButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    return header;
}

QWidget* AudioDeviceSelectorDialog::_deviceSection(QWidget* parent, const QString& objectName, const QString& title,
                                                   char32_t glyph, bool inputs) {
    auto* section = new QWidget(parent);
    section->setObjectName(objectName);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addLayout(sectionHeader(section, glyph, title));
    column->addSpacing(2);
    // Inputs and outputs share this builder; the flag picks which list and which stored id are
    // read.
    const QList<livekit::MediaDevice> devices = inputs ? _voice.audioInputs() : _voice.audioOutputs();
    const std::optional<QString> storedId = inputs ? _voice.selectedAudioInputId() : _voice.selectedAudioOutputId();
    // With no devices only a muted note is shown, and no gone-device warning either, because the
    // function returns before that step.
    if (devices.isEmpty()) {
        auto* empty = VoiceUi::box(section, objectName + QStringLiteral("_empty"), darkFill, DunapColors::hairline(), 10);
        auto* row = new QHBoxLayout(empty);
        row->setContentsMargins(12, 14, 12, 14);
        row->addWidget(VoiceUi::textLabel(_l10n.t(inputs ? QStringLiteral("voice.audioDevices.noMicrophones")
                                                : QStringLiteral("voice.audioDevices.noSpeakers")),
                                 13, QFont::Normal, DunapColors::textMuted(), empty));
        column->addWidget(empty);
        return section;
    }
    // The stored device when it is there, else the system default (the "default" entry, or
    // the first); a stored device that is gone gets a row of its own instead of a silent
    // replacement.
    int selected = -1;
    if (storedId) {
        for (int i = 0; i < devices.size() && selected < 0; ++i)
            if (devices[i].deviceId == *storedId) selected = i;
    }
    // Example: devices A, default and B with stored id X. Nothing matches, so storedGone is true,
    // the "default" entry at index 1 is marked, and the amber note follows the list. With no
    // stored id, storedGone stays false.
    const bool storedGone = storedId && selected < 0;
    if (selected < 0) {
        for (int i = 0; i < devices.size() && selected < 0; ++i)
            if (devices[i].deviceId == QLatin1String("default")) selected = i;
        // When nothing matches and no entry is "default", the first device is marked.
        if (selected < 0) selected = 0;
    }
    // The first word of the localized section title names unlabelled devices.
    const QString firstWord = title.section(QLatin1Char(' '), 0, 0);
    for (int i = 0; i < devices.size(); ++i) {
        const livekit::MediaDevice device = devices[i];
        const bool isSelected = i == selected;
        QString label = device.label.trimmed();
        // An empty label becomes the localized default-device text for the "default" id. Otherwise
        // it becomes the title's first word and the 1-based index, so index 2 under a title
        // starting "Microphone" reads "Microphone 3".
        if (label.isEmpty())
            label = device.deviceId == QLatin1String("default")
                        ? _l10n.t(QStringLiteral("voice.audioDevices.defaultDevice"))
                        : firstWord + QLatin1Char(' ') + QString::number(i + 1);
        auto* row = new VoicePressable(section);
        // Row names carry the list index so each row's style sheet selector matches only that row.
        row->setObjectName(objectName + QStringLiteral("_device_") + QString::number(i));
        row->setProperty("selected", isSelected);
        row->setProperty("label", label);
        row->setCursor(Qt::PointingHandCursor);
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                               .arg(row->objectName(),
                                    DunapStyleSheet::css(isSelected ? VoiceUi::withAlpha(VoiceUi::teal(), 0.12) : darkFill),
                                    DunapStyleSheet::css(isSelected ? VoiceUi::teal() : DunapColors::hairline())));
        auto* inner = new QHBoxLayout(row);
        inner->setContentsMargins(12, 10, 12, 10);
        inner->setSpacing(10);
        inner->addWidget(VoiceUi::iconLabel(isSelected ? VoiceUi::Icon::radioOn : VoiceUi::Icon::radioOff, 18,
                                            isSelected ? VoiceUi::teal() : DunapColors::textMuted(), row));
        auto* text = VoiceUi::textLabel(QString(), 13.5, isSelected ? QFont::DemiBold : QFont::Normal,
                               isSelected ? DunapColors::textPrimary() : DunapColors::textMuted(), row);
        // Long names are cut at 330 pixels with an ellipsis; the tooltip keeps the full label.
        text->setText(text->fontMetrics().elidedText(label, Qt::ElideRight, 330));
        DunapPlainText::setToolTip(text, label);
        inner->addWidget(text, 1);
        VoiceProvider* voice = &_voice;
        // The tap captures the provider pointer and a copy of the device, not the dialog, and the
        // new selection comes back through changed. Every row starts a selection when tapped,
        // including the one already marked.
        row->onTap = [voice, device, inputs] {
            startDetached(inputs ? voice->selectAudioInput(device) : voice->selectAudioOutput(device));
        };
        column->addWidget(row);
    }
    // Placed below the rows when the stored device was not found, so the user sees why another
    // device is marked.
    if (storedGone) {
        auto* gone = VoiceUi::box(section, objectName + QStringLiteral("_gone"), darkFill,
                                  VoiceUi::withAlpha(VoiceUi::amber(), 0.45), 10);
        auto* inner = new QHBoxLayout(gone);
        inner->setContentsMargins(12, 10, 12, 10);
        inner->setSpacing(10);
        inner->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::info, 18, VoiceUi::amber(), gone));
        auto* text = VoiceUi::textLabel(_l10n.t(QStringLiteral("voice.audioDevices.savedDeviceGone")), 12.5, QFont::Normal,
                               VoiceUi::amber(), gone);
        text->setWordWrap(true);
        inner->addWidget(text, 1);
        column->addWidget(gone);
    }
    return section;
}

QWidget* AudioDeviceSelectorDialog::_outputVolumeSection(QWidget* parent) {
    // The volume is read once; the icon, the percentage, the reset button and the slider position
    // all come from this value.
    const double volume = _voice.masterOutputVolume();
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("output_volume_section"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* icon = VoiceUi::iconLabel(VoiceUi::volumeGlyph(volume), 16, DunapColors::textSecondary(), section);
    icon->setObjectName(QStringLiteral("output_volume_icon"));
    row->addWidget(icon);
    row->addWidget(VoiceUi::textLabel(_l10n.t(QStringLiteral("voice.audioDevices.outputVolume")), 13, QFont::DemiBold,
                             DunapColors::textPrimary(), section),
                   1);
    auto* percent = VoiceUi::textLabel(VoiceUi::percentText(volume), 12, QFont::Bold, VoiceUi::teal(), section);
    percent->setObjectName(QStringLiteral("output_volume_percent"));
    percent->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 6px; padding: 1px 7px;")
                               .arg(DunapStyleSheet::css(VoiceUi::teal()),
                                    DunapStyleSheet::css(VoiceUi::withAlpha(VoiceUi::teal(), 0.14))));
    row->addWidget(percent);
    // The reset button appears only when VoiceUi::offersVolumeReset accepts the current volume; it
    // sets the master volume to 1.0.
    if (VoiceUi::offersVolumeReset(volume)) {
        row->addSpacing(4);
        auto* reset = new VoiceRoundButton(VoiceUi::Icon::refresh, 24, 16, section);
        reset->setObjectName(QStringLiteral("output_volume_reset"));
        reset->setColors(QColor(0, 0, 0, 0), DunapColors::textSecondary());
        VoiceProvider* voice = &_voice;
        connect(reset, &VoiceRoundButton::clicked, this, [voice] { startDetached(voice->setMasterOutputVolume(1.0)); });
        row->addWidget(reset);
    }
    column->addLayout(row);
    auto* box = VoiceUi::box(section, QStringLiteral("output_volume_box"), darkFill, DunapColors::hairline(), 10);
    auto* inner = new QHBoxLayout(box);
    inner->setContentsMargins(12, 8, 12, 8);
    _slider = VoiceUi::volumeSlider(box);
    _slider->setObjectName(QStringLiteral("output_volume_slider"));
    // The value is set before the valueChanged connection exists, so building the slider sends no
    // volume change.
    _slider->setValue(VoiceUi::sliderPosition(volume));
    VoiceProvider* voice = &_voice;
    connect(_slider, &QSlider::valueChanged, this,
            [voice](int position) { startDetached(voice->setMasterOutputVolume(VoiceUi::sliderVolume(position))); });
    // Queued so the rebuild, which discards this slider, runs after the slider's release handling
    // has returned; it also catches up on the rebuilds skipped during the drag.
    connect(_slider, &QSlider::sliderReleased, this, &AudioDeviceSelectorDialog::refresh, Qt::QueuedConnection);
    inner->addWidget(_slider);
    column->addWidget(box);
    return section;
}

QWidget* AudioDeviceSelectorDialog::_processingSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addLayout(sectionHeader(section, VoiceUi::Icon::graphicEq,
                                    _l10n.t(QStringLiteral("voice.audioDevices.audioProcessing"))));
    column->addSpacing(2);
    // The switch callbacks capture only this provider pointer, not the dialog.
    VoiceProvider* voice = &_voice;
    // Each change flips the setting; the switch's new value itself is not passed on.
    column->addWidget(VoiceUi::switchTile(section, QStringLiteral("echo_cancellation"), 0,
                                 _l10n.t(QStringLiteral("voice.audioDevices.echoCancellation")),
                                 _l10n.t(QStringLiteral("voice.audioDevices.echoCancellationSubtitle")),
                                 _voice.echoCancellationEnabled(), VoiceUi::teal(),
                                 [voice](bool) { startDetached(voice->toggleEchoCancellation()); }));
    column->addWidget(VoiceUi::switchTile(section, QStringLiteral("auto_gain_control"), 0,
                                 _l10n.t(QStringLiteral("voice.audioDevices.autoGainControl")),
                                 _l10n.t(QStringLiteral("voice.audioDevices.autoGainControlSubtitle")),
                                 _voice.autoGainControlEnabled(), VoiceUi::teal(),
                                 [voice](bool) { startDetached(voice->toggleAutoGainControl()); }));
    return section;
}

