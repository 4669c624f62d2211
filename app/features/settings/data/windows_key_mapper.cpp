/*
 * Converts a Qt key press into a KeybindShortcut with a Win32 virtual-key code and a label.
 * fromKeyEvent(event) drops AltGr, reads the modifiers from the event and passes on the result of
 * logicalKey. logicalKey undoes what Shift and the keyboard layout made of the key, using the US
 * main-block table by scan code and the US shifted-symbol table. _mapLogicalKey then applies the
 * keypad table, the special-key table and the letter, digit and function-key ranges. Each table is
 * built once, on first use, as a function-local static.
 */
#include "features/settings/data/windows_key_mapper.h"

#include <QKeyEvent>
#include <QStringList>
#include <initializer_list>

namespace {

// Shift with a key of the US layout's main block gives these symbols; the key is what counts.
const QHash<int, int>& usShiftedSymbols() {
    // Keyed by the symbol Qt reports and valued by the unshifted key: Shift+1 arrives as
    // Key_Exclam and maps to Key_1.
    static const QHash<int, int> table = {
        {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft},
        {Qt::Key_Exclam, Qt::Key_1},
        {Qt::Key_At, Qt::Key_2},
        {Qt::Key_NumberSign, Qt::Key_3},
        {Qt::Key_Dollar, Qt::Key_4},
        {Qt::Key_Percent, Qt::Key_5},
        {Qt::Key_AsciiCircum, Qt::Key_6},
        {Qt::Key_Ampersand, Qt::Key_7},
        {Qt::Key_Asterisk, Qt::Key_8},
        {Qt::Key_ParenLeft, Qt::Key_9},
        {Qt::Key_ParenRight, Qt::Key_0},
        {Qt::Key_Underscore, Qt::Key_Minus},
        {Qt::Key_Plus, Qt::Key_Equal},
        {Qt::Key_BraceLeft, Qt::Key_BracketLeft},
        {Qt::Key_BraceRight, Qt::Key_BracketRight},
        {Qt::Key_Bar, Qt::Key_Backslash},
        {Qt::Key_Colon, Qt::Key_Semicolon},
        {Qt::Key_QuoteDbl, Qt::Key_Apostrophe},
        {Qt::Key_Less, Qt::Key_Comma},
        {Qt::Key_Greater, Qt::Key_Period},
        {Qt::Key_Question, Qt::Key_Slash},
    };
    return table;
}

// The main block of the US layout by PC scan code (which evdev's codes follow), row by row.
const QHash<quint32, int>& usKeysByScanCode() {
    // Each row call numbers its keys upward from the first scan code: the digit row takes 0x02 to
    // 0x0D, so 0x03 is Key_2.
    static const QHash<quint32, int> table = [] {
        QHash<quint32, int> keys;
        const auto row = [&keys](quint32 first, std::initializer_list<int> keysInRow) {
            for (int key : keysInRow) keys.insert(first++, key);
        };
        row(0x02, {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_7,
                   Qt::Key_8, Qt::Key_9, Qt::Key_0, Qt::Key_Minus, Qt::Key_Equal});
        row(0x10, {Qt::Key_Q, Qt::Key_W, Qt::Key_E, Qt::Key_R, Qt::Key_T, Qt::Key_Y, Qt::Key_U,
                   Qt::Key_I, Qt::Key_O, Qt::Key_P, Qt::Key_BracketLeft, Qt::Key_BracketRight});
        row(0x1E, {Qt::Key_A, Qt::Key_S, Qt::Key_D, Qt::Key_F, Qt::Key_G, Qt::Key_H, Qt::Key_J,
                   Qt::Key_K, Qt::Key_L, Qt::Key_Semicolon, Qt::Key_Apostrophe, Qt::Key_QuoteLeft});
        row(0x2B, {Qt::Key_Backslash, Qt::Key_Z, Qt::Key_X, Qt::Key_C, Qt::Key_V, Qt::Key_B,
                   Qt::Key_N, Qt::Key_M, Qt::Key_Comma, Qt::Key_Period, Qt::Key_Slash});
        return keys;
    }();
    return table;
}

// The numeric pad's own keys (the digits are handled apart).
const QHash<int, std::pair<int, QString>>& keypadKeys() {
    // Virtual-key codes of the pad's operator keys; _mapLogicalKey computes the pad's digit codes
    // from 96 upward.
    static const QHash<int, std::pair<int, QString>> table = {
        {Qt::Key_Asterisk, {106, QStringLiteral("Numpad *")}},
        {Qt::Key_Plus, {107, QStringLiteral("Numpad +")}},
        {Qt::Key_Minus, {109, QStringLiteral("Numpad -")}},
        {Qt::Key_Period, {110, QStringLiteral("Numpad .")}},
        // Layouts with a decimal comma put it on the same key.
        {Qt::Key_Comma, {110, QStringLiteral("Numpad .")}},
        {Qt::Key_Slash, {111, QStringLiteral("Numpad /")}},
    };
    return table;
}

}  // namespace

// Qt keys with a fixed virtual-key code and label; the punctuation entries are the unshifted keys
// that logicalKey turns shifted symbols back into.
const QHash<int, std::pair<int, QString>>& WindowsKeyMapper::_specialKeys() {
    static const QHash<int, std::pair<int, QString>> table = {
        {Qt::Key_Space, {32, QStringLiteral("Space")}},
        {Qt::Key_Return, {13, QStringLiteral("Enter")}},
        // Qt's Enter is the numeric pad's.
        {Qt::Key_Enter, {13, QStringLiteral("Numpad Enter")}},
        {Qt::Key_Tab, {9, QStringLiteral("Tab")}},
        {Qt::Key_Backspace, {8, QStringLiteral("Backspace")}},
        {Qt::Key_Insert, {45, QStringLiteral("Insert")}},
        {Qt::Key_Delete, {46, QStringLiteral("Delete")}},
        {Qt::Key_Home, {36, QStringLiteral("Home")}},
        {Qt::Key_End, {35, QStringLiteral("End")}},
        {Qt::Key_PageUp, {33, QStringLiteral("PageUp")}},
        {Qt::Key_PageDown, {34, QStringLiteral("PageDown")}},
        {Qt::Key_Left, {37, QStringLiteral("Left")}},
        {Qt::Key_Up, {38, QStringLiteral("Up")}},
        {Qt::Key_Right, {39, QStringLiteral("Right")}},
        {Qt::Key_Down, {40, QStringLiteral("Down")}},
        {Qt::Key_Pause, {19, QStringLiteral("Pause")}},
        {Qt::Key_ScrollLock, {145, QStringLiteral("ScrollLock")}},
        {Qt::Key_Print, {44, QStringLiteral("PrintScreen")}},
        {Qt::Key_CapsLock, {20, QStringLiteral("CapsLock")}},
        {Qt::Key_NumLock, {144, QStringLiteral("NumLock")}},
        {Qt::Key_QuoteLeft, {192, QStringLiteral("`")}},
        {Qt::Key_Minus, {189, QStringLiteral("-")}},
        {Qt::Key_Equal, {187, QStringLiteral("=")}},
        {Qt::Key_BracketLeft, {219, QStringLiteral("[")}},
        {Qt::Key_BracketRight, {221, QStringLiteral("]")}},
        {Qt::Key_Backslash, {220, QStringLiteral("\\")}},
        {Qt::Key_Semicolon, {186, QStringLiteral(";")}},
        {Qt::Key_Apostrophe, {222, QStringLiteral("'")}},
        {Qt::Key_Comma, {188, QStringLiteral(",")}},
        {Qt::Key_Period, {190, QStringLiteral(".")}},
        {Qt::Key_Slash, {191, QStringLiteral("/")}},
    };
    return table;
}

const QSet<int>& WindowsKeyMapper::_modifierKeys() {
    // Qt does not tell the left and right Control, Alt, Shift and Meta keys apart.
    static const QSet<int> keys = {Qt::Key_Control, Qt::Key_Alt,     Qt::Key_Shift,
                                   Qt::Key_Meta,    Qt::Key_Super_L, Qt::Key_Super_R};
    return keys;
}

bool WindowsKeyMapper::isModifierKey(int key) {
    return _modifierKeys().contains(key);
}

WindowsKeyMapper::LogicalKey WindowsKeyMapper::logicalKey(const QKeyEvent& event) {
    // Keypad keys skip both rewrites below, so a key pressed with Shift on the pad stays as Qt
    // reports it.
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    int key = event.key();
    if (key == Qt::Key_Backtab) key = Qt::Key_Tab;
    // Shift+2 on a US layout arrives as Key_At; its scan code gives Key_2, so the key becomes
    // Key_2, and a German layout's Key_QuoteDbl becomes Key_2 the same way. Letters keep the
    // layout's name: Shift+A on a French layout stays Key_A, though its place is Key_Q.
    if (!keypad && event.modifiers().testFlag(Qt::ShiftModifier)) {
        // What Shift makes depends on the layout (Shift+2 is '"' on a German one): the key's
        // place names it where known, the US layout's symbols only without one.
        if (const int us = usKeyAtScanCode(event.nativeScanCode(), hostScanCodes());
            us && key != us && !(key >= Qt::Key_A && key <= Qt::Key_Z))
            key = us;
        else
            key = usShiftedSymbols().value(key, key);
    }
    // A key that still has no code, such as a Cyrillic letter, falls back to its place: the key at
    // scan code 0x10 becomes Key_Q. Mappable keys and modifiers keep the layout's meaning.
    if (!keypad && !isModifierKey(key) && !_mapLogicalKey({key, false})) {
        if (const int us = usKeyAtScanCode(event.nativeScanCode(), hostScanCodes())) key = us;
    }
    return {key, keypad};
}

// Chosen at build time: Windows builds read Windows scan codes, and every other build reads XKB
// codes.
WindowsKeyMapper::ScanCodes WindowsKeyMapper::hostScanCodes() {
#ifdef Q_OS_WIN
    return ScanCodes::windows;
#else
    return ScanCodes::xkb;
#endif
}

int WindowsKeyMapper::usKeyAtScanCode(quint32 scanCode, ScanCodes codes) {
    // XKB codes are evdev codes plus 8, so codes below 8 have no key, and 38 becomes 30 (0x1E),
    // which is Key_A. Windows extended keys carry 0x100 and so fall outside the table.
    if (codes == ScanCodes::xkb) {
        if (scanCode < 8) return 0;
        scanCode -= 8;
    }
    return usKeysByScanCode().value(scanCode, 0);
}

std::optional<std::pair<int, QString>> WindowsKeyMapper::_mapLogicalKey(LogicalKey logical) {
    // Keypad digits get codes 96 to 105 and labels such as Numpad 7. Other pad keys missing from
    // the pad table fall through to the general rules: Key_Enter reaches the special table as
    // Numpad Enter.
    const int key = logical.key;
    if (logical.keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return std::pair(96 + (key - Qt::Key_0),
                             QStringLiteral("Numpad %1").arg(key - Qt::Key_0));
        const auto pad = keypadKeys().constFind(key);
        if (pad != keypadKeys().cend()) return *pad;
    }
    const auto special = _specialKeys().constFind(key);
    if (special != _specialKeys().cend()) return *special;
    // Qt's codes for A to Z and 0 to 9 are their ASCII values, which the virtual-key codes share,
    // so the code passes through unchanged and the label is the character itself.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::pair(key, QString(QChar(key)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::pair(key, QString(QChar(key)));
    // F1 maps to 112 and up: F5 gives 116 with the label F5, and F24 gives 135.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return std::pair(112 + (key - Qt::Key_F1), QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1));
    return std::nullopt;
}

std::optional<KeybindShortcut> WindowsKeyMapper::fromKeyEvent(LogicalKey key, bool ctrl, bool alt,
                                                              bool shift, bool win) {
    // A press of Ctrl alone, or of any other modifier, makes no shortcut.
    if (isModifierKey(key.key)) return std::nullopt;
    const auto mapped = _mapLogicalKey(key);
    if (!mapped) return std::nullopt;
    // The label lists the modifiers in a fixed order, Ctrl, Alt, Shift, Win, then the key:
    // Ctrl+Shift+K gives code 75 and the label Ctrl + Shift + K.
    QStringList parts;
    if (ctrl) parts << QStringLiteral("Ctrl");
    if (alt) parts << QStringLiteral("Alt");
    if (shift) parts << QStringLiteral("Shift");
    if (win) parts << QStringLiteral("Win");
    parts << mapped->second;
    return KeybindShortcut(mapped->first, ctrl, alt, shift, win, parts.join(QStringLiteral(" + ")));
}

std::optional<KeybindShortcut> WindowsKeyMapper::fromKeyEvent(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    // AltGr is none of the four modifiers, and what it produces has no key of its own.
    if (event.key() == Qt::Key_AltGr || mods.testFlag(Qt::GroupSwitchModifier)) return std::nullopt;
    // The Shift flag comes from the event, so Shift+2 ends up as key 2 with Shift set and the
    // label Shift + 2.
    return fromKeyEvent(logicalKey(event), mods.testFlag(Qt::ControlModifier),
                        mods.testFlag(Qt::AltModifier), mods.testFlag(Qt::ShiftModifier),
                        mods.testFlag(Qt::MetaModifier));
}
