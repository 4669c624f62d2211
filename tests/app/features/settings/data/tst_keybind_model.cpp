/*
 * Checks the mapping from Qt key events to Windows-style shortcuts (virtual-key code, four
 * modifier flags, display label) in WindowsKeyMapper, and the reading and writing of KeybindEntry
 * lists as JSON text. Each data-driven check pairs a `_data` slot, which declares columns and
 * fills rows, with a slot of the same name that fetches one row per run. `describe` flattens entry
 * lists to text, so a mismatch shows every field at once. LogCapture records log output around
 * `readStoredList`, so the parse-failure message can be counted.
 */
#include <QKeyEvent>
#include <QtTest>

#include "features/settings/data/keybind_entry.h"
#include "features/settings/data/windows_key_mapper.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

namespace {
// One line per entry: id, action, shortcut (code, modifier letters, label) or "-", on/off.
QString describe(const QList<KeybindEntry>& entries) {
    QStringList lines;
    for (const KeybindEntry& entry : entries) {
        // A dash stands for an entry without a shortcut.
        QString shortcut = QStringLiteral("-");
        if (const auto& s = entry.shortcut()) {
            // Modifier letters are joined with no separator, so key 77 with Ctrl and Shift and
            // label "Ctrl + Shift + M" gives "77 cs Ctrl + Shift + M". A shortcut with no flags
            // and an empty label leaves two trailing spaces, as in "77  ".
            shortcut = QStringLiteral("%1 %2%3%4%5 %6")
                           .arg(s->virtualKey())
                           .arg(s->ctrl() ? "c" : "", s->alt() ? "a" : "", s->shift() ? "s" : "",
                                s->win() ? "w" : "")
                           .arg(s->displayLabel());
        }
        lines << QStringLiteral("%1|%2|%3|%4")
                     .arg(entry.id(), entry.action().id(), shortcut,
                          entry.enabled() ? QStringLiteral("on") : QStringLiteral("off"));
    }
    return lines.join(QLatin1Char('\n'));
}

// What `readStoredList` returns when nothing is stored or the text is empty, per the first two
// rows of `readsStoredLists_data`.
const QString defaultLine = QStringLiteral("default_toggle_mute|toggle_mute|-|on");
// Prefix of the single log line written when stored text cannot be parsed.
const QString parseLine = QStringLiteral("Failed to parse saved keybinds: ");
}  // namespace

class TestKeybindModel : public QObject {
    Q_OBJECT
  private slots:
    // Rows give a Qt key and modifiers, and the expected virtual key and label. KeypadModifier
    // selects numpad codes for digits and operators, but keypad Enter stays 13 and keypad Home
    // stays 36. Shifted symbols resolve to their unshifted US key, so Shift with Exclam becomes 49
    // ("1"). Exclam without Shift gives nothing.
    void mapsKeyEvents_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("code");  // 0: no shortcut
        QTest::addColumn<QString>("label");
        // Kept as `int` so combining flags with `|` yields an int matching the column type.
        const int ctrl = Qt::ControlModifier, alt = Qt::AltModifier, shift = Qt::ShiftModifier,
                  meta = Qt::MetaModifier, pad = Qt::KeypadModifier;
        QTest::newRow("Ctrl+Shift+M")
            << int(Qt::Key_M) << (ctrl | shift) << 77 << "Ctrl + Shift + M";
        QTest::newRow("M alone") << int(Qt::Key_M) << 0 << 77 << "M";
        QTest::newRow("all four modifiers with F5")
            << int(Qt::Key_F5) << (meta | shift | alt | ctrl) << 116
            << "Ctrl + Alt + Shift + Win + F5";
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << 13 << "Enter";
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << pad << 13 << "Numpad Enter";
        QTest::newRow("keypad 7") << int(Qt::Key_7) << pad << 103 << "Numpad 7";
        QTest::newRow("keypad *") << int(Qt::Key_Asterisk) << pad << 106 << "Numpad *";
        QTest::newRow("keypad / with Ctrl")
            << int(Qt::Key_Slash) << (ctrl | pad) << 111 << "Ctrl + Numpad /";
        QTest::newRow("keypad Home, NumLock off") << int(Qt::Key_Home) << pad << 36 << "Home";
        QTest::newRow("Backtab") << int(Qt::Key_Backtab) << shift << 9 << "Shift + Tab";
        QTest::newRow("Ctrl+Shift+1 as Exclam")
            << int(Qt::Key_Exclam) << (ctrl | shift) << 49 << "Ctrl + Shift + 1";
        QTest::newRow("Shift+8 as Asterisk") << int(Qt::Key_Asterisk) << shift << 56 << "Shift + 8";
        QTest::newRow("Shift+/ as Question")
            << int(Qt::Key_Question) << shift << 191 << "Shift + /";
        QTest::newRow("Shift+` as Tilde") << int(Qt::Key_AsciiTilde) << shift << 192 << "Shift + `";
        QTest::newRow("Alt+backslash") << int(Qt::Key_Backslash) << alt << 220 << "Alt + \\";
        QTest::newRow("digit 0") << int(Qt::Key_0) << 0 << 48 << "0";
        QTest::newRow("F24") << int(Qt::Key_F24) << 0 << 135 << "F24";
        QTest::newRow("PageDown") << int(Qt::Key_PageDown) << 0 << 34 << "PageDown";
        QTest::newRow("Print") << int(Qt::Key_Print) << 0 << 44 << "PrintScreen";
        // Escape, media keys, lone modifier keys, AltGr and GroupSwitch-modified keys give no
        // shortcut.
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << 0 << "";
        QTest::newRow("media key") << int(Qt::Key_MediaPlay) << 0 << 0 << "";
        QTest::newRow("lone Control") << int(Qt::Key_Control) << ctrl << 0 << "";
        QTest::newRow("lone Super") << int(Qt::Key_Super_L) << meta << 0 << "";
        QTest::newRow("AltGr") << int(Qt::Key_AltGr) << 0 << 0 << "";
        QTest::newRow("what AltGr makes")
            << int(Qt::Key_At) << int(Qt::GroupSwitchModifier) << 0 << "";
        // With no native scan code in the event, a non-Latin key has nothing to map from.
        QTest::newRow("a letter of a Persian layout") << 0x0645 << 0 << 0 << "";
        QTest::newRow("an unshifted symbol without Shift") << int(Qt::Key_Exclam) << 0 << 0 << "";
    }
    void mapsKeyEvents() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, code);
        QFETCH(QString, label);
        // No native scan code is given, so the mapper sees only the Qt key and the modifiers.
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        const std::optional<KeybindShortcut> shortcut = WindowsKeyMapper::fromKeyEvent(event);
        // The optional must be empty exactly when the row expects code 0. The early return then
        // skips the field checks.
        QCOMPARE(shortcut.has_value(), code != 0);
        if (!shortcut) return;
        QCOMPARE(shortcut->virtualKey(), code);
        QCOMPARE(shortcut->displayLabel(), label);
        // Each flag mirrors one modifier bit. KeypadModifier and GroupSwitchModifier set no flag.
        QCOMPARE(shortcut->ctrl(), bool(modifiers & Qt::ControlModifier));
        QCOMPARE(shortcut->alt(), bool(modifiers & Qt::AltModifier));
        QCOMPARE(shortcut->shift(), bool(modifiers & Qt::ShiftModifier));
        QCOMPARE(shortcut->win(), bool(modifiers & Qt::MetaModifier));
    }

    // The event carries a native scan code for the key's physical place. Non-Latin characters and
    // layout-specific shifted symbols are read as the US key at that place, e.g. evdev 31 gives S
    // (83). A Latin key keeps its own meaning even at another place: Key_A at evdev 16 still gives
    // A (65). Keys with no shortcut stay without one.
    void readsKeysOfOtherScriptsByTheirPlace_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("evdev");  // the key's place; 0: none given
        QTest::addColumn<int>("code");   // 0: no shortcut
        QTest::addColumn<QString>("label");
        const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        QTest::newRow("Persian letter on S")
            << 0x0633 << (ctrl | shift) << 31 << 83 << "Ctrl + Shift + S";
        QTest::newRow("Persian letter on M") << 0x067E << ctrl << 50 << 77 << "Ctrl + M";
        QTest::newRow("Persian digit on 1") << 0x06F1 << ctrl << 2 << 49 << "Ctrl + 1";
        QTest::newRow("Persian letter on ;") << 0x06A9 << 0 << 39 << 186 << ";";
        QTest::newRow("Russian letter on Q")
            << 0x0419 << int(Qt::AltModifier) << 16 << 81 << "Alt + Q";
        QTest::newRow("no place given") << 0x0633 << ctrl << 0 << 0 << "";
        QTest::newRow("a Latin key keeps its own meaning")
            << int(Qt::Key_A) << ctrl << 16 << 65 << "Ctrl + A";
        QTest::newRow("Escape stays none") << int(Qt::Key_Escape) << 0 << 1 << 0 << "";
        // A German layout: Shift+2 gives '"' and Shift+7 '/', which on the US layout live on
        // other keys; the key pressed is the digit's.
        QTest::newRow("German Shift+2") << int(Qt::Key_QuoteDbl) << shift << 3 << 50 << "Shift + 2";
        QTest::newRow("German Shift+7")
            << int(Qt::Key_Slash) << (ctrl | shift) << 8 << 55 << "Ctrl + Shift + 7";
        QTest::newRow("US Shift+2") << int(Qt::Key_At) << shift << 3 << 50 << "Shift + 2";
        QTest::newRow("a media key stays none") << int(Qt::Key_VolumeMute) << 0 << 113 << 0 << "";
    }
    void readsKeysOfOtherScriptsByTheirPlace() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, evdev);
        QFETCH(int, code);
        QFETCH(QString, label);
        // X11 hosts report XKB keycodes, which are the evdev number plus 8. Elsewhere the evdev
        // number is used unchanged; the `usKeysByScanCode_data` rows show evdev and Windows
        // numbers agreeing for these keys (Q is 16 = 0x10).
        const bool xkb = WindowsKeyMapper::hostScanCodes() == WindowsKeyMapper::ScanCodes::xkb;
        // Example: evdev 31 becomes native 39 on an XKB host and 31 otherwise. Zero stays zero,
        // meaning no place is known.
        const quint32 native = evdev == 0 ? 0 : quint32(evdev + (xkb ? 8 : 0));
        // The native virtual key and native modifiers are left at 0, so only the scan code carries
        // the key's place.
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), native, 0,
                              0);
        const std::optional<KeybindShortcut> shortcut = WindowsKeyMapper::fromKeyEvent(event);
        QCOMPARE(shortcut.has_value(), code != 0);
        if (!shortcut) return;
        QCOMPARE(shortcut->virtualKey(), code);
        QCOMPARE(shortcut->displayLabel(), label);
    }

    // Both numberings, whichever host runs the test.
    void usKeysByScanCode_data() {
        // Holds a `ScanCodes` value as an int, so both numberings are tested on any host.
        QTest::addColumn<int>("codes");
        QTest::addColumn<int>("scanCode");
        QTest::addColumn<int>("key");
        const int xkb = int(WindowsKeyMapper::ScanCodes::xkb);
        const int win = int(WindowsKeyMapper::ScanCodes::windows);
        // XKB Q is 24, which is evdev 16 plus 8.
        QTest::newRow("X11 Q") << xkb << 24 << int(Qt::Key_Q);
        QTest::newRow("X11 P") << xkb << 33 << int(Qt::Key_P);
        QTest::newRow("X11 A") << xkb << 38 << int(Qt::Key_A);
        QTest::newRow("X11 `") << xkb << 49 << int(Qt::Key_QuoteLeft);
        QTest::newRow("X11 backslash") << xkb << 51 << int(Qt::Key_Backslash);
        QTest::newRow("X11 /") << xkb << 61 << int(Qt::Key_Slash);
        QTest::newRow("X11 1") << xkb << 10 << int(Qt::Key_1);
        QTest::newRow("X11 0") << xkb << 19 << int(Qt::Key_0);
        QTest::newRow("X11 =") << xkb << 21 << int(Qt::Key_Equal);
        // Only letters, digits and punctuation of the main block map. Escape, Tab, space and codes
        // below the offset give 0.
        QTest::newRow("X11 Escape") << xkb << 9 << 0;
        QTest::newRow("X11 Tab") << xkb << 23 << 0;
        QTest::newRow("X11 space") << xkb << 65 << 0;
        QTest::newRow("X11 below its offset") << xkb << 3 << 0;
        QTest::newRow("Windows Q") << win << 0x10 << int(Qt::Key_Q);
        QTest::newRow("Windows M") << win << 0x32 << int(Qt::Key_M);
        QTest::newRow("Windows ;") << win << 0x27 << int(Qt::Key_Semicolon);
        QTest::newRow("Windows 1") << win << 0x02 << int(Qt::Key_1);
        QTest::newRow("Windows Escape") << win << 0x01 << 0;
        // Extended scan codes (here 0x11C) and keypad codes give 0 as well.
        QTest::newRow("Windows extended key") << win << 0x11C << 0;
        QTest::newRow("Windows keypad 7") << win << 0x47 << 0;
    }
    void usKeysByScanCode() {
        QFETCH(int, codes);
        QFETCH(int, scanCode);
        QFETCH(int, key);
        // Returns the Qt key of the US layout at that place, or 0 when none applies.
        QCOMPARE(WindowsKeyMapper::usKeyAtScanCode(quint32(scanCode),
                                                   WindowsKeyMapper::ScanCodes(codes)),
                 key);
    }

    void modifierKeys() {
        // Control, Alt, Shift, Meta and both Super keys count as modifiers.
        for (int key : {Qt::Key_Control, Qt::Key_Alt, Qt::Key_Shift, Qt::Key_Meta, Qt::Key_Super_L,
                        Qt::Key_Super_R})
            QVERIFY2(WindowsKeyMapper::isModifierKey(key), qPrintable(QString::number(key, 16)));
        // AltGr, CapsLock and ordinary keys do not count as modifiers.
        for (int key : {Qt::Key_AltGr, Qt::Key_M, Qt::Key_CapsLock, Qt::Key_Escape})
            QVERIFY(!WindowsKeyMapper::isModifierKey(key));
    }

    // Equality and hashing look only at the virtual key and the four flags. The label is ignored,
    // while any flag difference makes shortcuts unequal.
    void equalityIgnoresTheLabel() {
        const auto enter = WindowsKeyMapper::fromKeyEvent(
            QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier));
        const auto padEnter = WindowsKeyMapper::fromKeyEvent(
            QKeyEvent(QEvent::KeyPress, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier));
        QVERIFY(enter && padEnter);
        QVERIFY(enter->displayLabel() != padEnter->displayLabel());
        // Both presses give code 13 with Ctrl, so they are equal despite the "Enter" and "Numpad
        // Enter" labels.
        QVERIFY(*enter == *padEnter);
        // Equal values must hash alike for use in hashed containers.
        QCOMPARE(qHash(*enter), qHash(*padEnter));
        QVERIFY(KeybindShortcut(77, true, false, false, false, "a") ==
                KeybindShortcut(77, true, false, false, false, "b"));
        // Only the win flag differs here, and that alone breaks equality.
        QVERIFY(!(KeybindShortcut(77, true, false, false, false, "M") ==
                  KeybindShortcut(77, true, false, false, true, "M")));
    }

    // Null or empty text yields the default list. JSON that is valid but not an array yields an
    // empty list silently. Unparsable JSON or a wrong-typed field yields an empty list plus one
    // log line. Within an entry, a missing or non-boolean "enabled" counts as on, and an unknown
    // or differently cased action becomes toggle_mute. A non-object shortcut counts as none, and
    // non-object elements or entries with a missing or empty id are skipped.
    void readsStoredLists_data() {
        QTest::addColumn<QString>("text");  // a null text: nothing stored
        QTest::addColumn<QString>("entries");
        QTest::addColumn<bool>("logged");
        QTest::newRow("nothing stored") << QString() << defaultLine << false;
        QTest::newRow("empty text") << "" << defaultLine << false;
        QTest::newRow("empty array") << "[]"
                                     << "" << false;
        QTest::newRow("an object") << R"({"id":"a"})"
                                   << "" << false;
        QTest::newRow("a number") << "42"
                                  << "" << false;
        QTest::newRow("not JSON") << "not json"
                                  << "" << true;
        QTest::newRow("two values") << "1, 2"
                                    << "" << true;
        QTest::newRow("bare entry") << R"([{"id":"a"}])"
                                    << "a|toggle_mute|-|on" << false;
        QTest::newRow("enabled null") << R"([{"id":"a","enabled":null}])"
                                      << "a|toggle_mute|-|on" << false;
        QTest::newRow("enabled false") << R"([{"id":"a","enabled":false}])"
                                       << "a|toggle_mute|-|off" << false;
        QTest::newRow("enabled as text") << R"([{"id":"a","enabled":"false"}])"
                                         << "a|toggle_mute|-|on" << false;
        QTest::newRow("unknown action") << R"([{"id":"a","action":"mute"}])"
                                        << "a|toggle_mute|-|on" << false;
        QTest::newRow("action in other letter case") << R"([{"id":"a","action":"Toggle_Deafen"}])"
                                                     << "a|toggle_mute|-|on" << false;
        QTest::newRow("each action")
            << R"([{"id":"a","action":"toggle_deafen"},{"id":"b","action":"disconnect_voice"}])"
            << "a|toggle_deafen|-|on\nb|disconnect_voice|-|on" << false;
        QTest::newRow("shortcut as a list") << R"([{"id":"a","shortcut":[77]}])"
                                            << "a|toggle_mute|-|on" << false;
        QTest::newRow("shortcut as text") << R"([{"id":"a","shortcut":"Ctrl+M"}])"
                                          << "a|toggle_mute|-|on" << false;
        QTest::newRow("full shortcut")
            << R"([{"id":"a","shortcut":{"virtualKey":77,"ctrl":true,"alt":false,"shift":true,"win":true,"displayLabel":"Ctrl + Shift + Win + M"}}])"
            << "a|toggle_mute|77 csw Ctrl + Shift + Win + M|on" << false;
        // A real key code is cut to its integer part (77.9 gives 77). Non-boolean flags, text or
        // numbers alike, read as false, and a missing label reads as empty.
        QTest::newRow("real key code, text flags, no label")
            << R"([{"id":"a","shortcut":{"virtualKey":77.9,"ctrl":"true","alt":1}}])"
            << "a|toggle_mute|77  |on" << false;
        // An empty object still yields a shortcut: code 0, no flags, empty label.
        QTest::newRow("empty shortcut") << R"([{"id":"a","shortcut":{}}])"
                                        << "a|toggle_mute|0  |on" << false;
        QTest::newRow("elements that are not objects") << R"([1,"x",null,[],{"id":"a"}])"
                                                       << "a|toggle_mute|-|on" << false;
        QTest::newRow("empty or missing ids")
            << R"([{"id":""},{"action":"toggle_deafen"},{"id":"b"}])"
            << "b|toggle_mute|-|on" << false;
        // A virtualKey, id, action or displayLabel of the wrong JSON type fails the whole read.
        QTest::newRow("key code as text") << R"([{"id":"a","shortcut":{"virtualKey":"77"}}])"
                                          << "" << true;
        QTest::newRow("id as a number") << R"([{"id":7}])"
                                        << "" << true;
        QTest::newRow("action as a number") << R"([{"id":"a","action":1}])"
                                            << "" << true;
        QTest::newRow("label as a number")
            << R"([{"id":"a","shortcut":{"virtualKey":77,"displayLabel":5}}])"
            << "" << true;
        // One bad element empties the whole list, good ones included.
        QTest::newRow("one bad element among good ones")
            << R"([{"id":"a"},{"id":"b","shortcut":{"virtualKey":true}},{"id":"c"}])"
            << "" << true;
    }
    void readsStoredLists() {
        QFETCH(QString, text);
        QFETCH(QString, entries);
        QFETCH(bool, logged);
        // Created before the read so it captures the messages that read writes.
        LogCapture log;
        // A null QString becomes `std::nullopt`, keeping "nothing stored" apart from the
        // empty-text row.
        const auto stored = text.isNull() ? std::optional<QString>() : std::optional(text);
        QCOMPARE(describe(KeybindEntry::readStoredList(stored)), entries);
        const QStringList lines = log.lines();
        // Exactly one line when logging is expected, none otherwise.
        QCOMPARE(lines.size(), logged ? 1 : 0);
        if (logged) QVERIFY2(lines.first().startsWith(parseLine), qPrintable(lines.first()));
    }

    // Output is compact JSON with a fixed key order: id, action, shortcut, enabled. Inside the
    // shortcut the order is virtualKey, ctrl, alt, shift, win, displayLabel. A missing shortcut is
    // written as `null`.
    void writesTheKeysInOrder() {
        const QList<KeybindEntry> entries = {
            KeybindEntry("a", KeybindAction::toggleDeafen,
                         KeybindShortcut(77, true, false, true, false, "Ctrl + Shift + M"), false),
            KeybindEntry("b", KeybindAction::toggleMute, std::nullopt, true)};
        QCOMPARE(KeybindEntry::storedListText(entries),
                 QString(R"([{"id":"a","action":"toggle_deafen","shortcut":{"virtualKey":77,)"
                         R"("ctrl":true,"alt":false,"shift":true,"win":false,)"
                         R"("displayLabel":"Ctrl + Shift + M"},"enabled":false},)"
                         R"({"id":"b","action":"toggle_mute","shortcut":null,"enabled":true}])"));
    }

    // Covers the default entry, a long id, and a label with a backslash that must survive JSON
    // escaping.
    void roundTrip() {
        const QList<KeybindEntry> entries = {
            KeybindEntry::defaultEntry(),
            KeybindEntry("6f0c1e9a-2b1d-4c55-9a0e-3c1f5d7b8e21", KeybindAction::disconnectVoice,
                         KeybindShortcut(13, false, true, false, true, "Alt + Win + Numpad Enter"),
                         false),
            KeybindEntry(
                "x", KeybindAction::toggleDeafen,
                KeybindShortcut(220, true, true, true, true, "Ctrl + Alt + Shift + Win + \\"),
                true)};
        const QList<KeybindEntry> read =
            KeybindEntry::readStoredList(KeybindEntry::storedListText(entries));
        // Shortcut equality ignores labels, so this comparison alone would not catch a lost label.
        QCOMPARE(read, entries);
        QCOMPARE(describe(read), describe(entries));  // the labels too
    }

    // Fields left unset in the `copyWith` argument keep their values, and the id is never changed.
    void copyWithKeepsTheIdAndClearingWins() {
        const KeybindEntry entry("a", KeybindAction::toggleMute,
                                 KeybindShortcut(77, true, false, false, false, "Ctrl + M"), true);
        const KeybindShortcut other(68, true, false, false, false, "Ctrl + D");
        // Changing only the action keeps the existing shortcut and enabled state.
        QCOMPARE(describe({entry.copyWith({.action = KeybindAction::toggleDeafen})}),
                 QString("a|toggle_deafen|77 c Ctrl + M|on"));
        QCOMPARE(describe({entry.copyWith({.shortcut = other, .enabled = false})}),
                 QString("a|toggle_mute|68 c Ctrl + D|off"));
        // `clearShortcut` removes the shortcut even when a new one is also supplied.
        QCOMPARE(describe({entry.copyWith({.shortcut = other, .clearShortcut = true})}),
                 QString("a|toggle_mute|-|on"));
    }
};

// `TestKeybindModel` declares Q_OBJECT inside a .cpp file, so the moc output included below is
// needed for it to link.
DUNAP_TEST_MAIN(TestKeybindModel)
#include "tst_keybind_model.moc"
