/*
 * Builds a fake of the Windows audio-endpoint tree from a SystemSpec. The walk goes from device
 * enumerator to device collection, device, session manager, session enumerator and sessions. Every
 * level can be told to fail or to return nothing. Each object is owned by the level above, as a
 * member or through unique_ptr; COM reference counts are only tallied in a shared Ledger and never
 * free anything. A caller enters through FakeAudioSystem::CreateEnumerator and reaches deeper
 * levels only through the out-pointers each level fills. Its calls are recorded as counters in the
 * same Ledger.
 */
#include "fake_audio_sessions.h"

namespace fakes {
namespace {

// Every fake derives from this. AddRef and Release move both the object's own count and
// Ledger::outstanding, so after a walk that releases all it was handed, outstanding is back where
// it started.
template <typename Interface>
class Counted : public Interface {
  public:
    explicit Counted(Ledger& ledger) : _ledger(ledger) {}
    virtual ~Counted() = default;

    ULONG STDMETHODCALLTYPE AddRef() override {
        ++_ledger.outstanding;
        return ++_references;
    }
    // The count only goes down and the object is never deleted: the fake's lifetime belongs to its
    // owner, not to COM.
    ULONG STDMETHODCALLTYPE Release() override {
        --_ledger.outstanding;
        return --_references;
    }
    // By default no interface is served, not even IUnknown, and the out-pointer is cleared.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // Works like a COM getter: it adds a reference before putting this object in the
    // out-parameter, so the caller owns one Release.
    template <typename Out>
    void HandOut(Out** out) {
        AddRef();
        *out = this;
    }

  protected:
    Ledger& _ledger;

  private:
    ULONG _references = 0;
};

class FakeSession : public Counted<IAudioSessionControl2> {
  public:
    FakeSession(Ledger& ledger, const SessionSpec& spec) : Counted(ledger), _spec(spec) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        *object = nullptr;
        // Only IAudioSessionControl2 is served, and only when noControl2 is unset. Any other
        // interface, including IUnknown, is refused.
        if (iid == __uuidof(IAudioSessionControl2) && !_spec.noControl2) {
            HandOut(reinterpret_cast<IAudioSessionControl2**>(object));
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* id) override {
        if (_spec.processIdFails) return E_FAIL;
        *id = _spec.otherProcess ? GetCurrentProcessId() + 4 : GetCurrentProcessId();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL optOut) override {
        // Calls on other-process sessions are counted before any refusal, so a refused call on
        // another's session shows up in both counters.
        if (_spec.otherProcess) ++_ledger.optOutCallsOnOthers;
        if (_spec.refusesOptOut) {
            ++_ledger.refusedOptOutCalls;
            return E_FAIL;
        }
        // optedOut counts only accepted calls with a true argument. Calls with false succeed
        // without being counted.
        if (optOut) ++_ledger.optedOut;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetState(AudioSessionState*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override { return S_FALSE; }

  private:
    SessionSpec _spec;
};

class FakeSessionEnumerator : public Counted<IAudioSessionEnumerator> {
  public:
    // One fake session is made per spec entry, in order, so _sessions and _spec.sessions have the
    // same indices.
    FakeSessionEnumerator(Ledger& ledger, const DeviceSpec& spec) : Counted(ledger), _spec(spec) {
        for (const auto& session : spec.sessions)
            _sessions.push_back(std::make_unique<FakeSession>(ledger, session));
    }
    HRESULT STDMETHODCALLTYPE GetCount(int* count) override {
        if (_spec.sessionCountFails) return E_FAIL;
        *count = static_cast<int>(_sessions.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSession(int index, IAudioSessionControl** session) override {
        // Every call is counted, including ones that fail or are out of range.
        ++_ledger.sessionsAsked;
        *session = nullptr;
        // The range check comes first so that the index into _spec.sessions below is always valid.
        if (index < 0 || index >= static_cast<int>(_sessions.size())) return E_INVALIDARG;
        if (_spec.sessions[index].getFails) return E_FAIL;
        _sessions[index]->HandOut(session);
        return S_OK;
    }

  private:
    DeviceSpec _spec;
    std::vector<std::unique_ptr<FakeSession>> _sessions;
};

// Holds its session enumerator as a member, so each successful GetSessionEnumerator hands out the
// same object with one more reference.
class FakeSessionManager : public Counted<IAudioSessionManager2> {
  public:
    FakeSessionManager(Ledger& ledger, const DeviceSpec& spec)
        : Counted(ledger), _spec(spec), _enumerator(ledger, spec) {}

    HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** enumerator) override {
        *enumerator = nullptr;
        // A failing HRESULT from the spec is returned as it stands. Success values in the spec
        // fall through to S_OK.
        if (FAILED(_spec.sessionEnumeratorResult)) return _spec.sessionEnumeratorResult;
        _enumerator.HandOut(enumerator);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD,
                                                     IAudioSessionControl**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR,
                                                       IAudioVolumeDuckNotification*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification*) override {
        return E_NOTIMPL;
    }

  private:
    DeviceSpec _spec;
    FakeSessionEnumerator _enumerator;
};

class FakeDevice : public Counted<IMMDevice> {
  public:
    FakeDevice(Ledger& ledger, const DeviceSpec& spec)
        : Counted(ledger), _spec(spec), _manager(ledger, spec) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* parameters,
                                       void** object) override {
        *object = nullptr;
        // Only what Windows is asked for in the ducking walk is served.
        if (iid != __uuidof(IAudioSessionManager2) || context != CLSCTX_ALL ||
            parameters != nullptr) {
            return E_INVALIDARG;
        }
        if (FAILED(_spec.activateResult)) return _spec.activateResult;
        // With activateGivesNothing the call still succeeds but leaves the out-pointer null.
        if (!_spec.activateGivesNothing)
            _manager.HandOut(reinterpret_cast<IAudioSessionManager2**>(object));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return E_NOTIMPL; }

  private:
    DeviceSpec _spec;
    FakeSessionManager _manager;
};

class FakeCollection : public Counted<IMMDeviceCollection> {
  public:
    FakeCollection(Ledger& ledger, const SystemSpec& spec) : Counted(ledger), _spec(spec) {
        for (const auto& device : spec.devices)
            _devices.push_back(std::make_unique<FakeDevice>(ledger, device));
    }
    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        if (_spec.deviceCountFails) return E_FAIL;
        *count = static_cast<UINT>(_devices.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
        *device = nullptr;
        // The index is unsigned, so this one comparison also rules out negative values passed in
        // by mistake.
        if (index >= _devices.size()) return E_INVALIDARG;
        if (_spec.devices[index].itemFails) return E_FAIL;
        _devices[index]->HandOut(device);
        return S_OK;
    }

  private:
    SystemSpec _spec;
    std::vector<std::unique_ptr<FakeDevice>> _devices;
};

class FakeEnumerator : public Counted<IMMDeviceEnumerator> {
  public:
    FakeEnumerator(Ledger& ledger, const SystemSpec& spec)
        : Counted(ledger), _spec(spec), _collection(ledger, spec) {}

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD states,
                                                 IMMDeviceCollection** devices) override {
        *devices = nullptr;
        // Only output devices in the active state are part of the walk.
        if (flow != eRender || states != DEVICE_STATE_ACTIVE) return E_INVALIDARG;
        if (_spec.endpointsFail) return E_FAIL;
        _collection.HandOut(devices);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return E_NOTIMPL;
    }

  private:
    SystemSpec _spec;
    FakeCollection _collection;
};

}  // namespace

// The fake tree of one system with its spec: the enumerator owns the collection, which owns the
// devices, which own everything below them.
struct FakeAudioSystem::Objects {
    // The enumerator and its subtree are built from the spec passed in. The spec member is
    // default-constructed here and filled by FakeAudioSystem's constructor.
    Objects(Ledger& ledger, const SystemSpec& spec) : enumerator(ledger, spec) {}
    SystemSpec spec;
    FakeEnumerator enumerator;
};

FakeAudioSystem::FakeAudioSystem(SystemSpec spec)
    : _objects(std::make_unique<Objects>(_ledger, spec)) {
    // The fakes already hold their own copies, so moving the argument afterwards is safe. The
    // moved value is what CreateEnumerator reads.
    _objects->spec = std::move(spec);
}

FakeAudioSystem::~FakeAudioSystem() = default;

HRESULT FakeAudioSystem::CreateEnumerator(IMMDeviceEnumerator** enumerator) {
    *enumerator = nullptr;
    if (FAILED(_objects->spec.createResult)) return _objects->spec.createResult;
    // A failing createResult is returned unchanged. createGivesNothing succeeds with a null
    // enumerator, and otherwise the one enumerator is handed out with a new reference.
    if (!_objects->spec.createGivesNothing) _objects->enumerator.HandOut(enumerator);
    return S_OK;
}

}  // namespace fakes
