/*
 * Drives the sidebar's user bar in a fixture-backed scope and checks what it shows and does: the
 * name, tag and avatar before and after the profile loads, the mute and deafen buttons against the
 * voice holder, the status menu it opens, and the settings dialog. Bar builds a panel on the
 * fixture's window at 260 by 52 and finds its parts by object name. inkSpan and inkHeight read
 * pixels back, so placement, direction and the ellipsis are checked as drawn and not only as text.
 * Tests that depend on layout run in English and Persian. init resets the layout direction before
 * each test, because setLanguage changes it for the whole application.
 */
#include <QLabel>
#include <QVBoxLayout>

#include "app/features/user/state/scope_fixture.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/widgets/dunap_avatar.h"
#include "features/settings/screens/settings_dialog.h"
#include "features/user/screens/user_control_panel.h"
#include "features/user/screens/user_status_menu.h"
#include "support/ink.h"
#include "support/plain_text_probe.h"
#include "support/test_environment.h"

namespace {
using IconButton = UserControlPanel::UserBarIconButton;

// The bar at the foot of a sidebar-wide strip of the fixture's window.
struct Bar {
    // Held by reference, so the fixture must outlive the Bar; each test declares the fixture
    // first.
    ScopeFixture& f;
    UserControlPanel* panel;

    explicit Bar(ScopeFixture& fixture) : f(fixture) {
        // Parented to the fixture's window, so the window owns the panel and deletes it when the
        // fixture resets the window.
        panel = new UserControlPanel(*f.scope, f.window.get());
        panel->setGeometry(0, 0, 260, 52);
        panel->show();
    }
    template <typename T = QWidget>
    T* part(const char* name) const {
        // findChild searches every descendant of the panel by object name, so parts nested inside
        // inner blocks are found too; T narrows the match to widgets of that type.
        return panel->findChild<T*>(QLatin1String(name));
    }
    IconButton* button(const char* name) const {
        // The lookup only checks that the child is a QAbstractButton; the cast relies on the named
        // buttons being the panel's icon-button type.
        return static_cast<IconButton*>(part<QAbstractButton>(name));
    }
    UserStatusMenu* openMenu() const {
        // Clicking the avatar opens the status menu, which is then found as a child of the panel;
        // if no menu was created, this returns null.
        QTest::mouseClick(part("user_bar_avatar"), Qt::LeftButton);
        return panel->findChild<UserStatusMenu*>();
    }
};

// How many rows of `widget`, drawn through its window, have ink in the columns from `x` on.
int inkHeight(const QWidget* widget, int x, int columns) {
    QWidget* window = widget->window();
    // Grabs the widget's area from its top-level window rather than from the widget alone, so the
    // pixels include the themed background painted behind it.
    const QImage image = window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    // The top-left pixel is taken as the background colour.
    const QRgb background = image.pixel(0, 0);
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int c = x; c < x + columns && c < image.width(); ++c) {
            const QRgb p = image.pixel(c, y);
            // A pixel counts as ink when its red, green and blue differences from the background
            // add up to more than 150, so faint anti-aliased fringes are ignored.
            if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                    std::abs(qBlue(p) - qBlue(background)) >
                150) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
    // The height runs from the first inked row to the last, gaps included: ink only in rows 10 and
    // 13 gives 4.
    return top < 0 ? 0 : bottom - top + 1;
}

void loadProfileWithTag(ScopeFixture& f, const QString& tag) {
    // Set on the back-end's record before the load, so the fetched profile carries the tag and the
    // already-built panel is expected to show it.
    f.backendUser().tag = tag;
    runTask(f.users().loadProfile());
}
}  // namespace

class TestUserControlPanel : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // Fonts and the dark theme are applied once, so measured pixel positions match what the
        // application draws.
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }
    // Persian rows switch the application's layout direction; resetting it here stops that from
    // leaking into the next test.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    void beforeTheProfileShowsTheUserText() {
        ScopeFixture f;
        Bar bar(f);
        // With no profile loaded, the name shows the placeholder "User", the tag is hidden and the
        // avatar has no file.
        QCOMPARE(bar.part<QLabel>("user_bar_name")->text(), QString("User"));
        QVERIFY(!bar.part<QLabel>("user_bar_tag")->isVisible());
        auto* avatar = bar.part<DunapAvatar>("user_bar_avatar");
        QVERIFY(!avatar->avatarFileId());
        QCOMPARE(avatar->radius(), 16.0);
        QCOMPARE(shownToolTip(bar.part("user_bar_name_block")->toolTip()), QString("User"));
    }

    void nameAndTag_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("tagShown");
        QTest::addColumn<QString>("tagLine");
        QTest::addColumn<QString>("toolTip");
        // An empty tag hides the tag line and leaves the bare name as the tool tip. A tag is shown
        // as "#" plus the tag, led by a left-to-right mark so it reads "#0042" in either bar, and
        // it joins the name in the tool tip.
        QTest::newRow("empty tag") << "" << false << QString() << "alice";
        QTest::newRow("tag") << "0042" << true << QString(QChar(0x200E)) + "#0042"
                             << "alice#0042";
    }
    void nameAndTag() {
        QFETCH(QString, tag);
        QFETCH(bool, tagShown);
        QFETCH(QString, tagLine);
        QFETCH(QString, toolTip);
        ScopeFixture f;
        // Set on the back-end before the load, so the avatar must pick up the file id from the
        // loaded profile.
        f.backendUser().avatarFileId = "avatar-1";
        Bar bar(f);
        loadProfileWithTag(f, tag);
        QCOMPARE(bar.part<QLabel>("user_bar_name")->text(), QString("alice"));
        auto* tagLabel = bar.part<QLabel>("user_bar_tag");
        QCOMPARE(tagLabel->isVisible(), tagShown);
        // The text is compared only when the label is shown; a hidden label's text is left
        // unchecked.
        if (tagShown) QCOMPARE(tagLabel->text(), tagLine);
        QCOMPARE(shownToolTip(bar.part("user_bar_name_block")->toolTip()), toolTip);
        QCOMPARE(bar.part<DunapAvatar>("user_bar_avatar")->avatarFileId(),
                 std::optional<QString>("avatar-1"));
    }

    // The tag reads left to right ("#0042", not "0042#") and sits under the name, on the
    // reading side: at the start edge beside the avatar in both languages.
    void tagSitsUnderTheName_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void tagSitsUnderTheName() {
        QFETCH(QString, language);
        ScopeFixture f;
        // The language is set before the Bar is built, so the panel starts with that layout
        // direction.
        f.setLanguage(language);
        // The window is sized to the bar and shown, so grabs contain real drawn pixels.
        f.window->resize(260, 52);
        f.window->show();
        Bar bar(f);
        loadProfileWithTag(f, "0042");
        // Ink is read only after the window is exposed, because a grab taken earlier can be
        // undrawn.
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        const bool rtl = language == "fa";
        QCOMPARE(bar.panel->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        auto* name = bar.part<QLabel>("user_bar_name");
        auto* tag = bar.part<QLabel>("user_bar_tag");
        QVERIFY(tag->text().startsWith(QChar(0x200E)));
        const InkSpan nameInk = inkSpan(name);
        const InkSpan tagInk = inkSpan(tag);
        QVERIFY(!nameInk.isEmpty() && !tagInk.isEmpty());
        // The name beside the avatar: at the block's start edge.
        QVERIFY2(rtl ? nameInk.right >= name->width() - 6 : nameInk.left <= 6,
                 qPrintable(QString("name drawn from %1 to %2 of %3")
                                .arg(nameInk.left)
                                .arg(nameInk.right)
                                .arg(name->width())));
        // Both start at the same edge of the name block (within a few pixels).
        if (rtl) {
            // In right to left, compare each label's gap from its right edge to its rightmost ink:
            // a 200-wide name inked to 198 and a 200-wide tag inked to 196 differ by 2, which is
            // within 4.
            QVERIFY2(std::abs((name->width() - nameInk.right) - (tag->width() - tagInk.right)) <= 4,
                     qPrintable(QString("name ends at %1 of %2, tag at %3 of %4")
                                    .arg(nameInk.right)
                                    .arg(name->width())
                                    .arg(tagInk.right)
                                    .arg(tag->width())));
        } else {
            // In left to right, the leftmost inked columns of the name and the tag must line up
            // within 4 pixels.
            QVERIFY(std::abs(nameInk.left - tagInk.left) <= 4);
        }
    }

    // A long name is cut at a letter with an ellipsis at its reading end, in either bar.
    void longNameIsCutWithAnEllipsis_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        // Both source names are longer than 40 characters and are cut to 40 so every row has the
        // same length; the test expects the bar to elide all of them.
        const QString latin = "Maximilian_Alexander_Featherstonehaugh_III";
        const QString persian = QString::fromUtf8(
            "محمدرضا_شجاعی‌نیا_اصفهانی_فرزند_علی‌اکبر_زاده");
        // Each script runs in each bar direction, which covers names whose direction differs from
        // the bar's.
        QTest::newRow("en, Latin name") << "en" << latin.left(40);
        QTest::newRow("fa, Persian name") << "fa" << persian.left(40);
        QTest::newRow("fa, Latin name") << "fa" << latin.left(40);
        QTest::newRow("en, Persian name") << "en" << persian.left(40);
    }
    void longNameIsCutWithAnEllipsis() {
        QFETCH(QString, language);
        QFETCH(QString, name);
        // Guards the data rows: a source string shorter than 40 characters fails here instead of
        // weakening the check.
        QCOMPARE(name.size(), 40);
        ScopeFixture f;
        f.setLanguage(language);
        f.window->resize(260, 52);
        f.window->show();
        f.backendUser().username = name;
        Bar bar(f);
        loadProfileWithTag(f, "0042");
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        auto* label = bar.part<QLabel>("user_bar_name");
        QString shown = label->text();
        // Direction marks, and the joiner that keeps a cut Persian letter in its joined form.
        shown.remove(QChar(0x200E)).remove(QChar(0x200F)).remove(QChar(0x200D));
        // With the marks stripped, the ellipsis must be the last character and not the first, so
        // at least one letter remains: "Maximilian_Alex…" has it at index 15 of 16.
        const qsizetype ellipsis = shown.indexOf(QChar(0x2026));
        QVERIFY2(ellipsis > 0 && ellipsis == shown.size() - 1, qPrintable(shown));
        // The kept letters must be a prefix of the name, so the cut falls only at the end.
        QVERIFY(name.startsWith(shown.left(ellipsis)));
        // Measured on the label's full text, marks included, which must fit within the label's
        // width.
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(QString::number(label->width())));
        // Where the ellipsis stands as drawn: its dots, low and flat, end the name in its own
        // reading direction, whichever the bar's.
        const InkSpan span = inkSpan(label);
        QVERIFY(!span.isEmpty());
        // Three-column strips at the end and at the start of the ink. The dots of the ellipsis are
        // at most 4 pixels high, while the first letter is taller. For a right-to-left name the
        // end is the left edge, so the columns swap.
        const int endHeight =
            inkHeight(label, name.isRightToLeft() ? span.left : span.right - 2, 3);
        const int startHeight =
            inkHeight(label, name.isRightToLeft() ? span.right - 2 : span.left, 3);
        QVERIFY2(endHeight > 0 && endHeight <= 4 && startHeight > 4,
                 qPrintable(QString("ink %1 px high at the end, %2 at the start")
                                .arg(endHeight)
                                .arg(startHeight)));
        // The tool tip keeps the whole uncut name, followed by the tag.
        QCOMPARE(shownToolTip(bar.part("user_bar_name_block")->toolTip()), name + "#0042");
        // A screenshot is saved only where the name's script matches the bar's direction: the
        // Latin name in English and the Persian name in Persian.
        if (name.isRightToLeft() == (language == "fa"))
            ScopeFixture::saveShot(bar.panel, "user-bar-long-name-" + language);
    }

    void voiceButtons_data() {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<uint>("micGlyph");
        QTest::addColumn<QString>("micTip");
        QTest::addColumn<uint>("deafenGlyph");
        QTest::addColumn<QString>("deafenTip");
        // Each row gives the mute and deafen states to set before the bar is built, and the glyph
        // and tool tip each button must then show.
        QTest::newRow("live") << false << false << 0xE029u << "Mute" << 0xE310u << "Deafen";
        QTest::newRow("muted") << true << false << 0xE02Bu << "Unmute" << 0xE310u << "Deafen";
        QTest::newRow("muted and deafened")
            << true << true << 0xE02Bu << "Unmute" << 0xE311u << "Undeafen";
    }
    void voiceButtons() {
        QFETCH(bool, muted);
        QFETCH(bool, deafened);
        QFETCH(uint, micGlyph);
        QFETCH(QString, micTip);
        QFETCH(uint, deafenGlyph);
        QFETCH(QString, deafenTip);
        ScopeFixture f;
        // Toggled on the voice holder before the Bar exists, so the buttons must take the current
        // state when they are built.
        if (muted) runTask(f.voice().toggleMute());
        if (deafened) runTask(f.voice().toggleDeafen());
        Bar bar(f);
        IconButton* mic = bar.button("user_bar_mic_button");
        IconButton* deafen = bar.button("user_bar_deafen_button");
        QCOMPARE(uint(mic->glyph()), micGlyph);
        QCOMPARE(mic->toolTip(), micTip);
        QCOMPARE(mic->isActive(), muted);
        QCOMPARE(uint(deafen->glyph()), deafenGlyph);
        QCOMPARE(deafen->toolTip(), deafenTip);
        QCOMPARE(deafen->isActive(), deafened);
        QVERIFY(!bar.button("user_bar_settings_button")->isActive());
        QCOMPARE(bar.button("user_bar_settings_button")->toolTip(), QString("Settings"));
    }

    void voiceButtonsToggleTheSession() {
        ScopeFixture f;
        Bar bar(f);
        // Outside a call: the holder keeps the toggles for the next join.
        QTest::mouseClick(bar.button("user_bar_mic_button"), Qt::LeftButton);
        // The wait polls because the toggle started by the click finishes asynchronously.
        QTRY_VERIFY(f.voice().isMuted());
        QVERIFY(bar.button("user_bar_mic_button")->isActive());
        QCOMPARE(bar.button("user_bar_mic_button")->toolTip(), QString("Unmute"));
        QTest::mouseClick(bar.button("user_bar_deafen_button"), Qt::LeftButton);
        QTRY_VERIFY(f.voice().isDeafened());
        QVERIFY(bar.button("user_bar_deafen_button")->isActive());
        QTest::mouseClick(bar.button("user_bar_deafen_button"), Qt::LeftButton);
        QTRY_VERIFY(!f.voice().isDeafened());
        QVERIFY(f.voice().isMuted());  // muted before deafening, so still muted
        QTest::mouseClick(bar.button("user_bar_mic_button"), Qt::LeftButton);
        QTRY_VERIFY(!f.voice().isMuted());
        QVERIFY(!bar.button("user_bar_mic_button")->isActive());
        QCOMPARE(bar.button("user_bar_mic_button")->toolTip(), QString("Mute"));
    }

    void menuSelectsTheCurrentStatus_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("selected");
        // Each status the menu offers selects its own row. A status it does not offer, or one that
        // differs only in letter case, selects no row, so matching is exact.
        for (const char* status : {"online", "idle", "dnd", "invisible"})
            QTest::newRow(status) << status << status;
        QTest::newRow("a status the menu does not offer") << "away" << QString();
        QTest::newRow("other letter case") << "Online" << QString();
    }
    void menuSelectsTheCurrentStatus() {
        QFETCH(QString, status);
        QFETCH(QString, selected);
        ScopeFixture f;
        // Set before the bar is built, so the menu must read the stored status when it opens.
        runTask(f.users().setStatus(status));
        Bar bar(f);
        UserStatusMenu* menu = bar.openMenu();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->title(), QString("Change status"));
        QStringList rows, chosen;
        for (auto* row : menu->rows()) {
            rows << row->status();
            if (row->isSelected()) chosen << row->status();
        }
        // The menu lists the four statuses in this fixed order, whatever the current status is.
        QCOMPARE(rows, QStringList({"online", "idle", "dnd", "invisible"}));
        QCOMPARE(chosen, selected.isEmpty() ? QStringList() : QStringList{selected});
    }

    // Each status's name stands at the reading side after its dot, drawn once mirrored.
    void statusNamesFollowTheReadingSide_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void statusNamesFollowTheReadingSide() {
        QFETCH(QString, language);
        ScopeFixture f;
        f.setLanguage(language);
        Bar bar(f);
        UserStatusMenu* menu = bar.openMenu();
        QVERIFY(menu);
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const bool rtl = language == "fa";
        for (auto* row : menu->rows()) {
            // The name alone, without the dot's 30 pixels at the start edge.
            const int w = row->width();
            // The searched rectangle leaves out the dot's 30 pixels at the start edge: the right
            // end in right to left, the left end otherwise.
            const InkSpan ink = inkSpan(row, rtl ? QRect(0, 0, w - 30, row->height())
                                                 : QRect(30, 0, w - 30, row->height()));
            QVERIFY(!ink.isEmpty());
            // It begins just after the dot (36 in from the start edge).
            const bool besideTheDot = rtl ? ink.right >= w - 44 : ink.left <= 44;
            QVERIFY2(besideTheDot, qPrintable(QString("%1: drawn from %2 to %3 of %4")
                                                  .arg(row->status())
                                                  .arg(ink.left)
                                                  .arg(ink.right)
                                                  .arg(w)));
        }
    }

    void pickingAStatusClosesTheMenuAndSetsIt() {
        ScopeFixture f;
        Bar bar(f);
        // A QPointer, so the menu's deletion can be seen as the pointer turning null.
        QPointer<UserStatusMenu> menu = bar.openMenu();
        QTRY_VERIFY(menu && menu->isVisible());
        // Row 3 is "invisible", by the order checked in menuSelectsTheCurrentStatus.
        QTest::mouseClick(menu->rows().at(3), Qt::LeftButton);
        // Picking a status deletes the menu, not just hides it.
        QTRY_VERIFY(!menu);
        QTRY_COMPARE(f.users().currentStatus(), QString("invisible"));
        // The name block opens the menu as well; it now shows the new status.
        QTest::mouseClick(bar.part("user_bar_name_block"), Qt::LeftButton);
        // A fresh menu, because the first one was deleted; it must mark the new status and no
        // longer mark "online".
        menu = bar.panel->findChild<UserStatusMenu*>();
        QVERIFY(menu);
        QVERIFY(menu->rows().at(3)->isSelected());
        QVERIFY(!menu->rows().at(0)->isSelected());
    }

    void settingsButtonOpensTheDialog() {
        ScopeFixture f;
        Bar bar(f);
        QTest::mouseClick(bar.button("user_bar_settings_button"), Qt::LeftButton);
        auto* dialog = bar.panel->findChild<SettingsDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        // The dialog opens modal on its first tab.
        QCOMPARE(dialog->selectedTab(), 0);
        // Rejected so the modal dialog is closed before the fixture tears down.
        dialog->reject();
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
        // Muted before the panel is built, so the first screenshot shows a muted bar with no
        // profile.
        runTask(f.voice().toggleMute());
        auto* strip = new QWidget(f.window.get());
        // Unlike Bar, the panel sits in a 280 by 170 strip inside a column layout, so the
        // screenshot shows it at the height the layout gives it.
        strip->setGeometry(0, 0, 280, 170);
        auto* column = new QVBoxLayout(strip);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto* before = new UserControlPanel(*f.scope, strip);
        column->addWidget(before);
        ScopeFixture::saveShot(before, "user-bar-no-profile-" + language);
        // The profile loads and deafen is switched on for the same panel, so the second screenshot
        // shows the bar after a live update.
        loadProfileWithTag(f, "0042");
        runTask(f.voice().toggleDeafen());
        ScopeFixture::saveShot(before, "user-bar-muted-deafened-" + language);
        // Set to "dnd" before the menu opens, so its screenshot shows that row selected.
        runTask(f.users().setStatus("dnd"));
        QTest::mouseClick(before->findChild<QWidget*>("user_bar_avatar"), Qt::LeftButton);
        auto* menu = before->findChild<UserStatusMenu*>();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        ScopeFixture::saveShot(menu, "status-menu-" + language);
        // The menu follows the application's layout direction for the language.
        QCOMPARE(menu->layoutDirection(), language == "fa" ? Qt::RightToLeft : Qt::LeftToRight);
        // Rejected so the menu is closed before the fixture is destroyed.
        menu->reject();
    }
};

DUNAP_TEST_MAIN(TestUserControlPanel)
#include "tst_user_control_panel.moc"
