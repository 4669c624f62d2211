/*
 * Bridges voice audio to the platform. Remote track volumes are scaled into a gain before they are
 * set. The Windows ducking opt-out is sent over a method channel and its reply is awaited. Any
 * failure, from a missing messenger to an error reply, becomes a logged message rather than an
 * error for the caller.
 */
#include "features/voice/services/voice_audio_platform_service.h"

#include <QDebug>
#include <algorithm>
#include <optional>

#include "core/utils/async_event.h"
#include "core/utils/attempt.h"
#include "core/utils/errors.h"
#include "dunap/engine/method_channel.h"

using dunap::engine::EncodableValue;
using dunap::engine::MethodResponse;

// Scales the volume by 1.6 and clamps it to 0..4: 1.0 gives 1.6, 2.0 gives 3.2, 3.0 is capped at
// 4.0, and a negative volume gives 0.
double remoteAudioGain(double volume) {
    return std::clamp(volume * 1.6, 0.0, 4.0);
}

QCoro::Task<void> setPlatformRemoteAudioTrackVolume(
    std::shared_ptr<livekit::RemoteAudioTrack> track, double volume) {
    const auto set = co_await attempt(track->setVolume(remoteAudioGain(volume)));
    if (!set)
        qDebug().noquote() << QStringLiteral(
                                  "VoiceAudioPlatformService.setRemoteAudioTrackVolume error: ") +
                                  set.error();
}

namespace {

// Shared by the coroutine and the reply callback, so the stored reply outlives whichever side
// finishes first; answered wakes the coroutine once the response is set.
struct PendingReply {
    std::optional<MethodResponse> response;
    AsyncEvent answered;
};

constexpr const char* audioChannel = "dunap/windows_audio";

}  // namespace

QCoro::Task<void> optOutPlatformWindowsDucking(dunap::engine::BinaryMessenger* messenger) {
    QString failure;
    // With no messenger, the same text is logged as for an unimplemented method, so both cases
    // read alike.
    if (!messenger) {
        failure =
            QStringLiteral(
                "MissingPluginException(No implementation found for method optOutDucking on channel %1)")
                .arg(QString::fromLatin1(audioChannel));
    } else {
        auto pending = std::make_shared<PendingReply>();
        dunap::engine::MethodChannel channel(messenger, audioChannel);
        channel.invokeMethod("optOutDucking", EncodableValue(),
                             [pending](const MethodResponse& response) {
                                 pending->response = response;
                                 pending->answered.set();
                             });
        co_await pending->answered;
        // The callback stores the response before it signals, so it is filled once the await
        // returns.
        const MethodResponse& response = *pending->response;
        if (response.isNotImplemented())
            failure =
                QStringLiteral(
                    "MissingPluginException(No implementation found for method optOutDucking on channel %1)")
                    .arg(QString::fromLatin1(audioChannel));
        else if (!response.isSuccess())
            failure = QStringLiteral("PlatformException(%1, %2)")
                          .arg(QString::fromStdString(response.errorCode),
                               QString::fromStdString(response.errorMessage));
    }
    if (!failure.isEmpty())
        qDebug().noquote() << QStringLiteral(
                                  "VoiceAudioPlatformService.optOutWindowsDucking error: ") +
                                  failure;
}
