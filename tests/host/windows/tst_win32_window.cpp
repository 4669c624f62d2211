/*
 * Tests Win32Window through ProbeWindow, whose created hook can refuse and whose destroyed hook is
 * counted, together with ApplySystemTheme observed through ThemeRecorder. The theme tests set the
 * registry value the theme follows, then call ApplySystemTheme directly or create a window, and
 * check the single recorded dark-mode attribute call. The window tests check several rules: Create
 * makes a hidden window at the logical rectangle it is given, and a refused hook makes it fail.
 * Attached content follows the client area through DPI changes and takes focus on activation.
 * Destroying the window clears its handle and posts WM_QUIT only after SetQuitWhenClosed(true).
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "theme_fixture.h"
#include "win32_window.h"

namespace {

// The attribute number every recorded theme call must carry.
constexpr DWORD kUseImmersiveDarkMode = 20;

// A Win32Window whose created hook can be told to refuse, and whose messages are counted.
class ProbeWindow : public Win32Window {
  public:
    bool keep = true;
    int destroyedHooks = 0;

  protected:
    // Returning keep lets a test make Create fail through the hook.
    bool OnWindowCreated() override { return keep; }
    void OnWindowDestroyed() override { ++destroyedHooks; }
};

// Drains the thread's queue. WM_QUIT is removed without being dispatched, so a quit left by an
// earlier case cannot satisfy a later PeekMessageW check.
void PumpPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Created under the message-only parent so the child exists before AttachContent reparents it into
// the window.
HWND MakeChild() {
    return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, HWND_MESSAGE,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

// When present is false, the value is left unset. expectCall says whether any theme call may
// happen, and expectDark is the BOOL that call must carry.
struct ThemeCase {
    const char* name;
    DWORD type;
    std::wstring text;  // for REG_SZ
    DWORD number;       // for REG_DWORD / REG_QWORD
    bool present;
    bool expectCall;
    BOOL expectDark;
};

class ApplySystemThemeTest : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(ApplySystemThemeTest, FollowsAppsUseLightTheme) {
    ThemeRecorder recorder;
    const ThemeCase& row = GetParam();
    if (row.present) {
        if (row.type == REG_SZ) {
            // The REG_SZ size counts the terminating null: text "0" gives (1 + 1) * 2 = 4 bytes.
            ThemeRecorder::SetThemeValue(
                REG_SZ, row.text.c_str(),
                static_cast<DWORD>((row.text.size() + 1) * sizeof(wchar_t)));
        } else if (row.type == REG_QWORD) {
            const ULONGLONG value = row.number;
            ThemeRecorder::SetThemeValue(REG_QWORD, &value, sizeof(value));
        } else {
            ThemeRecorder::SetLightTheme(row.number);
        }
    }
    // A handle value that names no window; the test only compares it with what the recorder saw.
    const HWND window = reinterpret_cast<HWND>(0x1234);
    ApplySystemTheme(window);
    if (!row.expectCall) {
        EXPECT_TRUE(ThemeRecorder::calls().empty());
        return;
    }
    ASSERT_EQ(ThemeRecorder::calls().size(), 1u);
    const auto& call = ThemeRecorder::calls().front();
    EXPECT_EQ(call.window, window);
    EXPECT_EQ(call.attribute, kUseImmersiveDarkMode);
    EXPECT_EQ(call.size, sizeof(BOOL));
    EXPECT_EQ(call.value, row.expectDark);
}

// 0 means dark and any other DWORD means light. Absence, or a value of another type, leaves the
// window untouched.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplySystemThemeTest,
    ::testing::Values(ThemeCase{"DarkWhenZero", REG_DWORD, L"", 0, true, true, TRUE},
                      ThemeCase{"LightWhenOne", REG_DWORD, L"", 1, true, true, FALSE},
                      ThemeCase{"LightForAnyOtherNumber", REG_DWORD, L"", 7, true, true, FALSE},
                      ThemeCase{"UntouchedWhenAbsent", REG_DWORD, L"", 0, false, false, FALSE},
                      ThemeCase{"UntouchedForText", REG_SZ, L"0", 0, true, false, FALSE},
                      ThemeCase{"UntouchedForQword", REG_QWORD, L"", 0, true, false, FALSE}),
    [](const auto& info) { return std::string(info.param.name); });

struct ThemeMessageCase {
    const char* name;
    UINT message;
    const wchar_t* area;  // lParam of WM_SETTINGCHANGE
    bool reapplies;
};

class ThemeMessageTest : public ::testing::TestWithParam<ThemeMessageCase> {};

TEST_P(ThemeMessageTest, ReappliesOnColourChanges) {
    ThemeRecorder recorder;
    // A value of 0 makes every application of the theme dark, so each recorded call carries TRUE.
    ThemeRecorder::SetLightTheme(0);
    ProbeWindow window;
    ASSERT_TRUE(window.Create(L"probe", {10, 10}, {200, 100}));
    ASSERT_EQ(ThemeRecorder::calls().size(), 1u) << "applied once after creation";
    // The call made at creation is cleared, so only a call caused by the message is counted.
    ThemeRecorder::calls().clear();

    // For WM_SETTINGCHANGE the lParam names the changed area. Only ImmersiveColorSet reapplies the
    // theme; a null area or another name does not.
    SendMessageW(window.Handle(), GetParam().message, 0, reinterpret_cast<LPARAM>(GetParam().area));
    EXPECT_EQ(ThemeRecorder::calls().size(), GetParam().reapplies ? 1u : 0u);
    if (GetParam().reapplies && !ThemeRecorder::calls().empty()) {
        EXPECT_EQ(ThemeRecorder::calls().front().window, window.Handle());
        EXPECT_EQ(ThemeRecorder::calls().front().value, TRUE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThemeMessageTest,
    ::testing::Values(
        ThemeMessageCase{"ColorizationChanged", WM_DWMCOLORIZATIONCOLORCHANGED, nullptr, true},
        ThemeMessageCase{"ImmersiveColorSet", WM_SETTINGCHANGE, L"ImmersiveColorSet", true},
        ThemeMessageCase{"SettingChangeWithoutArea", WM_SETTINGCHANGE, nullptr, false},
        ThemeMessageCase{"OtherSettingChange", WM_SETTINGCHANGE, L"Environment", false}),
    [](const auto& info) { return std::string(info.param.name); });

// At 96 DPI one logical unit is one pixel, so the outer rectangle equals the requested one: 10,10
// and 1280 by 720.
TEST(Win32Window, CreatedHiddenAtItsLogicalRectangleOnA96DpiMonitor) {
    ProbeWindow window;
    ASSERT_TRUE(window.Create(L"Dunap", {10, 10}, {1280, 720}));
    RECT outer{};
    GetWindowRect(window.Handle(), &outer);
    EXPECT_EQ(outer.left, 10);
    EXPECT_EQ(outer.top, 10);
    EXPECT_EQ(outer.right - outer.left, 1280);
    EXPECT_EQ(outer.bottom - outer.top, 720);
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
    wchar_t title[16] = {};
    GetWindowTextW(window.Handle(), title, 16);
    EXPECT_STREQ(title, L"Dunap");
}

TEST(Win32Window, RefusedCreatedHookMakesCreateFail) {
    ProbeWindow window;
    window.keep = false;
    EXPECT_FALSE(window.Create(L"probe", {10, 10}, {200, 100}));
}

TEST(Win32Window, CreateAgainDestroysTheEarlierWindow) {
    ProbeWindow window;
    ASSERT_TRUE(window.Create(L"first", {10, 10}, {200, 100}));
    const HWND first = window.Handle();
    // A second Create replaces the window: the first handle is destroyed and the new one kept.
    ASSERT_TRUE(window.Create(L"second", {10, 10}, {200, 100}));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindow(window.Handle()));
    EXPECT_NE(first, window.Handle());
}

TEST(Win32Window, ChildContentFollowsTheClientArea) {
    ProbeWindow window;
    ASSERT_TRUE(window.Create(L"probe", {10, 10}, {400, 300}));
    HWND child = MakeChild();
    window.AttachContent(child);
    EXPECT_EQ(GetParent(child), window.Handle());

    auto expectFills = [&] {
        RECT client = window.ClientRect();
        RECT inner{};
        GetWindowRect(child, &inner);
        EXPECT_EQ(inner.right - inner.left, client.right - client.left);
        EXPECT_EQ(inner.bottom - inner.top, client.bottom - client.top);
    };
    expectFills();

    // A move to a monitor of another DPI: Windows suggests the new rectangle.
    RECT suggested{30, 40, 30 + 700, 40 + 500};
    // 144 DPI is 150% of 96. The suggested rectangle must be applied as given: right 30 + 700 =
    // 730, bottom 40 + 500 = 540.
    SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&suggested));
    RECT outer{};
    GetWindowRect(window.Handle(), &outer);
    EXPECT_EQ(outer.left, 30);
    EXPECT_EQ(outer.top, 40);
    EXPECT_EQ(outer.right, 730);
    EXPECT_EQ(outer.bottom, 540);
    expectFills();
}

TEST(Win32Window, ActivationFocusesTheChild) {
    ProbeWindow window;
    ASSERT_TRUE(window.Create(L"probe", {10, 10}, {400, 300}));
    // The window is shown so that it can be focused and activated.
    window.Show();
    HWND child = MakeChild();
    window.AttachContent(child);
    SetFocus(window.Handle());
    ASSERT_NE(GetFocus(), child);
    // WM_ACTIVATE with WA_ACTIVE must pass focus on to the attached child.
    SendMessageW(window.Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(GetFocus(), child);
}

TEST(Win32Window, ClosingPostsQuitOnlyWhenAsked) {
    for (bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit when closed" : "stay");
        // The queue is emptied before each pass, so a quit posted by the first pass is not counted
        // for the second.
        PumpPending();
        ProbeWindow window;
        ASSERT_TRUE(window.Create(L"probe", {10, 10}, {200, 100}));
        window.SetQuitWhenClosed(quit);
        const int hooksBefore = window.destroyedHooks;
        // The window is destroyed directly, not closed, and the handle must still be cleared and
        // the destroyed hook run exactly once.
        DestroyWindow(window.Handle());
        EXPECT_EQ(window.Handle(), nullptr);
        EXPECT_EQ(window.destroyedHooks, hooksBefore + 1);
        MSG message;
        const bool quitPosted = PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
        EXPECT_EQ(quitPosted, quit);
        if (quitPosted) {
            EXPECT_EQ(message.wParam, 0u);
        }
    }
}

}  // namespace
