/*
 * Walks Core Audio to opt this process's sessions out of automatic ducking. The public walk gets a
 * device enumerator from a factory, lists the active output devices, and hands each to
 * OptOutSessionsOf. That function lists the device's sessions, keeps those whose owner is this
 * process and sets their ducking preference. ComHolder releases each COM interface at scope exit.
 * Obtained treats a call as failed unless it both succeeded and filled its holder.
 */
#include "opt_out_ducking.h"

#include <audiopolicy.h>
#include <mmdeviceapi.h>

namespace {

// Releases what it holds when the walk leaves its scope, early or not.
template <typename T>
class ComHolder {
  public:
    ComHolder() = default;
    ~ComHolder() {
        if (_object) _object->Release();
    }
    ComHolder(const ComHolder&) = delete;
    ComHolder& operator=(const ComHolder&) = delete;

    // Gives COM the slot to fill; each holder here is filled only once.
    T** out() { return &_object; }
    T* operator->() const { return _object; }
    T* get() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }

  private:
    T* _object = nullptr;
};

// A COM call counts as failed on a negative result or an absent interface.
template <typename T>
bool Obtained(HRESULT result, const ComHolder<T>& object) {
    return SUCCEEDED(result) && static_cast<bool>(object);
}

// True when at least one of this process's sessions on the device accepted; a session that cannot
// be read or belongs to another process is skipped.
bool OptOutSessionsOf(IMMDevice* device, DWORD processId) {
    ComHolder<IAudioSessionManager2> manager;
    if (!Obtained(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                   reinterpret_cast<void**>(manager.out())),
                  manager)) {
        return false;
    }
    ComHolder<IAudioSessionEnumerator> sessions;
    if (!Obtained(manager->GetSessionEnumerator(sessions.out()), sessions)) return false;
    int count = 0;
    if (FAILED(sessions->GetCount(&count))) return false;

    bool accepted = false;
    for (int i = 0; i < count; ++i) {
        ComHolder<IAudioSessionControl> control;
        if (!Obtained(sessions->GetSession(i, control.out()), control)) continue;
        ComHolder<IAudioSessionControl2> control2;
        // The process id is only on IAudioSessionControl2, hence the query.
        if (!Obtained(control->QueryInterface(__uuidof(IAudioSessionControl2),
                                              reinterpret_cast<void**>(control2.out())),
                      control2)) {
            continue;
        }
        DWORD owner = 0;
        if (FAILED(control2->GetProcessId(&owner)) || owner != processId) continue;
        // TRUE opts the session out of ducking.
        if (SUCCEEDED(control2->SetDuckingPreference(TRUE))) accepted = true;
    }
    return accepted;
}

}  // namespace

bool OptOutDucking() {
    return OptOutDucking([](IMMDeviceEnumerator** enumerator) {
        return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator));
    });
}

bool OptOutDucking(const DeviceEnumeratorFactory& createEnumerator) {
    const DWORD processId = GetCurrentProcessId();
    ComHolder<IMMDeviceEnumerator> enumerator;
    // A factory failure or a null enumerator ends the walk with false before any device is read.
    if (!Obtained(createEnumerator(enumerator.out()), enumerator)) return false;
    ComHolder<IMMDeviceCollection> devices;
    if (!Obtained(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.out()),
                  devices)) {
        return false;
    }
    UINT count = 0;
    if (FAILED(devices->GetCount(&count))) return false;

    bool accepted = false;
    for (UINT i = 0; i < count; ++i) {
        ComHolder<IMMDevice> device;
        if (!Obtained(devices->Item(i, device.out()), device)) continue;
        if (OptOutSessionsOf(device.get(), processId)) accepted = true;
    }
    return accepted;
}
