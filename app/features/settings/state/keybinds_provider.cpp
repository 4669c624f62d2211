/*
 * Keeps the user's list of keybind entries, saves it to storage after each edit and mirrors the
 * enabled shortcuts as Windows hotkeys. Edits replace _entries with a new list and await the save;
 * except for adding an entry or changing an action, they then resynchronise, unregistering all
 * hotkeys and registering each enabled, unique shortcut again under numbers 1, 2, 3 and so on.
 * Those numbers map back to entry ids, so a press looks up its entry and starts the matching voice
 * action. While recording, and after dispose, nothing stays registered.
 */
#include "features/settings/state/keybinds_provider.h"

#include <QPointer>
#include <QSet>
#include <QUuid>

#include "core/services/windows_hotkey_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/async_event.h"
#include "features/voice/state/voice_provider.h"

namespace {
// Win32's MOD_ALT, MOD_CONTROL, MOD_SHIFT and MOD_WIN; the host adds MOD_NOREPEAT.
int win32Modifiers(const KeybindShortcut& shortcut) {
    // E.g. Ctrl+Shift gives 2 | 4 = 6, and Alt+Win gives 1 | 8 = 9.
    return (shortcut.alt() ? 1 : 0) | (shortcut.ctrl() ? 2 : 0) | (shortcut.shift() ? 4 : 0) |
           (shortcut.win() ? 8 : 0);
}
constexpr QLatin1StringView duplicateMarker("duplicate");
constexpr QLatin1StringView conflictMarker("conflict");
constexpr QLatin1StringView unavailableMarker("unavailable");
constexpr QLatin1StringView keyUnavailableMarker("keyUnavailable");
}  // namespace

KeybindsProvider::KeybindsProvider(StorageService& storage, WindowsHotkeyService& hotkeyService,
                                   VoiceProvider& voiceProvider, QObject* parent)
    : QObject(parent),
      _storage(storage),
      _hotkeyService(hotkeyService),
      _voiceProvider(voiceProvider) {
    // Every native hotkey press arrives here with the number it was registered under.
    _hotkeyService.onHotKey = [this](int number) {
        _handleHotKeyPressed(number);
    };
}

KeybindsProvider::~KeybindsProvider() {
    if (!_isDisposed) dispose();
}

QCoro::Task<void> KeybindsProvider::initialize() {
    _entries = KeybindEntry::readStoredList(_storage.getWindowsKeybindsJson());
    co_await _syncNativeHotkeys();
}

// No entry means the shortcut was registered or not tried; otherwise the value is one of the four
// markers above.
std::optional<QString> KeybindsProvider::errorFor(const QString& id) const {
    const auto found = _errors.constFind(id);
    if (found == _errors.cend()) return std::nullopt;
    return *found;
}

QCoro::Task<void> KeybindsProvider::setRecording(bool recording) {
    // While recording, a sync unregisters every hotkey and registers none, and presses are ignored
    // as well.
    if (recording == _isRecording) co_return;
    _isRecording = recording;
    co_await _syncNativeHotkeys();
}

void KeybindsProvider::_replace(const QString& id, const KeybindEntry::Changes& changes) {
    // A new list every time: a walk that waits in between keeps seeing the list it started on.
    QList<KeybindEntry> next;
    next.reserve(_entries.size());
    for (const KeybindEntry& entry : std::as_const(_entries))
        next.append(entry.id() == id ? entry.copyWith(changes) : entry);
    _entries = next;
}

QCoro::Task<void> KeybindsProvider::addKeybind() {
    // Only saves and emits changed; unlike the other edits it does not resynchronise hotkeys.
    QList<KeybindEntry> next = _entries;
    next.append(KeybindEntry(QUuid::createUuid().toString(QUuid::WithoutBraces),
                             KeybindAction::toggleMute, std::nullopt, true));
    _entries = next;
    QPointer<KeybindsProvider> self(this);
    co_await _saveToStorage();
    if (self && !_isDisposed) emit changed();
}

QCoro::Task<void> KeybindsProvider::updateAction(QString id, KeybindAction action) {
    // The action is read from _entries at press time, so changing it needs no re-registration,
    // only a save and changed.
    _replace(id, {.action = action});
    QPointer<KeybindsProvider> self(this);
    co_await _saveToStorage();
    if (self && !_isDisposed) emit changed();
}

QCoro::Task<void> KeybindsProvider::updateShortcut(QString id,
                                                   std::optional<KeybindShortcut> shortcut) {
    // With no shortcut given, the change is sent as clearShortcut rather than as an empty shortcut
    // value.
    _replace(id, {.shortcut = shortcut, .clearShortcut = !shortcut});
    QPointer<KeybindsProvider> self(this);
    co_await _saveToStorage();
    // The sync emits changed itself when it finishes, so no separate emit follows here.
    if (self) co_await _syncNativeHotkeys();
}

QCoro::Task<void> KeybindsProvider::toggleEnabled(QString id, bool enabled) {
    _replace(id, {.enabled = enabled});
    QPointer<KeybindsProvider> self(this);
    co_await _saveToStorage();
    if (self) co_await _syncNativeHotkeys();
}

QCoro::Task<void> KeybindsProvider::removeKeybind(QString id) {
    QList<KeybindEntry> next;
    for (const KeybindEntry& entry : std::as_const(_entries))
        if (entry.id() != id) next.append(entry);
    _entries = next;
    QPointer<KeybindsProvider> self(this);
    co_await _saveToStorage();
    if (self) co_await _syncNativeHotkeys();
}

void KeybindsProvider::dispose() {
    if (_isDisposed) return;
    _isDisposed = true;
    // The unregister is not awaited, so dispose can run from the destructor; the disposed flag
    // also stops any sync still in flight from registering again.
    _hotkeyService.unregisterAllWithoutWaiting();
    _hotkeyService.dispose();
}

QCoro::Task<void> KeybindsProvider::_saveToStorage() {
    const QString text = KeybindEntry::storedListText(_entries);
    co_await _storage.setWindowsKeybindsJson(text);
}

QCoro::Task<void> KeybindsProvider::_syncNativeHotkeys() {
    if (_syncRunning) {
        // The running sync walks once more when its walk ends; this one waits for that.
        _syncAgain = true;
        // Copied before awaiting, so this caller waits on the event of the run it joined even if
        // _syncFinished is later replaced.
        const std::shared_ptr<AsyncEvent> finished = _syncFinished;
        co_await *finished;
        co_return;
    }
    _syncRunning = true;
    const auto finished = std::make_shared<AsyncEvent>();
    _syncFinished = finished;
    QPointer<KeybindsProvider> self(this);
    // Requests arriving during a walk set _syncAgain, so the loop repeats until a walk ends with
    // none; e.g. two edits during one walk cost one extra walk, not two.
    do {
        _syncAgain = false;
        co_await _registerList();
        if (!self) {
            finished->set();
            co_return;
        }
    } while (_syncAgain && !_isDisposed);
    _syncRunning = false;
    if (!_isDisposed) emit changed();
    finished->set();
}

QCoro::Task<void> KeybindsProvider::_registerList() {
    _hotkeyBindingIds.clear();
    _errors.clear();
    QPointer<KeybindsProvider> self(this);
    co_await _hotkeyService.unregisterAll();
    // After dispose nothing is registered again: its unregistering is the last word.
    if (!self || _isDisposed || _isRecording) co_return;
    const QList<KeybindEntry> entries = _entries;
    QSet<KeybindShortcut> seen;
    // Numbers advance only on registration attempts: with A disabled, B Ctrl+M, C Ctrl+M and D
    // Alt+D, B gets number 1, C a duplicate error and D number 2.
    int number = 1;
    for (const KeybindEntry& entry : entries) {
        const std::optional<KeybindShortcut>& shortcut = entry.shortcut();
        if (!entry.enabled() || !shortcut || shortcut->virtualKey() == 0) continue;
        if (seen.contains(*shortcut)) {
            _errors.insert(entry.id(), duplicateMarker);
            continue;
        }
        seen.insert(*shortcut);
        auto registration = _hotkeyService.registerHotKey(number, win32Modifiers(*shortcut),
                                                          shortcut->virtualKey());
        const bool accepted = co_await std::move(registration);
        if (!self || _isDisposed) co_return;
        if (accepted)
            _hotkeyBindingIds.insert(number, entry.id());
        else
            _errors.insert(entry.id(), _hotkeyService.hotkeysUnavailable() ? unavailableMarker
                                       : _hotkeyService.keyUnavailable()   ? keyUnavailableMarker
                                                                           : conflictMarker);
        ++number;
    }
}

void KeybindsProvider::_handleHotKeyPressed(int number) {
    if (_isRecording || _isDisposed) return;
    const auto bound = _hotkeyBindingIds.constFind(number);
    if (bound == _hotkeyBindingIds.cend()) return;
    // The entry is looked up again, so one removed or disabled since registration is ignored.
    const KeybindEntry* binding = nullptr;
    for (const KeybindEntry& entry : std::as_const(_entries))
        if (entry.id() == *bound) {
            binding = &entry;
            break;
        }
    if (!binding || !binding->enabled()) return;
    switch (binding->action()) {
        case KeybindAction::toggleMute:
            startDetached(_voiceProvider.toggleMute());
            break;
        case KeybindAction::toggleDeafen:
            startDetached(_voiceProvider.toggleDeafen());
            break;
        case KeybindAction::disconnectVoice:
            // Leaving is started only when connected; the mute and deafen toggles start
            // regardless.
            if (_voiceProvider.isConnected()) startDetached(_voiceProvider.leaveVoice(true));
            break;
    }
}
