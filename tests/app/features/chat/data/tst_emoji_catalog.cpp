/*
 * Checks the emoji catalog's fixed contents and its search against hard-coded expectations. Three
 * helpers feed the tests: allEntries flattens every category's emojis in category order,
 * graphemeCount counts user-perceived characters with Qt's grapheme boundary finder, and
 * baseCodePoints counts code points other than U+FE0F. The data-driven pairs (categories_data with
 * categories, search_data with search) list expected rows that QtTest runs one at a time. The
 * other slots walk all entries and assert shape rules. Adding or moving an emoji therefore means
 * updating the counts, the first and last entries and the joined set here.
 */
#include <QSet>
#include <QTextBoundaryFinder>

#include "features/chat/data/emoji_catalog.h"
#include "support/test_environment.h"

namespace {

// U+200D, the zero-width joiner that glues the parts of a multi-part emoji sequence into one
// picture.
constexpr QChar joiner(0x200D);
// U+FE0F, which asks for emoji presentation; it is not counted as a part of its own.
constexpr QChar variationSelector(0xFE0F);

int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // A boundary is counted after each grapheme, so a single emoji, even a joined sequence of
    // several code points, is expected to give 1.
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// The code points of an emoji, leaving out the variation selector.
int baseCodePoints(const QString& emoji) {
    int count = 0;
    // The comparison adds 1 for each code point that is not U+FE0F, so a heart written with its
    // selector (two code points) counts as 1.
    for (char32_t c : emoji.toUcs4()) count += c != variationSelector.unicode();
    return count;
}

// Duplicates are kept: an emoji listed in two categories appears twice, and the total of 586
// counts both copies.
QStringList allEntries() {
    QStringList entries;
    for (const EmojiCategory& category : EmojiCatalog::categories()) {
        for (QStringView emoji : category.emojis) entries.append(emoji.toString());
    }
    return entries;
}

}  // namespace

class TestEmojiCatalog : public QObject {
    Q_OBJECT
  private slots:
    void categories_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("labelEn");
        QTest::addColumn<QString>("labelFa");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("mirrored");
        // mirrored defaults to false, so only the travel row passes true.
        const auto row = [](int index, const char* id, const char* en, const QString& fa, int count,
                            const QString& first, const QString& last, bool mirrored = false) {
            QTest::newRow(id) << index << QString::fromUtf8(id) << QString::fromUtf8(en) << fa
                              << count << first << last << mirrored;
        };
        row(0, "reactions", "Popular", u"محبوب\u200Cها"_qs, 56, u"❤️"_qs, u"🗿"_qs);
        row(1, "smileys", "Smileys", u"لبخندها"_qs, 126, u"😀"_qs, u"😾"_qs);
        row(2, "gestures", "People & Hands", u"دست\u200Cها و افراد"_qs, 86, u"👋"_qs, u"💃"_qs);
        row(3, "animals", "Nature", u"طبیعت و حیوانات"_qs, 78, u"🐶"_qs, u"🌍"_qs);
        row(4, "food", "Food & Drink", u"خوراکی\u200Cها"_qs, 71, u"🍏"_qs, u"🧊"_qs);
        row(5, "activities", "Activities", u"سرگرمی و بازی"_qs, 50, u"⚽"_qs, u"🎁"_qs);
        row(6, "travel", "Travel", u"سفر و مکان\u200Cها"_qs, 47, u"🚗"_qs, u"🌉"_qs, true);
        row(7, "objects", "Objects & Symbols", u"اشیا و نمادها"_qs, 72, u"⌚"_qs, u"🏳️"_qs);
    }
    void categories() {
        QFETCH(int, index);
        QFETCH(QString, id);
        QFETCH(QString, labelEn);
        QFETCH(QString, labelFa);
        QFETCH(int, count);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(bool, mirrored);
        const auto categories = EmojiCatalog::categories();
        // The size is checked in every row, so a changed number of categories fails before the row
        // indexes into the list.
        QCOMPARE(categories.size(), std::size_t(8));
        const EmojiCategory& category = categories[std::size_t(index)];
        QCOMPARE(category.id.toString(), id);
        QCOMPARE(category.labelEn.toString(), labelEn);
        QCOMPARE(category.labelFa.toString(), labelFa);
        QCOMPARE(int(category.emojis.size()), count);
        QCOMPARE(category.emojis.front().toString(), first);
        QCOMPARE(category.emojis.back().toString(), last);
        QCOMPARE(category.iconMirrored, mirrored);
    }

    // 56 + 126 + 86 + 78 + 71 + 50 + 47 + 72 = 586, the sum of the per-category counts in
    // categories_data.
    void entriesInAll() { QCOMPARE(allEntries().size(), 586); }

    void everyEntryIsOneGrapheme() {
        for (const QString& emoji : allEntries())
            QVERIFY2(graphemeCount(emoji) == 1, qPrintable(emoji));
    }

    // The multi-part sequences are held together by joiners; without them each would show
    // as two or three emojis.
    void sequencesAreJoined() {
        // Every entry with a joiner is collected so the exact set can be compared at the end; a
        // new joined sequence in the catalog must also be added to expected.
        QSet<QString> joined;
        for (const QString& emoji : allEntries()) {
            if (emoji.contains(joiner)) {
                joined.insert(emoji);
                // Each part between joiners must be one base code point, ignoring U+FE0F; for
                // example heart, selector, joiner, fire splits into two parts that count 1 each.
                for (const QString& part : emoji.split(joiner))
                    QVERIFY2(baseCodePoints(part) == 1, qPrintable(emoji));
            } else {
                // Entries without a joiner must also be one base code point, which rules out
                // skin-tone pairs, flags made of two regional indicators and keycaps.
                QVERIFY2(baseCodePoints(emoji) == 1, qPrintable(emoji));
            }
        }
        const QSet<QString> expected{
            u"❤️\u200D🔥"_qs, u"❤️\u200D🩹"_qs,  u"👨\u200D💻"_qs,         u"👩\u200D💻"_qs,
            u"🧑\u200D💻"_qs,   u"😶\u200D🌫️"_qs, u"😮\u200D💨"_qs,         u"😵\u200D💫"_qs,
            u"🙂\u200D↔️"_qs, u"🙂\u200D↕️"_qs,  u"🐻\u200D❄️"_qs, u"🐦\u200D🔥"_qs,
        };
        // QSet comparison ignores order and duplicates, so a sequence listed in two categories is
        // still one member.
        QCOMPARE(joined, expected);
    }

    // A keyword row whose emoji is not in any category could never be found.
    void keywordsBelongToCatalogEntries() {
        const QStringList entries = allEntries();
        // 38 is the expected number of keyword rows.
        QCOMPARE(EmojiCatalog::keywords().size(), std::size_t(38));
        for (const EmojiKeywords& row : EmojiCatalog::keywords()) {
            QVERIFY2(entries.contains(row.emoji.toString()), qPrintable(row.emoji.toString()));
            QVERIFY(!row.words.empty());
            // Words must already be lower-case, since the search rows expect a query in capitals
            // to match them.
            for (QStringView word : row.words) QCOMPARE(word.toString(), word.toString().toLower());
        }
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // An empty or blank query is expected to find nothing rather than every entry.
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("spaces only") << u"   "_qs << QStringList();
        const QStringList hearts{u"❤️"_qs, u"🥰"_qs, u"😍"_qs,   u"❤️\u200D🔥"_qs,
                                 u"🫶"_qs,   u"🩷"_qs, u"🩵"_qs};
        QTest::newRow("heart") << u"heart"_qs << hearts;
        // Same results as "heart", so the query is expected to be trimmed and lower-cased before
        // matching.
        QTest::newRow("capitals and spaces") << u" HEART "_qs << hearts;
        // "ok" matches inside longer keywords, so matching works on substrings rather than whole
        // words.
        QTest::newRow("substring, not word")
            << u"ok"_qs << QStringList{u"👍"_qs, u"💔"_qs, u"👀"_qs, u"✅"_qs};
        QTest::newRow("persian") << u"قلب"_qs
                                 << QStringList{u"❤️"_qs, u"🫶"_qs, u"🩷"_qs, u"🩵"_qs};
        QTest::newRow("persian two-word keyword") << u"اشک"_qs << QStringList{u"😢"_qs, u"🥹"_qs};
        // An emoji query also matches entries whose own text contains it, in catalog order.
        QTest::newRow("own text") << u"❤️"_qs
                                  << QStringList{u"❤️"_qs, u"❤️\u200D🔥"_qs,
                                                 u"❤️\u200D🩹"_qs};
        // 🔥 and ❤️‍🔥 are each in two categories.
        QTest::newRow("own text, once each")
            << u"🔥"_qs << QStringList{u"🔥"_qs, u"❤️\u200D🔥"_qs, u"🐦\u200D🔥"_qs};
        // An emoji with no keyword row is still found by its own text.
        QTest::newRow("emoji without keywords") << u"🗿"_qs << QStringList{u"🗿"_qs};
        QTest::newRow("no match") << u"zebra"_qs << QStringList();
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // QStringList comparison is order-sensitive, so results must come back in exactly the
        // listed order.
        QCOMPARE(EmojiCatalog::search(query), expected);
    }
};

DUNAP_TEST_MAIN(TestEmojiCatalog)
#include "tst_emoji_catalog.moc"
