#pragma once

namespace dunap::engine {
class BinaryMessenger;
}

// The application's end of the host's channels ("dunap/windows_hotkeys",
// "dunap/windows_audio"), as the host handed it to the entry point. Absent when the host
// gave none (tests, or before start-up); method channels built on it then send nothing.
namespace HostMessenger {
dunap::engine::BinaryMessenger* messenger();
void setMessenger(dunap::engine::BinaryMessenger* messenger);
}  // namespace HostMessenger
