#pragma once

#include <QCoroTask>

#include "core/widgets/dunap_dialog.h"
#include "features/voice/data/voice_layout_mode.h"
#include "features/voice/screens/voice_ui.h"

class AppLocalizations;
class DunapHighlightFade;
class QLabel;
class VoiceProvider;

// One option of the layout dialog: icon, title over description, and a trailing mark. Its look
// as the current layout or not changes over 140 ms.
class VoiceLayoutOptionTile : public VoicePressable {
    Q_OBJECT
  public:
    VoiceLayoutOptionTile(char32_t glyph, const QString& title, const QString& description,
                          QWidget* parent);

    void setSelected(bool selected);
    bool isSelected() const;
    QColor fillColor() const;
    QColor borderColor() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void _applyLook();

    DunapHighlightFade* _fade;
    QLabel* _icon;
    QLabel* _title;
    QLabel* _mark;
};

// Picks how the call view arranges the participants: grid, speaker or spotlight. A choice
// sets the layout and closes; the dialog does not follow later layout changes.
class VoiceLayoutSelectorDialog : public DunapDialog {
    Q_OBJECT
  public:
    // Without localizations the fixed Persian texts are shown.
    VoiceLayoutSelectorDialog(VoiceProvider& voiceProvider, AppLocalizations* localizations,
                              QWidget* parent);

    static QCoro::Task<void> show(QWidget* context, VoiceProvider& voiceProvider,
                                  AppLocalizations* localizations);

    // The tile marked as the current layout.
    VoiceLayoutMode selectedMode() const { return _selected; }

  private:
    QString _text(const char* key, const char* persian) const;
    QWidget* _buildOptionTile(const QString& description, char32_t glyph, bool selected,
                              VoiceLayoutMode mode, const QString& title);

    VoiceProvider& _voice;
    AppLocalizations* _l10n;
    VoiceLayoutMode _selected;
};
