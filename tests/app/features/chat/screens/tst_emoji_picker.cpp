/*
 * Tests the emoji picker panel: its tabs and titles in each language, search, the clear button,
 * picks and the recent list, the sheet that hosts it, lazy tiles, one glyph per entry, and the
 * hover bounce. Each test builds a PickerFixture, which opens storage in a temporary directory,
 * loads the localizations for one language, sets the application's layout direction from them and
 * puts a panel in a shown 600x500 window, adding each pick to `picked`. Tests reach the panel only
 * through child widgets found by object name and through dynamic properties such as "emojis",
 * "tileCount" and "scale", and call settle() after each change so posted events take effect. The
 * recent list is static and outlives every panel, so init() empties it before each test, and
 * reopen() builds a new panel that reads whatever earlier picks left there.
 */
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <memory>

#include "app/features/user/state/scope_fixture.h"
#include "core/localization/app_localizations.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/storage_service.h"
#include "core/theme/dunap_fonts.h"
#include "core/widgets/dunap_bottom_sheet.h"
#include "features/chat/data/emoji_catalog.h"
#include "features/chat/screens/emoji_picker_sheet.h"
#include "features/chat/screens/message_item_context.h"
#include "support/animations.h"
#include "support/async_test.h"
#include "support/test_environment.h"

namespace {

// A picker panel in a shown window, in one language, recording what it hands back.
struct PickerFixture {
    // Declared first, so it is built before the storage whose database file it holds and destroyed
    // after it.
    QTemporaryDir dir;
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<AppLocalizations> l10n;
    // The panel is a child of this window, so destroying the window also deletes the panel.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QStringList picked;
    // Not owned here: the window owns it, and reopen() deletes it directly.
    EmojiPickerSheet* panel = nullptr;

    explicit PickerFixture(const QString& language = QStringLiteral("en")) {
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = std::make_shared<MemorySecretStore>();
        storage = runTask(StorageService::init(options));
        l10n = std::make_unique<AppLocalizations>(storage.get());
        runTask(l10n->initialize());
        // "en" maps to QLocale::English directly, while any other code, such as "fa", goes through
        // QLocale's name parsing.
        runTask(l10n->setLocale(language == QLatin1String("en") ? QLocale(QLocale::English)
                                                                : QLocale(language)));
        // A Persian fixture lays the panel out right to left; the destructor puts LeftToRight back
        // so the next test starts from the default.
        QGuiApplication::setLayoutDirection(l10n->textDirection());
        window->resize(600, 500);
        window->show();
        panel = make();
    }
    ~PickerFixture() {
        // The window goes first, so any deleteLater it triggers is flushed by the next line while
        // l10n and storage are still alive.
        window.reset();
        // Runs pending deleteLater requests now, so nothing scheduled for deletion outlives the
        // fixture and spills into a later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Restores the process-wide layout direction, which is shared by every fixture.
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }
    // The panel closed and another opened, as each opening of the picker makes its own.
    void reopen() {
        // Deleting the child removes it from the window before a new panel takes its place, so
        // findChild never sees two panels.
        delete panel;
        panel = make();
    }
    EmojiPickerSheet* make() {
        // The callback captures `this` and appends to `picked`; the panel lives no longer than the
        // fixture because the window is its parent.
        auto* made = new EmojiPickerSheet(
            *l10n, [this](const QString& e) { picked << e; }, window.get());
        // The panel gets the window's width of 600 and its own fixed height, so grid and tile
        // counts do not depend on the window.
        made->setGeometry(0, 0, 600, EmojiPickerSheet::panelHeight);
        made->show();
        // Lets the new panel lay out and build its first tiles before a test looks at them.
        settle();
        return made;
    }
    // Returns null when no scroll area has that object name; callers use the result without a
    // check.
    QAbstractScrollArea* grid(const QString& name) const {
        return panel->findChild<QAbstractScrollArea*>(name);
    }
    QStringList gridEmojis(const QString& name) const {
        // The grid publishes the list it shows as the "emojis" property, in display order.
        return grid(name)->property("emojis").toStringList();
    }
    // Only visible tiles count, so tiles on a hidden tab or scrolled out of use are skipped;
    // returns null when no visible tile shows that emoji.
    QWidget* visibleTile(const QString& emoji) const {
        for (QWidget* tile : panel->findChildren<QWidget*>(QStringLiteral("emoji_tile")))
            if (tile->isVisible() && tile->property("emoji").toString() == emoji) return tile;
        return nullptr;
    }
    void search(const QString& query) {
        panel->findChild<QLineEdit*>(QStringLiteral("emoji_search_field"))->setText(query);
        settle();
    }
    bool showsTabs() const {
        // The "reactions" tab button stands for the whole tab strip, which a search hides.
        return panel->findChild<QAbstractButton*>(QStringLiteral("emoji_tab_reactions"))
            ->isVisible();
    }
    // Sums "tileCount" over every scroll area in the panel, the category grids and the results
    // grid alike.
    int tilesMade() const {
        int made = 0;
        for (QAbstractScrollArea* g : panel->findChildren<QAbstractScrollArea*>())
            made += g->property("tileCount").toInt();
        return made;
    }
    // Several passes let events that post further events, such as a layout followed by a show, run
    // too.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

// `category` indexes EmojiCatalog::categories() in its order; the views become strings so they
// compare with the "emojis" property.
QStringList catalogEmojis(int category) {
    QStringList out;
    for (QStringView e : EmojiCatalog::categories()[category].emojis) out << e.toString();
    return out;
}

}  // namespace

class TestEmojiPicker : public QObject {
    Q_OBJECT
  private slots:
    // The recent list is static, so a pick from an earlier test would otherwise appear at the head
    // of "Popular".
    void init() { EmojiPickerSheet::resetRecentEmojisForTesting(); }

    void tabsAndTitlesInThePanelsLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("hint");
        QTest::newRow("English") << "en"
                                 << "Search emoji...";
        QTest::newRow("Persian") << "fa"
                                 << "جستجوی ایموجی...";
    }
    void tabsAndTitlesInThePanelsLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, hint);
        // Builds the whole panel in the row's language, so the hint, tooltips and titles below
        // come from that language.
        PickerFixture f(language);
        // A Persian run reads the catalog's labelFa, and any other language reads labelEn.
        const bool fa = language == QLatin1String("fa");
        QCOMPARE(f.panel->findChild<QLineEdit*>("emoji_search_field")->placeholderText(), hint);
        QCOMPARE(f.panel->currentTab(), 0);
        int i = 0;
        for (const EmojiCategory& c : EmojiCatalog::categories()) {
            const QString label = (fa ? c.labelFa : c.labelEn).toString();
            auto* tab = f.panel->findChild<QAbstractButton*>("emoji_tab_" + c.id.toString());
            QVERIFY(tab);
            QCOMPARE(tab->toolTip(), label);
            // Only the first tab starts checked; `i` follows the catalog order that tab ids and
            // grid names are built from.
            QCOMPARE(tab->isChecked(), i == 0);
            QCOMPARE(f.grid("emoji_grid_" + c.id.toString())->property("title").toString(), label);
            // Each grid shows exactly its category's entries in catalog order; the recentEmojis
            // test checks that tab 0 also changes after picks.
            QCOMPARE(f.gridEmojis("emoji_grid_" + c.id.toString()), catalogEmojis(i));
            ++i;
        }
        // The catalog has exactly eight categories; this also catches a loop that never ran.
        QCOMPARE(i, 8);
        // "food" is the fifth category in catalog order, so clicking it makes the current tab 4.
        QTest::mouseClick(f.panel->findChild<QAbstractButton*>("emoji_tab_food"), Qt::LeftButton);
        QCOMPARE(f.panel->currentTab(), 4);
        QVERIFY(f.grid("emoji_grid_food")->isVisible());
    }

    void search_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("empty");  // the text shown without results; "" with results
        QTest::newRow("a word") << "en"
                                << "heart"
                                << "";
        QTest::newRow("a Persian word") << "fa"
                                        << "قلب"
                                        << "";
        QTest::newRow("spaces only, English") << "en"
                                              << "   "
                                              << "No emojis found";
        QTest::newRow("spaces only, Persian") << "fa"
                                              << "   "
                                              << "ایموجی پیدا نشد";
        QTest::newRow("nothing found") << "en"
                                       << "qqzzx"
                                       << "No emojis found";
    }
    void search() {
        QFETCH(QString, language);
        QFETCH(QString, query);
        QFETCH(QString, empty);
        PickerFixture f(language);
        // A tab other than the first is chosen before the search, so the last lines can tell that
        // it was kept rather than reset to 0.
        f.panel->setCurrentTab(3);
        f.search(query);
        // The query keeps the row's spaces: the spaces-only rows still count as a search, hide the
        // tabs and show the no-results text.
        QCOMPARE(f.panel->query(), query);  // untrimmed
        QVERIFY(!f.showsTabs());
        auto* none = f.panel->findChild<QLabel*>("emoji_no_results");
        QCOMPARE(none->isVisible(), !empty.isEmpty());
        if (!empty.isEmpty()) {
            QCOMPARE(none->text(), empty);
        } else {
            QVERIFY(f.grid("emoji_results_grid")->isVisible());
            // The results grid shows exactly what EmojiCatalog::search returns for the same
            // untrimmed query, in the same order.
            QCOMPARE(f.gridEmojis("emoji_results_grid"), EmojiCatalog::search(query));
            QVERIFY(!f.gridEmojis("emoji_results_grid").isEmpty());
        }
        // The chosen tab waits under the results.
        f.search(QString());
        QVERIFY(f.showsTabs());
        QCOMPARE(f.panel->currentTab(), 3);
    }

    void theClearButtonOnlyWithAQuery() {
        PickerFixture f;
        auto* clear = f.panel->findChild<QAbstractButton*>("emoji_search_clear");
        // Hidden on an empty field, shown once the field holds text.
        QVERIFY(!clear->isVisible());
        f.search("cat");
        QVERIFY(clear->isVisible());
        // A click empties both the field and the panel's query, which brings the tabs back.
        QTest::mouseClick(clear, Qt::LeftButton);
        f.settle();
        QCOMPARE(f.panel->query(), QString());
        QVERIFY(f.panel->findChild<QLineEdit*>("emoji_search_field")->text().isEmpty());
        QVERIFY(!clear->isVisible());
        QVERIFY(f.showsTabs());
    }

    void aPickCallsBackOnceAndAsksToClose() {
        PickerFixture f;
        // Counts closeRequested; the panel only asks to close, and closing is left to whatever
        // hosts it.
        QSignalSpy closing(f.panel, &EmojiPickerSheet::closeRequested);
        // Searching first makes sure the tile is in view, whichever tab it lives on.
        f.search("heart");
        QWidget* tile = f.visibleTile("❤️");
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(f.picked, QStringList{"❤️"});
        QCOMPARE(closing.size(), 1);
        // The pick is recorded in the static recent list as well as handed to the callback.
        QCOMPARE(EmojiPickerSheet::recentEmojis(), QStringList{"❤️"});
    }

    void openedAsASheetItClosesItselfAfterAPick() {
        PickerFixture f;
        QStringList picked;
        // open() builds its own panel inside a DunapBottomSheet on the window; the QPointer goes
        // null once the sheet is deleted.
        QPointer<DunapBottomSheet> sheet =
            EmojiPickerSheet::open(f.window.get(), *f.l10n, [&](const QString& e) { picked << e; });
        QVERIFY(sheet);
        finishAnimations(sheet);  // the rise, run to its end here rather than against a clock
        // After the rise, the sheet's bottom edge meets the bottom of the host and its height is
        // the panel's fixed height.
        QCOMPARE(sheet->sheet()->y() + sheet->sheet()->height(), sheet->height());
        QCOMPARE(sheet->sheet()->height(), EmojiPickerSheet::panelHeight);
        QWidget* tile = nullptr;
        // No search is made, so this emoji has to be on the first tab, which is the one shown when
        // the sheet opens.
        for (QWidget* t : sheet->findChildren<QWidget*>("emoji_tile"))
            if (t->isVisible() && t->property("emoji").toString() == QStringLiteral("🔥")) tile = t;
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        // The fall run to its end: then the sheet is gone.
        QVERIFY(sheet);
        finishAnimations(sheet);
        // The sheet deletes itself with deleteLater, so the deferred deletions must be flushed
        // before the QPointer reads as null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(sheet.isNull());
        QCOMPARE(picked, QStringList{"🔥"});
    }

    // The rows of the application's feed open this picker for Add Reaction.
    void theFeedsAddReactionOpensThisPicker() {
        ScopeFixture f;
        // The context built from the scope carries the openEmojiPicker callback that feed rows
        // call.
        auto context = MessageItemContext::fromScope(*f.scope);
        QVERIFY(context->openEmojiPicker);
        QStringList picked;
        context->openEmojiPicker(f.window.get(), [&](const QString& e) { picked << e; });
        // The picker opens as a DunapBottomSheet child of the window passed to the callback.
        QPointer<DunapBottomSheet> sheet = f.window->findChild<DunapBottomSheet*>();
        QVERIFY(sheet);
        QVERIFY(sheet->findChild<EmojiPickerSheet*>());
        QWidget* tile = nullptr;
        for (QWidget* t : sheet->findChildren<QWidget*>("emoji_tile"))
            if (t->isVisible() && t->property("emoji").toString() == QStringLiteral("👍")) tile = t;
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(picked, QStringList{"👍"});
        QVERIFY(sheet);
        finishAnimations(sheet);  // the fall
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(sheet.isNull());
    }

    // The recent list: newest first, no duplicates, at most 24, at the head of "Popular" only.
    void recentEmojis() {
        PickerFixture f;
        const QStringList smileys = catalogEmojis(1);
        // 25 picks, one more than the list holds, each in a new panel; the search brings the
        // smiley into view whichever tab it lives on.
        for (int i = 0; i < 25; ++i) {
            f.reopen();
            f.search(smileys[i]);
            QWidget* tile = f.visibleTile(smileys[i]);
            QVERIFY2(tile, qPrintable(smileys[i]));
            QTest::mouseClick(tile, Qt::LeftButton);
        }
        QStringList newestFirst;
        // Newest first and capped at 24: smileys[24] down to smileys[1], with the first pick,
        // smileys[0], dropped.
        for (int i = 24; i >= 1; --i) newestFirst << smileys[i];
        QCOMPARE(EmojiPickerSheet::recentEmojis(), newestFirst);

        // Picking one that is already there moves it to the front.
        f.reopen();
        f.search(smileys[10]);
        QTest::mouseClick(f.visibleTile(smileys[10]), Qt::LeftButton);
        QStringList recent = EmojiPickerSheet::recentEmojis();
        QCOMPARE(recent.size(), 24);
        QCOMPARE(recent.first(), smileys[10]);
        QCOMPARE(recent.count(smileys[10]), 1);

        f.reopen();
        const QStringList popular = f.gridEmojis("emoji_grid_reactions");
        // "Popular" opens with the 24 recent emojis in recent order.
        QCOMPARE(popular.mid(0, 24), recent);
        // No entry appears twice, even when a recent emoji is also one of the category's own.
        QCOMPARE(QSet<QString>(popular.begin(), popular.end()).size(), popular.size());
        QSet<QString> expected(recent.begin(), recent.end());
        for (const QString& e : catalogEmojis(0)) expected.insert(e);
        // Apart from order, "Popular" is exactly the recent emojis together with category 0's own
        // entries.
        QCOMPARE(QSet<QString>(popular.begin(), popular.end()), expected);
        // The other seven grids are untouched by recent picks.
        for (int i = 1; i < 8; ++i)
            QCOMPARE(f.gridEmojis("emoji_grid_" + EmojiCatalog::categories()[i].id.toString()),
                     catalogEmojis(i));
    }

    // Only the rows in view have tiles; scrolling reuses them.
    void tilesAreMadeLazily() {
        PickerFixture f;
        const int opened = f.tilesMade();
        // Opening makes some tiles but fewer than 100, far short of the whole catalog.
        QVERIFY(opened > 0);
        QVERIFY2(opened < 100, qPrintable(QString::number(opened)));
        // Switches to the smileys tab, whose grid is long enough to scroll.
        f.panel->setCurrentTab(1);
        f.settle();
        QAbstractScrollArea* smileys = f.grid("emoji_grid_smileys");
        QScrollBar* bar = smileys->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // Before any scrolling, the last smiley has no visible tile.
        QVERIFY(!f.visibleTile(catalogEmojis(1).last()));
        // Kept only for the failure message below.
        const int inView = smileys->property("tileCount").toInt();
        // Scrolls in 20-pixel steps, so rows enter and leave view a few at a time rather than in
        // one jump.
        for (int step = 0; step <= bar->maximum(); step += 20) {
            bar->setValue(step);
            f.settle();
        }
        // The 20-pixel steps may stop short of the maximum, so the end is set explicitly.
        bar->setValue(bar->maximum());
        f.settle();
        QVERIFY(f.visibleTile(catalogEmojis(1).last()));
        QVERIFY(!f.visibleTile(catalogEmojis(1).first()));
        // Scrolled through, the grid still holds about a screenful: tiles are reused.
        const int afterScroll = smileys->property("tileCount").toInt();
        QVERIFY2(afterScroll < catalogEmojis(1).size(),
                 qPrintable(QString("%1 then %2").arg(inView).arg(afterScroll)));
        // Scrolls back up in the same steps, ending at or near the top.
        for (int step = bar->maximum(); step >= 0; step -= 20) {
            bar->setValue(step);
            f.settle();
        }
        QVERIFY(f.visibleTile(catalogEmojis(1).first()));
        // Coming back to the top makes no new tiles: the count is the same as after scrolling
        // down.
        QCOMPARE(smileys->property("tileCount").toInt(), afterScroll);
    }

    // Every catalog entry, the joined sequences included, is drawn as one glyph.
    void everyEntryIsOneGlyph() {
        // Loads the application fonts, so the picker's emoji font is available for shaping.
        QVERIFY(DunapFonts::load());
        QStringList split;
        for (const EmojiCategory& category : EmojiCatalog::categories()) {
            for (QStringView emoji : category.emojis) {
                // Each entry is laid out on its own as one line in the picker's emoji font, so
                // nothing around it can affect how it is shaped.
                QTextLayout layout(emoji.toString(), EmojiPickerSheet::emojiFont());
                layout.beginLayout();
                layout.createLine();
                layout.endLayout();
                qsizetype glyphs = 0;
                // Joiners and variation selectors leave empty glyphs; count the drawn ones.
                for (const QGlyphRun& run : layout.glyphRuns()) {
                    for (quint32 glyph : run.glyphIndexes())
                        if (!run.rawFont().boundingRect(glyph).isEmpty()) ++glyphs;
                }
                // Each entry that is not drawn as exactly one glyph is listed with its count in
                // the failure message.
                if (glyphs != 1) split << emoji.toString() + ": " + QString::number(glyphs);
            }
        }
        QVERIFY2(split.isEmpty(), qPrintable(split.join(QStringLiteral(", "))));
    }

    void aHoveredTileSwellsAndLeavingResetsItAtOnce() {
        PickerFixture f;
        QWidget* tile = f.visibleTile("👍");
        QVERIFY(tile);
        QCOMPARE(tile->property("scale").toReal(), 1.0);
        // The local, scene and global positions are all (5, 5), a point inside the tile.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(tile, &enter);
        QVERIFY(tile->property("hovered").toBool());
        // It passes 1.15 on the way and settles there: the bounce walked frame by frame.
        const auto scale = [tile] {
            return tile->property("scale").toReal();
        };
        qreal highest = 1.0;
        int frames = 0;
        // Each pass moves the tile's animations on by 16 ms and stops once nothing is left
        // running; the 100-frame cap ends a bounce that would run forever.
        while (advanceAnimations(tile, 16) > 0) {
            highest = qMax(highest, scale());
            QVERIFY2(++frames < 100, "the bounce does not end");
        }
        // The highest scale seen must overshoot 1.15 before the animation settles back at 1.15.
        QVERIFY2(highest > 1.15, qPrintable(QString::number(highest)));
        QVERIFY2(qFuzzyCompare(scale(), 1.15), qPrintable(QString::number(scale())));
        QEvent leave(QEvent::Leave);
        // Leaving sets the scale back to 1.0 at once, with no animation to wait for.
        QCoreApplication::sendEvent(tile, &leave);
        QCOMPARE(scale(), 1.0);
        // Mid-way through a bounce too.
        QCoreApplication::sendEvent(tile, &enter);
        // Steps frame by frame until the scale passes 1.05, so the Leave below arrives while the
        // bounce is still running.
        while (scale() <= 1.05)
            QVERIFY2(advanceAnimations(tile, 16) > 0, "the bounce never swells");
        QCoreApplication::sendEvent(tile, &leave);
        QCOMPARE(scale(), 1.0);
    }
};

DUNAP_TEST_MAIN(TestEmojiPicker)
#include "tst_emoji_picker.moc"
