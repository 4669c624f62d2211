#pragma once

#include <string>
#include <vector>

// UTF-8 (the engine's and the application's text) from UTF-16 (Windows' text). Absent input
// or invalid UTF-16 gives an empty string; only the first 32767 units are converted.
std::string Utf16ToUtf8(const wchar_t* utf16);

// The process's command line split by the shell's rules, without the program path. An
// argument that is not valid UTF-16 stays in its place as an empty string.
std::vector<std::string> CommandLineArgumentsUtf8();
// The same for a given command line (the process's one is read by the overload above).
std::vector<std::string> CommandLineArgumentsUtf8(const wchar_t* commandLine);
