#include <gtest/gtest.h>

#include <objbase.h>

#include "fake_audio_sessions.h"
#include "opt_out_ducking.h"

namespace {

using fakes::DeviceSpec;
using fakes::SessionSpec;
using fakes::SystemSpec;

struct DuckingCase {
    const char* name;
    SystemSpec system;
    bool expected;
    int optedOut;          // sessions of this process that accepted
    int refusedCalls = 0;  // sessions of this process that refused
};

SessionSpec Own() {
    return {};
}
SessionSpec Other() {
    SessionSpec s;
    s.otherProcess = true;
    return s;
}
DeviceSpec Device(std::vector<SessionSpec> sessions) {
    DeviceSpec d;
    d.sessions = std::move(sessions);
    return d;
}
template <typename Change>
DeviceSpec Device(std::vector<SessionSpec> sessions, Change change) {
    DeviceSpec d = Device(std::move(sessions));
    change(d);
    return d;
}
template <typename Change>
SessionSpec Own(Change change) {
    SessionSpec s;
    change(s);
    return s;
}
SystemSpec System(std::vector<DeviceSpec> devices) {
    SystemSpec s;
    s.devices = std::move(devices);
    return s;
}
template <typename Change>
SystemSpec System(std::vector<DeviceSpec> devices, Change change) {
    SystemSpec s = System(std::move(devices));
    change(s);
    return s;
}

class OptOutDuckingTest : public ::testing::TestWithParam<DuckingCase> {};

TEST_P(OptOutDuckingTest, WalksTheSessionsAndReleasesEverything) {
    const DuckingCase& row = GetParam();
    fakes::FakeAudioSystem audio(row.system);
    const bool result = OptOutDucking(
        [&](IMMDeviceEnumerator** enumerator) { return audio.CreateEnumerator(enumerator); });
    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(audio.ledger().optedOut, row.optedOut);
    EXPECT_EQ(audio.ledger().refusedOptOutCalls, row.refusedCalls);
    EXPECT_EQ(audio.ledger().optOutCallsOnOthers, 0) << "another process's session was touched";
    EXPECT_EQ(audio.ledger().outstanding, 0) << "an obtained COM object was not released";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptOutDuckingTest,
    ::testing::Values(
        DuckingCase{
            "EnumeratorCannotBeCreated",
            System({Device({Own()})}, [](SystemSpec& s) { s.createResult = REGDB_E_CLASSNOTREG; }),
            false, 0},
        DuckingCase{"EnumeratorAbsentDespiteSuccess",
                    System({Device({Own()})}, [](SystemSpec& s) { s.createGivesNothing = true; }),
                    false, 0},
        DuckingCase{"EndpointListFails",
                    System({Device({Own()})}, [](SystemSpec& s) { s.endpointsFail = true; }), false,
                    0},
        DuckingCase{"DeviceCountFails",
                    System({Device({Own()})}, [](SystemSpec& s) { s.deviceCountFails = true; }),
                    false, 0},
        DuckingCase{"NoActiveOutputDevice", System({}), false, 0},
        DuckingCase{"NoSessionOfThisProcessYet", System({Device({}), Device({Other(), Other()})}),
                    false, 0},
        DuckingCase{"SessionsOnTwoDevices",
                    System({Device({Own(), Other()}), Device({Other(), Own()})}), true, 2},
        DuckingCase{
            "DeviceItemFailsNextDeviceHandled",
            System({Device({Own()}, [](DeviceSpec& d) { d.itemFails = true; }), Device({Own()})}),
            true, 1},
        DuckingCase{
            "ActivateFailsNextDeviceHandled",
            System({Device({Own()}, [](DeviceSpec& d) { d.activateResult = E_NOINTERFACE; }),
                    Device({Own()})}),
            true, 1},
        DuckingCase{"ActivateGivesNothing",
                    System({Device({Own()}, [](DeviceSpec& d) { d.activateGivesNothing = true; })}),
                    false, 0},
        // What wine 8 answers for every device.
        DuckingCase{
            "SessionEnumeratorNotImplemented",
            System({Device({Own()}, [](DeviceSpec& d) { d.sessionEnumeratorResult = E_NOTIMPL; }),
                    Device({Own()}, [](DeviceSpec& d) { d.sessionEnumeratorResult = E_NOTIMPL; })}),
            false, 0},
        DuckingCase{"SessionCountFailsNextDeviceHandled",
                    System({Device({Own()}, [](DeviceSpec& d) { d.sessionCountFails = true; }),
                            Device({Own()})}),
                    true, 1},
        DuckingCase{"SessionUnreadableOthersHandled",
                    System({Device({Own([](SessionSpec& s) { s.getFails = true; }), Own()})}), true,
                    1},
        DuckingCase{"SessionWithoutControl2Skipped",
                    System({Device({Own([](SessionSpec& s) { s.noControl2 = true; }), Own()})}),
                    true, 1},
        DuckingCase{"ProcessIdUnreadableSkipped",
                    System({Device({Own([](SessionSpec& s) { s.processIdFails = true; }), Own()})}),
                    true, 1},
        DuckingCase{"RefusedOptOutSkipped",
                    System({Device({Own([](SessionSpec& s) { s.refusesOptOut = true; }), Own()})}),
                    true, 1, 1},
        DuckingCase{"OnlyRefusedOptOutIsFalse",
                    System({Device({Own([](SessionSpec& s) { s.refusesOptOut = true; })})}), false,
                    0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptOutDucking, EverySessionOfADeviceIsAsked) {
    fakes::FakeAudioSystem audio(System({Device({Other(), Own(), Other(), Own()})}));
    EXPECT_TRUE(OptOutDucking([&](IMMDeviceEnumerator** e) { return audio.CreateEnumerator(e); }));
    EXPECT_EQ(audio.ledger().sessionsAsked, 4);
    EXPECT_EQ(audio.ledger().optedOut, 2);
}

// The real walk on this machine. wine 8 answers GetSessionEnumerator with E_NOTIMPL (and a
// test process has no audio session on Windows either), so nothing is opted out.
TEST(OptOutDucking, RealWalkAnswersFalseWithoutSessions) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_FALSE(OptOutDucking());
    EXPECT_FALSE(OptOutDucking()) << "a second walk behaves the same";
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace
