/*
 * Checks OptOutDucking, which walks the audio output devices through an enumerator from the
 * factory it is given and opts out of ducking the sessions that belong to this process. The table
 * rows build a FakeAudioSystem from specs and compare the result and the fake's ledger. The result
 * is true only when at least one own session accepted. A failure on one device moves the walk to
 * the next, while a failure before any device is reached ends the walk with false. Every row also
 * checks that no other process's session was asked to opt out and that each COM object obtained
 * was released.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include "fake_audio_sessions.h"
#include "opt_out_ducking.h"

namespace {

using fakes::DeviceSpec;
using fakes::SessionSpec;
using fakes::SystemSpec;

// One table row: the fake system to build, and what the walk must return and leave in the ledger.
struct DuckingCase {
    const char* name;
    SystemSpec system;
    bool expected;
    int optedOut;          // sessions of this process that accepted
    int refusedCalls = 0;  // sessions of this process that refused
};

// A row that needs a failure names it with a designated initializer: SessionSpec{.getFails = true}.
SessionSpec Own() {
    // An empty spec is a session of this process that accepts the opt-out.
    return {};
}
SessionSpec Other() {
    // A session of another process, which the walk must never ask to opt out.
    return {.otherProcess = true};
}
DeviceSpec Device(std::vector<SessionSpec> sessions) {
    return {.sessions = std::move(sessions)};
}
SystemSpec System(std::vector<DeviceSpec> devices) {
    return {.devices = std::move(devices)};
}

class OptOutDuckingTest : public ::testing::TestWithParam<DuckingCase> {};

TEST_P(OptOutDuckingTest, WalksTheSessionsAndReleasesEverything) {
    const DuckingCase& row = GetParam();
    fakes::FakeAudioSystem audio(row.system);
    // The factory lambda routes enumerator creation to the fake, so no real audio object is made.
    const bool result = OptOutDucking(
        [&](IMMDeviceEnumerator** enumerator) { return audio.CreateEnumerator(enumerator); });
    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(audio.ledger().optedOut, row.optedOut);
    EXPECT_EQ(audio.ledger().refusedOptOutCalls, row.refusedCalls);
    EXPECT_EQ(audio.ledger().optOutCallsOnOthers, 0) << "another process's session was touched";
    EXPECT_EQ(audio.ledger().outstanding, 0) << "an obtained COM object was not released";
}

// In the rows, a refusal counts in refusedCalls and not in optedOut. A row with only a refusing
// session therefore returns false even though a call was made.
INSTANTIATE_TEST_SUITE_P(
    Table, OptOutDuckingTest,
    ::testing::Values(
        DuckingCase{"EnumeratorCannotBeCreated",
                    SystemSpec{.createResult = REGDB_E_CLASSNOTREG, .devices = {Device({Own()})}},
                    false, 0},
        DuckingCase{"EnumeratorAbsentDespiteSuccess",
                    SystemSpec{.createGivesNothing = true, .devices = {Device({Own()})}}, false, 0},
        DuckingCase{"EndpointListFails",
                    SystemSpec{.endpointsFail = true, .devices = {Device({Own()})}}, false, 0},
        DuckingCase{"DeviceCountFails",
                    SystemSpec{.deviceCountFails = true, .devices = {Device({Own()})}}, false, 0},
        DuckingCase{"NoActiveOutputDevice", System({}), false, 0},
        DuckingCase{"NoSessionOfThisProcessYet", System({Device({}), Device({Other(), Other()})}),
                    false, 0},
        DuckingCase{"SessionsOnTwoDevices",
                    System({Device({Own(), Other()}), Device({Other(), Own()})}), true, 2},
        DuckingCase{"DeviceItemFailsNextDeviceHandled",
                    System({DeviceSpec{.itemFails = true, .sessions = {Own()}}, Device({Own()})}),
                    true, 1},
        DuckingCase{"ActivateFailsNextDeviceHandled",
                    System({DeviceSpec{.activateResult = E_NOINTERFACE, .sessions = {Own()}},
                            Device({Own()})}),
                    true, 1},
        DuckingCase{"ActivateGivesNothing",
                    System({DeviceSpec{.activateGivesNothing = true, .sessions = {Own()}}}), false,
                    0},
        // What wine 8 answers for every device.
        DuckingCase{"SessionEnumeratorNotImplemented",
                    System({DeviceSpec{.sessionEnumeratorResult = E_NOTIMPL, .sessions = {Own()}},
                            DeviceSpec{.sessionEnumeratorResult = E_NOTIMPL, .sessions = {Own()}}}),
                    false, 0},
        DuckingCase{
            "SessionCountFailsNextDeviceHandled",
            System({DeviceSpec{.sessionCountFails = true, .sessions = {Own()}}, Device({Own()})}),
            true, 1},
        DuckingCase{"SessionUnreadableOthersHandled",
                    System({Device({SessionSpec{.getFails = true}, Own()})}), true, 1},
        DuckingCase{"SessionWithoutControl2Skipped",
                    System({Device({SessionSpec{.noControl2 = true}, Own()})}), true, 1},
        DuckingCase{"ProcessIdUnreadableSkipped",
                    System({Device({SessionSpec{.processIdFails = true}, Own()})}), true, 1},
        DuckingCase{"RefusedOptOutSkipped",
                    System({Device({SessionSpec{.refusesOptOut = true}, Own()})}), true, 1, 1},
        DuckingCase{"OnlyRefusedOptOutIsFalse",
                    System({Device({SessionSpec{.refusesOptOut = true}})}), false, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Sessions of other processes are still examined, so all four count as asked while only the two
// own ones opt out.
TEST(OptOutDucking, EverySessionOfADeviceIsAsked) {
    fakes::FakeAudioSystem audio(System({Device({Other(), Own(), Other(), Own()})}));
    EXPECT_TRUE(OptOutDucking([&](IMMDeviceEnumerator** e) { return audio.CreateEnumerator(e); }));
    EXPECT_EQ(audio.ledger().sessionsAsked, 4);
    EXPECT_EQ(audio.ledger().optedOut, 2);
}

// The real walk on this machine. wine 8 answers GetSessionEnumerator with E_NOTIMPL (and a
// test process has no audio session on Windows either), so nothing is opted out.
TEST(OptOutDucking, RealWalkAnswersFalseWithoutSessions) {
    // The apartment is left only when entering it succeeded (S_FALSE included), as COM pairs
    // CoInitializeEx with CoUninitialize.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_FALSE(OptOutDucking());
    // The second walk shows that the first left nothing behind that changes the result.
    EXPECT_FALSE(OptOutDucking()) << "a second walk behaves the same";
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace
