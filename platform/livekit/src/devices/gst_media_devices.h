#pragma once

#include <gst/gst.h>

#include <QFuture>
#include <QMutex>
#include <memory>
#include <optional>

#include "livekit/media_devices.h"
#include "media/gst_support.h"

namespace livekit {

// The process-wide device choice: MediaDevices writes it, the room factory reads it for every
// new room that was not given a device of its own.
struct DeviceChoice {
    std::optional<QString> audioInput;
    std::optional<QString> audioOutput;
};

// The machine's devices through GStreamer's device monitor (PulseAudio or PipeWire sources and
// sinks, V4L2 cameras). The monitor starts on first use; its changes reach the UI thread queued.
class GstMediaDevices final : public MediaDevices {
    Q_OBJECT
  public:
    explicit GstMediaDevices(std::shared_ptr<DeviceChoice> choice, QObject* parent = nullptr);
    ~GstMediaDevices() override;

    QCoro::Task<QList<livekit::MediaDevice>> audioInputs() override;
    QCoro::Task<QList<livekit::MediaDevice>> audioOutputs() override;
    QCoro::Task<QList<livekit::MediaDevice>> videoInputs() override;
    QCoro::Task<void> selectAudioInput(livekit::MediaDevice device) override;
    QCoro::Task<void> selectAudioOutput(livekit::MediaDevice device) override;
    std::optional<QString> systemDefault(const QString& kind) override;

  private:
    QList<MediaDevice> all();
    QCoro::Task<QList<MediaDevice>> ofKind(QString kind);
    void start();
    struct StartedMonitor {
        GstDeviceMonitor* monitor = nullptr;
        bool started = false;
    };
    // The start on a media worker: GStreamer's set-up and the device providers' (the sound
    // server's connection) take too long for the UI thread.
    QCoro::Task<void> startOffUiThread();
    void adopt(GstDeviceMonitor* monitor, bool started);
    static void discard(StartedMonitor made);

    std::shared_ptr<DeviceChoice> _choice;
    std::shared_ptr<UiPoster> _poster;
    GstDeviceMonitor* _monitor = nullptr;
    bool _started = false;
    std::optional<QFuture<StartedMonitor>> _starting;
};

}  // namespace livekit
