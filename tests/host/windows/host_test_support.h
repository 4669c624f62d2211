#pragma once

// Helpers of the host tests: the scripted application's script and record files (see
// scripted_app/scripted_app.cpp) and waiting with the message loop turning.

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace host_test {

inline std::wstring ExecutableFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

inline std::wstring TempPath(const std::wstring& name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"dunap_host_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           name;
}

inline void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Turns the message loop until `done` holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& done, DWORD milliseconds = 5000) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    while (!done()) {
        if (GetTickCount64() > end) return false;
        PumpMessages();
        Sleep(5);
    }
    return true;
}

// The script the scripted application plays and the file it records to, handed over in the
// environment (child processes inherit it).
class ScriptedRun {
  public:
    explicit ScriptedRun(const std::vector<std::string>& steps, const std::wstring& name = L"run")
        : _script(TempPath(name + L"_script.txt")), _record(TempPath(name + L"_record.txt")) {
        DeleteFileW(_record.c_str());
        std::ofstream script(std::filesystem::path(_script), std::ios::binary);
        for (const auto& step : steps) script << step << "\n";
        SetEnvironmentVariableW(L"DUNAP_SCRIPT", _script.c_str());
        SetEnvironmentVariableW(L"DUNAP_RECORD", _record.c_str());
    }
    ~ScriptedRun() {
        SetEnvironmentVariableW(L"DUNAP_SCRIPT", nullptr);
        SetEnvironmentVariableW(L"DUNAP_RECORD", nullptr);
        DeleteFileW(_script.c_str());
        DeleteFileW(_record.c_str());
    }

    const std::wstring& recordPath() const { return _record; }

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::ifstream in(std::filesystem::path(_record), std::ios::binary);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool WaitFor(const std::string& line, DWORD milliseconds = 5000) const {
        return WaitUntil([&] { return has(line); }, milliseconds);
    }
    // Lines the test itself adds (what its recording backends saw), in order with the app's.
    void Append(const std::string& line) const {
        std::ofstream out(std::filesystem::path(_record), std::ios::app | std::ios::binary);
        out << line << "\n";
    }
    std::string dump() const {
        std::ostringstream out;
        for (const auto& line : lines()) out << "  " << line << "\n";
        return out.str();
    }

  private:
    std::wstring _script;
    std::wstring _record;
};

inline std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace host_test
