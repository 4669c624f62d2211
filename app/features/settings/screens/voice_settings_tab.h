#pragma once

#include <QCoroTask>
#include <QWidget>

class AppLocalizations;
class DunapToggleSwitch;
class QLabel;
class QPushButton;
class SoundService;
class VoiceProvider;

// The microphone's noise suppression and a test of the interface sound.
class VoiceSettingsTab : public QWidget {
    Q_OBJECT
  public:
    VoiceSettingsTab(AppLocalizations& l10n, VoiceProvider& voice, SoundService& sounds,
                     QWidget* parent = nullptr);

    // The notice shown when the test sound cannot be played.
    static QString testSoundFailure(const QString& languageCode);

  public slots:
    void refresh();

  private:
    QCoro::Task<void> _playTestSound();

    AppLocalizations& _l10n;
    VoiceProvider& _voice;
    SoundService& _sounds;
    QLabel* _title;
    QLabel* _subtitle;
    DunapToggleSwitch* _switch;
    QPushButton* _testButton;
};
