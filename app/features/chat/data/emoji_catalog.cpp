/*
 * Holds the emoji picker's tables as compile-time arrays of QStringView literals and searches them
 * by text or keyword. Each category array is named by one row of categoryTable and lists its
 * emojis in display order. keywordRows pairs an emoji with one kw array, and keywordIndex turns
 * those rows into a hash the first time it is needed. search walks the categories in table order,
 * so the first tab holding an emoji decides where it appears, and a set keeps emojis that sit in
 * several tabs from repeating. All views point at string literals with static storage, so the
 * spans handed out stay valid for the whole run.
 */
#include "features/chat/data/emoji_catalog.h"

#include <QHash>
#include <QSet>

namespace {

// Sequences carry their zero-width joiners (U+200D) as escapes, since they are invisible.
// clang-format off
constexpr QStringView reactions[] = {
    u"❤️", u"👍", u"🔥", u"🥰", u"👏", u"😁", u"🤔", u"🤯", u"😱", u"🤬", u"😢", u"🎉", u"🤩", u"🤮", u"💩",
    u"🙏", u"👌", u"🕊️", u"🤡", u"🥱", u"🥴", u"😍", u"🐳", u"❤️\u200D🔥", u"🌚", u"💯", u"🤣", u"⚡", u"🏆",
    u"💔", u"🤨", u"😐", u"🍾", u"💋", u"😈", u"😴", u"😭", u"🤓", u"👻", u"👨\u200D💻", u"👀", u"🙈", u"😇",
    u"🤝", u"🤗", u"🫡", u"🫶", u"🫠", u"🥹", u"🫰", u"🩷", u"🩵", u"🫨", u"💅", u"🤪", u"🗿",
};

// The smileys tab in display order. Several entries also sit in the popular row; search lists
// those under the earlier row.
constexpr QStringView smileys[] = {
    u"😀", u"😃", u"😄", u"😁", u"😆", u"😅", u"🤣", u"😂", u"🙂", u"🙃", u"🫠", u"😉", u"😊", u"😇", u"🥰",
    u"😍", u"🤩", u"😘", u"😗", u"☺️", u"😚", u"😙", u"🥲", u"😋", u"😛", u"😜", u"🤪", u"😝", u"🤑", u"🤗",
    u"🤭", u"🫢", u"🫣", u"🤫", u"🤔", u"🫡", u"🤐", u"🤨", u"😐", u"😑", u"😶", u"🫥", u"😶\u200D🌫️", u"😏",
    u"😒", u"🙄", u"😬", u"😮\u200D💨", u"🤥", u"🫨", u"🙂\u200D↔️", u"🙂\u200D↕️", u"😌", u"😔", u"😪",
    u"🤤", u"😴", u"😷", u"🤒", u"🤕", u"🤢", u"🤮", u"🤧", u"🥵", u"🥶", u"🥴", u"😵", u"😵\u200D💫", u"🤯",
    u"🤠", u"🥳", u"🥸", u"😎", u"🤓", u"🧐", u"😕", u"🫤", u"😟", u"🙁", u"☹️", u"😮", u"😯", u"😲", u"😳",
    u"🥺", u"🥹", u"😦", u"😧", u"😨", u"😰", u"😥", u"😢", u"😭", u"😱", u"😖", u"😣", u"😞", u"😓", u"😩",
    u"😫", u"🥱", u"😤", u"😡", u"😠", u"🤬", u"😈", u"👿", u"💀", u"☠️", u"💩", u"🤡", u"👹", u"👺", u"👻",
    u"👽", u"👾", u"🤖", u"😺", u"😸", u"😹", u"😻", u"😼", u"😽", u"🙀", u"😿", u"😾",
};

// Hands, body parts, hearts and people. The hearts overlap the popular row, and search returns
// them only once.
constexpr QStringView gestures[] = {
    u"👋", u"🤚", u"🖐️", u"✋", u"🖖", u"🫱", u"🫲", u"🫳", u"🫴", u"🫷", u"🫸", u"👌", u"🤌", u"🤏", u"✌️",
    u"🤞", u"🫰", u"🤟", u"🤘", u"🤙", u"👈", u"👉", u"👆", u"🖕", u"👇", u"☝️", u"🫵", u"👍", u"👎", u"✊",
    u"👊", u"🤛", u"🤜", u"👏", u"🙌", u"🫶", u"👐", u"🤲", u"🤝", u"🙏", u"✍️", u"💅", u"🤳", u"💪", u"🦾",
    u"🧠", u"🫀", u"🫁", u"👀", u"👁️", u"🫦", u"💋", u"❤️", u"🩷", u"🧡", u"💛", u"💚", u"💙", u"🩵", u"💜",
    u"🤎", u"🖤", u"🩶", u"🤍", u"💔", u"❤️\u200D🔥", u"❤️\u200D🩹", u"❣️", u"💕", u"💞", u"💓", u"💗",
    u"💖", u"💘", u"💝", u"💟", u"🫂", u"🧑\u200D💻", u"👨\u200D💻", u"👩\u200D💻", u"🦸", u"🥷", u"🧙", u"🧚",
    u"🕺", u"💃",
};

// The nature tab mixes animals, plants, sky and weather. Emojis shared with the popular row, such
// as the fire, are found there first.
constexpr QStringView animals[] = {
    u"🐶", u"🐱", u"🐭", u"🐹", u"🐰", u"🦊", u"🐻", u"🐼", u"🐻\u200D❄️", u"🐨", u"🐯", u"🦁", u"🐮", u"🐷",
    u"🐸", u"🐵", u"🙈", u"🙉", u"🙊", u"🐒", u"🐔", u"🐧", u"🐦", u"🐤", u"🦆", u"🦅", u"🦉", u"🦇", u"🐺",
    u"🐗", u"🐴", u"🦄", u"🐝", u"🦋", u"🐛", u"🐌", u"🐞", u"🐢", u"🐍", u"🦎", u"🐙", u"🦑", u"🦐", u"🦀",
    u"🐡", u"🐠", u"🐟", u"🐬", u"🐳", u"🐋", u"🦈", u"🐊", u"🐉", u"🐦\u200D🔥", u"🌸", u"🌹", u"🌺", u"🌻",
    u"🌷", u"🌱", u"🌲", u"🌳", u"🌴", u"🌵", u"🍀", u"🍁", u"🍂", u"🌙", u"☀️", u"⭐", u"🌟", u"✨", u"⚡",
    u"🔥", u"🌈", u"❄️", u"🌊", u"🌍",
};

// The food and drink tab; the hot drink here is the only one of these with keywords.
constexpr QStringView food[] = {
    u"🍏", u"🍎", u"🍐", u"🍊", u"🍋", u"🍌", u"🍉", u"🍇", u"🍓", u"🫐", u"🍈", u"🍒", u"🍑", u"🥭", u"🍍",
    u"🥥", u"🥝", u"🍅", u"🥑", u"🥦", u"🥬", u"🥒", u"🌶️", u"🌽", u"🥕", u"🧄", u"🧅", u"🥔", u"🥐", u"🥯",
    u"🍞", u"🧀", u"🥚", u"🍳", u"🥞", u"🧇", u"🥓", u"🥩", u"🍗", u"🌭", u"🍔", u"🍟", u"🍕", u"🌮", u"🌯",
    u"🥙", u"🍜", u"🍝", u"🍣", u"🍤", u"🍦", u"🍩", u"🍪", u"🎂", u"🍰", u"🧁", u"🍫", u"🍬", u"🍭", u"🍯",
    u"☕", u"🍵", u"🧋", u"🥤", u"🧃", u"🍺", u"🍻", u"🥂", u"🍷", u"🍾", u"🧊",
};

// The activities tab; its trophy and party popper also appear in the popular row.
constexpr QStringView activities[] = {
    u"⚽", u"🏀", u"🏈", u"⚾", u"🥎", u"🎾", u"🏐", u"🏉", u"🎱", u"🏓", u"🏸", u"🥊", u"🥋", u"🥅", u"⛳",
    u"🏹", u"🎣", u"🤿", u"🎿", u"🛷", u"🏆", u"🥇", u"🥈", u"🥉", u"🏅", u"🎖️", u"🎫", u"🎟️", u"🎭", u"🎨",
    u"🎬", u"🎤", u"🎧", u"🎼", u"🎹", u"🥁", u"🎸", u"🎺", u"🎻", u"🎲", u"♟️", u"🎯", u"🎳", u"🎮", u"🕹️",
    u"🧩", u"🎉", u"🎊", u"🎈", u"🎁",
};

// The travel tab, whose categoryTable row is the only one with a mirrored icon.
constexpr QStringView travel[] = {
    u"🚗", u"🚕", u"🚙", u"🚌", u"🏎️", u"🚓", u"🚑", u"🚒", u"🛵", u"🏍️", u"🚲", u"🛴", u"🚨", u"🚀", u"🛸",
    u"✈️", u"🛫", u"🛬", u"🚁", u"⛵", u"🚤", u"🛳️", u"🚂", u"🚆", u"🚇", u"🏠", u"🏡", u"🏢", u"🏥", u"🏫",
    u"🏰", u"🕌", u"🗼", u"🗽", u"🗺️", u"🧭", u"⛰️", u"🌋", u"🏕️", u"🏖️", u"🏜️", u"🏝️", u"🌅", u"🌄",
    u"🌃", u"🌆", u"🌉",
};

// Objects and symbols. The check mark, cross, light bulb and hundred sign have keyword rows.
constexpr QStringView objects[] = {
    u"⌚", u"📱", u"💻", u"⌨️", u"🖥️", u"🖨️", u"🖱️", u"💾", u"💿", u"📷", u"📹", u"🎥", u"📞", u"☎️",
    u"📺", u"📻", u"🎙️", u"⏰", u"🔋", u"🔌", u"💡", u"🔦", u"🕯️", u"💸", u"💵", u"💎", u"⚖️", u"🔧", u"🔨",
    u"🛠️", u"⚙️", u"🧲", u"🔫", u"💣", u"🧨", u"🛡️", u"🔑", u"🗝️", u"🔒", u"🔓", u"📚", u"📖", u"📝",
    u"✏️", u"📌", u"📍", u"📎", u"✂️", u"🗑️", u"💯", u"✅", u"❌", u"❗", u"❓", u"‼️", u"⁉️", u"♻️",
    u"⚜️", u"🔱", u"⭕", u"🛑", u"🚫", u"🔇", u"🔊", u"🔔", u"🔕", u"💬", u"💭", u"🗯️", u"🏁", u"🚩", u"🏳️",
};

// The keywords are lower case, but each is lowered again when matched, so an entry with capitals
// would still match. Persian words have no case and compare as written. The trailing comment names
// the emoji this list is paired with in keywordRows.
constexpr QStringView kw0[] = {u"heart", u"love", u"عشق", u"قلب"};  // u"❤️"
constexpr QStringView kw1[] = {u"fire", u"heart", u"love", u"عشق", u"آتش"};  // u"❤️\u200D🔥"
constexpr QStringView kw2[] = {u"pink", u"heart", u"قلب", u"صورتی"};  // u"🩷"
constexpr QStringView kw3[] = {u"blue", u"heart", u"قلب", u"آبی"};  // u"🩵"
constexpr QStringView kw4[] = {u"broken", u"sad", u"شکسته", u"غم"};  // u"💔"
constexpr QStringView kw5[] = {u"laugh", u"lol", u"funny", u"خنده", u"قهقهه"};  // u"😂"
constexpr QStringView kw6[] = {u"rofl", u"laugh", u"خنده", u"غش"};  // u"🤣"
constexpr QStringView kw7[] = {u"smile", u"happy", u"لبخند", u"خوشحال"};  // u"😊"
constexpr QStringView kw8[] = {u"love", u"hearts", u"عاشق", u"مهربان"};  // u"🥰"
constexpr QStringView kw9[] = {u"heart", u"eyes", u"love", u"عاشق"};  // u"😍"
constexpr QStringView kw10[] = {u"star", u"wow", u"هیجان", u"ستاره"};  // u"🤩"
constexpr QStringView kw11[] = {u"cry", u"sad", u"گریه", u"ناراحت"};  // u"😭"
constexpr QStringView kw12[] = {u"sad", u"tear", u"اشک", u"ناراحت"};  // u"😢"
constexpr QStringView kw13[] = {u"plead", u"cute", u"مظلوم", u"بغض"};  // u"🥺"
// The only entry with a space in it. Trimming removes only the query's outer spaces, so a query
// with an inner space can still match this phrase.
constexpr QStringView kw14[] = {u"happy", u"cry", u"اشک شوق"};  // u"🥹"
constexpr QStringView kw15[] = {u"angry", u"mad", u"عصبانی", u"خشم"};  // u"😡"
constexpr QStringView kw16[] = {u"swear", u"angry", u"عصبانی"};  // u"🤬"
constexpr QStringView kw17[] = {u"mind", u"blown", u"wow", u"انفجار", u"شگفت"};  // u"🤯"
constexpr QStringView kw18[] = {u"think", u"hmm", u"فکر"};  // u"🤔"
constexpr QStringView kw19[] = {u"salute", u"respect", u"احترام", u"سلام"};  // u"🫡"
constexpr QStringView kw20[] = {u"melt", u"hot", u"ذوب"};  // u"🫠"
constexpr QStringView kw21[] = {u"heart", u"hands", u"love", u"قلب", u"عشق"};  // u"🫶"
// "ok" also appears in kw36 and is a substring of "look" in kw31. So the query "ok" finds 👍, 👀 and
// ✅, in catalog order: the first two from the popular row, the last from objects.
constexpr QStringView kw22[] = {u"like", u"ok", u"yes", u"لایک", u"خوب", u"تایید"};  // u"👍"
constexpr QStringView kw23[] = {u"dislike", u"no", u"بد"};  // u"👎"
constexpr QStringView kw24[] = {u"clap", u"bravo", u"تشویق", u"دست"};  // u"👏"
constexpr QStringView kw25[] = {u"please", u"thanks", u"pray", u"تشکر", u"ممنون", u"دعا"};  // u"🙏"
constexpr QStringView kw26[] = {u"fire", u"hot", u"lit", u"آتش", u"داغ", u"عالی"};  // u"🔥"
constexpr QStringView kw27[] = {u"sparkle", u"star", u"magic", u"درخشش", u"ستاره"};  // u"✨"
constexpr QStringView kw28[] = {u"party", u"celebrate", u"جشن", u"مبارک", u"تولد"};  // u"🎉"
constexpr QStringView kw29[] = {u"rocket", u"launch", u"fast", u"موشک", u"سریع"};  // u"🚀"
// Digits match as plain text, so typing 100 finds this emoji. It sits in both the popular row and
// objects but comes back once.
constexpr QStringView kw30[] = {u"100", u"perfect", u"صد", u"عالی"};  // u"💯"
constexpr QStringView kw31[] = {u"eyes", u"look", u"چشم", u"نگاه"};  // u"👀"
constexpr QStringView kw32[] = {u"coffee", u"tea", u"قهوه", u"چای"};  // u"☕"
constexpr QStringView kw33[] = {u"game", u"gaming", u"بازی", u"گیم"};  // u"🎮"
constexpr QStringView kw34[] = {u"trophy", u"win", u"جام", u"برنده"};  // u"🏆"
constexpr QStringView kw35[] = {u"idea", u"light", u"ایده", u"لامپ"};  // u"💡"
constexpr QStringView kw36[] = {u"check", u"done", u"ok", u"تیک", u"انجام"};  // u"✅"
constexpr QStringView kw37[] = {u"no", u"wrong", u"cancel", u"ضربدر", u"خیر"};  // u"❌"

// Each emoji needs its own row, because keywordIndex's insert keeps only the last row for a
// repeated emoji. A row is consulted only for emojis that search meets while walking the
// categories.
constexpr EmojiKeywords keywordRows[] = {
    {u"❤️", kw0},
    {u"❤️\u200D🔥", kw1},
    {u"🩷", kw2},
    {u"🩵", kw3},
    {u"💔", kw4},
    {u"😂", kw5},
    {u"🤣", kw6},
    {u"😊", kw7},
    {u"🥰", kw8},
    {u"😍", kw9},
    {u"🤩", kw10},
    {u"😭", kw11},
    {u"😢", kw12},
    {u"🥺", kw13},
    {u"🥹", kw14},
    {u"😡", kw15},
    {u"🤬", kw16},
    {u"🤯", kw17},
    {u"🤔", kw18},
    {u"🫡", kw19},
    {u"🫠", kw20},
    {u"🫶", kw21},
    {u"👍", kw22},
    {u"👎", kw23},
    {u"👏", kw24},
    {u"🙏", kw25},
    {u"🔥", kw26},
    {u"✨", kw27},
    {u"🎉", kw28},
    {u"🚀", kw29},
    {u"💯", kw30},
    {u"👀", kw31},
    {u"☕", kw32},
    {u"🎮", kw33},
    {u"🏆", kw34},
    {u"💡", kw35},
    {u"✅", kw36},
    {u"❌", kw37},
};
// clang-format on

// Icon font glyphs.
constexpr char32_t favoriteBorder = 0xE87E;
// Like favoriteBorder, each code goes unchanged into the icon field of its categoryTable row and
// draws only with the icon font.
constexpr char32_t sentimentSatisfiedAlt = 0xE0ED;
constexpr char32_t backHand = 0xE764;
constexpr char32_t pets = 0xE91D;
constexpr char32_t fastfood = 0xE57A;
constexpr char32_t sportsEsports = 0xEA28;
constexpr char32_t directionsCar = 0xE531;
constexpr char32_t emojiObjects = 0xEA24;

// Four labels hold a zero-width non-joiner (U+200C) before the plural ending, so the stem does
// not join it; after a non-joining letter (لبخندها) it is not needed.
// clang-format off
constexpr EmojiCategory categoryTable[] = {
    {u"reactions", favoriteBorder, false, u"Popular", u"محبوب\u200Cها", reactions},
    {u"smileys", sentimentSatisfiedAlt, false, u"Smileys", u"لبخندها", smileys},
    {u"gestures", backHand, false, u"People & Hands", u"دست\u200Cها و افراد", gestures},
    {u"animals", pets, false, u"Nature", u"طبیعت و حیوانات", animals},
    {u"food", fastfood, false, u"Food & Drink", u"خوراکی\u200Cها", food},
    {u"activities", sportsEsports, false, u"Activities", u"سرگرمی و بازی", activities},
    {u"travel", directionsCar, true, u"Travel", u"سفر و مکان\u200Cها", travel},
    {u"objects", emojiObjects, false, u"Objects & Symbols", u"اشیا و نمادها", objects},
};
// clang-format on

const QHash<QStringView, std::span<const QStringView>>& keywordIndex() {
    // A function-local static, built on the first call with thread-safe initialisation as C++
    // guarantees, then reused by every search.
    static const auto index = [] {
        QHash<QStringView, std::span<const QStringView>> built;
        // The keys are views into keywordRows' literals. QStringView hashes and compares by
        // content, so looking up a category's own view of the same emoji still finds its row.
        for (const EmojiKeywords& row : keywordRows) built.insert(row.emoji, row.words);
        return built;
    }();
    return index;
}

// Matching is by substring of a keyword: the query "he" matches "heart". search has already
// lowered q.
bool keywordMatches(QStringView emoji, const QString& q) {
    const auto found = keywordIndex().constFind(emoji);
    if (found == keywordIndex().constEnd()) return false;
    for (QStringView word : *found) {
        // Each keyword is copied and lowered on every call, and the first match ends the loop.
        if (word.toString().toLower().contains(q)) return true;
    }
    return false;
}

}  // namespace

// Spans over the static tables; callers may keep them for the whole run.
std::span<const EmojiCategory> EmojiCatalog::categories() {
    return categoryTable;
}

std::span<const EmojiKeywords> EmojiCatalog::keywords() {
    return keywordRows;
}

QStringList EmojiCatalog::search(const QString& query) {
    // Example: " Heart " becomes "heart". The heart in the popular row matches through kw0, and
    // its copy in People & Hands is then skipped by the seen set.
    const QString q = query.trimmed().toLower();
    QStringList found;
    if (q.isEmpty()) return found;
    QSet<QStringView> seen;
    for (const EmojiCategory& category : categoryTable) {
        for (QStringView emoji : category.emojis) {
            if (seen.contains(emoji)) continue;
            // The emoji's own text is tried first, so pasting an emoji finds it and every sequence
            // that contains it. Pasting the red heart also finds the joined heart-on-fire and
            // mending-heart sequences, which begin with it.
            if (emoji.contains(q) || keywordMatches(emoji, q)) {
                seen.insert(emoji);
                found.append(emoji.toString());
            }
        }
    }
    return found;
}
