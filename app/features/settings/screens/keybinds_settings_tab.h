#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class AppLocalizations;
class KeybindEntry;
class KeybindsProvider;
class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The key-bindings tab: one card per binding with its action, its shortcut box (a click
// records the next key combination), an on/off switch and a delete button, and the holder's
// markers. While a binding records, every key reaches this tab: Tab and Escape included.
class KeybindsSettingsTab : public QWidget {
    Q_OBJECT
  public:
    KeybindsSettingsTab(AppLocalizations& l10n, KeybindsProvider& provider,
                        QWidget* parent = nullptr);
    ~KeybindsSettingsTab() override;

    std::optional<QString> recordingId() const { return _recordingId; }
    // The card of a binding, for tests and the dialog's renderings.
    QWidget* cardFor(const QString& id) const;

  public slots:
    void refresh();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    class EntryCard;

    void _startRecording(const QString& id);
    void _stopRecording();
    bool _handleKeyEvent(QKeyEvent* event);
    EntryCard* _buildEntryCard(const KeybindEntry& entry);
    QString _actionLabel(int action) const;
    std::optional<QString> _warningFor(const QString& id) const;

    AppLocalizations& _l10n;
    KeybindsProvider& _provider;
    std::optional<QString> _recordingId;
    std::optional<QString> _unsupportedId;

    QLabel* _description;
    QPushButton* _addButton;
    QWidget* _emptyBox;
    QWidget* _unavailableNote = nullptr;
    class QLabel* _unavailableText = nullptr;
    QLabel* _emptyText;
    QVBoxLayout* _cardColumn;
    QHash<QString, EntryCard*> _cards;
};
