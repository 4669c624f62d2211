#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include "core/utils/ordered_json.h"

// A keyboard shortcut as the hotkey host registers it: a Win32 virtual-key code and the four
// modifiers, with the label the user sees. The label takes no part in equality.
class KeybindShortcut {
  public:
    KeybindShortcut() = default;
    KeybindShortcut(int virtualKey, bool ctrl, bool alt, bool shift, bool win, QString displayLabel)
        : _virtualKey(virtualKey),
          _ctrl(ctrl),
          _alt(alt),
          _shift(shift),
          _win(win),
          _displayLabel(std::move(displayLabel)) {}

    int virtualKey() const { return _virtualKey; }
    bool ctrl() const { return _ctrl; }
    bool alt() const { return _alt; }
    bool shift() const { return _shift; }
    bool win() const { return _win; }
    const QString& displayLabel() const { return _displayLabel; }

    // Throws AppException when a present value has the wrong kind (a text as the key code).
    static KeybindShortcut fromJson(const QJsonObject& json);
    OrderedJson toJson() const;

    bool operator==(const KeybindShortcut& other) const {
        return _virtualKey == other._virtualKey && _ctrl == other._ctrl && _alt == other._alt &&
               _shift == other._shift && _win == other._win;
    }

  private:
    int _virtualKey = 0;
    bool _ctrl = false;
    bool _alt = false;
    bool _shift = false;
    bool _win = false;
    QString _displayLabel;
};

size_t qHash(const KeybindShortcut& shortcut, size_t seed = 0);
