#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>

#include "features/settings/data/keybind_shortcut.h"

class QKeyEvent;

// Turns a key press in the application window into a shortcut with a Win32 virtual-key code
// and a readable label, the form the hotkey host registers.
class WindowsKeyMapper {
  public:
    WindowsKeyMapper() = delete;

    // What a key means for the mapping: the toolkit's key code and whether the key sits on the
    // numeric pad.
    struct LogicalKey {
        int key = 0;
        bool keypad = false;
    };

    // The logical key of a press. Qt reports some keys by what Shift made of them: Shift+Tab
    // arrives as Backtab and Shift with a digit or a punctuation key as the shifted symbol;
    // both are read back as the key itself (through the US layout for the symbols). A layout
    // of another script (Persian, Russian) gives its own letters, which have no Windows code:
    // those keys are read by their place on the keyboard, the scan code, as on the US layout.
    static LogicalKey logicalKey(const QKeyEvent& event);

    // How the host numbers the keys in QKeyEvent::nativeScanCode().
    enum class ScanCodes {
        xkb,      // X11 and Wayland: the evdev code plus 8
        windows,  // the PC scan code, 0x100 marking an extended key
    };
    static ScanCodes hostScanCodes();
    // The toolkit's key of the US layout at a scan code of the main block (letters, digits,
    // punctuation), or 0 for any other key.
    static int usKeyAtScanCode(quint32 scanCode, ScanCodes codes);

    static bool isModifierKey(int key);
    // Nothing for a lone modifier and for a key with no Windows code (Escape, media keys,
    // AltGr and whatever AltGr produces).
    static std::optional<KeybindShortcut> fromKeyEvent(LogicalKey key, bool ctrl, bool alt,
                                                       bool shift, bool win);
    // The same with the modifiers the event carries (Meta as the Windows key).
    static std::optional<KeybindShortcut> fromKeyEvent(const QKeyEvent& event);

  private:
    static std::optional<std::pair<int, QString>> _mapLogicalKey(LogicalKey key);
    static const QHash<int, std::pair<int, QString>>& _specialKeys();
    static const QSet<int>& _modifierKeys();
};
