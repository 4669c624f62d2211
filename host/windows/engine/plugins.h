#pragma once

#include "plugin_registrar.h"

// The eight native plug-ins the host registers. Here they stand in for the real plug-in
// libraries: each reports itself to the engine, so the order of registration is visible.
namespace dunap::standin {

void AudioPlaybackPluginRegisterWithRegistrar(PluginRegistrar* registrar);
void ConnectivityPluginRegisterWithRegistrar(PluginRegistrar* registrar);
void FileSelectorPluginRegisterWithRegistrar(PluginRegistrar* registrar);
void WebRtcPluginRegisterWithRegistrar(PluginRegistrar* registrar);
void MediaRoomPluginRegisterWithRegistrar(PluginRegistrar* registrar);
void ScreenInfoPluginRegisterWithRegistrar(PluginRegistrar* registrar);
void UrlLauncherPluginRegisterWithRegistrar(PluginRegistrar* registrar);
void WindowManagerPluginRegisterWithRegistrar(PluginRegistrar* registrar);

}  // namespace dunap::standin
