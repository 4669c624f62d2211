/*
 * Table tests for the two UTF-8 helpers. Utf16ToUtf8 converts a null-terminated UTF-16 string,
 * reads at most 32767 units, and returns an empty string for null input or any unpaired surrogate.
 * CommandLineArgumentsUtf8 splits a command line by its quoting rules, drops the program path and
 * converts each argument. An argument that fails conversion becomes an empty string in its own
 * slot instead of being removed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf8_conversion.h"

namespace {

struct Utf16Case {
    const char* name;
    std::wstring input;
    std::string expected;
};

class Utf16ToUtf8Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Test, Converts) {
    // c_str() passes the null-terminated buffer the function reads.
    EXPECT_EQ(Utf16ToUtf8(GetParam().input.c_str()), GetParam().expected);
}

// Builds inputs at and around the 32767-unit limit.
std::wstring Repeat(wchar_t unit, size_t count) {
    return std::wstring(count, unit);
}

// Limit rows: 32767 units convert whole and 40000 are cut to 32767. With 32766 x, the pair's high
// half is the 32767th unit, so the cut leaves it unpaired and the result is empty. With 32765 x,
// the pair ends exactly at 32767, so it survives and yyy is cut.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf8Test,
    ::testing::Values(
        Utf16Case{"Empty", L"", ""}, Utf16Case{"Ascii", L"--veloapp-updated", "--veloapp-updated"},
        Utf16Case{"Persian", L"\x0633\x0644\x0627\x0645", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
        Utf16Case{"SurrogatePair", L"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z"},
        Utf16Case{"UnpairedHighSurrogate", L"ab\xD83D", ""},
        Utf16Case{"UnpairedLowSurrogate",
                  L"\xDE00"
                  L"ab",
                  ""},
        Utf16Case{"LongestWhole", Repeat(L'x', 32767), std::string(32767, 'x')},
        Utf16Case{"LongerIsCut", Repeat(L'x', 40000), std::string(32767, 'x')},
        // The cut falls between the two halves of a pair: what is left is not valid UTF-16.
        Utf16Case{"CutInsidePair", Repeat(L'x', 32766) + L"\xD83D\xDE00", ""},
        Utf16Case{"PairJustBeforeCut", Repeat(L'x', 32765) + L"\xD83D\xDE00" + L"yyy",
                  std::string(32765, 'x') + "\xF0\x9F\x98\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null pointer gives an empty string instead of being read.
TEST(Utf16ToUtf8, AbsentInputIsEmpty) {
    EXPECT_EQ(Utf16ToUtf8(nullptr), "");
}

struct CommandLineCase {
    const char* name;
    std::wstring commandLine;
    std::vector<std::string> expected;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, SplitsWithoutTheProgramPath) {
    EXPECT_EQ(CommandLineArgumentsUtf8(GetParam().commandLine.c_str()), GetParam().expected);
}

// An escaped quote inside quotes stays in the argument. An empty quoted argument and a failed
// conversion both keep their slot, so later arguments keep their positions.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"ProgramOnly", L"C:\\dunap\\dunap_app.exe", {}},
        CommandLineCase{"QuotedProgramPath", L"\"C:\\Program Files\\Dunap\\dunap_app.exe\"", {}},
        CommandLineCase{"PlainAndQuoted",
                        L"\"C:\\Program Files\\Dunap\\dunap_app.exe\" plain \"with space\"",
                        {"plain", "with space"}},
        CommandLineCase{
            "EscapedQuote", L"dunap_app.exe \"say \\\"hi\\\"\" last", {"say \"hi\"", "last"}},
        CommandLineCase{"EmptyQuotedArgumentKeepsItsPlace", L"dunap_app.exe \"\" b", {"", "b"}},
        CommandLineCase{"UnpairedSurrogateKeepsItsPlace",
                        L"dunap_app.exe first bad\xD800"
                        L" last",
                        {"first", "", "last"}},
        CommandLineCase{"PersianArgument",
                        L"dunap_app.exe \x062F\x0648\x0646\x0627\x067E",
                        {"\xD8\xAF\xD9\x88\xD9\x86\xD8\xA7\xD9\xBE"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
