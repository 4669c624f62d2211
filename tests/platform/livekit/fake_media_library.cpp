// A media library for the loader's tests: scripted rooms, devices and screens behind the same
// entry point as the real one. Built as a good library, one of another version and one without
// the entry point.
#include <QThread>
#include <atomic>

#include "livekit/livekit.h"
#include "livekit/media_library.h"

namespace {

// A function-local static, so the log is made on its first use. Entries pile up in call order for
// as long as the library stays loaded. Tests read the log through fake_media_log.
QStringList& fakeLibraryLog() {
    static QStringList log;
    return log;
}

// Which thread loaded the library: the loader must not do it on the UI thread.
Qt::HANDLE fakeLibraryLoadThread = QThread::currentThreadId();

// Logs connect, disconnect and input-device changes. It reports Connected only between connect and
// disconnect. It has no local or remote participants, and audio playback is never possible.
class FakeLibraryRoom final : public livekit::Room {
  public:
    QCoro::Task<void> connect(QString url, QString token) override {
        fakeLibraryLog().append(QStringLiteral("connect %1 %2").arg(url, token));
        _connected = true;
        co_return;
    }
    QCoro::Task<void> disconnect() override {
        fakeLibraryLog().append(QStringLiteral("disconnect"));
        _connected = false;
        co_return;
    }
    QCoro::Task<void> dispose() override { co_return; }
    livekit::ConnectionState connectionState() const override {
        return _connected ? livekit::ConnectionState::Connected
                          : livekit::ConnectionState::Disconnected;
    }
    std::shared_ptr<livekit::LocalParticipant> localParticipant() const override { return nullptr; }
    QList<std::shared_ptr<livekit::RemoteParticipant>> remoteParticipants() const override {
        return {};
    }
    std::shared_ptr<livekit::RoomListener> createListener() override {
        return std::make_shared<livekit::RoomListener>();
    }
    bool canPlaybackAudio() const override { return false; }
    QCoro::Task<void> startAudio() override { co_return; }
    QCoro::Task<void> setAudioInputDevice(livekit::MediaDevice device) override {
        fakeLibraryLog().append(QStringLiteral("room input ") + device.deviceId);
        co_return;
    }
    QCoro::Task<void> setAudioOutputDevice(livekit::MediaDevice) override { co_return; }
    qint64 signalRttMs() const override { return 42; }

  private:
    bool _connected = false;
};

class FakeLibraryRoomFactory final : public livekit::RoomFactory {
  public:
    std::shared_ptr<livekit::Room> create(livekit::RoomOptions options) override {
        // Logs the requested capture device id, or an empty one when the options carry none:
        // "create mic-1", or just "create ".
        fakeLibraryLog().append(QStringLiteral("create ") +
                                options.defaultAudioCaptureOptions.deviceId.value_or(QString()));
        return std::make_shared<FakeLibraryRoom>();
    }
};

class FakeLibraryDevices final : public livekit::MediaDevices {
  public:
    // Offers a single microphone, "mic-1". The output and camera lists are empty.
    QCoro::Task<QList<livekit::MediaDevice>> audioInputs() override {
        co_return QList<livekit::MediaDevice>{{QStringLiteral("mic-1"),
                                               QStringLiteral("Fake microphone"),
                                               QStringLiteral("audioinput"), QString()}};
    }
    QCoro::Task<QList<livekit::MediaDevice>> audioOutputs() override { co_return {}; }
    QCoro::Task<QList<livekit::MediaDevice>> videoInputs() override { co_return {}; }
    QCoro::Task<void> selectAudioInput(livekit::MediaDevice device) override {
        fakeLibraryLog().append(QStringLiteral("select input ") + device.deviceId);
        co_return;
    }
    QCoro::Task<void> selectAudioOutput(livekit::MediaDevice) override { co_return; }
    // Never empty: for the kind "audioinput" the default is "audioinput-default".
    std::optional<QString> systemDefault(const QString& kind) override {
        return kind + QStringLiteral("-default");
    }
};

class FakeLibraryCapturer final : public livekit::DesktopCapturer {
  public:
    // Ignores the requested source types and thumbnail size, and always offers the one source
    // "screen-1".
    QCoro::Task<QList<livekit::DesktopSource>> getSources(QList<livekit::SourceType>,
                                                          QSize) override {
        livekit::DesktopSource source;
        source.id = QStringLiteral("screen-1");
        co_return QList<livekit::DesktopSource>{source};
    }
    bool excludesCallAudioFromCapture() const override { return true; }
    // Gives the exported fake_media_thumbnails_watched a way to read thumbnailsWatched.
    bool watched() const { return thumbnailsWatched(); }
};

// Static slots hold the most recently made devices and capturer, so the exports can hand out raw
// pointers to them. They stay null until fakeLibraryClient first runs.
std::shared_ptr<livekit::MediaDevices>& fakeLibraryDevices() {
    static std::shared_ptr<livekit::MediaDevices> devices;
    return devices;
}

std::shared_ptr<FakeLibraryCapturer>& fakeLibraryCapturer() {
    static std::shared_ptr<FakeLibraryCapturer> capturer;
    return capturer;
}

// Each call makes a new devices object and a new capturer, replacing those in the slots. The
// returned client shares ownership with the slots, so fake_media_devices and fake_media_capturer
// report the objects of the latest client.
livekit::MediaClient fakeLibraryClient() {
    fakeLibraryLog().append(QStringLiteral("client"));
    fakeLibraryDevices() = std::make_shared<FakeLibraryDevices>();
    fakeLibraryCapturer() = std::make_shared<FakeLibraryCapturer>();
    return {std::make_shared<FakeLibraryRoomFactory>(), fakeLibraryDevices(),
            fakeLibraryCapturer()};
}

class FakeLibraryFilter final : public livekit::NoiseFilterProcessor {
  public:
    QCoro::Task<void> setBypass(bool) override { co_return; }
    bool isBypassed() const override { return false; }
    QCoro::Task<void> dispose() override { co_return; }
};

// Returns a factory. Each call of it makes a new filter that never reports itself bypassed.
livekit::NoiseFilterProcessor::Factory fakeLibraryNoiseFilter() {
    return [] {
        return std::make_shared<FakeLibraryFilter>();
    };
}

// How often the layer's first-use set-up ran, and on which thread it last did.
std::atomic<int> fakeLibraryPrepared{0};
std::atomic<Qt::HANDLE> fakeLibraryPrepareThread{nullptr};

// The thread is stored before the count goes up. A reader that sees the new count therefore reads
// this thread or a later one.
void fakeLibraryPrepare() {
    fakeLibraryPrepareThread = QThread::currentThreadId();
    ++fakeLibraryPrepared;
}

}  // namespace

// C linkage and default visibility keep the exported names unmangled and visible by name, even
// when the rest of the library is hidden.
#define FAKE_MEDIA_EXPORT extern "C" __attribute__((visibility("default")))

// The library without an entry point has it under another name.
#ifdef FAKE_MEDIA_NO_ENTRY
#define FAKE_MEDIA_ENTRY fake_media_misnamed_entry
// In this build the version is the current livekit::mediaLibraryVersion. In the other branch this
// file does not define FAKE_MEDIA_VERSION.
#define FAKE_MEDIA_VERSION livekit::mediaLibraryVersion
#else
// Under this name the loader finds the entry point. The misnamed build above lacks it.
#define FAKE_MEDIA_ENTRY dunap_media_library
#endif

// The exports table is built once on the first call, so every call returns the same address. It
// points at this library's client, noise-filter and first-use set-up functions.
FAKE_MEDIA_EXPORT const livekit::MediaLibraryExports* FAKE_MEDIA_ENTRY() {
    static const livekit::MediaLibraryExports exports{FAKE_MEDIA_VERSION, &fakeLibraryClient,
                                                      &fakeLibraryNoiseFilter, &fakeLibraryPrepare};
    return &exports;
}

FAKE_MEDIA_EXPORT QStringList* fake_media_log() {
    return &fakeLibraryLog();
}
FAKE_MEDIA_EXPORT Qt::HANDLE fake_media_load_thread() {
    return fakeLibraryLoadThread;
}
FAKE_MEDIA_EXPORT int fake_media_prepared() {
    return fakeLibraryPrepared;
}
FAKE_MEDIA_EXPORT Qt::HANDLE fake_media_prepare_thread() {
    return fakeLibraryPrepareThread;
}
FAKE_MEDIA_EXPORT livekit::MediaDevices* fake_media_devices() {
    return fakeLibraryDevices().get();
}
FAKE_MEDIA_EXPORT livekit::DesktopCapturer* fake_media_capturer() {
    return fakeLibraryCapturer().get();
}
// Whether the capturer's thumbnails are listened to.
FAKE_MEDIA_EXPORT bool fake_media_thumbnails_watched() {
    // False before the first fakeLibraryClient call, while no capturer exists.
    return fakeLibraryCapturer() && fakeLibraryCapturer()->watched();
}
