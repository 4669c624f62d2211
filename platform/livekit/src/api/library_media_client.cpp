/*
 * Presents the media layer of a shared library that is opened only when first needed. One
 * MediaLibrary is shared by a room factory, a device list and a desktop capturer. It opens the
 * library once and runs its prepare step on a pooled worker, then makes the library's own
 * MediaClient on the thread that awaited it. Each proxy awaits MediaLibrary::client() on first
 * use, caches the real object it gets and forwards later calls to it. A failed open is kept as
 * text and becomes unavailableMediaClient() with that reason, so callers meet ordinary
 * LiveKitException failures.
 */
#include <QCoroFuture>
#include <QDebug>
#include <QFuture>
#include <QLibrary>
#include <QPromise>
#include <QThreadPool>
#include <mutex>
#include <optional>
#include <utility>

#include "livekit/errors.h"
#include "livekit/media_library.h"

namespace livekit {

namespace {

// The library, opened once on whichever thread first needs it, and the layer it makes, made
// once on the UI thread.
class MediaLibrary final : public std::enable_shared_from_this<MediaLibrary> {
  public:
    explicit MediaLibrary(QString path) : _path(std::move(path)) {}

    // Blocks while the library and its dependencies load: not on the UI thread.
    const MediaLibraryExports* open() {
        // call_once makes concurrent callers (the worker started by load() and the noise-filter
        // resolver) wait for a single attempt; later calls return the recorded _exports, which
        // stays null after a failure, with no retry.
        std::call_once(_opening, [this] {
            QLibrary library(_path);
            // Every symbol bound now, so a broken library fails here and not at a call.
            library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
            if (!library.load()) {
                _failure = library.errorString();
            } else if (auto entry = reinterpret_cast<MediaLibraryEntryFunction>(
                           library.resolve(mediaLibraryEntry));
                       !entry) {
                _failure = QStringLiteral("%1 has no entry point").arg(_path);
            } else if (const MediaLibraryExports* exports = entry();
                       !exports || exports->version != mediaLibraryVersion ||
                       !exports->makeClient) {
                _failure = QStringLiteral("%1 is of another version").arg(_path);
            } else {
                _exports = exports;
            }
            // Exactly one of the branches above has set _failure when _exports is still null.
            if (!_exports)
                qWarning().noquote() << QStringLiteral("Media library not loaded: ") + _failure;
        });
        return _exports;
    }

    bool hasClient() const { return _client.has_value(); }
    const MediaClient& loadedClient() const { return *_client; }

    // The layer, loading the library on a worker the first time.
    QCoro::Task<MediaClient> client() {
        // A copy: QCoro moves from a member handed to co_return as it stands.
        if (_client) co_return MediaClient(*_client);
        // Concurrent first callers all await the one future that load() keeps, so the worker opens
        // and prepares the library only once.
        QFuture<void> loaded = load();
        co_await loaded;
        // Checked again after the await: another caller that resumed first may already have made
        // the client, and makeClient must run only once.
        if (!_client) {
            if (_exports)
                _client = _exports->makeClient();
            else
                _client = unavailableMediaClient(
                    QStringLiteral("The media library could not be loaded, voice channels "
                                   "cannot be joined: ") +
                    _failure);
        }
        co_return MediaClient(*_client);
    }

    // Opens the library on a worker, once; the first use's set-up (GStreamer's registry) is
    // done there too, not later on the thread that joins.
    QFuture<void> load() {
        // _loaded is set before the worker starts, so a second call returns the same future
        // instead of starting another worker.
        if (!_loaded) {
            // The worker holds a shared pointer, so this object outlives the task even if every
            // proxy that held it is gone.
            auto keep = shared_from_this();
            auto promise = std::make_shared<QPromise<void>>();
            _loaded = promise->future();
            promise->start();
            QThreadPool::globalInstance()->start([promise, keep] {
                if (const MediaLibraryExports* exports = keep->open(); exports && exports->prepare)
                    exports->prepare();
                // The future finishes even when open() failed; client() then reads _exports to
                // choose the real or the unavailable layer.
                promise->finish();
            });
        }
        return *_loaded;
    }

    // Used by the noise-filter resolver: opens the library on the calling thread and blocks
    // meanwhile. Null when loading failed or the library offers no filter.
    NoiseFilterProcessor::Factory noiseFilter() {
        const MediaLibraryExports* exports = open();
        return exports && exports->noiseFilter ? exports->noiseFilter() : nullptr;
    }

  private:
    QString _path;
    std::once_flag _opening;
    const MediaLibraryExports* _exports = nullptr;
    QString _failure;
    std::optional<QFuture<void>> _loaded;
    std::optional<MediaClient> _client;
};

// A room made before the library was loaded: the real one is made when it first connects.
class LibraryRoom final : public Room {
  public:
    LibraryRoom(std::shared_ptr<MediaLibrary> library, RoomOptions options)
        : _library(std::move(library)), _options(std::move(options)) {}

    // A join goes through _realRoom(), so it waits for the library; a failed load surfaces as the
    // unavailable client's own connect failure.
    QCoro::Task<void> connect(QString url, QString token) override {
        auto room = co_await _realRoom();
        co_await room->connect(std::move(url), std::move(token));
    }
    QCoro::Task<void> disconnect() override {
        // Leaving before a real room exists only marks _ended, so a _realRoom() still waiting on
        // the library throws instead of creating a room nobody will use.
        if (!_room) {
            _ended = true;
            co_return;
        }
        auto room = _room;
        co_await room->disconnect();
    }
    QCoro::Task<void> dispose() override {
        if (!_room) {
            _ended = true;
            co_return;
        }
        auto room = _room;
        co_await room->dispose();
    }
    ConnectionState connectionState() const override {
        return _room ? _room->connectionState() : ConnectionState::Disconnected;
    }
    std::shared_ptr<LocalParticipant> localParticipant() const override {
        return _room ? _room->localParticipant() : nullptr;
    }
    QList<std::shared_ptr<RemoteParticipant>> remoteParticipants() const override {
        return _room ? _room->remoteParticipants() : QList<std::shared_ptr<RemoteParticipant>>{};
    }
    // Before the room connects there is nothing to hear.
    std::shared_ptr<RoomListener> createListener() override {
        return _room ? _room->createListener() : std::make_shared<RoomListener>();
    }
    // With no real room yet nothing holds playback back, so it counts as allowed.
    bool canPlaybackAudio() const override { return !_room || _room->canPlaybackAudio(); }
    QCoro::Task<void> startAudio() override {
        auto room = co_await _realRoom();
        co_await room->startAudio();
    }
    QCoro::Task<void> setAudioInputDevice(MediaDevice device) override {
        auto room = co_await _realRoom();
        co_await room->setAudioInputDevice(std::move(device));
    }
    QCoro::Task<void> setAudioOutputDevice(MediaDevice device) override {
        auto room = co_await _realRoom();
        co_await room->setAudioOutputDevice(std::move(device));
    }
    qint64 signalRttMs() const override { return _room ? _room->signalRttMs() : 0; }

  private:
    QCoro::Task<std::shared_ptr<Room>> _realRoom() {
        if (!_room) {
            auto library = _library;
            MediaClient client = co_await library->client();
            // A disconnect() or dispose() that ran during the await wins: no room is created and
            // the waiting call fails with LiveKitException.
            if (_ended)
                throw LiveKitException(
                    QStringLiteral("The room was left before the media library was loaded"));
            // Checked again, since another call awaiting the same load may have created the room
            // first; the options kept at construction are passed unchanged.
            if (!_room) _room = client.roomFactory->create(_options);
        }
        co_return std::shared_ptr<Room>(_room);  // a copy, as above
    }

    std::shared_ptr<MediaLibrary> _library;
    RoomOptions _options;
    std::shared_ptr<Room> _room;
    bool _ended = false;
};

class LibraryRoomFactory final : public RoomFactory {
  public:
    explicit LibraryRoomFactory(std::shared_ptr<MediaLibrary> library)
        : _library(std::move(library)) {}
    std::shared_ptr<Room> create(RoomOptions options) override {
        // Once the library's client exists, rooms come straight from its factory with no proxy;
        // before that a LibraryRoom defers creation to its first connect.
        if (_library->hasClient()) return _library->loadedClient().roomFactory->create(options);
        return std::make_shared<LibraryRoom>(_library, std::move(options));
    }

  private:
    std::shared_ptr<MediaLibrary> _library;
};

class LibraryMediaDevices final : public MediaDevices {
  public:
    explicit LibraryMediaDevices(std::shared_ptr<MediaLibrary> library)
        : _library(std::move(library)) {}

    QCoro::Task<QList<MediaDevice>> audioInputs() override {
        auto devices = co_await _real();
        co_return co_await devices->audioInputs();
    }
    QCoro::Task<QList<MediaDevice>> audioOutputs() override {
        auto devices = co_await _real();
        co_return co_await devices->audioOutputs();
    }
    QCoro::Task<QList<MediaDevice>> videoInputs() override {
        auto devices = co_await _real();
        co_return co_await devices->videoInputs();
    }
    QCoro::Task<void> selectAudioInput(MediaDevice device) override {
        auto devices = co_await _real();
        co_await devices->selectAudioInput(std::move(device));
    }
    QCoro::Task<void> selectAudioOutput(MediaDevice device) override {
        auto devices = co_await _real();
        co_await devices->selectAudioOutput(std::move(device));
    }
    std::optional<QString> systemDefault(const QString& kind) override {
        // Synchronous, so it cannot wait for loading: before the first awaited call has loaded the
        // real devices it answers nullopt.
        return _devices ? _devices->systemDefault(kind) : std::nullopt;
    }

  private:
    QCoro::Task<std::shared_ptr<MediaDevices>> _real() {
        if (!_devices) {
            auto library = _library;
            MediaClient client = co_await library->client();
            // Checked again after the await so two first callers do not connect the signal twice.
            if (!_devices) {
                _devices = client.mediaDevices;
                // Re-emits the real device-list changes from this object, so listeners connected
                // before loading still receive them.
                QObject::connect(_devices.get(), &MediaDevices::deviceListChanged, this,
                                 &MediaDevices::deviceListChanged);
            }
        }
        co_return std::shared_ptr<MediaDevices>(_devices);  // a copy, as above
    }

    std::shared_ptr<MediaLibrary> _library;
    std::shared_ptr<MediaDevices> _devices;
};

class LibraryDesktopCapturer final : public DesktopCapturer {
  public:
    explicit LibraryDesktopCapturer(std::shared_ptr<MediaLibrary> library)
        : _library(std::move(library)) {}

    QCoro::Task<QList<DesktopSource>> getSources(QList<SourceType> types,
                                                 QSize thumbnailSize) override {
        if (!_capturer) {
            auto library = _library;
            MediaClient client = co_await library->client();
            // Checked again after the await so forwarding is set up only once.
            if (!_capturer) {
                _capturer = client.desktopCapturer;
                // The capturer reads thumbnails only while this one is listened to.
                _capturer->setForwardedBy(this);
                QObject::connect(_capturer.get(), &DesktopCapturer::thumbnailChanged, this,
                                 &DesktopCapturer::thumbnailChanged);
            }
        }
        // Held in a local so the capturer stays alive across the await.
        auto capturer = _capturer;
        co_return co_await capturer->getSources(std::move(types), thumbnailSize);
    }
    bool excludesCallAudioFromCapture() const override {
        // False until getSources() has loaded the real capturer.
        return _capturer && _capturer->excludesCallAudioFromCapture();
    }

  private:
    std::shared_ptr<MediaLibrary> _library;
    std::shared_ptr<DesktopCapturer> _capturer;
};

}  // namespace

MediaClient libraryMediaClient(QString path) {
    auto library = std::make_shared<MediaLibrary>(std::move(path));
    // The resolver runs only when noise-filter support is first asked about, and it shares this
    // MediaLibrary, so a library already opened by load() is not opened again.
    NoiseFilterProcessor::setFactoryResolver([library] { return library->noiseFilter(); });
    return MediaClient{std::make_shared<LibraryRoomFactory>(library),
                       std::make_shared<LibraryMediaDevices>(library),
                       std::make_shared<LibraryDesktopCapturer>(library), [library] {
                           // The future is dropped: prepare only starts the worker and returns at
                           // once.
                           library->load();
                       }};
}

}  // namespace livekit
