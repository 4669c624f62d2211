#include <QtTest>

#include "devices/device_list.h"

using namespace livekit;

Q_DECLARE_METATYPE(QList<livekit::DeviceEntry>)

class TestLiveKitDevices : public QObject {
    Q_OBJECT
  private slots:
    void listedDevices_data() {
        QTest::addColumn<QList<DeviceEntry>>("entries");
        QTest::addColumn<QStringList>("inUse");
        QTest::addColumn<QStringList>("expected");  // kind:id:label
        const DeviceEntry mic{
            "Audio/Source", "alsa_input.usb-mic", "USB Microphone", "sound", "usb-1", ""};
        const DeviceEntry speakers{
            "Audio/Sink", "alsa_output.pci-analog", "Built-in Audio", "sound", "", ""};
        const DeviceEntry monitor{"Audio/Source",
                                  "alsa_output.pci-analog.monitor",
                                  "Monitor of Built-in Audio",
                                  "monitor",
                                  "",
                                  ""};
        const DeviceEntry camera{"Video/Source", "/dev/video0", "Integrated Camera", "", "", ""};
        QTest::newRow("each kind")
            << QList<DeviceEntry>{mic, speakers, camera} << QStringList{}
            << QStringList{"audioinput:alsa_input.usb-mic:USB Microphone",
                           "audiooutput:alsa_output.pci-analog:Built-in Audio",
                           "videoinput:/dev/video0:Integrated Camera"};
        QTest::newRow("monitors are not microphones")
            << QList<DeviceEntry>{monitor, mic} << QStringList{}
            << QStringList{"audioinput:alsa_input.usb-mic:USB Microphone"};
        DeviceEntry unnamedMonitor = monitor;
        unnamedMonitor.soundClass.clear();
        QTest::newRow("a monitor known by its name only")
            << QList<DeviceEntry>{unnamedMonitor} << QStringList{} << QStringList{};
        QTest::newRow("the same device twice is listed once")
            << QList<DeviceEntry>{mic, mic} << QStringList{}
            << QStringList{"audioinput:alsa_input.usb-mic:USB Microphone"};
        DeviceEntry noLabel = speakers;
        noLabel.label.clear();
        QTest::newRow("no label: the id")
            << QList<DeviceEntry>{noLabel} << QStringList{}
            << QStringList{"audiooutput:alsa_output.pci-analog:alsa_output.pci-analog"};
        DeviceEntry noId = mic;
        noId.id.clear();
        const DeviceEntry other{"Video/Sink", "xv", "X Video", "", "", ""};
        // The sound server records from a monitor: it is the microphone in use.
        QTest::newRow("a monitor in use is listed")
            << QList<DeviceEntry>{monitor} << QStringList{monitor.id}
            << QStringList{"audioinput:alsa_output.pci-analog.monitor:Monitor of Built-in Audio"};
        const DeviceEntry null1{"Audio/Sink", "auto_null", "Null Output", "abstract", "", ""};
        DeviceEntry null2 = null1;
        null2.id = "null2";
        QTest::newRow("two alike: numbered")
            << QList<DeviceEntry>{null1, speakers, null2} << QStringList{}
            << QStringList{"audiooutput:auto_null:Null Output (1)",
                           "audiooutput:alsa_output.pci-analog:Built-in Audio",
                           "audiooutput:null2:Null Output (2)"};
        DeviceEntry analog = speakers, digital = speakers;
        analog.detail = "Analog Stereo";
        digital.id = "alsa_output.pci-iec958";
        digital.detail = "Digital Stereo (IEC958)";
        QTest::newRow("two alike: their details")
            << QList<DeviceEntry>{analog, digital} << QStringList{}
            << QStringList{
                   "audiooutput:alsa_output.pci-analog:Built-in Audio (Analog Stereo)",
                   "audiooutput:alsa_output.pci-iec958:Built-in Audio (Digital Stereo (IEC958))"};
        DeviceEntry sameDetail = digital;
        sameDetail.detail = analog.detail;
        QTest::newRow("details alike too: numbered")
            << QList<DeviceEntry>{analog, sameDetail} << QStringList{}
            << QStringList{"audiooutput:alsa_output.pci-analog:Built-in Audio (1)",
                           "audiooutput:alsa_output.pci-iec958:Built-in Audio (2)"};
        const DeviceEntry input{
            "Audio/Source", "alsa_input.pci-analog", "Built-in Audio", "sound", "", ""};
        QTest::newRow("one name in two kinds is told apart by the kind")
            << QList<DeviceEntry>{speakers, input} << QStringList{}
            << QStringList{"audiooutput:alsa_output.pci-analog:Built-in Audio",
                           "audioinput:alsa_input.pci-analog:Built-in Audio"};
        QTest::newRow("no id or another class: left out")
            << QList<DeviceEntry>{noId, other} << QStringList{} << QStringList{};
    }
    void listedDevices() {
        QFETCH(QList<DeviceEntry>, entries);
        QFETCH(QStringList, inUse);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const MediaDevice& device :
             mediaDevicesFrom(entries, QSet<QString>(inUse.begin(), inUse.end())))
            got << device.kind + ":" + device.deviceId + ":" + device.label;
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(TestLiveKitDevices)
#include "tst_livekit_devices.moc"
