/*
 * Eight registration functions share one body: each calls AttachPlugin on the registrar's engine
 * with the registrar's name. The engine's attachedPlugins list therefore records the order in
 * which the host called them. None of them sets message handlers or window hooks.
 */
#include "plugins.h"

namespace dunap::standin {

void AudioPlaybackPluginRegisterWithRegistrar(PluginRegistrar* registrar) {
    // The recorded name is whatever name the host passed to GetRegistrarForPlugin for this
    // registrar.
    registrar->engine()->AttachPlugin(registrar->name());
}
void ConnectivityPluginRegisterWithRegistrar(PluginRegistrar* registrar) {
    registrar->engine()->AttachPlugin(registrar->name());
}
void FileSelectorPluginRegisterWithRegistrar(PluginRegistrar* registrar) {
    registrar->engine()->AttachPlugin(registrar->name());
}
void WebRtcPluginRegisterWithRegistrar(PluginRegistrar* registrar) {
    registrar->engine()->AttachPlugin(registrar->name());
}
void MediaRoomPluginRegisterWithRegistrar(PluginRegistrar* registrar) {
    registrar->engine()->AttachPlugin(registrar->name());
}
void ScreenInfoPluginRegisterWithRegistrar(PluginRegistrar* registrar) {
    registrar->engine()->AttachPlugin(registrar->name());
}
void UrlLauncherPluginRegisterWithRegistrar(PluginRegistrar* registrar) {
    registrar->engine()->AttachPlugin(registrar->name());
}
void WindowManagerPluginRegisterWithRegistrar(PluginRegistrar* registrar) {
    registrar->engine()->AttachPlugin(registrar->name());
}

}  // namespace dunap::standin
