#pragma once

#include <windows.h>

#include <functional>

struct IMMDeviceEnumerator;

// Makes the device enumerator the walk starts from; the real one asks COM for it.
using DeviceEnumeratorFactory = std::function<HRESULT(IMMDeviceEnumerator** enumerator)>;

// Opts every current audio session of this process, on every active output device, out of
// Windows' automatic ducking. True when at least one session accepted. Every COM object it
// obtains is released before it returns; failures skip the device or session (or end the
// walk with false when the device list itself cannot be had).
bool OptOutDucking();
bool OptOutDucking(const DeviceEnumeratorFactory& createEnumerator);
