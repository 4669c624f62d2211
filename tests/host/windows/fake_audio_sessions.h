#pragma once

// Fake Core Audio objects for the ducking walk: a device enumerator over devices whose
// sessions are described by a table row. Every reference handed out is counted, so a test
// can see that the walk released everything it obtained.

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <memory>
#include <vector>

namespace fakes {

struct SessionSpec {
    bool getFails = false;        // IAudioSessionEnumerator::GetSession
    bool noControl2 = false;      // QueryInterface for IAudioSessionControl2
    bool processIdFails = false;  // GetProcessId
    bool otherProcess = false;    // belongs to another process
    bool refusesOptOut = false;   // SetDuckingPreference fails
};

struct DeviceSpec {
    bool itemFails = false;                  // IMMDeviceCollection::Item
    HRESULT activateResult = S_OK;           // IMMDevice::Activate
    bool activateGivesNothing = false;       // success without an interface
    HRESULT sessionEnumeratorResult = S_OK;  // GetSessionEnumerator (wine: E_NOTIMPL)
    bool sessionCountFails = false;
    std::vector<SessionSpec> sessions;
};

struct SystemSpec {
    HRESULT createResult = S_OK;
    bool createGivesNothing = false;
    bool endpointsFail = false;
    bool deviceCountFails = false;
    std::vector<DeviceSpec> devices;
};

// What the walk did to the fakes.
struct Ledger {
    long outstanding = 0;         // references handed out and not yet released
    int optedOut = 0;             // accepted SetDuckingPreference(TRUE) calls
    int optOutCallsOnOthers = 0;  // SetDuckingPreference on another process's session
    int refusedOptOutCalls = 0;
    int sessionsAsked = 0;  // GetSession calls
};

class FakeAudioSystem {
  public:
    explicit FakeAudioSystem(SystemSpec spec);
    ~FakeAudioSystem();

    // Stands in for CoCreateInstance of the device enumerator.
    HRESULT CreateEnumerator(IMMDeviceEnumerator** enumerator);
    const Ledger& ledger() const { return _ledger; }

  private:
    struct Objects;
    Ledger _ledger;
    std::unique_ptr<Objects> _objects;
};

}  // namespace fakes
