/*
 * Table-driven checks of the chat display helpers: text direction, file icon and accent by name,
 * author colour, hex colour parsing, and splitting a reply quote from its body. Each *_data slot
 * builds rows, and its paired slot fetches the columns by name and compares the helper's result,
 * so column names and types must match across the pair. The author colour rows rely on the member
 * builder and the colour constants below.
 */
#include <QTest>

#include "features/chat/screens/chat_ui_helpers.h"
#include "support/test_environment.h"

namespace {
using Icon = ChatUiHelpers::FileIcon;

// Accent expected for every name whose extension has no colour of its own, including names with no
// dot at all.
const QColor kLightBlue(0xA7, 0xCB, 0xF8);
const QColor kRoleGreen(0x10, 0xB9, 0x81);
// Colours the fallback hash gives for the seed "abc" and for an empty seed. The authorColor rows
// reach them through the user id, or through the user name when the id is empty.
const QColor kHashOfAbc(0x38, 0xBD, 0xF8);
const QColor kHashOfEmpty(0x66, 0xE3, 0xCD);

// Builds a member whose roles carry the given colours in list order. Only userId and the role
// colours are set; every other field keeps its default.
ServerMemberDto member(const QString& userId, const QStringList& roleColors) {
    ServerMemberDto m;
    m.userId = userId;
    for (const QString& color : roleColors) {
        ServerRoleDto role;
        role.color = color;
        m.roles.append(role);
    }
    return m;
}
}  // namespace

class TestChatUiHelpers : public QObject {
    Q_OBJECT

  private slots:
    // The rows pin the rule. An Arabic-script letter (presentation forms included) or a plain
    // Latin letter decides the direction. Everything else is passed over: digits, punctuation,
    // spaces, ZWNJ, emoji, accented and Cyrillic letters. Text with no deciding letter, the empty
    // string included, is left to right.
    void direction_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rtl");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("digits and punctuation only") << "123 !?" << false;
        QTest::newRow("digits pass over, Persian decides") << QString::fromUtf8("123 سلام") << true;
        QTest::newRow("Latin first decides") << QString::fromUtf8("Hello سلام") << false;
        QTest::newRow("Cyrillic decides nothing") << QString::fromUtf8("Привет") << false;
        QTest::newRow("ZWNJ passes over")
            << QString(QChar(0x200C)) + QString::fromUtf8("م") << true;
        QTest::newRow("accented letter passes over") << QString::fromUtf8("éس") << true;
        QTest::newRow("emoji passes over") << QString::fromUtf8("😀 سلام") << true;
        QTest::newRow("presentation form") << QString(QChar(0xFEFB)) << true;
        QTest::newRow("no-break space then Latin") << QString(QChar(0x00A0)) + "a" << false;
    }
    // Both entry points are checked against the same column, so isRtlText and detectDirection must
    // agree on every row.
    void direction() {
        QFETCH(QString, text);
        QFETCH(bool, rtl);
        QCOMPARE(ChatUiHelpers::isRtlText(text), rtl);
        QCOMPARE(ChatUiHelpers::detectDirection(text), rtl ? Qt::RightToLeft : Qt::LeftToRight);
    }

    // Icon and accent are chosen separately. tar.gz, json, mkv, m4a and jpeg get their kind's icon
    // but keep the light blue accent. Matching ignores letter case. A bare name without a dot is
    // generic even when it equals an extension such as "pdf".
    void fileKind_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("icon");
        QTest::addColumn<QColor>("accent");
        QTest::newRow("pdf in upper case")
            << "REPORT.PDF" << uint(Icon::pdf) << QColor(0xEF, 0x44, 0x44);
        QTest::newRow("no dot") << "pdf" << uint(Icon::generic) << kLightBlue;
        QTest::newRow("zip") << "a.zip" << uint(Icon::archive) << QColor(0xF5, 0x9E, 0x0B);
        QTest::newRow("7z") << "a.7z" << uint(Icon::archive) << QColor(0xF5, 0x9E, 0x0B);
        QTest::newRow("tar.gz: archive icon, light blue")
            << "archive.tar.gz" << uint(Icon::archive) << kLightBlue;
        QTest::newRow("ts") << "x.ts" << uint(Icon::code) << QColor(0x66, 0xE3, 0xCD);
        QTest::newRow("cpp") << "main.cpp" << uint(Icon::code) << QColor(0x66, 0xE3, 0xCD);
        QTest::newRow("json: code icon, light blue") << "a.json" << uint(Icon::code) << kLightBlue;
        QTest::newRow("mov") << "clip.mov" << uint(Icon::video) << QColor(0xA7, 0x8B, 0xFA);
        QTest::newRow("mkv: film, light blue") << "clip.mkv" << uint(Icon::video) << kLightBlue;
        QTest::newRow("m4a") << "song.m4a" << uint(Icon::audio) << kLightBlue;
        QTest::newRow("jpeg") << "pic.JPEG" << uint(Icon::image) << kLightBlue;
        QTest::newRow("other") << "notes.txt" << uint(Icon::generic) << kLightBlue;
    }
    void fileKind() {
        QFETCH(QString, name);
        QFETCH(uint, icon);
        QFETCH(QColor, accent);
        // The enum value is cast to uint on both sides because the column stores icons as uint.
        QCOMPARE(uint(ChatUiHelpers::getFileIcon(name)), icon);
        QCOMPARE(ChatUiHelpers::getFileAccentColor(name), accent);
    }

    void fileIconsAreDistinct() {
        const QList<char32_t> icons{Icon::pdf,   Icon::archive, Icon::code,   Icon::video,
                                    Icon::audio, Icon::image,   Icon::generic};
        // Each code point must occur exactly once in the list; otherwise two file kinds would draw
        // the same glyph.
        for (qsizetype i = 0; i < icons.size(); ++i) QCOMPARE(icons.count(icons.at(i)), 1);
    }

    // The rows pin the order of choice. First comes the member whose userId matches ignoring
    // letter case. From that member, the first role in list order with a valid hex colour other
    // than #94A3B8 (any case) wins. Failing that, the colour is a hash of the user id, or of the
    // user name when the id is empty.
    void authorColor_data() {
        QTest::addColumn<bool>("withMember");
        QTest::addColumn<QString>("memberUserId");
        QTest::addColumn<QStringList>("roleColors");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("default-coloured role skipped")
            << true << "u1" << QStringList{"#94A3B8", "#10b981"} << "u1"
            << "ali" << kRoleGreen;
        // "red" is not hex, so the role is passed over even though it names a colour.
        QTest::newRow("non-hex role colour skipped")
            << true << "u1" << QStringList{"red", "#10b981"} << "u1"
            << "ali" << kRoleGreen;
        QTest::newRow("first qualifying role in list order")
            << true << "u1" << QStringList{"#10b981", "#FF0000"} << "u1"
            << "ali" << kRoleGreen;
        QTest::newRow("id differs in letter case")
            << true << "ABC-1" << QStringList{"#10b981"} << "abc-1"
            << "ali" << kRoleGreen;
        // A member whose only role has the default colour falls through to the hash, just as if
        // the member were absent.
        QTest::newRow("only default roles: hash")
            << true << "abc" << QStringList{"#94a3b8"} << "abc"
            << "ali" << kHashOfAbc;
        QTest::newRow("member not in list: hash")
            << true << "other" << QStringList{"#10b981"} << "abc"
            << "ali" << kHashOfAbc;
        QTest::newRow("no member list: hash of id") << false << "" << QStringList{} << "abc"
                                                    << "ali" << kHashOfAbc;
        QTest::newRow("empty id: hash of user name") << false << "" << QStringList{} << ""
                                                     << "abc" << kHashOfAbc;
        QTest::newRow("both empty") << false << "" << QStringList{} << ""
                                    << "" << kHashOfEmpty;
        // A long seed keeps the hash within 24 bits (no overflow, never negative).
        QTest::newRow("long seed") << false << "" << QStringList{} << QString(200, QChar(0xFFFF))
                                   << "" << QColor(0xA3, 0xE6, 0x35);
    }
    // Every member list starts with a decoy member holding a red role, so matching the wrong entry
    // would show red instead of the expected colour. withMember false leaves the list empty.
    void authorColor() {
        QFETCH(bool, withMember);
        QFETCH(QString, memberUserId);
        QFETCH(QStringList, roleColors);
        QFETCH(QString, userId);
        QFETCH(QString, userName);
        QFETCH(QColor, expected);
        QList<ServerMemberDto> members;
        if (withMember)
            members = {member("someone-else", {"#FF0000"}), member(memberUserId, roleColors)};
        QCOMPARE(ChatUiHelpers::getAuthorColor(userId, userName, members), expected);
    }

    // The rows pin the parse. Outer spaces are trimmed and every '#' is removed. Then exactly six
    // hex digits (opaque) or eight (alpha first) are accepted. Three or seven digits, non-hex
    // letters, a 0x prefix or a sign give no value.
    void hexColor_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("six digits, padded")
            << "  #10b981 " << true << QColor(0x10, 0xB9, 0x81, 0xFF);
        // "80FFFFFF" gives white at alpha 0x80, which shows the leading pair is alpha, not blue.
        QTest::newRow("eight digits with alpha")
            << "80FFFFFF" << true << QColor(0xFF, 0xFF, 0xFF, 0x80);
        QTest::newRow("every # removed") << "##10B981" << true << QColor(0x10, 0xB9, 0x81, 0xFF);
        QTest::newRow("three digits") << "#abc" << false << QColor();
        QTest::newRow("empty") << "" << false << QColor();
        QTest::newRow("seven digits") << "#abcdef0" << false << QColor();
        QTest::newRow("not hex") << "#GG0000" << false << QColor();
        QTest::newRow("0x prefix") << "0x123456" << false << QColor();
        QTest::newRow("sign") << "-1234567" << false << QColor();
    }
    void hexColor() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QColor, expected);
        const std::optional<QColor> color = ChatUiHelpers::parseHexColor(text);
        QCOMPARE(color.has_value(), valid);
        if (valid) {
            // Comparing the packed rgba and the spec means a colour held in another spec with
            // equal channels still fails.
            QCOMPARE(color->rgba(), expected.rgba());
            QCOMPARE(color->spec(), QColor::Rgb);
        }
    }

    // The rows pin the quote form. The first line is '>' with optional spaces and an optional '@',
    // then the name up to ':', then a snippet that is trimmed. The body is whatever follows the
    // blank lines, trimmed, with CRLF accepted. Text not in this form comes back whole and
    // untrimmed as the body, with name and snippet unset.
    void quote_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("quoted");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("snippet");
        QTest::addColumn<QString>("body");
        QTest::newRow("reply form") << "> @ali: hello there\n\nmy answer" << true << "ali"
                                    << "hello there"
                                    << "my answer";
        QTest::newRow("compact, no body") << ">ali:hi" << true << "ali"
                                          << "hi"
                                          << "";
        QTest::newRow("CRLF breaks") << "> @ali: hi\r\n\r\nbody" << true << "ali"
                                     << "hi"
                                     << "body";
        QTest::newRow("body trimmed") << "> @ali: hi \n\n\n  body  " << true << "ali"
                                      << "hi"
                                      << "body";
        QTest::newRow("Persian name")
            << QString::fromUtf8("> @علی: سلام\n\nok") << true << QString::fromUtf8("علی")
            << QString::fromUtf8("سلام") << "ok";
        QTest::newRow("no colon") << "> just a line" << false << ""
                                  << ""
                                  << "> just a line";
        QTest::newRow("quote not on first line") << "hello\n> @ali: hi" << false << ""
                                                 << ""
                                                 << "hello\n> @ali: hi";
        QTest::newRow("plain text kept untrimmed") << "  plain  " << false << ""
                                                   << ""
                                                   << "  plain  ";
    }
    void quote() {
        QFETCH(QString, text);
        QFETCH(bool, quoted);
        QFETCH(QString, userName);
        QFETCH(QString, snippet);
        QFETCH(QString, body);
        // userName and snippet must be set together or not at all. Each is checked on its own, so
        // a half-filled result fails.
        const QuoteParts parts = ChatUiHelpers::parseQuote(text);
        QCOMPARE(parts.userName.has_value(), quoted);
        QCOMPARE(parts.snippet.has_value(), quoted);
        if (quoted) {
            QCOMPARE(*parts.userName, userName);
            QCOMPARE(*parts.snippet, snippet);
        }
        QCOMPARE(parts.body, body);
    }
};

DUNAP_TEST_MAIN(TestChatUiHelpers)
#include "tst_chat_ui_helpers.moc"
