/*
 * Starts the built dunap_app.exe as a child process and checks it from outside: its resources and
 * PE header, its window size per DPI, how command-line arguments reach the application, startup
 * from another working directory or without engine data, and global hotkeys. Each test builds its
 * ScriptedRun before the Child, because the child inherits the environment and finds the script
 * and record paths there. The scripted application writes what it saw into the record, and the
 * test reads it back. Child owns the process handles and kills a child that is still running when
 * it goes out of scope.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "host_test_support.h"

namespace {

using host_test::ScriptedRun;

// Window rectangles of the child are read in physical pixels. (wine answers false here but
// does not scale what a DPI-aware reader sees either way.)
[[maybe_unused]] const bool kDpiAware =
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

// The program is expected in a bin folder beside the folder of the test executable.
std::wstring ProgramPath() {
    return host_test::ExecutableFolder() + L"\\..\\bin\\dunap_app.exe";
}

class Child {
  public:
    // Passing nullptr for the environment lets the child inherit this process's variables,
    // DUNAP_SCRIPT and DUNAP_RECORD among them. The command line goes through data() because
    // CreateProcessW may write into that buffer, and the program path is quoted so that spaces do
    // not split it.
    Child(const std::wstring& program, const std::wstring& arguments,
          const std::wstring& folder = L"") {
        std::wstring commandLine = L"\"" + program + L"\"";
        if (!arguments.empty()) commandLine += L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        _started =
            CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           folder.empty() ? nullptr : folder.c_str(), &startup, &_process) != 0;
    }
    ~Child() {
        if (!_started) return;
        // A child still running at destruction is terminated with code 99, so no test leaves a
        // process behind.
        if (WaitForSingleObject(_process.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(_process.hProcess, 99);
        CloseHandle(_process.hThread);
        CloseHandle(_process.hProcess);
    }

    bool started() const { return _started; }
    DWORD id() const { return _process.dwProcessId; }
    bool running() const { return WaitForSingleObject(_process.hProcess, 0) == WAIT_TIMEOUT; }

    // The exit code, or STILL_ACTIVE when the program is still running after the wait.
    DWORD WaitForExit(DWORD milliseconds = 10000) const {
        host_test::WaitUntil([&] { return !running(); }, milliseconds);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(_process.hProcess, &code);
        return code;
    }

    HWND VisibleMainWindow() const {
        struct Search {
            DWORD id;
            HWND found;
        } search{id(), nullptr};
        // Only a visible top-level window of the child's process with the host's window class
        // counts. Returning FALSE ends the enumeration at the first match.
        EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                auto* s = reinterpret_cast<Search*>(parameter);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t name[64] = {};
                GetClassNameW(window, name, 64);
                if (owner == s->id && std::wstring(name) == L"DUNAP_HOST_WINDOW" &&
                    IsWindowVisible(window)) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    HWND WaitForMainWindow() const {
        HWND window = nullptr;
        host_test::WaitUntil(
            [&] { return (window = VisibleMainWindow()) != nullptr || !running(); }, 10000);
        return window;
    }

  private:
    PROCESS_INFORMATION _process{};
    bool _started = false;
};

// Keeps the hex field of each "arg <i> <hex>" line. The space found by searching from index 4 ends
// the index, e.g. "arg 12 6869" gives "6869".
std::vector<std::string> RecordedArguments(const ScriptedRun& run) {
    std::vector<std::string> arguments;
    for (const auto& line : run.lines()) {
        if (line.rfind("arg ", 0) == 0) arguments.push_back(line.substr(line.find(' ', 4) + 1));
    }
    return arguments;
}

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        return L"<none>";
    return value;
}

TEST(HostProgram, IsAGuiProgramWithItsVersionIconAndManifest) {
    const std::wstring program = ProgramPath();
    DWORD ignored = 0;
    std::vector<BYTE> block(GetFileVersionInfoSizeW(program.c_str(), &ignored));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(
        GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
    const std::string version = DUNAP_VERSION_STRING;
    EXPECT_EQ(VersionString(block, L"FileVersion"), std::wstring(version.begin(), version.end()));
    EXPECT_EQ(VersionString(block, L"ProductVersion"),
              std::wstring(version.begin(), version.end()));
    EXPECT_EQ(VersionString(block, L"FileDescription"), L"dunap_app");
    EXPECT_EQ(VersionString(block, L"InternalName"), L"dunap_app");
    EXPECT_EQ(VersionString(block, L"ProductName"), L"dunap_app");
    EXPECT_EQ(VersionString(block, L"OriginalFilename"), L"dunap_app.exe");
    WORD* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Both words must match the block name VersionString reads: 0x0409, then 1252, which is
    // 0x04e4.
    EXPECT_EQ(translation[0], 0x409);
    EXPECT_EQ(translation[1], 1252);

    HMODULE image = LoadLibraryExW(program.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC icons = FindResourceW(image, MAKEINTRESOURCEW(101), RT_GROUP_ICON);
    ASSERT_NE(icons, nullptr);
    const auto* group = static_cast<const WORD*>(LockResource(LoadResource(image, icons)));
    // In a group-icon resource the third WORD is the image count, after the reserved and type
    // words.
    EXPECT_EQ(group[2], 6) << "six image sizes in the icon group";

    HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(image, manifest))),
                           SizeofResource(image, manifest));
    EXPECT_NE(text.find(">PerMonitorV2<"), std::string::npos);
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(text.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos)
        << "Windows 10 and later";
    FreeLibrary(image);

    HANDLE file = CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Only the first 4096 bytes are read, so the DOS and NT headers must lie within them; e_lfanew
    // gives the offset of the NT headers.
    std::vector<BYTE> head(4096);
    DWORD read = 0;
    ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
    CloseHandle(file);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(head.data() + dos->e_lfanew);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// outer is the expected window rectangle from GetWindowRect at that LogPixels value.
struct DpiCase {
    const char* name;
    DWORD dpi;
    RECT outer;
};

class HostProgramDpi : public ::testing::TestWithParam<DpiCase> {
  protected:
    static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
    // Saves the user's LogPixels before writing the case's DPI, so TearDown can restore it, or
    // delete it if there was none. The child is started later, in the test body.
    void SetUp() override {
        DWORD size = sizeof(_saved);
        _hadValue = RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr,
                                 &_saved, &size) == ERROR_SUCCESS;
        const DWORD dpi = GetParam().dpi;
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
    }
    void TearDown() override {
        if (_hadValue) {
            RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &_saved,
                            sizeof(_saved));
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels");
        }
    }

  private:
    DWORD _saved = 96;
    bool _hadValue = false;
};

TEST_P(HostProgramDpi, MainWindowIsScaledToTheMonitor) {
    // With an empty script the application plays nothing, and the window stays open until the test
    // posts WM_CLOSE.
    ScriptedRun run({}, L"dpi");
    Child child(ProgramPath(), L"");
    ASSERT_TRUE(child.started());
    HWND window = child.WaitForMainWindow();
    ASSERT_NE(window, nullptr) << run.dump();
    RECT outer{};
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, GetParam().outer.left);
    EXPECT_EQ(outer.top, GetParam().outer.top);
    EXPECT_EQ(outer.right, GetParam().outer.right);
    EXPECT_EQ(outer.bottom, GetParam().outer.bottom);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.WaitForExit(), 0u);
    EXPECT_TRUE(run.has("shutdown")) << run.dump();
}

// The expected rectangles scale 1280x720 at offset 10 by dpi/96: at 120 the size is 1600x900
// (x1.25) with offset 12, and at 144 it is 1920x1080 (x1.5) with offset 15.
INSTANTIATE_TEST_SUITE_P(Table, HostProgramDpi,
                         ::testing::Values(DpiCase{"At96", 96, {10, 10, 1290, 730}},
                                           DpiCase{"At120", 120, {12, 12, 1612, 912}},
                                           DpiCase{"At144", 144, {15, 15, 1935, 1095}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ArgumentsCase {
    const char* name;
    std::wstring arguments;
    std::vector<std::string> expected;
};

class HostProgramArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(HostProgramArguments, ReachTheApplicationAsUtf8) {
    ScriptedRun run({"exit"}, L"args");
    Child child(ProgramPath(), GetParam().arguments);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.WaitForExit(), 0u) << run.dump();
    // argc counts only the arguments after the program name, so the "None" case must record
    // argc=0.
    EXPECT_TRUE(run.has("start argc=" + std::to_string(GetParam().expected.size()))) << run.dump();
    std::vector<std::string> expected;
    for (size_t i = 0; i < GetParam().expected.size(); ++i)
        expected.push_back(host_test::HexOf(GetParam().expected[i]));
    EXPECT_EQ(RecordedArguments(run), expected) << run.dump();
}

// In the unpaired surrogate case that argument must arrive as an empty string while its neighbours
// pass unchanged, so the count stays three.
INSTANTIATE_TEST_SUITE_P(
    Table, HostProgramArguments,
    ::testing::Values(ArgumentsCase{"None", L"", {}},
                      ArgumentsCase{
                          "PlainAndQuoted", L"plain \"with space\"", {"plain", "with space"}},
                      ArgumentsCase{"UnpairedSurrogate",
                                    L"first bad\xD800"
                                    L" last",
                                    {"first", "", "last"}},
                      ArgumentsCase{"InstallerHook", L"--veloapp-updated", {"--veloapp-updated"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostProgram, FindsItsDataBesideItselfFromAnyWorkingDirectory) {
    ScriptedRun run({"exit"}, L"cwd");
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The child's working directory is the temp folder, so the program must find its data from its
    // own path. Reaching "start argc=0" shows that the application loaded.
    Child child(ProgramPath(), L"", temp);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.WaitForExit(), 0u) << run.dump();
    EXPECT_TRUE(run.has("start argc=0")) << run.dump();
}

TEST(HostProgram, WithoutItsEngineDataExitsWithOneAndShowsNoWindow) {
    // The script is empty and ScriptedRun deleted the record, so an empty record at the end means
    // the application library was never loaded.
    ScriptedRun run({}, L"nodata");
    const std::wstring folder = host_test::TempPath(L"bare");
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"\\dunap_app.exe";
    ASSERT_TRUE(CopyFileW(ProgramPath().c_str(), copy.c_str(), FALSE));
    {
        Child child(copy, L"");
        ASSERT_TRUE(child.started());
        bool sawWindow = false;
        // Polls for a window for the child's whole lifetime, so a window shown only briefly still
        // counts.
        host_test::WaitUntil(
            [&] {
                sawWindow = sawWindow || child.VisibleMainWindow() != nullptr;
                return !child.running();
            },
            10000);
        // WaitUntil has already seen the exit, so no further wait is needed before reading the
        // code.
        EXPECT_EQ(child.WaitForExit(0), 1u);
        EXPECT_FALSE(sawWindow);
    }
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
    EXPECT_TRUE(run.lines().empty()) << "the application never started";
}

// Presses the keys in order and releases them in reverse order, all in one SendInput call, so the
// chord arrives as one uninterrupted sequence.
void SendChord(const std::vector<WORD>& keys) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *key;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST(HostProgram, PressedHotkeyReachesTheApplicationAndAHeldChordIsRefused) {
    // Another program holds Ctrl+Alt+J.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    // Id 7 holds Ctrl+Alt+J for this process, so the child's request for the same chord must fail.
    ASSERT_TRUE(RegisterHotKey(other, 7, MOD_CONTROL | MOD_ALT, 'J'));

    // modifiers=3 is MOD_ALT | MOD_CONTROL, and vk 75 and 74 are 'K' and 'J'. The first
    // registration should therefore succeed and the second should collide with the chord held
    // above.
    ScriptedRun run({"call dunap/windows_hotkeys unregisterAllHotKeys none",
                     "call dunap/windows_hotkeys registerHotKey map id=1 modifiers=3 vk=75",
                     "call dunap/windows_hotkeys registerHotKey map id=2 modifiers=3 vk=74"},
                    L"hotkeys");
    Child child(ProgramPath(), L"");
    ASSERT_TRUE(child.started());
    HWND window = child.WaitForMainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(run.WaitFor("reply registerHotKey success false")) << run.dump();
    const auto lines = run.lines();
    // The four lines are the start line and one reply per step, so lines[2] is the reply to the
    // Ctrl+Alt+K registration.
    ASSERT_EQ(lines.size(), 4u) << run.dump();
    EXPECT_EQ(lines[2], "reply registerHotKey success true");

    // Global: also while the window is minimised and another window has the focus.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(host_test::WaitUntil([&] { return IsIconic(window) != FALSE; }));
    // Ctrl+Alt+K must reach the application as onHotKeyPressed with id 1; id 2 was refused and
    // must never fire.
    SendChord({VK_CONTROL, VK_MENU, 'K'});
    EXPECT_TRUE(run.WaitFor("received dunap/windows_hotkeys onHotKeyPressed int32:1"))
        << run.dump();
    EXPECT_FALSE(run.has("received dunap/windows_hotkeys onHotKeyPressed int32:2"));

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.WaitForExit(), 0u);
    EXPECT_TRUE(run.has("shutdown"));
    // The program's hotkey is free again.
    EXPECT_TRUE(RegisterHotKey(other, 8, MOD_CONTROL | MOD_ALT, 'K'));
    UnregisterHotKey(other, 8);
    UnregisterHotKey(other, 7);
    DestroyWindow(other);
}

}  // namespace
