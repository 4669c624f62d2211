/*
 * Drives HostWindow end to end against a scripted engine application. Each test builds a project,
 * gives the window recording backends through Recording, calls Create, and then checks the engine,
 * the child view and the host objects through what lands in the ScriptedRun record. The recording
 * backends write into the same record as the scripted application, so a single list of lines shows
 * the order of registrations, replies, frees and the engine's shutdown. The refused-engine test
 * shows that messages still have a window to reach after a failed Create.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/plugin_registrar.h"
#include "host_test_support.h"
#include "host_window.h"

namespace {

using host_test::ScriptedRun;

// Backends that write what they are asked into the run's record, where the scripted
// application writes too, so the order of the teardown shows.
class RecordingHotkeys : public dunap::host::HotkeyBackend {
  public:
    explicit RecordingHotkeys(const ScriptedRun& run) : _run(run) {}
    ~RecordingHotkeys() override { _run.Append("hotkey backend freed"); }
    bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t vk) override {
        _run.Append("register " + std::to_string(id) + " " + std::to_string(modifiers) + " " +
                    std::to_string(vk));
        // Refusing vk 'X' (88) lets a channel call report a failed registration; every other key
        // succeeds.
        return vk != 'X';  // X stands for a combination another program holds
    }
    bool UnregisterHotKey(int32_t id) override {
        _run.Append("unregister " + std::to_string(id));
        return true;
    }

  private:
    // Held by reference: the ScriptedRun must outlive every backend, which the tests keep by
    // declaring run before the window.
    const ScriptedRun& _run;
};

class RecordingDucking : public dunap::host::DuckingBackend {
  public:
    explicit RecordingDucking(const ScriptedRun& run) : _run(run) {}
    ~RecordingDucking() override { _run.Append("ducking backend freed"); }
    bool OptOutDucking() override {
        _run.Append("opt out");
        return true;
    }

  private:
    const ScriptedRun& _run;
};

// Builds the two backend factories that HostWindow calls. When a counter is given, the hotkey
// factory also counts its calls in *hotkeyBackends, so a test can tell whether a hotkey object was
// ever made.
HostWindow::Backends Recording(const ScriptedRun& run, int* hotkeyBackends = nullptr) {
    return {[&run, hotkeyBackends](HWND) -> std::unique_ptr<dunap::host::HotkeyBackend> {
                if (hotkeyBackends) ++*hotkeyBackends;
                return std::make_unique<RecordingHotkeys>(run);
            },
            [&run]() -> std::unique_ptr<dunap::host::DuckingBackend> {
                return std::make_unique<RecordingDucking>(run);
            }};
}

// The relative folder L"data" is resolved beside the test executable, as the first test checks;
// the arguments become the entry point's argv.
EngineProject Project(std::vector<std::string> arguments = {}) {
    EngineProject project(L"data");
    project.entryPointArguments = std::move(arguments);
    return project;
}

// Gives the position of the first line equal to line, or lines.size() when it is absent, so an
// EXPECT_LT against the size or another index also fails on a missing line.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(HostWindow, StartsTheEngineWithPluginsChannelsAndVisibleView) {
    ScriptedRun run({});
    HostWindow window(Project({"--first", "second arg"}), Recording(run));
    ASSERT_TRUE(window.Create(L"Dunap", {10, 10}, {640, 360}));
    EXPECT_TRUE(IsWindowVisible(window.Handle()));
    dunap::standin::Engine* engine = window.engine();
    ASSERT_NE(engine, nullptr);

    // Both registration and attachment must follow exactly this order, because whole vectors are
    // compared.
    const std::vector<std::string> plugins = {
        "AudioPlaybackPlugin", "ConnectivityPlugin", "FileSelectorPlugin", "WebRtcPlugin",
        "MediaRoomPlugin",     "ScreenInfoPlugin",   "UrlLauncherPlugin",  "WindowManagerPlugin"};
    EXPECT_EQ(engine->registrarNames(), plugins);
    EXPECT_EQ(engine->attachedPlugins(), plugins);

    // The engine's relative paths name the data folder beside this program.
    EXPECT_EQ(engine->resolvedApplicationLibraryPath(),
              host_test::ExecutableFolder() + L"\\data\\app.so");

    // Two entry-point arguments give argc=2. The second is compared through HexOf, so its inner
    // space must reach the application unsplit.
    ASSERT_TRUE(run.WaitFor("start argc=2")) << run.dump();
    EXPECT_TRUE(run.has("arg 1 " + host_test::HexOf("second arg")));

    // The view fills the client area, and its first frame arrives.
    HWND view = GetWindow(window.Handle(), GW_CHILD);
    ASSERT_NE(view, nullptr);
    // Only right and bottom are compared, since both client rectangles start at 0,0.
    RECT client = window.ClientRect();
    RECT inner{};
    GetClientRect(view, &inner);
    EXPECT_EQ(inner.right, client.right);
    EXPECT_EQ(inner.bottom, client.bottom);
    // The first frame is painted asynchronously, so the count is polled.
    EXPECT_TRUE(host_test::WaitUntil([&] { return engine->framesPainted() > 0; }));
}

TEST(HostWindow, RefusedEngineLeavesTheWindowHiddenWithNothingRegistered) {
    ScriptedRun run({});
    int hotkeyBackends = 0;
    // A folder that does not exist makes Create fail after the handle is made. The handle stays
    // but is not shown, no engine is kept, and the hotkey factory is never called.
    EngineProject project(L"missing");
    HostWindow window(project, Recording(run, &hotkeyBackends));
    EXPECT_FALSE(window.Create(L"Dunap", {10, 10}, {640, 360}));
    ASSERT_NE(window.Handle(), nullptr);
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
    EXPECT_EQ(window.engine(), nullptr);
    EXPECT_EQ(hotkeyBackends, 0);

    // Before a hotkey object exists a press is answered 0 and goes nowhere; fonts only
    // reach the default procedure.
    EXPECT_EQ(SendMessageW(window.Handle(), WM_HOTKEY, 1, 0), 0);
    SendMessageW(window.Handle(), WM_FONTCHANGE, 0, 0);
    host_test::PumpMessages();
    // An empty record proves that neither message reached a backend or the application.
    EXPECT_TRUE(run.lines().empty()) << run.dump();
}

TEST(HostWindow, ChannelCallsReachTheHostObjects) {
    // Each script line is a channel call the application makes once started. vk 88 is 'X', which
    // RecordingHotkeys refuses, and the last method differs from the one before only in the case
    // of one letter.
    ScriptedRun run({"call dunap/windows_hotkeys unregisterAllHotKeys none",
                     "call dunap/windows_hotkeys registerHotKey map id=3 modifiers=2 vk=75",
                     "call dunap/windows_hotkeys registerHotKey map id=4 modifiers=2 vk=88",
                     "call dunap/windows_audio optOutDucking list",
                     "call dunap/windows_audio optOutducking none"});
    HostWindow window(Project(), Recording(run));
    ASSERT_TRUE(window.Create(L"Dunap", {10, 10}, {640, 360}));
    // The last call is answered notimplemented, so method names match by case. Waiting for this
    // reply means the earlier replies are already in the record.
    ASSERT_TRUE(run.WaitFor("reply optOutducking notimplemented")) << run.dump();
    const auto lines = run.lines();
    // Modifiers 2 plus MOD_NOREPEAT (0x4000 = 16384) gives 16386.
    EXPECT_LT(IndexOf(lines, "register 3 16386 75"), lines.size()) << "MOD_NOREPEAT is added";
    EXPECT_LT(IndexOf(lines, "reply registerHotKey success false"), lines.size());
    EXPECT_LT(IndexOf(lines, "reply optOutDucking success true"), lines.size());

    // WM_HOTKEY carries the id in the low 32 bits of wparam.
    SendMessageW(window.Handle(), WM_HOTKEY, static_cast<WPARAM>(0x100000003ull), 0);
    // 0x100000003 has 1 in its high half, which must be dropped, so the event carries id 3.
    EXPECT_TRUE(run.WaitFor("received dunap/windows_hotkeys onHotKeyPressed int32:3"))
        << run.dump();
}

TEST(HostWindow, EngineSeesMessagesFirstAndReloadsFonts) {
    ScriptedRun run({});
    HostWindow window(Project(), Recording(run));
    ASSERT_TRUE(window.Create(L"Dunap", {10, 10}, {640, 360}));
    dunap::standin::Engine* engine = window.engine();
    ASSERT_NE(engine, nullptr);

    // With no delegate registered yet, the engine handles WM_FONTCHANGE itself and reloads fonts
    // once.
    SendMessageW(window.Handle(), WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(engine->fontReloadCount(), 1);

    int seen = 0;
    // A delegate registered through a plugin's registrar sees top-level messages before the host,
    // and returning a value answers the message.
    engine->GetRegistrarForPlugin("WindowManagerPlugin")
        ->RegisterTopLevelWindowProcDelegate(
            [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
                if (message == WM_FONTCHANGE || message == WM_HOTKEY) {
                    ++seen;
                    return 42;
                }
                return std::nullopt;
            });
    EXPECT_EQ(SendMessageW(window.Handle(), WM_FONTCHANGE, 0, 0), 42);
    EXPECT_EQ(SendMessageW(window.Handle(), WM_HOTKEY, 5, 0), 42);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(engine->fontReloadCount(), 1) << "a handled message goes no further";
    host_test::PumpMessages();
    // The handled WM_HOTKEY with id 5 must never reach the hotkey channel; pumping first gives any
    // posted event a chance to appear.
    EXPECT_FALSE(run.has("received dunap/windows_hotkeys onHotKeyPressed int32:5"));
}

TEST(HostWindow, ClosingFreesHotkeysThenAudioThenEngineAndQuits) {
    // Neither key is 'X', so both registrations succeed and both ids must be unregistered on
    // close.
    ScriptedRun run({"call dunap/windows_hotkeys registerHotKey map id=1 modifiers=3 vk=75",
                     "call dunap/windows_hotkeys registerHotKey map id=2 modifiers=3 vk=76"});
    {
        HostWindow window(Project(), Recording(run));
        ASSERT_TRUE(window.Create(L"Dunap", {10, 10}, {640, 360}));
        window.SetQuitWhenClosed(true);
        // The count check waits for the second success, since WaitFor alone returns on the first.
        ASSERT_TRUE(run.WaitFor("reply registerHotKey success true") && host_test::WaitUntil([&] {
                        const auto l = run.lines();
                        return std::count(l.begin(), l.end(),
                                          "reply registerHotKey success true") == 2;
                    }))
            << run.dump();

        // SendMessageW is synchronous, so the window is destroyed, the engine dropped and WM_QUIT
        // posted before it returns.
        SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
        EXPECT_EQ(window.Handle(), nullptr);
        EXPECT_EQ(window.engine(), nullptr);
        MSG quit;
        ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        EXPECT_EQ(quit.wParam, 0u);
    }
    // The record is read after the scope closes, so the HostWindow destructor has also run and any
    // second shutdown would be counted.
    const auto lines = run.lines();
    const size_t unregister1 = IndexOf(lines, "unregister 1");
    const size_t unregister2 = IndexOf(lines, "unregister 2");
    const size_t hotkeys = IndexOf(lines, "hotkey backend freed");
    const size_t audio = IndexOf(lines, "ducking backend freed");
    const size_t engine = IndexOf(lines, "shutdown");
    ASSERT_LT(engine, lines.size()) << run.dump();
    // A missing line gets the index lines.size(), which fails these comparisons.
    EXPECT_LT(std::max(unregister1, unregister2), hotkeys) << run.dump();
    EXPECT_LT(hotkeys, audio) << run.dump();
    EXPECT_LT(audio, engine) << run.dump();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "shutdown"), 1)
        << "the destructor frees nothing twice";
}

}  // namespace
