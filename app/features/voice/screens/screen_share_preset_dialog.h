/*
 * A dialog, built on DunapDialog, for choosing what to share, a quality preset and whether system
 * audio is captured, and then starting the share through the VoiceProvider it holds by reference.
 * The desktop sources arrive as two lists, screens and windows, shown on two tabs and loaded by a
 * coroutine that raises the loading flag. At most one source is selected at a time. The public
 * setters are the same actions the dialog's controls perform, so tests can drive the dialog and
 * read back its state. The static show is a coroutine task, so the caller can await it or detach
 * it.
 */
#pragma once

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <optional>

#include "core/widgets/dunap_dialog.h"
#include "features/voice/data/screen_share_preset.h"
#include "livekit/types.h"

class AppLocalizations;
class DunapToggleSwitch;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class VoicePressable;
class VoiceProvider;

// Picks what to share (a screen or an application window), the quality preset and whether
// system audio goes along, then starts the share.
class ScreenSharePresetDialog : public DunapDialog {
    Q_OBJECT
  public:
    ScreenSharePresetDialog(VoiceProvider& voiceProvider, AppLocalizations* localizations,
                            QWidget* parent);
    ~ScreenSharePresetDialog() override;

    // Returns a QCoro task rather than a result, so the caller awaits it or detaches it.
    static QCoro::Task<void> show(QWidget* context, VoiceProvider& voiceProvider,
                                  AppLocalizations* localizations);

    // State, for the tests.
    ScreenSharePreset preset() const { return _preset; }
    bool captureAudio() const { return _captureAudio; }
    const QList<livekit::DesktopSource>& screens() const { return _screens; }
    const QList<livekit::DesktopSource>& windows() const { return _windows; }
    const std::optional<livekit::DesktopSource>& selectedSource() const { return _selected; }
    int tab() const { return _tab; }
    bool isLoading() const { return _loading; }

    void selectTab(int tab);
    void selectSource(const livekit::DesktopSource& source);
    void choosePreset(ScreenSharePreset preset);
    void setCaptureAudio(bool on);
    void startSharing();

  private:
    // Looks up a localization key and is given English text alongside it.
    QString _text(const char* key, const char* english) const;
    // A coroutine, so the picker stays responsive while the source lists load.
    QCoro::Task<void> _loadDesktopSources();
    // Builds every part once; _rebuild then brings them up to date in place.
    void _build();
    void _rebuild();
    QWidget* _buildDesktopSourcePicker(QWidget* parent);
    QWidget* _buildSourceTab(QWidget* parent, int index, char32_t glyph, const QString& label);
    void _updateSourceTab(int index);
    QWidget* _buildPresetCard(QWidget* parent, ScreenSharePreset preset);
    void _updatePresetCard(ScreenSharePreset preset, const char* key);
    QWidget* _buildAudioRow(QWidget* parent);
    void _updateAudioRow();

    // Held by reference, so the provider must outlive the dialog.
    VoiceProvider& _voice;
    AppLocalizations* _l10n;
    ScreenSharePreset _preset = ScreenSharePreset::preset1080p60;
    // Mirrors the audio switch and is read back through captureAudio().
    bool _captureAudio;
    QList<livekit::DesktopSource> _screens;
    QList<livekit::DesktopSource> _windows;
    // Stays empty until a source is picked, either by a tile or by selectSource.
    std::optional<livekit::DesktopSource> _selected;
    // Indexes _tabs, so it takes the values 0 and 1.
    int _tab = 0;
    bool _loading = false;
    bool _unavailable = false;  // this session cannot share a screen at all
    // A QPointer becomes null once the button is destroyed, so a stale button is never touched.
    QPointer<QPushButton> _startButton;
    // Kept as a handle so that this one connection can be disconnected on its own.
    QMetaObject::Connection _thumbnailSubscription;
    QWidget* _body = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _picker = nullptr;
    // One pressable for each of the two source tabs, filled by _buildSourceTab through its index.
    VoicePressable* _tabs[2] = {nullptr, nullptr};
    QLabel* _noSources = nullptr;
    QScrollArea* _sourceScroll = nullptr;
    QWidget* _sourceGrid = nullptr;
    // Holds the source tiles currently shown in the grid.
    QList<VoicePressable*> _tiles;
    QLabel* _audioIcon = nullptr;
    QLabel* _audioSubtitle = nullptr;
    DunapToggleSwitch* _audioSwitch = nullptr;
};
