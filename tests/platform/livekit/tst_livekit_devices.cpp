#include <QtTest>

#include "devices/device_list.h"

using namespace livekit;

Q_DECLARE_METATYPE(QList<livekit::DeviceEntry>)

class TestLiveKitDevices : public QObject {
    Q_OBJECT
  private slots:
    void listedDevices_data() {
        QTest::addColumn<QList<DeviceEntry>>("entries");
        QTest::addColumn<QStringList>("expected");  // kind:id:label
        const DeviceEntry mic{"Audio/Source", "alsa_input.usb-mic", "USB Microphone", "sound", "usb-1"};
        const DeviceEntry speakers{"Audio/Sink", "alsa_output.pci-analog", "Built-in Audio", "sound", ""};
        const DeviceEntry monitor{"Audio/Source", "alsa_output.pci-analog.monitor", "Monitor of Built-in Audio",
                                  "monitor", ""};
        const DeviceEntry camera{"Video/Source", "/dev/video0", "Integrated Camera", "", ""};
        QTest::newRow("each kind") << QList<DeviceEntry>{mic, speakers, camera}
                                   << QStringList{"audioinput:alsa_input.usb-mic:USB Microphone",
                                                  "audiooutput:alsa_output.pci-analog:Built-in Audio",
                                                  "videoinput:/dev/video0:Integrated Camera"};
        QTest::newRow("monitors are not microphones") << QList<DeviceEntry>{monitor, mic}
                                                      << QStringList{"audioinput:alsa_input.usb-mic:USB Microphone"};
        DeviceEntry unnamedMonitor = monitor;
        unnamedMonitor.soundClass.clear();
        QTest::newRow("a monitor known by its name only") << QList<DeviceEntry>{unnamedMonitor} << QStringList{};
        QTest::newRow("the same device twice is listed once")
            << QList<DeviceEntry>{mic, mic} << QStringList{"audioinput:alsa_input.usb-mic:USB Microphone"};
        DeviceEntry noLabel = speakers;
        noLabel.label.clear();
        QTest::newRow("no label: the id") << QList<DeviceEntry>{noLabel}
                                          << QStringList{"audiooutput:alsa_output.pci-analog:alsa_output.pci-analog"};
        DeviceEntry noId = mic;
        noId.id.clear();
        const DeviceEntry other{"Video/Sink", "xv", "X Video", "", ""};
        QTest::newRow("no id or another class: left out") << QList<DeviceEntry>{noId, other} << QStringList{};
    }
    void listedDevices() {
        QFETCH(QList<DeviceEntry>, entries);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const MediaDevice& device : mediaDevicesFrom(entries))
            got << device.kind + ":" + device.deviceId + ":" + device.label;
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(TestLiveKitDevices)
#include "tst_livekit_devices.moc"
