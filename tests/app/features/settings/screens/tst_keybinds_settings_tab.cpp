/*
 * Drives the key-bindings tab of a real settings dialog through Editor, which opens the dialog,
 * switches to the tab and finds each binding card's parts by object name. useBindings replaces the
 * KeybindsProvider's list through the provider's own tasks. Keys go to the dialog's window rather
 * than to a widget, so the tab's recorder competes with the dialog's own handling of Tab and
 * Escape. The fixture's fake hotkey host records registrations and can refuse keys or be wholly
 * unavailable; the tests read it to see that recording withdraws hotkeys and that warnings follow
 * refusals.
 */
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>

#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "features/settings/screens/keybinds_settings_tab.h"
#include "features/settings/state/keybinds_provider.h"
#include "settings_dialog_fixture.h"
#include "support/test_environment.h"

namespace {
// The id of the binding that exists from the start, which most tests record into.
const QString defaultId = QString::fromLatin1(KeybindEntry::defaultId);

// The key-bindings tab of an open settings dialog.
struct Editor {
    ScopeFixture& f;
    Dialog d;
    KeybindsSettingsTab* tab = nullptr;

    explicit Editor(ScopeFixture& fixture, QSize window = QSize(1000, 700))
        : f(fixture), d(fixture, window) {
        // Tests compare the host's registrations right after construction, so they must not race
        // the provider's start.
        QTRY_VERIFY(!f.hotkeys.calls.isEmpty());  // the holder's start has run
        d.dialog->selectTab(SettingsDialog::keybindsTab);
        // tabContent returns a plain widget, and the cast relies on the key-bindings page being a
        // KeybindsSettingsTab.
        tab = static_cast<KeybindsSettingsTab*>(d.dialog->tabContent(SettingsDialog::keybindsTab));
        ScopeFixture::settle();
    }
    KeybindsProvider& provider() { return f.scope->keybindsProvider(); }
    QWidget* card(const QString& id) const { return tab->cardFor(id); }
    template <typename T = QWidget>
    T* cardPart(const QString& id, const char* name) const {
        QWidget* c = card(id);
        // Returns nullptr once the card is gone, for example after its binding was deleted.
        return c ? c->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    QString shortcutText(const QString& id) const {
        return cardPart<QLabel>(id, "keybind_shortcut_text")->text();
    }
    QString warning(const QString& id) const {
        auto* line = cardPart(id, "keybind_warning");
        // Returns an empty string while the warning row is hidden, so tests can compare with
        // QString() to mean "no warning".
        return line->isVisibleTo(tab) ? cardPart<QLabel>(id, "keybind_warning_text")->text()
                                      : QString();
    }
    std::optional<KeybindShortcut> shortcutOf(const QString& id) {
        // Reads the provider rather than the card, so the result is what was stored; nullopt means
        // no shortcut or no binding with that id.
        for (const KeybindEntry& entry : provider().keybinds())
            if (entry.id() == id) return entry.shortcut();
        return std::nullopt;
    }
    void record(const QString& id) {
        QTest::mouseClick(cardPart(id, "keybind_shortcut_box"), Qt::LeftButton);
        // Recording counts as started once the tab itself holds the focus, because that is where
        // the keys must arrive.
        QTRY_COMPARE(d.dialog->focusWidget(), static_cast<QWidget*>(tab));
    }
    // Keys go in as the window system delivers them: to the dialog window's focus widget,
    // after a shortcut override.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(d.dialog->windowHandle(), key, modifiers);
        ScopeFixture::settle();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        // Only a press and no release, as when a modifier stays held while more keys follow.
        QTest::keyPress(d.dialog->windowHandle(), key, modifiers);
        ScopeFixture::settle();
    }
};

void useBindings(ScopeFixture& f, const QList<KeybindEntry>& entries) {
    KeybindsProvider& provider = f.scope->keybindsProvider();
    // The list is cleared first, so afterwards it holds exactly the given entries.
    for (const KeybindEntry& entry : provider.keybinds())
        runTask(provider.removeKeybind(entry.id()));
    for (const KeybindEntry& entry : entries) {
        runTask(provider.addKeybind());
        // addKeybind appends a fresh binding with its own id; the entry's own id is ignored, and
        // only its action, shortcut and enabled state are copied onto the new binding.
        const QString id = provider.keybinds().last().id();
        runTask(provider.updateAction(id, entry.action()));
        runTask(provider.updateShortcut(id, entry.shortcut()));
        // A new binding starts switched on, so only disabled entries need a toggle.
        if (!entry.enabled()) runTask(provider.toggleEnabled(id, false));
    }
}

KeybindShortcut ctrlM() {
    // The shortcut most tests store before they record; the cards and the provider should both
    // show its label.
    return KeybindShortcut(77, true, false, false, false, "Ctrl + M");
}
}  // namespace

class TestKeybindsSettingsTab : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        DunapFonts::load();
        // Fonts and the dark theme are applied once for the whole run, so sizes and screenshots
        // use the app's styling.
        DunapTheme::darkTheme().applyTo(*qApp);
    }
    // Each test starts left-to-right, whatever direction an earlier Persian row left behind.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    // Tab and Escape reach the recorder, not the dialog's focus chain or its close key.
    void recordsTabAndEscapeInsideTheDialog_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("stored");  // empty: the old shortcut stays
        QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << "Tab";
        QTest::newRow("Shift+Tab")
            << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << "Shift + Tab";
        // Escape ends recording without storing a key, so this row expects the old shortcut to
        // stay.
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << "";
        QTest::newRow("Escape with Ctrl") << int(Qt::Key_Escape) << int(Qt::ControlModifier) << "";
    }
    void recordsTabAndEscapeInsideTheDialog() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, stored);
        ScopeFixture f;
        Editor e(f);
        runTask(e.provider().updateShortcut(defaultId, ctrlM()));
        // The host holds the registration of the stored shortcut before recording begins.
        QCOMPARE(e.f.hotkeys.registrations(), QStringList{"1 2 77"});
        e.record(defaultId);
        QCOMPARE(e.tab->recordingId(), std::optional(defaultId));
        QTRY_VERIFY(e.f.hotkeys.registered.empty());  // withdrawn while recording
        QCOMPARE(e.shortcutText(defaultId), QString("Press a shortcut…"));

        e.key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // The dialog must still be open after the key: Escape did not close it, and Tab did not
        // move the focus off the tab.
        QVERIFY(e.d.dialog && e.d.dialog->isVisible());
        QCOMPARE(e.d.dialog->focusWidget(), static_cast<QWidget*>(e.tab));
        QVERIFY(!e.tab->recordingId());
        // An empty expectation means the shortcut set before recording survives.
        const QString label = stored.isEmpty() ? QString("Ctrl + M") : stored;
        QTRY_COMPARE(e.shortcutOf(defaultId)->displayLabel(), label);
        QTRY_COMPARE(e.shortcutText(defaultId), label);       // after the holder's sync
        QTRY_COMPARE(e.f.hotkeys.registrations().size(), 1);  // registered again

        // Not recording, Escape is the dialog's again.
        e.key(Qt::Key_Escape);
        // This time Escape closed the dialog, and WA_DeleteOnClose deleted it, so the QPointer
        // reads null.
        QTRY_VERIFY(!e.d.dialog);
    }

    void modifiersAloneWaitForTheMainKey_data() {
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("Ctrl, Alt, Shift, Meta")
            << QList<int>{Qt::Key_Control, Qt::Key_Alt, Qt::Key_Shift, Qt::Key_Meta};
        QTest::newRow("Meta, Shift, Alt, Ctrl")
            << QList<int>{Qt::Key_Meta, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Control};
    }
    void modifiersAloneWaitForTheMainKey() {
        QFETCH(QList<int>, order);
        ScopeFixture f;
        Editor e(f);
        e.record(defaultId);
        // Maps each modifier key to its flag, so each press carries every modifier held so far, as
        // in a real chord.
        const QHash<int, Qt::KeyboardModifier> flag = {{Qt::Key_Control, Qt::ControlModifier},
                                                       {Qt::Key_Alt, Qt::AltModifier},
                                                       {Qt::Key_Shift, Qt::ShiftModifier},
                                                       {Qt::Key_Meta, Qt::MetaModifier}};
        Qt::KeyboardModifiers held;
        for (int modifier : order) {
            held |= flag[modifier];
            e.press(Qt::Key(modifier), held);
            // A modifier on its own never completes a shortcut, so recording goes on after each
            // press.
            QVERIFY(e.tab->recordingId());
        }
        // F5 is the first key that is not a modifier and ends the chord; both orders must give the
        // same label, with Meta shown as "Win".
        e.key(Qt::Key_F5, held);
        QVERIFY(!e.tab->recordingId());
        QTRY_VERIFY(e.shortcutOf(defaultId));
        QCOMPARE(e.shortcutOf(defaultId)->displayLabel(), QString("Ctrl + Alt + Shift + Win + F5"));
        // Once recording ends, the new shortcut is registered with the host exactly once.
        QTRY_COMPARE(e.f.hotkeys.registrations(), QStringList{"1 15 116"});
    }

    // A click on another control of the tab while a card records does not take the keys
    // away: Space does not flip the switch, the arrows do not change the action.
    void keysStayWithTheRecorderAfterAClickElsewhere_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("stored");
        QTest::newRow("the switch clicked, then Space")
            << "keybind_enabled_switch" << int(Qt::Key_Space) << "Space";
        QTest::newRow("the action selector focused, then Down")
            << "keybind_action" << int(Qt::Key_Down) << "Down";
    }
    void keysStayWithTheRecorderAfterAClickElsewhere() {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(QString, stored);
        ScopeFixture f;
        Editor e(f);
        e.record(defaultId);
        // cardPart takes the object name as a char pointer, hence the Latin-1 conversion.
        auto* other = e.cardPart(defaultId, control.toLatin1().constData());
        QVERIFY(other);
        if (auto* toggle = qobject_cast<DunapToggleSwitch*>(other)) {
            QTest::mouseClick(toggle, Qt::LeftButton);
            // The click itself does flip the switch; the test checks that the key sent afterwards
            // does not.
            QTRY_VERIFY(!e.provider().keybinds()[0].enabled());
        } else {
            // What a pick from its list leaves behind: the selector holds the focus.
            other->setFocus(Qt::MouseFocusReason);
        }
        ScopeFixture::settle();
        // Neither the click nor the change of focus ended recording.
        QCOMPARE(e.tab->recordingId(), std::optional(defaultId));
        // Remembered so the test can show that the Space key left the switch as the click set it.
        const bool enabled = e.provider().keybinds()[0].enabled();
        e.key(Qt::Key(key));
        QVERIFY(!e.tab->recordingId());
        QTRY_COMPARE(e.shortcutOf(defaultId)->displayLabel(), stored);
        QCOMPARE(e.provider().keybinds()[0].enabled(), enabled);  // the key flipped nothing
        // The Down key did not move the action selector off its starting action.
        QCOMPARE(e.provider().keybinds()[0].action(), KeybindAction(KeybindAction::toggleMute));
    }

    void unsupportedKeyKeepsRecording() {
        ScopeFixture f;
        Editor e(f);
        e.record(defaultId);
        // An unsupported key shows a warning but keeps recording and stores nothing.
        e.key(Qt::Key_MediaPlay);
        QVERIFY(e.tab->recordingId());
        QCOMPARE(e.warning(defaultId), QString("This key cannot be used. Try another one."));
        QVERIFY(!e.shortcutOf(defaultId));
        // A supported chord sent afterwards ends recording and clears the warning.
        e.key(Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!e.tab->recordingId());
        QCOMPARE(e.warning(defaultId), QString());
        QTRY_COMPARE(e.shortcutText(defaultId), QString("Ctrl + Shift + M"));
    }

    void recordingMovesAndStops() {
        ScopeFixture f;
        Editor e(f);
        useBindings(f, {KeybindEntry("", KeybindAction::toggleMute, std::nullopt, true),
                        KeybindEntry("", KeybindAction::toggleDeafen, std::nullopt, true)});
        ScopeFixture::settle();
        const QString first = e.provider().keybinds()[0].id();
        const QString second = e.provider().keybinds()[1].id();
        e.record(first);
        e.record(second);  // the recording moves
        QCOMPARE(e.tab->recordingId(), std::optional(second));
        // When recording moves to another card, the first card goes back to showing its stored
        // state.
        QCOMPARE(e.shortcutText(first), QString("No shortcut"));
        QTest::mouseClick(e.cardPart(second, "keybind_shortcut_box"), Qt::LeftButton);
        QVERIFY(!e.tab->recordingId());  // a click on the same box stops it
        // The provider's recording flag follows the tab's only after its task runs, hence the
        // wait.
        QTRY_VERIFY(!e.provider().isRecording());

        e.record(first);
        QTRY_VERIFY(e.provider().isRecording());
        // Leaving the tab ends recording, just as a second click on the box does.
        e.d.dialog->selectTab(SettingsDialog::accountTab);  // the tab goes away
        QVERIFY(!e.tab->recordingId());
        QTRY_VERIFY(!e.provider().isRecording());
    }

    void showsDuplicateAndConflictMarkers() {
        ScopeFixture f;
        // The host refuses only this one key; every other registration succeeds.
        f.hotkeys.accepts = [](int, int, int vk) {
            return vk != 68;
        };  // Ctrl+D is taken
        Editor e(f);
        useBindings(
            f, {KeybindEntry("", KeybindAction::toggleMute, ctrlM(), true),
                KeybindEntry("", KeybindAction::toggleDeafen, ctrlM(), true),
                KeybindEntry("", KeybindAction::disconnectVoice,
                             KeybindShortcut(68, true, false, false, false, "Ctrl + D"), true)});
        ScopeFixture::settle();
        const QList<KeybindEntry> entries = e.provider().keybinds();
        // Of two equal shortcuts, the first keeps its shortcut without a warning, and only the
        // later one is marked as a duplicate.
        QCOMPARE(e.warning(entries[0].id()), QString());
        QCOMPARE(e.warning(entries[1].id()),
                 QString("This shortcut is already used by another binding."));
        QCOMPARE(e.warning(entries[2].id()),
                 QString("This shortcut is taken by the system or another program."));
        // Switching the first one off leaves Ctrl+M to the second.
        QTest::mouseClick(e.cardPart(entries[0].id(), "keybind_enabled_switch"), Qt::LeftButton);
        // Only enabled bindings count as duplicates, so the second binding's warning clears.
        QTRY_COMPARE(e.warning(entries[1].id()), QString());
        QVERIFY(!e.provider().keybinds()[0].enabled());
        QVERIFY(
            !e.cardPart<DunapToggleSwitch>(entries[0].id(), "keybind_enabled_switch")->isChecked());
    }

    // A session without global hotkeys: one note for all bindings, not "taken" on each.
    void unavailableSessionIsToldOnce() {
        ScopeFixture f;
        // The host reports that global hotkeys are missing altogether, rather than refusing single
        // keys.
        f.hotkeys.unavailable = true;
        Editor e(f);
        runTask(e.provider().updateShortcut(defaultId, ctrlM()));
        runTask(e.provider().addKeybind());
        const QString second = e.provider().keybinds().last().id();
        runTask(e.provider().updateShortcut(
            second, KeybindShortcut(68, true, false, true, false, "Ctrl + Shift + D")));
        ScopeFixture::settle();
        // The provider gives both bindings the same "unavailable" error, but the tab shows it as
        // one note instead of a warning on each card.
        QTRY_COMPARE(e.provider().errorFor(second).value_or(QString()), QString("unavailable"));
        QCOMPARE(e.provider().errorFor(defaultId).value_or(QString()), QString("unavailable"));
        QTRY_VERIFY(e.tab->findChild<QWidget*>("keybinds_unavailable")->isVisibleTo(e.tab));
        // Exactly one note label exists in the whole tab.
        QCOMPARE(e.tab->findChildren<QLabel*>("keybinds_unavailable_text").size(), 1);
        QVERIFY(e.tab->findChild<QLabel*>("keybinds_unavailable_text")
                    ->text()
                    .contains("not available in this session"));
        // Its size is 12.5, not cut to a whole 12 on the way.
        QCOMPARE(e.tab->findChild<QLabel*>("keybinds_unavailable_text")->font().pixelSize(),
                 DunapFonts::text(12.5).pixelSize());
        QCOMPARE(e.warning(defaultId), QString());
        QCOMPARE(e.warning(second), QString());
        // Where the host has hotkeys, a refusal still reads as taken, and the note goes.
        f.hotkeys.unavailable = false;
        f.hotkeys.accepts = [](int, int, int vk) {
            return vk != 68;
        };
        // Switching the binding off and on makes the provider register it again, now with a host
        // that has hotkeys.
        runTask(e.provider().toggleEnabled(second, false));
        runTask(e.provider().toggleEnabled(second, true));
        ScopeFixture::settle();
        QTRY_COMPARE(e.warning(second),
                     QString("This shortcut is taken by the system or another program."));
        QCOMPARE(e.warning(defaultId), QString());
        QVERIFY(!e.tab->findChild<QWidget*>("keybinds_unavailable")->isVisibleTo(e.tab));
    }

    void removeClearAndChangeAction() {
        ScopeFixture f;
        Editor e(f);
        runTask(e.provider().updateShortcut(defaultId, ctrlM()));
        ScopeFixture::settle();
        auto* action = e.cardPart<QComboBox>(defaultId, "keybind_action");
        QCOMPARE(action->currentText(), QString("Toggle mute"));
        // The action selector offers three actions, the last being to leave the voice channel.
        QCOMPARE(action->count(), 3);
        QCOMPARE(action->itemText(2), QString("Leave voice channel"));
        action->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, which only a user's pick does, so the signal is
        // emitted by hand for the tab to save the new action.
        emit action->activated(1);
        QTRY_COMPARE(e.provider().keybinds()[0].action(),
                     KeybindAction(KeybindAction::toggleDeafen));

        QTest::mouseClick(e.cardPart(defaultId, "keybind_clear_button"), Qt::LeftButton);
        QTRY_VERIFY(!e.shortcutOf(defaultId));
        QTRY_COMPARE(e.shortcutText(defaultId), QString("No shortcut"));
        // The clear button hides once there is no shortcut left to clear.
        QVERIFY(!e.cardPart(defaultId, "keybind_clear_button")->isVisibleTo(e.tab));

        QTest::mouseClick(e.cardPart(defaultId, "keybind_delete_button"), Qt::LeftButton);
        QTRY_VERIFY(e.provider().keybinds().isEmpty());
        // Deleting the binding also removes its card, and the empty-list placeholder appears.
        QTRY_VERIFY(!e.card(defaultId));
        QVERIFY(e.tab->findChild<QWidget*>("keybinds_empty")->isVisibleTo(e.tab));

        QTest::mouseClick(e.tab->findChild<QWidget*>("keybinds_add_button"), Qt::LeftButton);
        QTRY_COMPARE(e.provider().keybinds().size(), 1);
        const QString id = e.provider().keybinds()[0].id();
        QTRY_VERIFY(e.card(id));
        QCOMPARE(e.shortcutText(id), QString("No shortcut"));
        // A fresh binding starts with the first action, no shortcut and its switch on.
        QCOMPARE(e.cardPart<QComboBox>(id, "keybind_action")->currentIndex(), 0);
        QVERIFY(e.cardPart<DunapToggleSwitch>(id, "keybind_enabled_switch")->isChecked());
        QVERIFY(!e.tab->findChild<QWidget*>("keybinds_empty")->isVisibleTo(e.tab));
    }

    void renderings_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void renderings() {
        QFETCH(QString, language);
        ScopeFixture f;
        f.setLanguage(language);
        f.hotkeys.accepts = [](int, int, int vk) {
            return vk != 68;
        };
        Editor e(f);
        // The four bindings cover a shortcut shared by two, one the host refuses and one disabled
        // without a shortcut, so the screenshot shows each kind of marker.
        useBindings(
            f,
            {KeybindEntry("", KeybindAction::toggleMute,
                          KeybindShortcut(77, true, false, true, false, "Ctrl + Shift + M"), true),
             KeybindEntry("", KeybindAction::toggleDeafen,
                          KeybindShortcut(77, true, false, true, false, "Ctrl + Shift + M"), true),
             KeybindEntry("", KeybindAction::disconnectVoice,
                          KeybindShortcut(68, true, false, false, false, "Ctrl + D"), true),
             KeybindEntry("", KeybindAction::toggleMute, std::nullopt, false)});
        ScopeFixture::settle();
        const QList<KeybindEntry> entries = e.provider().keybinds();
        // The shared shortcut marks the second binding.
        QVERIFY(!e.warning(entries[1].id()).isEmpty());
        ScopeFixture::saveShot(e.d.dialog, "settings-keybinds-markers-" + language);
        QCOMPARE(e.tab->layoutDirection(), language == "fa" ? Qt::RightToLeft : Qt::LeftToRight);
        // Recording holds every hotkey back, so the markers go until it ends.
        e.record(entries[3].id());
        // An unsupported key during recording puts its warning into the recording screenshot.
        e.key(Qt::Key_MediaPlay);
        ScopeFixture::saveShot(e.d.dialog, "settings-keybinds-recording-" + language);
        // Escape ends recording, then the list is emptied for the empty-state screenshot.
        e.key(Qt::Key_Escape);
        useBindings(f, {});
        ScopeFixture::saveShot(e.d.dialog, "settings-keybinds-empty-" + language);
    }
};

DUNAP_TEST_MAIN(TestKeybindsSettingsTab)
#include "tst_keybinds_settings_tab.moc"
