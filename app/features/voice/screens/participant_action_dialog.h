#pragma once

#include <QCoroTask>

#include "core/widgets/dunap_dialog.h"
#include "features/server/data/voice_state_dto.h"

class AppScope;
class QSlider;
class DunapToggleSwitch;

// One person of the voice channel: who they are and what they do, their playback volume and
// mute for me, and, for moderators, mute for everyone and disconnect.
class ParticipantActionDialog : public DunapDialog {
    Q_OBJECT
  public:
    ParticipantActionDialog(AppScope& scope, VoiceStateDto participant, QWidget* parent);

    // Opens the dialog over the context's window; completes when it closes.
    static QCoro::Task<void> show(QWidget* context, AppScope& scope, VoiceStateDto participant);

    bool isSelf() const;
    bool canMute() const;
    bool canDisconnect() const;

  public slots:
    void refresh();

  private:
    QString _fixed(const char* english, const char* persian) const;
    QWidget* _header(QWidget* parent);
    QWidget* _volumeSection(QWidget* parent);
    QWidget* _moderationSection(QWidget* parent);
    QCoro::Task<void> _confirmDisconnect();

    void _updateValues();

    AppScope& _scope;
    const VoiceStateDto _participant;
    QWidget* _body = nullptr;
    QString _structure;  // what the body was built for: self, rights, language
    class QLabel* _volumeIcon = nullptr;
    class QLabel* _volumeChip = nullptr;
    QWidget* _resetButton = nullptr;
    QSlider* _slider = nullptr;
    DunapToggleSwitch* _muteForMe = nullptr;
};
