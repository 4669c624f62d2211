#pragma once

#include <QCoroTask>

#include "core/widgets/dunap_dialog.h"
#include "features/voice/presentation/voice_layout_mode.h"

class AppLocalizations;
class VoiceProvider;

// Picks how the call view arranges the participants: grid, speaker or spotlight. A choice
// sets the layout and closes; the dialog does not follow later layout changes.
class VoiceLayoutSelectorDialog : public DunapDialog {
    Q_OBJECT
  public:
    // Without localizations the fixed Persian texts are shown.
    VoiceLayoutSelectorDialog(VoiceProvider& voiceProvider, AppLocalizations* localizations, QWidget* parent);

    static QCoro::Task<void> show(QWidget* context, VoiceProvider& voiceProvider, AppLocalizations* localizations);

    // The tile marked as the current layout.
    VoiceLayoutMode selectedMode() const { return _selected; }

  private:
    QString _text(const char* key, const char* persian) const;
    QWidget* _buildOptionTile(const QString& description, char32_t glyph, bool selected, VoiceLayoutMode mode,
                              const QString& title);

    VoiceProvider& _voice;
    AppLocalizations* _l10n;
    VoiceLayoutMode _selected;
};
