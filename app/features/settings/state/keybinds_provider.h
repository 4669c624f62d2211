#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "features/settings/data/keybind_entry.h"

class AsyncEvent;
class StorageService;
class VoiceProvider;
class WindowsHotkeyService;

// The global key bindings: loads and stores the list, registers the enabled shortcuts as
// hotkeys with the host, marks repeated ("duplicate") and refused ("conflict") ones, holds
// every hotkey back while the editor records, and runs a pressed binding's voice action.
class KeybindsProvider : public QObject {
    Q_OBJECT
  public:
    KeybindsProvider(StorageService& storage, WindowsHotkeyService& hotkeyService,
                     VoiceProvider& voiceProvider, QObject* parent = nullptr);
    ~KeybindsProvider() override;

    QCoro::Task<void> initialize();

    QList<KeybindEntry> keybinds() const { return _entries; }
    // "duplicate", "conflict" (the combination is taken), "keyUnavailable" (the keyboard has no
    // such key) or "unavailable" (the session has no global hotkeys at all).
    std::optional<QString> errorFor(const QString& id) const;
    bool isRecording() const { return _isRecording; }

    QCoro::Task<void> setRecording(bool recording);
    QCoro::Task<void> addKeybind();
    QCoro::Task<void> updateAction(QString id, KeybindAction action);
    QCoro::Task<void> updateShortcut(QString id, std::optional<KeybindShortcut> shortcut);
    QCoro::Task<void> toggleEnabled(QString id, bool enabled);
    QCoro::Task<void> removeKeybind(QString id);

    // Drops every registration without waiting and stops listening to the host.
    void dispose();

  signals:
    void changed();

  private:
    void _replace(const QString& id, const KeybindEntry::Changes& changes);
    QCoro::Task<void> _saveToStorage();
    QCoro::Task<void> _syncNativeHotkeys();
    QCoro::Task<void> _registerList();
    void _handleHotKeyPressed(int number);

    StorageService& _storage;
    WindowsHotkeyService& _hotkeyService;
    VoiceProvider& _voiceProvider;
    QList<KeybindEntry> _entries;
    QHash<int, QString> _hotkeyBindingIds;
    QHash<QString, QString> _errors;
    bool _isRecording = false;
    bool _isDisposed = false;
    // One sync at a time: a sync asked for while one runs makes the running one walk again.
    bool _syncRunning = false;
    bool _syncAgain = false;
    std::shared_ptr<AsyncEvent> _syncFinished;
};
