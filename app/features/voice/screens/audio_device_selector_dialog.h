#pragma once

#include <QCoroTask>

#include "core/widgets/dunap_dialog.h"

#include <QList>

#include "livekit/types.h"

class AppLocalizations;
class DunapToggleSwitch;
class QFrame;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class VoiceProvider;
class VoicePressable;

// The microphone and the speaker of the voice session, the master output volume, echo
// cancellation and automatic gain control. Every choice goes straight to the voice holder,
// and the dialog redraws from it: in place, since the holder notifies several times a
// second during a call (speaking, latency) and a rebuild would scroll the list back and
// delete what the pointer is on.
class AudioDeviceSelectorDialog : public DunapDialog {
    Q_OBJECT
  public:
    AudioDeviceSelectorDialog(VoiceProvider& voiceProvider, AppLocalizations& localizations,
                              QWidget* parent);

    static QCoro::Task<void> show(QWidget* context, VoiceProvider& voiceProvider,
                                  AppLocalizations& localizations);

    bool isRefreshing() const { return _isRefreshing; }

  public slots:
    void refresh();

  private:
    // One device list; its rows are kept and re-pointed when the list changes.
    struct DeviceSection {
        QString name;
        QString title;
        bool inputs = false;
        QVBoxLayout* column = nullptr;
        QFrame* empty = nullptr;
        QFrame* gone = nullptr;
        QList<VoicePressable*> rows;
        QList<livekit::MediaDevice> devices;
    };

    QCoro::Task<void> _refresh();
    void _build();
    QWidget* _header(QWidget* parent);
    QWidget* _deviceSection(QWidget* parent, DeviceSection& section, char32_t glyph);
    QWidget* _outputVolumeSection(QWidget* parent);
    QWidget* _processingSection(QWidget* parent);
    void _updateDevices(DeviceSection& section);
    void _updateVolume();
    void _updateProcessing();
    void _fitScroll();

    VoiceProvider& _voice;
    AppLocalizations& _l10n;
    bool _isRefreshing = false;
    QString _builtLanguage;
    QWidget* _body = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _sections = nullptr;
    QWidget* _refreshButton = nullptr;
    QWidget* _spinner = nullptr;
    DeviceSection _microphones;
    DeviceSection _speakers;
    QLabel* _volumeIcon = nullptr;
    QLabel* _volumePercent = nullptr;
    QWidget* _volumeReset = nullptr;
    class QSlider* _slider = nullptr;
    QFrame* _echoTile = nullptr;
    QFrame* _agcTile = nullptr;
    DunapToggleSwitch* _echoSwitch = nullptr;
    DunapToggleSwitch* _agcSwitch = nullptr;
};
