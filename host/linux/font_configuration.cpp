#include "font_configuration.h"

#include <dlfcn.h>

namespace dunap::host {

namespace {

// The icon font's package installs it three times: plain TrueType, WOFF and WOFF2. Offered all
// three, Qt took the WOFF2 and decompressed it at every start (a tenth of the UI thread's way
// to the sign-in page); this process's configuration leaves the compressed copies out, so the
// TrueType file, the same font, is the one used.
constexpr char fontConfiguration[] =
    "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">"
    "<fontconfig><selectfont><rejectfont>"
    "<glob>/usr/share/fonts/woff/material-design-icons-iconfont/*</glob>"
    "</rejectfont></selectfont></fontconfig>";

}  // namespace

std::thread warmFontConfiguration() {
    using InitFn = int (*)();
    using LoadConfigFn = void* (*)();
    using ParseFn = int (*)(void*, const unsigned char*, int);
    using ConfigFn = int (*)(void*);
    auto init = reinterpret_cast<InitFn>(dlsym(RTLD_DEFAULT, "FcInit"));
    if (!init) return {};
    auto loadConfig = reinterpret_cast<LoadConfigFn>(dlsym(RTLD_DEFAULT, "FcInitLoadConfig"));
    auto parse = reinterpret_cast<ParseFn>(dlsym(RTLD_DEFAULT, "FcConfigParseAndLoadFromMemory"));
    auto build = reinterpret_cast<ConfigFn>(dlsym(RTLD_DEFAULT, "FcConfigBuildFonts"));
    auto setCurrent = reinterpret_cast<ConfigFn>(dlsym(RTLD_DEFAULT, "FcConfigSetCurrent"));
    using DestroyFn = void (*)(void*);
    auto destroy = reinterpret_cast<DestroyFn>(dlsym(RTLD_DEFAULT, "FcConfigDestroy"));
    return std::thread([=] {
        if (loadConfig && parse && build && setCurrent && destroy) {
            // The system's configuration, the rejection added before the fonts are listed.
            void* config = loadConfig();
            const bool current =
                config &&
                parse(config, reinterpret_cast<const unsigned char*>(fontConfiguration), 1) &&
                build(config) && setCurrent(config);
            // Made current, it is referenced there; ours goes (FcFini at the toolkit's end
            // asserts that no other reference is left).
            if (config) destroy(config);
            if (current) return;
        }
        init();
    });
}

}  // namespace dunap::host
