#include "devices/gst_media_devices.h"

#include <QPointer>

#include "devices/device_list.h"
#include "livekit/errors.h"
#include "signal/livekit_log.h"

namespace livekit {

namespace {

QString stringProperty(GObject* object, const char* name) {
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(object), name)) return QString();
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    QString text = QString::fromUtf8(value ? value : "");
    g_free(value);
    return text;
}

QString structureString(const GstStructure* structure, const char* field) {
    const gchar* value = structure ? gst_structure_get_string(structure, field) : nullptr;
    return QString::fromUtf8(value ? value : "");
}

DeviceEntry entryOf(GstDevice* device) {
    DeviceEntry entry;
    gchar* klass = gst_device_get_device_class(device);
    entry.deviceClass = QString::fromUtf8(klass ? klass : "");
    g_free(klass);
    gchar* name = gst_device_get_display_name(device);
    entry.label = QString::fromUtf8(name ? name : "");
    g_free(name);
    GstStructure* properties = gst_device_get_properties(device);
    entry.soundClass = structureString(properties, "device.class");
    entry.group = structureString(properties, "device.bus_path");
    for (const char* field : {"device.profile.description", "device.product.name", "alsa.card_name",
                              "api.alsa.card.name"}) {
        entry.detail = structureString(properties, field);
        if (!entry.detail.isEmpty()) break;
    }
    // PulseAudio and ALSA devices know the name their elements take; cameras their node.
    entry.id = stringProperty(G_OBJECT(device), "internal-name");
    if (entry.id.isEmpty()) entry.id = structureString(properties, "device.path");
    if (entry.id.isEmpty()) entry.id = structureString(properties, "node.name");
    if (properties) gst_structure_free(properties);
    return entry;
}

}  // namespace

GstMediaDevices::GstMediaDevices(std::shared_ptr<DeviceChoice> choice, QObject* parent)
    : MediaDevices(parent), _choice(std::move(choice)), _poster(std::make_shared<UiPoster>(this)) {}

GstMediaDevices::~GstMediaDevices() {
    _poster->detach();
    if (!_monitor) return;
    GstBus* bus = gst_device_monitor_get_bus(_monitor);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    if (_started) gst_device_monitor_stop(_monitor);
    gst_object_unref(_monitor);
}

namespace {

// A monitor of the sources, sinks and cameras; not started.
GstDeviceMonitor* newMonitor() {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    return monitor;
}

}  // namespace

void GstMediaDevices::start() {
    if (_monitor) return;
    QString error;
    if (!ensureGStreamer(&error)) throw LiveKitException(error);
    GstDeviceMonitor* monitor = newMonitor();
    adopt(monitor, gst_device_monitor_start(monitor));
}

// Takes a monitor made (and perhaps started) on a worker or here; its changes reach the UI
// thread from then on.
void GstMediaDevices::adopt(GstDeviceMonitor* monitor, bool started) {
    _monitor = monitor;
    _started = started;
    GstBus* bus = gst_device_monitor_get_bus(_monitor);
    // The providers post from their own threads; the list is read again on the UI thread, and
    // only while this object lives (the poster drops work for a dead owner).
    struct Hook {
        std::shared_ptr<UiPoster> poster;
        GstMediaDevices* devices;
    };
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) {
            const auto type = GST_MESSAGE_TYPE(message);
            if (type == GST_MESSAGE_DEVICE_ADDED || type == GST_MESSAGE_DEVICE_REMOVED ||
                type == GST_MESSAGE_DEVICE_CHANGED) {
                auto* hook = static_cast<Hook*>(data);
                GstMediaDevices* devices = hook->devices;
                hook->poster->post([devices] { emit devices->deviceListChanged(devices->all()); });
            }
            gst_message_unref(message);  // dropped messages belong to the handler
            return GST_BUS_DROP;
        },
        new Hook{_poster, this}, [](gpointer data) { delete static_cast<Hook*>(data); });
    // What the start posted before the handler was there: only the first listing, read anyway.
    gst_bus_set_flushing(bus, TRUE);
    gst_bus_set_flushing(bus, FALSE);
    gst_object_unref(bus);
    if (!_started) qCDebug(lcLiveKit) << "the device monitor did not start; no devices are listed";
}

namespace {

// PulseAudio's provider marks the server's default source and sink.
bool isDefaultDevice(GstDevice* device) {
    gboolean flag = FALSE;
    GstStructure* properties = gst_device_get_properties(device);
    if (properties) {
        gst_structure_get_boolean(properties, "is-default", &flag);
        gst_structure_free(properties);
    }
    if (!flag && g_object_class_find_property(G_OBJECT_GET_CLASS(device), "is-default"))
        g_object_get(device, "is-default", &flag, nullptr);
    return flag;
}

}  // namespace

QList<MediaDevice> GstMediaDevices::all() {
    start();
    QList<DeviceEntry> entries;
    // What the microphone records is listed, a monitor too: the server's default source (what
    // it records when nothing is chosen) and the chosen one.
    QSet<QString> inUse;
    if (_choice->audioInput) inUse.insert(*_choice->audioInput);
    GList* devices = _started ? gst_device_monitor_get_devices(_monitor) : nullptr;
    for (GList* item = devices; item; item = item->next) {
        entries.append(entryOf(GST_DEVICE(item->data)));
        if (isDefaultDevice(GST_DEVICE(item->data))) inUse.insert(entries.last().id);
    }
    g_list_free_full(devices, gst_object_unref);
    return mediaDevicesFrom(entries, inUse);
}

std::optional<QString> GstMediaDevices::systemDefault(const QString& kind) {
    start();
    std::optional<QString> found;
    GList* devices = _started ? gst_device_monitor_get_devices(_monitor) : nullptr;
    for (GList* item = devices; item && !found; item = item->next) {
        GstDevice* device = GST_DEVICE(item->data);
        if (!isDefaultDevice(device)) continue;
        const DeviceEntry entry = entryOf(device);
        for (const MediaDevice& listed : mediaDevicesFrom({entry}, {entry.id}))
            if (listed.kind == kind) found = listed.deviceId;
    }
    g_list_free_full(devices, gst_object_unref);
    return found;
}

QCoro::Task<void> GstMediaDevices::startOffUiThread() {
    if (_monitor) co_return;
    QPointer<GstMediaDevices> self(this);
    // GStreamer's set-up and the monitor's start (the device providers, the sound server's
    // connection) take too long for the UI thread: both run on a media worker, once.
    if (!_starting) {
        _starting = offUiThread<StartedMonitor>([] {
            StartedMonitor made;
            if (!ensureGStreamer()) return made;
            made.monitor = newMonitor();
            made.started = gst_device_monitor_start(made.monitor);
            return made;
        });
    }
    const QFuture<StartedMonitor> starting = *_starting;
    co_await starting;
    const StartedMonitor made = starting.result();
    if (!self) {
        discard(made);
        co_return;
    }
    if (_monitor || !made.monitor) {
        // Started meanwhile on the UI thread (a look-up that could not wait), or GStreamer
        // failed: start() says why when the list is read.
        discard(made);
        co_return;
    }
    adopt(made.monitor, made.started);
}

// A monitor made on a worker that nobody adopts: stopped and dropped on a worker too.
void GstMediaDevices::discard(StartedMonitor made) {
    if (!made.monitor) return;
    runMediaWork([made] {
        if (made.started) gst_device_monitor_stop(made.monitor);
        gst_object_unref(made.monitor);
    });
}

QCoro::Task<QList<MediaDevice>> GstMediaDevices::ofKind(QString kind) {
    QPointer<GstMediaDevices> self(this);
    auto preparing = startOffUiThread();
    co_await std::move(preparing);
    QList<MediaDevice> result;
    if (!self) co_return result;
    for (const MediaDevice& device : all())
        if (device.kind == kind) result.append(device);
    co_return result;
}

QCoro::Task<QList<MediaDevice>> GstMediaDevices::audioInputs() {
    auto listing = ofKind(QStringLiteral("audioinput"));
    co_return co_await std::move(listing);
}

QCoro::Task<QList<MediaDevice>> GstMediaDevices::audioOutputs() {
    auto listing = ofKind(QStringLiteral("audiooutput"));
    co_return co_await std::move(listing);
}

QCoro::Task<QList<MediaDevice>> GstMediaDevices::videoInputs() {
    auto listing = ofKind(QStringLiteral("videoinput"));
    co_return co_await std::move(listing);
}

QCoro::Task<void> GstMediaDevices::selectAudioInput(MediaDevice device) {
    _choice->audioInput =
        device.deviceId.isEmpty() ? std::nullopt : std::optional<QString>(device.deviceId);
    co_return;
}

QCoro::Task<void> GstMediaDevices::selectAudioOutput(MediaDevice device) {
    _choice->audioOutput =
        device.deviceId.isEmpty() ? std::nullopt : std::optional<QString>(device.deviceId);
    co_return;
}

}  // namespace livekit
