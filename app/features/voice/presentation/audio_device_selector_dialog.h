#pragma once

#include <QCoroTask>

#include "core/widgets/dunap_dialog.h"

class AppLocalizations;
class QVBoxLayout;
class VoiceProvider;

// The microphone and the speaker of the voice session, the master output volume, echo
// cancellation and automatic gain control. Every choice goes straight to the voice holder,
// and the dialog redraws from it.
class AudioDeviceSelectorDialog : public DunapDialog {
    Q_OBJECT
  public:
    AudioDeviceSelectorDialog(VoiceProvider& voiceProvider, AppLocalizations& localizations, QWidget* parent);

    static QCoro::Task<void> show(QWidget* context, VoiceProvider& voiceProvider, AppLocalizations& localizations);

    bool isRefreshing() const { return _isRefreshing; }

  public slots:
    void refresh();

  private:
    QCoro::Task<void> _refresh();
    QWidget* _header(QWidget* parent);
    QWidget* _deviceSection(QWidget* parent, const QString& objectName, const QString& title, char32_t glyph,
                            bool inputs);
    QWidget* _outputVolumeSection(QWidget* parent);
    QWidget* _processingSection(QWidget* parent);

    VoiceProvider& _voice;
    AppLocalizations& _l10n;
    bool _isRefreshing = false;
    QWidget* _body = nullptr;
    class QSlider* _slider = nullptr;
};
