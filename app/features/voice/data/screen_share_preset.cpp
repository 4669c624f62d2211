/*
 * Maps each screen-share preset to a size, a frame rate and an encoding value for the media layer,
 * and wraps them into capture options. It also gives each preset a string name.
 */
#include "features/voice/data/screen_share_preset.h"

namespace ScreenSharePresets {

livekit::VideoParameters toVideoParameters(ScreenSharePreset preset) {
    switch (preset) {
        case ScreenSharePreset::preset480p30:
            return {{854, 480}, {30, 1'000'000}};
        case ScreenSharePreset::preset720p30:
            return {{1280, 720}, {30, 2'200'000}};
        case ScreenSharePreset::preset1080p30:
            return {{1920, 1080}, {30, 4'500'000}};
        case ScreenSharePreset::preset1080p60:
            // Breaks out to the shared return after the switch, which also covers any value
            // outside the enum: 1920x1080 with 60 and 5'500'000.
            break;
        case ScreenSharePreset::source:
            return {{3840, 2160}, {60, 8'000'000}};
    }
    return {{1920, 1080}, {60, 5'500'000}};
}

livekit::ScreenShareCaptureOptions toCaptureOptions(ScreenSharePreset preset, bool captureAudio,
                                                    std::optional<QString> sourceId) {
    livekit::ScreenShareCaptureOptions options;
    options.params = toVideoParameters(preset);
    options.sourceId = std::move(sourceId);
    // The capture frame-rate cap is copied from the chosen encoding, so source yields 60.0 and
    // preset720p30 yields 30.0.
    options.maxFrameRate = double(options.params.encoding.maxFramerate);
    options.captureScreenAudio = captureAudio;
    // Both surface flags are fixed off for every preset; only the parameters, the source id and
    // the audio flag vary.
    options.preferCurrentTab = false;
    options.selfBrowserSurface = false;
    return options;
}

QString toString(ScreenSharePreset preset) {
    switch (preset) {
        case ScreenSharePreset::preset480p30:
            return QStringLiteral("ScreenSharePreset.preset480p30");
        case ScreenSharePreset::preset720p30:
            return QStringLiteral("ScreenSharePreset.preset720p30");
        case ScreenSharePreset::preset1080p30:
            return QStringLiteral("ScreenSharePreset.preset1080p30");
        case ScreenSharePreset::preset1080p60:
            // Same pattern as above: preset1080p60 and any unlisted value get the name returned
            // after the switch.
            break;
        case ScreenSharePreset::source:
            return QStringLiteral("ScreenSharePreset.source");
    }
    return QStringLiteral("ScreenSharePreset.preset1080p60");
}

}  // namespace ScreenSharePresets
