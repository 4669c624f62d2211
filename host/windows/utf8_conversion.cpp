/*
 * Converts UTF-16 to UTF-8 and splits command lines into UTF-8 arguments by the shell's rules.
 */
#include "utf8_conversion.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cwchar>

namespace {
// The longest argument Windows can hand a process; anything longer is cut here.
constexpr size_t kMaxArgumentUnits = 0x7FFF;
}  // namespace

std::string Utf16ToUtf8(const wchar_t* utf16) {
    if (utf16 == nullptr) return {};
    // The explicit length keeps the terminator out of the result.
    const int length = static_cast<int>(wcsnlen(utf16, kMaxArgumentUnits));
    // The first call measures and the second fills. With WC_ERR_INVALID_CHARS, a lone surrogate
    // makes either call return zero.
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, length, nullptr, 0,
                                          nullptr, nullptr);
    // An empty input also gives zero here.
    if (bytes == 0) return {};
    std::string utf8(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, length, utf8.data(), bytes,
                            nullptr, nullptr) == 0) {
        return {};
    }
    return utf8;
}

std::vector<std::string> CommandLineArgumentsUtf8() {
    return CommandLineArgumentsUtf8(GetCommandLineW());
}

std::vector<std::string> CommandLineArgumentsUtf8(const wchar_t* commandLine) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(commandLine, &count);
    if (argv == nullptr) return {};
    std::vector<std::string> arguments;
    // Index 0, the program path, is skipped; LocalFree releases the block CommandLineToArgvW
    // allocated.
    for (int i = 1; i < count; ++i) arguments.push_back(Utf16ToUtf8(argv[i]));
    LocalFree(argv);
    return arguments;
}
